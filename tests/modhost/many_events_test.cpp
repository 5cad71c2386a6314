// Many events at once: a scenario of tens of thousands of events listed out
// of clock order, many at one clock, on interleaved pins, with streams that
// later changes cut short, delivered in exactly the order a stable sort by
// clock gives (the initial statuses first) and with the audio input's buffer
// following them; the event queue against a plain model of it under adds out
// of order, adds first, takes and walks; repeated keys found in files of many
// events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/event_queue.h"
#include "modhost_test_support.h"
#include "run/patch.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"

namespace {

using modhost::ScheduledEvent;
using modhost_test::quoted;

// The probe's pins (tests/fixtures/probe_module.cpp).
constexpr uint32_t kInPin = 0;
constexpr uint32_t kChoicePin = 1;
constexpr uint32_t kSleepPin = 2;
constexpr uint32_t kMidiPin = 3;
enum EchoKind : uint32_t { kStatusEcho = 0, kMidiEcho = 1, kResumeEcho = 2 };

struct Echo {
  uint32_t clock = 0;
  uint32_t kind = 0;
  uint32_t pin = 0;
  uint32_t detail = 0;
  bool operator==(const Echo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Echo& echo) {
  return out << "{clock " << echo.clock << ", kind " << echo.kind << ", pin " << echo.pin
             << ", detail " << echo.detail << "}";
}

// One event of the generated scenario, as listed.
struct Listed {
  enum Kind { inValue, choice, stream, midi, resume } kind = inValue;
  uint32_t at = 0;
  float value = 0.0f;          // value on "In"
  int32_t item = 0;            // choice: "Zero", "One", "Five", "Six" by index
  std::vector<float> samples;  // stream on "In"
  uint32_t tag = 0;            // MIDI: the first data byte; resume: the argument
};

// Sample values in eighths, which JSON text and float hold exactly.
float eighths(std::mt19937& random, int range) {
  return static_cast<float>(static_cast<int>(random() % static_cast<unsigned>(2 * range + 1)) -
                            range) /
         8.0f;
}

std::vector<Listed> makeEvents(size_t count, uint32_t clocks, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Listed> events;
  for (size_t i = 0; i < count; ++i) {
    Listed event;
    // Clocks crowd into a small range, so that many events share one; no
    // stream starts at 0 (its pin's initial status would stand for it).
    event.at = static_cast<uint32_t>(random() % clocks);
    switch (random() % 10) {
      case 0:
      case 1:
        event.kind = Listed::inValue;
        event.value = eighths(random, 16);
        break;
      case 2:
        event.kind = Listed::choice;
        event.item = static_cast<int32_t>(random() % 4);
        break;
      case 3:
        event.kind = Listed::stream;
        event.at = std::max<uint32_t>(event.at, 1);
        // Mostly short, some long enough that a later change cuts them short.
        event.samples.resize(1 + random() % (random() % 4 == 0 ? 200 : 12));
        for (float& sample : event.samples) sample = eighths(random, 8);
        break;
      case 4:
      case 5:
      case 6:
        event.kind = Listed::midi;
        event.tag = static_cast<uint32_t>(random() % 128);
        break;
      default:
        // The kit answers a resume with an argument above 0 only.
        event.kind = Listed::resume;
        event.tag = static_cast<uint32_t>(1 + random() % 127);
        break;
    }
    events.push_back(std::move(event));
  }
  return events;
}

std::string number(float value) { return std::to_string(value); }  // eighths: exact

std::string scenarioText(const std::vector<Listed>& events, uint32_t samples) {
  static const char* const items[] = {"Zero", "One", "Five", "Six"};
  std::string text = "{\"module\": " + quoted(modhost_test::testModulePath("probe")) +
                     ", \"blockSize\": 64, \"samples\": " + std::to_string(samples) +
                     ", \"record\": [\"Copy\"], \"events\": [\n";
  for (size_t i = 0; i < events.size(); ++i) {
    const Listed& event = events[i];
    text += "{\"at\": " + std::to_string(event.at) + ", ";
    switch (event.kind) {
      case Listed::inValue:
        text += "\"pin\": \"In\", \"value\": " + number(event.value);
        break;
      case Listed::choice:
        text += "\"pin\": \"Choice\", \"value\": \"" + std::string(items[event.item]) + "\"";
        break;
      case Listed::stream:
        text += "\"pin\": \"In\", \"stream\": [";
        for (size_t k = 0; k < event.samples.size(); ++k)
          text += (k > 0 ? ", " : "") + number(event.samples[k]);
        text += "]";
        break;
      case Listed::midi:
        text += "\"pin\": \"MIDI In\", \"midi\": [144, " + std::to_string(event.tag) + ", 64]";
        break;
      case Listed::resume:
        text += "\"resume\": " + std::to_string(event.tag);
        break;
    }
    text += i + 1 < events.size() ? "},\n" : "}\n";
  }
  return text + "]}\n";
}

// What the host must deliver, worked out plainly: every listed event (and
// each stream's end at the clock after its last sample) in clock order, those
// at one clock in the order listed, a stream's end under its stream's place
// in the list; an end is not sent once a later change of its pin came first.
struct Expected {
  std::vector<Echo> echoes;
  std::vector<float> copy;  // "In"'s buffer, as the probe copies it
};

Expected expectedRun(const std::vector<Listed>& events, uint32_t samples) {
  struct Due {
    uint32_t clock;
    size_t index;  // into events
    bool end;      // a stream's end
  };
  std::vector<Due> due;
  for (size_t i = 0; i < events.size(); ++i) {
    due.push_back({events[i].at, i, false});
    if (events[i].kind == Listed::stream) {
      due.push_back({events[i].at + static_cast<uint32_t>(events[i].samples.size()), i, true});
    }
  }
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.clock != b.clock ? a.clock < b.clock : a.index < b.index;
  });

  Expected expected;
  for (uint32_t pin : {kInPin, kChoicePin, kSleepPin})
    expected.echoes.push_back({0, kStatusEcho, pin, STREAM_ONE_CHANGE});
  // "In": the change in effect (an index into events, or none: the default 0).
  size_t inChange = events.size();
  std::vector<size_t> inChangeAt(samples, events.size());
  uint32_t filled = 0;
  for (const Due& step : due) {
    const Listed& event = events[step.index];
    while (filled < std::min(step.clock, samples)) inChangeAt[filled++] = inChange;
    switch (event.kind) {
      case Listed::inValue:
        inChange = step.index;
        expected.echoes.push_back({step.clock, kStatusEcho, kInPin, STREAM_ONE_CHANGE});
        break;
      case Listed::choice:
        expected.echoes.push_back({step.clock, kStatusEcho, kChoicePin, STREAM_ONE_CHANGE});
        break;
      case Listed::stream:
        if (!step.end) {
          inChange = step.index;
          expected.echoes.push_back({step.clock, kStatusEcho, kInPin, STREAM_RUNNING});
        } else if (inChange == step.index) {
          expected.echoes.push_back({step.clock, kStatusEcho, kInPin, STREAM_ONE_CHANGE});
        }
        break;
      case Listed::midi:
        expected.echoes.push_back({step.clock, kMidiEcho, kMidiPin, event.tag});
        break;
      case Listed::resume:
        expected.echoes.push_back({step.clock, kResumeEcho, 0, event.tag});
        break;
    }
  }
  while (filled < samples) inChangeAt[filled++] = inChange;
  for (uint32_t clock = 0; clock < samples; ++clock) {
    const size_t change = inChangeAt[clock];
    float sample = 0.0f;
    if (change < events.size()) {
      const Listed& event = events[change];
      sample = event.kind == Listed::inValue
                   ? event.value
                   : event.samples[std::min<size_t>(clock - event.at, event.samples.size() - 1)];
    }
    expected.copy.push_back(sample);
  }
  return expected;
}

template <class T>
void expectSameSequence(const std::vector<T>& actual, const std::vector<T>& expected,
                        const char* what) {
  EXPECT_EQ(actual.size(), expected.size()) << what;
  const size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (!(actual[i] == expected[i])) {
      ADD_FAILURE() << what << " differ first at " << i << ": "
                    << ::testing::PrintToString(actual[i]) << ", expected "
                    << ::testing::PrintToString(expected[i]);
      return;
    }
  }
}

struct ManyEventsCase {
  const char* name;
  size_t events;
  uint32_t clocks;  // events fall on clocks 0 .. clocks - 1
  uint32_t seed;
};

class ManyEvents : public ::testing::TestWithParam<ManyEventsCase> {};

TEST_P(ManyEvents, DeliveredInClockOrderThenListOrder) {
  const ManyEventsCase& row = GetParam();
  const std::vector<Listed> events = makeEvents(row.events, row.clocks, row.seed);
  const uint32_t samples = row.clocks + 256;  // every stream's end within the run
  const modhost::Scenario scenario =
      modhost::parseScenario(scenarioText(events, samples), "many.json");
  ASSERT_EQ(scenario.events.size(), events.size());
  const modhost::RunResult result = modhost::runScenario(scenario);

  std::vector<Echo> echoes;
  for (const modhost::MidiOutput& midi : result.midi) {
    echoes.push_back(
        {midi.clock, midi.message & 0x0F, (midi.message >> 8) & 0x7F, (midi.message >> 16) & 0x7F});
  }
  const Expected expected = expectedRun(events, samples);
  expectSameSequence(echoes, expected.echoes, "the echoes");
  ASSERT_EQ(result.outputs.size(), 1u);
  expectSameSequence(result.outputs[0].samples, expected.copy, "the samples of \"In\"");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ManyEvents,
                         ::testing::Values(
                             // About 15 events a clock, a few hundred a block.
                             ManyEventsCase{"Crowded", 40000, 2600, 15},
                             // Most clocks hold one event or none.
                             ManyEventsCase{"Sparse", 20000, 60000, 16},
                             // Everything in two blocks.
                             ManyEventsCase{"TwoBlocks", 20000, 128, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change queued during a block for one of its clocks, after the buffers
// were filled, reaches the next block's buffer from its first sample (and
// the module at that clock); the block after that was not filled from it.
TEST(ManyEventsFill, AChangeQueuedInsideAFilledBlockFillsTheNextBlock) {
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{"Copy"};
  modhost::Instance instance(modhost_test::probe(), options);
  instance.open(48000.0f, 64);
  instance.runBlock();
  instance.beginBlock();
  instance.schedule(70, "In", modhost::PinValue::number(0.5));
  instance.processStretch(0, 64);
  instance.endBlock();
  instance.runBlock();
  const std::vector<float> copy = instance.recorded("Copy");
  ASSERT_EQ(copy.size(), 192u);
  for (size_t clock = 0; clock < 128; ++clock) ASSERT_EQ(copy[clock], 0.0f) << clock;
  for (size_t clock = 128; clock < 192; ++clock) ASSERT_EQ(copy[clock], 0.5f) << clock;
}

// ---- the queue on its own, against a vector kept in order by inserting

struct Model {
  std::vector<ScheduledEvent> events;
  void add(const ScheduledEvent& event) {
    const auto at = std::upper_bound(
        events.begin(), events.end(), event.clock,
        [](uint32_t clock, const ScheduledEvent& queued) { return clock < queued.clock; });
    events.insert(at, event);
  }
  void addFirst(const std::vector<ScheduledEvent>& batch) {
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      const auto at = std::lower_bound(
          events.begin(), events.end(), it->clock,
          [](const ScheduledEvent& queued, uint32_t clock) { return queued.clock < clock; });
      events.insert(at, *it);
    }
  }
};

std::vector<uint64_t> sources(const std::vector<ScheduledEvent>& events) {
  std::vector<uint64_t> ids;
  for (const ScheduledEvent& event : events) ids.push_back(event.source);
  return ids;
}

TEST(EventQueue, TakesEventsInTheOrderOfAVectorKeptSorted) {
  std::mt19937 random(2026);
  modhost::EventQueue queue;
  Model model;
  uint64_t next = 1;
  uint32_t now = 0;  // no event is added before the last clock taken
  auto event = [&](uint32_t clock) {
    ScheduledEvent made;
    made.clock = clock;
    made.source = next++;
    return made;
  };
  for (int step = 0; step < 60000; ++step) {
    const unsigned action = random() % 100;
    if (action < 45) {
      // Mostly later clocks, often one already queued, now and then far ahead.
      const uint32_t clock = now + (random() % 8 == 0 ? random() % 5000 : random() % 40);
      const ScheduledEvent added = event(clock);
      queue.add(added);
      model.add(added);
    } else if (action < 47) {
      std::vector<ScheduledEvent> batch;
      for (unsigned k = random() % 4; k > 0; --k) batch.push_back(event(now + random() % 3));
      std::stable_sort(batch.begin(), batch.end(),
                       [](const auto& a, const auto& b) { return a.clock < b.clock; });
      queue.addFirst(batch);
      model.addFirst(batch);
    } else if (action < 95) {
      ASSERT_EQ(queue.empty(), model.events.empty());
      if (model.events.empty()) continue;
      ASSERT_EQ(queue.front().source, model.events.front().source) << "step " << step;
      const ScheduledEvent taken = queue.pop();
      ASSERT_EQ(taken.source, model.events.front().source) << "step " << step;
      now = taken.clock;
      model.events.erase(model.events.begin());
      if (random() % 16 == 0) queue.compact();
    } else {
      // The events before a clock, as fillInputs walks them.
      const uint32_t from = now + random() % 20;
      const uint32_t end = from + random() % 200;
      std::vector<ScheduledEvent> walked;
      queue.forEachBetween(from, end,
                           [&](const ScheduledEvent& queued) { walked.push_back(queued); });
      std::vector<ScheduledEvent> inModel;
      for (const ScheduledEvent& queued : model.events)
        if (queued.clock >= from && queued.clock < end) inModel.push_back(queued);
      ASSERT_EQ(sources(walked), sources(inModel)) << "step " << step;
    }
    ASSERT_EQ(queue.size(), model.events.size());
  }
  std::vector<ScheduledEvent> all;
  queue.forEach([&](ScheduledEvent& queued) { all.push_back(queued); });
  EXPECT_EQ(sources(all), sources(model.events));
}

// A file listed backwards: every event goes in before those queued.
TEST(EventQueue, EventsAddedBackwardsComeOutInClockOrderThenAddedOrder) {
  modhost::EventQueue queue;
  std::vector<uint64_t> expected;
  for (uint32_t i = 0; i < 5000; ++i) {
    ScheduledEvent event;
    event.clock = (4999 - i) / 10;  // ten to a clock
    event.source = i;
    queue.add(event);
  }
  for (uint32_t clock = 0; clock < 500; ++clock) {
    for (uint32_t k = 0; k < 10; ++k) expected.push_back(4999 - clock * 10 - 9 + k);
  }
  std::vector<uint64_t> taken;
  while (!queue.empty()) taken.push_back(queue.pop().source);
  EXPECT_EQ(taken, expected);
}

// ---- repeated keys, found wherever they are

struct RepeatedKeyCase {
  const char* name;
  std::string before;  // text before the events array's elements
  std::string event;   // the element at index 700 (of 1000)
  const char* key;     // the key repeated
  const char* path;    // where it is, as the message names it
};

class RepeatedKeys : public ::testing::TestWithParam<RepeatedKeyCase> {};

TEST_P(RepeatedKeys, AreRefusedNamingTheKey) {
  const RepeatedKeyCase& row = GetParam();
  std::string text = "{" + row.before + "\"module\": \"probe\", \"events\": [";
  for (int i = 0; i < 1000; ++i) {
    text += i == 700 ? row.event : "{\"at\": " + std::to_string(i) + ", \"resume\": 1}";
    text += i < 999 ? ", " : "]}";
  }
  try {
    modhost::parseScenario(text, "keys.json");
    FAIL() << "read without an error";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.file(), "keys.json");
    EXPECT_EQ(error.key(), row.path);
    EXPECT_EQ(error.expected(),
              std::string("key \"") + row.key + "\" twice in one object; expected each key once");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RepeatedKeys,
    ::testing::Values(RepeatedKeyCase{"InAnEvent", "", R"({"at": 1, "resume": 2, "at": 3})", "at",
                                      "events[700].at"},
                      RepeatedKeyCase{"DeepInAnEvent", "",
                                      R"({"at": 1, "gui": {"A": 1, "B": {"x": 1, "x": 2}}})", "x",
                                      R"(events[700].gui["B"].x)"},
                      RepeatedKeyCase{"AtTheTop", R"("samples": 10, "samples": 20, )",
                                      R"({"at": 1, "resume": 2})", "samples", "samples"},
                      RepeatedKeyCase{"InPins", R"("pins": {"In": 1, "In": 2}, )",
                                      R"({"at": 1, "resume": 2})", "In", R"(pins["In"])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepeatedKeys, AreRefusedInAPatch) {
  try {
    modhost::parsePatch(R"({"instances": [{"name": "a", "module": "probe", "name": "b"}]})",
                        "patch.json");
    FAIL() << "read without an error";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.expected(), "key \"name\" twice in one object; expected each key once");
  }
}

// A file is a patch by its top-level "instances" only, however long.
TEST(PatchText, IsToldByTheTopLevelKeyAlone) {
  std::string events = "[";
  for (int i = 0; i < 2000; ++i)
    events += std::string(i > 0 ? ", " : "") + R"({"at": 1, "instances": 2})";
  events += "]";
  EXPECT_TRUE(modhost::isPatchText(R"({"events": )" + events + R"(, "instances": []})"));
  EXPECT_FALSE(modhost::isPatchText(R"({"events": )" + events + "}"));
  EXPECT_FALSE(modhost::isPatchText(R"([{"instances": []}])"));
  EXPECT_FALSE(modhost::isPatchText(R"({"instances": [})"));
}

}  // namespace
