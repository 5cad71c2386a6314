// Sleep: a module that asked to sleep gets no per-block call until its next
// event; its output buffers keep what it last wrote; the next event of any
// kind (status, MIDI, resume) wakes it.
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

// What the probe's "Stretch Clock" buffer holds after block 64..127 was
// split at 100: 64 for positions 0..35, 100 for 36..63.
float lastWrittenClock(uint32_t clock) { return clock % 64 < 36 ? 64.0f : 100.0f; }

enum class Wake { sleepOff, midi, resumeReset, resumePlain };

struct WakeCase {
  const char* name;
  Wake wake;
  bool sleepsAgain;  // Sleep stays on, so the module asks again after its call
};

class SleepUntilTheNextEvent : public testing::TestWithParam<WakeCase> {};

TEST_P(SleepUntilTheNextEvent, NoCallsWhileAsleep) {
  const WakeCase& row = GetParam();
  Instance instance(modhost_test::probe());
  instance.open(44100.0f, 64);
  instance.schedule(100, "Sleep", PinValue::boolean(true));
  switch (row.wake) {
    case Wake::sleepOff:
      instance.schedule(300, "Sleep", PinValue::boolean(false));
      break;
    case Wake::midi:
      instance.scheduleMidi(300, "MIDI In", 0x7F3C90);
      break;
    case Wake::resumeReset:
      instance.scheduleResume(300, 4);
      break;
    case Wake::resumePlain:
      instance.scheduleResume(300, 0);
      break;
  }
  instance.run(448);

  // Calls: every stretch up to the sleep request at 100, then none until
  // 300, then 300 and (unless it sleeps again) every block after.
  std::vector<uint32_t> expected = {0, 64, 100, 300};
  if (!row.sleepsAgain) expected.insert(expected.end(), {320, 384});
  EXPECT_EQ(modhost_test::probeCallClocks(instance), expected);

  const size_t sleeps = modhost_test::callsOf(instance.trace(), modhost::Call::requestSleep).size();
  EXPECT_EQ(sleeps, row.sleepsAgain ? 2u : 1u);
  EXPECT_EQ(instance.sleeping(), row.sleepsAgain);

  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  for (uint32_t clock = 128; clock < 300; ++clock) {
    ASSERT_EQ(clocks[clock], lastWrittenClock(clock))
        << "asleep, the buffer keeps its values: " << clock;
  }
  for (uint32_t clock = 300; clock < 320; ++clock) ASSERT_EQ(clocks[clock], 300.0f) << clock;
  for (uint32_t clock = 320; clock < 448; ++clock) {
    // Awake: each block is one call. Asleep again after 300: buffer
    // positions 0..43 still hold 64 and 100, 44..63 hold 300.
    const float awake = static_cast<float>(clock / 64 * 64);
    const float held = clock % 64 >= 44 ? 300.0f : lastWrittenClock(clock);
    ASSERT_EQ(clocks[clock], row.sleepsAgain ? held : awake) << clock;
  }
}

INSTANTIATE_TEST_SUITE_P(Sleep, SleepUntilTheNextEvent,
                         testing::Values(WakeCase{"StatusChange", Wake::sleepOff, false},
                                         WakeCase{"Midi", Wake::midi, true},
                                         WakeCase{"ResumeWithReset", Wake::resumeReset, true},
                                         WakeCase{"ResumeWithoutReset", Wake::resumePlain, true}),
                         [](const testing::TestParamInfo<WakeCase>& info) {
                           return std::string(info.param.name);
                         });

// The wake-up event itself is delivered at its clock, before the call.
TEST(Sleep, WakingEventIsDeliveredAtItsClock) {
  Instance instance(modhost_test::probe());
  instance.setPin("Sleep", PinValue::boolean(true));
  instance.open(44100.0f, 32);
  instance.scheduleMidi(200, "MIDI In", 0x7F4090);
  instance.scheduleResume(250, 9);
  instance.run(320);

  std::vector<Echo> afterOpen;
  for (const Echo& echo : modhost_test::echoes(instance)) {
    if (echo.clock > 0) afterOpen.push_back(echo);
  }
  const std::vector<Echo> expected = {{200, EchoKind::midi, 3, 0x40},
                                      {250, EchoKind::resume, 0, 9}};
  EXPECT_EQ(afterOpen, expected);
  EXPECT_EQ(modhost_test::probeCallClocks(instance), (std::vector<uint32_t>{0, 200, 250}));
}

// Sleeping outputs are still recorded: the buffers' last contents repeat.
TEST(Sleep, RecordingGoesOnWhileAsleep) {
  Instance instance(modhost_test::probe());
  instance.setPin("Sleep", PinValue::boolean(true));
  instance.setPin("In", PinValue::number(0.5));
  instance.open(44100.0f, 16);
  instance.schedule(40, "In", PinValue::number(-0.5));
  instance.run(80);
  const std::vector<float> copy = instance.recorded("Copy");
  ASSERT_EQ(copy.size(), 80u);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(copy[i], 0.5f) << i;
  // The change at 40 wakes the probe for 40..47, then it sleeps: positions
  // 8..15 of the buffer hold -0.5, 0..7 still 0.5.
  for (size_t i = 40; i < 80; ++i) ASSERT_EQ(copy[i], i % 16 < 8 ? 0.5f : -0.5f) << i;
}

}  // namespace
