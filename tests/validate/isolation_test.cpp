// `modhost validate` running each check in a process of its own: a module
// that crashes or hangs fails that check alone, with the signal, exception
// or timeout named; every failure's repeat command repeats it; --check,
// --in-process, the summary table and the JSON fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "validate/validate_isolation.h"
#include "validate/validate_run.h"
#include "validate_test_support.h"

namespace {

using nlohmann::json;
using validate_test::runModhost;
using validate_test::testModulePath;

#if defined(_WIN32)
// Under wine every process start costs; the limit stays well above what the
// checks that must pass take there.
constexpr const char* kHangTimeout = "6";
#else
// Kept as text because it goes onto the command line as it stands and is then looked for in the
// reason and the repeat command; std::stod gives the number that the JSON fields are compared
// with.
constexpr const char* kHangTimeout = "2";
#endif

// The words of `line`, one blank between them, times as "t s".
std::string words(const std::string& line) {
  std::istringstream in(validate_test::withoutTimes(line));
  std::string text;
  // The blank is chosen before the word is appended, so the first word gets none in front: "probe
  // 2   0" becomes "probe 2 0". The tests can then compare a table row without knowing its column
  // widths.
  for (std::string word; in >> word;) text += (text.empty() ? "" : " ") + word;
  return text;
}

// "24 checks": how many the registry has.
std::string checkCount() { return std::to_string(modhost::checkRegistry().size()) + " checks"; }

// Output that does not parse is recorded as a failure together with both streams, since stderr
// usually tells why there was no JSON. ADD_FAILURE is used because a fatal assertion cannot stand
// in a function that returns a value.
json parsedReport(const validate_test::ProcessResult& result) {
  try {
    return json::parse(result.out);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what() << "\n" << result.out << result.err;
    return json::object();
  }
}

// The pointer leads into `module`, so the report must outlive it. A check that is not listed gives
// null, which the callers assert on before they dereference it.
const json* checkNamed(const json& module, const std::string& name) {
  for (const json& check : module["checks"]) {
    if (check["name"] == name) return &check;
  }
  return nullptr;
}

// The repeat command's words, the program replaced by the modhost built here.
std::vector<std::string> repeatArguments(const std::string& command) {
  // The split is at blanks alone and does not undo shell quoting, so it suits commands whose
  // module path was printed without quotes.
  std::istringstream words(command);
  std::string word;
  words >> word;
  // The program's name is checked and then dropped, because runModhost takes just the arguments
  // that follow it.
  EXPECT_EQ(word, "modhost") << command;
  std::vector<std::string> args;
  while (words >> word) args.push_back(word);
  return args;
}

// The crash as this build sees it: a signal on POSIX, an exception code on
// Windows. Sanitizer builds catch the fault themselves and end the process
// with their own report, so only the failure is certain there.
void expectSegmentationFault(const json& check) {
  // A fatal assertion in a helper leaves the helper, not the test that called it, so the caller
  // goes on to its next expectation.
  ASSERT_EQ(check["result"], "fail") << check;
#if defined(SE_SANITIZER_BUILD)
  EXPECT_NE(check["reason"].get<std::string>().find("the check's process"), std::string::npos)
      << check;
#elif defined(_WIN32)
  EXPECT_EQ(check["crash"]["exception"], "0xC0000005") << check;
  EXPECT_EQ(check["crash"]["meaning"], "access violation") << check;
  EXPECT_NE(check["reason"].get<std::string>().find("exception 0xC0000005 (access violation)"),
            std::string::npos)
      << check;
#else
  EXPECT_EQ(check["crash"]["signal"], "SIGSEGV") << check;
  EXPECT_NE(check["reason"].get<std::string>().find("crashed: SIGSEGV"), std::string::npos)
      << check;
#endif
#if !defined(SE_SANITIZER_BUILD)
  // A missing "seconds" reads as 0.0 and so fails the strict comparison, which makes this a test
  // that the field is there as well.
  EXPECT_GT(check["crash"].value("seconds", 0.0), 0.0) << check;
#endif
}

// Runs the whole registry over a module that crashes during its run and checks three groups: the
// check that crashes, those that do not depend on that run, and those that do.
TEST(Isolation, ACrashFailsItsCheckAloneAndTheOthersStillRun) {
  const std::string module = testModulePath("faulty_crash");
  const auto result = runModhost({"validate", module, "--quick", "--json"});
  EXPECT_EQ(result.status, 1) << result.err;
  const json report = parsedReport(result);
  EXPECT_EQ(report["isolated"], true);
  // No --timeout was given, so this is the default. The repeat commands below leave the option out
  // for the same reason.
  EXPECT_EQ(report["timeout"], 60.0);
  ASSERT_EQ(report["modules"].size(), 1u);
  const json& faulty = report["modules"][0];
  // A crash must not shorten the list: there is one entry for each registered check, whatever
  // became of its process.
  ASSERT_EQ(faulty["checks"].size(), modhost::checkRegistry().size());

  const json* random = checkNamed(faulty, "process.random");
  ASSERT_NE(random, nullptr);
  expectSegmentationFault(*random);
  // The seed was not given either, yet the command names it, so that a repeat does not rest on the
  // default staying 1.
  EXPECT_EQ((*random)["repeat"],
            "modhost validate " + module + " --check process.random --seed 1 --quick");

  // Those before it pass, and so do the later ones that run episodes of
  // their own; those that read its run crash the same way.
  for (const char* name : {"lifecycle.open_close", "gui.lifecycle", "process.fewer_host_pins",
                           "determinism.same_seed", "determinism.independent_instances"}) {
    const json* check = checkNamed(faulty, name);
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ((*check)["result"], "pass") << name << ": " << (*check)["reason"];
    EXPECT_FALSE(check->contains("repeat")) << name;
    EXPECT_FALSE(check->contains("crash")) << name;
  }
  // Each of these checks makes the run again in its own process, so the fault shows up there once
  // more instead of being reported as a missing result.
  for (const char* name : {"buffers.write_range", "outputs.finite", "fpenv.unchanged"}) {
    const json* check = checkNamed(faulty, name);
    ASSERT_NE(check, nullptr) << name;
    expectSegmentationFault(*check);
  }
  // The module's list of failures: each with its repeat command.
  ASSERT_EQ(faulty["failed"].size(), faulty["counts"]["fail"].get<size_t>());
  // The command is rebuilt from the entry's own check name, so an entry that carries another
  // check's command would be noticed.
  for (const json& failed : faulty["failed"]) {
    EXPECT_EQ(failed["repeat"], "modhost validate " + module + " --check " +
                                    failed["check"].get<std::string>() + " --seed 1 --quick");
  }
  for (const json& check : faulty["checks"]) EXPECT_TRUE(check["seconds"].is_number()) << check;
}

TEST(Isolation, AnAbortIsNamedSigabrtOnEveryPlatform) {
  // One named check is enough here and keeps the run short; the other checks would add nothing
  // about how an abort is reported.
  const auto result = runModhost({"validate", testModulePath("faulty_abort"), "--quick", "--json",
                                  "--check", "process.random"});
  EXPECT_EQ(result.status, 1) << result.err;
  const json report = parsedReport(result);
  const json* random = checkNamed(report["modules"][0], "process.random");
  ASSERT_NE(random, nullptr);
  EXPECT_EQ((*random)["result"], "fail");
  EXPECT_EQ((*random)["crash"]["signal"], "SIGABRT") << *random;
#if defined(_WIN32)
  // abort() raises no exception there: the C runtime's exit status 3.
  EXPECT_EQ((*random)["crash"]["meaning"], "abort() called, exit status 3") << *random;
#endif
  EXPECT_NE((*random)["reason"].get<std::string>().find("crashed: SIGABRT"), std::string::npos)
      << *random;
}

// Takes the command from the printed text, as a user would, runs it, and compares the two failure
// lines. The seed is 3 and not the default 1, so a command that lost the seed would be caught.
TEST(Isolation, TheRepeatCommandRepeatsTheFailureAlone) {
  const auto first =
      runModhost({"validate", testModulePath("faulty_crash"), "--quick", "--seed", "3"});
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  // The command is printed right under the failure.
  const std::vector<std::string> lines = validate_test::linesOf(first.out);
  std::string repeat;
  // The bound is i + 1 because the line after the match is read too; written this way it also
  // holds for empty output, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // rfind with position 0 can match at the start of the line alone, so this is a "starts with"
    // test that does not search the rest.
    if (lines[i].rfind("FAIL  faulty_crash  process.random ", 0) != 0) continue;
    const std::string prefix = "      repeat: ";
    ASSERT_EQ(lines[i + 1].rfind(prefix, 0), 0u) << first.out;
    repeat = lines[i + 1].substr(prefix.size());
  }
  // Still empty if no FAIL line for this check was found; the test stops here, before it would run
  // modhost with no arguments.
  ASSERT_NE(repeat, "") << first.out;
  EXPECT_NE(repeat.find(" --seed 3 --quick"), std::string::npos) << repeat;

  const auto again = runModhost(repeatArguments(repeat));
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  const std::string line =
      validate_test::lineStartingWith(first.out, "FAIL  faulty_crash  process.random ");
  const std::string repeated =
      validate_test::lineStartingWith(again.out, "FAIL  faulty_crash  process.random ");
  ASSERT_NE(repeated, "") << again.out;
  // The same failure, only that check; the check column is narrower alone,
  // and a sanitizer's last line on stderr names the process id.
  auto reason = [](const std::string& text) {
    // The text has to contain this phrase: without it `start` is npos and substr throws. What
    // stands before it is the column layout, which differs between the two runs.
    const size_t start = text.find("the check's process");
    const size_t end = text.find("; its last line on stderr");
    return validate_test::withoutTimes(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  };
  EXPECT_EQ(reason(repeated), reason(line));
  EXPECT_NE(again.out.find("1 module, 1 of " + checkCount()), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("faulty_crash: 0 passed, 1 failed, 0 skipped"), std::string::npos)
      << again.out;
}

// Lets one check run into a short timeout between two that pass, then looks for the timeout in the
// reason, in the JSON fields and in the repeat command.
TEST(Isolation, AHangIsKilledAfterTheTimeoutAndTheNextCheckRuns) {
  const std::string module = testModulePath("faulty_hang");
  // The names are given in another order than the registry's, so that the expected
  // "selectedChecks" below proves the sorting.
  const auto result = runModhost({"validate", module, "--quick", "--json", "--timeout",
                                  kHangTimeout, "--check", "process.fewer_host_pins", "--check",
                                  "process.random", "--check", "lifecycle.open_close"});
  EXPECT_EQ(result.status, 1) << result.err;
  const json report = parsedReport(result);
  EXPECT_EQ(report["timeout"], std::stod(kHangTimeout));
  EXPECT_EQ(report["selectedChecks"],
            json({"lifecycle.open_close", "process.random", "process.fewer_host_pins"}));
  const json& hang = report["modules"][0];
  ASSERT_EQ(hang["checks"].size(), 3u);
  const json* random = checkNamed(hang, "process.random");
  ASSERT_NE(random, nullptr);
  EXPECT_EQ((*random)["result"], "fail");
  EXPECT_EQ((*random)["timeout"]["seconds"], std::stod(kHangTimeout)) << *random;
  EXPECT_NE((*random)["reason"].get<std::string>().find("no result within the timeout of " +
                                                        std::string(kHangTimeout) +
                                                        " s: the check's process was killed"),
            std::string::npos)
      << *random;
  // Here the timeout is part of the command because it is not the default; without it the repeat
  // would wait 60 s for the same result.
  EXPECT_EQ((*random)["repeat"], "modhost validate " + module +
                                     " --check process.random --seed 1 --quick --timeout " +
                                     kHangTimeout);
  // The process is killed once the limit has passed, so the time reported for the check cannot be
  // shorter than the limit.
  EXPECT_GE((*random)["seconds"].get<double>(), std::stod(kHangTimeout));
  // One of these comes before the hanging check and one after it, so the second shows that the run
  // went on after the kill.
  for (const char* name : {"lifecycle.open_close", "process.fewer_host_pins"}) {
    const json* check = checkNamed(hang, name);
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ((*check)["result"], "pass") << name << ": " << (*check)["reason"];
  }
}

// Runs the same module both ways and compares the reports entry by entry: isolation may change how
// a check is run, but not its verdict, reason or repeat command.
TEST(Isolation, IsolatedChecksGiveWhatTheyGiveInOneProcess) {
  // The run several checks read is made again in each check's process.
  for (const char* name : {"faulty_overrun", "probe"}) {
    const std::string module = testModulePath(name);
    const json inProcess =
        parsedReport(runModhost({"validate", module, "--quick", "--json", "--in-process"}));
    const json isolated = parsedReport(runModhost({"validate", module, "--quick", "--json"}));
    EXPECT_EQ(inProcess["isolated"], false);
    // The limit is null and not a number, because there is no separate process to which it could
    // be applied.
    EXPECT_EQ(inProcess["timeout"], nullptr);
    ASSERT_EQ(inProcess["modules"][0]["checks"].size(), isolated["modules"][0]["checks"].size());
    // Compared by index, so the two ways must agree on the order of the checks too. The size
    // assertion above keeps the second lookup within range.
    for (size_t i = 0; i < inProcess["modules"][0]["checks"].size(); ++i) {
      const json& a = inProcess["modules"][0]["checks"][i];
      const json& b = isolated["modules"][0]["checks"][i];
      EXPECT_EQ(a["name"], b["name"]);
      EXPECT_EQ(a["result"], b["result"]) << name << " " << a["name"];
      // Measured times differ from run to run and are replaced before the comparison; the rest of
      // the text has to be equal.
      EXPECT_EQ(validate_test::withoutTimes(a["reason"]), validate_test::withoutTimes(b["reason"]))
          << name << " " << a["name"];
      // A check without a repeat command gives "" on both sides and so compares equal, while a
      // command present on one side alone fails.
      EXPECT_EQ(a.value("repeat", ""), b.value("repeat", "")) << name << " " << a["name"];
    }
  }
}

// Names two checks against the registry's order and one of them twice; both ways of running must
// give each once, sorted.
TEST(Isolation, CheckRunsOnlyTheNamedChecksInRegistryOrder) {
  for (const bool inProcess : {false, true}) {
    // One name per --check: the module may follow one.
    std::vector<std::string> args = {"validate", "--check",           "pins.names", "rate_info",
                                     "--check",  "descriptor.fields", "--check",    "pins.names"};
    validate_test::deliverablesFolder();
    if (inProcess) args.push_back("--in-process");
    const auto result = runModhost(args);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> checks;
    for (const std::string& line : validate_test::linesOf(result.out)) {
      if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0 ||
          line.rfind("SKIP  ", 0) == 0) {
        // The six characters are the verdict and its two blanks: "PASS  rate_info  pins.names"
        // leaves "rate_info  pins.names", whose second word is the check.
        std::istringstream fields(line.substr(6));
        std::string module, check;
        fields >> module >> check;
        checks.push_back(check);
      }
    }
    EXPECT_EQ(checks, (std::vector<std::string>{"descriptor.fields", "pins.names"})) << result.out;
    EXPECT_NE(result.out.find(", 2 of " + checkCount() + ", "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("rate_info: 2 passed, 0 failed, 0 skipped"), std::string::npos);
  }
}

// Each case adds its options to a command that is otherwise valid, so the error can come from
// those options alone. Exit status 2 keeps bad usage apart from 1, a failed check.
TEST(Isolation, BadUsageOfTheNewOptionsIsOneLineAndExitTwo) {
  validate_test::deliverablesFolder();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  const std::vector<Case> cases = {
      {{"--check", "process.nope"}, {"process.nope", "expected one of", "process.random"}},
      {{"--effort", "fast"}, {"--effort", "fast", "quick, normal or thorough"}},
      {{"--effort", "thorough", "--quick"}, {"--quick", "--effort"}},
      {{"--timeout", "0"}, {"--timeout"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"validate", "rate_info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = runModhost(args);
    EXPECT_EQ(result.status, 2) << c.args[0] << ": " << result.out << result.err;
    // Errors belong on stderr; with stdout empty, a program reading a report there never gets part
    // of one.
    EXPECT_EQ(result.out, "") << c.args[0];
    // Exactly one newline means one complete line, so a usage text printed after the message would
    // fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(result.err.find(mention), std::string::npos)
          << "\"" << mention << "\" not in: " << result.err;
    }
  }
}

TEST(Isolation, InProcessRunsEveryCheckHereAsBefore) {
  const auto passing =
      runModhost({"validate", testModulePath("truthful"), "--quick", "--in-process"});
  EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
  EXPECT_NE(passing.out.find("1 module, every check in this process\n"), std::string::npos)
      << passing.out;
  EXPECT_NE(passing.out.find("all 1 module passed"), std::string::npos) << passing.out;
#if !defined(_WIN32) && !defined(SE_SANITIZER_BUILD)
  // The crash takes the whole run; the crash handler names the module and
  // check that were running.
  const auto crash =
      runModhost({"validate", testModulePath("faulty_crash"), "--quick", "--in-process"});
  EXPECT_EQ(crash.status, 1) << crash.out << crash.err;
  EXPECT_NE(crash.out.find("FAIL  faulty_crash  process.random  the module crashed (SIGSEGV)"),
            std::string::npos)
      << crash.out;
  // A later check must not appear at all: with no process of its own to contain it, the crash ends
  // the run before that check is reached.
  EXPECT_EQ(crash.out.find("buffers.write_range"), std::string::npos) << crash.out;
#endif
}

TEST(Isolation, TheSummaryTableCountsEachModuleAndListsTheRepeatCommands) {
  const std::string crash = testModulePath("faulty_crash");
  const std::string rounding = testModulePath("faulty_rounding");
  // Three modules by two checks: "probe" passes both, while the other two each fail
  // fpenv.unchanged and pass pins.names.
  const auto result = runModhost({"validate", testModulePath("probe"), crash, rounding, "--quick",
                                  "--check", "fpenv.unchanged", "--check", "pins.names"});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::vector<std::string> lines = validate_test::linesOf(result.out);
  size_t header = 0;
  while (header < lines.size() && lines[header].rfind("module  ", 0) != 0) ++header;
  // Seven lines remain from the heading on: the heading, three module rows, two FAIL rows and the
  // verdict. If no heading was found, `header` equals the number of lines and this stops the test
  // before it indexes past the end.
  ASSERT_EQ(header + 7, lines.size()) << result.out;
  EXPECT_EQ(lines[header], "module           passed  failed  skipped       time");
  // The counts right-aligned under their headings.
  const size_t skippedEnd = lines[header].find("skipped") + 7;
  // The FAIL rows are left out, as they have no columns. In the others a digit must stand under
  // the last letter of "skipped": that word covers columns 33 to 39, so the backward search from
  // 39 must stop at 39 itself.
  for (const size_t row : {header + 1, header + 2, header + 4}) {
    EXPECT_EQ(lines[row].find_last_of("0123456789", skippedEnd - 1), skippedEnd - 1) << lines[row];
  }
  EXPECT_EQ(words(lines[header + 1]), "probe 2 0 0 t s");
  EXPECT_EQ(words(lines[header + 2]), "faulty_crash 1 1 0 t s");
  EXPECT_EQ(lines[header + 3], "  FAIL fpenv.unchanged: modhost validate " + crash +
                                   " --check fpenv.unchanged --seed 1 --quick");
  EXPECT_EQ(words(lines[header + 4]), "faulty_rounding 1 1 0 t s");
  EXPECT_EQ(lines[header + 5], "  FAIL fpenv.unchanged: modhost validate " + rounding +
                                   " --check fpenv.unchanged --seed 1 --quick");
  EXPECT_EQ(lines[header + 6], "FAILED: 2 of 3 modules (faulty_crash, faulty_rounding)");
}

// Calls the function directly, with no process started. Normal effort and 60 s are the defaults
// and stay out of the command; quick has its own short option, thorough is spelled with --effort.
TEST(RepeatCommand, NamesTheEffortAndTimeoutWhenNotTheDefaultAndQuotesTheModule) {
  struct Case {
    std::string module;
    modhost::Effort effort;
    double timeout;
    std::string expected;
  };
  // The paths with a blank need quotes. In a POSIX shell a single quote cannot stand inside single
  // quotes, so it'\''s closes them, adds an escaped quote and opens them again.
  const std::vector<Case> cases = {
    {"rate_info", modhost::Effort::normal, 60.0,
     "modhost validate rate_info --check pins.names --seed 7"},
    {"rate_info", modhost::Effort::quick, 60.0,
     "modhost validate rate_info --check pins.names --seed 7 --quick"},
    {"rate_info", modhost::Effort::thorough, 2.5,
     "modhost validate rate_info --check pins.names --seed 7 --effort thorough --timeout 2.5"},
#if defined(_WIN32)
    {"C:\\My Modules\\x.dll", modhost::Effort::normal, 60.0,
     "modhost validate \"C:\\My Modules\\x.dll\" --check pins.names --seed 7"},
#else
    {"/my modules/it's.so", modhost::Effort::normal, 60.0,
     "modhost validate '/my modules/it'\\''s.so' --check pins.names --seed 7"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modhost::repeatCommand(c.module, "pins.names", 7, c.effort, c.timeout), c.expected);
  }
}

}  // namespace
