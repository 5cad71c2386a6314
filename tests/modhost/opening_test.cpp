// Opening: the host describes pins until the module says no more, sets the
// sample rate and block size, opens, and then delivers one initial status at
// clock 0 for every input that is not MIDI, in index order, ahead of every
// other event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::PinValue;
using modhost_test::Echo;
using modhost_test::EchoKind;
using recorder::Kind;

struct OpenCase {
  const char* name;
  float sampleRate;
  int32_t blockSize;
};

class OpeningSequence : public testing::TestWithParam<OpenCase> {};

TEST_P(OpeningSequence, DescribeRateBlockOpenThenInitialStatuses) {
  const OpenCase& row = GetParam();
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(row.sampleRate, row.blockSize);
  instance.run(static_cast<uint32_t>(row.blockSize));

  const recorder::Log& log = modhost_test::recorderLog();
  ASSERT_EQ(log.dropped, 0);
  std::vector<recorder::Entry> sequence(log.entries, log.entries + log.count);

  // Describe requests: 0, 1, ... up to the first that describes nothing.
  size_t at = 0;
  for (int32_t index = 0; index <= recorder::PIN_COUNT; ++index, ++at) {
    ASSERT_LT(at, sequence.size());
    ASSERT_EQ(sequence[at].kind, Kind::describe) << "entry " << at;
    EXPECT_EQ(sequence[at].index, index);
    EXPECT_EQ(sequence[at].result, index < recorder::PIN_COUNT ? 1 : 0);
  }
  ASSERT_LT(at + 2, sequence.size());
  EXPECT_EQ(sequence[at].kind, Kind::sampleRate) << "no describing after the first false";
  EXPECT_EQ(sequence[at].opt, row.sampleRate);
  EXPECT_EQ(sequence[at + 1].kind, Kind::blockSize);
  EXPECT_EQ(sequence[at + 1].value, row.blockSize);
  EXPECT_EQ(sequence[at + 2].kind, Kind::open);
  at += 3;
  EXPECT_EQ(log.hostPinCount, recorder::PIN_COUNT);

  // Initial statuses: every input but the MIDI one, in index order, clock 0,
  // each with the patch value (here the defaults).
  struct Expected {
    int32_t pin;
    int64_t value;
    const char* text;
  };
  const Expected initial[] = {{recorder::LEVEL_INPUT, 0, ""},
                              {recorder::MODE_INPUT, 2, ""},
                              {recorder::FLAG_INPUT, 1, ""},
                              {recorder::NAME_INPUT, 0, "abc"},
                              {recorder::COUNT_INPUT, 7, ""}};
  for (const Expected& expected : initial) {
    ASSERT_LT(at, sequence.size());
    const recorder::Entry& entry = sequence[at++];
    ASSERT_EQ(entry.kind, Kind::event) << "pin " << expected.pin;
    EXPECT_EQ(entry.eventType, EVT_PIN_STATUS);
    EXPECT_EQ(entry.index, expected.pin);
    EXPECT_EQ(entry.status, STREAM_ONE_CHANGE);
    EXPECT_EQ(entry.clock, 0u);
    EXPECT_EQ(entry.value, expected.value) << "pin " << expected.pin;
    EXPECT_STREQ(entry.text, expected.text);
  }
  ASSERT_LT(at, sequence.size());
  EXPECT_EQ(sequence[at].kind, Kind::process) << "then the block, in one call";
  EXPECT_EQ(sequence[at].offset, 0);
  EXPECT_EQ(sequence[at].count, row.blockSize);
  EXPECT_EQ(sequence[at].clock, 0u);
  EXPECT_EQ(static_cast<int32_t>(sequence.size()), static_cast<int32_t>(at) + 1);
}

INSTANTIATE_TEST_SUITE_P(Opening, OpeningSequence,
                         testing::Values(OpenCase{"Rate44100Block64", 44100.0f, 64},
                                         OpenCase{"Rate48000Block7", 48000.0f, 7},
                                         OpenCase{"Rate8000Block1", 8000.0f, 1}),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

// Through the probe's echoes: the initial statuses come first (In, Choice,
// Sleep), then what was scheduled for clock 0, in the order it was scheduled.
TEST(Opening, InitialStatusesComeBeforeEventsAtClockZero) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.scheduleMidi(0, "MIDI In", 0x407090);  // note 0x70
  instance.schedule(0, "Choice", PinValue::text("Five"));
  instance.run(64);

  const std::vector<Echo> expected = {{0, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                      {0, EchoKind::status, 1, STREAM_ONE_CHANGE},
                                      {0, EchoKind::status, 2, STREAM_ONE_CHANGE},
                                      {0, EchoKind::midi, 3, 0x70},
                                      {0, EchoKind::status, 1, STREAM_ONE_CHANGE}};
  EXPECT_EQ(modhost_test::echoes(instance), expected);
}

struct StreamStartCase {
  const char* name;
  uint32_t streamAt;
  std::vector<Echo> statusesOfIn;  // the status echoes of pin 0 ("In") in the first block
};

class InitialStatusOfAStreamedInput : public testing::TestWithParam<StreamStartCase> {};

// An input streamed from clock 0 starts as STREAM_RUNNING (its one status at
// clock 0: the initial status is the stream's start); one streamed later
// starts as a single change and runs from its stream's clock. Either ends
// with a single change after its last sample.
TEST_P(InitialStatusOfAStreamedInput, IsRunningOnlyFromClockZero) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.scheduleStream(GetParam().streamAt, "In", {0.1f, 0.2f, 0.3f, 0.4f});
  instance.run(64);
  std::vector<Echo> ofIn;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.kind == EchoKind::status && echo.pin == 0) ofIn.push_back(echo);
  }
  EXPECT_EQ(ofIn, GetParam().statusesOfIn);
  const std::vector<float> copy = instance.recorded("Copy");
  const uint32_t at = GetParam().streamAt;
  EXPECT_EQ(copy[at], 0.1f);
  EXPECT_EQ(copy[at + 3], 0.4f);
  EXPECT_EQ(copy[at + 10], 0.4f) << "the last sample holds";
}

INSTANTIATE_TEST_SUITE_P(
    Opening, InitialStatusOfAStreamedInput,
    testing::Values(StreamStartCase{"FromClockZero",
                                    0,
                                    {{0, EchoKind::status, 0, STREAM_RUNNING},
                                     {4, EchoKind::status, 0, STREAM_ONE_CHANGE}}},
                    StreamStartCase{"Later",
                                    5,
                                    {{0, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                     {5, EchoKind::status, 0, STREAM_RUNNING},
                                     {9, EchoKind::status, 0, STREAM_ONE_CHANGE}}}),
    [](const testing::TestParamInfo<StreamStartCase>& info) {
      return std::string(info.param.name);
    });

// A change at clock 0 listed before a stream that starts at clock 0: the
// stream then follows the change, so it must announce itself again.
TEST(Opening, StreamAfterAChangeAtClockZeroIsAnnounced) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.schedule(0, "In", PinValue::number(0.3));
  instance.scheduleStream(0, "In", {0.1f, 0.2f, 0.3f, 0.4f});
  instance.run(64);
  std::vector<Echo> ofIn;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.kind == EchoKind::status && echo.pin == 0) ofIn.push_back(echo);
  }
  ASSERT_GE(ofIn.size(), 3u);
  EXPECT_EQ(ofIn[ofIn.size() - 2], (Echo{0, EchoKind::status, 0, STREAM_RUNNING}))
      << "the pin streams from clock 0 on; its last status at 0 says so";
  EXPECT_EQ(ofIn.back(), (Echo{4, EchoKind::status, 0, STREAM_ONE_CHANGE}));
  EXPECT_EQ(instance.recorded("Copy")[0], 0.1f);
}

// The initial status of "Choice" makes the probe report its clock output
// as running: the trace holds that call at clock 0, between the echoes.
TEST(Opening, TraceHoldsTheModulesAnswersToTheInitialStatuses) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.run(64);
  std::vector<std::string> calls;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call == modhost::Call::sendMidi || entry.call == modhost::Call::sendStatus) {
      EXPECT_EQ(entry.clock, 0u);
      calls.push_back(std::string(modhost::callName(entry.call)) + " " + entry.pinName);
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"sendMidi MIDI Out", "sendMidi MIDI Out",
                                             "sendStatus Stretch Clock", "sendMidi MIDI Out"}));
}

}  // namespace
