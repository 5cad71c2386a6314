// A host that gives fewer pins than the module describes
// (InstanceOptions::hostPinCount): HC_PIN_COUNT answers the count, only the
// pins given get buffers, initial statuses and events, and every host call
// about another pin is refused and traced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

using modhost::Call;
using modhost::Instance;
using modhost::InstanceOptions;
using modhost::PinValue;
using recorder::Kind;

// Every option but the pin count keeps its default, so nothing is marked unconnected and no
// recording is asked for by name.
InstanceOptions givingPins(int32_t count) {
  InstanceOptions options;
  options.hostPinCount = count;
  return options;
}

struct GivenCase {
  const char* name;
  // Passed on as hostPinCount: the pins with indexes below it exist, the rest are described but
  // not given.
  int32_t given;
  // The refused calls, as "<opcode> <pin>", in the order the recorder makes them.
  std::vector<std::string> refused;
};

class HostPinCount : public testing::TestWithParam<GivenCase> {};

// Turns the trace's error entries into "<opcode> <pin>" strings, in trace order, so a test can
// compare the whole sequence with its table row. It also checks the message texts on the way, so
// calling it can add test failures of its own.
std::vector<std::string> refusedCalls(const Instance& instance) {
  std::vector<std::string> refused;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call != Call::error) continue;
    refused.push_back(std::to_string(entry.opcode) + " " + std::to_string(entry.pin));
    // Only a described pin past the host's count must have this message. With 3 pins given and 10
    // described, that is pins 3 to 9; an error about any other index is still listed, but its text
    // is not checked.
    if (entry.pin >= instance.hostPinCount() && entry.pin < instance.dspPinCount()) {
      EXPECT_NE(entry.text.find("\"" + entry.pinName + "\" was not given (the host has " +
                                std::to_string(instance.hostPinCount()) + " pins)"),
                std::string::npos)
          << entry.text;
    }
  }
  return refused;
}

TEST_P(HostPinCount, OnlyThePinsGivenAreThere) {
  const GivenCase& row = GetParam();
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary(), givingPins(row.given));
  EXPECT_EQ(instance.hostPinCount(), row.given);
  EXPECT_EQ(instance.dspPinCount(), recorder::PIN_COUNT) << "every described pin is still named";
  instance.open(44100.0f, 16);
  // Two blocks of the 16 samples given to open. Nothing is scheduled, so the status events read
  // back below are just the initial ones.
  instance.run(32);

  const recorder::Log& log = modhost_test::recorderLog();
  EXPECT_EQ(log.hostPinCount, row.given);
  // Goes over all the described pins, not just the given ones, so buffer() is also asked about
  // missing pins and has to answer with an empty buffer.
  for (int32_t pin = 0; pin < recorder::PIN_COUNT; ++pin) {
    EXPECT_EQ(log.connected[pin], pin < row.given ? 1 : 0) << "pin " << pin;
    // These two are the only pins expected to have a buffer, of one block's 16 samples. The others
    // stay at size 0 even when given.
    const bool audio = pin == recorder::LEVEL_INPUT || pin == recorder::AUDIO_OUTPUT;
    EXPECT_EQ(instance.buffer(pin).size(), audio && pin < row.given ? 16u : 0u) << "pin " << pin;
  }
  // Initial statuses for the inputs given, none for the others.
  std::vector<int32_t> statuses;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(Kind::event)) {
    if (entry.eventType == EVT_PIN_STATUS) statuses.push_back(entry.index);
  }
  std::vector<int32_t> expected;
  // Listed in ascending pin order because the comparison below is of vectors, so the order of
  // delivery counts too. With 3 pins given the expected list is 0, 1, 2.
  for (int32_t pin : {recorder::LEVEL_INPUT, recorder::MODE_INPUT, recorder::FLAG_INPUT,
                      recorder::NAME_INPUT, recorder::COUNT_INPUT}) {
    if (pin < row.given) expected.push_back(pin);
  }
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(refusedCalls(instance), row.refused);
  // Out is pin 6, so it is recorded by default only from a count of 7 up. With 0 or 3 pins it is
  // left out without an error, unlike when it is asked for by name (the Recorded case below).
  EXPECT_EQ(instance.recordedPins(), row.given > recorder::AUDIO_OUTPUT
                                         ? std::vector<std::string>{"Out"}
                                         : std::vector<std::string>{});
  EXPECT_TRUE(instance.checkGuards().empty());
}

// Open asks for the buffers of Level (0) and Out (6), then isConnected for
// every pin; the status on Flag (2) answers on Gate (7), Count (5) on
// Count Out (8), Name (4) on Name Out (9).
const std::string kBuffer = std::to_string(HC_PIN_BUFFER) + " ";
// The trailing space in these prefixes matches the separator refusedCalls puts between opcode and
// pin.
const std::string kConnected = std::to_string(HC_IS_PIN_CONNECTED) + " ";
const std::string kStatus = std::to_string(HC_SET_OUTPUT_STATUS) + " ";

// With 3 pins, Level has its buffer and only Out's is refused, then isConnected fails for 3 to 9.
// Of the inputs given only Flag answers on an output, Gate, hence the single status on 7. With 9
// pins, Name's answer on pin 9 is refused while Count's on pin 8 goes through. With none, no
// initial status arrives, so no answer is refused either.
INSTANTIATE_TEST_SUITE_P(
    HostPins, HostPinCount,
    testing::Values(GivenCase{"None",
                              0,
                              {kBuffer + "0", kBuffer + "6", kConnected + "0", kConnected + "1",
                               kConnected + "2", kConnected + "3", kConnected + "4",
                               kConnected + "5", kConnected + "6", kConnected + "7",
                               kConnected + "8", kConnected + "9"}},
                    GivenCase{"Three",
                              3,
                              {kBuffer + "6", kConnected + "3", kConnected + "4", kConnected + "5",
                               kConnected + "6", kConnected + "7", kConnected + "8",
                               kConnected + "9", kStatus + "7"}},
                    GivenCase{"AllButTheLast", 9, {kConnected + "9", kStatus + "9"}},
                    GivenCase{"All", recorder::PIN_COUNT, {}}),
    [](const testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

struct NamedCase {
  const char* name;
  const char* key;  // the key the error names
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*use)(Instance& instance);
};

class PinNotGiven : public testing::TestWithParam<NamedCase> {};

// Three pins given: Level, Mode, Flag. Anything naming Count (5) or Out (6)
// is refused with a UsageError that says which pins there are.
TEST_P(PinNotGiven, CannotBeNamed) {
  const NamedCase& row = GetParam();
  Instance instance(modhost_test::recorderLibrary(), givingPins(3));
  try {
    row.use(instance);
    // Reached only when the call returns normally. An exception of another type is not caught here
    // and fails the test through GoogleTest.
    FAIL() << "accepted";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.key(), row.key);
    EXPECT_NE(error.expected().find("not among the host's 3 pins"), std::string::npos)
        << error.expected();
    EXPECT_NE(error.expected().find("\"Level\", \"Mode\", \"Flag\""), std::string::npos)
        << error.expected();
  }
}

void openIt(Instance& instance) { instance.open(44100.0f, 16); }

INSTANTIATE_TEST_SUITE_P(
    HostPins, PinNotGiven,
    testing::Values(NamedCase{"PatchValue", "pin",
                              [](Instance& instance) {
                                // Set before open, unlike the cases that call openIt first, so the
                                // refusal does not wait for the pin's buffers or the first block.
                                instance.setPin("Count", PinValue::number(2));
                              }},
                    NamedCase{"ScheduledValue", "pin",
                              [](Instance& instance) {
                                openIt(instance);
                                instance.schedule(4, "Count", PinValue::number(2));
                              }},
                    NamedCase{"DeliveredStatus", "pin",
                              [](Instance& instance) {
                                openIt(instance);
                                instance.beginBlock();
                                // Names the pin by index instead of by name, inside a begun block;
                                // the error must still carry the key "pin" and list the pins
                                // given.
                                instance.deliverStatus(recorder::COUNT_INPUT, STREAM_ONE_CHANGE,
                                                       PinValue::number(2), 0);
                              }},
                    NamedCase{"Midi", "pin",
                              [](Instance& instance) {
                                openIt(instance);
                                instance.scheduleMidi(4, "MIDI In", 0x90);
                              }},
                    NamedCase{"Unconnected", "unconnected",
                              [](Instance&) {
                                // The options are checked when an Instance is constructed, so this
                                // case builds its own and leaves the one passed in unused. The
                                // temporary is never opened.
                                InstanceOptions options = givingPins(3);
                                options.unconnected = {"Count"};
                                Instance other(modhost_test::recorderLibrary(), options);
                              }},
                    NamedCase{"Recorded", "record",
                              [](Instance&) {
                                InstanceOptions options = givingPins(3);
                                options.record = std::vector<std::string>{"Out"};
                                Instance other(modhost_test::recorderLibrary(), options);
                              }}),
    [](const testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.name); });

TEST(HostPins, ACountOutsideTheDescribedPinsIsRefused) {
  // The values just outside each end, -1 and 11. The ends themselves, 0 and 10, are accepted, as
  // the None and All cases above show.
  for (int32_t count : {-1, recorder::PIN_COUNT + 1}) {
    try {
      Instance instance(modhost_test::recorderLibrary(), givingPins(count));
      FAIL() << count << " accepted";
    } catch (const modhost::UsageError& error) {
      EXPECT_EQ(error.key(), "hostPinCount");
      EXPECT_NE(error.expected().find("from 0 to 10"), std::string::npos) << error.expected();
    }
  }
}

}  // namespace
