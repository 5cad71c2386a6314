// The exponential of volt_to_khz: a pitch sample x (10 V per 1.0, 1 V per
// octave) becomes the kHz sample 0.001375 * 2^(10 x) by table lookup with
// linear interpolation. 61 octave entries and 512 interpolation steps per
// octave cover x from -3.0 (-30 V) to just under 3.1 (+31 V); inputs are
// limited to that range first, so no index ever leaves the tables.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace volt_to_khz {

// The output at pitch 0: 13.75 Hz read as kHz, on the volt scale.
constexpr double kBaseKhz = 0.001375;

constexpr int32_t kOctaveCount = 61;   // 2^-30 to 2^30 times kBaseKhz
constexpr int32_t kOctaveOffset = 30;  // the entry of 2^0
constexpr int32_t kFineBits = 9;
constexpr int32_t kFineCount = 1 << kFineBits;  // interpolation steps per octave
constexpr int32_t kIndexCount = kOctaveCount * kFineCount;

// The table index of x is (x + 3) * 5120: 512 steps per octave, ten octaves
// per 1.0 of input.
constexpr float kInputOffset = 3.0f;
constexpr float kIndexScale = 5120.0f;

// One interpolation step: 2^(i/512) and the rise to the next step.
struct FineEntry {
  float base;
  float slope;
};

// Module-wide, filled by buildTables and only read afterwards.
extern float octaveTable[kOctaveCount];
extern FineEntry fineTable[kFineCount];

// The same values widened to double, which is what the conversion computes
// with: read without a conversion per entry, to the same bits.
struct WideFineEntry {
  double base;
  double slope;
};
extern double wideOctaveTable[kOctaveCount];
extern WideFineEntry wideFineTable[kFineCount];

// Fills both tables unless an earlier call in this process has (no lock:
// the first instance opened fills them, every later one finds them ready).
void buildTables();

// ---- the input limit

// The lowest input: -30 V, index 0. A NaN is taken as this value too.
constexpr float kLowestInput = -3.0f;
// The highest input: the largest float whose index stays in the last octave
// entry. 3.1f is 3.09999990..., just under +31 V; the next float up would
// reach index 31232, one past the tables.
constexpr float kHighestInput = 3.1f;

constexpr double indexOf(float x) { return (static_cast<double>(x) + kInputOffset) * kIndexScale; }
static_assert(indexOf(kLowestInput) == 0.0);
static_assert(indexOf(kHighestInput) < kIndexCount);
static_assert(indexOf(std::bit_cast<float>(std::bit_cast<uint32_t>(kHighestInput) + 1u)) >=
              kIndexCount);

// Limits x to [kLowestInput, kHighestInput], a NaN to kLowestInput: no
// branch, no rounding, no change to the floating-point environment. The SSE
// max and min instructions are used as they stand (max(x, low) gives low
// when x is a NaN); written as plain comparisons, the compiler would branch
// around the conversion of the limits instead.
inline float limitInput(float x) {
#if defined(__SSE__)
  const __m128 aboveLowest = _mm_max_ss(_mm_set_ss(x), _mm_set_ss(kLowestInput));
  return _mm_cvtss_f32(_mm_min_ss(aboveLowest, _mm_set_ss(kHighestInput)));
#else
  const float aboveLowest = x > kLowestInput ? x : kLowestInput;
  return aboveLowest < kHighestInput ? aboveLowest : kHighestInput;
#endif
}

// ---- the conversion

// Where a limited input falls in the tables. Near both ends of the limited
// range (x + 3) and its product with 5120 are exact in double, so the index
// stays inside the tables whatever the rounding mode.
struct TablePosition {
  uint32_t octave;  // 0 to 60
  uint32_t fine;    // 0 to 511
  double frac;      // [0, 1)
};

inline TablePosition tablePosition(float limited) {
  const double e = indexOf(limited);
  const int32_t n = static_cast<int32_t>(e);  // toward zero, whatever the rounding mode
  const auto bits = static_cast<uint32_t>(n);
  return {bits >> kFineBits, bits & (kFineCount - 1), e - static_cast<double>(n)};
}

// The kHz sample of an input already limited: the step's base plus frac
// times its slope, times the octave entry, in double; the result as a float.
inline float convertLimited(float limited) {
  const TablePosition at = tablePosition(limited);
  const WideFineEntry& step = wideFineTable[at.fine];
  return static_cast<float>((at.frac * step.slope + step.base) * wideOctaveTable[at.octave]);
}

// The kHz sample of any input.
inline float convertSample(float x) { return convertLimited(limitInput(x)); }

}  // namespace volt_to_khz
