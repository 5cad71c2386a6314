// Rounding, 2^x and sine built from + - * / and comparisons only, so that the
// tables made from them are bit-identical wherever IEEE double arithmetic is
// (the library maths of different C runtimes is not).
//
// The integer roundings go through the truncating conversion and exact
// differences only, so they give the same result whatever rounding mode the
// floating-point unit is in. Nothing here reads or changes the environment.
#pragma once

#include <bit>
#include <cstdint>

namespace se_kit::detmath {

// Largest integer not above x; |x| < 2^31, not a NaN.
inline int32_t floorToInt(double x) {
  const int32_t t = static_cast<int32_t>(x);  // toward zero
  return t - (x < static_cast<double>(t) ? 1 : 0);
}

// Integer nearest to x, ties to even; |x| < 2^31, not a NaN.
inline int32_t nearestEvenToInt(double x) {
  int32_t t = static_cast<int32_t>(x);          // toward zero
  const double d = x - static_cast<double>(t);  // exact, in (-1, 1)
  const bool odd = (t & 1) != 0;
  if (d > 0.5 || (d == 0.5 && odd)) {
    ++t;
  } else if (d < -0.5 || (d == -0.5 && odd)) {
    --t;
  }
  return t;
}

// 2^n exactly, for -1022 <= n <= 1023.
inline double powerOfTwo(int32_t n) {
  return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52);
}

// a * b as an unevaluated sum hi + lo with hi the rounded product and lo its
// exact error (Dekker's product; needs no fused multiply-add).
struct Product {
  double hi;
  double lo;
};
inline Product exactProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double ca = kSplitter * a;
  const double aHi = ca - (ca - a);
  const double aLo = a - aHi;
  const double cb = kSplitter * b;
  const double bHi = cb - (cb - b);
  const double bLo = b - bHi;
  const double hi = a * b;
  const double lo = ((aHi * bHi - hi) + aHi * bLo + aLo * bHi) + aLo * bLo;
  return {hi, lo};
}

// 1 + head + tail rounded once, for |head| <= 1 and |tail| much smaller.
inline double onePlus(double head, double tail) {
  const double sum = 1.0 + head;
  const double error = (1.0 - sum) + head;  // exact, since |head| <= 1
  return sum + (error + tail);
}

// 2^x for |x| <= 1000: the exact power of two of the nearest integer times a
// Taylor polynomial of 2^f, |f| <= 0.5, whose first term is carried exactly.
inline double exp2(double x) {
  const int32_t n = nearestEvenToInt(x);
  const double f = x - static_cast<double>(n);  // exact
  constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
  constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
  // ln(2)^k / k! for k = 2 to 15
  double p = 0x1.c36e843b04022p-49;
  p = p * f + 0x1.314964d5878a9p-44;
  p = p * f + 0x1.816193166d0f9p-40;
  p = p * f + 0x1.c3bd650fc2986p-36;
  p = p * f + 0x1.e8cac7351bb25p-32;
  p = p * f + 0x1.e4cf5158b8ecap-28;
  p = p * f + 0x1.b5253d395e7c4p-24;
  p = p * f + 0x1.62c0223a5c824p-20;
  p = p * f + 0x1.ffcbfc588b0c7p-17;
  p = p * f + 0x1.430912f86c787p-13;
  p = p * f + 0x1.5d87fe78a6731p-10;
  p = p * f + 0x1.3b2ab6fba4e77p-7;
  p = p * f + 0x1.c6b08d704a0c0p-5;
  p = p * f + 0x1.ebfbdff82c58fp-3;
  const Product lead = exactProduct(kLn2Hi, f);
  const double tail = lead.lo + kLn2Lo * f + (f * f) * p;
  return onePlus(lead.hi, tail) * powerOfTwo(n);
}

// sin(pi/2 * r) and cos(pi/2 * r) for |r| <= 0.5 (angles up to pi/4), Taylor
// polynomials whose leading terms are carried exactly.
inline double sinQuarter(double r) {
  constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;
  constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
  const double r2 = r * r;
  // (pi/2)^k / k! with alternating signs, k = 3 to 19
  double p = -0x1.8a404211f9547p-45;
  p = p * r2 + 0x1.aaec32af93359p-38;
  p = p * r2 - 0x1.6fadb9f155744p-31;
  p = p * r2 + 0x1.e8f434d018d63p-25;
  p = p * r2 - 0x1.e3074fde8871fp-19;
  p = p * r2 + 0x1.50783487ee782p-13;
  p = p * r2 - 0x1.32d2cce62bd86p-8;
  p = p * r2 + 0x1.466bc6775aae2p-4;
  p = p * r2 - 0x1.4abbce625be53p-1;
  const Product lead = exactProduct(kHalfPiHi, r);
  return lead.hi + (lead.lo + kHalfPiLo * r + (r * r2) * p);
}

inline double cosQuarter(double r) {
  constexpr double kC2Hi = -0x1.3bd3cc9be45dep+0;  // -(pi/2)^2 / 2
  constexpr double kC2Lo = -0x1.692b71366cc04p-54;
  const Product r2 = exactProduct(r, r);
  // (pi/2)^k / k! with alternating signs, k = 4 to 20
  double p = 0x1.ef6e308d6d1c4p-49;
  p = p * r2.hi - 0x1.2a0c591af8314p-41;
  p = p * r2.hi + 0x1.20c62c2f2d7f5p-34;
  p = p * r2.hi - 0x1.b6e24f44b128fp-28;
  p = p * r2.hi + 0x1.f9d38a3763cc3p-22;
  p = p * r2.hi - 0x1.a6d1f2a204a8cp-16;
  p = p * r2.hi + 0x1.e1f506891babbp-11;
  p = p * r2.hi - 0x1.55d3c7e3cbffap-6;
  p = p * r2.hi + 0x1.03c1f081b5ac4p-2;
  const Product lead = exactProduct(kC2Hi, r2.hi);
  const double tail = lead.lo + kC2Lo * r2.hi + kC2Hi * r2.lo + r2.hi * (r2.hi * p);
  return onePlus(lead.hi, tail);
}

// sin(2 pi x) for |x| < 2^28. The reduction to a quarter turn is exact, so
// multiples of 1/4 give exactly 0, 1 and -1; a zero result is +0.
inline double sinTurns(double x) {
  const double q = 4.0 * x;  // quarter turns, exact
  const int32_t n = nearestEvenToInt(q);
  const double r = q - static_cast<double>(n);  // exact, |r| <= 0.5
  double value = 0.0;
  switch (n & 3) {
    case 0:
      value = sinQuarter(r);
      break;
    case 1:
      value = cosQuarter(r);
      break;
    case 2:
      value = -sinQuarter(r);
      break;
    default:
      value = -cosQuarter(r);
      break;
  }
  return value + 0.0;
}

}  // namespace se_kit::detmath
