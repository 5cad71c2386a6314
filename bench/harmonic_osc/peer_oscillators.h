// Oscillators to measure harmonic_osc against: the obvious ways to make the
// same sounds without tables. Each keeps its phase in cycles and writes one
// float per sample, as the module does.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace peers {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// One std::sin per sample.
struct SineOscillator {
  float phase = 0.0f;
  float increment = 0.0f;

  void process(float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      out[i] = 0.5f * std::sin(kTwoPi * phase);
      phase += increment;
      if (phase >= 1.0f) phase -= 1.0f;
    }
  }
};

// The same in double precision, as a plain oscillator is often written.
struct SineOscillatorDouble {
  double phase = 0.0;
  float increment = 0.0f;

  void process(float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      out[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * phase));
      phase += increment;
      if (phase >= 1.0) phase -= 1.0;
    }
  }
};

// A saw summed directly from 16 harmonics, one std::sin each per sample.
struct AdditiveSaw16 {
  float phase = 0.0f;
  float increment = 0.0f;

  void process(float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (int32_t h = 1; h <= 16; ++h) {
        sum -= std::sin(kTwoPi * static_cast<float>(h) * phase) / static_cast<float>(h);
      }
      out[i] = 0.3f * sum;
      phase += increment;
      if (phase >= 1.0f) phase -= 1.0f;
    }
  }
};

// The usual cheap band-limited saw: a naive ramp with the two-sample
// polynomial correction of its step.
struct PolyBlepSaw {
  float phase = 0.0f;
  float increment = 0.0f;

  static float blep(float t, float dt) {
    if (t < dt) {
      t /= dt;
      return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
      t = (t - 1.0f) / dt;
      return t * t + t + t + 1.0f;
    }
    return 0.0f;
  }

  void process(float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      out[i] = 0.5f * (2.0f * phase - 1.0f - blep(phase, increment));
      phase += increment;
      if (phase >= 1.0f) phase -= 1.0f;
    }
  }
};

}  // namespace peers
