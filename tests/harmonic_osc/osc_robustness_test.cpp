// Values no patch should send but a damaged one may: pitches that are not
// numbers or far outside the tables, huge or non-finite PWD and frequency
// limits. The oscillator must not read outside a table (the ASan build
// reports any such read), must keep its output finite and bounded, and must
// play normally again once the value is sane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

const std::vector<float>& extremes() {
  static const std::vector<float> values = {kNan,  kInf,  -kInf,  1e30f,  -1e30f, 3.5f,
                                            -3.5f, 3.05f, -3.05f, 100.0f, 1e9f,   -1e9f,
                                            3.0f,  -3.0f, 2.99f,  1e-40f, -0.0f,  8e6f};
  return values;
}

std::string describe(float value) { return std::isnan(value) ? "nan" : std::to_string(value); }

// Every sample finite and no larger than two full-scale waveforms.
::testing::AssertionResult sane(const std::vector<float>& out, size_t from, size_t to) {
  for (size_t k = from; k < to && k < out.size(); ++k) {
    if (!std::isfinite(out[k]) || std::abs(out[k]) > 2.5f) {
      return ::testing::AssertionFailure() << "sample " << k << " is " << out[k];
    }
  }
  return ::testing::AssertionSuccess();
}

float peak(const std::vector<float>& out, size_t from, size_t to) {
  float result = 0.0f;
  for (size_t k = from; k < to && k < out.size(); ++k) result = std::max(result, std::abs(out[k]));
  return result;
}

struct Patch {
  const char* pitchMode;
  const char* waveMode;
  const char* limit;
};

const std::vector<Patch>& patches() {
  static const std::vector<Patch> values = {
      {"Oct", "Single", "ON"},       {"Oct", "Dual+", "OFF"},     {"Khz", "Single", "ON"},
      {"Khz", "PhaseDist A", "OFF"}, {"Hz", "Dual Width-", "ON"}, {"Hz", "Single", "OFF"}};
  return values;
}

Settings settingsFor(const Patch& setup, Settings more = {}) {
  Settings settings = activeOn({{"Pitch Mode", PinValue::text(setup.pitchMode)},
                                {"Wave Mode", PinValue::text(setup.waveMode)},
                                {"Limit Freq?", PinValue::text(setup.limit)},
                                {"Waveform A", PinValue::text("Saw")},
                                {"Waveform B", PinValue::text("Square")},
                                {kPwd, PinValue::number(0.2)}});
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

// A pitch that plays a few hundred Hz in the mode.
float sanePitch(const std::string& pitchMode) {
  return pitchMode == "Oct" ? 0.5f : pitchMode == "Khz" ? 0.044f : 44.0f;
}

std::string where(const Patch& setup) {
  return std::string(setup.pitchMode) + " " + setup.waveMode + " limit " + setup.limit;
}

// A static extreme pitch, then a sane one (0.5 in Oct, 0.044 in Khz, 44 in Hz).
TEST(OscRobustness, StaticExtremePitches) {
  for (const Patch& setup : patches()) {
    for (float pitch : extremes()) {
      auto osc = openOsc(settingsFor(setup, {{"Pitch", PinValue::number(pitch)}}));
      osc->schedule(512, "Pitch", PinValue::number(sanePitch(setup.pitchMode)));
      osc->run(1024);
      const std::vector<float> out = osc->recorded(kOut);
      EXPECT_TRUE(sane(out, 0, 1024)) << where(setup) << " pitch " << describe(pitch);
      EXPECT_GT(peak(out, 512, 1024), 0.1f)
          << where(setup) << ": plays again after pitch " << describe(pitch);
    }
  }
}

// Streaming pitches through the per-sample variants and the sync wrappers
// (which convert the pitch at each crossing).
TEST(OscRobustness, StreamedExtremePitchesAndSync) {
  std::vector<float> pitch;
  for (int repeat = 0; repeat < 8; ++repeat) {
    for (float value : extremes()) pitch.insert(pitch.end(), 7, value);
  }
  std::vector<float> sync(pitch.size());
  for (size_t k = 0; k < sync.size(); ++k) sync[k] = k % 5 == 0 ? 0.5f : -0.5f;
  for (const Patch& setup : patches()) {
    for (const char* accuracy : {"Low", "High"}) {
      for (bool synced : {false, true}) {
        auto osc = openOsc(settingsFor(setup, {{"PitchMod Accuracy", PinValue::text(accuracy)},
                                               {"Sync Accuracy", PinValue::text(accuracy)}}));
        osc->scheduleStream(0, "Pitch", pitch);
        if (synced) osc->scheduleStream(0, "Sync", sync);
        osc->schedule(static_cast<uint32_t>(pitch.size()), "Pitch",
                      PinValue::number(sanePitch(setup.pitchMode)));
        osc->run(static_cast<uint32_t>(pitch.size()) + 512);
        const std::vector<float> out = osc->recorded(kOut);
        EXPECT_TRUE(sane(out, 0, out.size()))
            << where(setup) << " accuracy " << accuracy << (synced ? " synced" : "");
        EXPECT_GT(peak(out, pitch.size(), out.size()), 0.1f)
            << where(setup) << " accuracy " << accuracy << ": plays again";
      }
    }
  }
}

// PWD is a phase offset, a width, a depth or the phase itself: positions far
// from the table are clamped, so a huge PWD still reads inside it.
TEST(OscRobustness, ExtremePwd) {
  const std::vector<float> pwdValues = {kNan, kInf, -kInf, 1e30f, -1e30f, 1e10f, -2e9f, 5e6f};
  for (const char* mode : {"Single", "Dual-", "Dual Width+", "PhaseDist A", "PhaseDist Ext"}) {
    for (float w : pwdValues) {
      for (bool streamed : {false, true}) {
        auto osc = openOsc(activeOn({{"Wave Mode", PinValue::text(mode)},
                                     {"Waveform A", PinValue::text("Saw")},
                                     {"Waveform B", PinValue::text("Triangle")}}));
        if (streamed) {
          osc->scheduleStream(0, kPwd, std::vector<float>(300, w));
        } else {
          osc->schedule(0, kPwd, PinValue::number(w));
        }
        osc->schedule(400, kPwd, PinValue::number(0.1));
        osc->run(1024);
        const std::vector<float> out = osc->recorded(kOut);
        EXPECT_TRUE(sane(out, 0, out.size()))
            << mode << " pwd " << describe(w) << (streamed ? " streamed" : "");
        EXPECT_GT(peak(out, 400, 1024), 0.1f) << mode << " plays again after pwd " << describe(w);
      }
    }
  }
}

TEST(OscRobustness, ExtremeFrequencyLimits) {
  for (float limit : {kNan, kInf, -kInf, 1e30f, -1e30f, 1e-30f}) {
    for (const char* mode : {"Oct", "Khz", "Hz"}) {
      const std::vector<float> out =
          render(activeOn({{"Waveform A", PinValue::text("Saw")},
                           {"Pitch Mode", PinValue::text(mode)},
                           {"Pitch", PinValue::number(sanePitch(mode))},
                           {"Freq Limit (Hz)", PinValue::number(limit)}}),
                 512);
      EXPECT_TRUE(sane(out, 0, out.size())) << mode << " limit " << describe(limit);
      EXPECT_GT(peak(out, 0, out.size()), 0.1f) << mode << " limit " << describe(limit);
    }
  }
}

}  // namespace
