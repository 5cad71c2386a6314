// The module's tables and conversion themselves (from its core library,
// built in this process): the same bits in every build, close to the C
// library's 2^x, every limited input indexing inside them in every rounding
// mode, and the four-at-a-time stretch conversion giving the bits of the
// one-sample one.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "convert_block.h"
#include "pitch_tables.h"

namespace {

using volt_to_khz::fineTable;
using volt_to_khz::kFineCount;
using volt_to_khz::kOctaveCount;
using volt_to_khz::octaveTable;

class VoltToKhzTables : public testing::Test {
 protected:
  static void SetUpTestSuite() { volt_to_khz::buildTables(); }
};

// FNV-1a over the bit patterns of the octave entries, then base and slope
// of every step.
uint64_t tableHash() {
  uint64_t hash = 0xcbf29ce484222325u;
  auto add = [&hash](float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int byte = 0; byte < 4; ++byte, bits >>= 8) {
      hash = (hash ^ (bits & 0xffu)) * 0x100000001b3u;
    }
  };
  for (float entry : octaveTable) add(entry);
  for (const volt_to_khz::FineEntry& step : fineTable) {
    add(step.base);
    add(step.slope);
  }
  return hash;
}

// The value the native build computes; the Windows build must give the same
// bits, whatever its C runtime's maths.
TEST_F(VoltToKhzTables, SameBitsInEveryBuild) {
  EXPECT_EQ(tableHash(), 0xa9dff7fd4e1c2bfdu) << std::hex << "hash 0x" << tableHash();
}

TEST_F(VoltToKhzTables, OctavesAreExactPowersOfTwoOfTheBase) {
  // Rounding commutes with the power of two: the stretch conversion relies
  // on every entry being float(0.001375) scaled exactly.
  for (int32_t j = 0; j < kOctaveCount; ++j) {
    EXPECT_EQ(octaveTable[j], static_cast<float>(std::ldexp(0.001375, j - 30))) << j;
    EXPECT_EQ(octaveTable[j], std::ldexp(0.001375f, j - 30)) << j;
  }
  EXPECT_EQ(octaveTable[30], 0.001375f);
}

// Within one float step of 2^(i/512) and of the rise to the next step as the
// C library computes them in double; the count of entries that differ at all
// is printed.
TEST_F(VoltToKhzTables, StepsMatchTheLibraryExponential) {
  int32_t differing = 0;
  for (int32_t i = 0; i < kFineCount; ++i) {
    const double below = std::exp2(i / 512.0);
    const double above = std::exp2((i + 1) / 512.0);
    const auto base = static_cast<float>(below);
    const auto slope = static_cast<float>(above - below);
    const float baseStep = std::nextafter(base, 3.0f) - base;
    const float slopeStep = std::nextafter(slope, 1.0f) - slope;
    EXPECT_LE(std::fabs(fineTable[i].base - base), baseStep) << i;
    EXPECT_LE(std::fabs(fineTable[i].slope - slope), slopeStep) << i;
    if (fineTable[i].base != base || fineTable[i].slope != slope) ++differing;
  }
  EXPECT_EQ(fineTable[0].base, 1.0f);
  EXPECT_EQ(fineTable[kFineCount - 1].base + fineTable[kFineCount - 1].slope, 2.0f)
      << "the last step ends on the next octave";
  std::printf("[          ] %d of %d steps differ from the std::exp2 floats\n", differing,
              kFineCount);
}

// No input reaches past an end of a table, in any rounding mode: every
// 4099th bit pattern (NaNs, infinities and subnormals among them), every
// float near both limits, and the special values.
TEST_F(VoltToKhzTables, EveryLimitedInputIndexesInsideTheTables) {
  std::vector<float> inputs = {
      -std::numeric_limits<float>::infinity(),  std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),  -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::max(),        std::numeric_limits<float>::lowest()};
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099) {
    inputs.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  }
  for (float x = -3.01f; x < -2.99f; x = std::nextafter(x, 0.0f)) inputs.push_back(x);
  for (float x = 3.09f; x < 3.11f; x = std::nextafter(x, 4.0f)) inputs.push_back(x);

  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const int saved = std::fegetround();
  for (int mode : modes) {
    ASSERT_EQ(std::fesetround(mode), 0);
    uint32_t highest = 0;
    size_t outside = 0;
    for (float x : inputs) {
      const float limited = volt_to_khz::limitInput(x);
      const volt_to_khz::TablePosition at = volt_to_khz::tablePosition(limited);
      if (!(limited >= -3.0f && limited <= 3.1f) || at.octave >= kOctaveCount ||
          at.fine >= kFineCount || !(at.frac >= 0.0 && at.frac < 1.0)) {
        ++outside;
      }
      highest = std::max(highest, at.octave * kFineCount + at.fine);
    }
    std::fesetround(saved);
    EXPECT_EQ(outside, 0u) << "rounding mode " << mode;
    EXPECT_EQ(highest, 31231u) << "the highest input reaches the last step, rounding mode " << mode;
  }
}

// Every count from 0 to 11 at every start within a group of four, over
// inputs of every kind, in every rounding mode: the same bits as
// convertSample, and nothing written past the count.
TEST_F(VoltToKhzTables, StretchConversionGivesTheBitsOfTheSampleConversion) {
  std::vector<float> inputs;
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65537) {
    inputs.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  }
  for (float x = -3.1f; x < 3.2f; x += 0.000731f) inputs.push_back(x);
  inputs.push_back(std::numeric_limits<float>::quiet_NaN());
  inputs.push_back(std::numeric_limits<float>::infinity());

  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const int saved = std::fegetround();
  size_t differing = 0;
  size_t overwritten = 0;
  for (int mode : modes) {
    std::fesetround(mode);
    std::vector<float> whole(inputs.size());
    volt_to_khz::convertBlock(inputs.data(), whole.data(), static_cast<int32_t>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i) {
      differing += std::bit_cast<uint32_t>(whole[i]) !=
                   std::bit_cast<uint32_t>(volt_to_khz::convertSample(inputs[i]));
    }
    for (int32_t start = 0; start < 4; ++start) {
      for (int32_t count = 0; count < 12; ++count) {
        std::vector<float> out(20, -1.0f);
        volt_to_khz::convertBlock(inputs.data() + 100 + start, out.data() + start, count);
        for (int32_t k = 0; k < 20; ++k) {
          const bool inside = k >= start && k < start + count;
          if (inside) {
            differing += std::bit_cast<uint32_t>(out[k]) !=
                         std::bit_cast<uint32_t>(whole[static_cast<size_t>(100 + k)]);
          } else {
            overwritten += out[k] != -1.0f;
          }
        }
      }
    }
  }
  std::fesetround(saved);
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(overwritten, 0u);
}

}  // namespace
