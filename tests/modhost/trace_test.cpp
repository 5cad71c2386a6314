// The trace: what a module does to the host, in order, with its clock; a
// status on an output that is not audio carries the pin's value; MIDI
// carries its message and bytes. Also the connected flags the host reports.
#include "core/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"
#include "run/trace_json.h"

namespace {

using modhost_test::PrintTo;

using modhost::Call;
using modhost::Instance;
using modhost::InstanceOptions;
using modhost::PinValue;
using modhost::TraceEntry;
using modhost::TraceValue;

// Runs modules in an Instance and compares the trace they leave with expected entries, several of
// them in JSON form too. A test builds the instance, opens it, schedules events at given clocks,
// runs it and only then filters the trace by the kind of call. The recorder library serves the
// connected flags and the statuses with values, the probe serves audio status, MIDI and sleep. The
// recorder's log is shared between tests and is cleared before its instance is built. midiBytes is
// checked on its own, without an instance.
struct ConnectedCase {
  const char* name;
  std::vector<std::string> unconnected;
};

class ConnectedFlags : public testing::TestWithParam<ConnectedCase> {};

TEST_P(ConnectedFlags, UnconnectedPinsReportZero) {
  modhost_test::clearRecorderLog();
  InstanceOptions options;
  // Must be filled in before the instance is built, as the constructor takes the options and the
  // module asks for its flags by the end of open.
  options.unconnected = GetParam().unconnected;
  Instance instance(modhost_test::recorderLibrary(), options);
  instance.open(44100.0f, 16);

  const recorder::Log& log = modhost_test::recorderLog();
  const auto queries = modhost_test::callsOf(instance.trace(), Call::isConnected);
  // The recorder asks once for each pin. ASSERT, because the loop below uses the pin number as an
  // index into these entries.
  ASSERT_EQ(queries.size(), static_cast<size_t>(recorder::PIN_COUNT));
  for (int32_t pin = 0; pin < recorder::PIN_COUNT; ++pin) {
    const std::string& name = instance.dspPin(pin).name;
    bool wired = true;
    // Stays true unless one of the listed names matches, so an empty list leaves each pin wired.
    // In SomeInputsAndOutputs, "Gate" passes the first two names and turns false at the third.
    for (const std::string& unwired : GetParam().unconnected) wired = wired && unwired != name;
    EXPECT_EQ(log.connected[pin], wired ? 1 : 0) << name;
    EXPECT_EQ(queries[static_cast<size_t>(pin)].pin, pin);
    // The same answer is checked three ways: as the module logged it, as the trace holds it (both
    // 1 or 0), and as a boolean in the JSON.
    EXPECT_EQ(queries[static_cast<size_t>(pin)].result, wired ? 1 : 0) << name;
    const modhost::OrderedJson json = modhost::traceEntryJson(queries[static_cast<size_t>(pin)]);
    EXPECT_EQ(json["pin"], name);
    EXPECT_EQ(json["connected"], wired);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trace, ConnectedFlags,
    testing::Values(ConnectedCase{"AllWired", {}},
                    ConnectedCase{"SomeInputsAndOutputs", {"Level", "MIDI In", "Gate"}},
                    ConnectedCase{"LastPin", {"Name Out"}}),
    [](const testing::TestParamInfo<ConnectedCase>& info) { return std::string(info.param.name); });

TEST(Trace, UnknownUnconnectedPinIsAUsageError) {
  InstanceOptions options;
  options.unconnected = {"Nowhere"};
  // The instance is constructed inside the macro because the constructor itself must throw: a
  // wrong name is noticed before anything is opened.
  EXPECT_THROW(Instance instance(modhost_test::recorderLibrary(), options), modhost::UsageError);
}

// The recorder answers each status on Flag, Count and Name with a status on
// Gate, Count Out and Name Out, whose fields then hold the new values.
TEST(Trace, StatusOnNonAudioOutputsCarriesTheValue) {
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, 16);
  instance.schedule(10, "Flag", PinValue::boolean(false));
  instance.schedule(20, "Count", PinValue::number(21));
  // Two events share clock 30. Name is scheduled before Flag, and the expected list has their
  // answers in that order.
  instance.schedule(30, "Name", PinValue::text("xy"));
  instance.schedule(30, "Flag", PinValue::boolean(true));
  instance.run(48);

  struct Expected {
    uint32_t clock;
    std::string pin;
    TraceValue value;
  };
  // The values are spelled with their exact types because two variants are equal only when they
  // hold the same alternative. The three entries at clock 0 come before any scheduled event; after
  // that each event yields one status, such as Count 21 giving Count Out 42 at clock 20.
  const std::vector<Expected> expected = {
      {0, "Gate", int64_t{1}},        {0, "Name Out", std::string("abc")},
      {0, "Count Out", int64_t{14}},  {10, "Gate", int64_t{0}},
      {20, "Count Out", int64_t{42}}, {30, "Name Out", std::string("xy")},
      {30, "Gate", int64_t{1}}};
  const auto statuses = modhost_test::callsOf(instance.trace(), Call::sendStatus);
  // Stops on a wrong count, since the loop indexes both lists together.
  ASSERT_EQ(statuses.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(statuses[i].clock, expected[i].clock) << i;
    EXPECT_EQ(statuses[i].pinName, expected[i].pin) << i;
    EXPECT_EQ(statuses[i].status, STREAM_ONE_CHANGE) << i;
    EXPECT_EQ(statuses[i].value, expected[i].value) << i;
  }
}

// A status on an audio output has no value; its clock is the one the
// module gave.
TEST(Trace, StatusOnAudioOutputHasNoValue) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  // Clock 37 lies inside the block 0 to 63, so the second status shows that the event's own clock
  // is kept and not the start of the block.
  instance.schedule(37, "Choice", PinValue::text("Six"));
  instance.run(64);
  const auto statuses = modhost_test::callsOf(instance.trace(), Call::sendStatus);
  ASSERT_EQ(statuses.size(), 2u);
  for (const TraceEntry& status : statuses) {
    EXPECT_EQ(status.pinName, "Stretch Clock");
    EXPECT_EQ(status.status, STREAM_RUNNING);
    // std::monostate is the alternative that stands for no value. In JSON the key is then left out
    // altogether, not written as null.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(status.value));
    EXPECT_FALSE(modhost::traceEntryJson(status).contains("value"));
  }
  EXPECT_EQ(statuses[0].clock, 0u);
  EXPECT_EQ(statuses[1].clock, 37u);
  const modhost::OrderedJson json = modhost::traceEntryJson(statuses[1]);
  EXPECT_EQ(json["clock"], 37);
  EXPECT_EQ(json["call"], "sendStatus");
  EXPECT_EQ(json["pin"], "Stretch Clock");
  EXPECT_EQ(json["status"], "STREAM_RUNNING");
}

TEST(Trace, StatusValuesInJson) {
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, 16);
  instance.run(16);
  std::vector<modhost::OrderedJson> values;
  for (const TraceEntry& status : modhost_test::callsOf(instance.trace(), Call::sendStatus)) {
    values.push_back(modhost::traceEntryJson(status)["value"]);
  }
  // In the order sent: Gate's status appears as the number 1, not as true, and a text as a plain
  // JSON string.
  EXPECT_EQ(values, (std::vector<modhost::OrderedJson>{1, "abc", 14}));
}

struct MidiBytesCase {
  const char* name;
  // The status is in the lowest byte, the first data byte above it, then the second: 0x643C90 is
  // 90, 3C, 64.
  uint32_t message;
  std::vector<uint8_t> bytes;
};

class MidiMessageBytes : public testing::TestWithParam<MidiBytesCase> {};

TEST_P(MidiMessageBytes, AsManyAsTheStatusCallsFor) {
  EXPECT_EQ(modhost::midiBytes(GetParam().message), GetParam().bytes);
}

// The count depends on the status and not on which bytes are zero: PitchBend keeps its 00 in the
// middle, while ProgramChange and ChannelPressure stop after one data byte and Clock is its status
// alone.
INSTANTIATE_TEST_SUITE_P(
    Trace, MidiMessageBytes,
    testing::Values(MidiBytesCase{"NoteOn", 0x643C90, {0x90, 0x3C, 0x64}},
                    MidiBytesCase{"Controller", 0x7F07B3, {0xB3, 0x07, 0x7F}},
                    MidiBytesCase{"PitchBend", 0x4000E0, {0xE0, 0x00, 0x40}},
                    MidiBytesCase{"ProgramChange", 0x05C2, {0xC2, 0x05}},
                    MidiBytesCase{"ChannelPressure", 0x30D0, {0xD0, 0x30}},
                    MidiBytesCase{"SongPosition", 0x0201F2, {0xF2, 0x01, 0x02}},
                    MidiBytesCase{"Clock", 0xF8, {0xF8}}),
    [](const testing::TestParamInfo<MidiBytesCase>& info) { return std::string(info.param.name); });

// The probe echoes MIDI: the trace holds each sendMidi with its clock,
// message and bytes.
TEST(Trace, SendMidiEntries) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  // Drops what the open left in the trace, so that the entries below come from the run.
  instance.clearTrace();
  instance.scheduleMidi(5, "MIDI In", 0x643C90);
  instance.scheduleMidi(70, "MIDI In", 0x0040B0);
  instance.run(128);
  std::vector<TraceEntry> midi;
  for (const TraceEntry& entry : modhost_test::callsOf(instance.trace(), Call::sendMidi)) {
    // Both scheduled events lie after clock 0, so anything the probe sends at the very start is
    // left out of the count.
    if (entry.clock > 0) midi.push_back(entry);
  }
  ASSERT_EQ(midi.size(), 2u);
  // Echo: Note On, channel 1 (MIDI), note 3 (the pin), velocity the first data byte.
  const uint32_t first = 0x91u | (3u << 8) | (0x3Cu << 16);
  const uint32_t second = 0x91u | (3u << 8) | (0x40u << 16);
  EXPECT_EQ(midi[0].clock, 5u);
  EXPECT_EQ(midi[0].message, first);
  EXPECT_EQ(midi[0].pinName, "MIDI Out");
  EXPECT_EQ(midi[1].clock, 70u);
  // The host's own clock stands at 70 too, not at 64 where the block began: the block is split at
  // the event.
  EXPECT_EQ(midi[1].hostClock, 70u);
  EXPECT_EQ(midi[1].message, second);

  const modhost::OrderedJson json = modhost::traceEntryJson(midi[0]);
  EXPECT_EQ(json["call"], "sendMidi");
  EXPECT_EQ(json["clock"], 5);
  EXPECT_EQ(json["pin"], "MIDI Out");
  EXPECT_EQ(json["message"], first);
  // The bytes run from the lowest upwards, so 0x3C0391 is listed as 0x91, 3, 0x3C.
  EXPECT_EQ(json["bytes"], (modhost::OrderedJson{0x91, 3, 0x3C}));
}

// Everything the module does is in the trace in order: the probe's open
// asks for its table and installs its function, every call asks for the
// transport, and a Sleep request follows the call that made it.
TEST(Trace, CallsInOrderWithClocks) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 32);
  instance.schedule(40, "Sleep", PinValue::boolean(true));
  instance.run(96);
  std::vector<std::string> calls;
  for (const TraceEntry& entry : instance.trace()) {
    // MIDI and statuses have tests of their own above; leaving them out keeps the list to the
    // calls whose order matters here.
    if (entry.call == Call::sendMidi || entry.call == Call::sendStatus) continue;
    calls.push_back(std::string(modhost::callName(entry.call)) + "@" +
                    std::to_string(entry.hostClock));
  }
  // The run covers 0 to 95 in blocks of 32, split at 40 by the Sleep event, hence transport
  // requests at 0, 32 and 40. There is none at 64, because the module has been asleep since its
  // request at 40.
  EXPECT_EQ(calls, (std::vector<std::string>{"pinCount@0", "sharedTable@0", "setSubProcess@0",
                                             "timeInfo@0", "timeInfo@32", "timeInfo@40",
                                             "requestSleep@40"}));
  const auto counts = modhost_test::callsOf(instance.trace(), Call::pinCount);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(modhost::traceEntryJson(counts[0])["count"], 10);
}

}  // namespace
