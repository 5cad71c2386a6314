// The conversion as the module's output carries it: the worked values bit
// for bit and as printed, the error against the exact exponential over the
// whole range, and the limits outside it. Each value is taken both from the
// per-sample path (Realtime, streaming) and the once-per-call path (a static
// input).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "volt_to_khz_host.h"

namespace {

using namespace volt_test;

// `inputs` streamed through the module in Realtime mode: one output per input.
std::vector<float> convertStreamed(const std::vector<float>& inputs, int32_t blockSize = 256) {
  Instance instance(voltLibrary());
  instance.setPin(kMode, PinValue::text("Realtime"));
  instance.scheduleStream(0, kPitch, inputs);
  instance.open(44100.0f, blockSize);
  instance.run(static_cast<uint32_t>(inputs.size()));
  std::vector<float> out = instance.recorded(kOut);
  out.resize(inputs.size());
  return out;
}

// `input` as a static value in Block/Status mode: the first output sample.
float convertStatic(float input) {
  Instance instance(voltLibrary());
  instance.setPin(kMode, PinValue::text("Block/Status"));
  instance.setPin(kPitch, PinValue::number(input));
  instance.open(44100.0f, 64);
  instance.run(64);
  return instance.recorded(kOut)[0];
}

// As many significant digits as `printed` shows (its digits before any
// exponent, leading zeros not counted).
std::string printedLike(double value, const std::string& printed) {
  int digits = 0;
  bool leading = true;
  for (char c : printed) {
    if (c == 'e') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

struct WorkedValue {
  double volts;
  const char* sample;  // the output sample as published
  const char* khz;     // the output read as kHz
};

const WorkedValue kWorked[] = {
    {-30, "1.280569e-12", "1.280569e-11"},
    {0, "0.001375", "0.01375"},
    {1, "0.00275", "0.0275"},
    {5, "0.044", "0.44"},
    {6, "0.088", "0.88"},
    {10, "1.408", "14.08"},
    {30, "1476395", "1.476e+07"},
};

TEST(VoltToKhzConversion, WorkedValuesBitForBitAndAsPrinted) {
  std::vector<float> inputs;
  for (const WorkedValue& row : kWorked) inputs.push_back(modhost::voltsToSample(row.volts));
  const std::vector<float> streamed = convertStreamed(inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const WorkedValue& row = kWorked[i];
    const float expected = referenceConversion(inputs[i]);
    EXPECT_EQ(std::bit_cast<uint32_t>(streamed[i]), std::bit_cast<uint32_t>(expected))
        << row.volts << " V per sample: " << streamed[i] << ", expected " << expected;
    const float once = convertStatic(inputs[i]);
    EXPECT_EQ(std::bit_cast<uint32_t>(once), std::bit_cast<uint32_t>(expected))
        << row.volts << " V per call: " << once << ", expected " << expected;
    EXPECT_EQ(printedLike(streamed[i], row.sample), row.sample) << row.volts << " V";
    EXPECT_EQ(printedLike(10.0 * streamed[i], row.khz), row.khz) << row.volts << " V as kHz";
  }
}

TEST(VoltToKhzConversion, ExactWhereTheIndexFallsOnAnOctave) {
  const std::vector<float> out = convertStreamed({-3.0f, 0.0f, 0.5f, 1.0f, 3.0f, 0.1f, 0.6f});
  EXPECT_EQ(out[0], static_cast<float>(std::ldexp(0.001375, -30))) << "-30 V: octave entry 0";
  EXPECT_EQ(out[1], 0.001375f) << "0 V";
  EXPECT_EQ(out[2], 0.044f) << "5 V";
  EXPECT_EQ(out[3], 1.408f) << "10 V";
  EXPECT_EQ(out[4], 1476395.0f) << "+30 V: octave entry 60, first step";
  EXPECT_EQ(out[5], 2.0f * out[1]) << "one volt doubles the output";
  EXPECT_NEAR(out[6] / out[2], 2.0, 4e-7) << "6 V is 5 V doubled (to the interpolation error)";
}

// Every input from -30 V to the highest one, 4M samples apart by about
// 1.5e-6 (about 128 per interpolation step), against 0.001375 * 2^(10 x).
TEST(VoltToKhzConversion, RelativeErrorBelowOnePpmOverTheWholeRange) {
  constexpr size_t kCount = size_t{1} << 22;
  constexpr double kLow = -3.0;
  const double high = static_cast<double>(3.1f);
  std::vector<float> inputs(kCount);
  for (size_t k = 0; k < kCount; ++k) {
    inputs[k] = static_cast<float>(kLow + (high - kLow) * static_cast<double>(k) / (kCount - 1));
  }
  ASSERT_EQ(inputs.front(), -3.0f);
  ASSERT_EQ(inputs.back(), 3.1f);
  const std::vector<float> out = convertStreamed(inputs, 4096);

  double worst = 0.0;
  float worstInput = 0.0f;
  for (size_t k = 0; k < kCount; ++k) {
    const double error = std::fabs(out[k] / exactKhz(inputs[k]) - 1.0);
    if (error > worst) {
      worst = error;
      worstInput = inputs[k];
    }
  }
  std::printf("[          ] max relative error %.3e at %.7g V over %zu inputs\n", worst,
              10.0 * worstInput, kCount);
  RecordProperty("max_relative_error", std::to_string(worst));
  EXPECT_LT(worst, 1e-6);
}

// Inputs outside the tables take the value of the nearest limit: -30 V at
// the bottom (NaN included), the largest float under +31 V at the top.
// From +30 V to that limit the last octave entry converts exactly.
TEST(VoltToKhzConversion, InputsOutsideTheTablesAreLimited) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float highest = 3.1f;
  const float aboveHighest = std::nextafter(highest, inf);
  ASSERT_LT(10.0 * highest, 31.0);
  ASSERT_GE(10.0 * aboveHighest, 31.0);

  struct Case {
    float input;
    float convertsAs;  // the in-range input it must match bit for bit
  };
  const Case cases[] = {
      {std::nextafter(-3.0f, -inf), -3.0f},
      {-3.5f, -3.0f},
      {-1e30f, -3.0f},
      {-inf, -3.0f},
      {nan, -3.0f},
      {-nan, -3.0f},
      {aboveHighest, highest},
      {3.2f, highest},
      {1e30f, highest},
      {inf, highest},
  };
  std::vector<float> inputs;
  for (const Case& c : cases) inputs.push_back(c.input);
  const std::vector<float> streamed = convertStreamed(inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const float expected = referenceConversion(cases[i].convertsAs);
    EXPECT_EQ(std::bit_cast<uint32_t>(streamed[i]), std::bit_cast<uint32_t>(expected))
        << "per sample: input " << cases[i].input;
    EXPECT_EQ(std::bit_cast<uint32_t>(convertStatic(cases[i].input)),
              std::bit_cast<uint32_t>(expected))
        << "per call: input " << cases[i].input;
  }

  // +30 V to just under +31 V: still the exponential, to the same accuracy.
  const std::vector<float> top = {3.0f, 3.05f, 3.0999f, highest};
  const std::vector<float> topOut = convertStreamed(top);
  for (size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(topOut[i], referenceConversion(top[i])) << top[i];
    EXPECT_NEAR(topOut[i] / exactKhz(top[i]), 1.0, 1e-6) << top[i];
  }
  EXPECT_NEAR(referenceConversion(highest) / exactKhz(highest), 1.0, 1e-6);
}

}  // namespace
