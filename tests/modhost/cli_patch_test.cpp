// `modhost run` and `modhost resolve` on a patch: what run says it read, the
// trace with one object per instance, the files named <instance>.<pin>, a
// refused patch as one line with exit status 2, and resolve turning a
// patch's media into inline events that run to the same trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using modhost_test::dataFile;
using modhost_test::filesIn;
using modhost_test::quoted;
using modhost_test::TempFolder;

// Ordered: the traces compared below must agree in key order too.
Json readJson(const std::string& path) { return modhost_test::readJson<Json>(path); }

// truth halves its input onto Out and echoes MIDI; the probe below it copies
// In and echoes what reaches it, here on "MIDI Out". The probe comes first
// in the file, the wires put it second.
std::string smallPatch() {
  return R"({
    "sampleRate": 8000, "blockSize": 16, "samples": 40,
    "instances": [
      { "name": "probe", "module": )" +
         quoted(modhost_test::testModulePath("probe")) + R"( },
      { "name": "truth", "module": )" +
         quoted(modhost_test::testModulePath("truthful")) + R"(, "pins": { "In": 0.5 } }
    ],
    "wires": [ { "from": "truth.Out", "to": "probe.In" } ],
    "events": [ { "at": 20, "pin": "probe.MIDI In", "midi": [144, 60, 100] } ],
    "record": ["probe.Copy", "truth.Out", "probe.MIDI Out", "probe.Stretch Clock"]
  })";
}

TEST(PatchRunCommand, SaysWhatItReadAndWritesEachInstance) {
  TempFolder folder;
  const std::string patch = folder.write("small patch.json", smallPatch());
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", patch, "--out", out, "--inline"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      modhost_test::withoutRunNote(run.err, "modhost: patch " + patch + ": 2 instances, 1 wire"),
      "");

  const Json trace = readJson(out + "/trace.json");
  EXPECT_EQ(trace["sampleRate"], 8000);
  EXPECT_EQ(trace["blockSize"], 16);
  EXPECT_EQ(trace["samples"], 40);
  EXPECT_EQ(trace["order"], Json({"truth", "probe"}));
  ASSERT_TRUE(trace["instances"].is_object());
  std::vector<std::string> names;
  for (const auto& [name, instance] : trace["instances"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"probe", "truth"})) << "in file order";

  const Json& probe = trace["instances"]["probe"];
  const Json& truth = trace["instances"]["truth"];
  EXPECT_EQ(probe["module"], "probe");
  EXPECT_EQ(truth["module"], "truthful");
  const size_t calls = probe["calls"].size() + truth["calls"].size();
#if SE_HAVE_MEDIA_FILES
  EXPECT_EQ(run.out, "patch small patch: 40 samples, 2 instances, " + std::to_string(calls) +
                         " calls; wrote " + (fs::path(out) / "trace.json").string() +
                         " (3 WAVs, 1 MIDI file)\n");
  EXPECT_EQ(probe["outputs"]["Copy"]["wav"], "probe.Copy.wav");
  EXPECT_EQ(probe["outputs"]["Stretch Clock"]["wav"], "probe.Stretch_Clock.wav");
  EXPECT_EQ(truth["outputs"]["Out"]["wav"], "truth.Out.wav");
  EXPECT_EQ(probe["midiOut"], Json({{"MIDI Out", "probe.MIDI_Out.mid"}}));
  EXPECT_FALSE(truth.contains("midiOut")) << "truth's MIDI Out is not recorded";
  EXPECT_EQ(filesIn(out),
            (std::set<std::string>{"trace.json", "probe.Copy.wav", "probe.Stretch_Clock.wav",
                                   "truth.Out.wav", "probe.MIDI_Out.mid"}));
  const modhost_test::WavRead wav = modhost_test::readWavFile(out + "/probe.Copy.wav");
  EXPECT_EQ(wav.sampleRate, 8000);
  EXPECT_EQ(wav.samples, std::vector<float>(40, 0.25f));
#else
  EXPECT_EQ(run.out, "patch small patch: 40 samples, 2 instances, " + std::to_string(calls) +
                         " calls; wrote " + (fs::path(out) / "trace.json").string() +
                         " (0 WAVs, 0 MIDI files)\n");
  EXPECT_EQ(filesIn(out), std::set<std::string>{"trace.json"});
#endif
  // The samples, inline: the probe copies truth's Out of the same block.
  EXPECT_EQ(probe["outputs"]["Copy"]["samples"], Json(std::vector<double>(40, 0.25)));
  EXPECT_EQ(truth["outputs"]["Out"]["samples"], Json(std::vector<double>(40, 0.25)));
  for (const Json& instance : {probe, truth}) {
    for (const char* key : {"sampleRate", "blockSize", "samples", "calls", "outputs", "gui"})
      EXPECT_TRUE(instance.contains(key)) << key << " in " << instance["module"];
  }
  // The probe's echo of the MIDI given to it, in its calls.
  bool echoed = false;
  for (const Json& call : probe["calls"]) {
    echoed |=
        call["call"] == "sendMidi" && call["clock"] == 20 && call["bytes"] == Json({0x91, 3, 60});
  }
  EXPECT_TRUE(echoed) << probe["calls"];
}

TEST(PatchRunCommand, RefusedPatchIsOneLineWithExitTwo) {
  TempFolder folder;
  std::string text = smallPatch();
  text.replace(text.find("\"truth.Out\", \"to\": \"probe.In\""),
               std::string("\"truth.Out\", \"to\": \"probe.In\"").size(),
               "\"truth.Out\", \"to\": \"probe.Copy\"");
  const std::string patch = folder.write("bad.json", text);
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", patch, "--out", folder.file("out")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "modhost: " + patch +
                         ": wires[0].to: \"probe.Copy\" is an output; expected an input to wire "
                         "to\n");
  EXPECT_FALSE(fs::exists(folder.file("out")));
}

// tests/data/probe_patch.json names the fixtures as deliverables.
const std::map<std::string, std::string>& kFixturePath = modhost_test::testModuleSearchPath();

#if SE_HAVE_MEDIA_FILES
// The patch's MIDI file and WAV stream become inline events on the pins
// they were for, and the resolved patch runs to the same trace and files.
TEST(PatchResolveCommand, MediaResolvedRunsAsTheOriginal) {
  TempFolder folder;
  const std::string original = dataFile("probe_patch.json");
  const std::string resolved = folder.file("resolved/patch.json");
  const modhost_test::ProcessResult resolve =
      modhost_test::runModhost({"resolve", original, "--out", resolved}, kFixturePath);
  ASSERT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_EQ(resolve.out, original +
                             ": 1 MIDI file (12 messages), 1 WAV stream (260 samples); wrote " +
                             resolved + "\n");
  const Json json = readJson(resolved);
  const Json given = readJson(original);
  for (const char* key :
       {"comment", "sampleRate", "blockSize", "samples", "instances", "wires", "record"}) {
    EXPECT_EQ(json[key], given[key]) << key;
  }
  const Json& events = json["events"];
  ASSERT_EQ(events.size(), 14u) << events;
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(events[i]["pin"], "truth.MIDI In") << i;
    EXPECT_TRUE(events[i].contains("midi")) << i;
  }
  EXPECT_EQ(events[0]["at"], 100);
  EXPECT_EQ(events[0]["midi"], Json({0x90, 60, 100}));
  EXPECT_EQ(events[12]["pin"], "truth.In");
  EXPECT_EQ(events[12]["stream"].size(), 260u);
  EXPECT_EQ(events[13], given["events"][2]) << "the resume stays as written";

  const std::string fromOriginal = folder.file("original run");
  const std::string fromResolved = folder.file("resolved run");
  for (const auto& [patch, out] : {std::pair{original, fromOriginal}, {resolved, fromResolved}}) {
    const modhost_test::ProcessResult run =
        modhost_test::runModhost({"run", patch, "--out", out, "--inline"}, kFixturePath);
    ASSERT_EQ(run.status, 0) << patch << ": " << run.err;
  }
  const Json trace = readJson(fromOriginal + "/trace.json");
  EXPECT_EQ(readJson(fromResolved + "/trace.json"), trace);
  EXPECT_EQ(modhost_test::readFile(fromResolved + "/probe.MIDI_Out.mid"),
            modhost_test::readFile(fromOriginal + "/probe.MIDI_Out.mid"));
  // The probe copied truth's halved steps from clock 1000 on: the first
  // step is -1, halved.
  EXPECT_EQ(trace["instances"]["probe"]["outputs"]["Copy"]["samples"][1000], -0.5);
  EXPECT_EQ(trace["instances"]["truth"]["outputs"]["Out"]["samples"][1000], -0.5);
}
#else
// The Windows build refuses a patch's media as a scenario's.
TEST(PatchResolveCommand, MediaRefusedByThisBuild) {
  TempFolder folder;
  const modhost_test::ProcessResult resolve = modhost_test::runModhost(
      {"resolve", dataFile("probe_patch.json"), "--out", folder.file("r.json")}, kFixturePath);
  EXPECT_EQ(resolve.status, 2);
  EXPECT_NE(resolve.err.find(": events[0].midiFile: "), std::string::npos) << resolve.err;
  EXPECT_NE(resolve.err.find("this build"), std::string::npos) << resolve.err;
  EXPECT_FALSE(fs::exists(folder.file("r.json")));
}
#endif

// A patch without media resolves to itself, key for key.
TEST(PatchResolveCommand, WithoutMediaKeptAsWritten) {
  TempFolder folder;
  const std::string patch = folder.write("p.json", smallPatch());
  const modhost_test::ProcessResult resolve = modhost_test::runModhost({"resolve", patch});
  ASSERT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_EQ(Json::parse(resolve.out), Json::parse(smallPatch()));
}

}  // namespace
