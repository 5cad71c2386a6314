// What modhost costs per block around a module that does nothing, beside the
// bare per-block call that any host must make.
#include <benchmark/benchmark.h>

#include <string>

#include "core/instance.h"
#include "core/library.h"

namespace {

std::shared_ptr<modhost::Library> nullModule() {
  return modhost::Library::load(std::string(SE_TEST_MODULE_DIR) + "/null_module.so");
}

void blockSizes(benchmark::internal::Benchmark* bench) {
  for (int size = 1; size <= 4096; size *= 4) bench->Arg(size);
}

// modhost's whole block: transport, input filling, stretch walk, recording.
void BM_ModhostBlock(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{};  // recording is a run's cost, not the block's
  modhost::Instance instance(nullModule(), options);
  instance.open(48000.0f, blockSize);
  for (auto _ : state) instance.runBlock();
  state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_ModhostBlock)->Apply(blockSizes);

// The floor: the module's per-block call made directly, with no host work.
void BM_DirectProcessCall(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  modhost::Instance instance(nullModule());
  instance.open(48000.0f, blockSize);
  instance.runBlock();
  SEModuleRecord* record = instance.record();
  for (auto _ : state) {
    record->process(record, 0, blockSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_DirectProcessCall)->Apply(blockSizes);

}  // namespace
