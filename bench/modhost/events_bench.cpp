// What a run costs per event, from the scenario's text to the last event
// delivered: reading the JSON, binding the events to the pins, queueing them
// and the run that delivers them, for 1,000 to 1,000,000 events of one kind.
// The counter ns_per_event is the whole iteration's time over the events; a
// cost that grows with n shows as a rising counter down the sizes.
//
//   events_bench --benchmark_filter='BM_Events/.*/(1000|10000|100000)$'
//
// Status events alternate between svf_chain's Cutoff (an audio input) and
// Filter Choice; MIDI events are Note On / Note Off pairs into midi_to_cv;
// resume events wake svf_chain, which sleeps again. Events are 4 clocks
// apart in blocks of 64; nothing is recorded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/instance.h"
#include "run/scenario.h"
#include "run/scenario_binding.h"

namespace {

enum Kind : int64_t { kStatus, kMidi, kResume };

constexpr uint32_t kSpacing = 4;

std::string modulePath(const char* name) {
  return std::string(SE_MODULE_BIN_DIR) + "/" + name + SE_MODULE_SUFFIX;
}

std::string scenarioText(Kind kind, int64_t count) {
  std::string text = "{\"module\": \"";
  text += modulePath(kind == kMidi ? "midi_to_cv" : "svf_chain");
  text += "\", \"blockSize\": 64, \"samples\": " +
          std::to_string(static_cast<uint64_t>(count - 1) * kSpacing + 1) +
          ", \"record\": [], \"events\": [\n";
  const char* const choices[] = {"Lpf", "Hpf", "Bpf"};
  for (int64_t i = 0; i < count; ++i) {
    text += "{\"at\": " + std::to_string(static_cast<uint64_t>(i) * kSpacing) + ", ";
    switch (kind) {
      case kStatus:
        if (i % 2 == 0) {
          text += "\"pin\": \"Cutoff (0-10v coeff)\", \"value\": " +
                  std::to_string(static_cast<double>(i % 100) / 100.0);
        } else {
          text += "\"pin\": \"Filter Choice\", \"value\": \"" + std::string(choices[i % 3]) + "\"";
        }
        break;
      case kMidi: {
        const std::string note = std::to_string(36 + (i / 2) % 48);
        text += "\"pin\": \"MIDI In\", \"midi\": " +
                (i % 2 == 0 ? "[144, " + note + ", 100]" : "[128, " + note + ", 0]");
        break;
      }
      case kResume:
        text += "\"resume\": " + std::to_string(i % 7);
        break;
    }
    text += i + 1 < count ? "},\n" : "}\n";
  }
  text += "]}\n";
  return text;
}

const std::string& cachedText(Kind kind, int64_t count) {
  static std::map<std::pair<Kind, int64_t>, std::string> texts;
  auto [found, made] = texts.try_emplace({kind, count});
  if (made) found->second = scenarioText(kind, count);
  return found->second;
}

void BM_Events(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int64_t count = state.range(1);
  const std::string& text = cachedText(kind, count);
  const std::shared_ptr<modhost::Library> library =
      modhost::Library::load(modulePath(kind == kMidi ? "midi_to_cv" : "svf_chain"));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const modhost::Scenario scenario = modhost::parseScenario(text, "events.json");
    modhost::Instance instance(library, modhost::scenarioInstanceOptions(scenario, 0));
    const modhost::BoundScenario bound = modhost::bindScenario(scenario, instance);
    modhost::applyBoundPins(instance, bound);
    instance.open(scenario.sampleRate, scenario.blockSize);
    modhost::scheduleBoundEvents(instance, bound);
    instance.run(scenario.samples);
    benchmark::DoNotOptimize(instance.trace().size());
    instance.close();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
  }
  state.counters["ns_per_event"] =
      seconds * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(count));
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel(kind == kStatus ? "status" : kind == kMidi ? "midi" : "resume");
}
BENCHMARK(BM_Events)
    ->ArgNames({"kind", "events"})
    ->ArgsProduct({{kStatus, kMidi, kResume}, {1000, 10000, 100000, 1000000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
