// What a run hands on as it goes. The runners (runScenario, runPatch) call a
// RunSink after every block with what each instance recorded, called and
// sent in it, and the instance forgets it; the sink keeps it (RunCollector,
// for the in-memory RunResult) or writes it out (RunFileWriter,
// run_output.h), so that one block loop serves both.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/gui_instance.h"
#include "core/instance.h"
#include "core/trace.h"
#include "run/patch_runner.h"
#include "run/scenario_runner.h"

namespace modhost {

// One instance of a run, as known before its first block.
struct RunPart {
  std::string name;                  // a patch's instance name; "" for a scenario
  std::string module;                // the deliverable's name
  std::vector<std::string> outputs;  // the recorded audio outputs
  // A patch: the MIDI outputs recorded, DSP index and name.
  std::vector<std::pair<int32_t, std::string>> recordedMidi;
};

// A run as known before its first block.
struct RunShape {
  bool patch = false;  // false: a scenario, one part
  std::string path;    // the scenario's or patch's file
  float sampleRate = 0.0f;
  int32_t blockSize = 0;
  uint32_t samples = 0;
  size_t wires = 0;                // a patch
  std::vector<std::string> order;  // a patch: the instances in the order they run
  std::vector<RunPart> parts;      // a patch's in file order
};

// What is known only once the run has closed.
struct RunPartEnd {
  std::optional<std::vector<GuiPin>> gui;  // the GUI side's pins at the end, if it ran
  QueryCounts queries;
  std::vector<std::string> warnings;
};
struct RunEnd {
  std::vector<RunPartEnd> parts;
  std::vector<std::string> warnings;  // all of the run's, in the order they are reported
};

class RunSink {
 public:
  virtual ~RunSink() = default;
  // Once, after the instances opened and before the first block.
  virtual void start(const RunShape& shape) = 0;
  // Output `output` of part `part`: the samples of the clocks after those
  // handed on before (never past the run's `samples`).
  virtual void samples(size_t part, size_t output, std::span<const float> samples) = 0;
  // The calls the part made since the last time (opening's with the first
  // block, closing's after the last).
  virtual void calls(size_t part, std::span<const TraceEntry> calls) = 0;
  virtual void midi(size_t part, std::span<const MidiOutput> midi) = 0;
  // Once, after the instances closed.
  virtual void finish(const RunEnd& end) = 0;
};

// A run stopped between blocks because RunOptions::stop was set.
class RunInterrupted : public RunError {
 public:
  RunInterrupted() : RunError("the run was interrupted") {}
};

// Keeps everything in memory: the RunResult or PatchRunResult of the run.
class RunCollector : public RunSink {
 public:
  void start(const RunShape& shape) override;
  void samples(size_t part, size_t output, std::span<const float> samples) override;
  void calls(size_t part, std::span<const TraceEntry> calls) override;
  void midi(size_t part, std::span<const MidiOutput> midi) override;
  void finish(const RunEnd& end) override;

  RunResult takeScenario();
  PatchRunResult takePatch();

 private:
  PatchRunResult result_;
};

// The block loop of every run: runs whole blocks (`runBlock` runs one of
// every instance) until `samples` are done; after each, `drain` hands each
// instance's new samples, calls and MIDI to the sink, then the progress is
// told and RunOptions::stop is looked at (RunInterrupted if it is set).
// UsageError (key "samples") if the run would pass the last sample clock.
void runBlocks(uint32_t samples, int32_t blockSize, const std::function<void()>& runBlock,
               const std::function<void()>& drain, const RunOptions& options);

// Hands on what `instance` recorded (clocks before `samples`), called and
// sent since it last forgot them, and makes it forget them.
void drainInstance(Instance& instance, size_t part, uint32_t samples, RunSink& sink);

}  // namespace modhost
