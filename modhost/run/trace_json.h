// trace.json: a run's trace, outputs and GUI values as JSON (the format of
// docs/scenario.md).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/trace.h"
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
  bool inlineSamples = false;         // also write every recorded sample
};

OrderedJson runResultJson(const RunResult& result, const TraceJsonOptions& options);

// JSON text with one line per top-level key and one line per entry of the
// arrays and objects they hold (a call, an output), ", " and ": " between
// items, ending in a line break.
std::string traceJsonText(const OrderedJson& json);

}  // namespace modhost
