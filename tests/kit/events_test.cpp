// Current form: statuses, MIDI, scheduled calls, resume and the installed
// per-block function.
#include <gtest/gtest.h>

#include "test_modules.h"

namespace kit_test {
namespace {

// Gives each test an opened two-pin module on its own host. Events and requests go through the
// module's record, as a host would send them, and the results are read from the module's log and
// the host's list of calls.
class CurrentForm : public testing::Test {
 protected:
  void SetUp() override {
    // Must match the pin list below and be set before the open request, because the host answers
    // HC_PIN_COUNT from it.
    host.pinCount = 2;
    module = new CurrentModule({pin(DT_CHOICE, DR_IN, &choice), pin(DT_MIDI, DR_IN)}, host);
    request(module->record(), SE_OP_OPEN);
  }
  // The tests never delete a module; the close request is the last use of it. The host is a
  // fixture member, so it is still alive here.
  void TearDown() override { request(module->record(), SE_OP_CLOSE); }
  void deliver(const SEEvent& event) { module->record()->event(module->record(), &event); }

  FakeHost host;
  int16_t choice = 0;
  CurrentModule* module = nullptr;
};

// The handler sees STREAM_ONE_CHANGE, and only afterwards does the pin read STREAM_IDLE.
TEST_F(CurrentForm, SingleChangeBecomesIdleAfterTheHandler) {
  deliver(pinStatus(0, 0, STREAM_ONE_CHANGE, 1));
  EXPECT_EQ(module->seen.statuses,
            (std::vector<std::pair<int32_t, int32_t>>{{0, STREAM_ONE_CHANGE}}));
  EXPECT_EQ(module->pinAt(0)->status(), STREAM_IDLE);
  deliver(pinStatus(0, 0, STREAM_RUNNING, 1));
  EXPECT_EQ(module->pinAt(0)->status(), STREAM_RUNNING) << "a running stream stays running";
}

// The module has pins 0 and 1, so 5 and -1 probe both ends of the range check.
TEST_F(CurrentForm, StatusForAPinWithoutObjectIsIgnored) {
  deliver(pinStatus(0, 5, STREAM_ONE_CHANGE, 1));
  deliver(pinStatus(0, -1, STREAM_ONE_CHANGE, 1));
  EXPECT_TRUE(module->seen.statuses.empty());
}

TEST_F(CurrentForm, MidiReachesTheHandlerWithItsClock) {
  deliver(midi(77, 0x643C90));
  EXPECT_EQ(module->seen.midi, (std::vector<std::pair<uint32_t, uint32_t>>{{77, 0x643C90}}));
}

// Installing the same function twice reports once; switching to another and back adds two more,
// hence 3.
TEST_F(CurrentForm, SubProcessChangeIsReportedOnlyWhenTheFunctionChanges) {
  module->record()->process(module->record(), 0, 8);
  EXPECT_TRUE(module->seen.stretches.empty()) << "a no-op is installed at creation";
  EXPECT_EQ(host.count(HC_PROCESS_CHANGED), 0);

  module->setSubProcess(&CurrentModule::recordStretch);
  module->setSubProcess(&CurrentModule::recordStretch);
  EXPECT_EQ(host.count(HC_PROCESS_CHANGED), 1);
  module->setSubProcess(&CurrentModule::other);
  module->setSubProcess(&CurrentModule::recordStretch);
  EXPECT_EQ(host.count(HC_PROCESS_CHANGED), 3);

  module->record()->process(module->record(), 5, 11);
  EXPECT_EQ(module->seen.stretches, (std::vector<std::pair<int32_t, int32_t>>{{5, 11}}));
}

TEST_F(CurrentForm, ResumeResetsStateOnlyForAPositiveArgument) {
  request(module->record(), SE_OP_RESUME, 0, 0);
  request(module->record(), SE_OP_RESUME, 0, -1);
  EXPECT_EQ(module->seen.stateResets, 0);
  request(module->record(), SE_OP_RESUME, 0, 2);
  EXPECT_EQ(module->seen.stateResets, 1);
}

// Kept at namespace scope because countCall is a plain function that receives just the module and
// one integer.
int callsRun = 0;
int32_t lastArgument = 0;
void countCall(se_kit::ModuleCore&, int32_t argument) {
  ++callsRun;
  lastArgument = argument;
}

// The host merely stores the event, so nothing runs until the test delivers it. The time stamp is
// the clock passed in, 100, and not an offset from the host's clock of 40.
TEST_F(CurrentForm, ScheduledCallComesBackAsAnEvent) {
  host.clock = 40;
  module->scheduleCall(100, &countCall, 42);
  ASSERT_EQ(host.addedEvents.size(), 1u);
  EXPECT_EQ(host.addedEvents[0].eventType, EVT_CALL);
  EXPECT_EQ(host.addedEvents[0].timeStamp, 100u);
  deliver(host.addedEvents[0]);
  EXPECT_EQ(callsRun, 1);
  EXPECT_EQ(lastArgument, 42);
}

// The whole list is compared, so an extra or reordered call fails too. The sleep request has no
// clock of its own and is logged with the host's 9, while the MIDI message keeps its 12.
TEST_F(CurrentForm, HostCallsCarryPinAndClock) {
  host.clock = 9;
  module->pinAt(1)->sendMidi(12, 0x7F3090);
  module->pinAt(0)->sendStatus(9, STREAM_RUNNING);
  module->requestSleep();
  EXPECT_EQ(host.calls, (std::vector<HostCall>{{HC_SEND_MIDI, 1, 0x7F3090, 12},
                                               {HC_SET_OUTPUT_STATUS, 0, STREAM_RUNNING, 9},
                                               {HC_REQUEST_SLEEP, 0, 0, 9}}));
}

TEST_F(CurrentForm, ModuleOpensAfterTheKitsOpenStep) {
  auto* fresh = new CurrentModule({pin(DT_CHOICE, DR_IN), pin(DT_MIDI, DR_IN)}, host);
  // Sent before open, since open arms the countdown from the block size known at that moment.
  request(fresh->record(), SE_OP_BLOCK_SIZE, 0, 48);
  request(fresh->record(), SE_OP_OPEN);
  EXPECT_EQ(fresh->pinsAtOpen, 2) << "the pin objects exist when the module's open runs";
  EXPECT_EQ(fresh->sleepCountdownAtOpen, 48) << "the sleep countdown is armed to the block size";
  request(fresh->record(), SE_OP_CLOSE);
}

// With a block of 16, 10 leaves 6 and 6 more leaves 0, which asks. After re-arming, 15 leaves 1,
// so the next single sample asks again.
TEST_F(CurrentForm, SleepCountdownAsksEveryCallOnceRunOutUntilRearmed) {
  auto* fresh = new CurrentModule({}, host);
  request(fresh->record(), SE_OP_BLOCK_SIZE, 0, 16);
  request(fresh->record(), SE_OP_OPEN);
  // Counts on the host shared with the fixture's own module, which requests no sleep in this test.
  auto sleeps = [this] { return host.count(HC_REQUEST_SLEEP); };
  fresh->countDownToSleep(10);
  EXPECT_EQ(sleeps(), 0);
  fresh->countDownToSleep(6);
  EXPECT_EQ(sleeps(), 1) << "zero left: asks";
  fresh->countDownToSleep(0);
  EXPECT_EQ(sleeps(), 2) << "and asks again at every later call";
  fresh->armSleepCountdown();
  fresh->countDownToSleep(15);
  EXPECT_EQ(sleeps(), 2) << "re-armed to a whole block";
  fresh->countDownToSleep(1);
  EXPECT_EQ(sleeps(), 3);
  request(fresh->record(), SE_OP_CLOSE);
}

// The module is never opened here: the defaults hold from construction, and both settings take
// effect without an open. The rate travels in the float argument, the block size in the integer
// one.
TEST_F(CurrentForm, SampleRateAndBlockSizeHaveDefaultsUntilSet) {
  auto* fresh = new CurrentModule({}, host);
  EXPECT_EQ(fresh->sampleRate(), 44100.0f);
  EXPECT_EQ(fresh->blockSize(), 1024);
  request(fresh->record(), SE_OP_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
  request(fresh->record(), SE_OP_BLOCK_SIZE, 0, 32);
  EXPECT_EQ(fresh->sampleRate(), 96000.0f);
  EXPECT_EQ(fresh->blockSize(), 32);
  request(fresh->record(), SE_OP_CLOSE);
}

}  // namespace
}  // namespace kit_test
