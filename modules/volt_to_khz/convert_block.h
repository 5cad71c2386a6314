// The per-sample conversion of a whole stretch, four samples at a time with
// SSE2 where the target has it, giving the bits convertSample gives.
//
// Each lane takes the same IEEE operations as convertSample up to the
// interpolated step value: limit, index in double, truncation, frac times
// slope plus base. The octave factor is applied differently, to the same
// result: every octave entry is float(0.001375) times 2^(octave - 30)
// exactly, and a product with a power of two only moves the exponent, in
// double and in float alike and in any rounding mode (the results here are
// far from overflow and from the subnormals). So the step value times
// float(0.001375), rounded to float, then has (octave - 30) added to its
// exponent bits: no octave lookup, and no index to move out of the vector.
#pragma once

#include <cstdint>

#include "pitch_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volt_to_khz {

inline void convertBlock(const float* in, float* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 lowest = _mm_set1_ps(kLowestInput);
  const __m128 highest = _mm_set1_ps(kHighestInput);
  const __m128d offset = _mm_set1_pd(kInputOffset);
  const __m128d scale = _mm_set1_pd(kIndexScale);
  const __m128i fineMask = _mm_set1_epi32(kFineCount - 1);
  constexpr int kFloatExponentShift = 23;
  const __m128d baseKhz = _mm_set1_pd(static_cast<float>(kBaseKhz));  // octaveTable[30]
  const __m128i bias = _mm_set1_epi32(kOctaveOffset << kFloatExponentShift);
  for (; i + 4 <= count; i += 4) {
    // max gives `lowest` for a NaN lane, as limitInput does.
    const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), lowest), highest);
    const __m128d e01 = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(x), offset), scale);
    const __m128d e23 = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), offset), scale);
    const __m128i n01 = _mm_cvttpd_epi32(e01);  // toward zero, whatever the rounding mode
    const __m128i n23 = _mm_cvttpd_epi32(e23);
    const __m128d frac01 = _mm_sub_pd(e01, _mm_cvtepi32_pd(n01));
    const __m128d frac23 = _mm_sub_pd(e23, _mm_cvtepi32_pd(n23));

    const __m128i n = _mm_unpacklo_epi64(n01, n23);
    alignas(16) int32_t step[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(step), _mm_and_si128(n, fineMask));

    // {base, slope} of each lane's step, regrouped as bases and slopes.
    const __m128d step0 = _mm_loadu_pd(&wideFineTable[step[0]].base);
    const __m128d step1 = _mm_loadu_pd(&wideFineTable[step[1]].base);
    const __m128d step2 = _mm_loadu_pd(&wideFineTable[step[2]].base);
    const __m128d step3 = _mm_loadu_pd(&wideFineTable[step[3]].base);
    const __m128d fine01 = _mm_add_pd(_mm_mul_pd(frac01, _mm_unpackhi_pd(step0, step1)),
                                      _mm_unpacklo_pd(step0, step1));
    const __m128d fine23 = _mm_add_pd(_mm_mul_pd(frac23, _mm_unpackhi_pd(step2, step3)),
                                      _mm_unpacklo_pd(step2, step3));
    const __m128 y01 = _mm_cvtpd_ps(_mm_mul_pd(fine01, baseKhz));
    const __m128 y23 = _mm_cvtpd_ps(_mm_mul_pd(fine23, baseKhz));

    // 2^(octave - 30), added to the float exponents.
    const __m128i octaves =
        _mm_sub_epi32(_mm_slli_epi32(_mm_srli_epi32(n, kFineBits), kFloatExponentShift), bias);
    const __m128i y = _mm_add_epi32(_mm_castps_si128(_mm_movelh_ps(y01, y23)), octaves);
    _mm_storeu_ps(out + i, _mm_castsi128_ps(y));
  }
#endif
  for (; i < count; ++i) out[i] = convertSample(in[i]);
}

}  // namespace volt_to_khz
