// bool_gate's DSP side: no pins, one per-block function that asks to sleep
// at every call and does nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bool_gate_test_support.h"
#include "core/instance.h"

namespace {

using bool_gate_test::boolGate;
using modhost::Call;
using modhost::Instance;
using modhost::TraceEntry;

std::vector<Call> callsIn(const std::vector<TraceEntry>& trace) {
  std::vector<Call> calls;
  for (const TraceEntry& entry : trace) calls.push_back(entry.call);
  return calls;
}

// Opening makes no pin objects and installs the sleeping function once.
TEST(BoolGateDsp, OpensWithoutPins) {
  Instance instance(boolGate());
  EXPECT_EQ(instance.dspPinCount(), 0);
  EXPECT_TRUE(instance.pins().empty());
  instance.open(44100.0f, 64);
  std::vector<Call> calls;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call != Call::pinCount) calls.push_back(entry.call);  // the kit's open step asks
  }
  EXPECT_EQ(calls, std::vector<Call>{Call::setSubProcess});
}

// Each call, of any length, asks to sleep and nothing else: no status, no
// output, no query of the clock or of any buffer.
TEST(BoolGateDsp, EveryCallOnlyAsksToSleep) {
  Instance instance(boolGate());
  instance.open(48000.0f, 32);
  instance.clearTrace();
  instance.beginBlock();
  const int32_t stretches[][2] = {{0, 0}, {0, 5}, {5, 27}, {32, 0}, {0, 32}};
  for (const auto& [offset, count] : stretches) instance.processStretch(offset, count);
  instance.endBlock();

  EXPECT_EQ(callsIn(instance.trace()), std::vector<Call>(std::size(stretches), Call::requestSleep));
  EXPECT_EQ(instance.queryCounts(), modhost::QueryCounts{});
  EXPECT_TRUE(instance.recordedPins().empty());
}

// Run by the scheduler, the module sleeps after its first call and asks
// again each time something wakes it; GUI changes do not wake it.
TEST(BoolGateDsp, SleepsUntilWokenAndSleepsAgain) {
  modhost::InstanceOptions options;
  options.gui = true;
  Instance instance(boolGate(), options);
  instance.open(44100.0f, 64);
  instance.scheduleGui(100, "Float In", modhost::PinValue::number(0.5));
  instance.scheduleResume(300, 0);
  instance.scheduleResume(700, 1);
  instance.run(1024);

  std::vector<uint32_t> sleeps;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call == Call::requestSleep) sleeps.push_back(entry.hostClock);
    EXPECT_NE(entry.call, Call::sendStatus);
  }
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{0, 300, 700}));
  EXPECT_TRUE(instance.sleeping());
  ASSERT_NE(instance.gui(), nullptr);
  EXPECT_EQ(instance.gui()->value("Bool Out"), 1.0f) << "the GUI side did its work meanwhile";
}

}  // namespace
