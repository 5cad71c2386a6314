#include "run/run_output.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/errors.h"
#include "run/media_files.h"
#include "run/trace_json.h"

namespace modhost {
namespace fs = std::filesystem;

std::string safeFileName(std::string_view name) {
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    safe += keep ? c : '_';
  }
  return safe.empty() ? std::string("_") : safe;
}

std::vector<std::string> wavFileNames(const std::vector<RecordedOutput>& outputs) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const RecordedOutput& output : outputs) {
    const std::string stem = safeFileName(output.pin);
    std::string name = stem + ".wav";
    for (int n = 2; taken.count(name) != 0; ++n) name = stem + "-" + std::to_string(n) + ".wav";
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

WrittenFiles writeRunOutputs(const RunResult& result, const std::string& folder,
                             bool inlineSamples) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    throw UsageError(
        "", "--out",
        "cannot make the folder \"" + folder + "\": " + (error ? error.message() : "not a folder"));
  }
  WrittenFiles written;
  written.folder = folder;
  const int sampleRate = static_cast<int>(std::lround(result.sampleRate));

  written.mediaFilesSkipped = !mediaFilesAvailable();
  const std::vector<std::string> names =
      written.mediaFilesSkipped ? std::vector<std::string>{} : wavFileNames(result.outputs);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = (fs::path(folder) / names[i]).string();
    try {
      writeWav(path, result.outputs[i].samples, sampleRate);
    } catch (const MediaFileError& failure) {
      throw RunError("cannot write \"" + path + "\": " + failure.what());
    }
    written.wavs.push_back(path);
  }

  TraceJsonOptions options;
  options.wavFiles = names;
  options.inlineSamples = inlineSamples;
  if (!result.midi.empty() && !written.mediaFilesSkipped) {
    options.midiFile = "midi-out.mid";
    written.midi = (fs::path(folder) / options.midiFile).string();
    std::vector<MidiClockMessage> messages;
    for (const MidiOutput& midi : result.midi) messages.push_back({midi.clock, midi.message});
    try {
      written.skippedMidi = writeMidiFile(written.midi, messages, result.sampleRate);
    } catch (const MediaFileError& failure) {
      throw RunError("cannot write \"" + written.midi + "\": " + failure.what());
    }
  }

  written.trace = (fs::path(folder) / "trace.json").string();
  std::ofstream trace(written.trace, std::ios::binary | std::ios::trunc);
  trace << traceJsonText(runResultJson(result, options));
  trace.close();
  if (!trace) throw RunError("cannot write \"" + written.trace + "\"");
  return written;
}

}  // namespace modhost
