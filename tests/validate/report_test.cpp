// Which modules a run takes, bad usage, the registry, and the report in
// both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "core/library.h"
#include "validate/validate_report.h"
#include "validate/validate_run.h"
#include "validate_test_support.h"

namespace {

using modhost::CheckStatus;
using validate_test::testModulePath;

// Null means unset on both branches: on Windows, _putenv_s with an empty value removes the
// variable.
void setEffortVariable(const char* value) {
#if defined(_WIN32)
  _putenv_s("MODHOST_VALIDATE_EFFORT", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("MODHOST_VALIDATE_EFFORT");
  } else {
    setenv("MODHOST_VALIDATE_EFFORT", value, 1);
  }
#endif
}

// One way to call the validator wrongly. The error message must contain each string of
// messageMentions, and a null effortVariable runs the case with the variable unset.
struct BadUsage {
  const char* name;
  std::vector<std::string> modules;
  const char* effortVariable;
  std::vector<std::string> messageMentions;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's bytes.
void PrintTo(const BadUsage& param, std::ostream* out) { *out << param.name; }

class ValidateUsage : public testing::TestWithParam<BadUsage> {
 protected:
  // The environment belongs to the whole process, so the "fast" of one case would reach later
  // tests. TearDown also runs after a failed assertion, which a reset at the end of the test body
  // would not.
  void TearDown() override { setEffortVariable(nullptr); }
};

TEST_P(ValidateUsage, IsAUsageErrorOfOneLineNamingWhatAndWhatWasExpected) {
  const BadUsage& param = GetParam();
  // Called for its side effect on MODHOST_PATH: "rate_info" has to be findable, so that the error
  // comes from the bad module or effort and not from a good name.
  validate_test::deliverablesFolder();
  setEffortVariable(param.effortVariable);
  modhost::ValidateOptions options;
  options.modules = param.modules;
  try {
    modhost::runValidation(options);
    // Reached when runValidation returns normally. An exception of another type passes the handler
    // below and GoogleTest reports it as a failure.
    FAIL() << "no usage error";
  } catch (const modhost::UsageError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (const std::string& mention : param.messageMentions) {
      EXPECT_NE(message.find(mention), std::string::npos)
          << "\"" << mention << "\" not in: " << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateUsage,
    testing::Values(
        BadUsage{"unknown_name", {"no_such_module"}, nullptr, {"no_such_module", "expected"}},
        // A bad module among good ones stops the run before any check.
        BadUsage{
            "unknown_among_good", {"rate_info", "no_such_module"}, nullptr, {"no_such_module"}},
        BadUsage{"missing_path",
                 {"/no/such/folder/module" SE_MODULE_SUFFIX},
                 nullptr,
                 {"/no/such/folder/module" SE_MODULE_SUFFIX}},
        BadUsage{"no_module_library", {__FILE__}, nullptr, {"report_test.cpp"}},
        BadUsage{"unknown_effort",
                 {"rate_info"},
                 "fast",
                 {"MODHOST_VALIDATE_EFFORT", "fast", "quick, normal or thorough"}}),
    [](const testing::TestParamInfo<BadUsage>& info) { return std::string(info.param.name); });

TEST(ValidateRun, TakesEveryDeliverableWhenNoModuleIsNamed) {
  validate_test::deliverablesFolder();
  modhost::ValidateOptions options;
  // With the flag set, the effort expected below does not depend on MODHOST_VALIDATE_EFFORT in the
  // caller's environment.
  options.quick = true;
  const modhost::ValidationReport report = modhost::runValidation(options);
  EXPECT_EQ(report.effort, modhost::Effort::quick);
  // Compared with the search itself and not with a fixed number, so adding a deliverable needs no
  // change here.
  EXPECT_EQ(report.modules.size(), modhost::findDeliverables().size());
  const auto rateInfo = std::find_if(
      report.modules.begin(), report.modules.end(),
      [](const modhost::ModuleReport& module) { return module.module == "rate_info"; });
  // Must be an ASSERT: the iterator is dereferenced next.
  ASSERT_NE(rateInfo, report.modules.end());
  EXPECT_EQ(validate_test::unexpectedResults(*rateInfo), "");
}

// Steps through the precedence: the flag beats the variable, the variable beats the default, and
// with neither the effort is normal.
TEST(ValidateRun, QuickFlagOverridesTheEffortVariable) {
  setEffortVariable("thorough");
  modhost::ValidateOptions options;
  EXPECT_EQ(modhost::resolveEffort(options), modhost::Effort::thorough);
  options.quick = true;
  EXPECT_EQ(modhost::resolveEffort(options), modhost::Effort::quick);
  // Needed for the last expectation, and it also leaves the variable unset for later tests. The
  // checks above are EXPECTs, so a failure does not skip it.
  setEffortVariable(nullptr);
  options.quick = false;
  EXPECT_EQ(modhost::resolveEffort(options), modhost::Effort::normal);
}

TEST(CheckRegistry, NamesAreUniqueGroupDotAspectWithALevelAndADescription) {
  std::set<std::string> names;
  // Accepts exactly one dot with text on both sides, and otherwise lowercase letters and
  // underscores. "fpenv.unchanged" passes; "fpenv." fails because its dot at 5 is the last
  // character, and "a.b.c" fails on the second dot.
  auto groupDotAspect = [](const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == name.size()) return false;
    if (name.find('.', dot + 1) != std::string::npos) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '.'; });
  };
  for (const modhost::Check& check : modhost::checkRegistry()) {
    const std::string name(check.name);
    // insert gives false in second when the name is already in the set, which makes this the
    // uniqueness check.
    EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
    EXPECT_TRUE(groupDotAspect(name)) << name;
    EXPECT_GE(check.level, modhost::kLevelStatic) << name;
    EXPECT_LE(check.level, modhost::kLevelProcessing) << name;
    EXPECT_FALSE(check.description.empty()) << name;
    EXPECT_NE(check.run, nullptr) << name;
  }
}

// Builds by hand a report of one failing and one passing module. Seed and effort are set on the
// report and passed to validateOne separately, so both places must change together. The tests rely
// on the order: faulty_rounding is module 0, every_type module 1.
modhost::ValidationReport faultyReport() {
  modhost::ValidationReport report;
  report.seed = 5;
  report.seedGiven = true;
  report.effort = modhost::Effort::quick;
  report.modules.push_back(
      validate_test::validateOne(testModulePath("faulty_rounding"), 5, modhost::Effort::quick));
  report.modules.push_back(
      validate_test::validateOne(testModulePath("every_type"), 5, modhost::Effort::quick));
  return report;
}

TEST(ValidateReport, JsonListsModulesChecksResultsReasonsAndTheSeed) {
  const modhost::ValidationReport report = faultyReport();
  const nlohmann::ordered_json json = modhost::reportJson(report);
  EXPECT_EQ(json["seed"], 5);
  EXPECT_EQ(json["seedGiven"], true);
  EXPECT_EQ(json["effort"], "quick");
  EXPECT_EQ(json["passed"], false);
  // Guards the indexing of modules 0 and 1 below.
  ASSERT_EQ(json["modules"].size(), 2u);
  const auto& faulty = json["modules"][0];
  EXPECT_EQ(faulty["module"], "faulty_rounding");
  EXPECT_EQ(faulty["form"], "current");
  EXPECT_EQ(faulty["id"], "FAULTY_ROUNDING_QZ2026");
  EXPECT_EQ(faulty["passed"], false);
  EXPECT_EQ(faulty["counts"]["fail"], 1);
  // Skipped checks are listed as well, so the size matches the registry in every build.
  ASSERT_EQ(faulty["checks"].size(), modhost::checkRegistry().size());
  for (const auto& check : faulty["checks"]) {
    EXPECT_FALSE(check["reason"].get<std::string>().empty()) << check["name"];
    EXPECT_FALSE(check["description"].get<std::string>().empty()) << check["name"];
    const std::string name = check["name"];
    // One check is expected to fail, fpenv.unchanged. The others pass, except that the real-time
    // ones are skipped in builds where they do not run.
    const std::string expected =
        modhost::statusName(validate_test::expectedStatus(name, "fpenv.unchanged"));
    EXPECT_EQ(check["result"], expected) << name << ": " << check["reason"];
  }
  EXPECT_EQ(json["modules"][1]["passed"], true);
}

TEST(ValidateReport, TextHasOneAlignedLinePerCheckAndNamesTheFailure) {
  const modhost::ValidationReport report = faultyReport();
  const std::string text = modhost::reportText(report);
  const std::vector<std::string> lines = validate_test::linesOf(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "modhost validate: seed 5, effort quick, 2 modules, every check in this process");

  // "STATUS  module  check  reason", the reasons in one column.
  size_t checkLines = 0;
  // 0 means no column seen yet; it cannot be a real column, since 6 is added to each.
  size_t reasonColumn = 0;
  bool failureNamed = false;
  for (const std::string& line : lines) {
    const std::string status = line.substr(0, 4);
    // The length test has to come first: compare(4, ...) throws on a line shorter than 4
    // characters. Header and summary lines fall out here because they do not start with a status
    // and two spaces.
    if (line.size() < 6 || line.compare(4, 2, "  ") != 0 ||
        (status != "PASS" && status != "FAIL" && status != "SKIP")) {
      continue;
    }
    ++checkLines;
    // Starts behind the four status letters and two spaces.
    std::istringstream fields(line.substr(6));
    std::string module, check;
    fields >> module >> check;
    fields >> std::ws;
    // std::ws has moved the stream to the first letter of the reason, and 6 turns that offset back
    // into a column of the whole line. For "PASS  every_type  fpenv.unchanged  ok" the offset is
    // 10 + 2 + 15 + 2 = 29, so the column is 35.
    const auto column = static_cast<size_t>(fields.tellg()) + 6;
    if (reasonColumn == 0) reasonColumn = column;
    EXPECT_EQ(column, reasonColumn) << line;
    failureNamed |= status == "FAIL" && module == "faulty_rounding" && check == "fpenv.unchanged";
  }
  // Also keeps the loop from passing on nothing: if the line format changed and no line matched,
  // the count would be 0.
  EXPECT_EQ(checkLines, 2 * modhost::checkRegistry().size());
  EXPECT_TRUE(failureNamed) << text;
  const std::string summary = validate_test::lineStartingWith(text, "faulty_rounding: ");
  // The number of passed checks is left out, because it depends on whether the real-time checks
  // run in this build.
  EXPECT_NE(summary.find(" passed, 1 failed, "), std::string::npos) << text;
  // The run time differs from run to run, so withoutTimes first reduces it to "(t)".
  EXPECT_NE(validate_test::withoutTimes(summary).find(" skipped (t)"), std::string::npos)
      << summary;
  // The line end in the pattern makes sure that nothing follows the list of failed modules.
  EXPECT_NE(text.find("FAILED: 1 of 2 modules (faulty_rounding)\n"), std::string::npos) << text;
}

}  // namespace
