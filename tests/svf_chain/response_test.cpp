// The measured magnitude response of every filter response against the
// transfer function of the two-integrator section. An impulse goes through
// the module (through modhost, in blocks of 256) and is recorded until it
// has decayed; the DFT of that finite response is then the transfer
// function sampled at the bins, with no window.
//
// One section, per sample, with input x:
//   low  += f band;   high = x - low - d band;   band += f high
// With u = z^-1 this gives, over the common denominator
//   D(u) = 1 + (f^2 + d f - 2) u + (1 - d f) u^2,
// Lpf f^2 u / D, Hpf (1 - u)^2 / D, Bpf f (1 - u) / D,
// Notch ((1 - u)^2 + f^2 u) / D, Peak A (D + f (1 - u)) / D (input plus
// band) and Peak B (f^2 u - (1 - u)^2) / D (low minus high); n identical
// sections in series give the n-th power. The anti-denormal offset is a
// constant input of 1e-18 and plays no part at these levels.
#if defined(SE_HAVE_FFTW)

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "svf_drive.h"

namespace {

using svf_drive::FilterSetup;

constexpr size_t kLength = size_t{1} << 16;

// Bins compared: those where the expected magnitude is at least 80 dB below
// the response's own peak. Every sample and, at the end of each call, every
// state is rounded to a float (2^-24 relative); over a response's length and
// its sections that rounding lies about 120 dB below the peak. At 80 dB
// below it, a 0.1 dB deviation would need an error some 40 dB above that
// level; deeper (a notch's zero, far in a stop band), the rounding, not the
// recurrence, decides the measured value.
constexpr double kFloorBelowPeak = 1e-4;
constexpr double kToleranceDb = 0.1;

std::complex<double> sectionResponse(const std::string& response, double f, double d,
                                     std::complex<double> u) {
  const std::complex<double> one(1.0, 0.0);
  const std::complex<double> den = one + (f * f + d * f - 2.0) * u + (1.0 - d * f) * u * u;
  const std::complex<double> high = (one - u) * (one - u);
  const std::complex<double> band = f * (one - u);
  const std::complex<double> low = f * f * u;
  if (response == "Lpf") return low / den;
  if (response == "Hpf") return high / den;
  if (response == "Bpf") return band / den;
  if (response == "Notch") return (high + low) / den;
  if (response == "Peak A") return (den + band) / den;
  return (low - high) / den;  // Peak B
}

// |DFT| of `samples` at bins 0 to n/2.
std::vector<double> magnitudeSpectrum(const std::vector<float>& samples) {
  const size_t n = samples.size();
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  for (size_t i = 0; i < n; ++i) in[i] = samples[i];
  fftw_execute(plan);
  std::vector<double> magnitude(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) magnitude[k] = std::hypot(out[k][0], out[k][1]);
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return magnitude;
}

struct Comparison {
  size_t compared = 0;
  double worstDb = 0.0;
  double worstHz = 0.0;
  double peakDb = 0.0;
};

Comparison compareWithRecurrence(const FilterSetup& setup,
                                 const std::vector<float>& impulseResponse) {
  // d as the module forms it: the resonance times the balancing factor.
  const float resScale =
      setup.autoBalance ? static_cast<float>((10 - (setup.sections - 1)) * 0.1) : 1.0f;
  const double d = 1.0 - static_cast<double>(setup.res) * static_cast<double>(resScale);
  const double f = setup.cutoff;

  const std::vector<double> measured = magnitudeSpectrum(impulseResponse);
  std::vector<double> expected(measured.size());
  double peak = 0.0;
  for (size_t k = 0; k < expected.size(); ++k) {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(k) / kLength;
    const std::complex<double> u = std::polar(1.0, -w);
    expected[k] = std::pow(std::abs(sectionResponse(setup.response, f, d, u)), setup.sections);
    peak = std::max(peak, expected[k]);
  }
  Comparison result;
  result.peakDb = 20.0 * std::log10(peak);
  for (size_t k = 0; k < expected.size(); ++k) {
    if (!(expected[k] >= kFloorBelowPeak * peak)) continue;
    ++result.compared;
    const double errorDb = std::fabs(20.0 * std::log10(measured[k] / expected[k]));
    if (!(errorDb <= result.worstDb)) {
      result.worstDb = errorDb;
      result.worstHz = static_cast<double>(k) * svf_drive::kSampleRate / kLength;
    }
  }
  return result;
}

// Cutoff coefficients from low in the band to its top (f = 1, fs/6), and
// resonances from none to d = 0.1 with Manual balancing.
const float kCutoffs[] = {0.05f, 0.2f, 0.5f, 1.0f};
const float kResonances[] = {0.0f, 0.5f, 0.9f};

struct Chain {
  int sections;
  bool autoBalance;
};
const Chain kChains[] = {{1, false}, {2, false}, {2, true}, {4, false},
                         {4, true},  {8, false}, {8, true}};

class SvfResponse : public testing::TestWithParam<const char*> {};

TEST_P(SvfResponse, MatchesTheRecurrenceWithinATenthOfADecibel) {
  std::vector<float> impulse(kLength, 0.0f);
  impulse[0] = 1.0f;
  double worstOfAll = 0.0;
  for (const Chain& chain : kChains) {
    for (float cutoff : kCutoffs) {
      for (float res : kResonances) {
        FilterSetup setup;
        setup.response = GetParam();
        setup.sections = chain.sections;
        setup.autoBalance = chain.autoBalance;
        setup.cutoff = cutoff;
        setup.res = res;
        const std::string label = setup.response + ", " + std::to_string(chain.sections) +
                                  (chain.autoBalance ? " sections Auto" : " sections Manual") +
                                  ", f " + std::to_string(cutoff) + ", res " + std::to_string(res);
        SCOPED_TRACE(label);
        const std::vector<float> response = svf_drive::filter(setup, impulse);

        // The response has decayed: what is cut off at the end is far below
        // the floor, so the finite DFT is the transfer function.
        float largest = 0.0f;
        for (float y : response) largest = std::max(largest, std::fabs(y));
        float tail = 0.0f;
        for (size_t i = kLength - 1024; i < kLength; ++i) {
          tail = std::max(tail, std::fabs(response[i]));
        }
        ASSERT_LE(tail, 1e-12f * largest) << "the impulse response has not decayed";

        const Comparison c = compareWithRecurrence(setup, response);
        EXPECT_GE(c.compared, 64u) << "too few bins above the floor";
        EXPECT_LE(c.worstDb, kToleranceDb)
            << "at " << c.worstHz << " Hz (peak " << c.peakDb << " dB)";
        worstOfAll = std::max(worstOfAll, c.worstDb);
      }
    }
  }
  std::printf("%s: largest deviation %.2g dB over %zu cases\n", GetParam(), worstOfAll,
              std::size(kChains) * std::size(kCutoffs) * std::size(kResonances));
}

INSTANTIATE_TEST_SUITE_P(Responses, SvfResponse, testing::ValuesIn(svf_drive::kResponses),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace

#else

#include <gtest/gtest.h>

TEST(SvfResponse, NeedsFftw) { GTEST_SKIP() << "built without FFTW: no frequency-response test"; }

#endif
