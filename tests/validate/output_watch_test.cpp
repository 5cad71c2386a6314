// The call monitor's watch on what a module tells of its outputs, on single
// runs through the host's scheduler: the samples it marks as ones to write
// are the host's again after every call, so a watched run records what an
// unwatched one does, and a module that reads its last output from its own
// buffer reads what the host kept there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "validate/validate_call_monitor.h"
#include "validate_test_support.h"

namespace {

using modhost::CallFindings;
using modhost::CallMonitor;
using modhost::Instance;
using modhost::PinValue;

struct Watched {
  std::vector<float> recorded;
  CallFindings findings;
};

// One run of `module` at 44100 Hz in blocks of `blockSize`, `setUp` scheduling
// its events; watched by a CallMonitor or not.
template <class SetUp>
Watched runOnce(const std::string& module, int32_t blockSize, uint32_t samples,
                const std::string& output, bool watched, SetUp setUp) {
  Watched result;
  Instance instance(modhost::Library::load(module));
  std::optional<CallMonitor> monitor;
  if (watched) monitor.emplace(instance, result.findings);
  instance.open(44100.0f, blockSize);
  if (monitor) monitor->buffersReady();
  setUp(instance);
  instance.run(samples);
  result.recorded = instance.recorded(output);
  return result;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// "In" streams a ramp from clock 40 for 300 samples, split by "Level"
// changes; the faulty module leaves the last sample of every streaming
// stretch as the host had it.
void streamAndLevels(Instance& instance) {
  std::vector<float> ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -0.9f + 0.006f * static_cast<float>(i);
  instance.scheduleStream(40, "In", ramp);
  instance.schedule(77, "Level", PinValue::number(2));
  instance.schedule(150, "Level", PinValue::number(3));
}

TEST(OutputWatch, WatchedRunRecordsWhatAnUnwatchedOneDoes) {
  for (const char* name : {"truthful", "faulty_unwritten", "faulty_older_unwritten"}) {
    const std::string module = validate_test::testModulePath(name);
    const Watched plain = runOnce(module, 64, 512, "Out", false, streamAndLevels);
    const Watched watched = runOnce(module, 64, 512, "Out", true, streamAndLevels);
    EXPECT_TRUE(sameBits(plain.recorded, watched.recorded)) << name;
    const bool faulty = std::string(name) != "truthful";
    EXPECT_EQ(watched.findings.unwritten.empty(), !faulty)
        << name << ": " << watched.findings.unwritten.summary("calls");
    EXPECT_GT(watched.findings.obligedSamples, 0u) << name;
  }
}

// HOLD on at a block start freezes harmonic_osc's output at the last sample
// of the block before, which its hold function reads from the last position
// of its own buffer: a whole-block stretch leaves that position as the host
// kept it.
TEST(OutputWatch, AModuleReadsItsLastOutputFromItsBuffer) {
  validate_test::deliverablesFolder();
  auto holdAtBlockStart = [](Instance& instance) {
    instance.schedule(0, "Active", PinValue::text("ON"));
    instance.schedule(0, "Pitch", PinValue::number(0.4));
    instance.schedule(128, "HOLD: On/Off", PinValue::text("ON"));
  };
  const Watched plain = runOnce("harmonic_osc", 64, 320, "Wave.Out", false, holdAtBlockStart);
  const Watched watched = runOnce("harmonic_osc", 64, 320, "Wave.Out", true, holdAtBlockStart);
  ASSERT_TRUE(sameBits(plain.recorded, watched.recorded));
  const float held = plain.recorded[127];
  EXPECT_NE(held, plain.recorded[126]) << "the oscillator ran up to the hold";
  for (size_t clock = 128; clock < 320; ++clock) ASSERT_EQ(plain.recorded[clock], held) << clock;
  EXPECT_TRUE(watched.findings.unwritten.empty()) << watched.findings.unwritten.summary("calls");
  EXPECT_TRUE(watched.findings.heldChanged.empty()) << watched.findings.heldChanged.summary("");
  EXPECT_TRUE(watched.findings.asleepChanging.empty())
      << watched.findings.asleepChanging.summary("");
  EXPECT_GT(watched.findings.sleepRequests, 0u) << "held, it sleeps after a block";
}

}  // namespace
