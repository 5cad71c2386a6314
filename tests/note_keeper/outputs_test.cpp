// "Volume Adjust" and "Mono Mode:Midi_to_CV>" through modhost: the level
// factor bit for bit as the output carries it, the status changes that
// announce each output, the mode output's value, and the sleep one block
// after a change.
#include <bit>

#include "keeper_test_support.h"

namespace keeper_test {
namespace {

using modhost::Call;
using modhost::TraceEntry;

std::vector<TraceEntry> callsOf(const Instance& instance, Call call, const char* pin = nullptr) {
  std::vector<TraceEntry> result;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call == call && (pin == nullptr || entry.pinName == pin)) result.push_back(entry);
  }
  return result;
}

// The values the module gave "Mono Mode:Midi_to_CV>" with each status, and
// their clocks.
std::vector<std::pair<uint32_t, int64_t>> modeOutputs(const Instance& instance) {
  std::vector<std::pair<uint32_t, int64_t>> result;
  for (const TraceEntry& entry : callsOf(instance, Call::sendStatus, kMonoModeOut)) {
    EXPECT_EQ(entry.status, STREAM_ONE_CHANGE);
    result.emplace_back(entry.clock, std::get<int64_t>(entry.value));
  }
  return result;
}

struct LevelRow {
  int32_t voices;
  float peak;
  float energy;
};

TEST(VolumeAdjust, LevelBitForBitByVoicesAndMode) {
  const std::vector<LevelRow> rows = {
      {1, 1.0f, 1.0f},     {2, 0.5f, 0.75f},       {3, 0.33333334f, 0.5555555f},
      {4, 0.25f, 0.4375f}, {8, 0.125f, 0.234375f}, {16, 0.0625f, 0.12109375f}};
  for (const LevelRow& row : rows) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(testing::Message() << row.voices << " voices, mode " << mode);
      auto instance = openKeeper({{kVoices, double(row.voices)}, {kVolumeMode, double(mode)}});
      instance->run(64);
      const float expected = mode == 0 ? row.peak : mode == 1 ? row.energy : 1.0f;
      const std::vector<float> level = instance->recorded(kVolumeAdjust);
      ASSERT_EQ(level.size(), 64u);
      for (float sample : level) {
        ASSERT_EQ(std::bit_cast<uint32_t>(sample), std::bit_cast<uint32_t>(expected));
      }
    }
  }
}

// Each change of the voices, the volume mode or the mono mode reports
// "Volume Adjust" as a single change at its clock; the new level fills the
// output from there, the module asks to sleep once a block has passed, and
// each call of a sleeping module asks again.
TEST(VolumeAdjust, ChangeWrittenForABlockThenSleep) {
  auto instance = openKeeper({{kVoices, 2}});
  instance->run(128);
  EXPECT_TRUE(instance->sleeping());
  std::vector<TraceEntry> sleeps = callsOf(*instance, Call::requestSleep);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front().hostClock, 0u) << "asleep after the first block of 64";
  instance->clearTrace();

  play(*instance, {Input::set(200, kVolumeMode, 1)});  // blocks of 64: 192 .. 255
  const std::vector<TraceEntry> statuses = callsOf(*instance, Call::sendStatus, kVolumeAdjust);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].clock, 200u);
  EXPECT_EQ(statuses[0].status, STREAM_ONE_CHANGE);
  sleeps = callsOf(*instance, Call::requestSleep);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front().hostClock, 256u) << "64 samples from 200 end in the block at 256";
  const std::vector<float> level = instance->recorded(kVolumeAdjust);
  for (uint32_t clock = 200; clock < 320; ++clock) ASSERT_EQ(level[clock], 0.75f) << clock;
  EXPECT_EQ(level[100], 0.5f);

  // A MIDI message wakes the module; it does not re-arm the countdown, so
  // the next call asks to sleep again at once.
  instance->clearTrace();
  play(*instance, {Input::midi(500, noteOn(1, 60, 100))});
  sleeps = callsOf(*instance, Call::requestSleep);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front().hostClock, 500u);
  EXPECT_TRUE(instance->sleeping());
}

TEST(ModeOutput, MonoWithOneVoiceOnly) {
  auto instance = openKeeper({{kMonoMode, 1}, {kVoices, 1}});
  play(*instance, {Input::set(100, kVoices, 2), Input::set(200, kVoices, 1),
                   Input::set(300, kMonoMode, 0), Input::set(400, kVoices, 4),
                   Input::set(500, kVolumeMode, 2), Input::set(600, kMonoMode, 1)});
  // The initial statuses at clock 0: "Mono Mode" (pin 4) and "Voices in
  // Unison" (pin 7) each report the mode output.
  EXPECT_EQ(modeOutputs(*instance),
            (std::vector<std::pair<uint32_t, int64_t>>{
                {0, 1}, {0, 1}, {100, 0}, {200, 1}, {300, 0}, {400, 0}, {600, 0}}));
}

TEST(ModeOutput, ArpeggiatorStatusDoesNotTouchIt) {
  auto instance = openKeeper({{kMonoMode, 1}});
  play(*instance, {Input::set(100, kArpStatus, 1), Input::midi(150, noteOn(1, 60, 90))});
  EXPECT_EQ(modeOutputs(*instance), (std::vector<std::pair<uint32_t, int64_t>>{{0, 1}, {0, 1}}));
}

}  // namespace
}  // namespace keeper_test
