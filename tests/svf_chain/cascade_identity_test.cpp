// Sections in series are the same as single sections one after the other:
// for every response, with the cutoff static and streamed per sample, the
// output of one instance with n sections is bit for bit the output of n
// one-section instances, each fed the previous one's "Out". Every instance
// runs the same blocks, so each section stores its states back at the same
// clocks. Manual balancing keeps d the same for any section count. The
// cascade loops are also held to their section-by-section reference for
// calls of every length, shorter than the sections' stagger included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cascade.h"
#include "svf_drive.h"

namespace {

using svf_drive::FilterSetup;

constexpr size_t kLength = 4096;

// A saw with a little of a second one, about 0.7 of full scale.
std::vector<float> sawInput() {
  std::vector<float> x(kLength);
  for (size_t i = 0; i < kLength; ++i) {
    const double a = std::fmod(static_cast<double>(i) * 0.0123, 1.0);
    const double b = std::fmod(static_cast<double>(i) * 0.00311, 1.0);
    x[i] = static_cast<float>(0.5 * (2.0 * a - 1.0) + 0.2 * (2.0 * b - 1.0));
  }
  return x;
}

// A cutoff sweep across the band, with negative samples (their absolute
// value is used) every so often.
std::vector<float> cutoffSweep() {
  std::vector<float> c(kLength);
  for (size_t i = 0; i < kLength; ++i) {
    const double v = 0.02 + 0.95 * static_cast<double>(i) / kLength;
    c[i] = static_cast<float>(i % 7 == 3 ? -v : v);
  }
  return c;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b, size_t* first) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      *first = i;
      return false;
    }
  }
  return true;
}

TEST(SvfCascade, SectionsInSeriesEqualSingleSectionsOneAfterTheOther) {
  const std::vector<float> input = sawInput();
  const std::vector<float> sweep = cutoffSweep();
  for (const char* response : svf_drive::kResponses) {
    for (bool streamed : {false, true}) {
      for (int sections : {2, 5, 8}) {
        FilterSetup setup;
        setup.response = response;
        setup.sections = sections;
        setup.cutoff = 0.3f;
        setup.res = 0.6f;
        setup.blockSize = 96;
        SCOPED_TRACE(std::string(response) + (streamed ? ", cutoff streamed, " : ", static, ") +
                     std::to_string(sections) + " sections");
        const std::vector<float>& cutoff = streamed ? sweep : std::vector<float>{};
        const std::vector<float> together = svf_drive::filter(setup, input, cutoff);

        FilterSetup single = setup;
        single.sections = 1;
        std::vector<float> oneByOne = input;
        for (int s = 0; s < sections; ++s) oneByOne = svf_drive::filter(single, oneByOne, cutoff);

        size_t first = 0;
        EXPECT_TRUE(sameBits(together, oneByOne, &first))
            << "first difference at sample " << first << ": " << together[first] << " against "
            << oneByOne[first];
        // Not a trivial pass: the chain does filter.
        EXPECT_NE(together[kLength / 2], input[kLength / 2]);
      }
    }
  }
}

}  // namespace

// The cascade loops against their section-by-section reference, directly:
// every response, cutoff variant and section count, for calls shorter than
// the stagger between the first and last section as well as longer ones,
// one after the other on the same states.
TEST(SvfCascade, LoopsGiveTheSectionBySectionBitsForAnyCallLength) {
  using svf_chain::CutoffVariant;
  using svf_chain::Response;
  const std::vector<float> input = sawInput();
  const std::vector<float> sweep = cutoffSweep();
  const int32_t lengths[] = {1, 2, 3, 6, 7, 8, 9, 15, 64, 301};
  for (int32_t r = 0; r < svf_chain::kResponseCount; ++r) {
    for (CutoffVariant variant : {CutoffVariant::perCall, CutoffVariant::perSample}) {
      for (int32_t count = 1; count <= svf_chain::kMaxSections; ++count) {
        SCOPED_TRACE("response " + std::to_string(r) + ", " + std::to_string(count) + " sections" +
                     (variant == CutoffVariant::perSample ? ", per sample" : ""));
        const auto response = static_cast<Response>(r);
        svf_chain::SectionState loopStates[svf_chain::kMaxSections] = {};
        svf_chain::SectionState referenceStates[svf_chain::kMaxSections] = {};
        std::vector<float> loopOut(input.size(), 0.0f);
        std::vector<float> referenceOut(input.size(), 0.0f);
        size_t at = 0;
        for (int32_t length : lengths) {
          const svf_chain::Call loopCall{&input[at], &loopOut[at], &sweep[at], 0.35f, length};
          svf_chain::cascadeFunction(response, variant, count)(loopStates, loopCall);
          const svf_chain::Call referenceCall{&input[at], &referenceOut[at], &sweep[at], 0.35f,
                                              length};
          svf_chain::runCascadeSectionBySection(response, variant, count, referenceStates,
                                                referenceCall);
          at += static_cast<size_t>(length);
        }
        size_t first = 0;
        EXPECT_TRUE(sameBits(loopOut, referenceOut, &first)) << "first difference at " << first;
        EXPECT_EQ(0, std::memcmp(loopStates, referenceStates, sizeof(loopStates)));
      }
    }
  }
}
