// Minutes of silence after an impulse leave no subnormal number in the
// section states. The anti-denormal offset holds low at -1e-18 and band at
// a few units of low's last place in double (near 2^-113, a normal float),
// so neither decays through the subnormal range. The cascade loops the
// module runs are called directly, in calls of 256 samples as a host would
// make them, and every state of all eight sections is read after every
// call; the built module is then checked through its output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cascade.h"
#include "svf_drive.h"

namespace {

using svf_chain::Response;
using svf_chain::SectionState;

constexpr int32_t kCallLength = 256;
// Two minutes at 48 kHz.
constexpr int64_t kSilence = int64_t{48000} * 120;

bool isSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

struct SilenceRun {
  int64_t subnormalStates = 0;
  int64_t subnormalOutputs = 0;
  int64_t firstAt = -1;  // sample of the first call that showed one
  SectionState last[svf_chain::kMaxSections] = {};
};

SilenceRun silenceAfterImpulse(Response response, svf_chain::CutoffVariant variant, float f,
                               float d) {
  std::vector<float> input(kCallLength, 0.0f);
  std::vector<float> output(kCallLength, 0.0f);
  const std::vector<float> cutoff(kCallLength, f);
  input[0] = 1.0f;
  SectionState sections[svf_chain::kMaxSections] = {};
  const svf_chain::CascadeFunction cascade =
      svf_chain::cascadeFunction(response, variant, svf_chain::kMaxSections);
  SilenceRun run;
  for (int64_t at = 0; at < kSilence; at += kCallLength) {
    const svf_chain::Call call{input.data(), output.data(), cutoff.data(), d, kCallLength};
    cascade(sections, call);
    input[0] = 0.0f;
    for (const SectionState& s : sections) {
      run.subnormalStates += isSubnormal(s.band) + isSubnormal(s.low);
    }
    for (float y : output) run.subnormalOutputs += isSubnormal(y);
    if (run.firstAt < 0 && run.subnormalStates + run.subnormalOutputs > 0) run.firstAt = at;
  }
  for (int k = 0; k < svf_chain::kMaxSections; ++k) run.last[k] = sections[k];
  return run;
}

TEST(SvfLongSilence, NoSectionStateBecomesSubnormal) {
  const Response responses[] = {Response::lpf,   Response::hpf,   Response::bpf,
                                Response::notch, Response::peakA, Response::peakB};
  for (Response response : responses) {
    for (float f : {0.01f, 0.2f, 1.0f}) {
      for (float d : {1.0f, 0.1f}) {
        SCOPED_TRACE("response " + std::to_string(static_cast<int>(response)) + ", f " +
                     std::to_string(f) + ", d " + std::to_string(d));
        const SilenceRun run =
            silenceAfterImpulse(response, svf_chain::CutoffVariant::perCall, f, d);
        EXPECT_EQ(run.subnormalStates, 0) << "first in the call at sample " << run.firstAt;
        // The impulse has died away: what is left is the offsets' doing.
        // Section 1, fed silence, sits on its fixed point (low -1e-18, band
        // 0 up to rounding); a later one on a few times the offset, as its
        // input is the earlier sections' remnant.
        EXPECT_EQ(run.last[0].low, -svf_chain::kAntiDenormal);
        EXPECT_LT(std::fabs(run.last[0].band), 1e-30f);
        for (const SectionState& s : run.last) {
          EXPECT_LT(std::fabs(s.low), 1e-16f);
          EXPECT_LT(std::fabs(s.band), 1e-16f);
        }
      }
    }
  }
}

// The same through the per-sample cutoff loop (the cutoff held constant).
TEST(SvfLongSilence, PerSampleCutoffLoopLikewise) {
  const SilenceRun run =
      silenceAfterImpulse(Response::bpf, svf_chain::CutoffVariant::perSample, 0.05f, 0.3f);
  EXPECT_EQ(run.subnormalStates, 0) << "first in the call at sample " << run.firstAt;
  EXPECT_EQ(run.subnormalOutputs, 0) << "first in the call at sample " << run.firstAt;
}

// Through the built module: eight sections fed an impulse and then two
// minutes of streamed silence. The low-pass output of the last section is
// its low state, the band-pass output its band state, at every sample.
// (The last section settles near -8e-18 in the low-pass chain: each
// section adds its offset to what it passes on.)
TEST(SvfLongSilence, ModuleOutputOfLowAndBandStaysNormal) {
  std::vector<float> input(static_cast<size_t>(kSilence), 0.0f);
  input[0] = 1.0f;
  for (const char* response : {"Lpf", "Bpf"}) {
    SCOPED_TRACE(response);
    svf_drive::FilterSetup setup;
    setup.response = response;
    setup.sections = 8;
    setup.cutoff = 0.1f;
    setup.res = 0.5f;
    const std::vector<float> out = svf_drive::filter(setup, input);
    int64_t subnormal = 0;
    for (float y : out) subnormal += isSubnormal(y);
    EXPECT_EQ(subnormal, 0);
    EXPECT_LT(std::fabs(out.back()), 1e-16f);
  }
}

}  // namespace
