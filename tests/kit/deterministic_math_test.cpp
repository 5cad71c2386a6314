// The kit's deterministic maths: integer roundings in every rounding mode,
// exact powers of two, and 2^x and the sine within an ulp of extended-precision
// references and of the C library.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "se_deterministic_math.h"

namespace {

namespace detmath = se_kit::detmath;
// Measures the error against the unrounded reference, so a correctly rounded result can still
// score up to 0.5. The unit is the gap from the rounded reference to the next double of larger
// magnitude; for a reference of zero that gap is the smallest subnormal, so the callers keep exact
// zeros to equality checks.
double ulpsBetween(double value, long double reference) {
  const double rounded = static_cast<double>(reference);
  const double ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
  return static_cast<double>(std::fabs((static_cast<long double>(value) - reference) / ulp));
}

// A reproducible stream of doubles in [0, 1).
struct Uniform {
  // The fixed seed gives the same samples on every run, so a failing maximum can be reproduced.
  uint64_t state = 0x9e3779b97f4a7c15u;
  double operator()() {
    // Unsigned overflow wraps modulo 2^64, which the generator relies on.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Keeps the top 53 bits, as many as a double holds exactly; the largest result is 1 - 2^-53,
    // so 1.0 never occurs.
    return static_cast<double>(state >> 11) * 0x1p-53;
  }
};

// ---------------------------------------------------------------------------
// Deterministic maths

struct RoundingCase {
  double x;
  int32_t nearest;
  int32_t floor;
};

// Ties go to the even neighbour in the nearest column: 1.5 and 2.5 both give 2. The values right
// next to 0.5 and 1.0 catch shortcuts; adding 0.5 to 0.49999999999999994 in double arithmetic
// already rounds up to 1.0.
const RoundingCase kRoundingCases[] = {
    {0.0, 0, 0},
    {-0.0, 0, 0},
    {0.5, 0, 0},
    {1.5, 2, 1},
    {2.5, 2, 2},
    {-0.5, 0, -1},
    {-1.5, -2, -2},
    {-2.5, -2, -3},
    {0.49999999999999994, 0, 0},
    {-0.49999999999999994, 0, -1},
    {0.9999999999999999, 1, 0},
    {-1.0, -1, -1},
    {-1.0000000000000002, -1, -2},
    {7.7, 8, 7},
    {-7.7, -8, -8},
    {7935.0, 7935, 7935},
    {-7680.0, -7680, -7680},
    {1000000000.5, 1000000000, 1000000000},
    {-1000000001.5, -1000000002, -1000000002},
};

TEST(DeterministicMath, RoundingToIntegers) {
  for (const RoundingCase& c : kRoundingCases) {
    EXPECT_EQ(detmath::nearestEvenToInt(c.x), c.nearest) << c.x;
    EXPECT_EQ(detmath::floorToInt(c.x), c.floor) << c.x;
  }
}

TEST(DeterministicMath, RoundingIgnoresTheRoundingMode) {
  const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const int saved = std::fegetround();
  for (int mode : modes) {
    // ASSERT rather than EXPECT: without the mode in force the comparisons below would prove
    // nothing.
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const RoundingCase& c : kRoundingCases) {
      volatile double x = c.x;  // computed under the mode, not folded
      const int32_t nearest = detmath::nearestEvenToInt(x);
      const int32_t floor = detmath::floorToInt(x);
      // Both results are taken before the saved mode returns, so the comparison and any failure
      // printing run under normal rounding. The mode is set again below for the next case.
      std::fesetround(saved);
      EXPECT_EQ(nearest, c.nearest) << "mode " << mode << ", " << c.x;
      EXPECT_EQ(floor, c.floor) << "mode " << mode << ", " << c.x;
      std::fesetround(mode);
    }
  }
  std::fesetround(saved);
}

TEST(DeterministicMath, ExactValues) {
  // Whole exponents must match bit for bit, since ldexp gives the exact power.
  for (int32_t n = -40; n <= 40; ++n) {
    EXPECT_EQ(detmath::exp2(n), std::ldexp(1.0, n)) << n;
    EXPECT_EQ(detmath::powerOfTwo(n), std::ldexp(1.0, n)) << n;
  }
  const double quarterTurns[] = {0.0, 1.0, 0.0, -1.0};
  for (int32_t q = -8; q <= 8; ++q) {
    // Adding 8 keeps the index non-negative without shifting the phase: q = -1 gives 7 & 3 = 3,
    // hence -1.0 for minus a quarter turn.
    EXPECT_EQ(detmath::sinTurns(q * 0.25), quarterTurns[(q + 8) & 3]) << q;
  }
  // The equality above accepts -0.0 as 0.0, so the sign of the zero at half a turn needs its own
  // check.
  EXPECT_EQ(std::signbit(detmath::sinTurns(0.5)), false);
  EXPECT_LE(ulpsBetween(detmath::exp2(0.5), std::sqrt(2.0L)), 1.0);
  EXPECT_LE(ulpsBetween(detmath::sinTurns(0.125), std::sqrt(0.5L)), 1.0);
  EXPECT_LE(ulpsBetween(detmath::sinTurns(1.0 / 12.0), 0.5L), 1.0);
}

// Error against extended-precision references (the true error, the
// reduction to a quarter turn being exact) and against the C library.
TEST(DeterministicMath, WithinAnUlpOfReferences) {
  const long double halfPi = 1.570796326794896619231321691639751442L;
  Uniform uniform;
  double sinError = 0.0, cosError = 0.0, exp2Error = 0.0;
  double sinVsLibrary = 0.0, exp2VsLibrary = 0.0;
  for (int i = 0; i < 200000; ++i) {
    // r counts quarter turns in [-0.5, 0.5), an angle of at most an eighth of a turn either way.
    const double r = uniform() - 0.5;
    sinError = std::max(sinError, ulpsBetween(detmath::sinQuarter(r), std::sin(halfPi * r)));
    cosError = std::max(cosError, ulpsBetween(detmath::cosQuarter(r), std::cos(halfPi * r)));
    const double angle = static_cast<double>(halfPi) * r;
    sinVsLibrary = std::max(sinVsLibrary, ulpsBetween(detmath::sinQuarter(r), std::sin(angle)));
    // Exponents spread over [-32, 32), with a second draw so that x is independent of r.
    const double x = (uniform() - 0.5) * 64.0;
    // The cast selects the long double overload; the library comparison below passes the plain
    // double.
    exp2Error =
        std::max(exp2Error, ulpsBetween(detmath::exp2(x), std::exp2(static_cast<long double>(x))));
    exp2VsLibrary = std::max(exp2VsLibrary, ulpsBetween(detmath::exp2(x), std::exp2(x)));
  }
  RecordProperty("sin_max_ulp", std::to_string(sinError));
  RecordProperty("cos_max_ulp", std::to_string(cosError));
  RecordProperty("exp2_max_ulp", std::to_string(exp2Error));
  std::printf(
      "max error in ulps: sin %.3f, cos %.3f, exp2 %.3f; from the C library: sin %.3f, "
      "exp2 %.3f\n",
      sinError, cosError, exp2Error, sinVsLibrary, exp2VsLibrary);
  EXPECT_LE(sinError, 1.0);
  EXPECT_LE(cosError, 1.0);
  EXPECT_LE(exp2Error, 1.0);
  // The library's own error (and, for the sine, that of its rounded argument) adds to ours.
  EXPECT_LE(sinVsLibrary, 2.0);
  EXPECT_LE(exp2VsLibrary, 2.0);
}

}  // namespace
