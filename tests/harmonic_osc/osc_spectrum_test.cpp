// The spectrum of harmonic_osc: with "Limit Freq?" ON nothing above the
// frequency limit but what linear interpolation of the 512-point table
// leaves; with it OFF the harmonics above Nyquist fold back where they must;
// Dual Width- at a width of half a cycle keeps only odd harmonics.
#include <gtest/gtest.h>

#if defined(SE_HAVE_FFTW)

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "osc_host.h"
#include "spectrum_analysis.h"

namespace {

using namespace osc_test;

constexpr float kRate = 44100.0f;
constexpr uint32_t kLength = 1u << 18;  // 5.9 s: 0.17 Hz bins
constexpr uint32_t kSettle = 256;       // samples skipped before the analysed stretch

// A saw at 1760 Hz with "Limit Freq?" ON (11 harmonics) has its strongest
// spurious component at -87.2 dBc; harmonics that the limit removes must stay
// below this there.
constexpr double kRemovedHarmonicDb = -84.0;

std::vector<float> renderLong(const Settings& settings) {
  auto osc = openOsc(activeOn(settings), kRate, 1024);
  osc->run(kSettle + kLength);
  const std::vector<float> out = osc->recorded(kOut);
  return {out.begin() + kSettle, out.begin() + kSettle + kLength};
}

double frequencyOf(double p) { return 13.75 * std::exp2(10.0 * p); }

// The harmonic count the limit allows: the pitch quantised to a tenth of a
// semitone for the limit, q = limit / f0 truncated, 1 to 256.
int allowedHarmonics(double p, double limitHz) {
  const double i = std::nearbyint(1200.0 * static_cast<float>(p) + 3600.0);
  const double f0 = static_cast<float>(13.75 * std::exp2((i - 3600.0) / 120.0));
  const auto q = static_cast<long>(limitHz / f0);
  return q <= 0 ? 1 : q >= 256 ? 256 : static_cast<int>(q);
}

// The floor that linear interpolation of the 512-point table leaves is set
// by the highest harmonics that sound: harmonic n has an image at
// (512 - n) f0, attenuated by the interpolation's sinc^2 response, which
// folds back around the sample rate. Low notes with all 256 harmonics are
// the worst case (images just above harmonic 256, about -56 dBc); as the
// limit removes the top harmonics the floor falls. The bounds are the
// measured levels (printed by the test) with a margin of 3 dB.
struct FloorCase {
  double pitch;
  int harmonicsA;          // 256: the limit decides
  double maxFloorDb;       // anywhere from DC to Nyquist
  double maxAboveLimitDb;  // from the 20 kHz limit to Nyquist
};

class OscAliasFloor : public testing::TestWithParam<FloorCase> {};

TEST_P(OscAliasFloor, LimitOnLeavesOnlyTheInterpolationFloor) {
  const FloorCase& c = GetParam();
  const double f0 = frequencyOf(c.pitch);
  const int count = std::min(c.harmonicsA, allowedHarmonics(c.pitch, 20000.0));
  const std::vector<float> out = renderLong({{"Waveform A", PinValue::text("Saw")},
                                             {"Pitch", PinValue::number(c.pitch)},
                                             {"Harmonics A", PinValue::number(c.harmonicsA - 1)}});
  const spectrum::Spectrum s = spectrum::analyse(out, kRate);
  const spectrum::AliasFloor floor = spectrum::aliasFloor(s, f0, count);
  const spectrum::AliasFloor aboveLimit = spectrum::aliasFloor(s, f0, count, 20000.0);
  std::printf(
      "alias floor, saw at %.2f Hz (p = %.4f), %d harmonics: %.1f dBc at %.1f Hz; "
      "above 20 kHz %.1f dBc\n",
      f0, c.pitch, count, floor.floorDb, floor.worstHz, aboveLimit.floorDb);
  EXPECT_LT(floor.floorDb, c.maxFloorDb) << "worst at " << floor.worstHz << " Hz";
  EXPECT_LT(aboveLimit.floorDb, c.maxAboveLimitDb) << "worst at " << aboveLimit.worstHz << " Hz";
  EXPECT_LE(count * f0, 20000.0 + f0) << "the model of the limit itself";

  // The harmonics that sound have the saw's 1/n amplitudes.
  const double fundamental = spectrum::amplitudeAt(s, f0);
  EXPECT_NEAR(fundamental, 0.609371 * 0.5, 1e-3);
  for (int n = 2; n <= std::min(count, 12); ++n) {
    EXPECT_NEAR(spectrum::dB(spectrum::amplitudeAt(s, n * f0) / fundamental), spectrum::dB(1.0 / n),
                0.05)
        << "harmonic " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Osc, OscAliasFloor,
    testing::Values(FloorCase{0.0, 256, -53.0, -85.0},  // 13.75 Hz
                    FloorCase{0.23, 256, -53.0, -54.5}, FloorCase{0.3, 40, -72.0, -85.0},
                    FloorCase{0.5, 256, -71.0, -74.0},  // 440 Hz
                    FloorCase{0.5, 5, -91.0, -115.5}, FloorCase{0.5417, 256, -73.5, -76.0},
                    FloorCase{0.6, 256, -77.5, -82.0}, FloorCase{0.7, 256, -84.0, -97.0},
                    FloorCase{0.77, 256, -89.5, -91.5}, FloorCase{0.85, 256, -93.0, -95.5},
                    FloorCase{0.93, 256, -99.0, -118.0}, FloorCase{1.0, 256, -105.0, -136.0}));

// 1760 Hz with every harmonic: harmonic n above Nyquist folds back to
// fs - n f0 at its own level 1/n; the limit removes it.
TEST(OscFoldBack, LimitOffFoldsHarmonicsBackAtTheirLevel) {
  const double p = 0.7;
  const double f0 = frequencyOf(p);
  const std::vector<float> off = renderLong({{"Waveform A", PinValue::text("Saw")},
                                             {"Pitch", PinValue::number(p)},
                                             {"Limit Freq?", PinValue::text("OFF")}});
  const std::vector<float> on =
      renderLong({{"Waveform A", PinValue::text("Saw")}, {"Pitch", PinValue::number(p)}});
  const spectrum::Spectrum offSpectrum = spectrum::analyse(off, kRate);
  const spectrum::Spectrum onSpectrum = spectrum::analyse(on, kRate);
  const double offFundamental = spectrum::amplitudeAt(offSpectrum, f0);
  const double onFundamental = spectrum::amplitudeAt(onSpectrum, f0);
  for (int n = 13; n <= 20; ++n) {
    const double alias = kRate - n * f0;
    const double offLevel =
        spectrum::dB(spectrum::amplitudeAt(offSpectrum, alias) / offFundamental);
    const double onLevel = spectrum::dB(spectrum::amplitudeAt(onSpectrum, alias) / onFundamental);
    EXPECT_NEAR(offLevel, spectrum::dB(1.0 / n), 0.5) << "harmonic " << n << " at " << alias;
    EXPECT_LT(onLevel, kRemovedHarmonicDb) << "harmonic " << n << " at " << alias;
  }
}

// Saw minus the saw half a cycle later: harmonic n is multiplied by
// 1 - (-1)^n, so even harmonics cancel and odd ones double.
TEST(OscDualWidthMinus, HalfCycleWidthKeepsOnlyOddHarmonicsDoubled) {
  const double p = 0.3;  // 110 Hz
  const double f0 = frequencyOf(p);
  const Settings saw = {{"Waveform A", PinValue::text("Saw")},
                        {"Waveform B", PinValue::text("Saw")},
                        {"Pitch", PinValue::number(p)}};
  Settings width = saw;
  width.push_back({"Wave Mode", PinValue::text("Dual Width-")});
  width.push_back({kPwd, PinValue::number(0.5)});
  const spectrum::Spectrum single = spectrum::analyse(renderLong(saw), kRate);
  const spectrum::Spectrum square = spectrum::analyse(renderLong(width), kRate);
  const double reference = spectrum::amplitudeAt(square, f0);
  double worstEven = -400.0;
  for (int n = 1; n <= 40; ++n) {
    const double level = spectrum::amplitudeAt(square, n * f0);
    if (n % 2 == 0) {
      worstEven = std::max(worstEven, spectrum::dB(level / reference));
    } else {
      EXPECT_NEAR(spectrum::dB(level / spectrum::amplitudeAt(single, n * f0)), spectrum::dB(2.0),
                  0.01)
          << "odd harmonic " << n << " doubles";
    }
  }
  std::printf("Dual Width- at PWD 0.5: strongest even harmonic %.1f dBc\n", worstEven);
  EXPECT_LT(worstEven, -120.0);
}

}  // namespace

#else

TEST(OscSpectrum, NeedsFftw) { GTEST_SKIP() << "built without FFTW: no spectral tests"; }

#endif
