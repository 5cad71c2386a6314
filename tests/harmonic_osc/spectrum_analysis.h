// Spectra of oscillator output and the alias floor measured on them: the
// signal is windowed with a 7-term Blackman-Harris window (side lobes near
// -180 dB, so the window itself does not hide a floor) and transformed with
// FFTW. A component's amplitude is taken from the power of its main lobe,
// so that it does not depend on where it falls between bins. Shared by the
// spectral tests and the benchmarks' peer comparison.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace spectrum {

// Half-width of the window's main lobe, in bins.
inline constexpr int kMainLobeBins = 7;

struct Spectrum {
  std::vector<double> magnitude;  // bins 0 to n/2: a sine of amplitude A peaks near A
  double binHz = 0.0;
  // A sine's amplitude is sqrt(powerScale * the sum of magnitude^2 over its lobe).
  double powerScale = 0.0;
};

inline std::vector<double> blackmanHarris7(size_t n) {
  static constexpr double a[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                  0.06592544638803, 0.01081174209837, 0.00077658482522,
                                  0.00001388721735};
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    double value = 0.0;
    for (int k = 0; k < 7; ++k) value += (k % 2 == 0 ? a[k] : -a[k]) * std::cos(k * x);
    w[i] = value;
  }
  return w;
}

inline Spectrum analyse(const float* samples, size_t n, double sampleRate) {
  if (n < 2 * kMainLobeBins) throw std::invalid_argument("spectrum: too few samples");
  const std::vector<double> window = blackmanHarris7(n);
  double windowSum = 0.0;
  double windowPower = 0.0;
  for (double w : window) {
    windowSum += w;
    windowPower += w * w;
  }

  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  for (size_t i = 0; i < n; ++i) in[i] = samples[i] * window[i];
  fftw_execute(plan);
  Spectrum result;
  result.binHz = sampleRate / static_cast<double>(n);
  result.powerScale = windowSum * windowSum / (static_cast<double>(n) * windowPower);
  result.magnitude.resize(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    result.magnitude[k] = 2.0 * std::hypot(out[k][0], out[k][1]) / windowSum;
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return result;
}

inline Spectrum analyse(const std::vector<float>& samples, double sampleRate) {
  return analyse(samples.data(), samples.size(), sampleRate);
}

inline double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-300)); }

inline long binOf(const Spectrum& s, double hz) {
  return static_cast<long>(std::lround(hz / s.binHz));
}

// The amplitude of the component whose lobe is centred on bin `centre`.
inline double lobeAmplitude(const Spectrum& s, long centre) {
  const long last = static_cast<long>(s.magnitude.size()) - 1;
  double power = 0.0;
  for (long k = std::max(0L, centre - kMainLobeBins); k <= std::min(last, centre + kMainLobeBins);
       ++k) {
    power += s.magnitude[static_cast<size_t>(k)] * s.magnitude[static_cast<size_t>(k)];
  }
  return std::sqrt(s.powerScale * power);
}

// The amplitude of the component at frequency `hz` (its lobe centred on the
// strongest bin within two bins of it).
inline double amplitudeAt(const Spectrum& s, double hz) {
  const long last = static_cast<long>(s.magnitude.size()) - 1;
  long centre = binOf(s, hz);
  const long from = std::max(0L, centre - 2);
  for (long k = from; k <= std::min(last, binOf(s, hz) + 2); ++k) {
    if (s.magnitude[static_cast<size_t>(k)] > s.magnitude[static_cast<size_t>(centre)]) centre = k;
  }
  return lobeAmplitude(s, centre);
}

struct AliasFloor {
  double floorDb = -400.0;  // the strongest component that is no expected harmonic, in dBc
  double worstHz = 0.0;     // where it is
};

// Every component in [fromHz, toHz] except harmonics 1 to `expectedHarmonics`
// of f0 (and DC) is alias, image or noise; the floor is the strongest of
// them (each a local peak, its amplitude from its lobe) relative to the
// fundamental. Peaks closer than two lobe widths to an expected harmonic are
// not looked at, so that its own lobe does not count.
inline AliasFloor aliasFloor(const Spectrum& s, double f0, int expectedHarmonics,
                             double fromHz = 0.0, double toHz = 1e300) {
  std::vector<bool> excluded(s.magnitude.size(), false);
  const long guard = 2 * kMainLobeBins + 2;
  auto exclude = [&](double hz) {
    const long centre = binOf(s, hz);
    for (long k = centre - guard; k <= centre + guard; ++k) {
      if (k >= 0 && k < static_cast<long>(excluded.size())) excluded[static_cast<size_t>(k)] = true;
    }
  };
  exclude(0.0);
  for (int n = 1; n <= expectedHarmonics; ++n) exclude(n * f0);
  const double fundamental = amplitudeAt(s, f0);
  AliasFloor result;
  const double top = static_cast<double>(s.magnitude.size()) - 2.0;
  const long first = std::max(1L, binOf(s, std::max(fromHz, 0.0)));
  const auto last = static_cast<long>(std::min(top, std::floor(toHz / s.binHz)));
  for (long k = first; k <= last; ++k) {
    const auto i = static_cast<size_t>(k);
    if (excluded[i] || s.magnitude[i] < s.magnitude[i - 1] || s.magnitude[i] < s.magnitude[i + 1]) {
      continue;
    }
    const double level = dB(lobeAmplitude(s, k) / fundamental);
    if (level > result.floorDb) {
      result.floorDb = level;
      result.worstHz = static_cast<double>(k) * s.binHz;
    }
  }
  return result;
}

}  // namespace spectrum
