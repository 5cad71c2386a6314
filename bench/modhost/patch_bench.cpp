// What a patch costs modhost per block beside its instances run alone: a
// chain of n pass-through instances (each Out wired to the next In) against
// the same n instances each run alone (In at a static value), on the same
// blocks. Both sides make the same module calls; the patch adds the wire
// order, the wired inputs' copies and the forwarding of what crosses wires.
//
// BM_PatchOverAlone times both sides in turns within each iteration, so that
// a noisy machine slows both alike, and reports per block of the whole set:
// patch_ns, alone_ns and ratio (run with --benchmark_repetitions and read
// the medians); BM_PatchOverAloneWithChanges does so with a status crossing
// every wire in every block. BM_PatchBlock and BM_AloneBlocks time each side
// on its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/patch_scheduler.h"

namespace {

constexpr int32_t kIn = 0;
constexpr int32_t kOut = 1;

std::shared_ptr<modhost::Library> thruModule() {
  static const std::shared_ptr<modhost::Library> library =
      modhost::Library::load(std::string(SE_TEST_MODULE_DIR) + "/thru_module.so");
  return library;
}

std::unique_ptr<modhost::Instance> thru() {
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{};  // recording is a run's cost, not the block's
  return std::make_unique<modhost::Instance>(thruModule(), options);
}

std::unique_ptr<modhost::PatchScheduler> chain(int64_t count, int32_t blockSize) {
  auto patch = std::make_unique<modhost::PatchScheduler>();
  for (int64_t i = 0; i < count; ++i) patch->add("thru" + std::to_string(i), thru());
  for (int64_t i = 1; i < count; ++i) {
    patch->connect(static_cast<size_t>(i - 1), kOut, static_cast<size_t>(i), kIn);
  }
  patch->open(48000.0f, blockSize);
  return patch;
}

std::vector<std::unique_ptr<modhost::Instance>> alone(int64_t count, int32_t blockSize) {
  std::vector<std::unique_ptr<modhost::Instance>> instances;
  for (int64_t i = 0; i < count; ++i) {
    instances.push_back(thru());
    instances.back()->open(48000.0f, blockSize);
  }
  return instances;
}

void runAlone(const std::vector<std::unique_ptr<modhost::Instance>>& instances) {
  for (const auto& instance : instances) instance->runBlock();
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (int64_t count : {1, 8, 64}) {
    for (int64_t blockSize : {16, 64}) bench->Args({count, blockSize});
  }
  bench->ArgNames({"instances", "block"});
}

using Clock = std::chrono::steady_clock;

// Each side's time per block, `turn` blocks a side in each iteration, and
// the patch's over the instances' alone.
void reportSides(benchmark::State& state, Clock::duration patchTime, Clock::duration aloneTime,
                 int turn) {
  const double blocks = static_cast<double>(state.iterations()) * turn;
  const double patchNs = std::chrono::duration<double, std::nano>(patchTime).count() / blocks;
  const double aloneNs = std::chrono::duration<double, std::nano>(aloneTime).count() / blocks;
  state.counters["patch_ns"] = patchNs;
  state.counters["alone_ns"] = aloneNs;
  state.counters["ratio"] = patchNs / aloneNs;
}

void BM_PatchOverAlone(benchmark::State& state) {
  const int64_t count = state.range(0);
  const auto blockSize = static_cast<int32_t>(state.range(1));
  const auto patch = chain(count, blockSize);
  const auto instances = alone(count, blockSize);
  // Past the first block's initial statuses on both sides.
  patch->runBlock();
  runAlone(instances);
  constexpr int kTurn = 16;  // blocks per side and turn
  Clock::duration patchTime{};
  Clock::duration aloneTime{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kTurn; ++i) patch->runBlock();
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kTurn; ++i) runAlone(instances);
    const Clock::time_point end = Clock::now();
    patchTime += middle - start;
    aloneTime += end - middle;
  }
  reportSides(state, patchTime, aloneTime, kTurn);
}
BENCHMARK(BM_PatchOverAlone)->Apply(sizes);

// The same with a change in every block: the chain's first input gets a new
// value in the middle of each block, and its status crosses every wire at
// that clock; alone, each instance gets that change itself. Every instance
// then has its block split, one status delivered and one sent, on both sides.
void BM_PatchOverAloneWithChanges(benchmark::State& state) {
  const int64_t count = state.range(0);
  const auto blockSize = static_cast<int32_t>(state.range(1));
  const auto patch = chain(count, blockSize);
  const auto instances = alone(count, blockSize);
  patch->runBlock();
  runAlone(instances);
  constexpr int kTurn = 16;
  Clock::duration patchTime{};
  Clock::duration aloneTime{};
  modhost::ResolvedValue value;
  const auto half = static_cast<uint32_t>(blockSize / 2);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kTurn; ++i) {
      value.real = value.real == 0.5f ? 0.25f : 0.5f;
      patch->instance(0).schedule(patch->clock() + half, kIn, value);
      patch->runBlock();
    }
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kTurn; ++i) {
      value.real = value.real == 0.5f ? 0.25f : 0.5f;
      for (const auto& instance : instances)
        instance->schedule(instance->clock() + half, kIn, value);
      runAlone(instances);
    }
    const Clock::time_point end = Clock::now();
    patchTime += middle - start;
    aloneTime += end - middle;
    // The traces hold every status sent; both sides forget theirs alike.
    for (size_t i = 0; i < patch->size(); ++i) patch->instance(i).clearTrace();
    for (const auto& instance : instances) instance->clearTrace();
  }
  reportSides(state, patchTime, aloneTime, kTurn);
}
BENCHMARK(BM_PatchOverAloneWithChanges)->Apply(sizes);

void BM_PatchBlock(benchmark::State& state) {
  const auto patch = chain(state.range(0), static_cast<int32_t>(state.range(1)));
  patch->runBlock();
  for (auto _ : state) patch->runBlock();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatchBlock)->Apply(sizes);

void BM_AloneBlocks(benchmark::State& state) {
  const auto instances = alone(state.range(0), static_cast<int32_t>(state.range(1)));
  runAlone(instances);
  for (auto _ : state) runAlone(instances);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AloneBlocks)->Apply(sizes);

}  // namespace
