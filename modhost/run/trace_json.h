// trace.json: a run's trace, outputs and GUI values as JSON (the format of
// docs/scenario.md).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "run/patch_runner.h"
#include "run/scenario_runner.h"

namespace modhost {

using OrderedJson = nlohmann::ordered_json;

// A float as JSON that reads back as the same float: the shortest decimal
// (at most 9 significant digits); NaN and infinities as "nan", "inf", "-inf".
OrderedJson floatJson(float value);

OrderedJson traceEntryJson(const TraceEntry& entry);

struct TraceJsonOptions {
  std::vector<std::string> wavFiles;  // per output of the result: its WAV file name
  std::string midiFile;               // "" if no MIDI file was written
  // Per MIDI output with a file of its own (an instance of a patch): the
  // pin's name and the file's; "midiOut" is then an object of them.
  std::vector<std::pair<std::string, std::string>> midiFiles;
  bool inlineSamples = false;  // also write every recorded sample
};

OrderedJson runResultJson(const RunResult& result, const TraceJsonOptions& options);

// A patch's trace: the run's settings, the instances in the order they ran,
// and per instance (in file order, by name) its runResultJson; `options`
// holds one entry per instance.
OrderedJson patchResultJson(const PatchRunResult& result,
                            const std::vector<TraceJsonOptions>& options);

// JSON text with one line per top-level key and one line per entry of the
// arrays and objects they hold (a call, an output), ", " and ": " between
// items, ending in a line break. A larger `depth` goes that many levels down
// one item a line (a patch's trace: 4, an instance's calls one a line).
std::string traceJsonText(const OrderedJson& json, int depth = 2);

}  // namespace modhost
