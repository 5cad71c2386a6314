// Hard sync of harmonic_osc: rising crossings of a streamed "Sync" restart the
// phase at 0 (Low) or at the interpolated crossing (High); static changes of
// "Sync" restart it on a rising edge whatever the accuracy.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;

constexpr float kRate = 44100.0f;
constexpr uint32_t kSamples = 2048;

// The phase a High-accuracy crossing sets: the part of the increment that has
// elapsed since the crossing, stored as a float.
double crossingPhase(double increment, float prev, float cur) {
  return static_cast<float>(increment * cur / (cur - prev));
}

std::vector<float> runSynced(const Settings& settings, const std::vector<float>& sync,
                             const std::vector<float>* pitch = nullptr) {
  auto osc = openOsc(activeOn(settings));
  osc->scheduleStream(0, "Sync", sync);
  if (pitch != nullptr) osc->scheduleStream(0, "Pitch", *pitch);
  osc->run(static_cast<uint32_t>(sync.size()));
  std::vector<float> out = osc->recorded(kOut);
  out.resize(sync.size());
  return out;
}

// The saw with all 256 harmonics ("Limit Freq?" OFF in the tests that use it).
double sawAt(double theta) { return readPhase(stackRow(1, 256), theta); }
double sineAt(double theta) { return readPhase(sineRow(), theta); }

// A full saw at 5 V with Low sync accuracy follows `model` (its restarts set),
// within the table's interpolation error.
void expectLowSyncedSaw(const std::vector<float>& sync, ModelRun model) {
  const std::vector<float> out = runSynced({{"Waveform A", PinValue::text("Saw")},
                                            {"Limit Freq?", PinValue::text("OFF")},
                                            {"Sync Accuracy", PinValue::text("Low")}},
                                           sync);
  model.increment = steady(octIncrementModel(0.5, kRate));
  model.sample = [](double theta, double) { return sawAt(theta); };
  EXPECT_LE(maxDeviation(out, runModel(model, kSamples, 64)), 1e-4);
}

TEST(OscSyncLow, RisingCrossingRestartsAtZero) {
  std::vector<float> sync(kSamples, -1.0f);
  ModelRun model;
  for (uint32_t c = 150; c < kSamples; c += 300) {
    sync[c] = 1.0f;
    model.resets[c] = 0.0;
  }
  expectLowSyncedSaw(sync, model);
}

// Crossings in mid-block, at a block start (the previous value is the last
// sample of the previous call), from exactly 0.0 and from -0.0.
TEST(OscSyncHigh, OctRestartsAtTheInterpolatedCrossing) {
  const double increment = octIncrementModel(0.5, kRate);
  struct Crossing {
    uint32_t at;
    float prev, cur;
  };
  std::vector<float> sync(kSamples, -1.0f);
  ModelRun model;
  for (const Crossing& c :
       {Crossing{150, -0.25f, 0.75f}, Crossing{192, -0.25f, 0.75f}, Crossing{450, -0.5f, 0.5f},
        Crossing{750, 0.0f, 0.2f}, Crossing{1000, -0.0f, 0.4f}, Crossing{1300, -3.0f, 0.001f}}) {
    sync[c.at - 1] = c.prev;
    sync[c.at] = c.cur;
    model.resets[c.at] = crossingPhase(increment, c.prev, c.cur);
  }
  const std::vector<float> out = runSynced(
      {{"Waveform A", PinValue::text("Saw")}, {"Limit Freq?", PinValue::text("OFF")}}, sync);
  model.increment = steady(increment);
  model.sample = [](double theta, double) { return sawAt(theta); };
  EXPECT_LE(maxDeviation(out, runModel(model, kSamples, 64)), 1e-4);
}

// Hz mode at 44.1 (an increment of 0.01), prev -0.5, cur 0.5: phase 0.005.
TEST(OscSyncHigh, LinearCrossingHalfwaySetsPhase0005) {
  const double increment = 44.1f * hzScale(kRate);
  std::vector<float> sync(kSamples, -0.5f);
  ModelRun model;
  for (uint32_t c = 100; c < kSamples; c += 300) {
    sync[c] = 0.5f;
    model.resets[c] = crossingPhase(increment, -0.5f, 0.5f);
  }
  EXPECT_NEAR(model.resets[100], 0.005, 1e-8);
  const std::vector<float> out =
      runSynced({{"Pitch Mode", PinValue::text("Hz")}, {"Pitch", PinValue::number(44.1)}}, sync);
  EXPECT_NEAR(out[100], 0.5 * std::sin(2.0 * std::numbers::pi * 0.005), 1e-5);
  model.increment = steady(increment);
  model.sample = [](double theta, double) { return sineAt(theta); };
  EXPECT_LE(maxDeviation(out, runModel(model, kSamples, 64)), 2e-5);
}

// lastSync is -1 after open: a sync stream whose first sample is 0.5 crosses
// at sample 0, at a third of the increment; staying positive, it never
// crosses again.
TEST(OscSyncHigh, FirstSampleCrossesFromMinusOne) {
  const double increment = octIncrementModel(0.5, kRate);
  const std::vector<float> sync(kSamples, 0.5f);
  const std::vector<float> out = runSynced({}, sync);
  ModelRun model;
  model.resets[0] = crossingPhase(increment, -1.0f, 0.5f);
  model.increment = steady(increment);
  model.sample = [](double theta, double) { return sineAt(theta); };
  EXPECT_LE(maxDeviation(out, runModel(model, kSamples, 64)), 2e-5);
  EXPECT_NEAR(out[0], 0.5 * std::sin(2.0 * std::numbers::pi * increment / 3.0), 1e-5);
}

TEST(OscSyncLow, OnlyRisingCrossingsRestart) {
  std::vector<float> sync(kSamples, 0.3f);
  for (uint32_t k = 0; k < 100; ++k) sync[k] = -1.0f;
  for (uint32_t k = 100; k < 300; ++k) sync[k] = 1.0f;  // stays positive: one restart
  sync[300] = 0.0f;                                     // exactly zero, then up: a restart
  for (uint32_t k = 301; k < 500; ++k) sync[k] = 1.0f;
  sync[500] = -0.0f;  // negative zero counts as zero
  for (uint32_t k = 700; k < 900; ++k) sync[k] = 0.0001f * (k - 700);  // from 0 up at 701
  ModelRun model;
  model.resets = {{100, 0.0}, {301, 0.0}, {501, 0.0}, {701, 0.0}};
  expectLowSyncedSaw(sync, model);
}

// Each sync piece is a call of its own: the Block variant takes a streaming
// pitch from the first sample of each piece.
TEST(OscSyncLow, PiecesTakeTheirOwnBlockIncrement) {
  std::vector<float> pitch(kSamples);
  for (uint32_t k = 0; k < kSamples; ++k) pitch[k] = k % 64 < 32 ? 0.1f : 0.2f;
  std::vector<float> sync(kSamples, -1.0f);
  ModelRun model;
  for (uint32_t c = 96; c < kSamples; c += 200) {
    sync[c] = 1.0f;
    model.resets[c] = 0.0;
  }
  const std::vector<float> out = runSynced({{"Pitch Mode", PinValue::text("Khz")},
                                            {"PitchMod Accuracy", PinValue::text("Low")},
                                            {"Sync Accuracy", PinValue::text("Low")}},
                                           sync, &pitch);
  model.increment = [&](uint32_t, uint32_t callStart) {
    return pitch[callStart] * khzScale(kRate);
  };
  model.sample = [](double theta, double) { return sineAt(theta); };
  EXPECT_LE(maxDeviation(out, runModel(model, kSamples, 64)), 2e-5);
}

// A static "Sync" change restarts the phase on a rising edge (lastSync <= 0,
// new value > 0), at the clock of the change, in both accuracies.
TEST(OscSyncStatic, RisingEdgeRestartsAtTheChange) {
  const std::map<uint32_t, float> changes = {{1000, 1.0f}, {2000, 2.0f},  {2500, 0.0f},
                                             {3000, 1.0f}, {3300, -1.0f}, {3500, 0.5f}};
  for (const char* accuracy : {"Low", "High"}) {
    auto osc = openOsc(activeOn({{"Waveform A", PinValue::text("Saw")},
                                 {"Limit Freq?", PinValue::text("OFF")},
                                 {"Sync Accuracy", PinValue::text(accuracy)}}));
    for (const auto& [at, value] : changes) osc->schedule(at, "Sync", PinValue::number(value));
    osc->run(4096);
    ModelRun model;
    model.resets = {{1000, 0.0}, {3000, 0.0}, {3500, 0.0}};
    for (const auto& change : changes) model.splits.insert(change.first);
    model.increment = steady(octIncrementModel(0.5, kRate));
    model.sample = [](double theta, double) { return sawAt(theta); };
    EXPECT_LE(maxDeviation(osc->recorded(kOut), runModel(model, 4096, 64)), 1e-4) << accuracy;
  }
}

}  // namespace
