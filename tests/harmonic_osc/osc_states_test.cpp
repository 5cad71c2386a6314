// The output states of harmonic_osc as the host sees them: running, off,
// held; the statuses on "Wave.Out", sleep requests, and where the phase
// stands when the oscillator comes back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;

const Settings kSaw = {{"Waveform A", PinValue::text("Saw")}, {"Pitch", PinValue::number(0.5)}};

// The statuses sent from `clock` on, as (clock, status).
using ClockStatus = std::pair<uint32_t, int32_t>;
std::vector<ClockStatus> statusesAfter(const Instance& osc, uint32_t clock) {
  std::vector<ClockStatus> result;
  for (const auto& entry : callsOf(osc, Call::sendStatus)) {
    if (entry.clock >= clock) result.emplace_back(entry.clock, entry.status);
  }
  return result;
}

std::vector<double> asDouble(const std::vector<float>& samples, size_t from, size_t count) {
  return {samples.begin() + static_cast<ptrdiff_t>(from),
          samples.begin() + static_cast<ptrdiff_t>(from + count)};
}

std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t count) {
  return {samples.begin() + static_cast<ptrdiff_t>(from),
          samples.begin() + static_cast<ptrdiff_t>(from + count)};
}

TEST(OscActive, DefaultOffIsSilentReportsOneChangeAndSleeps) {
  auto osc = openOsc(kSaw);  // "Active" left at its default, OFF
  osc->schedule(200, "Pitch", PinValue::number(0.7));
  osc->schedule(600, "Waveform A", PinValue::text("Square"));
  osc->run(1024);
  for (float sample : osc->recorded(kOut)) ASSERT_EQ(sample, 0.0f);

  const auto statuses = callsOf(*osc, Call::sendStatus);
  ASSERT_FALSE(statuses.empty());
  for (const auto& status : statuses) {
    EXPECT_EQ(status.pinName, kOut);
    EXPECT_EQ(status.status, STREAM_ONE_CHANGE);
    EXPECT_EQ(status.clock, 0u);
  }
  EXPECT_EQ(statuses.size(), 1u) << "one STREAM_ONE_CHANGE for the silent output";
  // The first call (a whole block) uses up the countdown; every later call,
  // woken by an event, asks again.
  EXPECT_EQ(sleepClocks(*osc), (std::vector<uint32_t>{0, 200, 600}));
}

TEST(OscActive, OffInMidRunSilencesAndOnResumesFromTheSamePhase) {
  auto osc = openOsc(activeOn(kSaw));
  osc->schedule(1000, "Active", PinValue::text("OFF"));
  osc->schedule(2000, "Active", PinValue::text("ON"));
  osc->run(3072);
  const std::vector<float> out = osc->recorded(kOut);
  for (size_t k = 1000; k < 2000; ++k) ASSERT_EQ(out[k], 0.0f) << k;

  EXPECT_EQ(statusesAfter(*osc, 1),
            (std::vector<ClockStatus>{{1000u, STREAM_ONE_CHANGE}, {2000u, STREAM_RUNNING}}));
  // 1000..1023 then 1024..1087 use up the 64 samples.
  EXPECT_EQ(sleepClocks(*osc), (std::vector<uint32_t>{1024}));

  const std::vector<float> reference = render(activeOn(kSaw), 2072);
  EXPECT_LE(maxDeviation(slice(out, 2000, 1000), asDouble(reference, 1000, 1000)), 1e-6)
      << "the phase stood still while off";
}

class OscHold : public testing::TestWithParam<uint32_t> {};

// HOLD at offset o repeats sample o - 1 (at a block start, the last sample of
// the previous block) until release; the oscillator then goes on from the
// phase it had.
TEST_P(OscHold, RepeatsTheLastSampleAndReleasesFromTheFrozenPhase) {
  const uint32_t at = GetParam();
  constexpr uint32_t kRelease = 1000;
  auto osc = openOsc(activeOn(kSaw));
  osc->schedule(at, "HOLD: On/Off", PinValue::text("ON"));
  osc->schedule(kRelease, "HOLD: On/Off", PinValue::text("OFF"));
  osc->run(2048);
  const std::vector<float> out = osc->recorded(kOut);
  for (uint32_t k = at; k < kRelease; ++k) ASSERT_EQ(out[k], out[at - 1]) << "sample " << k;

  EXPECT_EQ(statusesAfter(*osc, 1),
            (std::vector<ClockStatus>{{at, STREAM_ONE_CHANGE}, {kRelease, STREAM_RUNNING}}));
  // The countdown of one block runs out in the call that reaches at + 64.
  const uint32_t blockOfAt = at / 64 * 64;
  const uint32_t sleepAt = at % 64 == 0 ? at : blockOfAt + 64;
  EXPECT_EQ(sleepClocks(*osc), (std::vector<uint32_t>{sleepAt}));

  const std::vector<float> reference = render(activeOn(kSaw), 2048);
  EXPECT_LE(maxDeviation(slice(out, kRelease, 1000), asDouble(reference, at, 1000)), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Osc, OscHold, testing::Values(100u, 128u, 1u, 63u));

// "Active" ON while HOLD is ON reports running but the constant stays until
// HOLD is released.
TEST(OscHold, ActiveOnWhileHeldKeepsTheConstant) {
  auto osc =
      openOsc({{"HOLD: On/Off", PinValue::text("ON")}, {"Waveform A", PinValue::text("Saw")}});
  osc->schedule(500, "Active", PinValue::text("ON"));
  osc->schedule(1000, "HOLD: On/Off", PinValue::text("OFF"));
  osc->run(2048);
  const std::vector<float> out = osc->recorded(kOut);
  for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(out[k], 0.0f) << k;
  EXPECT_EQ(statusesAfter(*osc, 1),
            (std::vector<ClockStatus>{{500u, STREAM_RUNNING}, {1000u, STREAM_RUNNING}}));
  const std::vector<float> reference = render(activeOn(kSaw), 1000);
  EXPECT_LE(maxDeviation(slice(out, 1000, 1000), asDouble(reference, 0, 1000)), 1e-6)
      << "the oscillator starts from phase 0";
}

// No per-block function exists for "Wave Mode" 6 (nor above 7): the output
// is silent while such a value is set.
TEST(OscWaveMode, ValueWithoutAFunctionIsSilent) {
  for (int mode : {6, 8, 100, -1}) {
    auto osc = openOsc(activeOn(kSaw));
    osc->schedule(1000, "Wave Mode", PinValue::number(mode));
    osc->schedule(2000, "Wave Mode", PinValue::text("Single"));
    osc->run(3072);
    const std::vector<float> out = osc->recorded(kOut);
    for (uint32_t k = 1000; k < 2000; ++k) ASSERT_EQ(out[k], 0.0f) << mode << " sample " << k;
    float peak = 0.0f;
    for (uint32_t k = 2000; k < 3072; ++k) peak = std::max(peak, std::abs(out[k]));
    EXPECT_GT(peak, 0.4f) << "Single sounds again after " << mode;

    const std::vector<float> fromOpen =
        render(activeOn({{"Wave Mode", PinValue::number(mode)}, kSaw[0]}), 512);
    for (float sample : fromOpen) ASSERT_EQ(sample, 0.0f) << mode << " from open";
  }
}

// Changes of the other pins reselect the function but send no status.
TEST(OscStatus, SettingChangesSendNoStatus) {
  auto osc = openOsc(activeOn(kSaw));
  osc->schedule(100, "Wave Mode", PinValue::text("Dual+"));
  osc->schedule(200, "Waveform B", PinValue::text("Square"));
  osc->schedule(300, "Pitch Mode", PinValue::text("Khz"));
  osc->schedule(400, "Limit Freq?", PinValue::text("OFF"));
  osc->schedule(500, "PitchMod Accuracy", PinValue::text("Low"));
  osc->schedule(600, "Sync Accuracy", PinValue::text("Low"));
  osc->scheduleStream(700, "Pitch", std::vector<float>(300, 0.05f));
  osc->scheduleStream(800, "Sync", std::vector<float>(300, 0.5f));
  osc->run(2048);
  EXPECT_TRUE(statusesAfter(*osc, 1).empty());
  EXPECT_TRUE(callsOf(*osc, Call::requestSleep).empty());
}

}  // namespace
