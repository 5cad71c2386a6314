// Every bad input of `modhost run` ends with exit status 2 and one line on
// stderr that names the file, the key and what was expected; nothing is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

namespace fs = std::filesystem;
using modhost_test::quoted;
using modhost_test::TempFolder;

// Environment for the child process: the folder in which modules given by bare name are looked up.
// The scenario and usage tests pass it; the command line test does without.
const std::map<std::string, std::string> kModulePath = {{"MODHOST_PATH", MODHOST_TEST_BIN_DIR}};

// The result goes into the scenario text as it is, so the quotes that make the path a JSON string
// have to be added here.
std::string probeModule() { return quoted(modhost_test::testModulePath("probe")); }

// A scenario for the probe with `rest` after the module key.
std::string probeWith(const std::string& rest) {
  // The rest is raw JSON members without outer braces, pasted in unchecked so that a case can hold
  // any bad value. When it is empty the comma is left out as well, since a trailing comma would be
  // a parse error of its own and hide the one meant. For example, "samples": 0 gives an object
  // with the two keys module and samples.
  return "{\n  \"module\": " + probeModule() + (rest.empty() ? "" : ",\n  " + rest) + "\n}\n";
}

// One bad scenario and what its message has to say. Cases that need a working module build their
// text with probeWith, so the single bad key is the only thing left to complain about; cases about
// the JSON itself or the module key spell out the whole text.
struct BadInputCase {
  const char* name;
  std::string scenario;               // the file's text; "" : the scenario file does not exist
  // Each is searched for as a plain substring, in no set order. A text that begins with ": " and
  // ends with a newline pins more than the wording: the key must follow a colon and nothing may
  // come after the message on that line.
  std::vector<std::string> mustName;  // texts the message must hold besides the file
};

class BadScenario : public testing::TestWithParam<BadInputCase> {};

// Runs the real program once per row in a folder of its own, so no output of an earlier case can
// be mistaken for this one's.
TEST_P(BadScenario, ExitTwoWithOneLineNamingFileAndKey) {
  const BadInputCase& row = GetParam();
  TempFolder folder;
  // Files some scenarios refer to that are there but are no WAV or MIDI file.
  folder.write("text.txt", "this is no media file\n");
  // The blank in the name makes the path a test of argument passing too: were it split in two, the
  // message could not hold the whole path.
  const std::string path = folder.file("bad scenario.json");
  // For an empty text the file is not created, but its path is still passed, which is how
  // MissingScenarioFile comes about.
  if (!row.scenario.empty()) folder.write("bad scenario.json", row.scenario);
  // Only a name at this point; the test does not create the folder.
  const std::string out = folder.file("out");

  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", path, "--out", out}, kModulePath);
  EXPECT_EQ(run.status, 2) << run.err;
  // Has to stop the test here, because back() on an empty string further down is undefined.
  ASSERT_FALSE(run.err.empty());
  // One newline in total, together with the next check that the last character is a newline, means
  // that the whole output is a single finished line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  // The path must appear exactly as it was passed, folder included, not just the file name.
  EXPECT_NE(run.err.find(path), std::string::npos) << "names the file: " << run.err;
  for (const std::string& text : row.mustName) {
    // EXPECT rather than ASSERT, so one run reports all the texts that are absent from the
    // message.
    EXPECT_NE(run.err.find(text), std::string::npos) << "names " << text << ": " << run.err;
  }
  // The trace file stands for the run's output: finding it would mean that the run went on despite
  // the bad input.
  EXPECT_FALSE(fs::exists(out + "/trace.json")) << "nothing is written for bad input";
}

// Several rows sit one step past a limit. The probe has ten pins, so a hostPinCount of 11 is
// refused with the range from 0 to 10. A ramp length of 2147483648 is one above the longest run.
// RampPastTheLastClock has a valid start and a valid length, but 2147483649 + 2147483647 =
// 4294967296, so the clock after its last sample no longer fits in 32 bits. With hostPinCount 2
// only "In" and "Choice" are given, which is why a value for "Sleep" is refused although the probe
// has that pin. When changing a limit, change both the value and the expected range text.
INSTANTIATE_TEST_SUITE_P(
    RunCommand, BadScenario,
    testing::Values(
        BadInputCase{"MissingScenarioFile", "", {}},
        BadInputCase{"MalformedJson", "{ \"module\": \"probe\", \"samples\": 10,\n", {"line"}},
        BadInputCase{"TrailingComma", "{ \"module\": \"probe\", }", {"line"}},
        BadInputCase{"NotAnObject", "[1, 2, 3]", {"object"}},
        BadInputCase{"ModuleMissing", "{ \"samples\": 10 }", {"module"}},
        BadInputCase{
            "UnknownModule", "{ \"module\": \"no_such_module\" }", {"module", "no_such_module"}},
        BadInputCase{"UnknownModulePath",
                     "{ \"module\": \"/nonexistent/folder/lib" SE_MODULE_SUFFIX "\" }",
                     {"module", "/nonexistent/folder/lib" SE_MODULE_SUFFIX}},
        BadInputCase{"ModuleIsNoLibrary", "{ \"module\": \"./text.txt\" }", {"module", "text.txt"}},
        BadInputCase{"UnknownTopLevelKey", probeWith("\"sampleRat\": 44100"), {"sampleRat"}},
        BadInputCase{"UnknownEventKey",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"value\": 0, "
                               "\"volume\": 1 } ]"),
                     {"events[0].volume"}},
        BadInputCase{"UnknownTransportKey",
                     probeWith("\"transport\": { \"tempi\": 120 }"),
                     {"transport.tempi"}},
        BadInputCase{"UnknownPinInPins",
                     probeWith("\"pins\": { \"Volume\": 1 }"),
                     {"pins[\"Volume\"]", "Volume"}},
        BadInputCase{"UnknownPinInEvent",
                     probeWith("\"events\": [ { \"at\": 5, \"pin\": \"Nope\", \"value\": 1 } ]"),
                     {"events[0].pin", "Nope"}},
        BadInputCase{"UnknownPinInUnconnected",
                     probeWith("\"unconnected\": [\"Copy\", \"Wire\"]"),
                     {"unconnected[1]", "Wire"}},
        BadInputCase{
            "OutputGivenAValue", probeWith("\"pins\": { \"Copy\": 1 }"), {"pins[\"Copy\"]"}},
        BadInputCase{
            "RecordNotAnAudioOutput", probeWith("\"record\": [\"MIDI Out\"]"), {"record[0]"}},
        BadInputCase{"BooleanGivenAText",
                     probeWith("\"pins\": { \"Sleep\": \"yes\" }"),
                     {"pins[\"Sleep\"]"}},
        BadInputCase{"ChoiceUnknownItem",
                     probeWith("\"pins\": { \"Choice\": \"Seven\" }"),
                     {"pins[\"Choice\"]", "Seven"}},
        BadInputCase{
            "ChoiceFraction", probeWith("\"pins\": { \"Choice\": 1.5 }"), {"pins[\"Choice\"]"}},
        BadInputCase{
            "AudioGivenAWord",
            probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"value\": \"loud\" } ]"),
            {"events[0].value"}},
        BadInputCase{"VoltsOnAChoice",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"Choice\", \"volts\": 1 } ]"),
                     {"events[0].pin"}},
        BadInputCase{"ValueOnMidiPin",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"MIDI In\", \"value\": 1 } ]"),
                     {"events[0].pin"}},
        BadInputCase{"SampleRateText", probeWith("\"sampleRate\": \"fast\""), {"sampleRate"}},
        BadInputCase{"SampleRateZero", probeWith("\"sampleRate\": 0"), {"sampleRate"}},
        BadInputCase{"BlockSizeZero", probeWith("\"blockSize\": 0"), {"blockSize"}},
        BadInputCase{"BlockSizeFraction", probeWith("\"blockSize\": 1.5"), {"blockSize"}},
        BadInputCase{"BlockSizeTooLarge", probeWith("\"blockSize\": 1000000"), {"blockSize"}},
        BadInputCase{"HostPinCountAboveThePins",
                     probeWith("\"hostPinCount\": 11"),
                     {"hostPinCount", "from 0 to 10", "11"}},
        BadInputCase{"HostPinCountNegative", probeWith("\"hostPinCount\": -1"), {"hostPinCount"}},
        BadInputCase{"PatchValueOnAPinNotGiven",
                     probeWith("\"hostPinCount\": 2, \"pins\": { \"Sleep\": true }"),
                     {"pins[\"Sleep\"]", "host's 2 pins", "\"In\", \"Choice\""}},
        BadInputCase{"EventOnAPinNotGiven",
                     probeWith("\"hostPinCount\": 3, \"events\": [ { \"at\": 0, \"pin\": "
                               "\"MIDI In\", \"midi\": [144, 60, 1] } ]"),
                     {"events[0].pin", "MIDI In", "hostPinCount"}},
        BadInputCase{"RecordAPinNotGiven",
                     probeWith("\"hostPinCount\": 5, \"record\": [\"Copy\"]"),
                     {"record[0]", "Copy", "hostPinCount"}},
        BadInputCase{"SamplesNegative", probeWith("\"samples\": -1"), {"samples"}},
        BadInputCase{"SamplesZero", probeWith("\"samples\": 0"), {"samples"}},
        BadInputCase{"AtNegative",
                     probeWith("\"events\": [ { \"at\": -5, \"pin\": \"In\", \"value\": 0 } ]"),
                     {"events[0].at"}},
        BadInputCase{"AtMissing",
                     probeWith("\"events\": [ { \"pin\": \"In\", \"value\": 0 } ]"),
                     {"events[0].at"}},
        BadInputCase{"TwoActions",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"value\": 0, "
                               "\"volts\": 1 } ]"),
                     {"events[0]"}},
        BadInputCase{"MidiDataByteTooLarge",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"MIDI In\", "
                               "\"midi\": [144, 300, 1] } ]"),
                     {"events[0].midi[1]"}},
        BadInputCase{"MidiTooShort",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"MIDI In\", "
                               "\"midi\": [144, 60] } ]"),
                     {"events[0].midi"}},
        BadInputCase{"RampWithoutLength",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": { \"ramp\": [0, 1] } } ]"),
                     {"events[0].stream.length"}},
        BadInputCase{"RampLongerThanARun",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": { \"ramp\": [0, 1], \"length\": 2147483648 } } ]"),
                     {"events[0].stream.length", "from 1 to 2147483647"}},
        BadInputCase{"RampPastTheLastClock",
                     probeWith("\"events\": [ { \"at\": 2147483649, \"pin\": \"In\", "
                               "\"stream\": { \"ramp\": [0, 1], \"length\": 2147483647 } } ]"),
                     {"events[0].stream", "past the last sample clock"}},
        BadInputCase{"EmptyStream",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"stream\": [] } ]"),
                     {"events[0].stream"}},
        BadInputCase{"MissingWav",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": { \"wav\": \"missing.wav\" } } ]"),
                     {"events[0].stream.wav", "missing.wav"}},
        BadInputCase{"TextFileAsWav",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": { \"wav\": \"text.txt\" } } ]"),
                     {"events[0].stream.wav", "text.txt"}},
        BadInputCase{"MissingMidiFile",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"MIDI In\", "
                               "\"midiFile\": \"missing.mid\" } ]"),
                     {"events[0].midiFile", "missing.mid"}},
        BadInputCase{"TextFileAsMidiFile",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"MIDI In\", "
                               "\"midiFile\": \"text.txt\" } ]"),
                     {"events[0].midiFile", "text.txt"}},
        BadInputCase{"TransportEventWithoutTransport",
                     probeWith("\"transport\": null, \"events\": [ { \"at\": 0, "
                               "\"transport\": { \"playing\": true } } ]"),
                     {"events[0].transport"}},
        BadInputCase{"NumeratorBeyondInt32",
                     probeWith("\"transport\": { \"numerator\": 1099511627776 }"),
                     {"transport.numerator", "1099511627776"}},
        BadInputCase{"TempoAWord",
                     probeWith("\"transport\": { \"tempo\": \"fast\" }"),
                     {"transport.tempo", "\"fast\""}},
        BadInputCase{"EventsNotAnArray", probeWith("\"events\": { \"at\": 0 }"), {"events"}},
        // Numbers JSON cannot hold stop the parser; the key is the one it was reading.
        BadInputCase{"SampleRateBeyondJson",
                     probeWith("\"sampleRate\": 1e400"),
                     {": sampleRate: the number 1e400 is out of range of a JSON number (at most "
                      "about 1.8e308 either side of 0); expected a number that fits\n"}},
        BadInputCase{"PinValueBeyondJson",
                     probeWith("\"pins\": { \"In\": -1e400 }"),
                     {": pins[\"In\"]: the number -1e400 is out of range"}},
        BadInputCase{"EventClockBeyondJson",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"value\": 0 }, "
                               "{ \"at\": 1e999, \"pin\": \"In\", \"value\": 0 } ]"),
                     {": events[1].at: the number 1e999 is out of range"}},
        BadInputCase{"StreamSampleBeyondJson",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": [0, [1], 2e500] } ]"),
                     {": events[0].stream[2]: the number 2e500 is out of range"}},
        BadInputCase{"TransportFieldBeyondJson",
                     probeWith("\"transport\": { \"tempo\": 1E+400 }"),
                     {": transport.tempo: the number 1E+400 is out of range"}},
        BadInputCase{"KeyTwiceNamesItsPath",
                     probeWith("\"events\": [ { \"at\": 0, \"at\": 1 } ]"),
                     {": events[0].at: key \"at\" twice in one object; expected each key once\n"}},
        // Numbers JSON holds but the key cannot.
        BadInputCase{"SamplesBeyondTheLimit",
                     probeWith("\"samples\": 1e30"),
                     {": samples: expected an integer from 1 to 2147483647, not 1e+30\n"}},
        BadInputCase{"AtBeyondTheClock",
                     probeWith("\"events\": [ { \"at\": 5e9, \"pin\": \"In\", \"value\": 0 } ]"),
                     {": events[0].at: expected a sample clock: an integer from 0 to 4294967295, "
                      "not 5000000000.0\n"}},
        BadInputCase{"AudioValueBeyondAFloat",
                     probeWith("\"pins\": { \"In\": 1e39 }"),
                     {": pins[\"In\"]: pin \"In\": expected a sample value, {\"volts\": v}, "
                      "\"nan\", \"inf\" or \"-inf\", not 1e+39, which is beyond a float's range "
                      "(about 3.4e38 either side of 0)\n"}},
        BadInputCase{
            "VoltsBeyondAFloat",
            probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", \"volts\": 1e300 } ]"),
            {": events[0].volts: pin \"In\": expected a sample value", "beyond a float's"}},
        BadInputCase{"StreamSampleBeyondAFloat",
                     probeWith("\"events\": [ { \"at\": 0, \"pin\": \"In\", "
                               "\"stream\": [0, -1e39] } ]"),
                     {": events[0].stream[1]: expected a sample value, not -1e+39, which is "
                      "beyond a float's range (about 3.4e38 either side of 0)\n"}},
        BadInputCase{"ChoiceBeyondInt32",
                     probeWith("\"pins\": { \"Choice\": 1e30 }"),
                     {": pins[\"Choice\"]: pin \"Choice\": expected an item text or an integer "
                      "item value, not 1e+30\n"}}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

// A command line that fails before or without a scenario being run. No expected texts are kept,
// since these rows check only the exit status and the shape of the message.
struct BadUsageCase {
  const char* name;
  // Arguments after the program name; an empty list starts modhost with none at all.
  std::vector<std::string> args;
};

class BadUsage : public testing::TestWithParam<BadUsageCase> {};

// The same contract as for bad scenarios, status 2 and one line on stderr, but without a temporary
// folder, because no row needs a file that exists.
TEST_P(BadUsage, ExitTwoWithOneLine) {
  const modhost_test::ProcessResult run = modhost_test::runModhost(GetParam().args, kModulePath);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_FALSE(run.err.empty());
  // Counting newlines catches both a message without its line end (0) and a usage text spread over
  // several lines (2 or more).
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// The rows go from no command, through an unknown one, to known commands with something wrong
// after them: run without its scenario, run with an option it does not know, and info for a module
// that is not found. A row added here has to fail by its arguments alone.
INSTANTIATE_TEST_SUITE_P(
    RunCommand, BadUsage,
    testing::Values(BadUsageCase{"NoCommand", {}}, BadUsageCase{"UnknownCommand", {"frobnicate"}},
                    BadUsageCase{"RunWithoutScenario", {"run"}},
                    BadUsageCase{"UnknownOption", {"run", "x.json", "--fast"}},
                    BadUsageCase{"InfoUnknownModule", {"info", "no_such_module"}}),
    [](const testing::TestParamInfo<BadUsageCase>& info) { return std::string(info.param.name); });

// Every argument reaches modhost as it was given, blanks, quotes and
// backslashes included (on Windows all of them travel in one command line):
// an unknown command is echoed back in quotes.
TEST(CommandLine, ArgumentsArriveAsGiven) {
  // Each literal is turned into a std::string so that it can be joined to the expected text below.
  // On Windows the hard ones are a backslash at the end, which would escape a closing quote put
  // after it, backslashes right before a quote, a tab, which separates arguments just as a blank
  // does, and the empty argument, which vanishes unless it is quoted. Unescaped, the fourth one
  // reads \"a\\" with both quotes part of the argument.
  for (const std::string arg :
       {"two words", "say \"hi\"", "ends in \\", "\\\"a\\\\\"", "tab\there", "a\\b c\\\\", ""}) {
    // The second argument shows that the first one ends where it should: with a quote or backslash
    // passed on wrongly, the two could run together and the echoed command would be longer than
    // arg.
    const modhost_test::ProcessResult run = modhost_test::runModhost({arg, "another one"});
    EXPECT_EQ(run.status, 2) << run.err;
    // The quotes on both sides and the semicolon make this an exact match of the argument, not
    // just of its beginning. For the empty argument the text looked for is unknown command ""; and
    // so an argument that was dropped fails here, as "another one" would be echoed in its place.
    EXPECT_NE(run.err.find("unknown command \"" + arg + "\";"), std::string::npos)
        << "[" << arg << "] " << run.err;
  }
}

}  // namespace
