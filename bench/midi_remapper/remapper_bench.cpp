// Per-message cost of midi_remapper: a stream of notes and controllers with
// no rules, with ten rules that never match it, with ten of which one
// matches each message and rewrites it, and with ten that all match and
// pass it on; and complete four-controller NRPN sequences (99, 98, 6, 38)
// with and without a rule that maps them.
//
// "Core/..." drives the parser, engine and recogniser directly (Remapper),
// with a sink that only counts and folds what it is sent; these are the
// figures the module's cost is judged by. "Core/Ratios" times the stream
// cases in turn within each iteration and gives the cost with ten rules as
// a multiple of the cost with none. "Peer/SinkCallsOnly/n" is the
// sink alone, called n times for each message: what sending costs in a case.
// "Module/..." gives the same messages to the module library through
// modhost, as a host would (the events scheduled, one block run), so it
// includes the host's event queue, the kit's queue and modhost's recording
// of every message sent.
//
// Both views count allocations and locks with the validator's interposer
// (modhost_rt_probe), armed only around the remapper's own work: the core's
// receive calls, or the module's real-time calls (host callbacks excluded).
// A benchmark that sees one fails with an error. "s/msg" is the cost of one
// incoming message, "s/seq" of one NRPN sequence, "sent/msg" the messages
// sent for each one received.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_probe.h"
#include "core/instance.h"
#include "core/library.h"
#include "remapper.h"
#include "se_abi.h"

namespace {

using modhost::PinValue;

// ---------------------------------------------------------- messages ---

uint32_t shortMessage(uint32_t status, uint32_t data1, uint32_t data2) {
  return status | data1 << 8 | data2 << 16;
}

// A phrase on channel 1 as a keyboard plays it: notes 36 to 96 with
// velocities 40 to 110, the modulation wheel, volume, expression, a filter
// controller and the sustain pedal, about half notes and half controllers.
std::vector<uint32_t> notesAndControllers() {
  std::vector<uint32_t> stream;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) % range;
  };
  static const uint32_t kControllers[] = {1, 7, 11, 74, 64};
  while (stream.size() < 256) {
    const uint32_t note = 36 + next(61);
    stream.push_back(shortMessage(0x90, note, 40 + next(71)));
    const uint32_t controller = kControllers[next(5)];
    const uint32_t value = controller == 64 ? (next(2) != 0 ? 127 : 0) : next(120);
    stream.push_back(shortMessage(0xB0, controller, value));
    stream.push_back(shortMessage(0x80, note, next(64)));
    stream.push_back(shortMessage(0xB0, 1, next(128)));
  }
  return stream;
}

// 64 NRPN 1000 sequences on channel 1, each with another 14-bit value.
std::vector<uint32_t> nrpnSequences() {
  std::vector<uint32_t> stream;
  for (uint32_t k = 0; k < 64; ++k) {
    const uint32_t value = (k * 257u) % 16384u;
    stream.push_back(shortMessage(0xB0, 99, 1000 / 128));
    stream.push_back(shortMessage(0xB0, 98, 1000 % 128));
    stream.push_back(shortMessage(0xB0, 6, value / 128));
    stream.push_back(shortMessage(0xB0, 38, value % 128));
  }
  return stream;
}

// ------------------------------------------------------------- rules ---

// None matches the phrase above, each for a reason of its own: the status
// (no pitch bend, aftertouch or program change is played), the channel, the
// data 1 range (no note below 36, no controller 20 to 31) or the data 2 range
// (no velocity below 16, no volume above 119).
const std::vector<std::string> kTenNotMatching = {
    "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127", "*,ChanAft,*,*,*,*,N,*,Discard,0,0,0,0",
    "*,KeyAft,*,*,*,*,N,*,Discard,0,0,0,0",   "1,ProgChg,1,8,0,0,N,10,ProgChg,1,8,0,0",
    "2,NoteOn,*,*,*,*,N,3,*,*,*,*,*",         "10,*,*,*,*,*,N,*,Discard,0,0,0,0",
    "1,NoteOn,0,23,*,*,N,*,*,24,47,*,*",      "1,Ctrl,20,31,*,*,N,*,Ctrl,52,63,*,*",
    "1,NoteOn,*,*,1,15,N,*,*,*,*,16,31",      "1,Ctrl,7,7,120,127,N,*,Ctrl,7,7,120,120",
};

// Each message of the phrase matches one of the ten, which rewrites it and
// holds it back (N): the phrase moved to channel 2 with velocity curves by
// range, the modulation wheel sent as breath, volume limited, the filter
// controller turned over and the pedal made a switch. Notes are matched by
// the first rules, the pedal by the last, so the later rules are tried too.
const std::vector<std::string> kTenMatching = {
    "1,NoteOn,*,*,0,63,N,2,*,*,*,0,80",      "1,NoteOn,*,*,64,127,N,2,*,*,*,81,127",
    "1,NoteOff,*,*,*,*,N,2,*,*,*,*,*",       "1,Ctrl,1,1,*,*,N,2,Ctrl,2,2,*,*",
    "1,Ctrl,7,7,*,*,N,2,*,*,*,0,100",        "1,Ctrl,11,11,*,*,N,2,*,*,*,*,*",
    "1,Ctrl,74,74,*,*,N,2,Ctrl,71,71,127,0", "1,PitchB,*,*,*,*,N,2,*,*,*,*,*",
    "1,Ctrl,64,64,0,63,N,2,*,*,*,0,0",       "1,Ctrl,64,64,64,127,N,2,*,*,*,127,127",
};

// All ten match every message of the phrase and pass it on (Y), so each is
// tried and each sends: the phrase layered onto channels 2 to 11, some layers
// with data mapped (velocities and values squeezed, an octave up). Eleven
// messages leave for each one; compare with Peer/SinkCallsOnly/11.
const std::vector<std::string> kTenLayering = {
    "1,*,*,*,*,*,Y,2,*,*,*,*,*",       "1,*,*,*,*,*,Y,3,*,*,*,*,*",
    "1,*,*,*,0,127,Y,4,*,*,*,0,100",   "1,*,0,127,*,*,Y,5,*,12,139,*,*",
    "1,*,*,*,0,127,Y,6,*,*,*,32,127",  "*,*,*,*,*,*,Y,7,*,*,*,*,*",
    "1,*,*,*,*,*,Y,8,*,*,*,*,*",       "1,*,0,127,0,127,Y,9,*,0,127,0,127",
    "1,*,*,*,0,127,Y,10,*,*,*,20,110", "1,*,*,*,*,*,Y,11,*,*,*,*,*",
};

// NRPN 1000 becomes controller 7, its value scaled onto 0 to 127.
const std::vector<std::string> kNrpnToVolume = {"*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127"};

struct Case {
  const char* name;
  std::vector<std::string> rules;
  std::vector<uint32_t> (*stream)();
  int32_t messagesPerSequence = 0;  // NRPN cases: also give the cost of one sequence
};

const Case kNoRules = {"NoRules", {}, notesAndControllers};
const Case kNoneMatching = {"TenRulesNoneMatching", kTenNotMatching, notesAndControllers};
const Case kMatching = {"TenRulesMatching", kTenMatching, notesAndControllers};
const Case kLayering = {"TenRulesAllLayering", kTenLayering, notesAndControllers};
const Case kCases[] = {
    kNoRules,
    kNoneMatching,
    kMatching,
    kLayering,
    {"NrpnSequence/NoRules", {}, nrpnSequences, 4},
    {"NrpnSequence/MappedToController", kNrpnToVolume, nrpnSequences, 4},
};

// ------------------------------------------------------------ probes ---

using se_bench::armedProbe;
using se_bench::reportProbe;

void perMessage(benchmark::State& state, const Case& c, size_t messages) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages));
  const auto kPerItem = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["s/msg"] = benchmark::Counter(static_cast<double>(messages), kPerItem);
  if (c.messagesPerSequence > 0) {
    state.counters["s/seq"] =
        benchmark::Counter(static_cast<double>(messages) / c.messagesPerSequence, kPerItem);
  }
}

void sentPerMessage(benchmark::State& state, uint64_t sent, size_t messages) {
  state.counters["sent/msg"] =
      benchmark::Counter(static_cast<double>(sent) / static_cast<double>(messages),
                         benchmark::Counter::kAvgIterations);
}

// -------------------------------------------------------------- core ---

// Counts what it is sent and folds it into one word, so that nothing sent
// can be dropped as unused; as cheap as a sink can be.
struct CheapSink final : midi_remapper::MidiSink {
  uint64_t count = 0;
  uint32_t mix = 0;
  void send(uint32_t clock, uint32_t message) override {
    ++count;
    mix ^= message ^ clock;
  }
};

// The core with a case's rules, fed its stream one batch at a time, each
// message at a clock of its own.
class CoreRun {
 public:
  explicit CoreRun(const Case& c) : stream_(c.stream()) {
    for (size_t i = 0; i < c.rules.size(); ++i) {
      remapper_.parseRule(static_cast<int32_t>(i), c.rules[i].c_str());
    }
  }

  // The whole stream once, with the probe armed.
  void batch(SeRtProbeCounters& probe) {
    probe.armed = 1;
    for (uint32_t message : stream_) {
      remapper_.receive(clock_, message, clock_);
      ++clock_;
    }
    probe.armed = 0;
  }

  size_t size() const { return stream_.size(); }
  uint64_t sent() const { return sink_.count; }
  uint32_t mix() const { return sink_.mix; }

 private:
  const std::vector<uint32_t> stream_;
  CheapSink sink_;
  midi_remapper::Remapper remapper_{sink_};
  uint32_t clock_ = 0;
};

void runCore(benchmark::State& state, const Case& c) {
  CoreRun run(c);
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  for (auto _ : state) run.batch(*probe);
  benchmark::DoNotOptimize(run.mix());
  sentPerMessage(state, run.sent(), run.size());
  reportProbe(state, *probe);
  perMessage(state, c, run.size());
}

// The target ratios measured side by side: each iteration times one batch
// of each case in turn, so that all see the same machine. The counters are
// the cost of ten rules that miss, of ten that match (one each message), and
// of ten that all match and pass on, as multiples of the cost with no rules.
void coreRatios(benchmark::State& state) {
  CoreRun noRules(kNoRules), noneMatching(kNoneMatching), matching(kMatching), layering(kLayering);
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  using Clock = std::chrono::steady_clock;
  Clock::duration spent[4] = {};
  CoreRun* const runs[4] = {&noRules, &noneMatching, &matching, &layering};
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      const Clock::time_point start = Clock::now();
      runs[k]->batch(*probe);
      spent[k] += Clock::now() - start;
    }
  }
  benchmark::DoNotOptimize(noRules.mix() ^ noneMatching.mix() ^ matching.mix() ^ layering.mix());
  const double base = std::chrono::duration<double>(spent[0]).count();
  state.counters["noneMatching/noRules"] = std::chrono::duration<double>(spent[1]).count() / base;
  state.counters["matching/noRules"] = std::chrono::duration<double>(spent[2]).count() / base;
  state.counters["allLayering/noRules"] = std::chrono::duration<double>(spent[3]).count() / base;
  reportProbe(state, *probe);
}

// The sink alone: `sends` calls for each message of the phrase, each message
// sent as it came.
void peerSinkCalls(benchmark::State& state) {
  const auto sends = static_cast<int32_t>(state.range(0));
  CheapSink sink;
  midi_remapper::MidiSink* out = &sink;
  benchmark::DoNotOptimize(out);  // a call through the interface, as the engine makes it
  const std::vector<uint32_t> stream = notesAndControllers();
  uint32_t clock = 0;
  for (auto _ : state) {
    for (uint32_t message : stream) {
      for (int32_t k = 0; k < sends; ++k) out->send(clock, message);
      ++clock;
    }
  }
  benchmark::DoNotOptimize(sink.mix);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.counters["s/msg"] = benchmark::Counter(
      static_cast<double>(stream.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ------------------------------------------------------------ module ---

std::shared_ptr<modhost::Library> remapperLibrary() {
  return modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/midi_remapper" +
                                SE_MODULE_SUFFIX);
}

// The module's own calls with the probe armed (se_bench::ProbedCalls) for
// the lifetime of the object.
class ProbedModule {
 public:
  ProbedModule(SEModuleRecord* record, SeRtProbeCounters* counters) : record_(record) {
    se_bench::ProbedCalls<>::install(record, counters);
  }
  ~ProbedModule() { se_bench::ProbedCalls<>::restore(record_); }
  ProbedModule(const ProbedModule&) = delete;
  ProbedModule& operator=(const ProbedModule&) = delete;

 private:
  SEModuleRecord* record_;
};

// One block a message long per message: every message at a clock of its
// own, all of them within one block.
void runModule(benchmark::State& state, const Case& c) {
  const std::vector<uint32_t> stream = c.stream();
  const auto blockSize = static_cast<int32_t>(stream.size());
  modhost::Instance module(remapperLibrary());
  for (size_t i = 0; i < c.rules.size(); ++i) {
    module.setPin("Rule " + std::to_string(i + 1), PinValue::text(c.rules[i]));
  }
  module.open(44100.0f, blockSize);
  module.runBlock();  // the rules' texts reach the module
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;

  uint64_t sent = 0;
  {
    ProbedModule probed(module.record(), probe);
    for (auto _ : state) {
      const uint32_t start = module.clock();
      for (size_t k = 0; k < stream.size(); ++k) {
        module.scheduleMidi(start + static_cast<uint32_t>(k), "MIDI In", stream[k]);
      }
      module.runBlock();
      sent += module.midiOut().size();
      module.clearMidiOut();
      module.clearTrace();
    }
  }
  sentPerMessage(state, sent, stream.size());
  reportProbe(state, *probe);
  perMessage(state, c, stream.size());
}

const bool registered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Core/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { runCore(state, c); });
  }
  benchmark::RegisterBenchmark("Core/Ratios", coreRatios);
  benchmark::RegisterBenchmark("Peer/SinkCallsOnly", peerSinkCalls)->Arg(1)->Arg(11);
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Module/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { runModule(state, c); });
  }
  return true;
}();

}  // namespace
