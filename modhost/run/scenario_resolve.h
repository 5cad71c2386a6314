// A scenario with its media files resolved (`modhost resolve`): every
// "midiFile" event replaced by the "midi" events it is read as, every
// {"wav": file} stream by its samples, so that a build without WAV and MIDI
// files runs the same events.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/trace_json.h"

namespace modhost {

struct ResolvedScenario {
  OrderedJson json;  // the scenario file's JSON, resolved
  int midiFiles = 0;
  size_t midiMessages = 0;  // "midi" events that replaced the MIDI files
  int wavStreams = 0;
  size_t wavSamples = 0;
  std::vector<std::string> warnings;  // what reading the scenario warned about
};

// Reads the scenario at `path` as `modhost run` does (readScenario: every
// key, the module, the files) and makes its JSON with the media resolved:
// a "midiFile" event becomes one { "at", "pin", "midi" } event per message,
// at the clock and in the order the run schedules it, in the event's place;
// a "wav" stream becomes the array of its samples (floats that read back as
// the same floats, "nan"/"inf"/"-inf" for the others). Every other key is
// kept as written. `destination` is the file the result is meant for ("":
// none, relative to the current folder): a relative library path in
// "module" is rewritten to lead to the same library from its folder.
//
// The result is read back (parseScenario, as from `destination`) and its
// events compared with the original's; a difference throws RunError. Other
// errors are those of readScenario (UsageError, RunError).
ResolvedScenario resolveScenario(const std::string& path, const std::string& destination);

// The same for a patch (readPatch, checkPatchBinds): its events resolved as
// a scenario's, a relative library path in each instance's "module" moved.
ResolvedScenario resolvePatch(const std::string& path, const std::string& destination);

// The same for a scenario or a patch already read (standard input): `path`
// names it in messages and its relative paths are taken from its folder.
ResolvedScenario resolveScenarioText(const std::string& text, const std::string& path,
                                     const std::string& destination);
ResolvedScenario resolvePatchText(const std::string& text, const std::string& path,
                                  const std::string& destination);

// The resolved scenario (or patch) as a file: one line per top-level key and per entry
// of its arrays and objects (an event, a pin value).
std::string resolvedScenarioText(const ResolvedScenario& resolved);

}  // namespace modhost
