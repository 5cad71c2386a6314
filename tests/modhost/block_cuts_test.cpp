// A block run with cuts (Instance::runBlock(cuts), the validator's way of
// splitting blocks): every cut is one more stretch boundary beside the event
// clocks, an offset given twice is a per-block call of length 0 after the
// events at that clock, a sleeping module gets none of them, and the older
// form gets its events first and one call per stretch between cuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::PinValue;
using recorder::Kind;

constexpr int32_t kBlock = 64;
constexpr uint32_t kStart = 64;             // the block cut: the second, after the initial statuses
constexpr uint32_t kNoCommand = 0x640090u;  // a Note On the recorder takes as no command

// What the recorder heard in the cut block, in order: "midi 20" for a MIDI
// event at block offset 20, "20+44" for a per-block call (bufferOffset 20,
// sampleCount 44). Fails the test if a call's sample clock is not its
// stretch's first clock.
std::vector<std::string> heard() {
  std::vector<std::string> calls;
  const recorder::Log& log = modhost_test::recorderLog();
  for (int32_t i = 0; i < log.count; ++i) {
    const recorder::Entry& entry = log.entries[i];
    if (entry.kind == Kind::event && entry.eventType == EVT_MIDI) {
      calls.push_back("midi " + std::to_string(entry.clock - kStart));
    } else if (entry.kind == Kind::process) {
      EXPECT_EQ(entry.clock, kStart + static_cast<uint32_t>(entry.offset)) << "the sample clock";
      calls.push_back(std::to_string(entry.offset) + "+" + std::to_string(entry.count));
    }
  }
  return calls;
}

struct CutCase {
  const char* name;
  std::vector<uint32_t> midiAt;  // block offsets
  std::vector<int32_t> cuts;
  std::vector<std::string> heard;
};

class BlockCuts : public testing::TestWithParam<CutCase> {};

TEST_P(BlockCuts, SplitTheBlockBesideItsEvents) {
  const CutCase& row = GetParam();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, kBlock);
  instance.runBlock();
  modhost_test::clearRecorderLog();
  for (uint32_t offset : row.midiAt) instance.scheduleMidi(kStart + offset, "MIDI In", kNoCommand);
  instance.runBlock(row.cuts);
  EXPECT_EQ(heard(), row.heard);
  EXPECT_EQ(instance.clock(), kStart + kBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, BlockCuts,
    testing::Values(
        CutCase{"NoCuts", {20}, {}, {"0+20", "midi 20", "20+44"}},
        CutCase{"BesideTheEvents", {20}, {10, 40}, {"0+10", "10+10", "midi 20", "20+20", "40+24"}},
        // A cut that falls on a boundary is no call of its own.
        CutCase{"OnAnEventAndTheEnds", {20}, {0, 20, 64}, {"0+20", "midi 20", "20+44"}},
        CutCase{"TwiceAtAnEvent", {20}, {20, 20}, {"0+20", "midi 20", "20+0", "20+44"}},
        CutCase{"TwiceAtTheStart", {0}, {0, 0}, {"midi 0", "0+0", "0+64"}},
        CutCase{"TwiceAtTheEnd", {}, {64, 64}, {"0+64", "64+0"}},
        CutCase{"ThreeTimes", {}, {30, 30, 30}, {"0+30", "30+0", "30+0", "30+34"}},
        CutCase{"TwiceBetweenEvents",
                {10, 50},
                {5, 30, 30},
                {"0+5", "5+5", "midi 10", "10+20", "30+0", "30+20", "midi 50", "50+14"}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A module that asked to sleep gets no call, of length 0 neither, until an
// event wakes it.
TEST(Scheduler, CutsMakeNoCallsWhileTheModuleSleeps) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, kBlock);
  instance.runBlock();
  instance.schedule(kStart + 10, "Sleep", PinValue::boolean(true));
  const std::vector<int32_t> sleepy = {5, 5, 30, 30};
  instance.runBlock(sleepy);
  instance.schedule(kStart + kBlock + 40, "Sleep", PinValue::boolean(false));
  const std::vector<int32_t> waking = {20, 20, 40, 40};
  instance.runBlock(waking);
  const std::vector<uint32_t> expected = {
      0, kStart, kStart + 5, kStart + 5, kStart + 10, kStart + kBlock + 40, kStart + kBlock + 40};
  EXPECT_EQ(modhost_test::probeCallClocks(instance), expected);
}

// The older form has the block's events in its kit's queue before the first
// call; the host's cuts split the block further, and the kit splits each
// call at the events' stamps as ever ("Stretch Clock" holds each of its
// stretches' first clock).
TEST(Scheduler, CutsSplitAnOlderFormBlockBesideItsKitsSplits) {
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, kBlock);
  instance.runBlock();
  instance.scheduleMidi(kStart + 20, "MIDI In", 0x7F3C90u);
  const std::vector<int32_t> cuts = {16, 16, 40};
  instance.runBlock(cuts);

  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  ASSERT_EQ(clocks.size(), kStart + kBlock);
  for (uint32_t k = kStart; k < kStart + kBlock; ++k) {
    const uint32_t offset = k - kStart;
    const uint32_t first = offset < 16 ? 0 : offset < 20 ? 16 : offset < 40 ? 20 : 40;
    ASSERT_EQ(clocks[k], static_cast<float>(kStart + first)) << k;
  }
  std::vector<uint32_t> echoed;  // the MIDI echoes; the text status is answered with a controller
  for (const modhost::MidiOutput& out : instance.midiOut()) {
    if ((out.message & 0xF0u) == 0x90u) echoed.push_back(out.clock);
  }
  EXPECT_EQ(echoed, std::vector<uint32_t>{kStart + 20});
}

// Cuts outside the block or out of order are bad usage, and the block does not run.
TEST(Scheduler, CutsOutsideTheBlockOrOutOfOrderAreRefused) {
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, kBlock);
  for (const std::vector<int32_t>& cuts :
       {std::vector<int32_t>{-1}, std::vector<int32_t>{65}, std::vector<int32_t>{30, 10}}) {
    try {
      instance.runBlock(cuts);
      ADD_FAILURE() << "cuts starting " << cuts.front() << " were taken";
    } catch (const modhost::UsageError& error) {
      EXPECT_NE(std::string(error.what()).find("expected block offsets from 0 to 64 in ascending"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(instance.clock(), 0u);
    EXPECT_FALSE(instance.inBlock());
  }
}

}  // namespace
