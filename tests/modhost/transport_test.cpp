// The transport: a record for each block's first sample; while playing, the
// sample position advances by the block size and the quarter-note position
// by tempo / 60 per second; while stopped both stand. Changes take effect at
// the next block start; a host may have no transport at all (null record).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"
#include "run/trace_json.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::InstanceOptions;
using modhost::TransportChange;
using modhost::TransportState;

struct TransportCase {
  const char* name;
  float sampleRate;
  int32_t blockSize;
  TransportState initial;
  double startSamples;  // the sample position that belongs to initial.ppq
};

class TransportAdvance : public testing::TestWithParam<TransportCase> {};

TEST_P(TransportAdvance, ByBlockWhilePlayingAndStandsWhileStopped) {
  const TransportCase& row = GetParam();
  InstanceOptions options;
  options.transport = row.initial;
  Instance instance(modhost_test::probe(), options);
  instance.open(row.sampleRate, row.blockSize);
  // A split in the middle of block 2: that stretch still reads the block's record.
  instance.scheduleMidi(static_cast<uint32_t>(2 * row.blockSize + row.blockSize / 2), "MIDI In",
                        0x403C90);
  const int blocks = 6;
  instance.run(static_cast<uint32_t>(blocks * row.blockSize));

  const std::vector<float> quarterNotes = instance.recorded("Quarter Notes");
  const std::vector<float> positions = instance.recorded("Sample Position");
  for (int block = 0; block < blocks; ++block) {
    const double elapsed = row.initial.playing ? static_cast<double>(block) * row.blockSize : 0.0;
    const double expectedPosition = row.startSamples + elapsed;
    const double expectedQuarters =
        row.initial.ppq + elapsed * row.initial.tempo / (60.0 * row.sampleRate);
    for (int i = 0; i < row.blockSize; ++i) {
      const size_t clock = static_cast<size_t>(block * row.blockSize + i);
      ASSERT_EQ(positions[clock], static_cast<float>(expectedPosition)) << "clock " << clock;
      ASSERT_NEAR(quarterNotes[clock], expectedQuarters, 1e-6 * (1.0 + expectedQuarters))
          << "clock " << clock;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transport, TransportAdvance,
    testing::Values(
        TransportCase{"Playing120", 44100.0f, 64, {true, 120.0, 4, 4, 0.0, std::nullopt}, 0.0},
        TransportCase{"Playing90At48k", 48000.0f, 100, {true, 90.0, 3, 4, 0.0, std::nullopt}, 0.0},
        // 2 quarter notes at 60 BPM are 2 seconds: 88200 samples.
        TransportCase{
            "PlayingFromQuarterTwo", 44100.0f, 32, {true, 60.0, 4, 4, 2.0, std::nullopt}, 88200.0},
        TransportCase{
            "PlayingFromSamplePosition", 44100.0f, 32, {true, 120.0, 4, 4, 1.0, 1000.0}, 1000.0},
        TransportCase{"Stopped",
                      44100.0f,
                      64,
                      {false, 120.0, 4, 4, 3.5, std::nullopt},
                      3.5 * 60.0 * 44100.0 / 120.0}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

// A change at a clock inside a block takes effect at the next block start.
TEST(Transport, ChangesTakeEffectAtTheNextBlockStart) {
  InstanceOptions options;
  options.transport = TransportState{false, 120.0, 4, 4, 0.0, std::nullopt};
  Instance instance(modhost_test::probe(), options);
  instance.open(48000.0f, 64);
  TransportChange start;
  start.playing = true;
  instance.scheduleTransport(100, start);  // inside block 64..127: from 128 on
  TransportChange faster;
  faster.tempo = 240.0;
  instance.scheduleTransport(256, faster);  // a block start: from 256 on
  TransportChange stop;
  stop.playing = false;
  instance.scheduleTransport(330, stop);  // from 384 on
  instance.run(512);

  const std::vector<float> positions = instance.recorded("Sample Position");
  const std::vector<float> quarterNotes = instance.recorded("Quarter Notes");
  // Block start: sample position (moves from 128 on) and quarter notes.
  const double q64 = 64.0 * 120.0 / (60.0 * 48000.0);
  const double q240 = 64.0 * 240.0 / (60.0 * 48000.0);
  const struct {
    uint32_t clock;
    double position;
    double quarters;
  } expected[] = {{0, 0, 0},
                  {64, 0, 0},
                  {128, 0, 0},
                  {192, 64, q64},
                  {256, 128, 2 * q64},
                  {320, 192, 2 * q64 + q240},
                  {384, 256, 2 * q64 + 2 * q240},
                  {448, 256, 2 * q64 + 2 * q240}};
  for (const auto& row : expected) {
    EXPECT_EQ(positions[row.clock], static_cast<float>(row.position)) << row.clock;
    EXPECT_NEAR(quarterNotes[row.clock], row.quarters, 1e-6) << row.clock;
    EXPECT_EQ(positions[row.clock + 63], positions[row.clock]) << "one record per block";
  }
}

// The record's other fields, and the "changed" flag only in the first block
// after a change.
TEST(Transport, RecordFieldsAndChangedFlag) {
  InstanceOptions options;
  options.transport = TransportState{true, 150.0, 7, 8, 0.0, std::nullopt};
  Instance instance(modhost_test::probe(), options);
  instance.open(44100.0f, 64);
  TransportChange change;
  change.numerator = 3;
  instance.scheduleTransport(128, change);

  std::vector<int32_t> flags;
  for (int block = 0; block < 4; ++block) {
    instance.runBlock();
    const SETimeInfo* info = instance.transportInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sampleRate, 44100.0);
    EXPECT_EQ(info->tempo, 150.0);
    EXPECT_EQ(info->denominator, 8);
    EXPECT_EQ(info->numerator, block < 2 ? 7 : 3) << block;
    EXPECT_EQ(info->samplePosition, 64.0 * block);
    flags.push_back(info->flags);
  }
  EXPECT_EQ(flags, (std::vector<int32_t>{
                       SE_TRANSPORT_PLAYING | SE_TRANSPORT_CHANGED, SE_TRANSPORT_PLAYING,
                       SE_TRANSPORT_PLAYING | SE_TRANSPORT_CHANGED, SE_TRANSPORT_PLAYING}));
}

// A stopped transport keeps its record from block to block; a change while
// stopped still reaches the next block's record, bar start and flag included.
TEST(Transport, ChangesWhileStoppedReachTheRecord) {
  InstanceOptions options;
  options.transport = TransportState{false, 120.0, 4, 4, 5.0, std::nullopt};
  Instance instance(modhost_test::probe(), options);
  instance.open(44100.0f, 64);
  TransportChange change;
  change.numerator = 3;
  change.ppq = 7.5;
  instance.scheduleTransport(150, change);  // from 192 on

  struct Record {
    int32_t numerator;
    double ppq;
    double barStart;
    int32_t flags;
    bool operator==(const Record&) const = default;
  };
  std::vector<Record> records;
  for (int block = 0; block < 5; ++block) {
    instance.runBlock();
    const SETimeInfo* info = instance.transportInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->samplePosition, info->quarterNotePosition * 60.0 * 44100.0 / 120.0) << block;
    records.push_back(
        {info->numerator, info->quarterNotePosition, info->barStartPosition, info->flags});
  }
  EXPECT_EQ(records, (std::vector<Record>{{4, 5.0, 4.0, SE_TRANSPORT_CHANGED},
                                          {4, 5.0, 4.0, 0},
                                          {4, 5.0, 4.0, 0},
                                          {3, 7.5, 6.0, SE_TRANSPORT_CHANGED},
                                          {3, 7.5, 6.0, 0}}));
}

struct BarCase {
  const char* name;
  double ppq;
  int32_t numerator;
  int32_t denominator;
  double barStart;
};

class BarStart : public testing::TestWithParam<BarCase> {};

// The bar is numerator * 4 / denominator quarter notes long.
TEST_P(BarStart, OfTheBarThePositionIsIn) {
  const BarCase& row = GetParam();
  InstanceOptions options;
  options.transport =
      TransportState{false, 120.0, row.numerator, row.denominator, row.ppq, std::nullopt};
  Instance instance(modhost_test::probe(), options);
  instance.open(44100.0f, 16);
  instance.runBlock();
  ASSERT_NE(instance.transportInfo(), nullptr);
  EXPECT_EQ(instance.transportInfo()->barStartPosition, row.barStart);
  EXPECT_EQ(instance.transportInfo()->quarterNotePosition, row.ppq);
}

INSTANTIATE_TEST_SUITE_P(Transport, BarStart,
                         testing::Values(BarCase{"FourFourFirstBar", 3.99, 4, 4, 0.0},
                                         BarCase{"FourFourSecondBar", 5.0, 4, 4, 4.0},
                                         BarCase{"ThreeFourOnTheBarLine", 6.0, 3, 4, 6.0},
                                         BarCase{"SevenEight", 8.0, 7, 8, 7.0},
                                         BarCase{"SixEight", 6.5, 6, 8, 6.0},
                                         BarCase{"FiveSixteen", 2.6, 5, 16, 2.5}),
                         [](const testing::TestParamInfo<BarCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------ values no host means ---

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A NaN equals a NaN here.
bool sameNumber(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

struct OddCase {
  const char* name;
  TransportState initial;  // always playing
  double startSamples;     // the first record's sample position
  double quarterStep;      // quarter notes per block of 64 at 44100 Hz (0: held)
  double barStart;         // the first record's bar start
};

class OddTransport : public testing::TestWithParam<OddCase> {};

// The record carries tempo and signature as given; the sample position runs
// on by the block, the quarter notes move only at a finite tempo other than
// 0, and no NaN appears that the state did not hold.
TEST_P(OddTransport, RunsWithoutMakingANaN) {
  const OddCase& row = GetParam();
  InstanceOptions options;
  options.transport = row.initial;
  Instance instance(modhost_test::probe(), options);
  instance.open(44100.0f, 64);
  double quarters = row.initial.ppq;
  for (int block = 0; block < 4; ++block) {
    instance.runBlock();
    const SETimeInfo* info = instance.transportInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(sameNumber(info->tempo, row.initial.tempo)) << block;
    EXPECT_EQ(info->numerator, row.initial.numerator);
    EXPECT_EQ(info->denominator, row.initial.denominator);
    EXPECT_TRUE(sameNumber(info->samplePosition, row.startSamples + 64.0 * block))
        << block << ": " << info->samplePosition;
    EXPECT_TRUE(sameNumber(info->quarterNotePosition, quarters))
        << block << ": " << info->quarterNotePosition;
    if (block == 0) {
      EXPECT_TRUE(sameNumber(info->barStartPosition, row.barStart));
    }
    EXPECT_FALSE(std::isnan(info->barStartPosition));
    quarters += row.quarterStep;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transport, OddTransport,
    testing::Values(
        // ppq 0 at tempo 0 once made a sample position of 0 / 0.
        OddCase{"TempoZeroAtTheStart", {true, 0.0, 4, 4, 0.0, std::nullopt}, 0.0, 0.0, 0.0},
        OddCase{"TempoZeroLater", {true, 0.0, 4, 4, 6.0, std::nullopt}, 0.0, 0.0, 4.0},
        OddCase{"TempoNaN", {true, kNaN, 4, 4, 6.0, std::nullopt}, 0.0, 0.0, 4.0},
        OddCase{"TempoInfinite", {true, kInf, 3, 4, 6.0, 500.0}, 500.0, 0.0, 6.0},
        OddCase{"TempoMinusInfinite", {true, -kInf, 4, 4, 6.0, std::nullopt}, 0.0, 0.0, 4.0},
        // Backwards: quarter note 1 is 44100 samples before the start at -60 BPM.
        OddCase{"TempoNegative",
                {true, -60.0, 4, 4, 1.0, std::nullopt},
                -44100.0,
                64 * -60.0 / (60.0 * 44100.0),
                0.0},
        // A step too large for a double would add +inf to -inf.
        OddCase{"StepBeyondDouble", {true, 1e308, 4, 4, -kInf, 0.0}, 0.0, 0.0, 0.0},
        OddCase{"QuarterNotesNaN", {true, 120.0, 4, 4, kNaN, std::nullopt}, 0.0, 0.0, 0.0},
        OddCase{"SamplePositionInfinite",
                {true, 120.0, 4, 4, 6.0, kInf},
                kInf,
                64 * 120.0 / (60.0 * 44100.0),
                4.0},
        OddCase{"SamplePositionNegative",
                {true, 120.0, 4, 4, 6.0, -1000.0},
                -1000.0,
                64 * 120.0 / (60.0 * 44100.0),
                4.0},
        // A numerator below 1 gives no bar; a denominator below 1 a bar of 4.
        OddCase{"NumeratorZero",
                {true, 120.0, 0, 4, 6.0, 0.0},
                0.0,
                64 * 120.0 / (60.0 * 44100.0),
                0.0},
        OddCase{"DenominatorZero",
                {true, 120.0, 3, 0, 6.0, 0.0},
                0.0,
                64 * 120.0 / (60.0 * 44100.0),
                4.0},
        OddCase{"SignatureNegative",
                {true, 120.0, -3, -8, 6.0, 0.0},
                0.0,
                64 * 120.0 / (60.0 * 44100.0),
                4.0}),
    [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

// At tempo 0 a relocation by one position leaves the other as it stands; a
// finite tempo ties them again and the quarter notes move on.
TEST(Transport, TempoZeroTiesNoPositions) {
  InstanceOptions options;
  options.transport = TransportState{true, 0.0, 4, 4, 2.0, 1000.0};
  Instance instance(modhost_test::probe(), options);
  instance.open(1000.0f, 100);
  TransportChange toQuarter;
  toQuarter.ppq = 8.0;
  instance.scheduleTransport(100, toQuarter);
  TransportChange toSample;
  toSample.samplePosition = 50.0;
  instance.scheduleTransport(200, toSample);
  TransportChange moving;
  moving.tempo = 60.0;
  instance.scheduleTransport(300, moving);

  struct Expected {
    double samples;
    double quarters;
  };
  // At 60 BPM and 1000 Hz a block of 100 is 0.1 quarter notes.
  const Expected expected[] = {
      {1000.0, 2.0}, {1100.0, 8.0}, {50.0, 8.0}, {150.0, 8.0}, {250.0, 8.1}};
  for (const Expected& row : expected) {
    instance.runBlock();
    const SETimeInfo* info = instance.transportInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->samplePosition, row.samples);
    EXPECT_DOUBLE_EQ(info->quarterNotePosition, row.quarters) << row.samples;
  }
}

// A host without a transport answers HC_TIME_INFO with null (the probe then
// writes -1) and takes no transport changes.
TEST(Transport, HostWithoutTransportGivesNull) {
  InstanceOptions options;
  options.transport = std::nullopt;
  Instance instance(modhost_test::probe(), options);
  instance.open(44100.0f, 64);
  instance.run(128);
  for (float value : instance.recorded("Quarter Notes")) ASSERT_EQ(value, -1.0f);
  for (float value : instance.recorded("Sample Position")) ASSERT_EQ(value, -1.0f);
  EXPECT_EQ(instance.transportInfo(), nullptr);
  const auto queries = modhost_test::callsOf(instance.trace(), modhost::Call::timeInfo);
  ASSERT_EQ(queries.size(), 2u);
  for (const modhost::TraceEntry& query : queries) {
    EXPECT_EQ(query.result, 0);
    EXPECT_EQ(modhost::traceEntryJson(query)["given"], false);
    EXPECT_EQ(modhost::traceEntryJson(query)["flags"], SE_TIME_PPQ_POS_VALID | SE_TIME_TEMPO_VALID);
  }
  TransportChange change;
  change.playing = true;
  EXPECT_THROW(instance.scheduleTransport(128, change), modhost::UsageError);
}

}  // namespace
