// Patch files: what the reader takes from them, every refusal as one error
// naming the file, the key and what was expected, and how a patch read from
// a file runs (its instances, events, record list and host pins).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "modhost_test_support.h"
#include "run/patch.h"
#include "run/patch_runner.h"

namespace {

using modhost::Patch;
using modhost::PatchRunResult;
using modhost::UsageError;
using modhost_test::PrintTo;
using modhost_test::quoted;

// `text` with $probe and $truth replaced by the fixtures' library paths.
std::string withModules(std::string text) {
  // Each placeholder stands in the JSON without quotes of its own, because `quoted` supplies them
  // along with the path. A patch text therefore says "module": $probe, and putting quotes around
  // the placeholder would break the JSON.
  const std::pair<const char*, std::string> modules[] = {
      {"$probe", quoted(modhost_test::testModulePath("probe"))},
      {"$truth", quoted(modhost_test::testModulePath("truthful"))}};
  for (const auto& [name, path] : modules) {
    // The search resumes at the start of the text just inserted, not behind it. The loop comes to
    // its end because a fixture's path does not contain the placeholder it replaces; keep that so
    // when adding a placeholder.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, std::string(name).size(), path);
    }
  }
  return text;
}

// Two probes, a and b, with `rest` (wires, events, ...) after them.
std::string twoProbes(const std::string& rest) {
  // The comma is added only when `rest` has something in it, since JSON takes no trailing comma.
  // `rest` is one or more top-level members without the outer braces, and it passes through
  // withModules too, so it may use the placeholders. With 64 samples in blocks of 16, a run has
  // blocks at clocks 0, 16, 32 and 48, which the transport test below counts on.
  return withModules(R"({ "blockSize": 16, "samples": 64,
    "instances": [ { "name": "a", "module": $probe }, { "name": "b", "module": $probe } ])" +
                     (rest.empty() ? "" : ", " + rest) + " }");
}

// The probe's ten pins as an error message lists them, for the rows where any pin would have been
// possible. Rows with a narrower choice spell out their own list: pin values name only "In",
// "Choice" and "Sleep", and record entries name the six outputs. A change to the probe's pins has
// to be made in all of these.
const char* const kProbePins =
    "\"In\", \"Choice\", \"Sleep\", \"MIDI In\", \"Stretch Clock\", \"Stretch Length\", "
    "\"Copy\", \"Quarter Notes\", \"Sample Position\", \"MIDI Out\"";

// One patch text and the one error it must give. Rows are built when gtest registers its tests,
// before any test body runs, so the module paths must be obtainable that early.
struct BadPatch {
  // Becomes the last part of the test's name, so gtest needs it to be unique within its
  // instantiation and made of letters, digits and underscores.
  const char* name;
  std::string text;
  // The place in the JSON where the error is reported. Array elements count from 0, and pin names
  // are quoted in brackets, as in instances[0].pins["In"]. For a missing member it is the place
  // where that member should have been, as in instances[0].name.
  std::string key;
  // The whole message after file and key, compared for equality, so any rewording of an error in
  // the reader or the binder has to be repeated here.
  std::string expected;
};

// Shared by the two instantiations below, Reading and Binding. The test body is the same for both
// and does not look at which of its two calls threw; the split only sorts the rows and gives their
// tests different prefixes.
class PatchFileRefused : public testing::TestWithParam<BadPatch> {};

// Read and bound as `modhost run` does: each row fails at one key.
TEST_P(PatchFileRefused, OneErrorNamingFileKeyAndExpectation) {
  const BadPatch& row = GetParam();
  // Only a UsageError is examined here. An exception of another type passes the handler and gtest
  // reports the test as failed, so a refusal has to arrive as this type.
  try {
    // The name is just a label handed over with the text; the error must give it back unchanged
    // through file().
    const Patch patch = modhost::parsePatch(row.text, "p.json");
    // Reached only when the reader has taken the text. Faults that show only against the real
    // modules, such as a pin name the probe does not have, need this second call.
    modhost::checkPatchBinds(patch);
    // Without this line a patch that is wrongly accepted would pass the test, because every check
    // sits in the handler.
    FAIL() << "the patch was taken";
  } catch (const UsageError& error) {
    EXPECT_EQ(error.file(), "p.json");
    EXPECT_EQ(error.key(), row.key);
    EXPECT_EQ(error.expected(), row.expected);
  }
}

// Rows that can be judged from the JSON alone. Some also fix which fault wins: ScenarioKey has an
// unknown key as well as an empty instances array, and the unknown key must be the one reported.
// Where two entries clash, the later one is at fault and the message points to the earlier:
// NameTwice fails at instances[1].name and RecordTwice at record[2], naming record[0].
INSTANTIATE_TEST_SUITE_P(
    Reading, PatchFileRefused,
    testing::Values(
        BadPatch{"NoInstances", R"({ "samples": 64 })", "instances",
                 "missing; expected an array of module instances"},
        BadPatch{"EmptyInstances", R"({ "instances": [] })", "instances",
                 "expected an array of at least one instance, not an empty array"},
        BadPatch{"ScenarioKey", withModules(R"({ "module": $probe, "instances": [] })"), "module",
                 "unknown key; expected one of \"sampleRate\", \"blockSize\", \"samples\", "
                 "\"transport\", \"instances\", \"wires\", \"events\", \"record\", \"comment\""},
        BadPatch{"InstanceNotAnObject", R"({ "instances": ["a"] })", "instances[0]",
                 "expected an instance object, not a text"},
        BadPatch{"UnknownInstanceKey",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe, "pin": 1 } ] })"),
                 "instances[0].pin",
                 "unknown key; expected one of \"name\", \"module\", \"pins\", \"unconnected\", "
                 "\"hostPinCount\", \"comment\""},
        BadPatch{"NoName", withModules(R"({ "instances": [ { "module": $probe } ] })"),
                 "instances[0].name", "missing; expected a name of A-Z, a-z, 0-9, _ and -"},
        BadPatch{"NameWithABlank",
                 withModules(R"({ "instances": [ { "name": "osc 1", "module": $probe } ] })"),
                 "instances[0].name",
                 "\"osc 1\" is not a name; expected a name of A-Z, a-z, 0-9, _ and -"},
        BadPatch{"NameWithADot",
                 withModules(R"({ "instances": [ { "name": "a.b", "module": $probe } ] })"),
                 "instances[0].name",
                 "\"a.b\" is not a name; expected a name of A-Z, a-z, 0-9, _ and -"},
        BadPatch{"NameTwice", withModules(R"({ "instances": [ { "name": "a", "module": $probe },
                                                 { "name": "a", "module": $truth } ] })"),
                 "instances[1].name",
                 "\"a\" names instances[0] already; expected a name of its own"},
        BadPatch{"NoModule", R"({ "instances": [ { "name": "a" } ] })", "instances[0].module",
                 "missing; expected a deliverable name or a library path"},
        BadPatch{"PinValueOfNoKind",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe,
                                                   "pins": { "In": [1] } } ] })"),
                 "instances[0].pins[\"In\"]",
                 "expected a number, a text, true, false or {\"volts\": v}, not an array"},
        BadPatch{"NegativeHostPinCount",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe,
                                                   "hostPinCount": -1 } ] })"),
                 "instances[0].hostPinCount",
                 "expected an integer from 0 to the module's number of DSP pins, not -1"},
        BadPatch{"WireNotAnObject", twoProbes(R"("wires": ["a.Copy"])"), "wires[0]",
                 "expected {\"from\": \"instance.pin\", \"to\": \"instance.pin\"}, not a text"},
        BadPatch{"WireWithoutTo", twoProbes(R"("wires": [ { "from": "a.Copy" } ])"), "wires[0].to",
                 "missing; expected the input as \"instance.pin\""},
        BadPatch{"WireEndWithoutDot",
                 twoProbes(R"("wires": [ { "from": "aCopy", "to": "b.In" } ])"), "wires[0].from",
                 "\"aCopy\" names no instance and pin; expected \"instance.pin\""},
        BadPatch{"WireEndWithoutPin", twoProbes(R"("wires": [ { "from": "a.", "to": "b.In" } ])"),
                 "wires[0].from", "\"a.\" names no instance and pin; expected \"instance.pin\""},
        BadPatch{"WireToUnknownInstance",
                 twoProbes(R"("wires": [ { "from": "a.Copy", "to": "c.In" } ])"), "wires[0].to",
                 "unknown instance \"c\"; expected one of \"a\", \"b\""},
        BadPatch{"EventOnUnknownInstance",
                 twoProbes(R"("events": [ { "at": 0, "pin": "x.In", "value": 1 } ])"),
                 "events[0].pin", "unknown instance \"x\"; expected one of \"a\", \"b\""},
        BadPatch{"EventPinWithoutInstance",
                 twoProbes(R"("events": [ { "at": 0, "pin": "In", "value": 1 } ])"),
                 "events[0].pin", "\"In\" names no instance and pin; expected \"instance.pin\""},
        BadPatch{"ResumeWithoutInstance", twoProbes(R"("events": [ { "at": 0, "resume": 1 } ])"),
                 "events[0].instance",
                 "missing; expected the name of the instance \"resume\" is for"},
        BadPatch{"GuiForUnknownInstance",
                 twoProbes(R"("events": [ { "at": 0, "instance": "z", "gui": { "x": 1 } } ])"),
                 "events[0].instance", "unknown instance \"z\"; expected one of \"a\", \"b\""},
        BadPatch{
            "PinAndInstance",
            twoProbes(R"("events": [ { "at": 0, "instance": "a", "pin": "a.In", "value": 1 } ])"),
            "events[0].instance",
            "not expected with \"pin\", which names its instance (as \"osc.Pitch\")"},
        BadPatch{"TransportForOneInstance", twoProbes(R"("events": [ { "at": 0, "instance": "a",
                                            "transport": { "playing": true } } ])"),
                 "events[0].instance",
                 "not expected with \"transport\": the instances share one transport"},
        BadPatch{"EventKeyOfNoKind",
                 twoProbes(R"("events": [ { "at": 0, "instance": "a", "resume": 1, "x": 0 } ])"),
                 "events[0].x",
                 "unknown key; expected one of \"at\", \"pin\", \"value\", \"volts\", \"stream\", "
                 "\"midi\", \"midiFile\", \"transport\", \"resume\", \"gui\", \"comment\", "
                 "\"instance\""},
        BadPatch{"TransportEventWithoutTransport", twoProbes(R"("transport": null,
                              "events": [ { "at": 0, "transport": { "playing": true } } ])"),
                 "events[0].transport",
                 "\"transport\" is null (the host has none); expected no transport events"},
        BadPatch{"RecordTwice", twoProbes(R"("record": ["a.Copy", "b.Copy", "a.Copy"])"),
                 "record[2]",
                 "\"a.Copy\" is in the list already (record[0]); expected each output once"}),
    [](const testing::TestParamInfo<BadPatch>& info) { return std::string(info.param.name); });

// Rows that need the modules' own pin lists. In WireToPinNotGiven a hostPinCount of 3 leaves the
// probe pins 0 to 2, so "MIDI In", pin 3, is out of reach although the module has it. Loop shows
// that loops are judged by instance and not by pin: a feeds b through "Copy" and b feeds a through
// MIDI, and though the pins differ, neither instance could run first. Since no single wire is to
// blame, that error's key is the whole "wires" array.
INSTANTIATE_TEST_SUITE_P(
    Binding, PatchFileRefused,
    testing::Values(
        BadPatch{"UnknownModule",
                 R"({ "instances": [ { "name": "a", "module": "no/such/module.so" } ] })",
                 "instances[0].module", "no library file \"no/such/module.so\""},
        BadPatch{"WireToUnknownPin",
                 twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.Inn" } ])"), "wires[0].to",
                 std::string("instance \"b\" (probe) has no pin \"Inn\"; expected one of ") +
                     kProbePins},
        BadPatch{
            "WireToPinNotGiven", withModules(R"({ "instances": [ { "name": "a", "module": $probe },
                                                 { "name": "b", "module": $probe, "hostPinCount": 3 } ],
                                  "wires": [ { "from": "a.MIDI Out", "to": "b.MIDI In" } ] })"),
            "wires[0].to",
            "instance \"b\" (probe) has no pin \"MIDI In\" among the host's pins (hostPinCount); "
            "expected one of \"In\", \"Choice\", \"Sleep\""},
        BadPatch{
            "WireOfTwoDatatypes",
            twoProbes(R"("wires": [ { "from": "a.MIDI Out", "to": "b.In" } ])"), "wires[0]",
            "\"a.MIDI Out\" -> \"b.In\" joins a DT_MIDI output to a DT_FSAMPLE input; expected "
            "pins of one datatype"},
        BadPatch{
            "SecondWireIntoAnInput", twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.In" },
                                        { "from": "a.Stretch Clock", "to": "b.In" } ])"),
            "wires[1]",
            "\"a.Stretch Clock\" -> \"b.In\": \"b.In\" has a wire already (wires[0], \"a.Copy\" "
            "-> \"b.In\"); expected one wire into an input that is not MIDI"},
        BadPatch{"WireFromAnInput", twoProbes(R"("wires": [ { "from": "a.In", "to": "b.In" } ])"),
                 "wires[0].from", "\"a.In\" is an input; expected an output to wire from"},
        BadPatch{"WireIntoAnOutput",
                 twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.Copy" } ])"), "wires[0].to",
                 "\"b.Copy\" is an output; expected an input to wire to"},
        BadPatch{"Loop", twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.In" },
                                        { "from": "b.MIDI Out", "to": "a.MIDI In" } ])"),
                 "wires",
                 "wires[0] (\"a.Copy\" -> \"b.In\") and wires[1] (\"b.MIDI Out\" -> \"a.MIDI In\") "
                 "make a loop; expected wires without a loop"},
        BadPatch{"UnknownPinValue", withModules(R"({ "instances": [ { "name": "a", "module": $probe,
                                                   "pins": { "Bogus": 1 } } ] })"),
                 "instances[0].pins[\"Bogus\"]",
                 "unknown pin \"Bogus\"; expected one of \"In\", \"Choice\", \"Sleep\""},
        BadPatch{"HostPinCountAboveThePins",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe,
                                                   "hostPinCount": 11 } ] })"),
                 "instances[0].hostPinCount",
                 "expected an integer from 0 to 10 (the module's DSP pins), not 11"},
        BadPatch{"UnknownUnconnected",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe,
                                                   "unconnected": ["Bogus"] } ] })"),
                 "instances[0].unconnected[0]",
                 std::string("unknown pin \"Bogus\"; expected one of ") + kProbePins},
        BadPatch{"EventOnUnknownPin",
                 twoProbes(R"("events": [ { "at": 0, "pin": "a.Bogus", "value": 1 } ])"),
                 "events[0].pin",
                 "instance \"a\" (probe): unknown pin \"Bogus\"; expected one of \"In\", "
                 "\"Choice\", \"Sleep\""},
        BadPatch{"ValueOnAWiredInput", twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.In" } ],
                              "events": [ { "at": 5, "pin": "b.In", "volts": 1 } ])"),
                 "events[0].pin",
                 "\"b.In\" has a wire, wires[0] (\"a.Copy\" -> \"b.In\"), which gives its value; "
                 "expected an input without a wire (MIDI inputs take events beside their wires)"},
        BadPatch{"StreamOnAWiredInput",
                 twoProbes(R"("wires": [ { "from": "a.Copy", "to": "b.In" } ],
                              "events": [ { "at": 5, "pin": "b.In", "stream": [0.5] } ])"),
                 "events[0].pin",
                 "\"b.In\" has a wire, wires[0] (\"a.Copy\" -> \"b.In\"), which gives its value; "
                 "expected an input without a wire (MIDI inputs take events beside their wires)"},
        BadPatch{"PatchValueOnAWiredInput",
                 withModules(R"({ "instances": [ { "name": "a", "module": $probe },
                                                 { "name": "b", "module": $probe, "pins": { "In": 0.5 } } ],
                                  "wires": [ { "from": "a.Copy", "to": "b.In" } ] })"),
                 "instances[1].pins[\"In\"]",
                 "pin \"In\" has a wire, wires[0] (\"a.Copy\" -> \"b.In\"), which gives its value; "
                 "expected a pin without a wire"},
        BadPatch{"UnconnectedWiredOutput",
                 withModules(
                     R"({ "instances": [ { "name": "a", "module": $probe, "unconnected": ["Copy"] },
                                                 { "name": "b", "module": $probe } ],
                                  "wires": [ { "from": "a.Copy", "to": "b.In" } ] })"),
                 "instances[0].unconnected[0]",
                 "pin \"Copy\" has a wire, wires[0] (\"a.Copy\" -> \"b.In\"); expected a pin "
                 "without a wire"},
        BadPatch{
            "RecordAnInput", twoProbes(R"("record": ["a.In"])"), "record[0]",
            "instance \"a\" (probe) has pin \"In\", which is no audio or MIDI output; expected "
            "one of \"Stretch Clock\", \"Stretch Length\", \"Copy\", \"Quarter Notes\", "
            "\"Sample Position\", \"MIDI Out\""},
        BadPatch{"RecordUnknownPin", twoProbes(R"("record": ["b.Out"])"), "record[0]",
                 "instance \"b\" (probe) has no pin \"Out\"; expected one of \"Stretch Clock\", "
                 "\"Stretch Length\", \"Copy\", \"Quarter Notes\", \"Sample Position\", \"MIDI "
                 "Out\""}),
    [](const testing::TestParamInfo<BadPatch>& info) { return std::string(info.param.name); });

// What the reader makes of a patch, before any module is loaded.
TEST(PatchFile, ReadAsPlainData) {
  // The patch is only parsed, never bound or run, so module and pin names need to be well formed
  // but are not looked up here. The numbers differ from entry to entry so that a mix-up between
  // fields shows.
  const Patch patch = modhost::parsePatch(withModules(R"({
    "comment": "any",
    "sampleRate": 48000, "blockSize": 32, "samples": 100,
    "transport": { "playing": true, "tempo": 90 },
    "instances": [
      { "name": "keys", "module": "note_keeper", "pins": { "Mono Mode": "On" },
        "unconnected": ["Reset/Panic"], "hostPinCount": 12, "comment": "" },
      { "name": "osc_1-b", "module": $probe }
    ],
    "wires": [ { "from": "keys.MIDI Out>", "to": "osc_1-b.MIDI In", "comment": "" } ],
    "events": [
      { "at": 3, "pin": "osc_1-b.In", "stream": { "ramp": [0, 1], "length": 4 } },
      { "at": 7, "transport": { "tempo": 100 } },
      { "at": 9, "instance": "keys", "resume": 2 },
      { "at": 11, "pin": "keys.MIDI In", "midi": [144, 60, 1] }
    ],
    "record": ["osc_1-b.Copy", "keys.MIDI Out>"]
  })"),
                                          "dir/p.json");
  EXPECT_EQ(patch.path, "dir/p.json");
  EXPECT_EQ(patch.sampleRate, 48000.0f);
  EXPECT_EQ(patch.blockSize, 32);
  EXPECT_EQ(patch.samples, 100u);
  ASSERT_TRUE(patch.transport);
  EXPECT_TRUE(patch.transport->playing);
  EXPECT_EQ(patch.transport->tempo, 90.0);
  ASSERT_EQ(patch.instances.size(), 2u);
  EXPECT_EQ(patch.instances[0].name, "keys");
  // Entries carry their place in the JSON with them. checkPatchBinds is given only the patch, and
  // its errors still have to name places such as wires[0].to.
  EXPECT_EQ(patch.instances[0].key, "instances[0]");
  EXPECT_EQ(patch.instances[0].module, "note_keeper");
  EXPECT_EQ(patch.instances[0].moduleTarget, "note_keeper");
  EXPECT_EQ(patch.instances[0].hostPinCount, 12);
  EXPECT_EQ(patch.instances[0].unconnected, std::vector<std::string>{"Reset/Panic"});
  ASSERT_EQ(patch.instances[0].pins.size(), 1u);
  EXPECT_EQ(patch.instances[0].pins[0].first, "Mono Mode");
  ASSERT_EQ(patch.wires.size(), 1u);
  // Wire ends hold the instance as an index into patch.instances, so "keys" becomes 0 and
  // "osc_1-b" becomes 1. Instance names may not contain a dot, so the text before the first dot is
  // the instance, whatever blanks or signs the pin name has.
  EXPECT_EQ(patch.wires[0].from.instance, 0u);
  EXPECT_EQ(patch.wires[0].from.pin, "MIDI Out>");
  EXPECT_EQ(patch.wires[0].to.instance, 1u);
  EXPECT_EQ(patch.wires[0].to.pin, "MIDI In");
  EXPECT_EQ(patch.wires[0].to.key, "wires[0].to");
  ASSERT_EQ(patch.events.size(), 4u);
  EXPECT_EQ(patch.events[0].instance, 1u);
  // The full text is kept beside the split form: pinText has the instance in it, while event.pin
  // is the bare pin name.
  EXPECT_EQ(patch.events[0].pinText, "osc_1-b.In");
  EXPECT_EQ(patch.events[0].event.pin, "In");
  // The ramp goes from 0 towards 1 in 4 steps of 1/4, giving 0, 0.25, 0.5 and 0.75. The end value
  // itself is not among the samples.
  EXPECT_EQ(modhost::streamSamples(patch.events[0].event.stream),
            (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(patch.events[1].instance, std::nullopt) << "a transport change is every instance's";
  EXPECT_EQ(patch.events[1].event.kind, modhost::ScenarioEvent::Kind::transport);
  EXPECT_EQ(patch.events[2].instance, 0u);
  EXPECT_EQ(patch.events[2].event.resume, 2);
  EXPECT_EQ(patch.events[3].event.key, "events[3]");
  // The first MIDI byte lands in the lowest bits: 144 is 0x90, 60 is 0x3C in bits 8 to 15, and 1
  // is in bits 16 to 23, which makes 0x013C90.
  EXPECT_EQ(patch.events[3].event.message, 0x013C90u);
  // The list is optional, and a missing list means something else than an empty one, as
  // RecordListDecidesWhatIsRecordedAndConnected shows, so its presence is checked before its size.
  ASSERT_TRUE(patch.record);
  ASSERT_EQ(patch.record->size(), 2u);
  EXPECT_EQ((*patch.record)[1].instance, 0u);
  EXPECT_EQ((*patch.record)[1].pin, "MIDI Out>");
  // An empty instances array is enough to count as a patch here, although parsePatch refuses it
  // (row EmptyInstances). Text that is not JSON must give false and not an exception.
  EXPECT_TRUE(modhost::isPatchText(R"({"instances": []})"));
  EXPECT_FALSE(modhost::isPatchText(R"({"module": "probe"})"));
  EXPECT_FALSE(modhost::isPatchText("not json"));
}

// Takes text whose placeholders are already replaced. A UsageError is not caught, so it fails the
// calling test.
PatchRunResult runText(const std::string& text) {
  return modhost::runPatch(modhost::parsePatch(text, "p.json"));
}

// Finds a recorded output by pin name, or gives nullptr when that pin was not recorded. The
// pointer leads into the instance's own result, so the caller must keep the PatchRunResult alive
// while using it.
const modhost::RecordedOutput* output(const modhost::PatchInstanceResult& instance,
                                      const std::string& pin) {
  for (const modhost::RecordedOutput& recorded : instance.run.outputs) {
    if (recorded.pin == pin) return &recorded;
  }
  return nullptr;
}

// Without a record list every audio and MIDI output is recorded, and so
// connected; with one, only those listed (and wired) are.
TEST(PatchFile, RecordListDecidesWhatIsRecordedAndConnected) {
  const std::string instances = R"("instances": [ { "name": "rec", "module": )" +
                                quoted(modhost_test::testModulePath("host_recorder")) + " } ]";
  // Gathers the module's isConnected calls for three of its outputs, each with the answer it got,
  // in the order of the calls. The comparisons below thus depend on the module asking once for
  // each of them, in the order Out, Gate, Count Out.
  auto connectedOf = [](const PatchRunResult& result) {
    std::vector<std::pair<std::string, int64_t>> connected;
    for (const modhost::TraceEntry& entry :
         modhost_test::callsOf(result.instances[0].run.calls, modhost::Call::isConnected)) {
      if (entry.pinName == "Out" || entry.pinName == "Gate" || entry.pinName == "Count Out")
        connected.push_back({entry.pinName, entry.result});
    }
    return connected;
  };
  using Connected = std::vector<std::pair<std::string, int64_t>>;

  const PatchRunResult all = runText("{ \"samples\": 64, " + instances + " }");
  EXPECT_EQ(all.instances[0].run.outputs.size(), 1u) << "the recorder's one audio output";
  EXPECT_EQ(connectedOf(all), (Connected{{"Out", 1}, {"Gate", 0}, {"Count Out", 0}}))
      << "outputs that are not audio or MIDI are wired only by wires";

  // Here the list is present but empty, which is not the same as leaving it out: nothing is
  // recorded, and "Out", with neither a wire nor a listener, now reports 0 where it reported 1
  // above.
  const PatchRunResult none = runText("{ \"samples\": 64, " + instances + ", \"record\": [] }");
  EXPECT_TRUE(none.instances[0].run.outputs.empty());
  EXPECT_EQ(connectedOf(none), (Connected{{"Out", 0}, {"Gate", 0}, {"Count Out", 0}}));
}

// An external MIDI event on a wired MIDI input merges with what the wire
// brings; at one clock the external one comes first. A transport change is
// every instance's.
TEST(PatchFile, EventsBesideWiresAndOneTransport) {
  // "b.MIDI Out" is on no wire, so it has to be in the record list for its messages to be kept;
  // "a.MIDI Out" is connected by its wire. Both "Quarter Notes" outputs are listed so that the two
  // instances' views of the transport can be compared.
  const PatchRunResult result = runText(twoProbes(R"(
    "transport": { "playing": false, "tempo": 120 },
    "wires": [ { "from": "a.MIDI Out", "to": "b.MIDI In" } ],
    "events": [
      { "at": 5, "pin": "a.MIDI In", "midi": [144, 1, 1] },
      { "at": 5, "pin": "b.MIDI In", "midi": [144, 2, 1] },
      { "at": 20, "transport": { "playing": true } }
    ],
    "record": ["a.Quarter Notes", "b.Quarter Notes", "b.MIDI Out"])"));
  ASSERT_EQ(result.instances.size(), 2u);
  std::vector<std::pair<uint32_t, uint32_t>> midi;  // clock, the echo's first data byte
  for (const modhost::MidiOutput& sent : result.instances[1].run.midi) {
    // The low four bits of an echo's status byte tell what it echoes, and 1 picks the echoes of
    // MIDI messages. Without this filter b's echoes of its own initial statuses would be in the
    // list too. Bits 16 to 22 hold the first data byte of the message echoed: for the message
    // [144, 2, 1] given to b, that is 2.
    if ((sent.message & 0x0F) == 1) midi.push_back({sent.clock, (sent.message >> 16) & 0x7F});
  }
  // b echoes what a's MIDI Out brings (a's echoes of its initial statuses,
  // first data byte the pin), then at 5 the message given to b (first data
  // byte 2) before a's echo of its own (first data byte a's MIDI In, 3).
  EXPECT_EQ(midi,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}, {0, 2}, {5, 2}, {5, 3}}));
  const auto* a = output(result.instances[0], "Quarter Notes");
  const auto* b = output(result.instances[1], "Quarter Notes");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Comparing all samples shows that both instances saw the change in the same block. It is
  // scheduled for clock 20, inside the block from 16 to 31, and takes effect with the next one, so
  // sample 31 is the last that must still be 0.
  EXPECT_EQ(a->samples, b->samples);
  EXPECT_EQ(a->samples[31], 0.0f) << "stopped until the block at 32";
  EXPECT_GT(a->samples[48], 0.0f) << "playing from the block at 32";
  // The order in which the instances ran. a has to come before b, because b's "MIDI In" takes at
  // clocks 0 and 5 what a sends at those same clocks.
  EXPECT_EQ(result.order, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
