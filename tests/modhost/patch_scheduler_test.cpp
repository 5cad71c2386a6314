// The patch scheduler's rules, each on the smallest patch of test fixtures
// that shows it: wire order and same-block samples, statuses crossing a wire
// and splitting the downstream's block, sleep and waking, MIDI across block
// boundaries and merged from several wires, the initial statuses of wired
// inputs, what HC_IS_PIN_CONNECTED answers, and the wires refused.
#include "core/patch_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost::Call;
using modhost::Instance;
using modhost::InstanceOptions;
using modhost::PatchScheduler;
using modhost::PinValue;
using modhost::TraceEntry;
using modhost_test::Echo;
using modhost_test::EchoKind;
using modhost_test::PrintTo;
using modhost_test::Stretch;

std::shared_ptr<modhost::Library> fixture(const std::string& name) {
  return modhost::Library::load(modhost_test::testModulePath(name));
}

size_t add(PatchScheduler& patch, const std::string& name,
           std::shared_ptr<modhost::Library> library, InstanceOptions options = {}) {
  return patch.add(name, std::make_unique<Instance>(std::move(library), std::move(options)));
}

// "instance.pin" to the instance's index and the pin's DSP index.
std::pair<size_t, int32_t> end(const PatchScheduler& patch, const std::string& text) {
  const size_t dot = text.find('.');
  const size_t instance = patch.find(text.substr(0, dot));
  EXPECT_LT(instance, patch.size()) << text;
  return {instance, patch.instance(instance).pin(text.substr(dot + 1)).dspIndex};
}

void connect(PatchScheduler& patch, const std::string& from, const std::string& to) {
  const auto [fromInstance, fromPin] = end(patch, from);
  const auto [toInstance, toPin] = end(patch, to);
  patch.connect(fromInstance, fromPin, toInstance, toPin);
}

std::vector<Echo> echoesOf(const Instance& instance, EchoKind kind, int32_t pin) {
  std::vector<Echo> result;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.kind == kind && echo.pin == pin) result.push_back(echo);
  }
  return result;
}

std::vector<TraceEntry> statusesOf(const Instance& instance, const std::string& pin) {
  std::vector<TraceEntry> result;
  for (const TraceEntry& entry : modhost_test::callsOf(instance.trace(), Call::sendStatus)) {
    if (entry.pinName == pin) result.push_back(entry);
  }
  return result;
}

constexpr int32_t kProbeIn = 0;
constexpr int32_t kProbeMidiIn = 3;
constexpr int32_t kStatus = STREAM_ONE_CHANGE;
constexpr int32_t kRunning = STREAM_RUNNING;

// The downstream comes first in the file: the wire, not the file, puts the
// upstream first, so the downstream's input holds the upstream's samples of
// the same block, not the block before.
TEST(PatchWireOrder, DownstreamSeesTheSameBlock) {
  PatchScheduler patch;
  add(patch, "down", modhost_test::probe());
  add(patch, "up", modhost_test::probe());
  connect(patch, "up.Copy", "down.In");
  patch.open(48000.0f, 64);
  std::vector<float> ramp;
  for (int k = 0; k < 200; ++k) ramp.push_back(0.001f * static_cast<float>(k));
  patch.instance(1).scheduleStream(30, "In", ramp);
  patch.run(256);

  EXPECT_EQ(patch.order(), (std::vector<size_t>{1, 0}));
  const std::vector<float> upstream = patch.instance(1).recorded("Copy");
  ASSERT_EQ(upstream.size(), 256u);
  EXPECT_EQ(upstream[30], 0.0f);
  EXPECT_EQ(upstream[229], ramp.back());
  EXPECT_EQ(patch.instance(0).recorded("Copy"), upstream);
}

// Each time the first instance in file order whose upstreams have all run.
TEST(PatchWireOrder, TopologicalWithTiesInFileOrder) {
  PatchScheduler patch;
  add(patch, "c", modhost_test::probe());
  add(patch, "a", modhost_test::probe());
  add(patch, "d", modhost_test::probe());
  add(patch, "b", modhost_test::probe());
  connect(patch, "a.Copy", "c.In");
  connect(patch, "b.MIDI Out", "c.MIDI In");
  connect(patch, "d.Copy", "b.In");
  patch.open(48000.0f, 16);
  EXPECT_EQ(patch.order(), (std::vector<size_t>{1, 2, 3, 0}));
}

// truth.Out reports each change of truth.In; each report reaches probe.In as
// its status at the same clock, and the probe's block is split there.
TEST(PatchStatus, CrossesTheWireAndSplitsTheBlock) {
  PatchScheduler patch;
  add(patch, "truth", fixture("truthful"));
  add(patch, "probe", modhost_test::probe());
  connect(patch, "truth.Out", "probe.In");
  patch.open(48000.0f, 64);
  patch.instance(0).schedule(100, "In", PinValue::number(0.5));
  patch.instance(0).scheduleStream(200, "In", std::vector<float>(50, -0.25f));
  patch.run(320);

  const Instance& truth = patch.instance(0);
  const Instance& probe = patch.instance(1);
  std::vector<uint32_t> sent;
  for (const TraceEntry& entry : statusesOf(truth, "Out")) sent.push_back(entry.clock);
  ASSERT_EQ(sent, (std::vector<uint32_t>{0, 100, 200, 250}));
  EXPECT_EQ(echoesOf(probe, EchoKind::status, kProbeIn),
            (std::vector<Echo>{{0, EchoKind::status, kProbeIn, kStatus},
                               {100, EchoKind::status, kProbeIn, kStatus},
                               {200, EchoKind::status, kProbeIn, kRunning},
                               {250, EchoKind::status, kProbeIn, kStatus}}));
  EXPECT_EQ(
      modhost_test::probeStretches(probe),
      (std::vector<Stretch>{
          {0, 64}, {64, 36}, {100, 28}, {128, 64}, {192, 8}, {200, 50}, {250, 6}, {256, 64}}));
  // The probe copies what it gets: the upstream's samples at the same clocks.
  const std::vector<float> out = truth.recorded("Out");
  EXPECT_EQ(probe.recorded("Copy"), out);
  EXPECT_EQ(out[99], 0.0f);
  EXPECT_EQ(out[100], 0.25f);
  EXPECT_EQ(out[200], -0.125f);
  EXPECT_EQ(out[250], -0.125f);
}

// Values of outputs that are not audio travel with their statuses: the
// recorder answers Flag, Count and Name with Gate, Count Out (twice the
// count) and Name Out. The first values cross as initial statuses.
TEST(PatchStatus, CarriesTheValuesOfOutputsThatAreNotAudio) {
  PatchScheduler patch;
  add(patch, "first", modhost_test::recorderLibrary());
  add(patch, "second", modhost_test::recorderLibrary());
  connect(patch, "first.Gate", "second.Flag");
  connect(patch, "first.Count Out", "second.Count");
  connect(patch, "first.Name Out", "second.Name");
  patch.open(48000.0f, 32);
  Instance& first = patch.instance(0);
  first.schedule(40, "Count", PinValue::number(5));
  first.schedule(41, "Name", PinValue::text("hello"));
  first.schedule(70, "Flag", PinValue::boolean(false));
  patch.run(96);

  const Instance& second = patch.instance(1);
  auto values = [&](const std::string& pin) {
    std::vector<std::pair<uint32_t, modhost::TraceValue>> result;
    for (const TraceEntry& entry : statusesOf(second, pin))
      result.push_back({entry.clock, entry.value});
    return result;
  };
  using Values = std::vector<std::pair<uint32_t, modhost::TraceValue>>;
  EXPECT_EQ(values("Count Out"), (Values{{0, int64_t{28}}, {40, int64_t{20}}}));
  EXPECT_EQ(values("Name Out"), (Values{{0, std::string("abc")}, {41, std::string("hello")}}));
  EXPECT_EQ(values("Gate"), (Values{{0, int64_t{1}}, {70, int64_t{0}}}));
  EXPECT_EQ(second.pinValue("Count").integer, 10);
  EXPECT_EQ(second.pinValue("Name").text, "hello");
  EXPECT_EQ(second.pinValue("Flag").integer, 0);
}

// truth sleeps once its input has been still for a block. Its buffer keeps
// its last samples, the probe below it keeps processing that held value, and
// the truth between them is not woken: no status comes. A change on the
// first wakes it, its status wakes the second at the same clock.
TEST(PatchSleep, HeldValueFlowsOnAndAnEventWakesTheChain) {
  PatchScheduler patch;
  add(patch, "first", fixture("truthful"));
  add(patch, "second", fixture("truthful"));
  add(patch, "probe", modhost_test::probe());
  connect(patch, "first.Out", "second.In");
  connect(patch, "second.Out", "probe.In");
  patch.instance(0).setPin("In", PinValue::number(0.6));
  patch.open(48000.0f, 64);
  patch.instance(0).schedule(1000, "In", PinValue::number(0.8));
  patch.run(960);

  Instance& first = patch.instance(0);
  Instance& second = patch.instance(1);
  const Instance& probe = patch.instance(2);
  EXPECT_TRUE(first.sleeping());
  EXPECT_TRUE(second.sleeping());
  EXPECT_FALSE(probe.sleeping());
  EXPECT_EQ(statusesOf(second, "Out").size(), 1u)
      << "the second reported once, at clock 0, and was not woken while the first slept";

  patch.run(128);
  const std::vector<TraceEntry> statuses = statusesOf(second, "Out");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].clock, 1000u);
  EXPECT_EQ(statuses[1].hostClock, 1000u) << "woken by the first's status, at its clock";

  // The probe never slept: a call for every block, split at 1000 where the
  // second's status reached it.
  std::vector<uint32_t> calls;
  for (uint32_t block = 0; block < 1088; block += 64) {
    calls.push_back(block);
    if (block == 960) calls.push_back(1000);
  }
  EXPECT_EQ(modhost_test::probeCallClocks(probe), calls);
  const std::vector<float> copy = probe.recorded("Copy");
  ASSERT_EQ(copy.size(), 1088u);
  for (uint32_t clock = 0; clock < 1088; ++clock) {
    ASSERT_EQ(copy[clock], clock < 1000 ? 0.15f : 0.2f) << "clock " << clock;
  }
}

// faulty_midi_clock echoes each message a sample late and then at its clock:
// a message at 63 leaves at 64, in the next block, and at 63. Each reaches
// the probe at its clock, in the block that holds it.
TEST(PatchMidi, CrossesAtItsClockAcrossBlocks) {
  PatchScheduler patch;
  add(patch, "late", fixture("faulty_midi_clock"));
  add(patch, "probe", modhost_test::probe());
  connect(patch, "late.MIDI Out", "probe.MIDI In");
  patch.open(48000.0f, 64);
  patch.instance(0).scheduleMidi(63, "MIDI In", 0x403C90);
  patch.instance(0).scheduleMidi(127, "MIDI In", 0x403E90);
  patch.run(192);

  const Instance& probe = patch.instance(1);
  EXPECT_EQ(echoesOf(probe, EchoKind::midi, kProbeMidiIn),
            (std::vector<Echo>{{63, EchoKind::midi, kProbeMidiIn, 60},
                               {64, EchoKind::midi, kProbeMidiIn, 60},
                               {127, EchoKind::midi, kProbeMidiIn, 62},
                               {128, EchoKind::midi, kProbeMidiIn, 62}}));
  EXPECT_EQ(modhost_test::probeStretches(probe),
            (std::vector<Stretch>{{0, 63}, {63, 1}, {64, 63}, {127, 1}, {128, 64}}));
  std::vector<uint32_t> hostClocks;
  for (const TraceEntry& entry : modhost_test::callsOf(probe.trace(), Call::sendMidi)) {
    if ((entry.message & 0x0F) == 1) hostClocks.push_back(entry.hostClock);
  }
  EXPECT_EQ(hostClocks, (std::vector<uint32_t>{63, 64, 127, 128}))
      << "each delivered when the probe's clock reached it";
}

// Two wires into one MIDI input merge in clock order; at one clock the
// earlier wire's message comes first, whichever instance runs first.
TEST(PatchMidi, WiresIntoOneInputMergeInClockThenWireOrder) {
  PatchScheduler patch;
  add(patch, "u1", fixture("truthful"));
  add(patch, "u2", fixture("truthful"));
  add(patch, "probe", modhost_test::probe());
  connect(patch, "u2.MIDI Out", "probe.MIDI In");
  connect(patch, "u1.MIDI Out", "probe.MIDI In");
  patch.open(48000.0f, 64);
  Instance& u1 = patch.instance(0);
  Instance& u2 = patch.instance(1);
  u1.scheduleMidi(10, "MIDI In", 0x400190);
  u2.scheduleMidi(10, "MIDI In", 0x400290);
  u1.scheduleMidi(5, "MIDI In", 0x400390);
  u2.scheduleMidi(70, "MIDI In", 0x400490);
  u1.scheduleMidi(70, "MIDI In", 0x400590);
  u1.scheduleMidi(71, "MIDI In", 0x400690);
  patch.run(128);

  EXPECT_EQ(patch.order(), (std::vector<size_t>{0, 1, 2}));
  std::vector<std::pair<uint32_t, int32_t>> got;
  for (const Echo& echo : echoesOf(patch.instance(2), EchoKind::midi, kProbeMidiIn)) {
    got.push_back({echo.clock, echo.detail});
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int32_t>>{
                     {5, 3}, {10, 2}, {10, 1}, {70, 4}, {70, 5}, {71, 6}}));
}

// A wired input's initial status is the upstream's last status for clock 0,
// or STREAM_ONE_CHANGE with the output's value at clock 0 when it sets none.
TEST(PatchInitialStatus, FollowsTheUpstreamsFirstStatus) {
  PatchScheduler patch;
  add(patch, "truth", fixture("truthful"));
  add(patch, "probe", modhost_test::probe());
  connect(patch, "truth.Out", "probe.In");
  patch.open(48000.0f, 64);
  patch.instance(0).scheduleStream(0, "In", std::vector<float>(100, 0.5f));
  patch.run(128);
  EXPECT_EQ(echoesOf(patch.instance(1), EchoKind::status, kProbeIn),
            (std::vector<Echo>{{0, EchoKind::status, kProbeIn, kRunning},
                               {100, EchoKind::status, kProbeIn, kStatus}}))
      << "one status at clock 0, the upstream's STREAM_RUNNING";
}

TEST(PatchInitialStatus, WithoutAStatusTheValueAtClockZero) {
  {
    // The probe reports nothing on Copy: the input below starts as a change.
    PatchScheduler patch;
    add(patch, "up", modhost_test::probe());
    add(patch, "down", modhost_test::probe());
    connect(patch, "up.Copy", "down.In");
    patch.instance(0).setPin("In", PinValue::number(0.3));
    patch.open(48000.0f, 64);
    patch.run(64);
    EXPECT_EQ(echoesOf(patch.instance(1), EchoKind::status, kProbeIn),
              (std::vector<Echo>{{0, EchoKind::status, kProbeIn, kStatus}}));
    EXPECT_EQ(patch.instance(1).recorded("Copy"), std::vector<float>(64, 0.3f));
  }
  {
    // quiet_start holds its first value in its field without a status; the
    // recorder's Mode starts from that value, and takes the later change.
    modhost_test::clearRecorderLog();
    PatchScheduler patch;
    add(patch, "quiet", fixture("quiet_start"));
    add(patch, "recorder", modhost_test::recorderLibrary());
    connect(patch, "quiet.Choice Out", "recorder.Mode");
    patch.instance(0).setPin("Choice In", PinValue::text("C"));
    patch.open(48000.0f, 64);
    patch.instance(0).schedule(90, "Choice In", PinValue::text("A"));
    patch.run(128);
    EXPECT_EQ(statusesOf(patch.instance(0), "Choice Out").size(), 1u);
    std::vector<std::pair<uint32_t, int64_t>> mode;
    for (const recorder::Entry& entry : modhost_test::recorderEntries(recorder::Kind::event)) {
      if (entry.eventType == EVT_PIN_STATUS && entry.index == recorder::MODE_INPUT) {
        EXPECT_EQ(entry.status, STREAM_ONE_CHANGE);
        mode.push_back({entry.clock, entry.value});
      }
    }
    EXPECT_EQ(mode, (std::vector<std::pair<uint32_t, int64_t>>{{0, 2}, {90, 0}}));
  }
}

// Inputs are wired unless the instance lists them as unconnected; outputs
// are wired when a wire leaves them or the host records them.
TEST(PatchConnected, UnwiredOutputsAreNotConnected) {
  PatchScheduler patch;
  InstanceOptions options;
  options.unconnected = {"Mode"};
  const size_t first = add(patch, "first", modhost_test::recorderLibrary(), options);
  add(patch, "second", modhost_test::recorderLibrary());
  connect(patch, "first.Gate", "second.Flag");
  patch.markRecorded(first, patch.instance(first).pin("Out").dspIndex);
  patch.open(48000.0f, 32);

  std::vector<std::pair<std::string, int64_t>> connected;
  for (const TraceEntry& entry :
       modhost_test::callsOf(patch.instance(0).trace(), Call::isConnected)) {
    connected.push_back({entry.pinName, entry.result});
  }
  EXPECT_EQ(connected, (std::vector<std::pair<std::string, int64_t>>{{"Level", 1},
                                                                     {"Mode", 0},
                                                                     {"Flag", 1},
                                                                     {"MIDI In", 1},
                                                                     {"Name", 1},
                                                                     {"Count", 1},
                                                                     {"Out", 1},
                                                                     {"Gate", 1},
                                                                     {"Count Out", 0},
                                                                     {"Name Out", 0}}));
}

struct RefusedWire {
  const char* name;
  std::vector<std::pair<const char*, const char*>> wires;  // the last one, or open, is refused
  std::string key;
  std::string message;
};

class PatchRefusesWire : public testing::TestWithParam<RefusedWire> {};

TEST_P(PatchRefusesWire, NamingTheWiresConcerned) {
  const RefusedWire& row = GetParam();
  PatchScheduler patch;
  add(patch, "a", modhost_test::probe());
  add(patch, "b", modhost_test::probe());
  add(patch, "c", fixture("truthful"));
  add(patch, "d", fixture("truthful"));
  try {
    for (const auto& [from, to] : row.wires) connect(patch, from, to);
    patch.open(48000.0f, 64);
    FAIL() << "the patch was taken";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.key(), row.key);
    EXPECT_EQ(error.expected(), row.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchRefusesWire,
    testing::Values(
        RefusedWire{"datatypes",
                    {{"a.MIDI Out", "b.In"}},
                    "wires[0]",
                    "\"a.MIDI Out\" -> \"b.In\" joins a DT_MIDI output to a DT_FSAMPLE input; "
                    "expected pins of one datatype"},
        RefusedWire{"second_wire",
                    {{"a.Copy", "c.In"}, {"a.MIDI Out", "b.MIDI In"}, {"b.Copy", "c.In"}},
                    "wires[2]",
                    "\"b.Copy\" -> \"c.In\": \"c.In\" has a wire already (wires[0], \"a.Copy\" "
                    "-> \"c.In\"); expected one wire into an input that is not MIDI"},
        RefusedWire{"from_input",
                    {{"a.In", "b.In"}},
                    "wires[0].from",
                    "\"a.In\" is an input; expected an output to wire from"},
        RefusedWire{"to_output",
                    {{"a.Copy", "b.Copy"}},
                    "wires[0].to",
                    "\"b.Copy\" is an output; expected an input to wire to"},
        RefusedWire{"self_loop",
                    {{"a.Copy", "a.In"}},
                    "wires",
                    "wires[0] (\"a.Copy\" -> \"a.In\") makes a loop; expected wires without a "
                    "loop"},
        RefusedWire{"loop_of_two",
                    {{"a.Copy", "b.In"}, {"b.MIDI Out", "c.MIDI In"}, {"c.MIDI Out", "b.MIDI In"}},
                    "wires",
                    "wires[1] (\"b.MIDI Out\" -> \"c.MIDI In\") and wires[2] (\"c.MIDI Out\" -> "
                    "\"b.MIDI In\") make a loop; expected wires without a loop"},
        RefusedWire{"loop_of_three",
                    {{"d.Out", "a.In"},
                     {"a.MIDI Out", "b.MIDI In"},
                     {"b.MIDI Out", "c.MIDI In"},
                     {"c.MIDI Out", "a.MIDI In"}},
                    "wires",
                    "wires[1] (\"a.MIDI Out\" -> \"b.MIDI In\"), wires[2] (\"b.MIDI Out\" -> "
                    "\"c.MIDI In\") and wires[3] (\"c.MIDI Out\" -> \"a.MIDI In\") make a loop; "
                    "expected wires without a loop"}),
    [](const testing::TestParamInfo<RefusedWire>& info) { return std::string(info.param.name); });

}  // namespace
