// examples/bool_gate.json, as its page describes it: every GUI change
// converts once, at the block start at or after its clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bool_gate_test_support.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"

namespace {

using modhost::Call;
using modhost::TraceEntry;

TEST(BoolGateExample, ConvertsAtEveryChange) {
  // The example as it stands, run on this build's library.
  const std::string path = std::string(SE_EXAMPLES_DIR) + "/bool_gate.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  nlohmann::json example = nlohmann::json::parse(file);
  ASSERT_EQ(example["module"], "bool_gate");
  example["module"] = bool_gate_test::boolGate()->path();
  const modhost::RunResult result =
      modhost::runScenario(modhost::parseScenario(example.dump(), path));

  // (host clock, value written to "Bool Out") for every write.
  std::vector<std::pair<uint32_t, int64_t>> writes;
  for (const TraceEntry& entry : bool_gate_test::guiCalls(result.calls)) {
    if (entry.call != Call::guiSetPinValue) continue;
    EXPECT_EQ(entry.pinName, "Bool Out");
    writes.emplace_back(entry.hostClock, std::get<int64_t>(entry.value));
  }
  const std::vector<std::pair<uint32_t, int64_t>> expected = {
      {0, 0}, {128, 1}, {256, 0}, {384, 1}, {512, 1}, {640, 1}, {768, 0}, {896, 0}};
  EXPECT_EQ(writes, expected);

  ASSERT_TRUE(result.gui.has_value());
  ASSERT_EQ(result.gui->size(), 2u);
  EXPECT_EQ((*result.gui)[1].name, "Bool Out");
  EXPECT_EQ((*result.gui)[1].value, 0.0f) << "Bool Out set to true, written back from 0.0";
  EXPECT_TRUE(result.outputs.empty());
}

}  // namespace
