// The section loops. One recurrence makes every loop: the response picks the
// output formula, the cutoff source and the section count are parameters
// too, so that a loop holds no branch on a setting.
//
// The states of a section form one dependency chain per sample (low, then
// high, then band, each a multiply and an add or two subtractions), which
// bounds a single section. Sections in series depend on each other only
// through the sample the previous one has just written, so the loops run the
// sections staggered, each one sample behind the one before: the chains of
// different sections are then independent, and the processor overlaps them;
// two sections share a register pair-wise (the same IEEE operations on each
// lane). Every sample still passes through the same operations in the same
// order as when each section runs over the whole call in turn, including the
// rounding to float of the sample a section hands on, so both orders give
// the same bits.
#include "cascade.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace svf_chain {

namespace {

constexpr double kOffset = static_cast<double>(kAntiDenormal);

// Two sections side by side in one register: the same operations on both
// lanes, each exactly as on a single double (IEEE, no contraction), so each
// lane gives the bits one section alone gives.
using Double2 = double __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));

// A section's integrators within a call; Value is double for one section,
// Double2 for two side by side.
template <class Value>
struct IntegratorsOf {
  Value band;
  Value low;
};
using Integrators = IntegratorsOf<double>;
using Integrators2 = IntegratorsOf<Double2>;

// The recurrence for one sample with input x, frequency f and damping d:
// low from the band of the sample before, high from the new low, band from
// high. Returns the response's output before it is rounded to float.
template <Response response, class Value>
inline Value recurrence(IntegratorsOf<Value>& s, Value x, Value f, Value d, Value offset) {
  s.low = s.low + f * s.band;
  const Value high = (x - s.low) - (d * s.band + offset);
  s.band = s.band + f * high;
  if constexpr (response == Response::lpf) {
    return s.low;
  } else if constexpr (response == Response::hpf) {
    return high;
  } else if constexpr (response == Response::bpf) {
    return s.band;
  } else if constexpr (response == Response::notch) {
    return high + s.low;
  } else if constexpr (response == Response::peakA) {
    return x + s.band;
  } else {
    return s.low - high;
  }
}

// One section's step, its output rounded to the float the output buffer
// holds.
template <Response response>
inline float step(Integrators& s, double x, double f, double d) {
  return static_cast<float>(recurrence<response>(s, x, f, d, kOffset));
}

// Two sections' step, the output of each rounded to float (and carried as
// double), as a section hands it on.
template <Response response>
inline Double2 step2(Integrators2& s, Double2 x, Double2 f, Double2 d) {
  const Double2 y = recurrence<response>(s, x, f, d, Double2{kOffset, kOffset});
  return __builtin_convertvector(__builtin_convertvector(y, Float2), Double2);
}

// ---- cutoff sources

struct CallCutoff {
  double f;
  explicit CallCutoff(const Call& call) : f(std::fabs(static_cast<double>(call.cutoff[0]))) {}
  double at(int32_t) const { return f; }
  // f for two sections side by side, at samples i and i - 1 (i alone when
  // the second is a spare).
  Double2 pair(int32_t, bool) const { return Double2{f, f}; }
};

struct SampleCutoff {
  const float* cutoff;
  explicit SampleCutoff(const Call& call) : cutoff(call.cutoff) {}
  double at(int32_t i) const { return std::fabs(static_cast<double>(cutoff[i])); }
  Double2 pair(int32_t i, bool two) const {
    Float2 samples;  // samples i - 1 and i, or i twice
    if (two) {
      std::memcpy(&samples, cutoff + i - 1, sizeof samples);
      samples = __builtin_shufflevector(samples, samples, 1, 0);
    } else {
      samples = Float2{cutoff[i], cutoff[i]};
    }
    // |f| as std::fabs gives it: the sign bit cleared, -0 made +0 too.
    using Bits2 = uint64_t __attribute__((vector_size(16)));
    const Bits2 magnitude = {~(uint64_t{1} << 63), ~(uint64_t{1} << 63)};
    return reinterpret_cast<Double2>(
        reinterpret_cast<Bits2>(__builtin_convertvector(samples, Double2)) & magnitude);
  }
};

template <CutoffVariant variant>
using CutoffOf = std::conditional_t<variant == CutoffVariant::perCall, CallCutoff, SampleCutoff>;

// ---- the loops

// The sections in a staggered wavefront: at step t, section k works on
// sample t - k, taking the sample that section k - 1 produced at the step
// before. Within a step the sections are then independent of each other,
// so their chains overlap instead of waiting for one another along the
// cascade. Each section still sees its input samples in order, so the
// results are those of the sections one after the other. The section loop
// has a constant count and is unrolled, so every state stays in a register.
template <Response response, CutoffVariant variant, int32_t count>
void runInterleaved(SectionState* sections, const Call& call) {
  const CutoffOf<variant> cutoff(call);
  const double d = call.damping;
  std::array<Integrators, count> s;
  for (int32_t k = 0; k < count; ++k) s[k] = {sections[k].band, sections[k].low};

  const float* input = call.input;
  float* output = call.output;
  const int32_t n = call.sampleCount;
  // carry[k]: the sample section k produced at the step before.
  std::array<float, count> carry{};

  // Steps where some section has no sample (the first count - 1, and the
  // last count - 1 after the input ends, or all of them for a short call).
  const auto edgeStep = [&](int32_t t) {
#pragma GCC unroll 8
    for (int32_t k = count - 1; k >= 0; --k) {
      const int32_t i = t - k;
      if (i < 0 || i >= n) continue;
      const float x = k == 0 ? input[i] : carry[k - 1];
      carry[k] = step<response>(s[k], x, cutoff.at(i), d);
      if (k == count - 1) output[i] = carry[k];
    }
  };

  const int32_t lead = count - 1;
  const int32_t steadyEnd = n;  // steps lead .. n - 1 give every section a sample
  int32_t t = 0;
  for (; t < lead && t < steadyEnd; ++t) edgeStep(t);
  if constexpr (count == 1) {
    for (; t < steadyEnd; ++t) {
      carry[0] = step<response>(s[0], input[t], cutoff.at(t), d);
      output[t] = carry[0];
    }
  } else {
    // Sections in pairs, (0, 1), (2, 3) ...; with an odd count the last
    // pair's second lane is a spare section whose output is never used.
    constexpr int32_t pairs = (count + 1) / 2;
    Integrators2 p[pairs];
    Double2 out[pairs];
    for (int32_t j = 0; j < pairs; ++j) {
      const int32_t second = 2 * j + 1 < count ? 2 * j + 1 : 2 * j;
      p[j].band = Double2{s[2 * j].band, 2 * j + 1 < count ? s[second].band : 0.0};
      p[j].low = Double2{s[2 * j].low, 2 * j + 1 < count ? s[second].low : 0.0};
      out[j] = Double2{carry[2 * j], 2 * j + 1 < count ? static_cast<double>(carry[second]) : 0.0};
    }
    const Double2 d2 = {d, d};
    for (; t < steadyEnd; ++t) {
      // Each section takes its predecessor's sample of the step before.
      Double2 in[pairs];
      const double x = input[t];
      in[0] = __builtin_shufflevector(Double2{x, x}, out[0], 0, 2);
#pragma GCC unroll 4
      for (int32_t j = 1; j < pairs; ++j) in[j] = __builtin_shufflevector(out[j - 1], out[j], 1, 2);
#pragma GCC unroll 4
      for (int32_t j = 0; j < pairs; ++j) {
        out[j] = step2<response>(p[j], in[j], cutoff.pair(t - 2 * j, 2 * j + 1 < count), d2);
      }
      output[t - lead] = static_cast<float>(out[(count - 1) / 2][(count - 1) % 2]);
    }
    for (int32_t j = 0; j < pairs; ++j) {
      s[2 * j] = {p[j].band[0], p[j].low[0]};
      carry[2 * j] = static_cast<float>(out[j][0]);
      if (2 * j + 1 < count) {
        s[2 * j + 1] = {p[j].band[1], p[j].low[1]};
        carry[2 * j + 1] = static_cast<float>(out[j][1]);
      }
    }
  }
  for (; t < n + lead; ++t) edgeStep(t);

  for (int32_t k = 0; k < count; ++k) {
    sections[k] = {static_cast<float>(s[k].band), static_cast<float>(s[k].low)};
  }
}

template <Response response, CutoffVariant variant>
void runSectionBySection(int32_t count, SectionState* sections, const Call& call) {
  const CutoffOf<variant> cutoff(call);
  const double d = call.damping;
  for (int32_t k = 0; k < count; ++k) {
    Integrators s{sections[k].band, sections[k].low};
    const float* input = k == 0 ? call.input : call.output;
    for (int32_t i = 0; i < call.sampleCount; ++i) {
      call.output[i] = step<response>(s, input[i], cutoff.at(i), d);
    }
    sections[k] = {static_cast<float>(s.band), static_cast<float>(s.low)};
  }
}

// ---- the table of loops, by response, variant and section count

using SectionRow = std::array<CascadeFunction, kMaxSections>;

template <Response response, CutoffVariant variant, int32_t... index>
constexpr SectionRow sectionRow(std::integer_sequence<int32_t, index...>) {
  return {&runInterleaved<response, variant, index + 1>...};
}

template <Response response>
constexpr std::array<SectionRow, kCutoffVariantCount> variantRows() {
  const auto sections = std::make_integer_sequence<int32_t, kMaxSections>{};
  return {sectionRow<response, CutoffVariant::perCall>(sections),
          sectionRow<response, CutoffVariant::perSample>(sections)};
}

constexpr std::array<std::array<SectionRow, kCutoffVariantCount>, kResponseCount> cascades = {
    variantRows<Response::lpf>(),   variantRows<Response::hpf>(),   variantRows<Response::bpf>(),
    variantRows<Response::notch>(), variantRows<Response::peakA>(), variantRows<Response::peakB>(),
};

using ReferenceFunction = void (*)(int32_t, SectionState*, const Call&);

template <Response response>
constexpr std::array<ReferenceFunction, kCutoffVariantCount> referenceRow() {
  return {&runSectionBySection<response, CutoffVariant::perCall>,
          &runSectionBySection<response, CutoffVariant::perSample>};
}

constexpr std::array<std::array<ReferenceFunction, kCutoffVariantCount>, kResponseCount>
    references = {
        referenceRow<Response::lpf>(),   referenceRow<Response::hpf>(),
        referenceRow<Response::bpf>(),   referenceRow<Response::notch>(),
        referenceRow<Response::peakA>(), referenceRow<Response::peakB>(),
};

int32_t sectionIndex(int32_t sectionCount) {
  return sectionCount < 1 ? 0 : (sectionCount > kMaxSections ? kMaxSections - 1 : sectionCount - 1);
}

}  // namespace

CascadeFunction cascadeFunction(Response response, CutoffVariant variant, int32_t sectionCount) {
  return cascades[static_cast<size_t>(response)][static_cast<size_t>(variant)]
                 [static_cast<size_t>(sectionIndex(sectionCount))];
}

void runCascadeSectionBySection(Response response, CutoffVariant variant, int32_t sectionCount,
                                SectionState* sections, const Call& call) {
  references[static_cast<size_t>(response)][static_cast<size_t>(variant)](
      sectionIndex(sectionCount) + 1, sections, call);
}

}  // namespace svf_chain
