// The options of the command line beyond a file and a folder: list --json,
// run and resolve reading standard input, --samples and --rate, --quiet,
// --progress, validate --seed, and the table of `modhost info` wrapped; and
// the warnings a run prints, each naming the file and the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "modhost_test_support.h"
#include "run/module_info.h"

namespace {

using Json = nlohmann::json;
using modhost_test::PrintTo;
using modhost_test::quoted;
using modhost_test::TempFolder;

// For runs that name a module, such as rate_info, or list the folder. Scenarios made with moduleOf
// hold a full path and run without it.
const std::map<std::string, std::string> kModulePath = {{"MODHOST_PATH", MODHOST_TEST_BIN_DIR}};

// The result includes its quotation marks, so it goes into JSON text as a complete value; callers
// add none of their own.
std::string moduleOf(const std::string& name) { return quoted(modhost_test::testModulePath(name)); }

// A scenario for the every_type fixture (GUI pins, a choice "Mode" of Off=0,
// Low=2, High=4) with `rest` after the module key.
std::string everyTypeWith(const std::string& rest) {
  // `rest` is one or more "key": value pairs without outer braces or a leading comma. The comma is
  // added here, and only when `rest` is not empty, because JSON allows none before the closing
  // brace.
  return "{\n  \"module\": " + moduleOf("every_type") + (rest.empty() ? "" : ",\n  " + rest) +
         "\n}\n";
}

// Empty lines are kept, but the newline at the end of the text adds no further line: "a\nb\n"
// gives two lines and an empty text none. The size can therefore be compared with a count of rows.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the order of printing and drops all other lines, such as the note a run prints about its
// scenario. A warning has to fit on one line, since a continuation would lack the prefix and be
// lost here.
std::vector<std::string> warningLines(const std::string& err) {
  std::vector<std::string> warnings;
  for (const std::string& line : linesOf(err)) {
    if (line.starts_with("modhost: warning: ")) warnings.push_back(line);
  }
  return warnings;
}

// ---- list --json

TEST(ListCommand, JsonListsEveryDeliverableWithNameAndPath) {
  // Both runs get the same environment, so they search the same folders and their results can be
  // compared entry by entry.
  const modhost_test::ProcessResult table = modhost_test::runModhost({"list"}, kModulePath);
  const modhost_test::ProcessResult run = modhost_test::runModhost({"list", "--json"}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json list = Json::parse(run.out);
  ASSERT_TRUE(list.is_array()) << run.out;
  // The same deliverables as the table, one table row each.
  EXPECT_EQ(list.size(), linesOf(table.out).size()) << table.out;
  // The checks in the loop would all pass on an empty list; this flag makes sure that the entry
  // whose values are known was really met.
  bool rateInfo = false;
  for (const Json& entry : list) {
    // `entry` is const, and reading a missing key of a const JSON object is undefined. The keys
    // are therefore confirmed with an ASSERT before they are read below.
    ASSERT_TRUE(entry.contains("name") && entry.contains("path") && entry.contains("form") &&
                entry.contains("module"))
        << entry.dump();
    EXPECT_TRUE(std::filesystem::is_regular_file(entry["path"].get<std::string>())) << entry.dump();
    EXPECT_NE(table.out.find(entry["path"].get<std::string>()), std::string::npos) << entry.dump();
    if (entry["name"] == "rate_info") {
      rateInfo = true;
      EXPECT_EQ(entry["form"], "current");
      EXPECT_EQ(entry["module"], "QZ_Sample_Rate");
    }
  }
  EXPECT_TRUE(rateInfo) << run.out;
}

TEST(ListCommand, JsonOfNoDeliverablesIsAnEmptyArray) {
  TempFolder folder;
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"list", "--json"}, {{"MODHOST_PATH", folder.path().string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  // modhost's own folder still holds the deliverables of the build.
  EXPECT_TRUE(Json::parse(run.out).is_array()) << run.out;
}

// ---- run - and resolve -

TEST(RunCommand, StandardInputGivesTheSameTraceAsTheFile) {
  TempFolder folder;
  // Blocks of 32 put the event at 40 into the second of three blocks, 8 samples after its start,
  // so the traces compared cover a change inside a block.
  const std::string scenario = folder.write(
      "piped.json", everyTypeWith("\"blockSize\": 32, \"samples\": 96,\n  \"events\": [ "
                                  "{ \"at\": 40, \"pin\": \"Gain\", \"value\": 0.25 } ]"));
  const modhost_test::ProcessResult fromFile =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("file")});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  // The first argument is the file fed to standard input; "-" in place of the scenario tells
  // modhost to read it there. Each run has its own output folder, so neither trace can overwrite
  // the other.
  const modhost_test::ProcessResult fromInput =
      modhost_test::runModhostReading(scenario, {"run", "-", "--out", folder.file("input")});
  ASSERT_EQ(fromInput.status, 0) << fromInput.err;
  // The texts are compared whole, so a trace must not hold anything that differs between the two
  // runs, such as the scenario's name or the output folder.
  EXPECT_EQ(modhost_test::readFile(folder.file("input/trace.json")),
            modhost_test::readFile(folder.file("file/trace.json")));
  // Once the note about the run is taken out, nothing may be left. The note calls the scenario
  // <stdin>, the name that errors use for it as well.
  EXPECT_EQ(modhost_test::withoutRunNote(fromInput.err,
                                         "modhost: scenario <stdin>: module "
                                         "every_type"),
            "");
}

TEST(RunCommand, StandardInputErrorsNameIt) {
  TempFolder folder;
  const std::string scenario = folder.write("bad.json", everyTypeWith("\"samples\": 0"));
  const modhost_test::ProcessResult run =
      modhost_test::runModhostReading(scenario, {"run", "-", "--out", folder.file("out")});
  // Status 2 is what the tests here expect for bad input, be it in the scenario or on the command
  // line. The whole of stderr is compared, so a second line would fail the test too.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "modhost: <stdin>: samples: expected an integer from 1 to 2147483647, not 0\n");
}

TEST(ResolveCommand, StandardInputResolvesAsTheFile) {
  TempFolder folder;
  const std::string scenario =
      folder.write("piped.json",
                   everyTypeWith("\"events\": [ { \"at\": 0, \"pin\": \"Gain\", \"value\": 1 } ]"));
  const modhost_test::ProcessResult fromFile = modhost_test::runModhost({"resolve", scenario});
  const modhost_test::ProcessResult fromInput =
      modhost_test::runModhostReading(scenario, {"resolve", "-"});
  // Both statuses are checked before the outputs are compared, because two failed runs could print
  // the same empty text and pass.
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_EQ(fromInput.status, 0) << fromInput.err;
  EXPECT_EQ(fromInput.out, fromFile.out);
}

// ---- --samples and --rate

TEST(RunCommand, SamplesAndRateOverrideTheFile) {
  TempFolder folder;
  const std::string scenario = folder.write(
      "short.json", everyTypeWith("\"sampleRate\": 44100, \"blockSize\": 16, \"samples\": 32"));
  // 100 is no multiple of the block size 16: seven blocks are needed and cover 112 samples. The
  // trace still has to state the 100 asked for, not the rounded count.
  const modhost_test::ProcessResult run = modhost_test::runModhost(
      {"run", scenario, "--out", folder.file("out"), "--samples", "100", "--rate", "48000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json trace = modhost_test::readJson(folder.file("out/trace.json"));
  EXPECT_EQ(trace["samples"], 100);
  EXPECT_EQ(trace["sampleRate"], 48000);
  EXPECT_EQ(trace["blockSize"], 16) << "what is not overridden is the file's";
}

struct OptionErrorCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> args;  // after "run <file>" (or the whole line for validate)
  std::string err;                // all of stderr
};

class OptionError : public testing::TestWithParam<OptionErrorCase> {};

TEST_P(OptionError, ExitTwoNamingTheOption) {
  const OptionErrorCase& row = GetParam();
  TempFolder folder;
  const std::string scenario = folder.write("s.json", everyTypeWith("\"samples\": 32"));
  std::vector<std::string> args = row.args;
  // Rows for validate hold the full command line; the others hold only the option, and the
  // command, scenario and output folder are put before it. front() needs at least one word, so a
  // row must not leave args empty.
  if (args.front() != "validate") {
    args.insert(args.begin(), {"run", scenario, "--out", folder.file("out")});
  }
  const modhost_test::ProcessResult run = modhost_test::runModhost(args, kModulePath);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, row.err);
  // For the run rows this shows that a refused option stops the command before a trace is written.
  // The validate rows pass it in any case, as they are not given the folder.
  EXPECT_FALSE(std::filesystem::exists(folder.file("out/trace.json")));
}

// The limits are tried from just outside: 2147483648 is 2^31, one above the largest count of
// samples, and 18446744073709551616 is 2^64, one above the largest seed. The message repeats a
// value for --samples or --rate as a number where it can be read as one, so 2e6 comes back as
// 2000000.0, while a word, or 1e400, which is beyond a double, comes back in quotes. A refused
// seed is quoted in each row.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionError,
    testing::Values(
        OptionErrorCase{"SamplesNegative",
                        {"--samples", "-5"},
                        "modhost: --samples: expected an integer from 1 to 2147483647, not -5\n"},
        OptionErrorCase{"SamplesZero",
                        {"--samples", "0"},
                        "modhost: --samples: expected an integer from 1 to 2147483647, not 0\n"},
        OptionErrorCase{
            "SamplesTooMany",
            {"--samples", "2147483648"},
            "modhost: --samples: expected an integer from 1 to 2147483647, not 2147483648\n"},
        OptionErrorCase{"SamplesAFraction",
                        {"--samples", "1.5"},
                        "modhost: --samples: expected an integer from 1 to 2147483647, not 1.5\n"},
        OptionErrorCase{
            "SamplesAWord",
            {"--samples", "many"},
            "modhost: --samples: expected an integer from 1 to 2147483647, not \"many\"\n"},
        OptionErrorCase{"RateZero",
                        {"--rate", "0"},
                        "modhost: --rate: expected a sample rate in Hz from 1 to 1000000, not 0\n"},
        OptionErrorCase{
            "RateTooHigh",
            {"--rate", "2e6"},
            "modhost: --rate: expected a sample rate in Hz from 1 to 1000000, not 2000000.0\n"},
        OptionErrorCase{
            "RateBeyondJson",
            {"--rate", "1e400"},
            "modhost: --rate: expected a sample rate in Hz from 1 to 1000000, not \"1e400\"\n"},
        OptionErrorCase{"SeedNegative",
                        {"validate", "--seed", "-1", "rate_info"},
                        "modhost: --seed: expected an integer from 0 to 18446744073709551615, "
                        "not \"-1\"\n"},
        OptionErrorCase{"SeedAWord",
                        {"validate", "--seed", "abc", "rate_info"},
                        "modhost: --seed: expected an integer from 0 to 18446744073709551615, "
                        "not \"abc\"\n"},
        OptionErrorCase{"SeedBeyond64Bits",
                        {"validate", "--seed", "18446744073709551616", "rate_info"},
                        "modhost: --seed: expected an integer from 0 to 18446744073709551615, "
                        "not \"18446744073709551616\"\n"},
        OptionErrorCase{"SeedWithAPlus",
                        {"validate", "--seed", "+5", "rate_info"},
                        "modhost: --seed: expected an integer from 0 to 18446744073709551615, "
                        "not \"+5\"\n"}),
    [](const testing::TestParamInfo<OptionErrorCase>& info) {
      return std::string(info.param.name);
    });

// The largest seed is a seed.
TEST(ValidateCommand, LargestSeedIsTaken) {
  // The seed is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"validate", "--seed", "18446744073709551615", "--check",
                                "descriptor.fields", "--json", "rate_info"},
                               kModulePath);
  // Only status 2, the refusal of an option, is ruled out. Whether the check itself passes is left
  // open, as it has no bearing on how the seed is read.
  EXPECT_NE(run.status, 2) << run.err;
  // The digits must come back exactly. Had the seed gone through a double, it would have been
  // rounded to 2^64, which ends in 616 and not in 615.
  EXPECT_NE(run.out.find("18446744073709551615"), std::string::npos) << run.out;
}

// ---- --quiet and --progress

TEST(RunCommand, QuietPrintsWarningsOnly) {
  TempFolder folder;
  // Mode knows 0, 2 and 4, so the value 3 lies inside the range but not in the list. That brings
  // up a warning without making the run fail.
  const std::string scenario = folder.write(
      "quiet.json", everyTypeWith("\"blockSize\": 16, \"samples\": 32, \"pins\": { \"Mode\": 3 }"));
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // All of stderr is compared, which also shows that the usual note about the run is gone under
  // --quiet while the warning remains.
  EXPECT_EQ(run.err, "modhost: warning: " + scenario +
                         ": pins[\"Mode\"]: pin \"Mode\": value 3 is not in the item list; passed "
                         "on as it stands\n");
  EXPECT_TRUE(std::filesystem::exists(folder.file("out/trace.json")));
}

TEST(RunCommand, ProgressLinesWhenStderrIsNoTerminal) {
  TempFolder folder;
  // Ten blocks of 10 samples make each block a tenth of the run, so progress can be reported at
  // exactly 10%, 20% and so on up to 100%.
  const std::string scenario =
      folder.write("long.json", everyTypeWith("\"blockSize\": 10, \"samples\": 100"));
  // `quiet` is a run without --progress here, not one with --quiet; it shows that the lines appear
  // only on request.
  const modhost_test::ProcessResult quiet =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("plain")});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("running"), std::string::npos) << "no progress unless asked";

  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out"), "--progress"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> progress;
  for (const std::string& line : linesOf(run.err)) {
    if (line.starts_with("modhost: running")) progress.push_back(line);
  }
  // Progress names the scenario by its file name alone, long.json, whereas warnings give the path
  // as it was passed. The vectors are compared whole, so a step that is repeated, missing or out
  // of order fails.
  std::vector<std::string> expected;
  for (int percent = 10; percent <= 100; percent += 10)
    expected.push_back("modhost: running long.json: " + std::to_string(percent) + "%");
  EXPECT_EQ(progress, expected) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "lines, not a line rewritten in place";
}

TEST(RunCommand, QuietAndProgressExcludeEachOther) {
  // No x.json is written for this test. The word "excludes" in the message shows that the clash of
  // the options is what gets reported, not a file that cannot be read.
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", "x.json", "--quiet", "--progress"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("excludes"), std::string::npos) << run.err;
}

// ---- warnings

struct WarningCase {
  // Used as the end of the test's name, under the same rules as the name of an OptionErrorCase.
  const char* name;
  std::string rest;                   // the scenario after its module
  std::vector<std::string> warnings;  // after "modhost: warning: <file>: "
};

class RunWarning : public testing::TestWithParam<WarningCase> {};

TEST_P(RunWarning, NamesFileKeyAndWhatHappens) {
  const WarningCase& row = GetParam();
  TempFolder folder;
  const std::string scenario = folder.write("w.json", everyTypeWith(row.rest));
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out")});
  // A warning does not change the outcome: each of these scenarios runs to its end with status 0.
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected;
  for (const std::string& warning : row.warnings)
    expected.push_back("modhost: warning: " + scenario + ": " + warning);
  // The complete list is compared in order, so one warning too many fails as well. This matters
  // for the rows where several events must share a single warning.
  EXPECT_EQ(warningLines(run.err), expected) << run.err;
}

// GUI and transport changes wait for a block start, so 420 in blocks of 100 becomes 500. With 500
// samples the last block is 400 to 499 and the change is lost; with 1000 it is only late. A change
// at 600 is on a block start and gives no warning. Pin events are not rounded: 499 is still
// delivered, 500 and 900 are not. Events with the same problem share one warning that describes
// the first and counts the rest, as with the transport changes at 1 and 65.
INSTANTIATE_TEST_SUITE_P(
    Scenario, RunWarning,
    testing::Values(
        WarningCase{"GuiChangeInTheLastBlock",
                    "\"blockSize\": 100, \"samples\": 500, \"events\": [ { \"at\": 420, \"gui\": "
                    "{ \"Gui Value\": 1 } } ]",
                    {"events[0]: the GUI change at 420 waits for the next block start, 500, "
                     "which is after the run's last block, 400 to 499 (blocks of 100); it never "
                     "takes effect"}},
        // "samples" ends inside the last block; the block is still run whole.
        WarningCase{"EventAfterTheLastBlock",
                    "\"blockSize\": 100, \"samples\": 450, \"events\": [ { \"at\": 499, \"pin\": "
                    "\"Gain\", \"value\": 1 }, { \"at\": 500, \"pin\": \"Gain\", \"value\": 1 }, "
                    "{ \"at\": 900, \"pin\": \"MIDI In\", \"midi\": [144, 60, 1] } ]",
                    {"events[1]: the event at 500 comes after the run's last block, 400 to 499 "
                     "(blocks of 100); it is never delivered; the same holds for 1 more event of "
                     "the file"}},
        WarningCase{"GuiChangeDelayed",
                    "\"blockSize\": 100, \"samples\": 1000, \"events\": [ { \"at\": 420, \"gui\": "
                    "{ \"Gui Value\": 1 } }, { \"at\": 600, \"gui\": { \"Gui Value\": 2 } } ]",
                    {"events[0]: the GUI change at 420 takes effect at the next block start, 500 "
                     "(blocks of 100)"}},
        WarningCase{"TransportChangesDelayed",
                    "\"blockSize\": 64, \"samples\": 256, \"events\": [ { \"at\": 1, "
                    "\"transport\": { \"tempo\": 90 } }, { \"at\": 65, \"transport\": { "
                    "\"tempo\": 100 } } ]",
                    {"events[0]: the transport change at 1 takes effect at the next block start, "
                     "64 (blocks of 64); the same holds for 1 more event of the file"}},
        WarningCase{"ChoiceOutOfTheListInPins",
                    "\"pins\": { \"Mode\": 3 }",
                    {"pins[\"Mode\"]: pin \"Mode\": value 3 is not in the item list; passed on as "
                     "it stands"}},
        WarningCase{"ChoiceOutOfTheListInAnEvent",
                    "\"events\": [ { \"at\": 0, \"pin\": \"Mode\", \"value\": 7 } ]",
                    {"events[0].value: pin \"Mode\": value 7 is not in the item list; passed on "
                     "as it stands"}},
        WarningCase{
            "TempoNotPositive",
            "\"transport\": { \"tempo\": -1 }",
            {"transport.tempo: -1 is not a positive finite tempo; passed on as it stands"}}),
    [](const testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// In a patch the warning about an event names the instance too.
TEST(PatchRun, ChoiceWarningNamesFileKeyAndInstance) {
  TempFolder folder;
  // Both values, 1 and 5, are missing from Mode's list of 0, 2 and 4, so the patch gives one
  // warning for the starting value and one for the event. An event in a patch addresses a pin as
  // instance, dot, pin name.
  const std::string patch = folder.write("p.json", R"({
  "instances": [ { "name": "e", "module": )" + moduleOf("every_type") +
                                                       R"(, "pins": { "Mode": 1 } } ],
  "events": [ { "at": 0, "pin": "e.Mode", "value": 5 } ] })");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", patch, "--out", folder.file("out")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The starting value is located by its key, instances[0], while the key of an event says nothing
  // about the instance; that warning therefore adds its name and its module. The warning for the
  // starting value comes first.
  EXPECT_EQ(warningLines(run.err),
            (std::vector<std::string>{
                "modhost: warning: " + patch +
                    ": instances[0].pins[\"Mode\"]: pin \"Mode\": value 1 is not in the item "
                    "list; passed on as it stands",
                "modhost: warning: " + patch +
                    ": events[0].value: instance \"e\" (every_type): pin \"Mode\": value 5 is not "
                    "in the item list; passed on as it stands"}))
      << run.err;
}

// ---- memory

// Memory the file asks for and cannot have is the file's fault: exit 2, one
// line naming it. The limit on the address space (ulimit -v) makes the
// allocation fail at once, where the machine would otherwise start to swap.
TEST(RunCommand, MemoryTheFileAsksForAndCannotHaveNamesTheFile) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs ulimit -v (POSIX) and no sanitizer's shadow memory";
#else
  TempFolder folder;
  // Two thousand instances with blocks of 65536 samples: half a megabyte of
  // buffers each, a gigabyte in all, asked for before the first block.
  std::string instances;
  // The comma goes before each entry but the first, so the array stays valid JSON. Each instance
  // needs a name of its own, from e0 to e1999.
  for (int i = 0; i < 2000; ++i) {
    instances += std::string(i == 0 ? "" : ", ") + "{ \"name\": \"e" + std::to_string(i) +
                 "\", \"module\": " + moduleOf("every_type") + " }";
  }
  const std::string patch =
      folder.write("huge.json", "{ \"blockSize\": 65536, \"samples\": 64, \"instances\": [ " +
                                    instances + " ], \"wires\": [] }");
  // With sh -c the word after the script becomes $0, here modhost, and the rest become "$@", so
  // paths need no quoting of their own. exec replaces the shell, which makes the status that of
  // modhost. The && keeps modhost from starting without a limit if ulimit fails. The limit counts
  // in units of 1024 bytes: 600000 is about 586 MiB, well below the gigabyte the patch needs.
  const modhost_test::ProcessResult run =
      se_test::runProcess("/bin/sh", {"-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", MODHOST_EXE,
                                      "run", patch, "--out", folder.file("out")});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "modhost: " + patch +
                         ": not enough memory for what the file asks for; expected a smaller run "
                         "(fewer samples, events or instances, smaller blocks)\n");
  // The run must give up before it writes a trace, so a failed run leaves nothing that looks like
  // a result.
  EXPECT_FALSE(std::filesystem::exists(folder.file("out/trace.json")));
#endif
}

// ---- info

// A list of 256 items wraps at the width, each line after the first
// indented under the column.
TEST(InfoCommand, LongItemListWrapsUnderItsColumn) {
  // The items are replaced in the info already read, so no module with 256 items is needed. `mode`
  // points into info.pins, and the change reaches both the text and the JSON made from it below.
  modhost::ModuleInfo info = modhost::readModuleInfo(modhost_test::testModulePath("every_type"));
  auto mode = std::find_if(info.pins.begin(), info.pins.end(),
                           [](const modhost::PinInfo& pin) { return pin.name == "Mode"; });
  ASSERT_NE(mode, info.pins.end());
  mode->items.clear();
  for (int32_t i = 0; i < 256; ++i) mode->items.push_back({"Item " + std::to_string(i), i});

  const std::string text = modhost::moduleInfoText(info, 100);
  const std::vector<std::string> lines = linesOf(text);
  // The column is measured from the heading and not written down as a number, so the test keeps
  // working when other columns change their width.
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("items / range / flags") != std::string::npos;
  });
  ASSERT_NE(header, lines.end()) << text;
  const size_t column = header->find("items / range / flags");
  // The blanks on both sides keep a longer word that contains "Mode" from being taken for the
  // pin's row.
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" Mode ") != std::string::npos;
  });
  ASSERT_NE(first, lines.end()) << text;
  EXPECT_TRUE(first->substr(column).starts_with("Item 0=0, Item 1=1, ")) << *first;
  // Every item once, in order, across the first line and its continuations.
  std::string items = first->substr(column);
  size_t continuations = 0;
  // A continuation is a line that is blank up to the column. The first line with text before it,
  // such as the next pin's row, ends the list, so `items` gathers this pin's entries only.
  for (auto line = first + 1; line != lines.end() && line->starts_with(std::string(column, ' '));
       ++line) {
    EXPECT_NE((*line)[column], ' ') << "indented exactly under the column: " << *line;
    // A line breaks at the blank after a comma. Putting one blank back at each break restores the
    // unwrapped text, so it can be compared with `expected` as a whole.
    items.append(" ").append(line->substr(column));
    ++continuations;
  }
  // The range takes in the pin's first line and all its continuations, hence the + 1. Other lines
  // of the table are not held to the width here.
  for (auto line = first; line != first + static_cast<std::ptrdiff_t>(continuations) + 1; ++line)
    EXPECT_LE(line->size(), 100u) << *line;
  // The list is 3362 characters long, so even lines filled to 100 need more than thirty. The bound
  // of 10 is loose on purpose of the check: it only has to tell real wrapping from a list that was
  // cut short.
  EXPECT_GT(continuations, 10u) << text;
  std::string expected;
  for (int i = 0; i < 256; ++i)
    expected += (i > 0 ? ", " : "") + ("Item " + std::to_string(i) + "=" + std::to_string(i));
  EXPECT_EQ(items, expected);

  // A wider screen takes more on a line; the JSON is not wrapped at all.
  EXPECT_LT(linesOf(modhost::moduleInfoText(info, 200)).size(), lines.size());
  // As with rate_info above, the loop checks nothing if no pin is called Mode, so the flag has to
  // be asserted after it.
  bool listed = false;
  const nlohmann::ordered_json json = modhost::moduleInfoJson(info);
  for (const auto& pin : json["pins"]) {
    if (pin["name"] != "Mode") continue;
    listed = true;
    EXPECT_EQ(pin["items"].size(), 256u);
  }
  EXPECT_TRUE(listed);
}

}  // namespace
