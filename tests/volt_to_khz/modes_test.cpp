// The four modes through modhost: which value each call converts, the output
// statuses, sleep, and the edges of a call (no samples, start values).
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "pitch_tables.h"
#include "volt_to_khz_host.h"

namespace {

using namespace volt_test;

constexpr int32_t kBlock = 64;

class VoltToKhzModes : public testing::Test {
 protected:
  // The expected outputs come from the module's own conversion (the
  // conversion itself is tested against an independent one elsewhere).
  static void SetUpTestSuite() { volt_to_khz::buildTables(); }
};

float convert(float x) { return volt_to_khz::convertSample(x); }

enum class Converts {
  everySample,     // each output sample from the input sample at its clock
  heldAtStatus,    // the input at its last status change, for every sample
  firstOfEachCall  // the input at the first sample of each call
};

struct ModeCase {
  const char* name;
  PinValue mode;
  Converts whileStreaming;
  std::vector<Status> statuses;  // every status of the run, in order
};

constexpr int32_t ONE = STREAM_ONE_CHANGE;
constexpr int32_t RUN = STREAM_RUNNING;

// A static input (0.2) from clock 0, a 256-sample ramp streamed from 128,
// and the static change to its last sample at 384. Blocks of 64, so every
// call while the ramp streams is one whole block.
const ModeCase kModeCases[] = {
    {"Step", PinValue::text("Step"), Converts::heldAtStatus, {{0, ONE}, {128, ONE}, {384, ONE}}},
    {"Realtime",
     PinValue::text("Realtime"),
     Converts::everySample,
     {{0, ONE}, {128, RUN}, {384, ONE}}},
    {"BlockStatus",
     PinValue::text("Block/Status"),
     Converts::firstOfEachCall,
     {{0, ONE}, {128, ONE}, {192, ONE}, {256, ONE}, {320, ONE}, {384, ONE}}},
    {"BlockStream",
     PinValue::text("Block/Stream"),
     Converts::firstOfEachCall,
     {{0, ONE}, {128, RUN}, {384, ONE}}},
    {"UnlistedValueActsAsBlockStatus",
     PinValue::number(7),
     Converts::firstOfEachCall,
     {{0, ONE}, {128, ONE}, {192, ONE}, {256, ONE}, {320, ONE}, {384, ONE}}},
};

class VoltToKhzModeTable : public testing::TestWithParam<ModeCase> {
 protected:
  static void SetUpTestSuite() { volt_to_khz::buildTables(); }
};

TEST_P(VoltToKhzModeTable, StatusesSleepAndOutput) {
  const ModeCase& c = GetParam();
  const auto instance = openVolt(c.mode, 0.2f, kBlock);
  std::vector<float> ramp(256);
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = 0.3f + 0.4f * k / 256.0f;
  instance->scheduleStream(128, kPitch, ramp);
  instance->run(640);

  EXPECT_EQ(statusesOf(*instance), c.statuses);
  // A static input is written for one block, then the module sleeps; a
  // streaming one keeps it awake in every mode.
  EXPECT_EQ(sleepClocks(*instance), (std::vector<uint32_t>{0, 384}));

  const std::vector<float> out = instance->recorded(kOut);
  for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(out[k], convert(0.2f)) << k;
  for (uint32_t k = 128; k < 384; ++k) {
    const size_t r = k - 128;
    float expected = 0.0f;
    switch (c.whileStreaming) {
      case Converts::everySample:
        expected = convert(ramp[r]);
        break;
      case Converts::heldAtStatus:
        expected = convert(ramp[0]);
        break;
      case Converts::firstOfEachCall:
        expected = convert(ramp[r - r % kBlock]);
        break;
    }
    ASSERT_EQ(out[k], expected) << "clock " << k;
  }
  for (uint32_t k = 384; k < 640; ++k) {
    ASSERT_EQ(out[k], convert(ramp.back())) << "the static end of the ramp, clock " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(VoltToKhz, VoltToKhzModeTable, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

// Block/Stream with a streaming input: calls split at an event convert at
// their own first sample, and the output stays reported as streaming.
TEST_F(VoltToKhzModes, CallsSplitAtEventsConvertAtTheirOwnFirstSample) {
  const auto instance = openVolt(PinValue::text("Block/Stream"), 0.0f, kBlock);
  std::vector<float> ramp(192);
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = 0.1f * k / 192.0f;
  instance->scheduleStream(64, kPitch, ramp);
  instance->schedule(100, kMode, PinValue::text("Block/Stream"));  // splits block 64..127
  instance->run(256);
  const std::vector<float> out = instance->recorded(kOut);
  for (uint32_t k = 64; k < 100; ++k) ASSERT_EQ(out[k], convert(ramp[0])) << k;
  for (uint32_t k = 100; k < 128; ++k) ASSERT_EQ(out[k], convert(ramp[36])) << k;
  for (uint32_t k = 128; k < 192; ++k) ASSERT_EQ(out[k], convert(ramp[64])) << k;
  EXPECT_EQ(statusesOf(*instance), (std::vector<Status>{{0, ONE}, {64, RUN}, {100, RUN}}))
      << "a status change while streaming reports the stream again, and no single change";
}

// A mode change with a static input reports one single change on the next
// call, even when the converted value and even the mode stay the same.
TEST_F(VoltToKhzModes, ModeChangeReportsOneChangeEvenForTheSameValue) {
  for (const char* next : {"Step", "Realtime", "Block/Status", "Block/Stream"}) {
    const auto instance = openVolt(PinValue::text("Block/Status"), 0.5f, kBlock);
    instance->run(192);
    instance->schedule(200, kMode, PinValue::text(next));
    instance->run(192);
    EXPECT_EQ(statusesOf(*instance), (std::vector<Status>{{0, ONE}, {200, ONE}})) << next;
    EXPECT_EQ(sleepClocks(*instance), (std::vector<uint32_t>{0, 256})) << next;
    const std::vector<float> out = instance->recorded(kOut);
    for (float sample : out) ASSERT_EQ(sample, 0.044f) << next;
  }
}

// Step mode samples a streaming input only at its status changes.
TEST_F(VoltToKhzModes, StepHoldsTheValueOfEachStatusChange) {
  const auto instance = openVolt(PinValue::text("Step"), 0.0f, kBlock);
  instance->scheduleStream(64, kPitch, std::vector<float>(100, 0.3f));
  instance->scheduleStream(100, kPitch, std::vector<float>(100, 0.4f));  // cuts the first short
  instance->run(320);
  const std::vector<float> out = instance->recorded(kOut);
  EXPECT_EQ(out[63], convert(0.0f));
  EXPECT_EQ(out[64], convert(0.3f));
  EXPECT_EQ(out[99], convert(0.3f));
  EXPECT_EQ(out[100], convert(0.4f));
  EXPECT_EQ(out[199], convert(0.4f));
  EXPECT_EQ(statusesOf(*instance),
            (std::vector<Status>{{0, ONE}, {64, ONE}, {100, ONE}, {200, ONE}}));
  EXPECT_EQ(sleepClocks(*instance), (std::vector<uint32_t>{0, 256}))
      << "awake while streaming; the static end at 200 is written for one block (200 to 263)";
}

// Calls made straight to the module, in every mode, streaming or not: a
// call of no samples writes and reports nothing; the next call writes its
// own stretch and reports the change at its own clock.
TEST_F(VoltToKhzModes, ZeroLengthCallWritesNothing) {
  for (int16_t mode = 0; mode < 4; ++mode) {
    for (bool streaming : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (streaming ? " streaming" : ""));
      const auto instance = openVolt(PinValue::number(mode), 0.0f, kBlock);
      instance->run(kBlock);
      instance->clearTrace();

      const uint32_t start = instance->beginBlock();
      std::span<float> in = instance->buffer(kPitch);
      std::span<float> out = instance->buffer(kOut);
      std::fill(in.begin(), in.end(), 0.7f);
      std::fill(out.begin(), out.end(), -1.0f);
      instance->deliverStatus(0, streaming ? STREAM_RUNNING : STREAM_ONE_CHANGE,
                              PinValue::number(0.7), start + 10);
      const std::vector<Status> afterStatus = statusesOf(*instance);

      instance->processStretch(10, 0);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == -1.0f; }));
      EXPECT_EQ(statusesOf(*instance), afterStatus) << "nothing reported for no samples";

      instance->processStretch(10, 20);
      for (int32_t k = 0; k < kBlock; ++k) {
        const float expected = k >= 10 && k < 30 ? convert(0.7f) : -1.0f;
        ASSERT_EQ(out[static_cast<size_t>(k)], expected) << k;
      }
      const bool reportsChange = !(streaming && (mode == 1 || mode == 3));
      std::vector<Status> expected = afterStatus;
      if (reportsChange) expected.push_back({start + 10, ONE});
      EXPECT_EQ(statusesOf(*instance), expected);
      instance->endBlock();
    }
  }
}

// Before its first status the module does not sleep; a status arms the
// countdown to the block size, which runs down by the samples written.
TEST_F(VoltToKhzModes, SleepCountdownStartsAtTheBlockSize) {
  const auto instance = openVolt(PinValue::text("Realtime"), 0.5f, kBlock);
  instance->beginBlock();  // the initial statuses wait in the queue
  instance->processStretch(0, kBlock);
  instance->processStretch(0, kBlock);
  EXPECT_TRUE(sleepClocks(*instance).empty()) << "no sleep before the first status";
  EXPECT_EQ(statusesOf(*instance), (std::vector<Status>{{0, ONE}}))
      << "the first call reports its value";
  instance->deliverStatus(0, STREAM_ONE_CHANGE, PinValue::number(0.5), instance->blockStart());
  instance->processStretch(0, kBlock - 1);
  EXPECT_TRUE(sleepClocks(*instance).empty()) << "one sample of the countdown left";
  instance->processStretch(kBlock - 1, 1);
  EXPECT_EQ(sleepClocks(*instance).size(), 1u);
  instance->processStretch(kBlock, 0);
  EXPECT_EQ(sleepClocks(*instance).size(), 2u) << "once run out, every call asks again";
  instance->endBlock();
}

}  // namespace
