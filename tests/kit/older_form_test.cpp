// Older form: the kit's clock, its time-ordered queue and the block split.
#include <gtest/gtest.h>

#include "se_event_queue.h"
#include "test_modules.h"

namespace kit_test {
namespace {

using Stretches = std::vector<std::pair<int32_t, int32_t>>;

// Opens an OlderModule on a fake host whose clock reads 1000, so stamps in the tests are absolute:
// 1010 lies 10 samples into the first block. Events go in through queue(), process() runs a block
// over them, and the expectations then read what the module recorded in seen.
class OlderForm : public testing::Test {
 protected:
  void SetUp() override {
    host.pinCount = 2;
    host.clock = 1000;
    // Pin 1 is bound to the member text, which outlives the module's last use because TearDown
    // closes the module before the fixture's members go.
    module = new OlderModule({pin(DT_MIDI, DR_IN), pin(DT_STRING, DR_IN, &text)}, host);
    request(module->record(), SE_OP_OPEN);
  }
  void TearDown() override { request(module->record(), SE_OP_CLOSE); }
  void queue(const SEEvent& event) {
    // The request takes a mutable pointer, hence the cast. The tests pass temporaries that are
    // gone before process runs, so the kit must not rely on this pointer later.
    request(module->record(), SE_OP_DELIVER_EVENT, 0, 0, const_cast<SEEvent*>(&event));
  }
  void process(int32_t count) { module->record()->process(module->record(), 0, count); }

  FakeHost host;
  const char* text = nullptr;
  OlderModule* module = nullptr;
};

TEST_F(OlderForm, ReadsTheClockAtOpenAndAdvancesItPerStretch) {
  EXPECT_EQ(module->SampleClock(), 1000u);
  process(64);
  EXPECT_EQ(module->SampleClock(), 1064u);
  EXPECT_EQ(module->seen.stretches, (Stretches{{0, 64}}));
}

TEST_F(OlderForm, SplitsTheBlockAtEveryQueuedStamp) {
  queue(midi(1010, 1));
  queue(midi(1010, 2));
  queue(midi(1063, 3));
  queue(midi(1064, 4));  // next block
  process(64);
  // The block covers 1000 to 1063, so the cuts fall at offsets 10 and 63: 10 + 53 + 1 = 64. Two
  // events with one stamp make one cut, with no empty stretch between them.
  EXPECT_EQ(module->seen.stretches, (Stretches{{0, 10}, {10, 53}, {63, 1}}));
  EXPECT_EQ(module->seen.midi,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1010, 1}, {1010, 2}, {1063, 3}}));
  EXPECT_EQ(module->seen.clocks, (std::vector<uint32_t>{1010, 1010, 1063}));
  process(64);
  // 1064 is the first sample of the second block, so the event comes before any audio and the
  // block stays whole.
  EXPECT_EQ(module->seen.midi.back(), (std::pair<uint32_t, uint32_t>{1064, 4}));
  EXPECT_EQ(module->seen.stretches.back(), (std::pair<int32_t, int32_t>{0, 64}));
}

TEST_F(OlderForm, EventAtTheFirstSampleComesBeforeTheFirstStretch) {
  queue(midi(1000, 9));
  process(16);
  EXPECT_EQ(module->seen.midi.size(), 1u);
  EXPECT_EQ(module->seen.stretches, (Stretches{{0, 16}}));
}

TEST_F(OlderForm, QueueKeepsTimeOrderWithEqualStampsAfterEarlierOnes) {
  queue(midi(1030, 1));
  queue(midi(1020, 2));
  queue(midi(1030, 3));
  queue(midi(1020, 4));
  process(64);
  std::vector<uint32_t> order;
  for (const auto& [clock, message] : module->seen.midi) order.push_back(message);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 1, 3}));
}

TEST_F(OlderForm, StatusEventFetchesTheTextFromTheHost) {
  host.texts[1] = "1,Note,*,*,*,*,Y,*,*,*,*,*,*";
  queue(pinStatus(1000, 1, STREAM_ONE_CHANGE));
  process(4);
  EXPECT_STREQ(text, host.texts[1].c_str());
  EXPECT_EQ(module->seen.texts, std::vector<std::string>{host.texts[1]});
  EXPECT_EQ(module->pinAt(1)->status(), STREAM_IDLE);
}

TEST_F(OlderForm, ResumeMovesOverdueEventsToTheNewClock) {
  queue(midi(1005, 1));
  queue(midi(1500, 2));
  // Resuming at 1200 restamps the event due at 1005 to 1200, the block's first sample, so nothing
  // is split. The one at 1500 lies past 1263, the block's last sample, and stays queued.
  host.clock = 1200;
  request(module->record(), SE_OP_RESUME, 0, 0);
  process(64);
  EXPECT_EQ(module->seen.midi, (std::vector<std::pair<uint32_t, uint32_t>>{{1200, 1}}));
  EXPECT_EQ(module->seen.stretches, (Stretches{{0, 64}}));
}

TEST_F(OlderForm, SleepsOnlyWithAnEmptyQueue) {
  queue(midi(2000, 1));
  module->requestSleep();
  EXPECT_EQ(host.count(HC_REQUEST_SLEEP), 0);
  EXPECT_EQ(request(module->record(), SE_OP_QUEUE_EMPTY), 0);
  host.clock = 2000;
  // Resuming at 2000 puts the waiting event on the next sample, so a block of one sample is enough
  // to empty the queue.
  request(module->record(), SE_OP_RESUME);
  process(1);
  EXPECT_EQ(request(module->record(), SE_OP_QUEUE_EMPTY), 1);
  module->requestSleep();
  EXPECT_EQ(host.count(HC_REQUEST_SLEEP), 1);
}

TEST_F(OlderForm, AnswersQueueCapacityAndModuleInfo) {
  EXPECT_EQ(request(module->record(), SE_OP_QUEUE_CAPACITY), 1000);
  SEModuleInfo info{};
  EXPECT_EQ(request(module->record(), SE_OP_MODULE_INFO, 0, 0, &info), 0)
      << "the kit's own getModuleInfo fills nothing";
}

TEST(EventQueue, RefusesEventsBeyondItsCapacity) {
  se_kit::EventQueue queue;
  for (int32_t i = 0; i < se_kit::EventQueue::capacity; ++i) {
    // The stamps cycle through 0 to 6, so most pushes arrive out of order and many are equal.
    ASSERT_TRUE(queue.push(midi(static_cast<uint32_t>(i % 7), static_cast<uint32_t>(i))));
  }
  EXPECT_FALSE(queue.push(midi(0, 0)));
  uint32_t previous = 0;
  while (!queue.empty()) {
    const SEEvent event = queue.pop();
    EXPECT_GE(event.timeStamp, previous);
    previous = event.timeStamp;
  }
}

}  // namespace
}  // namespace kit_test
