// A scenario is read into plain data without the module, and bound once to
// the instance's pins: names become DSP indices, values are resolved for
// their pins, and every mismatch names the scenario's key.
#include "run/scenario_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "modhost_test_support.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"

namespace {

using modhost_test::quoted;

std::string probeModule() { return quoted(modhost_test::testModulePath("probe")); }

// Reading never looks at the module: a module that does not exist and pins
// it could not have are read as written, and only the run refuses them.
TEST(ScenarioBinding, ReadingNeedsNoModule) {
  const modhost::Scenario scenario = modhost::parseScenario(R"({
    "module": "no_such_module_here",
    "pins": { "Nope": "Seven" },
    "record": ["Nothing"],
    "events": [ { "at": 5, "pin": "Missing", "volts": 2.5 } ]
  })",
                                                            "plain.json");
  EXPECT_EQ(scenario.module, "no_such_module_here");
  ASSERT_EQ(scenario.pins.size(), 1u);
  EXPECT_EQ(scenario.pins[0].first, "Nope");
  ASSERT_EQ(scenario.events.size(), 1u);
  EXPECT_EQ(scenario.events[0].pin, "Missing");
  EXPECT_TRUE(scenario.events[0].inVolts);
  try {
    modhost::runScenario(scenario);
    FAIL() << "ran a module that does not exist";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.file(), "plain.json");
    EXPECT_EQ(error.key(), "module");
  }
}

// Bound values are the pins' own: a choice text becomes its item value, volts
// a sample value, names DSP indices; a choice number off the list is kept
// with a warning that names the pin.
TEST(ScenarioBinding, ResolvesEveryValueForItsPin) {
  const modhost::Scenario scenario = modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "pins": { "Choice": "Five" },
    "events": [
      { "at": 3, "pin": "In", "volts": 2.5 },
      { "at": 4, "pin": "Choice", "value": 9 },
      { "at": 6, "pin": "MIDI In", "midi": [144, 60, 100] }
    ]
  })",
                                                            "bound.json");
  modhost::Instance instance(modhost::loadScenarioLibrary(scenario),
                             modhost::scenarioInstanceOptions(scenario, 0));
  const modhost::BoundScenario bound = modhost::bindScenario(scenario, instance);
  const int32_t choice = instance.pin("Choice").dspIndex;
  ASSERT_EQ(bound.pins.size(), 1u);
  EXPECT_EQ(bound.pins[0].first, choice);
  EXPECT_EQ(bound.pins[0].second.integer, 5);
  ASSERT_EQ(bound.events.size(), 3u);
  EXPECT_EQ(bound.events[0].pin, instance.pin("In").dspIndex);
  EXPECT_EQ(bound.events[0].value.real, 0.25f);
  EXPECT_EQ(bound.events[1].pin, choice);
  EXPECT_EQ(bound.events[1].value.integer, 9);
  EXPECT_EQ(bound.events[2].pin, instance.pin("MIDI In").dspIndex);
  ASSERT_EQ(bound.warnings.size(), 1u);
  EXPECT_NE(bound.warnings[0].find("pin \"Choice\""), std::string::npos) << bound.warnings[0];
}

struct BindingRow {
  const char* label;
  std::string body;  // the scenario's keys after "module"
  std::string key;
  std::string expectedStart;
};
void PrintTo(const BindingRow& row, std::ostream* out) { *out << row.label; }

class BindingRefused : public testing::TestWithParam<BindingRow> {};

TEST_P(BindingRefused, NamesTheScenarioKey) {
  const BindingRow& row = GetParam();
  const modhost::Scenario scenario =
      modhost::parseScenario("{ \"module\": " + probeModule() + ", " + row.body + " }", "x.json");
  modhost::Instance instance(modhost::loadScenarioLibrary(scenario),
                             modhost::scenarioInstanceOptions(scenario, 0));
  try {
    modhost::bindScenario(scenario, instance);
    FAIL() << "bound without an error";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.file(), "x.json");
    EXPECT_EQ(error.key(), row.key);
    EXPECT_EQ(error.expected().rfind(row.expectedStart, 0), 0u) << error.expected();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BindingRefused,
    testing::Values(
        BindingRow{"unknown_patch_pin", R"("pins": { "Pich": 1 })", "pins[\"Pich\"]",
                   "unknown pin \"Pich\"; expected one of \"In\", \"Choice\", \"Sleep\""},
        BindingRow{"output_given_a_value", R"("pins": { "Copy": 1 })", "pins[\"Copy\"]",
                   "pin \"Copy\" takes no value"},
        BindingRow{"choice_text_off_the_list", R"("pins": { "Choice": "Seven" })",
                   "pins[\"Choice\"]", "pin \"Choice\": "},
        BindingRow{"volts_on_a_choice", R"("events": [ { "at": 0, "pin": "Choice", "volts": 1 } ])",
                   "events[0].pin", "pin \"Choice\" is not an audio input"},
        BindingRow{"value_off_the_list",
                   R"("events": [ { "at": 0, "pin": "Choice", "value": "X" } ])", "events[0].value",
                   "pin \"Choice\": "},
        BindingRow{"midi_on_an_audio_input",
                   R"("events": [ { "at": 0, "pin": "In", "midi": [144, 60, 1] } ])",
                   "events[0].pin", "pin \"In\" is not a MIDI input"},
        BindingRow{"record_a_midi_output", R"("record": ["Copy", "MIDI Out"])", "record[1]",
                   "pin \"MIDI Out\" is not an audio output"},
        BindingRow{"unwired_unknown", R"("unconnected": ["Nope"])", "unconnected[0]",
                   "unknown pin \"Nope\""},
        BindingRow{"host_pins_beyond_the_module", R"("hostPinCount": 99)", "hostPinCount",
                   "expected an integer from 0 to "},
        BindingRow{"pin_the_host_lacks", R"("hostPinCount": 1, "pins": { "Choice": 0 })",
                   "pins[\"Choice\"]", "pin \"Choice\" is not among the host's 1 pins"}),
    [](const testing::TestParamInfo<BindingRow>& info) { return std::string(info.param.label); });

}  // namespace
