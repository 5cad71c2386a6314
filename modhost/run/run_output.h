// What `modhost run` writes into its output folder: trace.json, one WAV file
// per recorded audio output, and midi-out.mid when the module sent MIDI.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/patch_runner.h"
#include "run/scenario_runner.h"

namespace modhost {

// `name` with every character other than A-Z, a-z, 0-9, '.', '_' and '-'
// replaced by '_' ("" becomes "_").
std::string safeFileName(std::string_view name);

// The WAV file name of each output: "<safe pin name>.wav"; a name that two
// outputs would share gets "-2", "-3", ... before ".wav".
std::vector<std::string> wavFileNames(const std::vector<RecordedOutput>& outputs);

struct WrittenFiles {
  std::string folder;
  std::string trace;
  std::vector<std::string> wavs;
  std::string midi;                // "" if none
  std::vector<std::string> midis;  // a patch's MIDI files, one per recorded MIDI output that sent
  int skippedMidi = 0;             // messages that were no valid MIDI, left out of the file
  bool mediaFilesSkipped = false;  // a build without WAV and MIDI files wrote trace.json alone
};

// Creates `folder` if need be and writes the files. Throws UsageError if the
// folder cannot be made, RunError if a file cannot be written.
WrittenFiles writeRunOutputs(const RunResult& result, const std::string& folder,
                             bool inlineSamples);

// The same for a patch: trace.json with one object per instance,
// "<instance>.<pin>.wav" per recorded audio output and "<instance>.<pin>.mid"
// per recorded MIDI output that sent anything (names made safe as for a
// scenario; a name taken gets "-2", "-3", ... before its suffix).
WrittenFiles writePatchOutputs(const PatchRunResult& result, const std::string& folder,
                               bool inlineSamples);

}  // namespace modhost
