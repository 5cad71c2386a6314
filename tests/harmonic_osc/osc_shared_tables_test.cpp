// The ten harmonic stacks of harmonic_osc live in the host's named shared
// tables: asked for once per sample rate, filled only when new, one copy per
// process however many instances are open. The process-wide registry is
// shared with every other test of this binary, so these tests compare
// before and after, and open at sample rates no other test uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;
using modhost::SharedTables;

constexpr size_t kStackBytes = static_cast<size_t>(kStackFloats) * sizeof(float);

std::vector<modhost::TraceEntry> tableCalls(const Instance& osc) {
  return callsOf(osc, Call::sharedTable);
}

bool stackExists(const std::string& name) {
  return SharedTables::process().tableSize(name, -1.0f) > 0;
}

TEST(OscSharedTables, AskedOncePerRateAndNeverRefilled) {
  const auto library = oscLibrary();     // kept loaded, so its module-wide tables stay
  Instance(library).open(36000.0f, 64);  // whatever ran before, 37000 Hz is new now
  std::vector<bool> existed;
  for (const std::string& name : stackNames()) existed.push_back(stackExists(name));

  auto first = std::make_unique<Instance>(library);
  first->open(37000.0f, 64);
  const auto firstCalls = tableCalls(*first);
  ASSERT_EQ(firstCalls.size(), 10u);
  for (size_t i = 0; i < firstCalls.size(); ++i) {
    EXPECT_EQ(firstCalls[i].name, stackNames()[i]) << "in list order";
    EXPECT_EQ(firstCalls[i].size, kStackFloats);
    EXPECT_EQ(firstCalls[i].tableRate, -1.0f) << "independent of the sample rate";
    EXPECT_TRUE(firstCalls[i].granted);
    EXPECT_EQ(firstCalls[i].created, !existed[i]);
  }

  Instance sameRate(library);
  sameRate.open(37000.0f, 64);
  EXPECT_TRUE(tableCalls(sameRate).empty()) << "the tables are prepared for this rate";

  // A mark in a stack that a refill would overwrite.
  float* saw = SharedTables::process().request("QZ_OSC_A_SAW", -1.0f, kStackFloats).table;
  ASSERT_NE(saw, nullptr);
  const float kept = saw[1];
  saw[1] = 1234.5f;
  Instance newRate(library);
  newRate.open(39000.0f, 64);
  const float seen = saw[1];
  saw[1] = kept;
  const auto newRateCalls = tableCalls(newRate);
  ASSERT_EQ(newRateCalls.size(), 10u);
  for (const auto& call : newRateCalls) EXPECT_FALSE(call.created) << call.name;
  EXPECT_EQ(seen, 1234.5f) << "an existing stack is not refilled";

  // The first instance's rate is stale now: opening there asks again.
  Instance backAgain(library);
  backAgain.open(37000.0f, 64);
  EXPECT_EQ(tableCalls(backAgain).size(), 10u);
}

// About 5.3 MB in all, once per process: more instances, at two rates, add
// nothing.
TEST(OscSharedTables, TenStacksOncePerProcess) {
  SharedTables& registry = SharedTables::process();
  const size_t countBefore = registry.tableCount();
  const size_t bytesBefore = registry.totalBytes();
  size_t missing = 0;
  for (const std::string& name : stackNames()) missing += stackExists(name) ? 0 : 1;

  const auto library = oscLibrary();
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < 8; ++i) {
    instances.push_back(std::make_unique<Instance>(library));
    instances.back()->open(i % 2 == 0 ? 44100.0f : 48000.0f, 64);
    instances.back()->setPin("Active", PinValue::text("ON"));
    instances.back()->setPin("Waveform A", PinValue::number(1 + i));
    instances.back()->run(256);
  }
  for (const std::string& name : stackNames()) {
    EXPECT_EQ(registry.tableSize(name, -1.0f), static_cast<size_t>(kStackFloats)) << name;
  }
  EXPECT_EQ(registry.tableCount(), countBefore + missing);
  EXPECT_EQ(registry.totalBytes(), bytesBefore + missing * kStackBytes);
  EXPECT_EQ(10 * kStackBytes, 5283840u);

  const size_t countAfter = registry.tableCount();
  const size_t bytesAfter = registry.totalBytes();
  for (int i = 0; i < 8; ++i) {
    instances.push_back(std::make_unique<Instance>(library));
    instances.back()->open(i % 2 == 0 ? 96000.0f : 44100.0f, 128);
  }
  EXPECT_EQ(registry.tableCount(), countAfter);
  EXPECT_EQ(registry.totalBytes(), bytesAfter);
}

// A host that gives no memory for a stack: that waveform plays the sine,
// whatever its harmonic count. The registry here grants nothing (each name
// already holds a smaller table); the rate is one no other test uses, and
// an instance at another rate then asks the process registry again.
TEST(OscSharedTables, MissingStackFallsBackToTheSine) {
  SharedTables stingy;
  for (const std::string& name : stackNames()) stingy.request(name, -1.0f, 1);
  const auto library = oscLibrary();

  auto renderWith = [&](const Settings& settings) {
    modhost::InstanceOptions options;
    options.sharedTables = &stingy;
    auto osc = makeOsc(activeOn(settings), options);
    osc->open(40000.0f, 64);
    for (const auto& call : tableCalls(*osc)) EXPECT_FALSE(call.granted) << call.name;
    osc->run(1024);
    return osc->recorded(kOut);
  };
  const std::vector<float> sine = renderWith({{"Waveform A", PinValue::text("Sine")}});
  for (const char* waveform : {"Saw", "Cluster2"}) {
    for (const char* count : {"1", "256"}) {
      const std::vector<float> out = renderWith(
          {{"Waveform A", PinValue::text(waveform)}, {"Harmonics A", PinValue::text(count)}});
      EXPECT_EQ(firstDifference(out, sine), -1) << waveform << " x" << count;
    }
  }

  // Back to the host's stacks.
  auto osc = openOsc(
      activeOn({{"Waveform A", PinValue::text("Saw")}, {"Limit Freq?", PinValue::text("OFF")}}),
      41000.0f);
  osc->run(1024);
  ModelRun model;
  model.increment = steady(octIncrementModel(0.5, 41000.0));
  model.sample = [](double theta, double) { return readPhase(stackRow(1, 256), theta); };
  EXPECT_LE(maxDeviation(osc->recorded(kOut), runModel(model, 1024, 64)), 1e-4);
}

}  // namespace
