// The validator's allocation and lock interposer (modhost_rt_probe) in a
// benchmark: armedProbe clears its counters before the timed loop, and
// reportProbe shows what it counted and fails the benchmark on any
// allocation or lock. The benchmark arms the probe (probe->armed = 1) only
// around the module's own work.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "validate_rt_probe.h"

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

}  // namespace se_bench
