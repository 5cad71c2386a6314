// transport_info run from scenarios that hand it what a faulty host would: a
// tempo of 0, negative or not finite, a time signature of 0 or below, a
// position that is not finite. The scenario takes these with warnings, the
// host carries them as given, and the module counts with its own substitutes
// (120 BPM, 4, 0), exactly as on its outputs.
#include "run/scenario.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "run/scenario_runner.h"
#include "transport_host.h"

namespace transport_test {
namespace {

using modhost::RunResult;

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;
constexpr uint32_t kSamples = 2 * kBlock;

// Quarter notes per block at `tempo`, as the host advances them.
constexpr double hostStep(double tempo) { return kBlock * tempo / (60.0 * kRate); }

std::string moduleKey() {
  return nlohmann::json(std::string(MODHOST_TEST_BIN_DIR) + "/transport_info" + SE_MODULE_SUFFIX)
      .dump();
}

RunResult runTransport(const std::string& transport, const std::string& events = "[]") {
  const modhost::Scenario scenario = modhost::parseScenario(
      "{ \"module\": " + moduleKey() + ", \"sampleRate\": 48000, \"blockSize\": 64, " +
          "\"samples\": " + std::to_string(kSamples) + ", \"transport\": " + transport +
          ", \"events\": " + events + " }",
      "odd-host.json");
  return modhost::runScenario(scenario);
}

const std::vector<float>& output(const RunResult& result, const std::string& pin) {
  for (const modhost::RecordedOutput& recorded : result.outputs) {
    if (recorded.pin == pin) return recorded.samples;
  }
  ADD_FAILURE() << "no output " << pin;
  static const std::vector<float> none;
  return none;
}

std::vector<std::pair<uint32_t, int32_t>> statusesOn(const RunResult& result,
                                                     const std::string& pin) {
  std::vector<std::pair<uint32_t, int32_t>> statuses;
  for (const TraceEntry& entry : result.calls) {
    if (entry.call == Call::sendStatus && entry.pinName == pin)
      statuses.emplace_back(entry.clock, entry.status);
  }
  return statuses;
}

// "Beat: Fraction" for one call that starts at `quarterNotes` (as the module
// takes it) and ramps at 120 BPM in beats of `denominator`: the module's own
// sums, each rounded once to single precision.
void expectFraction(const std::vector<float>& fraction, size_t from, double quarterNotes,
                    int32_t denominator) {
  const double beats = static_cast<double>(denominator) * quarterNotes * 0.25;
  const double step = 120.0 * denominator * (1.0 / (240.0 * static_cast<double>(kRate)));
  double f = beats - std::floor(beats);
  for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) {
    ASSERT_EQ(fraction[from + i], static_cast<float>(f * kTenth)) << "sample " << from + i;
    f += step;
  }
}

// "Time(s)" for one call from `samplePosition` (as the module takes it).
void expectTime(const std::vector<float>& time, size_t from, double samplePosition) {
  const double scale = kTenth / static_cast<double>(kRate);
  double t = samplePosition;
  for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) {
    ASSERT_EQ(time[from + i], static_cast<float>(t * scale)) << "sample " << from + i;
    t += 1.0;
  }
}

struct OddHostRow {
  const char* label;
  std::string transport;   // the scenario's "transport", playing
  size_t warnings;         // how many the reader gives
  int32_t numerator;       // the signature the module counts with
  int32_t denominator;     //
  double quarterNotes[2];  // the position the module counts from, per block
  double samples[2];       // the sample position it counts from, per block
  int32_t bar;             // as displayed, Track mode
  int32_t beat;            // as displayed
};
void PrintTo(const OddHostRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoOddHost : public testing::TestWithParam<OddHostRow> {};

// Two blocks: every output sample is the one the substitutes give, the held
// outputs are reported once at clock 0, and nothing on any output is NaN.
TEST_P(TransportInfoOddHost, CountsWithItsSubstitutes) {
  const OddHostRow& row = GetParam();
  const RunResult result = runTransport(row.transport);
  EXPECT_EQ(result.warnings.size(), row.warnings);

  for (float sample : output(result, kTempo)) ASSERT_EQ(sample, 12.0f) << "120 BPM reads 12.0";
  for (float sample : output(result, kPlay)) ASSERT_EQ(sample, 1.0f);
  for (float sample : output(result, kBar)) ASSERT_EQ(sample, static_cast<float>(row.bar * kTenth));
  for (float sample : output(result, kBeat))
    ASSERT_EQ(sample, static_cast<float>(row.beat * kTenth));
  for (size_t block = 0; block < 2; ++block) {
    expectFraction(output(result, kFraction), block * kBlock, row.quarterNotes[block],
                   row.denominator);
    expectTime(output(result, kTime), block * kBlock, row.samples[block]);
  }
  const std::vector<std::pair<uint32_t, int32_t>> once = {{0, STREAM_ONE_CHANGE}};
  for (const char* pin : {kTempo, kPlay, kBar, kBeat})
    EXPECT_EQ(statusesOn(result, pin), once) << pin;
  for (const std::string& pin : outputNames()) {
    for (float sample : output(result, pin)) ASSERT_FALSE(std::isnan(sample)) << pin;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoOddHost,
    testing::Values(
        // The host holds the quarter notes at tempo 0; the module ramps at 120
        // BPM within each call and starts again from the host's position.
        OddHostRow{"tempo_zero",
                   R"({ "playing": true, "tempo": 0, "ppq": 9.5 })",
                   1,
                   4,
                   4,
                   {9.5, 9.5},
                   {0.0, 64.0},
                   3,
                   10},
        // At -60 BPM the host runs backwards; the module still ramps forwards
        // at 120 BPM. Quarter note 9.5 lies 456000 samples before the start.
        OddHostRow{"tempo_negative",
                   R"({ "playing": true, "tempo": -60, "ppq": 9.5 })",
                   1,
                   4,
                   4,
                   {9.5, 9.5 + hostStep(-60.0)},
                   {-456000.0, -455936.0},
                   3,
                   10},
        OddHostRow{"tempo_nan",
                   R"({ "playing": true, "tempo": "nan", "ppq": 9.5 })",
                   1,
                   4,
                   4,
                   {9.5, 9.5},
                   {0.0, 64.0},
                   3,
                   10},
        OddHostRow{"tempo_infinite",
                   R"({ "playing": true, "tempo": "inf", "ppq": 9.5, "samplePosition": 4800 })",
                   1,
                   4,
                   4,
                   {9.5, 9.5},
                   {4800.0, 4864.0},
                   3,
                   10},
        // 3/0 counts as 3/4: beat 9 is the first of bar 4.
        OddHostRow{"denominator_zero",
                   R"({ "playing": true, "numerator": 3, "denominator": 0, "ppq": 9.5 })",
                   1,
                   3,
                   4,
                   {9.5, 9.5 + hostStep(120.0)},
                   {228000.0, 228064.0},
                   4,
                   10},
        // 0/8 counts as 4/8: quarter note 9.5 is eighth 19, in bar 5.
        OddHostRow{"numerator_zero",
                   R"({ "playing": true, "numerator": 0, "denominator": 8, "ppq": 9.5 })",
                   1,
                   4,
                   8,
                   {9.5, 9.5 + hostStep(120.0)},
                   {228000.0, 228064.0},
                   5,
                   20},
        OddHostRow{"signature_negative",
                   R"({ "playing": true, "numerator": -3, "denominator": -8, "ppq": 9.5 })",
                   2,
                   4,
                   4,
                   {9.5, 9.5 + hostStep(120.0)},
                   {228000.0, 228064.0},
                   3,
                   10},
        // A position that is not finite counts as 0 in every call.
        OddHostRow{"quarter_notes_nan",
                   R"({ "playing": true, "ppq": "nan" })",
                   1,
                   4,
                   4,
                   {0.0, 0.0},
                   {0.0, 64.0},
                   1,
                   1},
        OddHostRow{"quarter_notes_infinite",
                   R"({ "playing": true, "ppq": "inf" })",
                   1,
                   4,
                   4,
                   {0.0, 0.0},
                   {0.0, 0.0},
                   1,
                   1},
        OddHostRow{"sample_position_nan",
                   R"({ "playing": true, "ppq": 9.5, "samplePosition": "nan" })",
                   1,
                   4,
                   4,
                   {9.5, 9.5 + hostStep(120.0)},
                   {0.0, 0.0},
                   3,
                   10},
        // A negative sample position is no substitute's business: "Time(s)"
        // reads -0.1 (one second before the start).
        OddHostRow{"sample_position_negative",
                   R"({ "playing": true, "ppq": 9.5, "samplePosition": -48000 })",
                   1,
                   4,
                   4,
                   {9.5, 9.5 + hostStep(120.0)},
                   {-48000.0, -47936.0},
                   3,
                   10}),
    [](const testing::TestParamInfo<OddHostRow>& info) { return std::string(info.param.label); });

// A change to tempo 0 is no change to the module, which took 120 BPM already:
// "Tempo/BPM" reports nothing new, and the fraction of the next call starts
// from where the host's last step at 120 BPM left it.
TEST(TransportInfoOddHost, TempoDroppingToZeroReadsAs120) {
  const RunResult result = runTransport(R"({ "playing": true, "tempo": 120, "ppq": 9.5 })",
                                        R"([ { "at": 64, "transport": { "tempo": 0 } } ])");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0],
            "odd-host.json: events[0].transport.tempo: 0 is not a positive finite tempo; passed "
            "on as it stands");
  for (float sample : output(result, kTempo)) ASSERT_EQ(sample, 12.0f);
  EXPECT_EQ(statusesOn(result, kTempo),
            (std::vector<std::pair<uint32_t, int32_t>>{{0, STREAM_ONE_CHANGE}}));
  expectFraction(output(result, kFraction), 0, 9.5, 4);
  expectFraction(output(result, kFraction), 64, 9.5 + hostStep(120.0), 4);
}

}  // namespace
}  // namespace transport_test
