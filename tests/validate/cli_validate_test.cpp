// `modhost validate` as users and CI run it: exit statuses, the text and
// JSON reports, and bad usage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "validate_test_support.h"

namespace {

using validate_test::runModhost;
using validate_test::testModulePath;

TEST(ValidateCommand, FaultyModuleExitsOneAndNamesTheFailedCheck) {
  const auto result = runModhost({"validate", testModulePath("faulty_rounding")});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // The space that ends the prefix closes the check's name, so a longer name with the same
  // beginning does not match.
  const std::string line =
      validate_test::lineStartingWith(result.out, "FAIL  faulty_rounding  fpenv.unchanged ");
  EXPECT_NE(line.find("upward"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("seed 1 (default)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("FAILED: 1 of 1 module (faulty_rounding)"), std::string::npos);
}

TEST(ValidateCommand, DeliverableByNamePassesWithExitZero) {
  const auto result = runModhost({"validate", "rate_info"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The newline ties the search to the start of a line, where a result stands, so the word
  // elsewhere in the report does no harm.
  EXPECT_EQ(result.out.find("\nFAIL"), std::string::npos) << result.out;
  EXPECT_NE(validate_test::lineStartingWith(result.out, "PASS  rate_info  process.random  "), "")
      << result.out;
  EXPECT_NE(result.out.find("all 1 module passed"), std::string::npos) << result.out;
}

TEST(ValidateCommand, QuickDrivesLessHardThanTheDefault) {
  const auto quick = runModhost({"validate", "--quick", "rate_info"});
  const auto normal = runModhost({"validate", "rate_info"});
  EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
  EXPECT_NE(quick.out.find("seed 1 (default), effort quick, 1 module"), std::string::npos)
      << quick.out;
  EXPECT_NE(normal.out.find("effort normal"), std::string::npos) << normal.out;
  // "<n> episodes" in the processing check's reason.
  auto episodes = [](const std::string& out) {
    const std::string line =
        validate_test::lineStartingWith(out, "PASS  rate_info  process.random");
    // Finds the space before the word, then the space before the number. In "x 12 episodes" these
    // are at 4 and 1, so the text taken starts at 2, is 2 long and reads "12".
    const size_t words = line.find(" episodes");
    if (words == std::string::npos) return 0;
    const size_t start = line.rfind(' ', words - 1) + 1;
    return std::stoi(line.substr(start, words - start));
  };

  // The lambda gives 0 when no count is found. Without this line a missing count in the quick
  // report would pass as fewer episodes.
  EXPECT_GT(episodes(quick.out), 0);
  EXPECT_LT(episodes(quick.out), episodes(normal.out));
}

TEST(ValidateCommand, UnknownModuleIsBadUsageWithOneLine) {
  const auto result = runModhost({"validate", "no_such_module"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("no_such_module"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("expected"), std::string::npos) << result.err;
  // Exactly one newline means one complete line, with no usage text after it.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(ValidateCommand, JsonReportCarriesTheSeedGiven) {
  const auto result =
      runModhost({"validate", "--json", "--seed", "9", testModulePath("faulty_input")});
  EXPECT_EQ(result.status, 1) << result.err;
  // The whole of standard output is parsed, so any stray text printed beside the JSON makes this
  // throw and fails the test.
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["seed"], 9);
  EXPECT_EQ(report["seedGiven"], true);
  EXPECT_EQ(report["passed"], false);
  ASSERT_EQ(report["modules"].size(), 1u);
  // Guards the loop: if the check were absent, no expectation inside it would run and the test
  // would pass unnoticed.
  bool found = false;
  for (const auto& check : report["modules"][0]["checks"]) {
    if (check["name"] != "buffers.inputs_untouched") continue;
    found = true;
    EXPECT_EQ(check["result"], "fail");
    EXPECT_NE(check["reason"].get<std::string>().find("\"In\""), std::string::npos);
  }
  EXPECT_TRUE(found);
}

TEST(ValidateCommand, SameSeedPrintsTheSameReportBarTheTimes) {
  using validate_test::withoutTimes;
  const std::vector<std::string> args = {"validate", "--seed", "4", testModulePath("probe"),
                                         testModulePath("faulty_overrun")};
  const auto first = runModhost(args);
  const auto second = runModhost(args);
  // Both modules have a failing check, yet the exit status is still 1, not a count of failures.
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(withoutTimes(first.out), withoutTimes(second.out));
  // The comma straight after the number shows that the seed was given; a default one is followed
  // by "(default)".
  EXPECT_NE(first.out.find("seed 4,"), std::string::npos) << first.out;
}

}  // namespace
