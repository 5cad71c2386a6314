// The cascade loops alone: the interleaved loops against the plain
// section-by-section form, worked values of the recurrence, and what f and d
// at their edges do.
#include "cascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using svf_chain::Call;
using svf_chain::CutoffVariant;
using svf_chain::Response;
using svf_chain::SectionState;

constexpr Response kResponses[] = {Response::lpf,   Response::hpf,   Response::bpf,
                                   Response::notch, Response::peakA, Response::peakB};
constexpr CutoffVariant kVariants[] = {CutoffVariant::perCall, CutoffVariant::perSample};

std::vector<float> noise(size_t length, float low, float high, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> samples(length);
  for (float& sample : samples) sample = value(generator);
  return samples;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string caseName(Response response, CutoffVariant variant, int32_t sections, size_t length) {
  return "response " + std::to_string(static_cast<int>(response)) + ", variant " +
         std::to_string(static_cast<int>(variant)) + ", " + std::to_string(sections) +
         " section(s), " + std::to_string(length) + " samples";
}

// Interleaved and section by section agree bit for bit, in the output and in
// the stored states, over several calls in a row, for every loop; the
// cutoff runs past the stable band and changes sign, the damping includes 0
// and a negative value.
TEST(Cascade, InterleavedLoopsMatchSectionBySectionBitForBit) {
  const size_t lengths[] = {1, 2, 7, 33, 255};
  const float dampings[] = {1.0f, 0.37f, 0.0f, -0.05f};
  for (Response response : kResponses) {
    for (CutoffVariant variant : kVariants) {
      for (int32_t sections = 1; sections <= svf_chain::kMaxSections; ++sections) {
        SectionState fast[svf_chain::kMaxSections];
        SectionState plain[svf_chain::kMaxSections];
        const std::vector<float> start = noise(2 * svf_chain::kMaxSections, -0.2f, 0.2f, 7);
        for (int32_t k = 0; k < svf_chain::kMaxSections; ++k) {
          fast[k] = plain[k] = {start[2 * k], start[2 * k + 1]};
        }
        uint32_t seed = 100;
        for (size_t length : lengths) {
          for (float damping : dampings) {
            const std::string name = caseName(response, variant, sections, length);
            const std::vector<float> input = noise(length, -1.0f, 1.0f, ++seed);
            const std::vector<float> cutoff = noise(length, -1.3f, 1.3f, ++seed);
            std::vector<float> fastOut(length, 9.0f);
            std::vector<float> plainOut(length, 9.0f);
            svf_chain::cascadeFunction(response, variant, sections)(
                fast, {input.data(), fastOut.data(), cutoff.data(), damping,
                       static_cast<int32_t>(length)});
            svf_chain::runCascadeSectionBySection(response, variant, sections, plain,
                                                  {input.data(), plainOut.data(), cutoff.data(),
                                                   damping, static_cast<int32_t>(length)});
            for (size_t i = 0; i < length; ++i) {
              ASSERT_TRUE(sameBits(fastOut[i], plainOut[i]))
                  << name << ", sample " << i << ": " << fastOut[i] << " vs " << plainOut[i];
            }
            for (int32_t k = 0; k < svf_chain::kMaxSections; ++k) {
              ASSERT_TRUE(sameBits(fast[k].band, plain[k].band) &&
                          sameBits(fast[k].low, plain[k].low))
                  << name << ", section " << k;
            }
          }
        }
      }
    }
  }
}

// The recurrence written out for one sample of one section, in double, with
// the outputs of the six responses.
struct Worked {
  double band;
  double low;
  double out[6];
};

Worked workedSample(double band, double low, double x, double f, double d) {
  const double newLow = low + f * band;
  const double high = x - newLow - (d * band + static_cast<double>(1.0e-18f));
  const double newBand = band + f * high;
  return {newBand, newLow, {newLow, high, newBand, high + newLow, x + newBand, newLow - high}};
}

// Worked values: two sections over a short input, against the recurrence
// computed by hand, sample by sample, section after section.
TEST(Cascade, WorkedValuesOfTwoSections) {
  const std::vector<float> input = {1.0f, 0.0f, -0.5f, 0.25f, 0.0f, 0.0f, 0.75f};
  const float f = 0.6f;
  const float d = 0.45f;
  const std::vector<float> cutoff(input.size(), -f);
  for (int r = 0; r < 6; ++r) {
    for (CutoffVariant variant : kVariants) {
      SectionState states[svf_chain::kMaxSections] = {{0.125f, -0.25f}, {-0.5f, 0.375f}};
      std::vector<float> out(input.size());
      svf_chain::cascadeFunction(kResponses[r], variant, 2)(
          states, {input.data(), out.data(), cutoff.data(), d, static_cast<int32_t>(input.size())});

      double band[2] = {0.125, -0.5};
      double low[2] = {-0.25, 0.375};
      for (size_t i = 0; i < input.size(); ++i) {
        float x = input[i];
        for (int k = 0; k < 2; ++k) {
          const Worked w = workedSample(band[k], low[k], x, f, d);
          band[k] = w.band;
          low[k] = w.low;
          x = static_cast<float>(w.out[r]);
        }
        EXPECT_EQ(out[i], x) << "response " << r << ", sample " << i;
      }
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(states[k].band, static_cast<float>(band[k])) << "response " << r;
        EXPECT_EQ(states[k].low, static_cast<float>(low[k])) << "response " << r;
      }
    }
  }
}

// f = 0: neither state moves; the low-pass output is the frozen low, the
// high-pass output the input less the frozen states.
TEST(Cascade, ZeroCutoffFreezesTheStates) {
  const std::vector<float> input = noise(50, -1.0f, 1.0f, 3);
  const std::vector<float> cutoff(input.size(), 0.0f);
  for (CutoffVariant variant : kVariants) {
    SectionState lpf[svf_chain::kMaxSections] = {{0.3f, -0.7f}};
    std::vector<float> out(input.size());
    svf_chain::cascadeFunction(Response::lpf, variant, 1)(
        lpf, {input.data(), out.data(), cutoff.data(), 0.5f, 50});
    EXPECT_EQ(lpf[0].band, 0.3f);
    EXPECT_EQ(lpf[0].low, -0.7f);
    for (float sample : out) EXPECT_EQ(sample, -0.7f);

    SectionState hpf[svf_chain::kMaxSections] = {{0.3f, -0.7f}};
    svf_chain::cascadeFunction(Response::hpf, variant, 1)(
        hpf, {input.data(), out.data(), cutoff.data(), 0.5f, 50});
    EXPECT_EQ(hpf[0].band, 0.3f);
    EXPECT_EQ(hpf[0].low, -0.7f);
    for (size_t i = 0; i < input.size(); ++i) {
      const double expected = (static_cast<double>(input[i]) - static_cast<double>(-0.7f)) -
                              (0.5 * static_cast<double>(0.3f) + static_cast<double>(1.0e-18f));
      EXPECT_EQ(out[i], static_cast<float>(expected)) << i;
    }
  }
}

// A negative cutoff sample acts exactly as its positive counterpart.
TEST(Cascade, NegativeCutoffEqualsPositive) {
  const std::vector<float> input = noise(300, -1.0f, 1.0f, 11);
  const std::vector<float> cutoff = noise(300, 0.0f, 1.0f, 12);
  std::vector<float> negated(cutoff);
  for (float& value : negated) value = -value;
  for (Response response : kResponses) {
    for (CutoffVariant variant : kVariants) {
      for (int32_t sections : {1, 3, 8}) {
        SectionState a[svf_chain::kMaxSections] = {};
        SectionState b[svf_chain::kMaxSections] = {};
        std::vector<float> outA(300);
        std::vector<float> outB(300);
        svf_chain::cascadeFunction(response, variant, sections)(
            a, {input.data(), outA.data(), cutoff.data(), 0.2f, 300});
        svf_chain::cascadeFunction(response, variant, sections)(
            b, {input.data(), outB.data(), negated.data(), 0.2f, 300});
        for (size_t i = 0; i < outA.size(); ++i) {
          ASSERT_TRUE(sameBits(outA[i], outB[i]))
              << caseName(response, variant, sections, 300) << ", sample " << i;
        }
      }
    }
  }
}

// d = 0, one section: an impulse makes the band-pass output ring without
// decay (the amplitude a few thousand samples later is that of the start).
TEST(Cascade, UndampedSectionRingsWithoutDecay) {
  const int32_t length = 8000;
  std::vector<float> input(length, 0.0f);
  input[0] = 1.0f;
  const std::vector<float> cutoff(length, 0.3f);
  SectionState states[svf_chain::kMaxSections] = {};
  std::vector<float> out(length);
  svf_chain::cascadeFunction(Response::bpf, CutoffVariant::perCall, 1)(
      states, {input.data(), out.data(), cutoff.data(), 0.0f, length});
  auto peak = [&](int32_t from, int32_t to) {
    float largest = 0.0f;
    for (int32_t i = from; i < to; ++i) largest = std::max(largest, std::fabs(out[i]));
    return largest;
  };
  const float early = peak(0, 200);
  const float late = peak(length - 200, length);
  EXPECT_GT(early, 0.2f);
  EXPECT_NEAR(late, early, 1e-3 * early);
}

}  // namespace
