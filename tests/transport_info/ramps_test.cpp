// The two running outputs: "Beat: Fraction" ramps at the beat rate of the
// time signature and runs on from call to call, whatever the call sizes;
// "Time(s)" counts the host's samples.
#include <cmath>
#include <optional>
#include <ostream>

#include "transport_host.h"

namespace transport_test {
namespace {

// Two single-precision steps at 0.1, the size of the fraction output.
constexpr double kSingleError = 1.5e-8;

struct RampRow {
  const char* label;
  int32_t numerator;
  int32_t denominator;
  double tempo;
  float sampleRate;
  int32_t blockSize;
  std::vector<int32_t> stretches;  // call sizes within each block, in order
  uint32_t blocks;
  double ppq;                                              // at the first block
  std::optional<std::pair<uint32_t, double>> tempoChange;  // block index, new tempo
};
void PrintTo(const RampRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoRamps : public testing::TestWithParam<RampRow> {};

// The expected fraction follows the true position in beats, sample by
// sample; each call counts it from the beat its first sample lies in. Time
// is the host's sample position, exactly.
TEST_P(TransportInfoRamps, FractionRunsOnAcrossCalls) {
  const RampRow& row = GetParam();
  const double samplePosition = 1000.0;
  auto instance = openModule(ModuleSetup()
                                 .host(transportAt(row.ppq, row.numerator, row.denominator,
                                                   row.tempo, true, samplePosition))
                                 .rate(row.sampleRate)
                                 .block(row.blockSize));
  if (row.tempoChange) {
    TransportChange change;
    change.tempo = row.tempoChange->second;
    instance->scheduleTransport(row.tempoChange->first * static_cast<uint32_t>(row.blockSize),
                                change);
  }

  const double rate = row.sampleRate;
  const double timeScale = kTenth / rate;
  double beats = row.denominator * row.ppq * 0.25;  // the true position of the next sample
  uint32_t checked = 0;
  uint32_t wraps = 0;
  for (uint32_t block = 0; block < row.blocks; ++block) {
    const double tempo =
        row.tempoChange && block >= row.tempoChange->first ? row.tempoChange->second : row.tempo;
    const double step = tempo * row.denominator / (240.0 * rate);
    const uint32_t start = instance->beginBlock();
    int32_t offset = 0;
    for (int32_t count : row.stretches) {
      const int32_t n = std::min(count, row.blockSize - offset);
      instance->processStretch(offset, n);
      const std::span<const float> fraction = instance->buffer(kFraction);
      const std::span<const float> time = instance->buffer(kTime);
      // A call that starts within rounding of a beat may count either beat.
      const double callBeat = std::floor(beats);
      const bool onBeat = std::abs(beats - std::round(beats)) < 1e-9;
      for (int32_t i = offset; i < offset + n; ++i) {
        if (!onBeat) {
          ASSERT_NEAR(fraction[i], (beats - callBeat) * kTenth, kSingleError)
              << "clock " << start + i << ", call at " << start + offset;
          ++checked;
        }
        ASSERT_EQ(time[i], static_cast<float>((samplePosition + start + i) * timeScale))
            << "clock " << start + i;
        beats += step;
      }
      if (std::floor(beats) != callBeat) ++wraps;
      offset += n;
    }
    ASSERT_EQ(offset, row.blockSize) << "the stretches cover the block";
    instance->endBlock();
  }
  EXPECT_GT(checked, row.blocks * static_cast<uint32_t>(row.blockSize) * 9 / 10);
  EXPECT_GE(wraps, 3u) << "the run crosses several beats";
  EXPECT_TRUE(callsOf(*instance, Call::transportWritten).empty());
}

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoRamps,
    testing::Values(
        RampRow{"four_four_blocks", 4, 4, 120.0, 44100.0f, 64, {64}, 1600, 9.93, std::nullopt},
        RampRow{"four_four_split",
                4,
                4,
                137.0,
                48000.0f,
                100,
                {1, 30, 0, 69},
                1000,
                2.61,
                std::nullopt},
        RampRow{
            "four_four_single_samples", 4, 4, 180.0, 44100.0f, 1, {1}, 50000, 0.77, std::nullopt},
        RampRow{"six_eight_blocks", 6, 8, 120.0, 44100.0f, 64, {17, 47}, 1600, 2.97, std::nullopt},
        RampRow{"six_eight_long_blocks",
                6,
                8,
                93.7,
                96000.0f,
                4096,
                {5, 250, 257, 3584},
                50,
                1.3,
                std::nullopt},
        RampRow{"six_eight_odd_blocks", 6, 8, 180.0, 22050.0f, 333, {333}, 200, 0.1, std::nullopt},
        RampRow{"three_four_empty_calls",
                3,
                4,
                75.0,
                44100.0f,
                512,
                {0, 512, 0},
                400,
                5.4,
                std::nullopt},
        RampRow{"four_four_tempo_change",
                4,
                4,
                120.0,
                44100.0f,
                64,
                {64},
                1600,
                9.93,
                std::pair<uint32_t, double>{700, 150.0}},
        RampRow{"six_eight_tempo_change",
                6,
                8,
                100.0,
                48000.0f,
                128,
                {40, 88},
                1000,
                0.5,
                std::pair<uint32_t, double>{300, 61.0}}),
    [](const testing::TestParamInfo<RampRow>& info) { return std::string(info.param.label); });

// Fraction step in one call, in output units per sample.
double fractionSlope(Instance& instance) {
  instance.run(static_cast<uint32_t>(instance.blockSize()));
  const std::vector<float> fraction = instance.recorded(kFraction);
  const size_t last = fraction.size() - 1;
  const size_t first = last + 1 - static_cast<size_t>(instance.blockSize());
  return (static_cast<double>(fraction[last]) - fraction[first]) /
         static_cast<double>(last - first);
}

// Every instance keeps the step of its own rate, whatever the rates of the
// instances opened after it.
TEST(TransportInfo, EachInstanceRampsAtItsOwnRate) {
  const TransportState playing = transportAt(0.3, 4, 4, 120.0, true);
  auto slow = openModule(ModuleSetup().host(playing).rate(22050.0f).block(1024));
  auto fast = openModule(ModuleSetup().host(playing).rate(96000.0f).block(1024));
  const double expectedSlow = 120.0 * 4 / (240.0 * 22050.0) * 0.1;
  const double expectedFast = 120.0 * 4 / (240.0 * 96000.0) * 0.1;
  EXPECT_NEAR(fractionSlope(*slow) / expectedSlow, 1.0, 1e-3);
  EXPECT_NEAR(fractionSlope(*fast) / expectedFast, 1.0, 1e-3);
  EXPECT_NEAR(fractionSlope(*slow) / expectedSlow, 1.0, 1e-3);
}

// A new sample rate given without a new open takes effect with the next call.
TEST(TransportInfo, NewSampleRateSetsTheStep) {
  auto instance = openModule(ModuleSetup().host(transportAt(0.3, 6, 8, 120.0, true)).block(1024));
  instance->run(1024);
  instance->dispatch(SE_OP_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  EXPECT_NEAR(fractionSlope(*instance) / (120.0 * 8 / (240.0 * 48000.0) * 0.1), 1.0, 1e-3);
}

// Stopped, both outputs stand at the host's position in every call.
TEST(TransportInfo, StoppedOutputsStandAtTheHostsPosition) {
  auto instance =
      openModule(ModuleSetup().host(transportAt(9.5, 4, 4, 120.0, false, 44100.0)).block(32));
  instance->run(256);
  for (float sample : instance->recordedView(kTime)) {
    ASSERT_EQ(sample, static_cast<float>(44100.0 * (kTenth / 44100.0)));
  }
  for (float sample : instance->recordedView(kFraction)) ASSERT_EQ(sample, 0.05f);
}

}  // namespace
}  // namespace transport_test
