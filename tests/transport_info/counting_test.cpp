// Bars, beats and tempo as transport_info reports them: the worked positions
// in both beat modes and with a bar offset, the substitutes for a record no
// host means, and input changes that wait for the next beat.
#include <cmath>
#include <limits>
#include <ostream>

#include "transport_host.h"

namespace transport_test {
namespace {

// What an output carries for a displayed number n (bar 3, beat 10, 120 BPM):
// n times the single-precision 0.1, rounded once to single precision.
float volts(double n) { return static_cast<float>(n * kTenth); }

struct PositionRow {
  const char* label;
  double ppq;
  int32_t numerator;
  int32_t denominator;
  int32_t offset;    // "Bar Start Offset"
  const char* mode;  // "Beat Output Mode"
  int32_t bar;       // as displayed: first bar 1
  int32_t beat;      // as displayed: first beat 1
  double fraction;   // of the beat, in beats
};
void PrintTo(const PositionRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoPositions : public testing::TestWithParam<PositionRow> {};

// With the transport stopped every sample of the call carries the same value,
// bit for bit the single-precision result of the volt scale.
TEST_P(TransportInfoPositions, BarBeatAndFraction) {
  const PositionRow& row = GetParam();
  auto instance = openModule(ModuleSetup()
                                 .host(transportAt(row.ppq, row.numerator, row.denominator))
                                 .pin(kOffset, PinValue::number(row.offset))
                                 .pin(kMode, PinValue::text(row.mode)));
  instance->run(64);
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(instance->recordedView(kBar)[i], volts(row.bar)) << "sample " << i;
    ASSERT_EQ(instance->recordedView(kBeat)[i], volts(row.beat)) << "sample " << i;
    ASSERT_EQ(instance->recordedView(kFraction)[i], volts(row.fraction)) << "sample " << i;
    ASSERT_EQ(instance->recordedView(kTempo)[i], 12.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoPositions,
    testing::Values(
        // 4/4 at 120 BPM, quarter note 9.5: beat 9 of the song, bar 2 (from 0).
        PositionRow{"worked_track", 9.5, 4, 4, 0, "Track", 3, 10, 0.5},
        PositionRow{"worked_bar", 9.5, 4, 4, 0, "Bar", 3, 2, 0.5},
        PositionRow{"worked_offset_track", 9.5, 4, 4, -1, "Track", 2, 6, 0.5},
        PositionRow{"worked_offset_bar", 9.5, 4, 4, -1, "Bar", 2, 2, 0.5},
        PositionRow{"offset_plus_four", 9.5, 4, 4, 4, "Track", 7, 26, 0.5},
        // 6/8: quarter note 3.0 is eighth 6, the first of bar 2.
        PositionRow{"six_eight_bar", 3.0, 6, 8, 0, "Bar", 2, 1, 0.0},
        PositionRow{"six_eight_track", 3.0, 6, 8, 0, "Track", 2, 7, 0.0},
        PositionRow{"six_eight_late", 3.75, 6, 8, 0, "Bar", 2, 2, 0.5},
        PositionRow{"three_four", 7.25, 3, 4, 0, "Bar", 3, 2, 0.25},
        // Pre-roll: quarter note -0.5 lies in beat -1, the last of bar -1.
        PositionRow{"preroll_bar", -0.5, 4, 4, 0, "Bar", 0, 4, 0.5},
        PositionRow{"preroll_track", -0.5, 4, 4, 0, "Track", 0, 0, 0.5},
        PositionRow{"preroll_offset", -0.5, 4, 4, 1, "Bar", 1, 4, 0.5}),
    [](const testing::TestParamInfo<PositionRow>& info) { return std::string(info.param.label); });

TEST(TransportInfo, WorkedExampleCarriesThePublishedValues) {
  auto instance =
      openModule(ModuleSetup().host(transportAt(9.5)).pin(kMode, PinValue::text("Bar")));
  instance->run(64);
  EXPECT_EQ(firstSample(*instance, kBar), 0.3f);
  EXPECT_EQ(firstSample(*instance, kBeat), 0.2f);
  EXPECT_EQ(firstSample(*instance, kFraction), 0.05f);
  EXPECT_EQ(firstSample(*instance, kTempo), 12.0f);
}

// ------------------------------------------------------------ substitutes ---

struct RecordRow {
  const char* label;
  double tempo;
  int32_t numerator;
  int32_t denominator;
  float tempoOut;
  int32_t bar;            // at quarter note 9.5, as displayed
  int32_t trackBeat;      // at quarter note 9.5, as displayed
  double beatsPerMinute;  // the tempo the fraction follows
  int32_t beatUnit;       // the denominator the fraction follows
};
void PrintTo(const RecordRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoRecords : public testing::TestWithParam<RecordRow> {};

// The module counts with its substitutes, and the host's record is left as
// the host made it.
TEST_P(TransportInfoRecords, SubstitutesAreTheModulesOwn) {
  const RecordRow& row = GetParam();
  const float rate = 44100.0f;
  auto instance =
      openModule(ModuleSetup()
                     .host(transportAt(9.5, row.numerator, row.denominator, row.tempo, true))
                     .rate(rate));
  instance->run(64);

  EXPECT_EQ(firstSample(*instance, kTempo), row.tempoOut);
  EXPECT_EQ(firstSample(*instance, kBar), volts(row.bar));
  EXPECT_EQ(firstSample(*instance, kBeat), volts(row.trackBeat));

  // The fraction ramps from the position's fraction at the substitutes' rate.
  const double beatPosition = 9.5 * row.beatUnit * 0.25;
  const double step =
      row.beatsPerMinute * row.beatUnit * (1.0 / (240.0 * static_cast<double>(rate)));
  double f = beatPosition - std::floor(beatPosition);
  const std::span<const float> fraction = instance->recordedView(kFraction);
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(fraction[i], static_cast<float>(f * kTenth)) << "sample " << i;
    f += step;
  }

  EXPECT_TRUE(callsOf(*instance, Call::transportWritten).empty());
  const SETimeInfo* record = instance->transportInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::isnan(row.tempo) ? std::isnan(record->tempo) : record->tempo == row.tempo);
  EXPECT_EQ(record->numerator, row.numerator);
  EXPECT_EQ(record->denominator, row.denominator);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoRecords,
    testing::Values(RecordRow{"tempo_120", 120.0, 4, 4, 12.0f, 3, 10, 120.0, 4},
                    RecordRow{"tempo_90", 90.0, 4, 4, 9.0f, 3, 10, 90.0, 4},
                    RecordRow{"tempo_zero", 0.0, 4, 4, 12.0f, 3, 10, 120.0, 4},
                    RecordRow{"tempo_nan", kNaN, 4, 4, 12.0f, 3, 10, 120.0, 4},
                    RecordRow{"tempo_negative", -60.0, 4, 4, 12.0f, 3, 10, 120.0, 4},
                    RecordRow{"tempo_infinite", kInf, 4, 4, 12.0f, 3, 10, 120.0, 4},
                    RecordRow{"signature_zero", 120.0, 0, 0, 12.0f, 3, 10, 120.0, 4},
                    // 3/4: beat 9 is the first of bar 3 (from 0).
                    RecordRow{"denominator_zero", 120.0, 3, 0, 12.0f, 4, 10, 120.0, 4},
                    // 4/8: quarter note 9.5 is eighth 19, in bar 4 (from 0).
                    RecordRow{"numerator_zero", 120.0, 0, 8, 12.0f, 5, 20, 120.0, 8}),
    [](const testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.label); });

struct FarRow {
  const char* label;
  double ppq;
  double bar;   // as displayed, Track mode
  double beat;  // as displayed
};
void PrintTo(const FarRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoFarPositions : public testing::TestWithParam<FarRow> {};

// A position that is not finite counts as 0; one beyond 2^31 beats is held
// there, so bar and beat stay whole numbers and the fraction 0.
TEST_P(TransportInfoFarPositions, AreHeldWithinReach) {
  const FarRow& row = GetParam();
  auto instance = openModule(ModuleSetup().host(transportAt(row.ppq, 4, 4, 120.0, true)));
  instance->run(64);
  EXPECT_EQ(firstSample(*instance, kBar), volts(row.bar));
  EXPECT_EQ(firstSample(*instance, kBeat), volts(row.beat));
  EXPECT_EQ(firstSample(*instance, kFraction), 0.0f);
  for (const std::string& pin : outputNames()) {
    for (float sample : instance->recordedView(pin)) ASSERT_TRUE(std::isfinite(sample)) << pin;
  }
}

INSTANTIATE_TEST_SUITE_P(TransportInfo, TransportInfoFarPositions,
                         testing::Values(FarRow{"nan", kNaN, 1, 1}, FarRow{"infinite", kInf, 1, 1},
                                         FarRow{"minus_infinite", -kInf, 1, 1},
                                         FarRow{"far_ahead", 1e300, 536870913.0, 2147483649.0},
                                         FarRow{"far_behind", -1e300, -536870911.0, -2147483647.0}),
                         [](const testing::TestParamInfo<FarRow>& info) {
                           return std::string(info.param.label);
                         });

// ----------------------------------------------- changes wait for the beat ---

struct WaitRow {
  const char* label;
  const char* pin;
  PinValue value;
  bool playing;
  int32_t barBefore, beatBefore;  // as displayed, Track mode, no offset
  int32_t barAfter, beatAfter;
  uint32_t changeClock;  // the clock of the first call in the next beat
};
void PrintTo(const WaitRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoInputChanges : public testing::TestWithParam<WaitRow> {};

// An offset or mode change shows neither as a status nor in the output
// until the integer beat next changes; then both outputs follow it.
TEST_P(TransportInfoInputChanges, WaitForTheNextBeat) {
  const WaitRow& row = GetParam();
  // Stopped: quarter note 9.5 until a relocation to 10.25 at 1024. Playing at
  // 120 BPM from quarter note 9.9: beat 10 begins 2205 samples in, so the
  // first call that starts in it is the block at 2240.
  auto instance = openModule(
      ModuleSetup().host(transportAt(row.playing ? 9.9 : 9.5, 4, 4, 120.0, row.playing)));
  instance->schedule(200, row.pin, row.value);
  if (!row.playing) {
    TransportChange relocate;
    relocate.ppq = 10.25;
    instance->scheduleTransport(1024, relocate);
  }
  instance->run(4096);

  const std::vector<std::pair<uint32_t, int32_t>> expectedBeat = {
      {0, STREAM_ONE_CHANGE}, {row.changeClock, STREAM_ONE_CHANGE}};
  EXPECT_EQ(statusClocks(*instance, kBeat), expectedBeat);
  const std::span<const float> bar = instance->recordedView(kBar);
  const std::span<const float> beat = instance->recordedView(kBeat);
  EXPECT_EQ(bar[199], volts(row.barBefore));
  EXPECT_EQ(beat[199], volts(row.beatBefore));
  EXPECT_EQ(bar[row.changeClock - 1], volts(row.barBefore)) << "no change within the beat";
  EXPECT_EQ(beat[row.changeClock - 1], volts(row.beatBefore)) << "no change within the beat";
  EXPECT_EQ(bar[row.changeClock], volts(row.barAfter));
  EXPECT_EQ(beat[row.changeClock], volts(row.beatAfter));
  EXPECT_EQ(bar[4095], volts(row.barAfter));
}

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoInputChanges,
    testing::Values(
        // Beat 10 of the song is beat 3 of bar 3.
        WaitRow{"mode_stopped", kMode, PinValue::text("Bar"), false, 3, 10, 3, 3, 1024},
        WaitRow{"mode_playing", kMode, PinValue::text("Bar"), true, 3, 10, 3, 3, 2240},
        // One bar back: bar 2, song beat 7.
        WaitRow{"offset_stopped", kOffset, PinValue::number(-1), false, 3, 10, 2, 7, 1024},
        WaitRow{"offset_playing", kOffset, PinValue::number(-1), true, 3, 10, 2, 7, 2240}),
    [](const testing::TestParamInfo<WaitRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace transport_test
