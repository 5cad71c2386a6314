// `modhost resolve`: a scenario's MIDI files and WAV streams written as the
// inline events a run reads them as. The resolved scenario is a scenario
// modhost reads, runs to the same trace as the original, keeps every other
// key as written and takes a relative module path along to its own folder.
// A build without media files refuses media as `run` does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using modhost_test::dataFile;
using modhost_test::quoted;
using modhost_test::readJson;
using modhost_test::TempFolder;

// tests/data/probe_media.json names the probe as a deliverable.
const std::map<std::string, std::string>& kProbePath = modhost_test::testModuleSearchPath();

// A scenario without media files: every key, event kind and stream form
// that resolving leaves alone.
std::string scenarioWithoutMedia(const std::string& module) {
  return R"({
    "comment": ["any", "value"],
    "module": )" +
         quoted(module) +
         R"(,
    "sampleRate": 44100.5, "blockSize": 32, "samples": 256, "hostPinCount": 10,
    "pins": { "Choice": "Five", "In": { "volts": 2.5 } },
    "unconnected": ["Sleep"], "record": ["Copy", "Stretch Clock"],
    "transport": { "playing": true, "tempo": 133.25, "ppq": 2 },
    "events": [
      { "at": 0, "pin": "In", "stream": { "ramp": [0.0, 1.0], "length": 40 } },
      { "at": 50, "pin": "In", "stream": [0.1, "nan", "-inf", 3.40282347e38] },
      { "at": 60, "pin": "MIDI In", "midi": [144, 60, 100], "comment": "note" },
      { "at": 70, "pin": "Choice", "value": 6 },
      { "at": 80, "pin": "In", "volts": "inf" },
      { "at": 96, "transport": { "tempo": 90 } },
      { "at": 100, "resume": -3 }
    ]})";
}

// Without media the resolved scenario is the original, key for key.
TEST(ResolveCommand, ScenarioWithoutMediaIsKeptAsWritten) {
  TempFolder folder;
  const std::string module = modhost_test::testModulePath("probe");
  const std::string scenario = folder.write("plain.json", scenarioWithoutMedia(module));
  const std::string resolved = folder.file("resolved/plain.json");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"resolve", scenario, "--out", resolved});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, scenario + ": 0 MIDI files (0 messages), 0 WAV streams (0 samples); wrote " +
                         resolved + "\n");
  EXPECT_EQ(readJson(resolved), Json::parse(scenarioWithoutMedia(module)));

  // To standard output: the same text.
  const modhost_test::ProcessResult printed = modhost_test::runModhost({"resolve", scenario});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(Json::parse(printed.out), readJson(resolved));
}

// A relative library path leads to the same library from the resolved
// file's folder, however deep that is; the resolved scenario runs there.
TEST(ResolveCommand, RelativeModulePathMovesWithTheFile) {
  TempFolder folder;
  fs::create_directories(folder.path() / "lib");
  fs::create_directories(folder.path() / "scenarios");
  const fs::path probe = modhost_test::testModulePath("probe");
  fs::copy_file(probe, folder.path() / "lib" / probe.filename());
  const std::string module = "../lib/" + probe.filename().string();
  const std::string scenario =
      folder.write("scenarios/relative.json", scenarioWithoutMedia(module));
  const std::string resolved = folder.file("out/a/b/relative.json");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"resolve", scenario, "--out", resolved});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json json = readJson(resolved);
  EXPECT_EQ(fs::path(json["module"].get<std::string>()),
            fs::path("../../../lib") / probe.filename());
  Json expected = Json::parse(scenarioWithoutMedia(module));
  expected["module"] = json["module"];
  EXPECT_EQ(json, expected) << "nothing else changes";

  const modhost_test::ProcessResult ran =
      modhost_test::runModhost({"run", resolved, "--out", folder.file("run")});
  EXPECT_EQ(ran.status, 0) << ran.err;
}

// Errors are the reader's, as `run` reports them.
TEST(ResolveCommand, RefusesWhatRunRefuses) {
  TempFolder folder;
  const std::string scenario = folder.write("bad.json", R"({
    "module": )" + quoted(modhost_test::testModulePath("probe")) +
                                                            R"(,
    "events": [ { "at": 0, "pin": "Pich", "value": 1 } ] })");
  const modhost_test::ProcessResult resolve =
      modhost_test::runModhost({"resolve", scenario, "--out", folder.file("r.json")});
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out")});
  EXPECT_EQ(resolve.status, 2);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(resolve.err.find(scenario + ": events[0].pin: unknown pin \"Pich\""), std::string::npos)
      << resolve.err;
  EXPECT_EQ(resolve.err, run.err);
  EXPECT_FALSE(fs::exists(folder.file("r.json")));
}

#if SE_HAVE_MEDIA_FILES
// tests/data/probe_media.json: tests/data/probe_phrase.mid from clock 100,
// an inline message at the same clock, tests/data/probe_steps.wav from
// clock 1000. The MIDI file's messages come at their clocks on its tempo
// map (120 BPM, 100 BPM from 1 s; 48000 Hz), merged in time (ties: the
// earlier track first, then file order), before the inline message; the
// WAV file's 16-bit samples scaled by 1/32768. The resolved scenario reads
// and runs to the same trace and MIDI file as the original.
TEST(ResolveCommand, MediaResolvedRunsAsTheOriginal) {
  TempFolder folder;
  const std::string original = dataFile("probe_media.json");
  const std::string resolved = folder.file("resolved.json");
  const modhost_test::ProcessResult resolve =
      modhost_test::runModhost({"resolve", original, "--out", resolved}, kProbePath);
  ASSERT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_EQ(resolve.out, original +
                             ": 1 MIDI file (12 messages), 1 WAV stream (260 samples); wrote " +
                             resolved + "\n");

  const Json json = readJson(resolved);
  const Json given = readJson(original);
  for (const char* key : {"comment", "module", "sampleRate", "blockSize", "samples", "record"}) {
    EXPECT_EQ(json[key], given[key]) << key;
  }
  struct Midi {
    uint32_t at;
    std::vector<int> bytes;
  };
  const std::vector<Midi> expected = {
      {100, {0x90, 60, 100}},                             // tick 0
      {24100, {0xE0, 0, 96}},                             // tick 480 (0.5 s): bend +4096
      {48100, {0xB0, 99, 7}},  {48100, {0xB0, 98, 104}},  // tick 960 (1 s), in file order
      {48100, {0xB0, 6, 39}},  {48100, {0xB0, 38, 8}},
      {48100, {0x91, 67, 80}},                          // tick 960 of the later track
      {62500, {0xA1, 67, 50}}, {62500, {0xD1, 30}},     // tick 1200: 1 s + 0.3 s at 100 BPM
      {76900, {0x80, 60, 64}}, {76900, {0x91, 67, 0}},  // tick 1440 (1.6 s)
      {105700, {0xC0, 5}},                              // tick 1920 (2.2 s)
      {100, {0xB0, 1, 64}},                             // the inline message
  };
  const Json& events = json["events"];
  ASSERT_EQ(events.size(), expected.size() + 1) << events;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i]["at"], expected[i].at) << i;
    EXPECT_EQ(events[i]["pin"], "MIDI In") << i;
    EXPECT_EQ(events[i]["midi"], Json(expected[i].bytes)) << i;
    EXPECT_FALSE(events[i].contains("midiFile")) << i;
  }
  EXPECT_EQ(events[0]["comment"], "from \"probe_phrase.mid\", 12 messages");
  const Json& wav = events[expected.size()];
  EXPECT_EQ(wav["at"], 1000);
  EXPECT_EQ(wav["pin"], "In");
  std::vector<float> samples = {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f};
  for (int j = 0; j < 256; ++j) samples.push_back(-1.0f + static_cast<float>(j) / 128.0f);
  ASSERT_TRUE(wav["stream"].is_array()) << "no {\"wav\": ...} left";
  std::vector<float> streamed;
  for (const Json& sample : wav["stream"]) streamed.push_back(sample.get<float>());
  EXPECT_EQ(streamed, samples);

  // The same run from either file.
  const std::string fromOriginal = folder.file("original run");
  const std::string fromResolved = folder.file("resolved run");
  for (const auto& [scenario, out] :
       {std::pair{original, fromOriginal}, {resolved, fromResolved}}) {
    const modhost_test::ProcessResult run =
        modhost_test::runModhost({"run", scenario, "--out", out, "--inline"}, kProbePath);
    ASSERT_EQ(run.status, 0) << scenario << ": " << run.err;
  }
  const Json trace = readJson(fromOriginal + "/trace.json");
  EXPECT_EQ(readJson(fromResolved + "/trace.json"), trace);
  EXPECT_EQ(modhost_test::readFile(fromResolved + "/midi-out.mid"),
            modhost_test::readFile(fromOriginal + "/midi-out.mid"));
  // Each message was echoed (a Note On on channel 2, note 3, its first
  // data byte as the velocity) at its clock, in clock order and the order
  // above.
  std::vector<Midi> echoed;
  for (const Json& call : trace["calls"]) {
    if (call["call"] == "sendMidi" && call["clock"] != 0) {
      echoed.push_back({call["clock"].get<uint32_t>(), call["bytes"].get<std::vector<int>>()});
    }
  }
  std::vector<Midi> echoes;
  for (const Midi& midi : expected) {
    echoes.push_back({midi.at, {0x91, 3, midi.bytes[1]}});
  }
  std::stable_sort(echoes.begin(), echoes.end(),
                   [](const Midi& a, const Midi& b) { return a.at < b.at; });
  // The stream's statuses on "In" (pin 0): running from 1000, one change
  // to its last sample after its 260 samples.
  echoes.insert(echoes.begin() + 2, {Midi{1000, {0x90, 0, 2}}, Midi{1260, {0x90, 0, 1}}});
  ASSERT_EQ(echoed.size(), echoes.size());
  for (size_t i = 0; i < echoes.size(); ++i) {
    EXPECT_EQ(echoed[i].at, echoes[i].at) << i;
    EXPECT_EQ(echoed[i].bytes, echoes[i].bytes) << i;
  }
}
#else
// The Windows build reads no media files, so it resolves none: it refuses
// the scenario as `run` does, naming the key and the build.
TEST(ResolveCommand, MediaRefusedByThisBuild) {
  TempFolder folder;
  const modhost_test::ProcessResult resolve = modhost_test::runModhost(
      {"resolve", dataFile("probe_media.json"), "--out", folder.file("r.json")}, kProbePath);
  EXPECT_EQ(resolve.status, 2);
  EXPECT_NE(resolve.err.find(": events[0].midiFile: "), std::string::npos) << resolve.err;
  EXPECT_NE(resolve.err.find("this build"), std::string::npos) << resolve.err;
  EXPECT_FALSE(fs::exists(folder.file("r.json")));
}
#endif

}  // namespace
