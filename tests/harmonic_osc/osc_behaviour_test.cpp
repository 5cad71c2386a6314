// harmonic_osc through modhost: pitch modes, the harmonic limit, the wave
// modes against a reference model of the voice, PhaseDist Ext as a
// waveshaper, pitch-mode changes and block-accurate pitch modulation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;

// Has to equal the default sample rate of openOsc and render in osc_host.h: the tests here open
// the oscillator without naming a rate, while isSine and the increment models work out their
// expected phases from this constant.
constexpr float kRate = 44100.0f;

// The output is a sine of `amplitude` at `frequency`: within the error of
// linear interpolation of a 512-point table, |A| (2 pi / 512)^2 / 8 (9.41e-6
// for the 0.5 of the sine table), and float rounding of table and output,
// plus the phase drift of an increment held to single precision (the
// segment base of the pitch tables, a float pitch, a float scale), which
// grows with the sample index.
::testing::AssertionResult isSine(const std::vector<float>& out, double frequency, double amplitude,
                                  double slack = 0.0) {
  // At 440 Hz and amplitude 0.5 the phase step is 0.0627 rad, so by sample 4095 the drift
  // allowance is 0.5 x 0.0627 x 4095 x 2.5e-7, about 3.2e-5. That is over three times the fixed
  // interpolation term of 9.5e-6, so the bound is tightest at the start of a run.
  constexpr double kIncrementError = 2.5e-7;  // relative
  const double h = 2.0 * std::numbers::pi / 512.0;
  const double interpolation = std::abs(amplitude) * h * h / 8.0 + 5e-8 + slack;
  // The sign of the frequency is kept: a negative one gives a negative step and thus the inverted
  // sine of a phase that runs backwards. The drift below takes the absolute value so that its
  // bound stays positive in that case and for negative amplitudes.
  const double step = 2.0 * std::numbers::pi * frequency / kRate;
  for (size_t k = 0; k < out.size(); ++k) {
    const double expected = amplitude * std::sin(step * static_cast<double>(k));
    const double drift = std::abs(amplitude * step) * static_cast<double>(k) * kIncrementError;
    if (std::abs(out[k] - expected) > interpolation + drift) {
      return ::testing::AssertionFailure() << "sample " << k << ": " << out[k] << ", expected "
                                           << expected << " within " << interpolation + drift;
    }
  }
  return ::testing::AssertionSuccess();
}

// The sine check fixes pitch, phase and amplitude together; the peak check is a coarser second
// look at the amplitude. A cycle lasts about 100.23 samples, not a whole number, so over the 40
// cycles of the run some samples land close enough to a crest for the 1e-4 tolerance.
TEST(OscDefaults, ActiveOnGivesThe440HzSineOfAmplitudeHalf) {
  auto osc = openOsc(activeOn());
  osc->run(4096);
  const std::vector<float> out = osc->recorded(kOut);
  EXPECT_TRUE(isSine(out, 440.0, 0.5));
  float peak = 0.0f;
  for (float sample : out) peak = std::max(peak, std::abs(sample));
  EXPECT_NEAR(peak, 0.5, 1e-4);

  const auto statuses = callsOf(*osc, Call::sendStatus);
  // Stops the test here when no status was sent, because back() below is undefined on an empty
  // vector.
  ASSERT_FALSE(statuses.empty());
  for (const auto& status : statuses) {
    EXPECT_EQ(status.pinName, kOut);
    EXPECT_EQ(status.clock, 0u) << "no status after the initial ones";
  }
  // Only the last status is held to STREAM_RUNNING; the earlier ones, all at clock 0, may carry
  // another value.
  EXPECT_EQ(statuses.back().status, STREAM_RUNNING);
  EXPECT_TRUE(callsOf(*osc, Call::requestSleep).empty());
}

// The pitch is the pin's number, where 0.1 stands for 1 V, and the frequency is in Hz with its
// sign. Oct gives 13.75 x 2^(10 p), so 0.6 is 13.75 x 64 = 880 Hz; Khz gives 10000 p and Hz gives
// 10 p.
struct PitchModeCase {
  const char* mode;
  double pitch;
  double frequency;
};

class OscPitchModes : public testing::TestWithParam<PitchModeCase> {};

TEST_P(OscPitchModes, SineAtTheModesFrequency) {
  const PitchModeCase& c = GetParam();
  // For the slowest cases 4096 samples are only part of a cycle: at 13.75/32 = 0.43 Hz about 0.04
  // of one. The sine still climbs to about 0.12 there, far beyond isSine's tolerance, so a wrong
  // increment shows.
  const std::vector<float> out = render(
      activeOn({{"Pitch Mode", PinValue::text(c.mode)}, {"Pitch", PinValue::number(c.pitch)}}),
      4096);
  EXPECT_TRUE(isSine(out, c.frequency, 0.5)) << c.mode << " p=" << c.pitch;
}

// The cases cover each mode's scale and both signs where the sign matters: a negative Oct pitch is
// just a lower octave, -0.5 being five octaves below 13.75 Hz, whereas a negative Hz pitch turns
// the phase backwards and inverts the sine.
INSTANTIATE_TEST_SUITE_P(
    Osc, OscPitchModes,
    testing::Values(PitchModeCase{"Oct", 0.5, 440.0}, PitchModeCase{"Oct", 0.0, 13.75},
                    PitchModeCase{"Oct", 0.6, 880.0}, PitchModeCase{"Oct", -0.5, 13.75 / 32.0},
                    PitchModeCase{"Khz", 0.1, 1000.0}, PitchModeCase{"Khz", 0.044, 440.0},
                    PitchModeCase{"Hz", 0.1, 1.0}, PitchModeCase{"Hz", 44.0, 440.0},
                    PitchModeCase{"Hz", -44.0, -440.0}));

// The harmonic limit picks the row of min("Harmonics A", L), so the output
// with "Limit Freq?" ON equals, bit for bit, the output with the limit OFF
// and "Harmonics A" at the count the limit allows.
struct LimitCase {
  const char* pitchMode;
  float pitch;
  double limitVolts;  // "Freq Limit (Hz)": its volts are the Hz
  // A count from 1 to 256, handed over as list text. PinValue::number on the same pin takes the
  // list index instead, which is the count less one.
  int harmonicsA;
  // The count that should sound, at least 1 and at most harmonicsA. For a positive f0 it is the
  // whole part of limit / f0 held to that range: 20000 / 440 = 45.45 gives 45.
  int expectedCount;
  const char* why;
};

class OscHarmonicLimit : public testing::TestWithParam<LimitCase> {};

// The limited run and the reference share all settings but the limit and the count, so bitwise
// equality shows that the limit chose the same table row as an explicit count. A third run with
// one harmonic more must differ, which shows that equality means something for this pitch.
TEST_P(OscHarmonicLimit, RowOfTheAllowedCount) {
  const LimitCase& c = GetParam();
  const Settings common = {{"Waveform A", PinValue::text("Saw")},
                           {"Pitch Mode", PinValue::text(c.pitchMode)},
                           {"Pitch", PinValue::number(c.pitch)}};
  Settings limited = activeOn(common);
  limited.push_back({"Limit Freq?", PinValue::text("ON")});
  limited.push_back({"Freq Limit (Hz)", PinValue::volts(c.limitVolts)});
  limited.push_back({"Harmonics A", PinValue::text(std::to_string(c.harmonicsA))});
  Settings reference = activeOn(common);
  reference.push_back({"Limit Freq?", PinValue::text("OFF")});
  // Must stay the last setting added to the reference: the neighbouring-count check below rewrites
  // it through back().
  reference.push_back({"Harmonics A", PinValue::text(std::to_string(c.expectedCount))});

  const std::vector<float> out = render(limited, 2048);
  EXPECT_EQ(firstDifference(out, render(reference, 2048)), -1) << c.why;
  // Row 256 is the last of a stack, so there is no higher count to compare with when all the
  // harmonics sound.
  if (c.expectedCount < 256) {
    Settings more = reference;
    more.back().second = PinValue::text(std::to_string(c.expectedCount + 1));
    EXPECT_NE(firstDifference(out, render(more, 2048)), -1) << "counts must be told apart";
  }
}

// The pairs on either side of a boundary matter most: 4400 / 440 is exactly 10 and keeps the tenth
// harmonic, while 4399 / 440 = 9.998 drops to 9. For negative f0 the quotient decides differently:
// -45.45 selects all 256 harmonics, but -0.67 selects the fundamental alone.
INSTANTIATE_TEST_SUITE_P(
    Osc, OscHarmonicLimit,
    testing::Values(
        LimitCase{"Oct", 0.0f, 20000, 256, 256, "13.75 Hz: q = 1454, all 256 sound"},
        LimitCase{"Oct", 1.0f, 20000, 256, 1, "14080 Hz: q = 1"},
        LimitCase{"Oct", 1.1f, 20000, 256, 1, "28160 Hz: q = 0, the fundamental still sounds"},
        LimitCase{"Oct", 0.5f, 20000, 256, 45, "440 Hz: q = 45"},
        LimitCase{"Oct", 0.5f, 4400, 256, 10, "n f0 = limit exactly still sounds"},
        LimitCase{"Oct", 0.5f, 4399, 256, 9, "just below 10 f0"},
        LimitCase{"Oct", 0.5f, 20000, 10, 10, "Harmonics A below the limit decides"},
        LimitCase{"Oct", 0.5f, 300, 256, 1, "pitch above the limit"},
        LimitCase{"Oct", 0.5f, 0, 256, 1, "a limit of 0 is 1 Hz: fundamental only"},
        LimitCase{"Oct", 0.0f, 0, 256, 1, "1 Hz limit at 13.75 Hz"},
        LimitCase{"Oct", 0.5f, -500, 256, 1, "a negative limit is 1 Hz"},
        LimitCase{"Hz", 44.0f, 20000, 256, 45, "Hz mode: f0 = 10 p"},
        LimitCase{"Khz", 0.044f, 20000, 256, 45, "Khz mode: f0 = 10000 p"},
        LimitCase{"Khz", -0.044f, 20000, 256, 256, "negative f0, q <= -1: all harmonics"},
        LimitCase{"Khz", -3.0f, 20000, 256, 1, "negative f0, -1 < q < 0: the fundamental"},
        LimitCase{"Khz", 0.0f, 20000, 256, 256, "f0 = 0: the quotient is infinite"}));

// With a static pitch the limit is decided at every status change: a new
// limit frequency, a new pitch and the limit switched off each take effect at
// their clock, exactly as the same counts given through "Harmonics A" do.
TEST(OscHarmonicLimit, FollowsTheStatusChangesOfAStaticPitch) {
  const Settings common = {{"Waveform A", PinValue::text("Saw")}, {"Pitch", PinValue::number(0.5)}};
  Settings settings = activeOn(common);
  settings.push_back({"Limit Freq?", PinValue::text("ON")});
  settings.push_back({"Freq Limit (Hz)", PinValue::volts(20000)});
  auto limited = openOsc(settings);
  limited->schedule(1000, "Freq Limit (Hz)", PinValue::volts(4400));  // 440 Hz: 45 -> 10
  // The limit is still the 4400 Hz set at clock 1000, so 4400 / 880 gives 5, where the original
  // 20000 Hz would have given 22.
  limited->schedule(2000, "Pitch", PinValue::number(0.6));            // 880 Hz: 5
  limited->schedule(3000, "Limit Freq?", PinValue::text("OFF"));      // all 256

  settings = activeOn(common);
  settings.push_back({"Limit Freq?", PinValue::text("OFF")});
  settings.push_back({"Harmonics A", PinValue::text("45")});
  auto reference = openOsc(settings);
  // The reference changes at the same clocks as the limited run. None of them is a multiple of 64,
  // so each change falls inside a block, and both runs must divide their blocks alike for the
  // accumulated phases to match bit for bit.
  reference->schedule(1000, "Harmonics A", PinValue::text("10"));
  reference->schedule(2000, "Pitch", PinValue::number(0.6));
  reference->schedule(2000, "Harmonics A", PinValue::text("5"));
  reference->schedule(3000, "Harmonics A", PinValue::text("256"));

  limited->run(4000);
  reference->run(4000);
  EXPECT_EQ(firstDifference(limited->recorded(kOut), reference->recorded(kOut)), -1);
}

TEST(OscHarmonicLimit, NanFrequencyLimitIsOneHertz) {
  const Settings common = {{"Waveform A", PinValue::text("Saw")}, {"Pitch", PinValue::number(0.5)}};
  Settings limited = activeOn(common);
  // "Limit Freq?" is left at its default here, so the test also needs the limit to be on by
  // default; otherwise the count in "Harmonics A" would decide. Against 440 Hz a limit of 1 Hz
  // leaves only the fundamental, which the reference asks for directly.
  limited.push_back({"Freq Limit (Hz)", PinValue::number(std::nan(""))});
  Settings reference = activeOn(common);
  reference.push_back({"Harmonics A", PinValue::text("1")});
  EXPECT_EQ(firstDifference(render(limited, 1024), render(reference, 1024)), -1);
}

// "Harmonics A" item 0 is one harmonic: the normalised fundamental of the saw,
// -0.609371 times the sine table, so a sine of amplitude 0.304686.
TEST(OscHarmonics, OneHarmonicSawIsTheNormalisedFundamental) {
  const std::vector<float> out = render(
      activeOn({{"Waveform A", PinValue::text("Saw")}, {"Harmonics A", PinValue::number(0)}}),
      4096);
  // The amplitude is negative because the saw's fundamental is an inverted sine. The slack of 5e-7
  // is half a unit in the sixth decimal, the rounding of the amplitude as written.
  EXPECT_TRUE(isSine(out, 440.0, -0.304686, 5e-7)) << "the amplitude is given to 6 digits";
}

// ---- every wave mode in every pitch variant against the reference model

enum class Variant { block, oct, linear };

const char* variantName(Variant v) {
  return v == Variant::block ? "Block" : v == Variant::oct ? "Oct" : "Linear";
}

// One voice setup and the inputs to drive it with. Waveforms are indices into waveformNames, 0
// being Sine, and counts run from 1 to 256; rowFor uses the same pair to find the table row the
// model reads.
struct ModeCase {
  int32_t mode;
  int32_t waveformA, countA, waveformB, countB;
  // Block keeps a static pitch of 0.5 in Oct mode. The other two stream a pitch sweep, Oct in Oct
  // mode and Linear in Khz mode, so the increment changes at every sample.
  Variant variant;
  bool pwdStreams;
  double w;  // the static PWD, or the depth of the streamed one
};

// Prints the case in readable form, both for the failure message of the test below and for
// googletest's own listing of parameters. The name lookups are unchecked, so waveform indices must
// stay within 0 to 10.
std::ostream& operator<<(std::ostream& os, const ModeCase& c) {
  return os << waveModeName(c.mode) << " " << waveformNames()[c.waveformA] << "/" << c.countA << " "
            << waveformNames()[c.waveformB] << "/" << c.countB << " " << variantName(c.variant)
            << (c.pwdStreams ? " streamed" : " static") << " w=" << c.w;
}

class OscWaveModes : public testing::TestWithParam<ModeCase> {};

// Feeds the same pitch and PWD to the oscillator and to runModel, then compares the two outputs.
// The model reads the host's own table rows, so what is under test is the phase, the interpolation
// and the way each mode combines its rows, not the table contents.
TEST_P(OscWaveModes, FollowTheirFormula) {
  const ModeCase& c = GetParam();
  constexpr uint32_t kSamples = 3000;
  auto osc = openOsc(
      activeOn({{"Wave Mode", PinValue::number(c.mode)},
                {"Waveform A", PinValue::number(c.waveformA)},
                {"Waveform B", PinValue::number(c.waveformB)},
                {"Harmonics A", PinValue::number(c.countA - 1)},
                {"Harmonics B", PinValue::number(c.countB - 1)},
                {"Limit Freq?", PinValue::text("OFF")},
                {"Pitch Mode", PinValue::text(c.variant == Variant::linear ? "Khz" : "Oct")},
                {"Pitch", PinValue::number(0.5)},
                {kPwd, PinValue::number(c.pwdStreams ? 0.0 : c.w)}}));
  std::vector<float> pitch(kSamples);
  for (uint32_t k = 0; k < kSamples; ++k) {
    const double sweep = static_cast<double>(k) / kSamples;
    // Linear sweeps from 400 Hz towards 700 Hz, Oct from about 253 Hz towards 715 Hz. The values
    // are narrowed to float before use so that the model and the oscillator start from identical
    // samples.
    pitch[k] = static_cast<float>(c.variant == Variant::linear ? 0.04 + 0.03 * sweep
                                                               : 0.42 + 0.15 * sweep);
  }
  std::vector<float> pwd(kSamples);
  for (uint32_t k = 0; k < kSamples; ++k) {
    // A period of 701 samples is no multiple of the 64-sample block, so the modulation meets the
    // block boundaries at ever different points.
    pwd[k] = static_cast<float>(c.w * std::sin(2.0 * std::numbers::pi * k / 701.0));
  }
  if (c.variant != Variant::block) osc->scheduleStream(0, "Pitch", pitch);
  if (c.pwdStreams) osc->scheduleStream(0, kPwd, pwd);
  osc->run(kSamples);
  const std::vector<float> out = osc->recorded(kOut);

  // The rows may be looked up only after openOsc: stackRow reports a failure if its request is
  // what creates the stack.
  const float* a = rowFor(c.waveformA, c.countA);
  const float* b = rowFor(c.waveformB, c.countB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ModelRun model;
  switch (c.variant) {
    case Variant::block:
      // At pitch 0.5, 2560 p = 1280 is five octaves and segment 0, so the increment is 32 x 13.75
      // / 44100 with nothing to interpolate.
      model.increment = steady(octIncrementModel(0.5, kRate));
      break;
    case Variant::oct:
      model.increment = [&](uint32_t k, uint32_t) {
        // The false selects the segment below the pitch, as the per-sample conversion does, in
        // place of the nearest one. The lambda holds pitch by reference, so the model has to run
        // while this vector is alive.
        return octIncrementModel(pitch[k], kRate, false);
      };
      break;
    case Variant::linear:
      model.increment = [&](uint32_t k, uint32_t) { return pitch[k] * khzScale(kRate); };
      break;
  }
  // Narrowed first so that the model sees a depth such as 0.3 at single precision, just as it does
  // for the streamed values.
  const float staticW = static_cast<float>(c.w);
  if (c.pwdStreams) {
    model.pwd = [&](uint32_t k) { return static_cast<double>(pwd[k]); };
  } else {
    model.pwd = [&](uint32_t) { return static_cast<double>(staticW); };
  }
  model.sample = [&](double theta, double w) { return modeSample(c.mode, a, b, theta, w); };
  // The 64 must match openOsc's default block size, since runModel wraps the phase at the start of
  // every block.
  const std::vector<double> expected = runModel(model, kSamples, 64);
  EXPECT_LE(maxDeviation(out, expected), 1e-4) << c;
}

// Offsets outside [0, 1) test the wrapping of table positions. In the model, -0.3 at phase 0 gives
// position -153.6, which floors to -154 and masks to 358 with fraction 0.4, the same point as an
// offset of 0.7; 3.25 likewise reads as 0.25.
INSTANTIATE_TEST_SUITE_P(Osc, OscWaveModes,
                         testing::Values(
                             // Single
                             ModeCase{SINGLE, 1, 256, 0, 1, Variant::block, false, 0.0},
                             ModeCase{SINGLE, 1, 256, 0, 1, Variant::block, false, 0.3},
                             ModeCase{SINGLE, 1, 256, 0, 1, Variant::block, false, -0.3},
                             ModeCase{SINGLE, 5, 17, 0, 1, Variant::block, false, 3.25},
                             ModeCase{SINGLE, 5, 17, 0, 1, Variant::oct, true, 0.25},
                             ModeCase{SINGLE, 0, 1, 0, 1, Variant::linear, true, 0.4},
                             ModeCase{SINGLE, 7, 200, 0, 1, Variant::linear, false, 0.1},
                             // Dual+
                             ModeCase{DUAL_PLUS, 1, 256, 6, 5, Variant::block, false, 0.1},
                             ModeCase{DUAL_PLUS, 2, 64, 9, 256, Variant::oct, true, 0.3},
                             ModeCase{DUAL_PLUS, 3, 256, 0, 1, Variant::linear, false, -0.7},
                             // Dual-
                             ModeCase{DUAL_MINUS, 1, 256, 5, 256, Variant::block, true, 0.2},
                             ModeCase{DUAL_MINUS, 4, 30, 8, 256, Variant::oct, false, 0.45},
                             ModeCase{DUAL_MINUS, 1, 256, 5, 256, Variant::linear, false, 0.2},
                             // Dual Width+
                             ModeCase{WIDTH_PLUS, 1, 256, 1, 256, Variant::block, false, 0.3},
                             ModeCase{WIDTH_PLUS, 7, 256, 9, 100, Variant::oct, true, 0.5},
                             ModeCase{WIDTH_PLUS, 10, 256, 0, 1, Variant::linear, false, 0.9},
                             // Dual Width-
                             ModeCase{WIDTH_MINUS, 1, 256, 2, 256, Variant::block, true, 0.7},
                             ModeCase{WIDTH_MINUS, 1, 256, 1, 256, Variant::oct, false, 0.25},
                             ModeCase{WIDTH_MINUS, 6, 9, 3, 256, Variant::linear, true, 0.5},
                             // PhaseDist A
                             ModeCase{PHASE_DIST_A, 0, 1, 1, 256, Variant::block, false, 0.2},
                             ModeCase{PHASE_DIST_A, 3, 256, 0, 1, Variant::oct, true, 0.6},
                             ModeCase{PHASE_DIST_A, 8, 256, 10, 256, Variant::linear, false, 0.5},
                             ModeCase{PHASE_DIST_A, 1, 256, 5, 3, Variant::block, true, -1.5}));

// ---- properties of particular settings

TEST(OscDualMinus, SameWaveformAndCountIsSilent) {
  // Both terms read the same row at the same shifted phase, so they cancel exactly and the check
  // can demand zero without a tolerance. The PWD of 0.37 shows that the offset moves both
  // waveforms together.
  for (const char* waveform : {"Sine", "Saw", "Square", "Cluster2"}) {
    for (const char* count : {"1", "17", "256"}) {
      const std::vector<float> out = render(activeOn({{"Wave Mode", PinValue::text("Dual-")},
                                                      {"Waveform A", PinValue::text(waveform)},
                                                      {"Waveform B", PinValue::text(waveform)},
                                                      {"Harmonics A", PinValue::text(count)},
                                                      {"Harmonics B", PinValue::text(count)},
                                                      {kPwd, PinValue::number(0.37)}}),
                                            1024);
      for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(out[k], 0.0f) << waveform << " x" << count << " sample " << k;
      }
    }
  }
}

// The counterpart of the silence test: without it, a Dual- mode that gave zero whatever its
// settings would pass.
TEST(OscDualMinus, DifferentCountsAreNotSilent) {
  const std::vector<float> out = render(activeOn({{"Wave Mode", PinValue::text("Dual-")},
                                                  {"Waveform A", PinValue::text("Saw")},
                                                  {"Waveform B", PinValue::text("Saw")},
                                                  {"Harmonics B", PinValue::text("3")}}),
                                        1024);
  float peak = 0.0f;
  for (float sample : out) peak = std::max(peak, std::abs(sample));
  EXPECT_GT(peak, 0.05f);
}

// Saw(theta) - Saw(theta + w) is a pulse whose high part lasts w of a cycle.
TEST(OscDualWidthMinus, SawMinusShiftedSawIsAPulseOfDutyW) {
  // One second at 55 Hz holds 55 whole cycles, so no partial cycle biases the share of samples
  // above the middle. A cycle is about 802 samples, which makes the 0.01 tolerance some 8 samples
  // of pulse width.
  for (double w : {0.1, 0.25, 0.5, 0.8}) {
    const std::vector<float> out = render(activeOn({{"Wave Mode", PinValue::text("Dual Width-")},
                                                    {"Waveform A", PinValue::text("Saw")},
                                                    {"Waveform B", PinValue::text("Saw")},
                                                    {"Pitch", PinValue::number(0.2)},  // 55 Hz
                                                    {kPwd, PinValue::number(w)}}),
                                          44100);
    const auto [low, high] = std::minmax_element(out.begin(), out.end());
    const float middle = (*low + *high) / 2.0f;
    size_t above = 0;
    for (float sample : out) above += sample > middle ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(above) / out.size(), w, 0.01) << "w=" << w;
  }
}

// PhaseDist A reads A at theta + w B(theta), so with w = 0 waveform B drops out and the output
// must equal Single bit for bit. The PWD is left at its default, which therefore has to be 0. Both
// pitch scales are tried with static and streamed pitch.
TEST(OscPhaseDistA, DepthZeroEqualsSingle) {
  for (const char* mode : {"Oct", "Khz"}) {
    for (bool streamPitch : {false, true}) {
      const Settings common = {{"Waveform A", PinValue::text("Saw")},
                               {"Waveform B", PinValue::text("Square")},
                               {"Pitch Mode", PinValue::text(mode)},
                               {"Pitch", PinValue::number(0.05)}};
      std::vector<float> outputs[2];
      for (int i = 0; i < 2; ++i) {
        Settings settings = activeOn(common);
        settings.push_back({"Wave Mode", PinValue::text(i == 0 ? "Single" : "PhaseDist A")});
        auto osc = openOsc(settings);
        if (streamPitch) {
          std::vector<float> pitch(2048);
          for (size_t k = 0; k < pitch.size(); ++k) pitch[k] = 0.04f + 0.00001f * k;
          osc->scheduleStream(0, "Pitch", pitch);
        }
        osc->run(2048);
        outputs[i] = osc->recorded(kOut);
      }
      EXPECT_EQ(firstDifference(outputs[0], outputs[1]), -1) << mode << " streamed " << streamPitch;
    }
  }
}

// ---- PhaseDist Ext: a waveshaper that reads waveform A at the PWD

std::vector<float> unitRamp() {
  std::vector<float> ramp(kPoints);
  // Each k / 512 is exact in float, so 512 times it is the whole number k and the interpolation
  // fraction is zero. That is what lets a test compare the output with table entries for equality.
  for (int k = 0; k < kPoints; ++k) ramp[k] = static_cast<float>(k) / kPoints;
  return ramp;
}

// Plays the ramp through PhaseDist Ext and returns one output sample per table point. The extra
// settings are appended last and makeOsc applies settings in order, so they come after the three
// given here.
std::vector<float> phaseExtOutput(const char* waveform, int count, Settings more = {}) {
  Settings settings = activeOn({{"Wave Mode", PinValue::text("PhaseDist Ext")},
                                {"Waveform A", PinValue::text(waveform)},
                                {"Harmonics A", PinValue::number(count - 1)}});
  settings.insert(settings.end(), more.begin(), more.end());
  auto osc = openOsc(settings);
  osc->scheduleStream(0, kPwd, unitRamp());
  osc->run(kPoints);
  std::vector<float> out = osc->recorded(kOut);
  out.resize(kPoints);
  return out;
}

// The expected row comes from the host's shared stack, and exact equality holds because the ramp
// hits the table points themselves. The index in each case must name the same waveform as its
// text, by the order of waveformNames.
TEST(OscPhaseExt, RampReproducesTheTableRowPointByPoint) {
  struct Row {
    const char* waveform;
    int32_t index;
    int count;
  };
  // Counts whose last harmonic is non-zero at the table points (harmonic 256
  // vanishes there, as do the even harmonics of Square and Triangle), so
  // that the row of any other count would differ.
  for (const Row& row : {Row{"Saw", 1, 255}, Row{"Saw", 1, 1}, Row{"Saw", 1, 2},
                         Row{"Square", 5, 101}, Row{"Cluster2", 10, 5}, Row{"Triangle", 6, 3}}) {
    const std::vector<float> out = phaseExtOutput(row.waveform, row.count);
    // The oscillator that made the stack is already destroyed when phaseExtOutput returns, so this
    // lookup also needs the stack to remain in the process-wide tables.
    const float* table = stackRow(row.index, row.count);
    ASSERT_NE(table, nullptr);
    for (int k = 0; k < kPoints; ++k) {
      ASSERT_EQ(out[k], table[k]) << row.waveform << " x" << row.count << " point " << k;
    }
  }
  const std::vector<float> sine = phaseExtOutput("Sine", 256);
  // The sine row is computed by the test and not read from the host, hence a small tolerance in
  // place of equality.
  for (int k = 0; k < kPoints; ++k) ASSERT_NEAR(sine[k], sineRow()[k], 1e-7) << "point " << k;
}

// This mode reads A at the PWD alone, so neither the phase nor its speed enters. Pitch 1.0 is
// 14080 Hz, where a limit of 20000 Hz leaves one harmonic in the other modes; had the limit
// applied, the first comparison would meet the wrong row.
TEST(OscPhaseExt, PitchAndHarmonicLimitHaveNoEffect) {
  const std::vector<float> plain = phaseExtOutput("Saw", 256);
  const std::vector<float> highPitch =
      phaseExtOutput("Saw", 256,
                     {{"Pitch", PinValue::number(1.0)},  // the limit would allow 1
                      {"Limit Freq?", PinValue::text("ON")}});
  const std::vector<float> hzPitch = phaseExtOutput(
      "Saw", 256, {{"Pitch Mode", PinValue::text("Hz")}, {"Pitch", PinValue::number(123.0)}});
  EXPECT_EQ(firstDifference(plain, highPitch), -1);
  EXPECT_EQ(firstDifference(plain, hzPitch), -1);
}

// The saw's fundamental row at column 128 (a quarter cycle) is -0.304686.
TEST(OscPhaseExt, StaticPwdReadsOnePoint) {
  const std::vector<float> out = render(activeOn({{"Wave Mode", PinValue::text("PhaseDist Ext")},
                                                  {"Waveform A", PinValue::text("Saw")},
                                                  {"Harmonics A", PinValue::text("1")},
                                                  {kPwd, PinValue::number(0.25)}}),
                                        256);
  for (float sample : out) ASSERT_NEAR(sample, -0.304686, 5e-7);
}

// Had the phase run on during the 1024 samples of PhaseDist Ext, it would have covered 440 x 1024
// / 44100 = 10.217 cycles and Single would resume at 0.217. Matching a fresh run from phase 0
// rules that out. The switch falls on a block boundary, so both runs divide into the same calls.
TEST(OscPhaseExt, PhaseDoesNotMove) {
  const Settings common = {{"Waveform A", PinValue::text("Saw")}, {"Pitch", PinValue::number(0.5)}};
  auto osc = openOsc(activeOn(common));
  osc->schedule(0, "Wave Mode", PinValue::text("PhaseDist Ext"));
  osc->schedule(1024, "Wave Mode", PinValue::text("Single"));
  osc->run(2048);
  const std::vector<float> out = osc->recorded(kOut);
  const std::vector<float> fresh = render(activeOn(common), 1024);
  const std::vector<float> after(out.begin() + 1024, out.begin() + 2048);
  std::vector<double> expected(fresh.begin(), fresh.end());
  EXPECT_LE(maxDeviation(after, expected), 1e-6) << "Single resumes from phase 0";
}

// ---- pitch conversion on status changes

TEST(OscPitchMode, ChangeRecomputesTheIncrementFromTheSamePitch) {
  struct Change {
    const char* from;
    const char* to;
    float pitch;
  };
  // Each pair gives clearly different frequencies for one pitch: 0.1 is 27.5 Hz in Oct but 1000 Hz
  // in Khz, and 0.05 is 500 Hz in Khz but 0.5 Hz in Hz.
  for (const Change& change :
       {Change{"Oct", "Khz", 0.1f}, Change{"Hz", "Oct", 0.5f}, Change{"Khz", "Hz", 0.05f}}) {
    auto osc = openOsc(activeOn(
        {{"Pitch Mode", PinValue::text(change.from)}, {"Pitch", PinValue::number(change.pitch)}}));
    // Only the mode is sent, not the pitch, so the oscillator has to convert the pitch it already
    // holds.
    osc->schedule(1000, "Pitch Mode", PinValue::text(change.to));
    osc->run(3000);
    auto increment = [&](const std::string& mode) {
      if (mode == "Oct") return octIncrementModel(change.pitch, kRate);
      return change.pitch * (mode == "Khz" ? khzScale(kRate) : hzScale(kRate));
    };
    const double before = increment(change.from);
    const double after = increment(change.to);
    ModelRun model;
    model.increment = [&](uint32_t k, uint32_t) { return k < 1000 ? before : after; };
    model.sample = [](double theta, double) { return readPhase(sineRow(), theta); };
    // Clock 1000 lies inside the block that starts at 960, and the event begins a new call there,
    // so the model must wrap its phase at that point too.
    model.splits = {1000};
    EXPECT_LE(maxDeviation(osc->recorded(kOut), runModel(model, 3000, 64)), 2e-5)
        << change.from << " to " << change.to;
  }
}

// With "PitchMod Accuracy" Low a streaming pitch sets the increment once per
// call, from the call's first sample; with High it follows every sample.
TEST(OscPitchModAccuracy, LowTakesEachCallsFirstPitchSample) {
  struct Case {
    const char* mode;
    const char* accuracy;
    float first, second;  // about the pitch in the first and the second half of every block
  };
  for (const Case& c : {Case{"Khz", "Low", 0.1f, 0.2f}, Case{"Khz", "High", 0.1f, 0.2f},
                        Case{"Oct", "Low", 0.5f, 0.6f}, Case{"Oct", "High", 0.5f, 0.6f}}) {
    auto osc = openOsc(activeOn({{"Pitch Mode", PinValue::text(c.mode)},
                                 {"PitchMod Accuracy", PinValue::text(c.accuracy)}}));
    std::vector<float> pitch(4096);
    // The first sample of each block moves from block to block, and differs
    // from the stream's first value, which the status change reads.
    for (size_t k = 0; k < pitch.size(); ++k) {
      // The first half steps through four offsets, block by block. In Khz with first = 0.1, block
      // 1 starts at 0.11: Low holds 1100 Hz for the whole block, while High moves to 2000 Hz at
      // its sample 32.
      pitch[k] = k % 64 < 32 ? c.first + 0.01f * static_cast<float>(k / 64 % 4) : c.second;
    }
    osc->scheduleStream(0, "Pitch", pitch);
    osc->run(4096);
    const bool oct = std::string(c.mode) == "Oct";
    const bool low = std::string(c.accuracy) == "Low";
    // The Block variant converts like a status change (nearest segment), the
    // per-sample Oct variant takes the segment below.
    auto incrementOf = [&](float p) {
      // The two roundings differ for a pitch such as 0.51: 2560 p = 1305.6, so Low interpolates
      // back from segment 1306 and High forward from 1305. The Khz scale is a plain product and
      // needs no such choice.
      return oct ? octIncrementModel(p, kRate, low) : p * khzScale(kRate);
    };
    ModelRun model;
    model.increment = [&](uint32_t k, uint32_t callStart) {
      // No splits are set, so callStart is the first sample of the current 64-sample block.
      return incrementOf(pitch[low ? callStart : k]);
    };
    model.sample = [](double theta, double) { return readPhase(sineRow(), theta); };
    EXPECT_LE(maxDeviation(osc->recorded(kOut), runModel(model, 4096, 64)), 2e-5)
        << c.mode << " " << c.accuracy;
  }
}

}  // namespace
