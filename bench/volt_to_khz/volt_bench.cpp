// Per-sample cost of volt_to_khz with a streaming pitch input, beside a peer
// in the same run: a plain loop of exp2f per sample, scaled the same way
// (0.001375 * 2^(10 x)). The module is set up through modhost, so the
// per-block function measured is the one the host would have installed; its
// per-block call is then made directly, with no host work around it.
// "s/sample" is the cost of one output sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"

namespace {

using modhost::PinValue;

std::shared_ptr<modhost::Library> voltLibrary() {
  return modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/volt_to_khz" + SE_MODULE_SUFFIX);
}

void perSample(benchmark::State& state, int32_t blockSize) {
  state.SetItemsProcessed(state.iterations() * blockSize);
  state.counters["s/sample"] = benchmark::Counter(
      static_cast<double>(blockSize),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A pitch sweep from 2 V to 8 V (55 Hz to 3.52 kHz), one block long.
std::vector<float> pitchSweep(int32_t blockSize) {
  std::vector<float> pitch(static_cast<size_t>(blockSize) + 1);
  for (size_t k = 0; k < pitch.size(); ++k) {
    pitch[k] = static_cast<float>(0.2 + 0.6 * static_cast<double>(k) / pitch.size());
  }
  return pitch;
}

void runModule(benchmark::State& state, const char* mode) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{};
  modhost::Instance module(voltLibrary(), options);
  module.setPin("Mode", PinValue::text(mode));
  module.open(44100.0f, blockSize);
  // The first block fills the input buffer that every measured call reads.
  module.scheduleStream(0, "Pitch: (+/-30)", pitchSweep(blockSize));
  module.runBlock();

  SEModuleRecord* record = module.record();
  for (auto _ : state) {
    record->process(record, 0, blockSize);
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

void peerExp2f(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  const std::vector<float> in = pitchSweep(blockSize);
  std::vector<float> out(static_cast<size_t>(blockSize));
  for (auto _ : state) {
    for (int32_t i = 0; i < blockSize; ++i) out[i] = 0.001375f * std::exp2f(10.0f * in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

void blockSizes(benchmark::internal::Benchmark* bench) { bench->Arg(64)->Arg(256)->Arg(1024); }

const bool registered = [] {
  benchmark::RegisterBenchmark("Peer/Exp2f", peerExp2f)->Apply(blockSizes);
  benchmark::RegisterBenchmark("VoltToKhz/Realtime", [](benchmark::State& state) {
    runModule(state, "Realtime");
  })->Apply(blockSizes);
  // For comparison: one conversion per call, the rest of the block filled.
  benchmark::RegisterBenchmark("VoltToKhz/BlockStream", [](benchmark::State& state) {
    runModule(state, "Block/Stream");
  })->Apply(blockSizes);
  return true;
}();

}  // namespace
