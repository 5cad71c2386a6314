// The validator's allocation and lock interposer (modhost_rt_probe) in a
// benchmark: armedProbe clears its counters before the timed loop, and
// reportProbe shows what it counted and fails the benchmark on any
// allocation or lock. The benchmark arms the probe (probe->armed = 1) only
// around the module's own work, or lets ProbedCalls do so.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "se_abi.h"
#include "validate/validate_rt_probe.h"

namespace se_bench {

// The probe with its counters cleared, or null (the benchmark skipped with
// the reason) where no interposer is loaded.
inline SeRtProbeCounters* armedProbe(benchmark::State& state) {
  std::string whyNot;
  SeRtProbeCounters* probe = modhost::realTimeProbe(&whyNot);
  if (probe == nullptr) {
    state.SkipWithError(("no allocation check: " + whyNot).c_str());
    return nullptr;
  }
  probe->allocations = probe->releases = probe->locks = 0;
  probe->firstAllocation = probe->firstLock = nullptr;
  return probe;
}

inline void reportProbe(benchmark::State& state, const SeRtProbeCounters& probe) {
  state.counters["allocs"] = static_cast<double>(probe.allocations + probe.releases);
  state.counters["locks"] = static_cast<double>(probe.locks);
  if (probe.allocations + probe.releases != 0) {
    state.SkipWithError(
        (std::string("allocated during the timed loop (first: ") + probe.firstAllocation + ")")
            .c_str());
  } else if (probe.locks != 0) {
    state.SkipWithError(
        (std::string("locked during the timed loop (first: ") + probe.firstLock + ")").c_str());
  }
}

// A module record's dispatcher and per-block call wrapped so that the probe
// is armed around the module's own real-time work only: the per-block call
// and the real-time requests (deliver event, resume, queue empty). The
// interposer counts nothing inside host callbacks, so the host's recording
// of what the module sends is not counted. One record per Slot at a time
// (the function pointers the host calls carry no state).
template <int Slot = 0>
struct ProbedCalls {
  static inline SeRtProbeCounters* probe = nullptr;
  static inline SEDispatcher dispatcher = nullptr;
  static inline SEProcessFunction process = nullptr;

  static void install(SEModuleRecord* record, SeRtProbeCounters* counters) {
    probe = counters;
    dispatcher = record->dispatcher;
    process = record->process;
    record->dispatcher = &dispatch;
    record->process = &processBlock;
  }
  static void restore(SEModuleRecord* record) {
    record->dispatcher = dispatcher;
    record->process = process;
  }

  static intptr_t SE_CALL dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt) {
    const bool realTime =
        opcode == SE_OP_DELIVER_EVENT || opcode == SE_OP_RESUME || opcode == SE_OP_QUEUE_EMPTY;
    probe->armed = realTime ? 1 : 0;
    const intptr_t result = dispatcher(record, opcode, index, value, ptr, opt);
    probe->armed = 0;
    return result;
  }
  static void SE_CALL processBlock(SEModuleRecord* record, int32_t bufferOffset,
                                   int32_t sampleCount) {
    probe->armed = 1;
    process(record, bufferOffset, sampleCount);
    probe->armed = 0;
  }
};

}  // namespace se_bench
