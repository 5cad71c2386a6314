// The cost of one event through note_keeper, the module library driven
// through modhost as a host would (events scheduled, blocks run):
//
//   Mono/<memory mode>/Press    mono handling, ten keys held and one note
//                               sounding: another key goes down (its Note On,
//                               then the Note Off of the note it replaces)
//   Mono/<memory mode>/Release  that key comes up again and the note returns
//                               to one of the ten held, by the memory mode
//                               (Last Note compares the keys' times)
//   PolyHold/AfterChord/<n>     Note Hold on, poly handling: an n-note chord
//                               was played and released and sounds on; the
//                               first key of the next chord releases it (n
//                               Note Offs) and sounds (one Note On)
//   FanOut16/<system>/Press     poly handling, sixteen voices in unison: a
//   FanOut16/<system>/Release   key's sixteen Note Ons, and later its sixteen
//                               Note Offs, by either voicing system
//   Fixture/Send16              the fan-out fixture: sixteen Note Ons sent for
//                               each message, and nothing else
//   Ratios/FanOut16             the fan-out presses of both voicing systems
//                               and the fixture's sends of the same presses,
//                               timed in turn within each iteration so that
//                               all see the same machine; the counters give
//                               each press's cost per event and as a multiple
//                               of the fixture's
//
// Each iteration is one block of a steady phrase (it leaves the module as it
// found it) whose events are each at a clock of their own. Only the events of
// the case are timed: the module's event function is wrapped, and its call
// for each such event is timed on its own, so "s/event" is the module's
// handling of that one event with the host calls it makes (modhost takes
// and records every message sent). The clock's own cost, measured as an
// empty interval just before each call, is taken off; "timer_ns" gives it.
// "sent/event" counts the messages sent for each timed event.
//
// The validator's allocator and lock interposer (modhost_rt_probe) is armed
// around the module's own real-time calls only (event function, per-block
// call, real-time requests; host callbacks excluded). A benchmark that sees
// an allocation or a lock fails with an error.
#include <benchmark/benchmark.h>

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

using modhost::PinValue;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------- messages ---

uint32_t noteOn(uint32_t note, uint32_t velocity) { return 0x90u | note << 8 | velocity << 16; }
uint32_t noteOff(uint32_t note) { return 0x80u | note << 8 | 40u << 16; }

// What the timing does with an event: nothing, or adds it to a case.
enum Tag : int8_t { UNTIMED = -1, PRESS = 0, RELEASE = 1, TAG_COUNT = 2 };

struct Step {
  uint32_t message;
  Tag tag;
};

// ---------------------------------------------------------- patches ---

struct Setting {
  const char* pin;
  double value;
};

// A patch, what is played once before the timing, and one block's phrase,
// which leaves the module in the state it found it in.
struct Scenario {
  std::vector<Setting> settings;
  std::vector<Step> setup;
  std::vector<Step> phrase;
};

// Ten keys held over two octaves, pressed in this order (the last sounds).
const uint32_t kHeld[10] = {53, 41, 60, 44, 65, 48, 63, 51, 56, 68};

// Ten keys held and 32 times another key (72 to 87, above all of them)
// pressed and released: each press replaces the note sounding, each release
// returns to a held one.
Scenario mono(int memoryMode) {
  Scenario s;
  s.settings = {{"Mono Mode", 1}, {"Memory Mode (Mono)", static_cast<double>(memoryMode)}};
  for (uint32_t note : kHeld) s.setup.push_back({noteOn(note, 90), UNTIMED});
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t note = 72 + k % 16;
    s.phrase.push_back({noteOn(note, 70 + k), PRESS});
    s.phrase.push_back({noteOff(note), RELEASE});
  }
  return s;
}

// Note Hold on, poly handling: chords of `size` notes played and released in
// turn, two chords that share no note; each first key releases the chord
// before. Eight chords (64 events for size 4) per block, an even number, so
// the chord held at the end is the one held at the start.
Scenario polyHold(int size) {
  static const uint32_t kChordA[10] = {48, 52, 55, 59, 62, 64, 67, 71, 74, 76};
  static const uint32_t kChordB[10] = {53, 57, 60, 63, 65, 69, 72, 75, 77, 79};
  auto chord = [size](const uint32_t* notes, Tag firstTag) {
    std::vector<Step> steps;
    for (int i = 0; i < size; ++i) {
      steps.push_back(
          {noteOn(notes[i], 80 + static_cast<uint32_t>(i)), i == 0 ? firstTag : UNTIMED});
    }
    for (int i = 0; i < size; ++i) steps.push_back({noteOff(notes[i]), UNTIMED});
    return steps;
  };
  Scenario s;
  s.settings = {{"Mono Mode", 0}, {"Note Hold", 1}};
  s.setup = chord(kChordA, UNTIMED);
  for (int k = 0; k < 8; ++k) {
    const std::vector<Step> next = chord(k % 2 == 0 ? kChordB : kChordA, PRESS);
    s.phrase.insert(s.phrase.end(), next.begin(), next.end());
  }
  return s;
}

// Poly handling with sixteen voices in unison: 32 keys (48 to 79) pressed
// and released one after another.
Scenario fanOut(int voicingSystem) {
  Scenario s;
  s.settings = {{"Mono Mode", 0},
                {"Voices in Unison", 16},
                {"SE Voicing System", static_cast<double>(voicingSystem)}};
  for (uint32_t k = 0; k < 32; ++k) {
    s.phrase.push_back({noteOn(48 + k, 70 + k), PRESS});
    s.phrase.push_back({noteOff(48 + k), RELEASE});
  }
  return s;
}

// --------------------------------------------------------- libraries ---

std::shared_ptr<modhost::Library> keeperLibrary() {
  static const std::shared_ptr<modhost::Library> library =
      modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/note_keeper" + SE_MODULE_SUFFIX);
  return library;
}

std::shared_ptr<modhost::Library> fixtureLibrary() {
  static const std::shared_ptr<modhost::Library> library = modhost::Library::load(
      std::string(SE_TEST_MODULE_DIR) + "/fanout16_fixture" + SE_MODULE_SUFFIX);
  return library;
}

// ------------------------------------------------------------ timing ---

// What the timed events of one case cost, net of the clock.
struct Timing {
  Clock::duration spent[TAG_COUNT] = {};
  Clock::duration timer[TAG_COUNT] = {};
  uint64_t events[TAG_COUNT] = {};
  uint64_t sent[TAG_COUNT] = {};

  double seconds(Tag tag) const {
    return std::chrono::duration<double>(spent[tag] - timer[tag]).count();
  }
  double nanosPerEvent(Tag tag) const {
    return events[tag] == 0 ? 0.0 : 1e9 * seconds(tag) / static_cast<double>(events[tag]);
  }
};

// Wraps the module's record: its dispatcher, per-block call and event
// function arm the probe around the module's own real-time work, and each
// MIDI event the phrase tags is timed alone. One slot per module wrapped at
// a time (the function pointers the host calls cannot carry state).
template <int Slot>
class ProbedModule {
 public:
  ProbedModule(modhost::Instance& instance, SeRtProbeCounters* counters) : instance_(instance) {
    SEModuleRecord* record = instance.record();
    owner = &instance;
    probe = counters;
    Calls::install(record, counters);
    event = record->event;
    record->event = &deliver;
  }
  ~ProbedModule() {
    SEModuleRecord* record = instance_.record();
    Calls::restore(record);
    record->event = event;
    owner = nullptr;
  }
  ProbedModule(const ProbedModule&) = delete;
  ProbedModule& operator=(const ProbedModule&) = delete;

  // Runs one block with the phrase at clocks of its own from the block start
  // on; false if its events did not arrive one for one.
  bool play(const std::vector<Step>& phrase, Timing& timing) {
    times = &timing;
    const bool complete = playing.play(instance_, phrase);
    times = nullptr;
    instance_.clearMidiOut();
    instance_.clearTrace();
    return complete;
  }

 private:
  static inline modhost::Instance* owner = nullptr;
  // The dispatcher and per-block call; the event function is wrapped here.
  using Calls = se_bench::ProbedCalls<Slot>;
  static inline SeRtProbeCounters* probe = nullptr;
  static inline SEEventFunction event = nullptr;
  static inline se_bench::Phrase<Step> playing;
  static inline Timing* times = nullptr;

  static void SE_CALL deliver(SEModuleRecord* record, const SEEvent* e) {
    const Step* step = playing.take(e);
    const Tag tag = step != nullptr ? step->tag : UNTIMED;
    if (tag == UNTIMED) {
      probe->armed = 1;
      event(record, e);
      probe->armed = 0;
      return;
    }
    const size_t sentBefore = owner->midiOut().size();
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point t1 = Clock::now();
    probe->armed = 1;
    event(record, e);
    probe->armed = 0;
    const Clock::time_point t2 = Clock::now();
    times->timer[tag] += t1 - t0;
    times->spent[tag] += t2 - t1;
    ++times->events[tag];
    times->sent[tag] += owner->midiOut().size() - sentBefore;
  }

  modhost::Instance& instance_;
};

using se_bench::armedProbe;
using se_bench::reportProbe;

// The scenario's module, opened with its patch, the setup played. No audio
// is recorded: the level output's samples are no part of an event's cost.
std::unique_ptr<modhost::Instance> openScenario(std::shared_ptr<modhost::Library> library,
                                                const Scenario& s) {
  return se_bench::openPlayed(
      std::move(library), static_cast<int32_t>(s.phrase.size()),
      [&s](modhost::Instance& instance) {
        for (const Setting& setting : s.settings) {
          instance.setPin(setting.pin, PinValue::number(setting.value));
        }
      },
      s.setup);
}

void reportEvents(benchmark::State& state, const Timing& timing, Tag tag) {
  const double events = static_cast<double>(timing.events[tag]);
  state.SetItemsProcessed(static_cast<int64_t>(timing.events[tag]));
  state.counters["s/event"] = benchmark::Counter(
      events / static_cast<double>(state.iterations()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["sent/event"] = static_cast<double>(timing.sent[tag]) / events;
  state.counters["timer_ns"] =
      1e9 * std::chrono::duration<double>(timing.timer[tag]).count() / events;
}

// One case alone: the module's time on the events tagged `tag`, per
// iteration (manual time), so that "s/event" is that of one event.
void runCase(benchmark::State& state, std::shared_ptr<modhost::Library> library, const Scenario& s,
             Tag tag) {
  const std::unique_ptr<modhost::Instance> module = openScenario(std::move(library), s);
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  Timing timing;
  {
    ProbedModule<0> probed(*module, probe);
    for (auto _ : state) {
      const double before = timing.seconds(tag);
      if (!probed.play(s.phrase, timing)) {
        state.SkipWithError("the phrase's events did not arrive one for one");
        return;
      }
      state.SetIterationTime(timing.seconds(tag) - before);
    }
  }
  reportEvents(state, timing, tag);
  reportProbe(state, *probe);
}

// The target ratio measured side by side: each iteration plays one block of
// the fan-out phrase to note_keeper under each voicing system and to the
// fixture, which sends sixteen Note Ons for each of its messages. Only the
// presses are timed, so every timed event is sixteen Note Ons in all three.
void fanOutRatios(benchmark::State& state) {
  const Scenario restricted = fanOut(0), original = fanOut(1);
  Scenario fixture;
  fixture.phrase = restricted.phrase;
  const std::unique_ptr<modhost::Instance> keeperNew = openScenario(keeperLibrary(), restricted);
  const std::unique_ptr<modhost::Instance> keeperOld = openScenario(keeperLibrary(), original);
  const std::unique_ptr<modhost::Instance> sender = openScenario(fixtureLibrary(), fixture);
  SeRtProbeCounters* probe = armedProbe(state);
  if (probe == nullptr) return;
  Timing timingNew, timingOld, timingFixture;
  {
    ProbedModule<0> probedNew(*keeperNew, probe);
    ProbedModule<1> probedOld(*keeperOld, probe);
    ProbedModule<2> probedFixture(*sender, probe);
    for (auto _ : state) {
      if (!probedNew.play(restricted.phrase, timingNew) ||
          !probedOld.play(original.phrase, timingOld) ||
          !probedFixture.play(fixture.phrase, timingFixture)) {
        state.SkipWithError("the phrase's events did not arrive one for one");
        return;
      }
    }
  }
  const double fixtureNs = timingFixture.nanosPerEvent(PRESS);
  state.counters["new_ns"] = timingNew.nanosPerEvent(PRESS);
  state.counters["old_ns"] = timingOld.nanosPerEvent(PRESS);
  state.counters["fixture_ns"] = fixtureNs;
  state.counters["new/fixture"] = timingNew.nanosPerEvent(PRESS) / fixtureNs;
  state.counters["old/fixture"] = timingOld.nanosPerEvent(PRESS) / fixtureNs;
  state.counters["sent/press"] =
      static_cast<double>(timingNew.sent[PRESS]) / static_cast<double>(timingNew.events[PRESS]);
  reportProbe(state, *probe);
}

const bool registered = [] {
  static const std::pair<const char*, int> kMemoryModes[] = {
      {"Lowest", 0}, {"Highest", 1}, {"LastNote", 2}};
  for (const auto& [name, mode] : kMemoryModes) {
    const Scenario s = mono(mode);
    benchmark::RegisterBenchmark(
        (std::string("Mono/") + name + "/Press").c_str(),
        [s](benchmark::State& state) { runCase(state, keeperLibrary(), s, PRESS); })
        ->UseManualTime();
    benchmark::RegisterBenchmark(
        (std::string("Mono/") + name + "/Release").c_str(),
        [s](benchmark::State& state) { runCase(state, keeperLibrary(), s, RELEASE); })
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("PolyHold/AfterChord",
                               [](benchmark::State& state) {
                                 runCase(state, keeperLibrary(),
                                         polyHold(static_cast<int>(state.range(0))), PRESS);
                               })
      ->Arg(4)
      ->Arg(10)
      ->UseManualTime();
  static const std::pair<const char*, int> kSystems[] = {{"New", 0}, {"Original", 1}};
  for (const auto& [name, system] : kSystems) {
    const Scenario s = fanOut(system);
    benchmark::RegisterBenchmark(
        (std::string("FanOut16/") + name + "/Press").c_str(),
        [s](benchmark::State& state) { runCase(state, keeperLibrary(), s, PRESS); })
        ->UseManualTime();
    benchmark::RegisterBenchmark(
        (std::string("FanOut16/") + name + "/Release").c_str(),
        [s](benchmark::State& state) { runCase(state, keeperLibrary(), s, RELEASE); })
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("Fixture/Send16", [](benchmark::State& state) {
    Scenario s;
    s.phrase = fanOut(0).phrase;
    runCase(state, fixtureLibrary(), s, PRESS);
  })->UseManualTime();
  benchmark::RegisterBenchmark("Ratios/FanOut16", fanOutRatios);
  return true;
}();

}  // namespace
