// The block scheduler: a block is split at every event's clock, the module is
// called once per stretch (never with an empty stretch in front of an event
// at a block's first sample), and events are delivered between stretches in
// time order, those with the same clock in the order they were given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::PinValue;
using modhost_test::Echo;
using modhost_test::EchoKind;
using modhost_test::Stretch;

// Packs a three-byte MIDI message with the status in the lowest byte, the note in bits 8 to 15 and
// velocity 100 in bits 16 to 23, so noteOn(61) is 0x643D90. The note is not masked, so keep it at
// 127 or below.
uint32_t noteOn(uint32_t note) { return 0x90u | (note << 8) | (100u << 16); }

struct SplitCase {
  const char* name;
  int32_t blockSize;
  // Need not be a multiple of blockSize: a block once begun runs to its end, so RunEndsMidBlock
  // asks for 100 samples and gets stretches up to clock 128.
  uint32_t samples;
  std::vector<uint32_t> midiAt;  // one MIDI event per clock given, in this order
  // First clock and length of each expected stretch; together they cover whole blocks without
  // gaps.
  std::vector<Stretch> stretches;
};

class BlockSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(BlockSplits, StretchesEndAtEventClocks) {
  const SplitCase& row = GetParam();
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, row.blockSize);
  for (size_t i = 0; i < row.midiAt.size(); ++i) {
    // The index serves as the note number, so two events at one clock can still be told apart when
    // they come back as echoes.
    instance.scheduleMidi(row.midiAt[i], "MIDI In", noteOn(static_cast<uint32_t>(i)));
  }
  instance.run(row.samples);

  // Stretches read from output samples cannot show a call of length 0, because such a call writes
  // none. The comparison of call clocks further down catches those.
  EXPECT_EQ(modhost_test::probeStretches(instance), row.stretches) << "from the probe's outputs";
  std::vector<uint32_t> starts;
  for (const Stretch& stretch : row.stretches) starts.push_back(stretch.clock);
  EXPECT_EQ(modhost_test::probeCallClocks(instance), starts)
      << "one per-block call per stretch, and no empty ones";

  // Each event reaches the module at its own clock, in time order.
  std::vector<std::pair<uint32_t, size_t>> expected;
  for (size_t i = 0; i < row.midiAt.size(); ++i) expected.emplace_back(row.midiAt[i], i);
  // Only clocks are compared and the sort is stable, so equal clocks stay in the order given.
  // GivenOutOfOrder {50, 10, 20} becomes (10, 1), (20, 2), (50, 0).
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<uint32_t, size_t>> delivered;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    // The probe echoes statuses too, so other kinds are left out before comparing.
    if (echo.kind == EchoKind::midi) delivered.emplace_back(echo.clock, echo.detail);
  }
  EXPECT_EQ(delivered, expected);
}

// AcrossSmallBlocks shows the rules together with blocks of 16: the event at 15 cuts the first
// block into 15+1, the one at 16 sits on a block's start and adds no cut, 17 leaves a stretch of
// one sample, and 40 halves the third block.
INSTANTIATE_TEST_SUITE_P(
    Scheduler, BlockSplits,
    testing::Values(
        SplitCase{"NoEvents", 64, 128, {}, {{0, 64}, {64, 64}}},
        SplitCase{"SeveralInOneBlock",
                  64,
                  128,
                  {10, 20, 50},
                  {{0, 10}, {10, 10}, {20, 30}, {50, 14}, {64, 64}}},
        SplitCase{"GivenOutOfOrder", 64, 64, {50, 10, 20}, {{0, 10}, {10, 10}, {20, 30}, {50, 14}}},
        SplitCase{"TwoAtOneClock", 64, 128, {20, 20}, {{0, 20}, {20, 44}, {64, 64}}},
        SplitCase{"AtABlocksFirstSample", 64, 192, {64, 128}, {{0, 64}, {64, 64}, {128, 64}}},
        SplitCase{
            "AtABlocksLastSample", 64, 128, {63, 127}, {{0, 63}, {63, 1}, {64, 63}, {127, 1}}},
        SplitCase{"AtClockZero", 32, 32, {0}, {{0, 32}}},
        SplitCase{"BlockSizeOne", 1, 4, {1, 2}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        SplitCase{"AcrossSmallBlocks",
                  16,
                  48,
                  {15, 16, 17, 40},
                  {{0, 15}, {15, 1}, {16, 1}, {17, 15}, {32, 8}, {40, 8}}},
        SplitCase{"RunEndsMidBlock", 64, 100, {70}, {{0, 64}, {64, 6}, {70, 58}}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Events of every kind at one clock reach the module in the order given.
TEST(Scheduler, EventsAtOneClockKeepTheirOrder) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.scheduleMidi(30, "MIDI In", noteOn(61));
  instance.schedule(30, "Choice", PinValue::text("Five"));
  instance.scheduleMidi(30, "MIDI In", noteOn(62));
  instance.scheduleResume(30, 3);
  // False keeps the module awake, so the stretch after clock 30 is still called.
  instance.schedule(30, "Sleep", PinValue::boolean(false));
  instance.scheduleMidi(30, "MIDI In", noteOn(63));
  instance.run(64);

  std::vector<Echo> at30;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.clock == 30) at30.push_back(echo);
  }
  // Fields are clock, kind, pin index and detail; the detail is the note for MIDI, the new state
  // for a status and the scheduled value for a resume.
  const std::vector<Echo> expected = {{30, EchoKind::midi, 3, 61},
                                      {30, EchoKind::status, 1, STREAM_ONE_CHANGE},
                                      {30, EchoKind::midi, 3, 62},
                                      {30, EchoKind::resume, 0, 3},
                                      {30, EchoKind::status, 2, STREAM_ONE_CHANGE},
                                      {30, EchoKind::midi, 3, 63}};
  EXPECT_EQ(at30, expected);
  // Six events at one clock make a single cut.
  EXPECT_EQ(modhost_test::probeStretches(instance), (std::vector<Stretch>{{0, 30}, {30, 34}}));
}

// An audio input's buffer holds a static change from its clock on, and a
// stream sample by sample, then its last sample.
TEST(Scheduler, AudioInputBuffersFollowTheirEvents) {
  Instance instance(modhost_test::probe());
  // Set before open, so it is the value the buffer holds from clock 0. Volts arrive as a tenth in
  // the buffer (1 becomes 0.1, -3 becomes -0.3), while a number is taken as it stands.
  instance.setPin("In", PinValue::volts(1));
  instance.open(44100.0f, 16);
  instance.schedule(5, "In", PinValue::number(0.75));
  instance.scheduleStream(20, "In", {-0.5f, -0.25f, 0.125f});
  instance.schedule(40, "In", PinValue::volts(-3));
  // Three blocks of 16, so held values must also carry across the block edges at 16 and 32.
  instance.run(48);

  std::vector<float> expected(48);
  for (size_t i = 0; i < 48; ++i) {
    expected[i] = i < 5    ? 0.1f
                  : i < 20 ? 0.75f
                  : i < 23 ? std::vector<float>{-0.5f, -0.25f, 0.125f}[i - 20]
                  : i < 40 ? 0.125f
                           : -0.3f;
  }
  EXPECT_EQ(instance.recorded("Copy"), expected);

  std::vector<Echo> statuses;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.kind == EchoKind::status && echo.pin == 0) statuses.push_back(echo);
  }
  // A stream gives two statuses: running at its first clock, 20, and one change at the first clock
  // after its three samples, 23.
  const std::vector<Echo> expectedStatuses = {{0, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                              {5, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                              {20, EchoKind::status, 0, STREAM_RUNNING},
                                              {23, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                              {40, EchoKind::status, 0, STREAM_ONE_CHANGE}};
  EXPECT_EQ(statuses, expectedStatuses);
  EXPECT_EQ(instance.pinValue("In").real, -0.3f);
}

// A change that comes before a stream's end replaces it: no end status then.
TEST(Scheduler, ChangeBeforeAStreamsEndReplacesTheEnd) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  // Left alone, the four samples would fill clocks 10 to 13 and the end status would come at 14;
  // the change at 12 lets only the first two through.
  instance.scheduleStream(10, "In", {0.5f, 0.6f, 0.7f, 0.8f});
  instance.schedule(12, "In", PinValue::number(-1));
  instance.run(64);

  const std::vector<float> copy = instance.recorded("Copy");
  EXPECT_EQ(copy[10], 0.5f);
  EXPECT_EQ(copy[11], 0.6f);
  for (size_t i = 12; i < 64; ++i) ASSERT_EQ(copy[i], -1.0f) << i;
  std::vector<Echo> statuses;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.kind == EchoKind::status && echo.pin == 0) statuses.push_back(echo);
  }
  const std::vector<Echo> expected = {{0, EchoKind::status, 0, STREAM_ONE_CHANGE},
                                      {10, EchoKind::status, 0, STREAM_RUNNING},
                                      {12, EchoKind::status, 0, STREAM_ONE_CHANGE}};
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(instance.pinValue("In").real, -1.0f) << "the host's value is the change, not the end";
}

}  // namespace
