// examples/patches/volt_to_khz_pitch.json: a ramp of pitch volts converted
// to the kHz scale by volt_to_khz, streamed across the wire into
// harmonic_osc in Khz mode, which plays the converted frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "example_patch_run.h"

namespace {

TEST(VoltToKhzPitchExample, TheOscillatorPlaysTheConvertedSweep) {
  const nlohmann::json patch = example_patches::loadPatch("volt_to_khz_pitch");
  const example_patches::Outputs outputs = example_patches::runPatch("volt_to_khz_pitch", patch);
  const std::vector<float>& khz = example_patches::output(outputs, "conv.Pitch:Khz");
  const std::vector<float>& wave = example_patches::output(outputs, "osc.Wave.Out");
  constexpr uint32_t kSamples = 192000;
  ASSERT_EQ(khz.size(), kSamples);
  ASSERT_EQ(wave.size(), kSamples);

  // The ramp, 2 V to 8 V, converted every sample: 0.001375 x 2^(10 x) on
  // the kHz scale, within the conversion's accuracy and the ramp's
  // single-precision steps.
  double cycles = 0.0;
  for (uint32_t clock = 0; clock < kSamples; ++clock) {
    const double pitch = 0.2 + 0.6 * clock / kSamples;
    const double exact = 0.001375 * std::exp2(10.0 * pitch);
    ASSERT_NEAR(khz[clock] / exact, 1.0, 1e-6) << clock;
    cycles += 10.0 * 1000.0 * khz[clock] / 48000.0;  // 1 V (0.1) per kHz
  }
  EXPECT_NEAR(cycles, 3332.6, 0.1) << "55 Hz to 3520 Hz in 4 s";

  // One rising zero crossing per cycle of the saw: as many as the converted
  // frequencies add up to, so the oscillator followed every sample of it.
  int crossings = 0;
  for (uint32_t clock = 1; clock < kSamples; ++clock) {
    if (wave[clock - 1] <= 0.0f && wave[clock] > 0.0f) ++crossings;
  }
  EXPECT_NEAR(crossings, cycles, 2.0);
}

}  // namespace
