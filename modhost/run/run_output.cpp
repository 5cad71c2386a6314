#include "run/run_output.h"

#include <algorithm>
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

namespace {

void makeFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    throw UsageError(
        "", "--out",
        "cannot make the folder \"" + folder + "\": " + (error ? error.message() : "not a folder"));
  }
}

// `stem` + `suffix`, with "-2", "-3", ... before the suffix if taken.
std::string freeName(const std::string& stem, const std::string& suffix,
                     std::set<std::string>& taken) {
  std::string name = stem + suffix;
  for (int n = 2; taken.count(name) != 0; ++n) name = stem + "-" + std::to_string(n) + suffix;
  taken.insert(name);
  return name;
}

void writeTrace(WrittenFiles& written, const std::string& folder, const std::string& text) {
  written.trace = (fs::path(folder) / "trace.json").string();
  std::ofstream trace(written.trace, std::ios::binary | std::ios::trunc);
  trace << text;
  trace.close();
  if (!trace) throw RunError("cannot write \"" + written.trace + "\"");
}

// Writes the MIDI file; returns the messages left out.
int writeMidi(const std::string& path, const std::vector<MidiOutput>& midi, int32_t pin,
              float sampleRate) {
  std::vector<MidiClockMessage> messages;
  for (const MidiOutput& sent : midi) {
    if (pin < 0 || sent.pin == pin) messages.push_back({sent.clock, sent.message});
  }
  try {
    return writeMidiFile(path, messages, sampleRate);
  } catch (const MediaFileError& failure) {
    throw RunError("cannot write \"" + path + "\": " + failure.what());
  }
}

}  // namespace

WrittenFiles writeRunOutputs(const RunResult& result, const std::string& folder,
                             bool inlineSamples) {
  makeFolder(folder);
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
    written.skippedMidi = writeMidi(written.midi, result.midi, -1, result.sampleRate);
  }
  writeTrace(written, folder, traceJsonText(runResultJson(result, options)));
  return written;
}

WrittenFiles writePatchOutputs(const PatchRunResult& result, const std::string& folder,
                               bool inlineSamples) {
  makeFolder(folder);
  WrittenFiles written;
  written.folder = folder;
  written.mediaFilesSkipped = !mediaFilesAvailable();
  const int sampleRate = static_cast<int>(std::lround(result.sampleRate));
  std::set<std::string> wavNames;
  std::set<std::string> midiNames;
  std::vector<TraceJsonOptions> options(result.instances.size());
  for (size_t i = 0; i < result.instances.size(); ++i) {
    const PatchInstanceResult& instance = result.instances[i];
    options[i].inlineSamples = inlineSamples;
    if (written.mediaFilesSkipped) continue;
    for (const RecordedOutput& output : instance.run.outputs) {
      const std::string name =
          freeName(safeFileName(instance.name + "." + output.pin), ".wav", wavNames);
      const std::string path = (fs::path(folder) / name).string();
      try {
        writeWav(path, output.samples, sampleRate);
      } catch (const MediaFileError& failure) {
        throw RunError("cannot write \"" + path + "\": " + failure.what());
      }
      options[i].wavFiles.push_back(name);
      written.wavs.push_back(path);
    }
    for (const auto& [pin, pinName] : instance.recordedMidi) {
      const bool sent =
          std::any_of(instance.run.midi.begin(), instance.run.midi.end(),
                      [pin = pin](const MidiOutput& midi) { return midi.pin == pin; });
      if (!sent) continue;
      const std::string name =
          freeName(safeFileName(instance.name + "." + pinName), ".mid", midiNames);
      const std::string path = (fs::path(folder) / name).string();
      written.skippedMidi += writeMidi(path, instance.run.midi, pin, result.sampleRate);
      options[i].midiFiles.emplace_back(pinName, name);
      written.midis.push_back(path);
    }
  }
  writeTrace(written, folder, traceJsonText(patchResultJson(result, options), 4));
  return written;
}

}  // namespace modhost
