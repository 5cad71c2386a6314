// Runs a patch: binds it to fresh instances of its modules, wires them in a
// PatchScheduler and runs it, collecting what each instance produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run/patch.h"
#include "run/scenario_runner.h"

namespace modhost {

struct PatchInstanceResult {
  std::string name;
  // What the instance did, as a scenario run of it gives it: its module,
  // calls, recorded audio outputs, MIDI sent, GUI values at the end.
  RunResult run;
  // The MIDI outputs recorded: DSP index and name.
  std::vector<std::pair<int32_t, std::string>> recordedMidi;
};

struct PatchRunResult {
  std::string path;
  float sampleRate = 0.0f;
  int32_t blockSize = 0;
  uint32_t samples = 0;
  size_t wires = 0;
  std::vector<std::string> order;              // the instances in the order they run
  std::vector<PatchInstanceResult> instances;  // in file order
  std::vector<std::string> warnings;
};

// Makes an instance of each module, binds the patch to their pins (every
// name and value checked, as a scenario's), wires them, opens them in wire
// order, schedules the events, runs `samples` samples (whole blocks) and
// closes them. Throws UsageError naming the patch's file and key; RunError
// if a module makes no object. `options.extraRepeatingPins` is not used.
PatchRunResult runPatch(const Patch& patch, const RunOptions& options = {});

// The same run handing what each instance produces to `sink` block by block
// (run_sink.h; parts in file order).
void runPatch(const Patch& patch, RunSink& sink, const RunOptions& options = {});

// Binds and wires the patch as runPatch does, without opening or running
// it: every name, value and wire checked.
void checkPatchBinds(const Patch& patch);

}  // namespace modhost
