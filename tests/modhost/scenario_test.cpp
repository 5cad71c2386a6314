// Scenarios read and run in process: patch values, the event kinds, file
// order at one clock, MIDI files on their tempo map, WAV and ramp streams,
// recorded outputs and the run's length.
#include "run/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modhost_test_support.h"
#include "run/scenario_runner.h"

namespace {

using modhost::RunResult;
using modhost::Scenario;
using modhost::ScenarioEvent;
using modhost_test::quoted;
using modhost_test::TempFolder;

std::string probeModule() { return quoted(modhost_test::testModulePath("probe")); }

const modhost::RecordedOutput& output(const RunResult& result, const std::string& pin) {
  for (const modhost::RecordedOutput& recorded : result.outputs) {
    if (recorded.pin == pin) return recorded;
  }
  ADD_FAILURE() << "no output " << pin;
  static const modhost::RecordedOutput none;
  return none;
}

struct ProbeEcho {
  uint32_t clock;
  uint32_t kind;
  uint32_t pin;
  uint32_t detail;
  bool operator==(const ProbeEcho&) const = default;
};

std::vector<ProbeEcho> echoesAfterZero(const RunResult& result) {
  std::vector<ProbeEcho> echoes;
  for (const modhost::MidiOutput& midi : result.midi) {
    if (midi.clock == 0) continue;
    echoes.push_back(
        {midi.clock, midi.message & 0x0F, (midi.message >> 8) & 0x7F, (midi.message >> 16) & 0x7F});
  }
  return echoes;
}

// Events at one clock follow the order the file lists them, whatever their kind.
TEST(Scenario, EventsAtOneClockInFileOrder) {
  TempFolder folder;
  const std::string path = folder.file("order.json");
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "blockSize": 32, "samples": 64,
    "events": [
      { "at": 40, "pin": "MIDI In", "midi": [144, 20, 1] },
      { "at": 10, "pin": "MIDI In", "midi": [144, 11, 1] },
      { "at": 40, "pin": "Choice", "value": "Six" },
      { "at": 40, "resume": 2 },
      { "at": 40, "pin": "MIDI In", "midi": [128, 21, 0] },
      { "at": 40, "pin": "Sleep", "value": false }
    ]})",
                                                   path);
  const RunResult result = modhost::runScenario(scenario);
  const std::vector<ProbeEcho> expected = {{10, 1, 3, 11}, {40, 1, 3, 20}, {40, 0, 1, 1},
                                           {40, 2, 0, 2},  {40, 1, 3, 21}, {40, 0, 2, 1}};
  EXPECT_EQ(echoesAfterZero(result), expected);
}

#if SE_HAVE_MEDIA_FILES  // the file is written with libsmf
// Every channel message of a MIDI file, all tracks merged (ties: the earlier
// track first), at `at` + round(seconds x rate) on the file's tempo map; meta
// and system-exclusive events left out.
TEST(Scenario, MidiFileOnItsTempoMap) {
  TempFolder folder;
  const int ppq = 480;
  const std::vector<modhost_test::MidiFileEvent> events = {
      {0, 0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},     // 120 BPM
      {0, 480, {0x90, 60, 100}},                        // 0.5 s
      {0, 960, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}},   // 60 BPM from 1 s
      {0, 960, {0x90, 62, 100}},                        // 1 s
      {0, 1200, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},  // system exclusive: left out
      {0, 1440, {0x80, 60, 0}},                         // 1 s + one quarter at 60: 2 s
      {1, 960, {0xB1, 7, 90}},                          // 1 s, after track 1's message
      {1, 1200, {0xC1, 5}},                             // 1.5 s
      {1, 1201, {0xFF, 0x01, 0x03, 'a', 'b', 'c'}},     // text: left out
  };
  modhost_test::writeMidiFile(folder.file("phrase.mid"), ppq, events);
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "sampleRate": 1000, "blockSize": 100, "samples": 2300,
    "events": [ { "at": 100, "pin": "MIDI In", "midiFile": "phrase.mid" } ]})",
                                                   folder.file("scenario.json"));

  struct Expected {
    uint32_t at;
    uint32_t message;
  };
  const std::vector<Expected> expected = {
      {600, 0x643C90}, {1100, 0x643E90}, {1100, 0x5A07B1}, {1600, 0x05C1}, {2100, 0x003C80}};
  ASSERT_EQ(scenario.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scenario.events[i].kind, ScenarioEvent::Kind::midi) << i;
    EXPECT_EQ(scenario.events[i].at, expected[i].at) << i;
    EXPECT_EQ(scenario.events[i].message, expected[i].message) << i;
  }

  const RunResult result = modhost::runScenario(scenario);
  std::vector<ProbeEcho> expectedEchoes;
  for (const Expected& message : expected) {
    expectedEchoes.push_back({message.at, 1, 3, (message.message >> 8) & 0x7F});
  }
  EXPECT_EQ(echoesAfterZero(result), expectedEchoes);
}
#endif

// Streams: an array, a ramp (sample k is from + (to - from) k / N) and a WAV
// file (relative to the scenario; where modhost reads WAV files); each holds
// its last sample afterwards.
TEST(Scenario, StreamsIntoAnAudioInput) {
  TempFolder folder;
  const std::vector<float> wav = {0.1f, -0.2f, 0.30000001f, 1.0f / 3.0f};
#if SE_HAVE_MEDIA_FILES
  modhost_test::writeFloatWav(folder.file("input.wav"), wav, 44100);
  const std::string wavEvent = R"({ "at": 20, "pin": "In", "stream": { "wav": "input.wav" } },)";
#else
  const std::string wavEvent;
#endif
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "blockSize": 16, "samples": 64, "record": ["Copy"],
    "pins": { "In": { "volts": 2 } },
    "events": [
      { "at": 4, "pin": "In", "stream": [0.5, "inf", -0.5] },
      { "at": 10, "pin": "In", "stream": { "ramp": [1.0, 2.0], "length": 4 } },
      )" + wavEvent + R"(
      { "at": 30, "pin": "In", "volts": -5 }
    ]})",
                                                   folder.file("streams.json"));
  const RunResult result = modhost::runScenario(scenario);
  ASSERT_EQ(result.outputs.size(), 1u) << "only what \"record\" names";
  const std::vector<float>& copy = output(result, "Copy").samples;
  ASSERT_EQ(copy.size(), 64u);
  std::vector<float> expected(64, 0.2f);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> array = {0.5f, inf, -0.5f};
  for (size_t k = 0; k < 3; ++k) expected[4 + k] = array[k];
  for (size_t k = 7; k < 10; ++k) expected[k] = -0.5f;
  for (size_t k = 0; k < 10; ++k) {
    expected[10 + k] = k < 4 ? static_cast<float>(1.0 + 1.0 * static_cast<double>(k) / 4.0) : 1.75f;
  }
  for (size_t k = 0; k < 10; ++k) {
    expected[20 + k] = wavEvent.empty() ? 1.75f : wav[std::min<size_t>(k, 3)];  // or the ramp held
  }
  for (size_t k = 30; k < 64; ++k) expected[k] = -0.5f;
  EXPECT_EQ(copy, expected);
}

// Patch values by item text and number, volts for audio pins; the run's
// outputs cover clocks 0 to samples - 1 even when that ends inside a block.
TEST(Scenario, PatchValuesAndRunLength) {
  TempFolder folder;
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "blockSize": 64, "samples": 100,
    "pins": { "In": { "volts": -7.5 }, "Choice": 6, "Sleep": false }
  })",
                                                   folder.file("patch.json"));
  ASSERT_EQ(scenario.pins.size(), 3u);
  const RunResult result = modhost::runScenario(scenario);
  EXPECT_EQ(result.samples, 100u);
  EXPECT_EQ(result.blockSize, 64);
  EXPECT_EQ(result.module, "probe");
  EXPECT_TRUE(result.warnings.empty()) << "6 is a listed value (\"Six\")";
  EXPECT_EQ(result.outputs.size(), 5u) << "every audio output by default";
  for (const modhost::RecordedOutput& recorded : result.outputs) {
    EXPECT_EQ(recorded.samples.size(), 100u) << recorded.pin;
  }
  for (float sample : output(result, "Copy").samples) ASSERT_EQ(sample, -0.75f);
  const std::vector<float>& clocks = output(result, "Stretch Clock").samples;
  EXPECT_EQ(clocks[63], 0.0f);
  EXPECT_EQ(clocks[64], 64.0f);
}

// With hostPinCount the module has the first pins only: the recorder (three
// pins given) hears the count, its calls about the others are refused, and
// "Out", which it was not given, is not recorded.
TEST(Scenario, HostPinCountGivesTheFirstPinsOnly) {
  TempFolder folder;
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + quoted(modhost_test::testModulePath("host_recorder")) +
                                                       R"(,
    "hostPinCount": 3, "samples": 64, "pins": { "Flag": false } })",
                                                   folder.file("fewer.json"));
  EXPECT_EQ(scenario.hostPinCount, 3);
  const RunResult result = modhost::runScenario(scenario);
  EXPECT_TRUE(result.outputs.empty());
  int64_t count = -1;
  std::vector<std::string> refused;
  for (const modhost::TraceEntry& entry : result.calls) {
    if (entry.call == modhost::Call::pinCount) count = entry.result;
    if (entry.call == modhost::Call::error) refused.push_back(entry.pinName);
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(refused, (std::vector<std::string>{"Out", "MIDI In", "Name", "Count", "Out", "Gate",
                                               "Count Out", "Name Out", "Gate"}));
}

// Patch values are kept in the order the file gives them (scenario.h).
TEST(Scenario, PatchValuesInFileOrder) {
  TempFolder folder;
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "pins": { "Sleep": false, "Choice": "Six", "In": 0.5 } })",
                                                   folder.file("order.json"));
  std::vector<std::string> names;
  for (const auto& [name, value] : scenario.pins) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Sleep", "Choice", "In"}));
}

// A choice number outside the list runs, with a warning; so does an event
// after the run's end (it is never delivered).
TEST(Scenario, WarningsDoNotStopTheRun) {
  TempFolder folder;
  const Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "blockSize": 32, "samples": 64,
    "pins": { "Choice": 4 },
    "events": [ { "at": 500, "pin": "MIDI In", "midi": [144, 1, 1] } ]
  })",
                                                   folder.file("warn.json"));
  const RunResult result = modhost::runScenario(scenario);
  ASSERT_EQ(result.warnings.size(), 2u);
  bool choice = false;
  bool late = false;
  for (const std::string& warning : result.warnings) {
    choice = choice || warning.find("Choice") != std::string::npos;
    late = late || warning.find("events[0]") != std::string::npos;
  }
  EXPECT_TRUE(choice) << "the unlisted value names its pin";
  EXPECT_TRUE(late) << "the late event names its key";
  EXPECT_TRUE(echoesAfterZero(result).empty());
}

// "transport": null is a host without a transport; transport events change
// it from the next block start.
TEST(Scenario, TransportSettingsAndEvents) {
  TempFolder folder;
  const Scenario none = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(, "blockSize": 32, "samples": 32, "transport": null })",
                                               folder.file("none.json"));
  EXPECT_FALSE(none.transport.has_value());
  const RunResult withoutTransport = modhost::runScenario(none);
  for (float sample : output(withoutTransport, "Sample Position").samples) {
    ASSERT_EQ(sample, -1.0f);
  }

  const Scenario moving = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(, "sampleRate": 1000, "blockSize": 50, "samples": 200,
    "transport": { "playing": false, "tempo": 60, "ppq": 1 },
    "events": [ { "at": 70, "transport": { "playing": true, "tempo": 120 } } ] })",
                                                 folder.file("moving.json"));
  const RunResult result = modhost::runScenario(moving);
  const std::vector<float>& quarters = output(result, "Quarter Notes").samples;
  const std::vector<float>& positions = output(result, "Sample Position").samples;
  // Stopped at quarter 1 (1000 samples at 60 BPM and 1000 Hz) until block
  // 100, then 120 BPM: 50 samples are 0.1 quarter notes.
  EXPECT_EQ(positions[0], 1000.0f);
  EXPECT_EQ(positions[99], 1000.0f);
  EXPECT_EQ(positions[100], 1000.0f);
  EXPECT_EQ(positions[150], 1050.0f);
  EXPECT_FLOAT_EQ(quarters[99], 1.0f);
  EXPECT_FLOAT_EQ(quarters[150], 1.1f);
}

}  // namespace
