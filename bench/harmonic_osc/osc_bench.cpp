// Per-sample cost of harmonic_osc's per-block functions: every wave mode in
// its Block, Linear and Oct variants, the three sync wrappers, and Single
// Saw at several harmonic counts, beside three peers in the same run. The
// module is set up through modhost (so the function the host would install
// is the one measured), then its per-block call is made directly, with no
// host work around it. "s/sample" is the cost of one output sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "peer_oscillators.h"

#if defined(SE_HAVE_FFTW)
#include "spectrum_analysis.h"
#endif

namespace {

using modhost::PinValue;

constexpr float kRate = 44100.0f;
const char* const kPwd = "Phase/Width/Depth +/-10";

std::shared_ptr<modhost::Library> oscLibrary() {
  return modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/harmonic_osc" +
                                SE_MODULE_SUFFIX);
}

enum class Pitch { fixed, octStream, khzStream };
enum class Sync { none, low, high };

struct OscSetup {
  std::vector<std::pair<std::string, PinValue>> pins;
  Pitch pitch = Pitch::fixed;
  Sync sync = Sync::none;
};

void perSample(benchmark::State& state, int32_t blockSize) {
  state.SetItemsProcessed(state.iterations() * blockSize);
  state.counters["s/sample"] = benchmark::Counter(
      static_cast<double>(blockSize),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runOscillator(benchmark::State& state, const OscSetup& setup) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{};
  modhost::Instance osc(oscLibrary(), options);
  osc.setPin("Active", PinValue::text("ON"));
  if (setup.pitch == Pitch::khzStream) osc.setPin("Pitch Mode", PinValue::text("Khz"));
  if (setup.sync == Sync::low) osc.setPin("Sync Accuracy", PinValue::text("Low"));
  for (const auto& [pin, value] : setup.pins) osc.setPin(pin, value);
  osc.open(kRate, blockSize);

  // Streams long enough for the first block, which fills the buffers that
  // every measured call then reads again.
  std::vector<float> pitch(static_cast<size_t>(blockSize) + 1);
  for (size_t k = 0; k < pitch.size(); ++k) {
    const double sweep = static_cast<double>(k) / pitch.size();
    pitch[k] = static_cast<float>(setup.pitch == Pitch::khzStream ? 0.04 + 0.02 * sweep
                                                                  : 0.45 + 0.1 * sweep);
  }
  if (setup.pitch != Pitch::fixed) osc.scheduleStream(0, "Pitch", pitch);
  if (setup.sync != Sync::none) {
    // A saw at a lower rate: one rising zero crossing every 100 samples.
    std::vector<float> sync(pitch.size());
    for (size_t k = 0; k < sync.size(); ++k) sync[k] = 2.0f * ((k + 50) % 100) / 100.0f - 1.0f;
    osc.scheduleStream(0, "Sync", sync);
  }
  osc.runBlock();

  SEModuleRecord* record = osc.record();
  for (auto _ : state) {
    record->process(record, 0, blockSize);
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

template <class Peer>
void runPeer(benchmark::State& state) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  Peer peer;
  peer.increment = 440.0f / kRate;
  std::vector<float> out(static_cast<size_t>(blockSize));
  for (auto _ : state) {
    peer.process(out.data(), blockSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

struct ModeEntry {
  const char* name;
  const char* text;
};

const ModeEntry kModes[] = {{"Single", "Single"},          {"DualPlus", "Dual+"},
                            {"DualMinus", "Dual-"},        {"WidthPlus", "Dual Width+"},
                            {"WidthMinus", "Dual Width-"}, {"PhaseDist", "PhaseDist A"}};

void blockSizes(benchmark::internal::Benchmark* bench) { bench->Arg(64)->Arg(256)->Arg(1024); }

void registerAll() {
  const std::vector<std::pair<std::string, PinValue>> waves = {
      {"Waveform A", PinValue::text("Saw")},
      {"Waveform B", PinValue::text("Square")},
      {kPwd, PinValue::number(0.25)}};

  benchmark::RegisterBenchmark("Peer/StdSin", runPeer<peers::SineOscillator>)->Apply(blockSizes);
  benchmark::RegisterBenchmark("Peer/StdSinDouble", runPeer<peers::SineOscillatorDouble>)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("Peer/Additive16Sin", runPeer<peers::AdditiveSaw16>)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("Peer/PolyBlepSaw", runPeer<peers::PolyBlepSaw>)->Apply(blockSizes);

  const std::pair<const char*, Pitch> variants[] = {
      {"Block", Pitch::fixed}, {"Linear", Pitch::khzStream}, {"Oct", Pitch::octStream}};
  for (const ModeEntry& mode : kModes) {
    for (const auto& [variant, pitch] : variants) {
      OscSetup setup{waves, pitch, Sync::none};
      setup.pins.push_back({"Wave Mode", PinValue::text(mode.text)});
      benchmark::RegisterBenchmark(
          (std::string("Osc/") + mode.name + "/" + variant).c_str(),
          [setup](benchmark::State& state) { runOscillator(state, setup); })
          ->Apply(blockSizes);
    }
  }
  {
    OscSetup setup{waves, Pitch::fixed, Sync::none};
    setup.pins.push_back({"Wave Mode", PinValue::text("PhaseDist Ext")});
    benchmark::RegisterBenchmark("Osc/PhaseExt", [setup](benchmark::State& state) {
      runOscillator(state, setup);
    })->Apply(blockSizes);
  }

  // The sync wrappers around Single in its Block variant.
  const std::tuple<const char*, Pitch, Sync> wrappers[] = {
      {"SyncLow", Pitch::fixed, Sync::low},
      {"SyncHighOct", Pitch::fixed, Sync::high},
      {"SyncHighLinear", Pitch::fixed, Sync::high}};
  for (const auto& [name, pitch, sync] : wrappers) {
    OscSetup setup{waves, pitch, sync};
    if (std::string(name) == "SyncHighLinear") {
      setup.pins.push_back({"Pitch Mode", PinValue::text("Khz")});
      setup.pins.push_back({"Pitch", PinValue::number(0.044)});
    }
    benchmark::RegisterBenchmark((std::string("Osc/") + name + "/SingleBlock").c_str(),
                                 [setup](benchmark::State& state) { runOscillator(state, setup); })
        ->Apply(blockSizes);
  }

  // Table reads cost the same whatever the harmonic count.
  for (const char* count : {"1", "16", "256"}) {
    OscSetup setup{{{"Waveform A", PinValue::text("Saw")},
                    {"Harmonics A", PinValue::text(count)},
                    {"Limit Freq?", PinValue::text("OFF")}},
                   Pitch::fixed,
                   Sync::none};
    benchmark::RegisterBenchmark((std::string("Osc/SingleSaw/Block/harmonics:") + count).c_str(),
                                 [setup](benchmark::State& state) { runOscillator(state, setup); })
        ->Arg(256);
  }
}

#if defined(SE_HAVE_FFTW)
// The PolyBLEP saw's alias floor, measured as the spectral tests measure the
// oscillator's: every harmonic below Nyquist is expected, everything else is
// alias. Reported as counters (dBc) of a run of one iteration.
void polyBlepAliasFloor(benchmark::State& state) {
  const double f0 = static_cast<double>(state.range(0));
  constexpr size_t kLength = size_t{1} << 18;
  spectrum::AliasFloor floor;
  for (auto _ : state) {
    peers::PolyBlepSaw saw;
    saw.increment = static_cast<float>(f0 / kRate);
    std::vector<float> out(kLength + 256);
    saw.process(out.data(), static_cast<int32_t>(out.size()));
    const spectrum::Spectrum s = spectrum::analyse(out.data() + 256, kLength, kRate);
    floor = spectrum::aliasFloor(s, f0, static_cast<int>(kRate / 2 / f0));
  }
  state.counters["floor_dBc"] = floor.floorDb;
  state.counters["worst_Hz"] = floor.worstHz;
}
#endif

const bool registered = [] {
  registerAll();
#if defined(SE_HAVE_FFTW)
  benchmark::RegisterBenchmark("AliasFloor/PolyBlepSaw", polyBlepAliasFloor)
      ->Arg(440)
      ->Arg(1760)
      ->Arg(4978)
      ->Arg(14080)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
#endif
  return true;
}();

}  // namespace
