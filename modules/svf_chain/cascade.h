// The filter sections, free of the host: the two-integrator recurrence, the
// six responses formed from it, and the loops that run up to eight sections
// in series over one call. The module picks a loop in onInputStatus and
// calls it from its per-block functions.
#pragma once

#include <cstdint>

namespace svf_chain {

constexpr int32_t kMaxSections = 8;

// Added to the damping term of every sample, so that a section fed silence
// settles on band 0 and low -1e-18 instead of decaying into subnormals.
constexpr float kAntiDenormal = 1.0e-18f;

enum class Response : int32_t { lpf, hpf, bpf, notch, peakA, peakB };
constexpr int32_t kResponseCount = 6;

// Where a loop takes the frequency coefficient f: once per call, from the
// call's first cutoff sample, or from every sample.
enum class CutoffVariant : int32_t { perCall, perSample };
constexpr int32_t kCutoffVariantCount = 2;

// One section's integrators, as stored between calls.
struct SectionState {
  float band = 0.0f;
  float low = 0.0f;
};

// One call: the buffers from the call's first sample on.
struct Call {
  const float* input;   // "Audio_in"
  float* output;        // "Out"
  const float* cutoff;  // f = |cutoff|
  float damping;        // d, shared by every section
  int32_t sampleCount;  // at least 1
};

// Runs sections 0 to count - 1 of `sections` over the call: section 0 reads
// the input, each later one what the section before wrote into the output at
// the same index, and the last one's samples stay in the output. The states
// are carried in double within the call and stored back as floats.
using CascadeFunction = void (*)(SectionState* sections, const Call& call);

// The loop for a response, cutoff variant and section count (1 to 8). It
// runs the sections staggered, one sample apart, and gives, bit for bit, what
// runCascadeSectionBySection gives.
CascadeFunction cascadeFunction(Response response, CutoffVariant variant, int32_t sectionCount);

// The plain form of the same: each section over the whole call in turn,
// filtering the output in place. The reference the staggered loops are
// held to.
void runCascadeSectionBySection(Response response, CutoffVariant variant, int32_t sectionCount,
                                SectionState* sections, const Call& call);

}  // namespace svf_chain
