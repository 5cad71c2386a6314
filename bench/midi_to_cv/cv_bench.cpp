// The cost of midi_to_cv, the module library driven through modhost as a
// host would (events scheduled, blocks run):
//
//   Message/<kind>       one kind of MIDI message, each timed alone in the
//                        module's event function, with the host calls it
//                        makes (its statuses, taken and traced by modhost):
//     FirstKey           a key with nothing held: gate, pitch, velocity
//     LastKeyUp          that key let go: the gate closes
//     KeyOverTen         a key over ten held: a retrigger, pitch, velocity
//     ReturnToHeld       that key let go: back to the one under it
//     ReleaseBelowTop    a held key under the sounding one let go (nothing
//                        shows), pressed again next
//     Bend               the wheel moved: the pitch
//     ChannelPressure    the aftertouch
//     AllNotesOffTen     All Notes Off with ten keys held: the gate closes
//     OtherChannel       a key on a channel not watched: nothing
//   Block/Change/<n>     the per-block call of a block of n samples in which
//                        an output changed at its first sample (the module
//                        awake, four outputs filled)
//   Block/Retrigger/<n>  the same with a retrigger at the first sample: the
//                        gate's drop and return, its status
//   Peer/Fill4/<n>       the floor: four buffers of n samples filled with
//                        std::fill_n
//
// Each iteration is one block of a phrase that leaves the module as it found
// it. Only the module's own calls are timed; the clock's own cost, measured
// as an empty interval just before each call, is taken off ("timer_ns").
// The allocator and lock interposer is armed around the module's real-time
// calls only; a benchmark that sees an allocation or a lock fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_phrase.h"
#include "bench_probe.h"
#include "core/instance.h"
#include "core/library.h"
#include "se_abi.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t noteOn(int channel, uint32_t note, uint32_t velocity) {
  return 0x90u | static_cast<uint32_t>(channel - 1) | note << 8 | velocity << 16;
}
uint32_t noteOff(int channel, uint32_t note) {
  return 0x80u | static_cast<uint32_t>(channel - 1) | note << 8;
}
uint32_t bendTo(uint32_t value) { return 0xE0u | (value & 0x7Fu) << 8 | (value >> 7) << 16; }
uint32_t pressure(uint32_t value) { return 0xD0u | value << 8; }
uint32_t allNotesOff() { return 0xB0u | 123u << 8; }

std::shared_ptr<modhost::Library> cvLibrary() {
  static const std::shared_ptr<modhost::Library> library =
      modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/midi_to_cv" + SE_MODULE_SUFFIX);
  return library;
}

// A message of a phrase, timed or not.
struct Step {
  uint32_t message;
  bool timed;
};

// Played once before the timing, then one block's phrase per iteration.
struct Scenario {
  std::vector<uint32_t> setup;
  std::vector<Step> phrase;
};

// Ten keys held over two octaves; the last pressed sounds.
const uint32_t kHeld[10] = {53, 41, 60, 44, 65, 48, 63, 51, 56, 68};

std::vector<uint32_t> tenHeld() {
  std::vector<uint32_t> setup;
  for (uint32_t note : kHeld) setup.push_back(noteOn(1, note, 90));
  return setup;
}

// 32 times a pair: the first message of the pair timed, or the second.
Scenario pairs(std::vector<uint32_t> setup, uint32_t (*first)(uint32_t),
               uint32_t (*second)(uint32_t), bool timeFirst) {
  Scenario s;
  s.setup = std::move(setup);
  for (uint32_t k = 0; k < 32; ++k) {
    s.phrase.push_back({first(k), timeFirst});
    s.phrase.push_back({second(k), !timeFirst});
  }
  return s;
}

uint32_t keyUp(uint32_t k) { return noteOn(1, 72 + k % 16, 70 + k); }
uint32_t keyDown(uint32_t k) { return noteOff(1, 72 + k % 16); }
uint32_t heldUp(uint32_t k) { return noteOff(1, kHeld[k % 9]); }
uint32_t heldDown(uint32_t k) { return noteOn(1, kHeld[k % 9], 90); }
uint32_t wheelUp(uint32_t k) { return bendTo(9000 + 100 * k); }
uint32_t wheelDown(uint32_t k) { return bendTo(7000 - 100 * k); }
uint32_t pressUp(uint32_t k) { return pressure(64 + k); }
uint32_t pressDown(uint32_t k) { return pressure(k); }
uint32_t otherChannel(uint32_t k) { return noteOn(2, 72 + k % 16, 70); }
uint32_t otherChannelUp(uint32_t k) { return noteOff(2, 72 + k % 16); }

// Ten keys pressed, a program change, then All Notes Off, 4 times (48
// messages). The program change lets the last key's retrigger end first, so
// that All Notes Off closes an open gate.
Scenario allOff() {
  Scenario s;
  for (int round = 0; round < 4; ++round) {
    for (uint32_t note : kHeld) s.phrase.push_back({noteOn(1, note, 90), false});
    s.phrase.push_back({0xC0u, false});
    s.phrase.push_back({allNotesOff(), true});
  }
  return s;
}

// ------------------------------------------------------------ timing ---

struct Timing {
  Clock::duration spent{};
  Clock::duration timer{};
  uint64_t calls = 0;
  double seconds() const { return std::chrono::duration<double>(spent - timer).count(); }
};

// Wraps the module's record: the dispatcher and per-block call arm the probe
// around the module's own work (se_bench::ProbedCalls); the event function
// times each timed MIDI event, or the per-block call is timed.
class ProbedModule {
 public:
  enum class Timed { events, blocks };

  ProbedModule(modhost::Instance& instance, SeRtProbeCounters* counters, Timed timed)
      : instance_(instance) {
    SEModuleRecord* record = instance.record();
    probe = counters;
    Calls::install(record, counters);
    event = record->event;
    record->event = &deliver;
    if (timed == Timed::blocks) record->process = &processTimed;
  }
  ~ProbedModule() {
    SEModuleRecord* record = instance_.record();
    Calls::restore(record);
    record->event = event;
  }
  ProbedModule(const ProbedModule&) = delete;
  ProbedModule& operator=(const ProbedModule&) = delete;

  // One block with the phrase at clocks of its own from the block start on;
  // false if its events did not arrive one for one.
  bool play(const std::vector<Step>& phrase, Timing& timing) {
    times = &timing;
    const bool complete = playing.play(instance_, phrase);
    times = nullptr;
    instance_.clearTrace();
    return complete;
  }

 private:
  using Calls = se_bench::ProbedCalls<0>;
  static inline SeRtProbeCounters* probe = nullptr;
  static inline SEEventFunction event = nullptr;
  static inline se_bench::Phrase<Step> playing;
  static inline Timing* times = nullptr;

  static void time(Timing& timing, void (*call)(SEModuleRecord*, const void*), SEModuleRecord* r,
                   const void* argument) {
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point t1 = Clock::now();
    probe->armed = 1;
    call(r, argument);
    probe->armed = 0;
    const Clock::time_point t2 = Clock::now();
    timing.timer += t1 - t0;
    timing.spent += t2 - t1;
    ++timing.calls;
  }

  static void SE_CALL deliver(SEModuleRecord* record, const SEEvent* e) {
    const Step* step = playing.take(e);
    const bool timed = step != nullptr && step->timed;
    if (!timed || times == nullptr) {
      probe->armed = 1;
      event(record, e);
      probe->armed = 0;
      return;
    }
    time(
        *times, [](SEModuleRecord* r, const void* a) { event(r, static_cast<const SEEvent*>(a)); },
        record, e);
  }

  struct Stretch {
    int32_t offset, count;
  };
  static void SE_CALL processTimed(SEModuleRecord* record, int32_t bufferOffset,
                                   int32_t sampleCount) {
    if (times == nullptr) {
      Calls::processBlock(record, bufferOffset, sampleCount);
      return;
    }
    const Stretch stretch{bufferOffset, sampleCount};
    time(
        *times,
        [](SEModuleRecord* r, const void* a) {
          const auto* s = static_cast<const Stretch*>(a);
          Calls::process(r, s->offset, s->count);
        },
        record, &stretch);
  }

  modhost::Instance& instance_;
};

std::unique_ptr<modhost::Instance> openScenario(const Scenario& s, int32_t blockSize) {
  return se_bench::openPlayed(
      cvLibrary(), blockSize,
      [](modhost::Instance& instance) { instance.setPin("Channel", modhost::PinValue::text("1")); },
      s.setup);
}

using se_bench::armedProbe;
using se_bench::reportProbe;

// `items`: the timed messages (or blocks) of one iteration.
void report(benchmark::State& state, const Timing& timing, const char* per, double items) {
  const double calls = static_cast<double>(timing.calls);
  state.counters[std::string("s/") + per] = benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["timer_ns"] =
      calls == 0 ? 0.0 : 1e9 * std::chrono::duration<double>(timing.timer).count() / calls;
}

void runMessages(benchmark::State& state, const Scenario& s) {
  const std::unique_ptr<modhost::Instance> module =
      openScenario(s, static_cast<int32_t>(s.phrase.size()));
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  Timing timing;
  {
    ProbedModule probed(*module, probe, ProbedModule::Timed::events);
    for (auto _ : state) {
      const double before = timing.seconds();
      if (!probed.play(s.phrase, timing)) {
        state.SkipWithError("the phrase's events did not arrive one for one");
        return;
      }
      state.SetIterationTime(timing.seconds() - before);
    }
  }
  const auto timed =
      std::count_if(s.phrase.begin(), s.phrase.end(), [](const Step& step) { return step.timed; });
  state.SetItemsProcessed(state.iterations() * timed);
  report(state, timing, "message", static_cast<double>(timed));
  reportProbe(state, *probe);
}

// One message at each block's first sample, the block's per-block calls
// timed: a bend to and fro, or a retrigger (keys 61 and 62 in turn over
// the key 60 held).
void runBlocks(benchmark::State& state, bool retrigger) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  Scenario s;
  s.setup = {noteOn(1, 60, 100), noteOn(1, 61, 100), noteOn(1, 62, 100)};
  const std::unique_ptr<modhost::Instance> module = openScenario(s, blockSize);
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  Timing timing;
  {
    ProbedModule probed(*module, probe, ProbedModule::Timed::blocks);
    uint32_t k = 0;
    for (auto _ : state) {
      const double before = timing.seconds();
      const uint32_t message = retrigger ? noteOn(1, 61 + k % 2, 100) : bendTo(k % 2 ? 9000 : 7000);
      ++k;
      if (!probed.play({{message, false}}, timing)) {
        state.SkipWithError("the message did not arrive");
        return;
      }
      state.SetIterationTime(timing.seconds() - before);
    }
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
  report(state, timing, "block", 1.0);
  state.counters["s/sample"] = benchmark::Counter(
      static_cast<double>(blockSize),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls/block"] =
      static_cast<double>(timing.calls) / static_cast<double>(state.iterations());
  reportProbe(state, *probe);
}

void peerFill4(benchmark::State& state) {
  const auto blockSize = static_cast<size_t>(state.range(0));
  std::vector<float> buffers(4 * blockSize);
  float value = 0.25f;
  for (auto _ : state) {
    for (size_t b = 0; b < 4; ++b) std::fill_n(buffers.data() + b * blockSize, blockSize, value);
    benchmark::DoNotOptimize(buffers.data());
    benchmark::ClobberMemory();
    value += 1.0f;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blockSize));
  state.counters["s/block"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void blockSizes(benchmark::internal::Benchmark* bench) { bench->Arg(64)->Arg(256)->Arg(1024); }

const bool registered = [] {
  const std::vector<std::pair<const char*, Scenario>> messages = {
      {"FirstKey", pairs({}, keyUp, keyDown, true)},
      {"LastKeyUp", pairs({}, keyUp, keyDown, false)},
      {"KeyOverTen", pairs(tenHeld(), keyUp, keyDown, true)},
      {"ReturnToHeld", pairs(tenHeld(), keyUp, keyDown, false)},
      {"ReleaseBelowTop", pairs(tenHeld(), heldUp, heldDown, true)},
      {"Bend", pairs({noteOn(1, 60, 90)}, wheelUp, wheelDown, true)},
      {"ChannelPressure", pairs({noteOn(1, 60, 90)}, pressUp, pressDown, true)},
      {"AllNotesOffTen", allOff()},
      {"OtherChannel", pairs(tenHeld(), otherChannel, otherChannelUp, true)},
  };
  for (const auto& [name, scenario] : messages) {
    const Scenario s = scenario;
    benchmark::RegisterBenchmark((std::string("Message/") + name).c_str(),
                                 [s](benchmark::State& state) { runMessages(state, s); })
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("Block/Change",
                               [](benchmark::State& state) { runBlocks(state, false); })
      ->Apply(blockSizes)
      ->UseManualTime();
  benchmark::RegisterBenchmark("Block/Retrigger",
                               [](benchmark::State& state) { runBlocks(state, true); })
      ->Apply(blockSizes)
      ->UseManualTime();
  benchmark::RegisterBenchmark("Peer/Fill4", peerFill4)->Apply(blockSizes);
  return true;
}();

}  // namespace
