// Runs a scenario on a fresh instance and collects what it produced.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/gui_instance.h"
#include "core/instance.h"
#include "core/trace.h"
#include "run/scenario.h"

namespace modhost {

struct RecordedOutput {
  std::string pin;
  std::vector<float> samples;  // clocks 0 .. samples - 1
};

struct RunResult {
  std::string module;  // the deliverable's name
  float sampleRate = 0.0f;
  int32_t blockSize = 0;
  uint32_t samples = 0;
  std::vector<TraceEntry> calls;
  QueryCounts queries;
  std::vector<RecordedOutput> outputs;
  std::vector<MidiOutput> midi;
  std::optional<std::vector<GuiPin>> gui;  // the GUI side's pins at the end, if it ran
  std::vector<std::string> warnings;
};

struct RunOptions {
  // Hears (samples done, samples in the run) after every block.
  std::function<void(uint32_t, uint32_t)> progress;
  // Copies of a last IO_REPEATING pin, as InstanceOptions::extraRepeatingPins.
  int32_t extraRepeatingPins = 0;
  // Looked at between blocks: once true, the run stops with RunInterrupted
  // (run_sink.h). Set from a signal handler, hence a lock-free atomic.
  const std::atomic<bool>* stop = nullptr;
};

class RunSink;

// Makes an instance (with its GUI side if the module has one with pins), sets
// the patch values, opens it, schedules the events, runs `samples` samples
// (whole blocks) and closes it. Throws UsageError (with the scenario's path)
// for names or values that do not fit the module, RunError if the module
// makes no object.
RunResult runScenario(const Scenario& scenario, const RunOptions& options = {});

// The same run handing what it produces to `sink` block by block (run_sink.h)
// instead of keeping it: what `modhost run` writes as it goes.
void runScenario(const Scenario& scenario, RunSink& sink, const RunOptions& options = {});

}  // namespace modhost
