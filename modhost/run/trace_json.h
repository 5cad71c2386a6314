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

// A call on one line, as it stands in the trace's text.
std::string traceEntryText(const TraceEntry& entry);

// The text traceJsonText gives, cut where each run's calls go (a scenario's
// trace: one run; a patch's: one per instance, in order), for a trace that
// is written as the run goes: pieces[0], the first run's calls, pieces[1],
// ... The calls arrays of `json` are left out of the pieces (pieces[k] ends
// in `"calls": `), whatever they hold.
struct TraceTextFrame {
  struct Calls {
    int indent = 0;         // of the array's closing bracket
    bool oneALine = false;  // each call on a line of its own
  };
  std::vector<std::string> pieces;
  std::vector<Calls> calls;  // pieces.size() - 1 of them
};
TraceTextFrame traceTextFrame(const OrderedJson& json, int depth = 2);

// Writes a calls array of a TraceTextFrame as traceJsonText would, a call at
// a time: "[" first, then each call (add), then the end (finish).
class TraceCallsText {
 public:
  explicit TraceCallsText(TraceTextFrame::Calls layout) : layout_(layout) {}
  static std::string open() { return "["; }
  // What goes before a call's text.
  std::string separator();
  std::string close() const;
  size_t count() const { return count_; }

 private:
  TraceTextFrame::Calls layout_;
  size_t count_ = 0;
};

}  // namespace modhost
