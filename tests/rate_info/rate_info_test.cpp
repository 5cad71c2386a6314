// rate_info driven through modhost as a host drives it: descriptor, pins,
// worked values bit for bit, statuses and sleep.
#include <gtest/gtest.h>

#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/pin_info.h"
#include "export_checks.h"

namespace {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;

// The suffix joins the literal before it at compile time, so SE_MODULE_SUFFIX has to be a string
// literal.
std::shared_ptr<modhost::Library> rateInfo() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/rate_info" SE_MODULE_SUFFIX);
}

// Pin order, shared by index with WorkedRow::printed, exact[] and factors[] below. Reordering one
// of them means reordering all of them.
const std::vector<std::string> outputNames = {"Sample Rate", "1/Sample Rate", "Pi/Sample Rate",
                                              "Nyquist",     "1/Nyquist",     "(2Pi/SR) Pi/Nyquist",
                                              "Pi"};

// %.7g keeps seven significant digits, drops trailing zeros and turns to an exponent below 0.0001:
// 4410 prints as "4410", 0.002267574 stays plain and the hertz reciprocal prints as
// "2.267574e-06". The longest result is far shorter than the buffer.
std::string sevenDigits(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

TEST(RateInfoShell, Descriptor) {
  const auto library = rateInfo();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "QZ_Sample_Rate");
  EXPECT_EQ(descriptor.id, "HOST_SAMPLE_RATE_QZ2003");
  EXPECT_EQ(descriptor.sdkVersion, 2230);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // text starts with these two lines.
  EXPECT_EQ(descriptor.about.rfind("Host Sample Rate Values\nVer:2.0", 0), 0u);
  EXPECT_NE(descriptor.about.find("\n\nProvides system sample rate information\n"
                                  "Also common Sample Rate modifications for Maths Functions\n"),
            std::string::npos);
}

TEST(RateInfoShell, PropertiesAndCreationFollowTheFlag) {
  se_test::expectExportsAnswerIndexZeroOnly(*rateInfo());
}

TEST(RateInfoShell, EightPinsAsDescribed) {
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*rateInfo());
  // Fatal, since the code below indexes the pins up to 7.
  ASSERT_EQ(pins.size(), 8u) << "index 8 describes nothing";
  for (size_t i = 0; i < outputNames.size(); ++i) {
    EXPECT_EQ(pins[i].name, outputNames[i]);
    EXPECT_EQ(pins[i].direction, DR_OUT);
    EXPECT_EQ(pins[i].datatype, DT_FSAMPLE);
    // Checks that the text is absent, which is different from an empty string.
    EXPECT_FALSE(pins[i].defaultText.has_value());
    EXPECT_FALSE(pins[i].extraText.has_value());
    EXPECT_NE(pins[i].variable, nullptr);
    EXPECT_EQ(pins[i].flags, 0);
  }
  const modhost::PinInfo& mode = pins[7];
  EXPECT_EQ(mode.name, "Output Mode");
  EXPECT_EQ(mode.direction, DR_IN);
  EXPECT_EQ(mode.datatype, DT_CHOICE);
  EXPECT_EQ(mode.defaultText, "0");
  EXPECT_EQ(mode.extraText, "Hz,Khz");
  EXPECT_EQ(mode.items, (std::vector<modhost::ChoiceItem>{{"Hz", 0}, {"Khz", 1}}));
}

// One sample rate and mode with the outputs expected for it. printed needs an entry for each name
// in outputNames, in that order, because the test indexes it by pin without checking its size.
struct WorkedRow {
  float sampleRate;
  const char* mode;
  std::vector<std::string> printed;  // the published values, seven digits
};

class RateInfoWorkedValues : public testing::TestWithParam<WorkedRow> {};

// Each output is the exact single-precision result of its formula (double
// steps where the formula has them), and prints as the published value.
TEST_P(RateInfoWorkedValues, BitForBit) {
  const WorkedRow& row = GetParam();
  Instance instance(rateInfo());
  instance.setPin("Output Mode", PinValue::text(row.mode));
  instance.open(row.sampleRate, 64);
  // Two blocks of 64, so the constant value is also checked across a block boundary.
  instance.run(128);

  const bool hz = std::string(row.mode) == "Hz";
  // Outputs carry a tenth of the quantity they are named after: 44100 Hz gives 4410, or 4.41 in
  // kilohertz. With a already a tenth of the rate, 0.01f / a is a tenth of the reciprocal: 0.01 /
  // 4410 = 2.267574e-06.
  const float a = hz ? row.sampleRate * 0.1f : row.sampleRate * 0.0001f;
  const float h = a * 0.5f;
  // Widening 0.1f to double keeps its single-precision rounding, slightly above 0.1. Writing 0.1
  // here would start from a different number and could change the last bit of the results.
  const double piScaled = std::numbers::pi * static_cast<double>(0.1f);
  // The Pi quotients stay in double until the final cast, so they are rounded to single precision
  // once. Rounding at each step could miss the exact comparison below.
  const float exact[7] = {a,
                          0.01f / a,
                          static_cast<float>((piScaled / a) * 0.1),
                          h,
                          0.01f / h,
                          static_cast<float>((piScaled / h) * 0.1),
                          static_cast<float>(piScaled)};
  for (size_t pin = 0; pin < outputNames.size(); ++pin) {
    const std::vector<float> samples = instance.recorded(outputNames[pin]);
    ASSERT_EQ(samples.size(), 128u);
    // Compares with ==, without a tolerance. ASSERT stops at the first wrong sample instead of
    // reporting up to 128 of them.
    for (float sample : samples) ASSERT_EQ(sample, exact[pin]) << outputNames[pin];
    EXPECT_EQ(sevenDigits(samples[0]), row.printed[pin]) << outputNames[pin];
  }
}

// Between the two modes at one rate, the rate and Nyquist shrink by 1000, the four quotients grow
// by 1000 and Pi stays the same.
INSTANTIATE_TEST_SUITE_P(RateInfo, RateInfoWorkedValues,
                         testing::Values(WorkedRow{44100.0f,
                                                   "Hz",
                                                   {"4410", "2.267574e-06", "7.123793e-06", "2205",
                                                    "4.535147e-06", "1.424759e-05", "0.3141593"}},
                                         WorkedRow{44100.0f,
                                                   "Khz",
                                                   {"4.41", "0.002267574", "0.007123793", "2.205",
                                                    "0.004535147", "0.01424759", "0.3141593"}},
                                         WorkedRow{48000.0f,
                                                   "Hz",
                                                   {"4800", "2.083333e-06", "6.544985e-06", "2400",
                                                    "4.166667e-06", "1.308997e-05", "0.3141593"}},
                                         WorkedRow{48000.0f,
                                                   "Khz",
                                                   {"4.8", "0.002083333", "0.006544985", "2.4",
                                                    "0.004166667", "0.01308997", "0.3141593"}}));

TEST(RateInfo, KilohertzRateAndNyquistAreTheSinglePrecisionValues) {
  Instance instance(rateInfo());
  instance.setPin("Output Mode", PinValue::text("Khz"));
  instance.open(44100.0f, 32);
  instance.run(32);
  // The float nearest to 4.41 is about 4.40999985, and this literal rounds to that same float; the
  // Nyquist literal likewise rounds to the float nearest to 2.205.
  EXPECT_EQ(instance.recorded("Sample Rate")[0], 4.4099998f);
  EXPECT_EQ(instance.recorded("Nyquist")[0], 2.2049999f);
  EXPECT_EQ(instance.recorded("Pi")[0], static_cast<float>(std::numbers::pi * 0.1f));
}

TEST(RateInfo, UnlistedModeValueGivesKilohertz) {
  Instance instance(rateInfo());
  // The mode list holds the values 0 and 1. A value outside it is scaled like 1, by 0.0001, and
  // not like the default 0.
  instance.setPin("Output Mode", PinValue::number(5));
  instance.open(44100.0f, 32);
  instance.run(32);
  EXPECT_EQ(instance.recorded("Sample Rate")[0], 44100.0f * 0.0001f);
}

// Picks one kind of call out of the instance's trace, in the order recorded. The trace keeps
// growing over the life of the instance, so counts taken later in a test include the earlier
// calls.
std::vector<modhost::TraceEntry> callsOf(const Instance& instance, Call call) {
  std::vector<modhost::TraceEntry> result;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

// After the initial status: seven single changes at clock 0, one block of
// output, then a sleep request in every call until the next change.
TEST(RateInfo, ReportsSingleChangesThenSleeps) {
  Instance instance(rateInfo());
  instance.open(44100.0f, 64);
  // Clock 300 lies 44 samples into the block 256..319, so the change does not fall on a block
  // boundary.
  instance.schedule(300, "Output Mode", PinValue::text("Khz"));
  instance.run(640);

  const auto statuses = callsOf(instance, Call::sendStatus);
  // Seven outputs report twice: once at the start and once for the mode change. The size must hold
  // before the loop relates the index to pin and clock.
  ASSERT_EQ(statuses.size(), 14u);
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].pin, static_cast<int32_t>(i % 7)) << "outputs in pin order";
    EXPECT_EQ(statuses[i].status, STREAM_ONE_CHANGE);
    EXPECT_EQ(statuses[i].clock, i < 7 ? 0u : 300u);
  }
  const auto sleeps = callsOf(instance, Call::requestSleep);
  // The countdown is one block, 64 samples. The first call uses it up exactly; after the change,
  // 20 samples leave 44 and the next 64 take it to -20, which brings the second request.
  ASSERT_EQ(sleeps.size(), 2u) << "a sleeping module is not called again until its next event";
  EXPECT_EQ(sleeps[0].hostClock, 0u) << "the first call covers the whole first block";
  // 300..319 is the rest of block 256..319 (20 samples); 320..383 takes the
  // countdown below zero.
  EXPECT_EQ(sleeps[1].hostClock, 320u);

  // The recording has one entry per sample, so its index is the clock: 299 is the last sample in
  // hertz.
  const std::vector<float> rate = instance.recorded("Sample Rate");
  EXPECT_EQ(rate[299], 4410.0f);
  EXPECT_EQ(rate[300], 44100.0f * 0.0001f) << "the new mode from the clock of the change";
  EXPECT_EQ(rate[639], 44100.0f * 0.0001f) << "sleeping outputs keep their values";
}

TEST(RateInfo, ModeSwitchScalesEveryOutputButPi) {
  Instance instance(rateInfo());
  instance.open(44100.0f, 64);
  instance.schedule(128, "Output Mode", PinValue::text("Khz"));
  instance.run(256);
  // Hertz value divided by kilohertz value, in pin order: 4410 / 4.41 = 1000 for the rate, and the
  // inverse for the quotients.
  const double factors[7] = {1000, 1e-3, 1e-3, 1000, 1e-3, 1e-3, 1};
  for (size_t pin = 0; pin < outputNames.size(); ++pin) {
    const std::vector<float> samples = instance.recorded(outputNames[pin]);
    // Sample 0 lies before the switch at 128 and sample 200 after it.
    const double ratio = static_cast<double>(samples[0]) / samples[200];
    // Dividing by the expected factor brings each ratio to about 1, so one tolerance serves as a
    // relative error for factors of 1000 and 0.001 alike.
    EXPECT_NEAR(ratio / factors[pin], 1.0, 1e-6) << outputNames[pin];
  }
}

// Calls made straight to the module: a zero-length call writes nothing and
// leaves the countdown; a call longer than the countdown is written in full.
TEST(RateInfo, ZeroLengthAndLongCalls) {
  Instance instance(rateInfo());
  instance.open(44100.0f, 64);
  instance.beginBlock();  // delivers nothing yet: the initial statuses wait in the queue
  std::span<float> out = instance.buffer("Sample Rate");
  // No output produces -1, so a sample that still holds it was not written.
  std::fill(out.begin(), out.end(), -1.0f);

  instance.processStretch(10, 0);
  EXPECT_EQ(out[10], -1.0f) << "a zero-length call writes nothing";
  EXPECT_TRUE(callsOf(instance, Call::requestSleep).empty()) << "countdown untouched by 0";

  // 63 of the 64 samples in the countdown are used up, one short of a sleep request.
  instance.processStretch(0, 63);
  EXPECT_TRUE(callsOf(instance, Call::requestSleep).empty()) << "1 sample of the countdown left";
  // Starts again at offset 0 and takes the countdown from 1 to -63. Had the call written only the
  // one sample left in the countdown, the end of the buffer would still hold -1.
  instance.processStretch(0, 64);
  EXPECT_EQ(callsOf(instance, Call::requestSleep).size(), 1u);
  for (float sample : out) EXPECT_EQ(sample, 4410.0f) << "the whole call is written";

  instance.processStretch(5, 0);
  EXPECT_EQ(callsOf(instance, Call::requestSleep).size(), 2u)
      << "at or below zero, even a zero-length call asks to sleep again";
  instance.endBlock();
}

TEST(RateInfo, NewSampleRateReachesTheOutputsWithoutAWake) {
  Instance instance(rateInfo());
  instance.open(44100.0f, 64);
  instance.run(128);
  // Sent after the module has asked to sleep, with no pin change beside it.
  instance.dispatch(SE_OP_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  instance.beginBlock();
  // Calls the module directly, so the sleep request does not keep it from running, and the output
  // shows 48000 * 0.1 = 4800.
  instance.processStretch(0, 64);
  EXPECT_EQ(instance.buffer("Sample Rate")[0], 4800.0f);
  // The seven are those from the start of the run.
  EXPECT_EQ(callsOf(instance, Call::sendStatus).size(), 7u) << "no new status for a rate change";
  instance.endBlock();
}

}  // namespace
