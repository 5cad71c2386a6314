// What a long run costs beside what its module costs: harmonic_osc playing a
// saw with no output recorded, run the way `modhost run` runs a scenario,
// against the module's own per-block function called directly (as
// bench/harmonic_osc measures it) for as many samples, in turns within each
// iteration so that a noisy machine slows both sides alike.
//
// LongRun/Scenario: runScenario on a scenario of kRunSamples samples (making,
// opening, running and closing the instance, with a progress callback as the
// command line gives) against the module's calls for the same samples.
// LongRun/Blocks: the blocks alone, on instances kept open, kTurn blocks a
// side and turn. Both report, per sample, run_ns and module_ns, and their
// ratio; run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "run/scenario.h"
#include "run/scenario_binding.h"
#include "run/scenario_runner.h"

namespace {

using modhost::PinValue;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 44100.0f;
constexpr uint32_t kRunSamples = uint32_t{1} << 22;  // 95 s of audio

std::string oscPath() {
  return std::string(SE_MODULE_BIN_DIR) + "/harmonic_osc" + SE_MODULE_SUFFIX;
}

// A band-limited saw at 220 Hz (4 V), every other pin at its default.
const std::vector<std::pair<std::string, PinValue>> kPins = {{"Active", PinValue::text("ON")},
                                                             {"Waveform A", PinValue::text("Saw")},
                                                             {"Pitch", PinValue::number(0.4)}};

modhost::Scenario sawScenario(int32_t blockSize) {
  modhost::Scenario scenario;
  scenario.module = scenario.moduleTarget = oscPath();
  scenario.sampleRate = kRate;
  scenario.blockSize = blockSize;
  scenario.samples = kRunSamples;
  scenario.pins = kPins;
  scenario.record = std::vector<std::string>{};
  return scenario;
}

// The module side: an instance set up as bench/harmonic_osc sets one up, past
// its first block, whose per-block function is then called directly.
struct DirectModule {
  explicit DirectModule(int32_t blockSize) : blockSize(blockSize) {
    modhost::InstanceOptions options;
    options.record = std::vector<std::string>{};
    instance = std::make_unique<modhost::Instance>(modhost::Library::load(oscPath()), options);
    for (const auto& [pin, value] : kPins) instance->setPin(pin, value);
    instance->open(kRate, blockSize);
    instance->runBlock();
    record = instance->record();
  }
  void run(uint64_t blocks) {
    for (uint64_t i = 0; i < blocks; ++i) {
      record->process(record, 0, blockSize);
      benchmark::ClobberMemory();
    }
  }
  int32_t blockSize;
  std::unique_ptr<modhost::Instance> instance;
  SEModuleRecord* record = nullptr;
};

void reportSides(benchmark::State& state, Clock::duration runTime, Clock::duration moduleTime,
                 double samplesPerIteration) {
  const double samples = static_cast<double>(state.iterations()) * samplesPerIteration;
  const double runNs = std::chrono::duration<double, std::nano>(runTime).count() / samples;
  const double moduleNs = std::chrono::duration<double, std::nano>(moduleTime).count() / samples;
  state.counters["run_ns"] = runNs;
  state.counters["module_ns"] = moduleNs;
  state.counters["ratio"] = runNs / moduleNs;
}

void BM_LongRunScenario(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  const modhost::Scenario scenario = sawScenario(blockSize);
  modhost::RunOptions options;
  uint32_t heard = 0;
  options.progress = [&heard](uint32_t done, uint32_t) { heard = done; };
  DirectModule module(blockSize);
  const uint64_t blocks =
      (kRunSamples + static_cast<uint32_t>(blockSize) - 1) / static_cast<uint32_t>(blockSize);
  Clock::duration runTime{};
  Clock::duration moduleTime{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const modhost::RunResult result = modhost::runScenario(scenario, options);
    benchmark::DoNotOptimize(result.calls.data());
    const Clock::time_point middle = Clock::now();
    module.run(blocks);
    const Clock::time_point end = Clock::now();
    runTime += middle - start;
    moduleTime += end - middle;
  }
  if (heard != kRunSamples) state.SkipWithError("the progress callback did not hear the run end");
  reportSides(state, runTime, moduleTime,
              static_cast<double>(blocks) * static_cast<double>(blockSize));
}
BENCHMARK(BM_LongRunScenario)
    ->Name("LongRun/Scenario")
    ->ArgName("block")
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

void BM_LongRunBlocks(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  // Set up as runScenario sets up its instance.
  const modhost::Scenario scenario = sawScenario(blockSize);
  modhost::Instance instance(modhost::loadScenarioLibrary(scenario),
                             modhost::scenarioInstanceOptions(scenario, 0));
  const modhost::BoundScenario bound = modhost::bindScenario(scenario, instance);
  modhost::applyBoundPins(instance, bound);
  instance.open(scenario.sampleRate, scenario.blockSize);
  modhost::scheduleBoundEvents(instance, bound);
  instance.runBlock();
  DirectModule module(blockSize);
  // About 256 Ki samples a side and turn.
  const int32_t turn = std::max(1, 262144 / blockSize);
  const auto turnSamples = static_cast<uint32_t>(turn * blockSize);
  uint32_t heard = 0;
  const std::function<void(uint32_t, uint32_t)> progress = [&heard](uint32_t done, uint32_t) {
    heard = done;
  };
  Clock::duration runTime{};
  Clock::duration moduleTime{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    instance.run(turnSamples, progress);
    const Clock::time_point middle = Clock::now();
    module.run(static_cast<uint64_t>(turn));
    const Clock::time_point end = Clock::now();
    runTime += middle - start;
    moduleTime += end - middle;
    // A long run's trace holds the few calls of its start; keep it so.
    if (instance.trace().size() > 1024) instance.clearTrace();
  }
  if (heard != turnSamples) state.SkipWithError("the progress callback did not hear the turn end");
  reportSides(state, runTime, moduleTime, static_cast<double>(turnSamples));
}
BENCHMARK(BM_LongRunBlocks)
    ->Name("LongRun/Blocks")
    ->ArgName("block")
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

}  // namespace
