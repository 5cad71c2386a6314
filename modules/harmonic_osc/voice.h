// The oscillator's per-block functions as a family: the table read they all
// share, the per-call harmonic limit, and the table that gives the wave
// function of every (wave mode, pitch variant).
#pragma once

#include <cstdint>

#include "harmonic_osc.h"
#include "wavetables.h"

namespace harmonic_osc {

using ProcessFunction = void (Module::*)(int32_t bufferOffset, int32_t sampleCount);

constexpr double kPointsPerCycle = kTablePoints;

// Table positions are clamped to +-2^30 points (2^21 cycles) before they are
// converted, so that a 32-bit conversion cannot overflow: a huge PWD or
// phase, an infinity or a NaN (taken as -2^30) reads a point of the row
// rather than outside it. Within the clamp every position reads exactly.
constexpr double kPositionLimit = 1073741824.0;

// A position in table points, floored: the row entry (i mod 512) and the
// fraction towards the next one.
struct TablePoint {
  int32_t index;
  float fraction;
};

// Floors without a library call and without touching the rounding mode: the
// conversion truncates toward zero, and where that left a negative rest (a
// negative non-integer) one whole point moves from the index to the rest.
// `limit` is the clamp (kPositionLimit); the loops pass it as a value read at
// run time, which keeps the clamp two instructions (max, min) where a
// constant lets the compiler split the loop around branches.
inline TablePoint tablePoint(double x, double limit = kPositionLimit) {
  constexpr double kCarry[2] = {0.0, 1.0};
  x = x > -limit ? x : -limit;  // also a NaN
  x = x < limit ? x : limit;
  const auto whole = static_cast<int32_t>(x);
  const double rest = x - static_cast<double>(whole);  // exact, in (-1, 1)
  const int32_t below = rest < 0.0 ? 1 : 0;
  return {(whole - below) & (kTablePoints - 1), static_cast<float>(rest + kCarry[below])};
}

// The same for a position known to lie in [0, 2^30): there truncation is
// the floor, and no clamp is needed.
inline TablePoint tablePointInRange(double x) {
  const auto whole = static_cast<int32_t>(x);
  return {whole & (kTablePoints - 1), static_cast<float>(x - static_cast<double>(whole))};
}

inline float interpolate(const float* row, TablePoint point) {
  const float left = row[point.index];
  return left + point.fraction * (row[point.index + 1] - left);
}

// The row read at position x (table points) with linear interpolation.
inline float readTable(const float* row, double x) { return interpolate(row, tablePoint(x)); }

// PhaseDist A bends the phase by depth x B(theta), with B's value limited to
// +-2: every table stays within +-1, so this changes nothing but bounds the
// bend whatever a table holds.
constexpr float kBendLimit = 2.0f;

// x - floor(x), in [0, 1); 0 for a NaN, an infinity or an x too large to
// have a fraction. Adding and taking off 2^52 gives an integer within one
// of x in any rounding mode; the comparison makes it the floor.
inline double fractionOf(double x) {
  constexpr double kTwo52 = 4503599627370496.0;
  if (!(x > -kTwo52 && x < kTwo52)) return 0.0;
  double whole = x < 0.0 ? (x - kTwo52) + kTwo52 : (x + kTwo52) - kTwo52;
  whole -= whole > x ? 1.0 : 0.0;
  const double fraction = x - whole;
  return fraction < 1.0 ? fraction : 0.0;  // x just below an integer rounds up to it
}

// The most harmonics that may sound at fundamental f0 under limitHz: the
// quotient truncated toward zero, at least the fundamental; all 256 for a
// quotient of -1 or below, of 256 or more, infinite or not a number.
inline int32_t harmonicLimit(float limitHz, float f0) {
  const float quotient = limitHz / f0;
  if (!(quotient > -2147483648.0f && quotient < 2147483648.0f)) return kHarmonicCount;
  const auto whole = static_cast<int32_t>(quotient);
  if (whole == 0) return 1;
  if (whole < 0 || whole >= kHarmonicCount) return kHarmonicCount;
  return whole;
}

// The same for pitch p under the voice's settings ("Limit Freq?", its
// frequency, the pitch mode): all harmonics with the limit OFF.
int32_t harmonicLimitAt(const Module::Voice& voice, float p);

// ---- the family

inline constexpr ProcessFunction processSingleBlock =
    &Module::processWave<SINGLE, PitchVariant::block>;
inline constexpr ProcessFunction processSingleLinear =
    &Module::processWave<SINGLE, PitchVariant::linear>;
inline constexpr ProcessFunction processSingleOct = &Module::processWave<SINGLE, PitchVariant::oct>;
inline constexpr ProcessFunction processDualPlusBlock =
    &Module::processWave<DUAL_PLUS, PitchVariant::block>;
inline constexpr ProcessFunction processDualPlusLinear =
    &Module::processWave<DUAL_PLUS, PitchVariant::linear>;
inline constexpr ProcessFunction processDualPlusOct =
    &Module::processWave<DUAL_PLUS, PitchVariant::oct>;
inline constexpr ProcessFunction processDualMinusBlock =
    &Module::processWave<DUAL_MINUS, PitchVariant::block>;
inline constexpr ProcessFunction processDualMinusLinear =
    &Module::processWave<DUAL_MINUS, PitchVariant::linear>;
inline constexpr ProcessFunction processDualMinusOct =
    &Module::processWave<DUAL_MINUS, PitchVariant::oct>;
inline constexpr ProcessFunction processWidthPlusBlock =
    &Module::processWave<WIDTH_PLUS, PitchVariant::block>;
inline constexpr ProcessFunction processWidthPlusLinear =
    &Module::processWave<WIDTH_PLUS, PitchVariant::linear>;
inline constexpr ProcessFunction processWidthPlusOct =
    &Module::processWave<WIDTH_PLUS, PitchVariant::oct>;
inline constexpr ProcessFunction processWidthMinusBlock =
    &Module::processWave<WIDTH_MINUS, PitchVariant::block>;
inline constexpr ProcessFunction processWidthMinusLinear =
    &Module::processWave<WIDTH_MINUS, PitchVariant::linear>;
inline constexpr ProcessFunction processWidthMinusOct =
    &Module::processWave<WIDTH_MINUS, PitchVariant::oct>;
inline constexpr ProcessFunction processPhaseDistBlock =
    &Module::processWave<PHASE_DIST_A, PitchVariant::block>;
inline constexpr ProcessFunction processPhaseDistLinear =
    &Module::processWave<PHASE_DIST_A, PitchVariant::linear>;
inline constexpr ProcessFunction processPhaseDistOct =
    &Module::processWave<PHASE_DIST_A, PitchVariant::oct>;

// Indexed by "Wave Mode" (0 to 7) and pitch variant; mode 6 has none.
constexpr int32_t kWaveModeCount = 8;
inline constexpr ProcessFunction innerProcesses[kWaveModeCount][kPitchVariantCount] = {
    {processSingleBlock, processSingleLinear, processSingleOct},
    {processDualPlusBlock, processDualPlusLinear, processDualPlusOct},
    {processDualMinusBlock, processDualMinusLinear, processDualMinusOct},
    {processWidthPlusBlock, processWidthPlusLinear, processWidthPlusOct},
    {processWidthMinusBlock, processWidthMinusLinear, processWidthMinusOct},
    {processPhaseDistBlock, processPhaseDistLinear, processPhaseDistOct},
    {nullptr, nullptr, nullptr},
    {&Module::processPhaseExt, &Module::processPhaseExt, &Module::processPhaseExt},
};

// The wave function for a "Wave Mode" value and variant; null for a value
// with no function (6, negative, above 7).
constexpr ProcessFunction innerProcessFor(int16_t waveMode, PitchVariant variant) {
  if (waveMode < 0 || waveMode >= kWaveModeCount) return nullptr;
  return innerProcesses[waveMode][static_cast<int32_t>(variant)];
}

}  // namespace harmonic_osc
