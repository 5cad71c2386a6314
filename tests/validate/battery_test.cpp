// The battery on whole modules: well-behaved ones pass every check, each
// deliberately faulty one fails exactly the check for its fault, and ids
// that repeat are found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/library.h"
#include "validate/validate_rt_probe.h"
#include "validate/validate_run.h"
#include "validate/validate_stress.h"
#include "validate_test_support.h"

namespace {

using modhost::CheckStatus;
using modhost::ModuleReport;
using validate_test::testModulePath;
using validate_test::unexpectedResults;
using validate_test::validateOne;

// The checks that do not apply to an older-form module.
const std::vector<std::string> kOlderFormSkips = {
    "descriptor.flag_handling", "creation.bad_arguments", "creation.gui_record", "gui.lifecycle"};

// One row of the table of modules that must pass. `module` goes to validateOne unchanged, so it is
// either a plain name such as "rate_info" or a path from testModulePath. `name` becomes the suffix
// of the generated test's name, so it must be unique in the table and hold only letters, digits
// and underscores, which a path would not.
struct WellBehaved {
  const char* name;
  std::string module;
  // Checks that do not apply to the module's form.
  std::vector<std::string> notApplicable;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to print the
// parameter. Without it a failing test would show the struct as raw bytes.
void PrintTo(const WellBehaved& param, std::ostream* out) { *out << param.name; }

class WellBehavedModule : public testing::TestWithParam<WellBehaved> {};

TEST_P(WellBehavedModule, PassesEveryCheckThatApplies) {
  const WellBehaved& param = GetParam();
  const ModuleReport report = validateOne(param.module);
  // The report must have as many entries as there are registered checks. Otherwise a check that
  // was left out of the run would look the same as one with nothing to complain of.
  ASSERT_EQ(report.checks.size(), modhost::checkRegistry().size());
  // The helper gives its findings as text, so a mismatch prints the checks that went wrong instead
  // of a bare false.
  EXPECT_EQ(unexpectedResults(report, "", param.notApplicable), "");
  for (const std::string& name : param.notApplicable) {
    const modhost::CheckReport* check = report.find(name);
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ(check->status, CheckStatus::skip) << name << ": " << check->reason;
    // A skip alone is not enough: a check can be skipped for other reasons, such as a build that
    // cannot run it, so the reason must speak of the module's form.
    EXPECT_NE(check->reason.find("older form"), std::string::npos) << check->reason;
  }
  // Skipped checks must not count against a module: midi_remapper and older_truthful have four
  // skips each here and still have to pass as a whole.
  EXPECT_TRUE(report.passed());
}

// A module added here also needs its `notApplicable` list to be exact. A listed check that runs
// after all fails the test, just as a skipped one that is missing from the list should show up as
// unexpected. The lambda builds the test names from `name`, not from `module`, because some
// modules are given as paths.
INSTANTIATE_TEST_SUITE_P(
    Modules, WellBehavedModule,
    testing::Values(
        WellBehaved{"rate_info", "rate_info", {}},
        WellBehaved{"transport_info", "transport_info", {}},
        WellBehaved{"bool_gate", "bool_gate", {}}, WellBehaved{"harmonic_osc", "harmonic_osc", {}},
        WellBehaved{"volt_to_khz", "volt_to_khz", {}}, WellBehaved{"midi_to_cv", "midi_to_cv", {}},
        WellBehaved{"note_keeper", "note_keeper", {}}, WellBehaved{"svf_chain", "svf_chain", {}},
        WellBehaved{"midi_remapper", "midi_remapper", kOlderFormSkips},
        WellBehaved{"every_type", testModulePath("every_type"), {}},
        WellBehaved{"truthful", testModulePath("truthful"), {}},
        WellBehaved{"older_truthful", testModulePath("older_truthful"), kOlderFormSkips}),
    [](const testing::TestParamInfo<WellBehaved>& info) { return std::string(info.param.name); });

// The truthful module's outputs give every check of what a module tells
// something to look at: reports of both kinds, sleep, a declared range, MIDI.
TEST(Battery, TruthfulModuleGivesTheOutputChecksSomethingToLookAt) {
  const ModuleReport report = validateOne(testModulePath("truthful"));
  // Each pair holds a check and the words its reason carries when it passed for want of anything
  // to examine. A pass with those words in it would prove nothing about the check, so the loop
  // demands both the pass and their absence.
  for (const auto& [check, nothing] : std::vector<std::pair<std::string, std::string>>{
           {"outputs.written", "0 samples to write"},
           {"outputs.held_unchanged", "0 samples"},
           {"outputs.static_asleep", "never asked to sleep"},
           {"outputs.declared_range", "no audio output declares a range"},
           {"midi.short_messages", "sent no MIDI"},
           {"midi.clocks", "sent no MIDI"}}) {
    const modhost::CheckReport* found = report.find(check);
    ASSERT_NE(found, nullptr) << check;
    EXPECT_EQ(found->status, CheckStatus::pass) << check << ": " << found->reason;
    EXPECT_EQ(found->reason.find(nothing), std::string::npos) << check << ": " << found->reason;
  }
  // The range check must also name the output it looked at. The pointer can be used directly
  // because the loop above has already asserted that this check is in the report.
  EXPECT_NE(report.find("outputs.declared_range")->reason.find("\"Out\""), std::string::npos);
}

// midi_remapper passes on the battery's random MIDI, so the MIDI checks see
// what a real module sends.
TEST(Battery, MidiRemapperGivesTheMidiChecksMessages) {
  const ModuleReport report = validateOne("midi_remapper");
  for (const std::string check : {"midi.short_messages", "midi.clocks"}) {
    // The status alone would not show that MIDI was seen, since these checks also pass for a
    // module that sends none. The search for "sent no MIDI" below tells the two cases apart.
    const modhost::CheckReport* found = report.find(check);
    ASSERT_NE(found, nullptr) << check;
    EXPECT_EQ(found->status, CheckStatus::pass) << check << ": " << found->reason;
    EXPECT_EQ(found->reason.find("sent no MIDI"), std::string::npos)
        << check << ": " << found->reason;
  }
}

// The probes sleep at once when their "Sleep" input is on, whatever their
// outputs hold, so that the host's tests can see a sleeping module's buffers
// kept as they are: a module in a patch must not, and the battery says so.
// Every other check passes.
TEST(Battery, ProbesFailOnlyTheSleepCheckTheirSleepInputIsMadeFor) {
  // Both forms of the probe are driven, and only the older one has checks to skip. Leaving out its
  // skip list would make those four skips count as unexpected results.
  for (const auto& [probe, notApplicable] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"probe", {}}, {"older_probe", kOlderFormSkips}}) {
    const ModuleReport report = validateOne(testModulePath(probe));
    const modhost::CheckReport* sleep = report.find("outputs.static_asleep");
    ASSERT_NE(sleep, nullptr);
    EXPECT_EQ(sleep->status, CheckStatus::fail) << probe << ": " << sleep->reason;
    // The reason must name the output that was still changing when the module asked to sleep, so a
    // failure of the same check on another pin does not satisfy the test.
    EXPECT_NE(sleep->reason.find("\"Stretch Clock\""), std::string::npos) << sleep->reason;
    // Passing the sleep check's name exempts that one check, and the rest are still compared with
    // what is expected of them.
    EXPECT_EQ(unexpectedResults(report, "outputs.static_asleep", notApplicable), "") << probe;
  }
}

// Only the wording of the two reasons is tested here. That every_type passes these checks,
// guiFlags note included, is covered by its row in the WellBehavedModule table.
TEST(Battery, ReportsGuiFlagsTheModuleSetsAndTheGuiPinsItChanged) {
  const ModuleReport report = validateOne(testModulePath("every_type"));
  EXPECT_NE(report.find("descriptor.fields")->reason.find("note: the module sets guiFlags 256"),
            std::string::npos)
      << report.find("descriptor.fields")->reason;
  EXPECT_NE(report.find("gui.lifecycle")->reason.find("3 pin(s) declared, 3 changed"),
            std::string::npos)
      << report.find("gui.lifecycle")->reason;
}

// One row of the table of faults. `module` serves both as the file name given to testModulePath
// and as the suffix of the test's name, so no separate name is needed. Each string in
// `reasonMentions` must occur somewhere in the failing check's reason, in whatever order.
struct Faulty {
  const char* module;
  const char* failingCheck;
  // What the reason must name: the pin, the function or the change.
  std::vector<std::string> reasonMentions;
  // Checks that do not apply to the module's form.
  std::vector<std::string> notApplicable = {};
};

void PrintTo(const Faulty& param, std::ostream* out) { *out << param.module; }

class FaultyModule : public testing::TestWithParam<Faulty> {};

TEST_P(FaultyModule, FailsExactlyTheCheckForItsFault) {
  const Faulty& param = GetParam();
  std::string whyNot;
  // Where the running build cannot carry out a check, its expected status is skip and the fault
  // could not be seen. The test then skips too, before the module is loaded.
  if (validate_test::expectedStatus(param.failingCheck) == CheckStatus::skip) {
    // Called only for the explanation it writes into whyNot, which becomes the skip message; its
    // return value is not needed.
    modhost::realTimeProbe(&whyNot);
    GTEST_SKIP() << whyNot;
  }
  const ModuleReport report = validateOne(testModulePath(param.module));
  const modhost::CheckReport* failing = report.find(param.failingCheck);
  ASSERT_NE(failing, nullptr);
  // This expectation does not stop the test, so a wrong status and missing mentions are reported
  // together. Only the null check above must stop it, because the pointer is used from here on.
  EXPECT_EQ(failing->status, CheckStatus::fail) << failing->reason;
  // The mentions are searched for one by one, so the text between them is free to vary. That is
  // why many of them break off just before a clock, a rate or a measured value.
  for (const std::string& mention : param.reasonMentions) {
    EXPECT_NE(failing->reason.find(mention), std::string::npos)
        << "\"" << mention << "\" not in: " << failing->reason;
  }
  // Every other check passes: the fault is blamed on one check only.
  EXPECT_EQ(unexpectedResults(report, param.failingCheck, param.notApplicable), "");
  // One failed check is enough to fail the whole module, however many others passed.
  EXPECT_FALSE(report.passed());
}

// Exact numbers in the mentions pin down where a fault first shows. Clocks count from 0, so the
// 2^23rd sample is at clock 8388608 - 1 = 8388607, which the run of 10000000 samples reaches. For
// faulty_large_block the NaN at clock 4096 is the first sample past 4096 in a block of 16384.
// Changing the planned extreme episodes or their order means updating these strings.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyModule,
    testing::Values(
        Faulty{
            "faulty_overrun", "buffers.write_range", {"\"Out\"", "outside its stretch", "guard"}},
        Faulty{"faulty_allocate", "realtime.allocation", {"per-block call", "operator new"}},
        Faulty{"faulty_rounding", "fpenv.unchanged", {"per-block call", "to-nearest -> upward"}},
        Faulty{"faulty_input", "buffers.inputs_untouched", {"per-block call", "input \"In\""}},
        Faulty{"faulty_unbound_pin",
               "process.fewer_host_pins",
               {"the host giving 0 of 3 pins (", "pinBuffer: pin 2 \"Gain\" was not given",
                "blockStartClock: pin 2 \"Gain\" was not given"}},
        Faulty{"faulty_no_process",
               "lifecycle.process_installed",
               {"open 1 of 4 (", "default values", "no setSubProcess"}},
        Faulty{"faulty_older_no_process",
               "lifecycle.process_installed",
               {"open 1 of 4 (", "no setSubProcess"},
               kOlderFormSkips},
        Faulty{"faulty_rate_global",
               "determinism.independent_instances",
               {"instance 1 of 4 (", " Hz, ", " blocks of ", "output \"Ramp\" differs at clock "}},
        Faulty{"faulty_unwired_write",
               "process.unwired_pins",
               {"with \"Out\" not wired (", "asked whether it is wired",
                "wrote output \"Out\", reported as not wired, at index "}},
        // The first episode above 192 kHz, and the first with blocks above 4096.
        Faulty{"faulty_high_rate",
               "process.extremes",
               {"episode 2 of 12 (768000 Hz, ", "NaN on \"Out\" at clock 0,"}},
        Faulty{
            "faulty_large_block",
            "process.extremes",
            {"episode 2 of 12 (768000 Hz, 8 blocks of 16384, ", "NaN on \"Out\" at clock 4096,"}},
        // Its field turns negative at the 2^23rd sample after the initial statuses.
        Faulty{"faulty_long_run",
               "process.extremes",
               {"the run of 10000000 samples without an event (", ", no extra cuts)",
                "NaN on \"Out\" at clock 8388607,"}},
        Faulty{"faulty_slow_load",
               "descriptor.load_budget",
               {"loading took ", "fastest of 3 fresh loads", "the budget is 100.000 ms"}},
        Faulty{"faulty_slow_descriptor", "descriptor.load_budget", {"the descriptor took "}},
        Faulty{"faulty_slow_pins", "descriptor.load_budget", {"the pin descriptions took "}},
        Faulty{"faulty_unwritten",
               "outputs.written",
               {"\"Out\": 1 sample(s) to write left unwritten by per-block call",
                "STREAM_RUNNING reported at clock "}},
        Faulty{"faulty_older_unwritten",
               "outputs.written",
               {"\"Out\": ", " left unwritten by per-block call (bufferOffset ",
                "STREAM_RUNNING reported at clock "},
               kOlderFormSkips},
        Faulty{"faulty_held_changes",
               "outputs.held_unchanged",
               {"\"Out\", reported STREAM_ONE_CHANGE at clock ", " written by per-block call"}},
        Faulty{"faulty_sleeps_changing",
               "outputs.static_asleep",
               {"\"Out\" holds ", " at index 0 and ", "per-block call (bufferOffset",
                "asked to sleep"}},
        Faulty{"faulty_subnormal",
               "outputs.no_subnormals",
               {"\"Out\" holds the subnormal ", "written by per-block call"}},
        Faulty{"faulty_range",
               "outputs.declared_range",
               {"\"Out\" holds ", "outside its range -1 to 1"}},
        Faulty{"faulty_midi_bytes",
               "midi.short_messages",
               {"on \"MIDI Out\" at clock ", "MIDI event on \"MIDI In\"", "top bit"}},
        Faulty{"faulty_midi_clock",
               "midi.clocks",
               {"on \"MIDI Out\" at clock ", "MIDI event on \"MIDI In\"", "on the same pin"}}),
    [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

// Which unwired outputs must stay untouched: those of a module that asked
// about their wiring and reported no status on them (transport_info's), not
// those of one that reports their status (rate_info's) or never asks (probe).
TEST(Battery, UnwiredOutputsStayUntouchedWhereTheModuleSaidItDoesNoWorkThere) {
  struct Case {
    std::string module;
    std::string mentions;
  };
  // One module for each of the three outcomes: outputs left untouched, outputs written with a
  // status reported, and outputs written without the wiring being asked about. The pin names are
  // part of the match, so their order in the reason matters too.
  const std::vector<Case> cases = {
      {"transport_info",
       "events): no refused call, no finding of the monitor; unwired outputs left untouched: "
       "\"Play Status\", \"Tempo/BPM\", \"BAR\", \"BEAT\", \"Beat: Fraction\", "
       "\"Time(s)\""},
      {"rate_info",
       "unwired outputs written with a status reported: \"Sample Rate\", \"1/Sample Rate\""},
      {testModulePath("probe"),
       "unwired outputs written, their wiring never asked: \"Stretch Length\", \"Copy\""},
  };
  for (const Case& each : cases) {
    const ModuleReport report = validateOne(each.module);
    const modhost::CheckReport* unwired = report.find("process.unwired_pins");
    ASSERT_NE(unwired, nullptr);
    EXPECT_EQ(unwired->status, CheckStatus::pass) << each.module << ": " << unwired->reason;
    // All three modules pass the check, so the status cannot tell the outcomes apart. This text is
    // what shows that the right rule was applied to each.
    EXPECT_NE(unwired->reason.find(each.mentions), std::string::npos)
        << each.module << ": " << unwired->reason;
  }
}

// A fault the shared run shows too is its own check's: the checks that run
// further episodes name it and pass.
TEST(Battery, ExtraEpisodesLeaveTheSharedRunsFaultsToItsChecks) {
  const ModuleReport report = validateOne(testModulePath("faulty_overrun"));
  // Both checks drive the module through episodes of their own, where the overrun shows again.
  // They must pass and point to the check that owns the fault, or one fault would fail three
  // checks.
  for (const char* name : {"process.unwired_pins", "process.extremes"}) {
    const modhost::CheckReport* check = report.find(name);
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ(check->status, CheckStatus::pass) << name << ": " << check->reason;
    EXPECT_NE(check->reason.find("no fault the shared run did not show (its faults showed here "
                                 "too: see buffers.write_range)"),
              std::string::npos)
        << name << ": " << check->reason;
  }
  // The fault must still be reported where it belongs; otherwise the two passes above would mean
  // that nobody reported it.
  EXPECT_EQ(report.find("buffers.write_range")->status, CheckStatus::fail);
}

TEST(Battery, TheLongRunSleepsThroughWhereTheModuleAsksToSleep) {
  // The reason is copied into a string because the report is a temporary that is gone at the end
  // of this statement. A reference to its text would be left dangling.
  const std::string asleep = validateOne("rate_info").find("process.extremes")->reason;
  EXPECT_NE(asleep.find("then 10000000 samples without an event at "), std::string::npos) << asleep;
  // The module is called once, asks to sleep, and is then left alone for the rest of the 10000000
  // samples.
  EXPECT_NE(asleep.find(": asleep from clock 0 to the end, after 1 per-block calls"),
            std::string::npos)
      << asleep;
  // transport_info never asks to sleep.
  const std::string awake = validateOne("transport_info").find("process.extremes")->reason;
  EXPECT_NE(awake.find(": awake throughout, "), std::string::npos) << awake;
}

TEST(Battery, TheLoadBudgetsPassGivesTheThreeTimes) {
  const ModuleReport report = validateOne(testModulePath("probe"));
  const modhost::CheckReport* budget = report.find("descriptor.load_budget");
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->status, CheckStatus::pass) << budget->reason;
  // withoutTimes puts "t" for every time in milliseconds, the budget included, so the whole
  // sentence can be compared although the times differ from run to run. Plain counts such as the 3
  // fresh loads stay as they are.
  EXPECT_EQ(validate_test::withoutTimes(budget->reason),
            "loading t ms, the descriptor t ms, making an object and describing its pins t ms "
            "(the fastest of 3 fresh loads of a copy; the budget is t ms each); the first load in "
            "this process took t ms");
}

TEST(Battery, SameSeedGivesTheSameReportAndTheSeedDrivesTheRun) {
  // Turns a report into one line per check, with its name, status and reason. Times are masked
  // because they differ between runs even when the seed is the same.
  auto results = [](const ModuleReport& report) {
    std::vector<std::string> lines;
    for (const modhost::CheckReport& check : report.checks) {
      lines.push_back(check.name + " " + modhost::statusName(check.status) + " " +
                      validate_test::withoutTimes(check.reason));
    }
    return lines;
  };
  const std::string probe = testModulePath("probe");
  const std::vector<std::string> first = results(validateOne(probe, 7));
  EXPECT_EQ(results(validateOne(probe, 7)), first);

  const ModuleReport other = validateOne(probe, 8);
  // Another seed may change what is driven but not the verdicts: the probe still fails its sleep
  // check and nothing else.
  EXPECT_EQ(unexpectedResults(other, "outputs.static_asleep"), "");
  // Another seed drives the module differently: the counts differ.
  EXPECT_NE(other.find("process.random")->reason,
            validateOne(probe, 7).find("process.random")->reason);
}

TEST(Battery, SameSeedSameReportForAFaultyModuleToo) {
  const std::string faulty = testModulePath("faulty_overrun");
  const ModuleReport first = validateOne(faulty, 3);
  const ModuleReport second = validateOne(faulty, 3);
  // The loop below indexes both lists with one counter, so unequal lengths must end the test here.
  ASSERT_EQ(first.checks.size(), second.checks.size());
  for (size_t i = 0; i < first.checks.size(); ++i) {
    EXPECT_EQ(first.checks[i].status, second.checks[i].status) << first.checks[i].name;
    EXPECT_EQ(validate_test::withoutTimes(first.checks[i].reason),
              validate_test::withoutTimes(second.checks[i].reason))
        << first.checks[i].name;
  }
}

TEST(Battery, AnIdThatRepeatsFailsForBothModules) {
  namespace fs = std::filesystem;
  // The same library under another name: the same id.
  const validate_test::TempFolder folder("validate_ids");
  // The copy keeps the library's own extension, so only the stem of its name differs from the
  // original's.
  const fs::path copy =
      folder.path() / ("probe_copy" + fs::path(testModulePath("probe")).extension().string());
  fs::copy_file(testModulePath("probe"), copy);

  modhost::ValidateOptions options;
  // The first two share an id and must both fail, whichever was loaded first. The third has an id
  // of its own and shows that the clash does not spill over to other modules in the same run.
  options.modules = {testModulePath("probe"), copy.string(), testModulePath("faulty_input")};
  options.quick = true;
  const modhost::ValidationReport report = modhost::runValidation(options);
  ASSERT_EQ(report.modules.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const modhost::CheckReport* unique = report.modules[i].find("descriptor.unique_id");
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(unique->status, CheckStatus::fail) << unique->reason;
    EXPECT_NE(unique->reason.find("PROBE_QZ2026"), std::string::npos) << unique->reason;
    // Each reason has to point to the other holder of the id: at i = 0 the search is for
    // "probe_copy", at i = 1 for "probe".
    EXPECT_NE(unique->reason.find(i == 0 ? "probe_copy" : "probe"), std::string::npos)
        << unique->reason;
  }
  EXPECT_EQ(report.modules[2].find("descriptor.unique_id")->status, CheckStatus::pass);
}

}  // namespace

// Half the episodes of a module with ranged audio inputs keep those inputs
// within their ranges, so that outputs.finite looks at long runs there too
// (a filter past its stable band may grow without bound; within it, not).
TEST(Battery, RangedAudioInputsKeepToTheirRangesInHalfTheEpisodes) {
  modhost::PinInfo ranged;
  ranged.name = "Cutoff";
  ranged.datatype = DT_FSAMPLE;
  ranged.direction = DR_IN;
  ranged.range = modhost::VoltRange{10.0, 0.0};
  // A copy that differs from `ranged` in its range alone, so any difference between the two sets
  // of plans comes from the range.
  modhost::PinInfo plain = ranged;
  plain.range.reset();

  const modhost::EffortLevel effort = modhost::effortLevel(modhost::Effort::normal);
  const auto withRange = modhost::planEpisodes(1, effort, {ranged});
  int within = 0;
  for (size_t i = 0; i < withRange.size(); ++i) {
    const modhost::EpisodePlan& plan = withRange[i];
    // Episodes with an odd index keep to the ranges unless they are damaged ones: 1, 3 and 5 do,
    // 0, 2 and 4 do not. The description must mention it in exactly those cases.
    EXPECT_EQ(plan.withinRanges, i % 2 == 1 && !plan.damaged) << i;
    EXPECT_EQ(plan.describe().find("inputs within their ranges") != std::string::npos,
              plan.withinRanges);
    within += plan.withinRanges ? 1 : 0;
  }
  // Half of the indices are odd, and the 1 taken off allows for a single damaged episode among
  // them. With 12 episodes there are 6 odd indices, so at least 5 must be within the ranges.
  EXPECT_GE(within, static_cast<int>(withRange.size() / 2) - 1);
  for (const modhost::EpisodePlan& plan : modhost::planEpisodes(1, effort, {plain})) {
    EXPECT_FALSE(plan.withinRanges);
  }

  // svf_chain's outputs grow beyond its stable band: outputs.finite looks at
  // the episodes within it, more calls than it leaves out.
  const ModuleReport report = validateOne("svf_chain");
  const modhost::CheckReport* finite = report.find("outputs.finite");
  ASSERT_NE(finite, nullptr);
  ASSERT_EQ(finite->status, CheckStatus::pass) << finite->reason;
  // stol reads the number at the start of the reason and ignores what follows. It throws if there
  // is none, which is why the pass is asserted first.
  const long looked = std::stol(finite->reason);
  const size_t open = finite->reason.find('(');
  ASSERT_NE(open, std::string::npos) << finite->reason;
  // The count of calls left out stands directly after the first parenthesis. A reason shaped like
  // "900 ... (300 ..." would give 900 looked at and 300 left out, and the test would hold.
  const long leftOut = std::stol(finite->reason.substr(open + 1));
  EXPECT_GT(looked, leftOut) << finite->reason;
}
