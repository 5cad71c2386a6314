// A patch of one instance is the scenario of that module: every example
// scenario, written as a patch of one instance named "solo", gives the same
// calls, queries, MIDI, GUI values and recorded samples, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modhost_test_support.h"
#include "run/patch.h"
#include "run/patch_runner.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"
#include "run/trace_json.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The scenarios name their module by a bare deliverable name. The file to load is that name in the
// test binary folder with the platform's module suffix added.
std::string libraryPath(const std::string& deliverable) {
  return se_test::systemPath(std::string(MODHOST_TEST_BIN_DIR) + "/" + deliverable +
                             SE_MODULE_SUFFIX);
}

// True at the first event that plays a midiFile or a stream with a wav key. Streams given in
// another form need no media files, and a scenario without events gives false.
bool usesMedia(const Json& scenario) {
  for (const Json& event : scenario.value("events", Json::array())) {
    if (event.contains("midiFile")) return true;
    // The contains checks come first because the const operator[] of nlohmann::json must not be
    // used with a missing key.
    if (event.contains("stream") && event["stream"].is_object() && event["stream"].contains("wav"))
      return true;
  }
  return false;
}

// The scenario's keys, moved to where a patch has them.
Json asPatch(const Json& scenario) {
  Json patch;
  // A key the scenario leaves out stays out of the patch, instead of being written as null.
  for (const char* key : {"sampleRate", "blockSize", "samples", "transport"}) {
    if (scenario.contains(key)) patch[key] = scenario[key];
  }
  Json solo;
  solo["name"] = "solo";
  // The scenario must hold a module by now, already replaced by its library path, so that both
  // runs load the same file.
  solo["module"] = scenario["module"];
  for (const char* key : {"pins", "unconnected", "hostPinCount"}) {
    if (scenario.contains(key)) solo[key] = scenario[key];
  }
  patch["instances"] = Json::array({solo});
  Json events = Json::array();
  // Each event is taken by copy, since the pin name is rewritten and the scenario itself must stay
  // as it was.
  for (Json event : scenario.value("events", Json::array())) {
    // A pin "In" becomes "solo.In".
    if (event.contains("pin")) event["pin"] = "solo." + event["pin"].get<std::string>();
    // These events say which instance they mean in a key of its own, not in a pin's prefix.
    if (event.contains("resume") || event.contains("gui")) event["instance"] = "solo";
    events.push_back(std::move(event));
  }
  patch["events"] = std::move(events);
  if (scenario.contains("record")) {
    Json record = Json::array();
    for (const Json& pin : scenario["record"]) record.push_back("solo." + pin.get<std::string>());
    patch["record"] = std::move(record);
  }
  return patch;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals
// only a NaN of the same bits.
std::vector<uint32_t> bits(const std::vector<float>& samples) {
  std::vector<uint32_t> result;
  for (float sample : samples) result.push_back(std::bit_cast<uint32_t>(sample));
  return result;
}

std::string examplesFolder() { return se_test::systemPath(SE_EXAMPLES_DIR); }

// Equal, a NaN value equal to a NaN.
bool sameCall(modhost::TraceEntry a, modhost::TraceEntry b) {
  const auto* x = std::get_if<double>(&a.value);
  const auto* y = std::get_if<double>(&b.value);
  // NaN compares unequal to itself, so a pair of NaNs is replaced by 0.0 in both copies and the
  // other fields decide.
  if (x != nullptr && y != nullptr && std::isnan(*x) && std::isnan(*y)) a.value = b.value = 0.0;
  return a == b;
}

// The error code keeps a folder that cannot be opened from throwing while tests are registered;
// the list is then empty. Directory order is unspecified, hence the sort.
std::vector<std::string> exampleScenarios() {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(examplesFolder(), error)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OneInstancePatch : public testing::TestWithParam<std::string> {};

TEST_P(OneInstancePatch, RunsAsTheScenario) {
  const std::string path = examplesFolder() + "/" + GetParam() + ".json";
  Json scenario = Json::parse(modhost_test::readFile(path));
  if (!SE_HAVE_MEDIA_FILES && usesMedia(scenario)) {
    GTEST_SKIP() << "this build reads no media files";
  }
  // This must come before asPatch and dump, which both carry the path on.
  scenario["module"] = libraryPath(scenario["module"].get<std::string>());
  const Json patch = asPatch(scenario);

  const modhost::Scenario read = modhost::parseScenario(scenario.dump(), path);
  // Shared tables are the process's: the first run makes them, so both runs
  // compared come after one that did.
  modhost::runScenario(read);
  const modhost::RunResult alone = modhost::runScenario(read);
  // Read as if beside the scenario, so that its media paths lead to the same files.
  const modhost::PatchRunResult patched =
      modhost::runPatch(modhost::parsePatch(patch.dump(), examplesFolder() + "/solo_patch.json"));
  // The size is asserted because the next line indexes the first instance.
  ASSERT_EQ(patched.instances.size(), 1u);
  const modhost::RunResult& solo = patched.instances[0].run;

  EXPECT_EQ(solo.module, alone.module);
  // Equal sizes are asserted first, since the loop indexes both lists by the length of one.
  ASSERT_EQ(solo.calls.size(), alone.calls.size());
  for (size_t i = 0; i < alone.calls.size(); ++i) {
    ASSERT_TRUE(sameCall(solo.calls[i], alone.calls[i]))
        << "call " << i << ": " << modhost::traceEntryJson(solo.calls[i]).dump() << ", alone "
        << modhost::traceEntryJson(alone.calls[i]).dump();
  }
  EXPECT_EQ(solo.queries, alone.queries);
  EXPECT_EQ(solo.midi, alone.midi);
  ASSERT_EQ(solo.outputs.size(), alone.outputs.size());
  for (size_t i = 0; i < alone.outputs.size(); ++i) {
    EXPECT_EQ(solo.outputs[i].pin, alone.outputs[i].pin);
    EXPECT_EQ(bits(solo.outputs[i].samples), bits(alone.outputs[i].samples))
        << alone.outputs[i].pin;
  }
  // Once both are known to be present or both absent, testing alone.gui is enough to dereference
  // solo.gui too.
  ASSERT_EQ(solo.gui.has_value(), alone.gui.has_value());
  if (alone.gui) {
    ASSERT_EQ(solo.gui->size(), alone.gui->size());
    for (size_t i = 0; i < alone.gui->size(); ++i) {
      EXPECT_EQ((*solo.gui)[i].name, (*alone.gui)[i].name);
      EXPECT_EQ(std::bit_cast<uint32_t>((*solo.gui)[i].value),
                std::bit_cast<uint32_t>((*alone.gui)[i].value));
    }
  }
}

// The folder is listed at registration, so each scenario file becomes a test without a change
// here.
INSTANTIATE_TEST_SUITE_P(Examples, OneInstancePatch, testing::ValuesIn(exampleScenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // The file's stem is the test's name, so it may hold only letters,
                           // digits and underscores, as GoogleTest requires.
                           return info.param;
                         });

}  // namespace
