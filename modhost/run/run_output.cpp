/*
 * Writes a run to a folder while it goes on: trace.json, a WAV file per recorded output and the
 * MIDI sent. RunFileWriter passes each call to its State: start chooses names and opens files,
 * samples, calls and midi add data, and finish completes them. Files carry temporary names until
 * finish renames them, so a run that fails earlier leaves the folder's old files alone, and the
 * destructor removes the temporaries. The trace's frame is built at the start and again at the
 * end, with the calls streamed between its pieces. Finished runs take the same path as a single
 * block.
 */
#include "run/run_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/errors.h"
#include "run/media_files.h"
#include "run/trace_json.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace modhost {
namespace fs = std::filesystem;

// Replaces each byte outside the set by '_', so "Cut off (Hz)" becomes "Cut_off__Hz_" and a
// character of two UTF-8 bytes becomes two underscores. Different names can come out equal, which
// is why callers pass the result through freeName.
std::string safeFileName(std::string_view name) {
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    safe += keep ? c : '_';
  }
  return safe.empty() ? std::string("_") : safe;
}

namespace {

// `stem` + `suffix`, with "-2", "-3", ... before the suffix if taken.
std::string freeName(const std::string& stem, const std::string& suffix,
                     std::set<std::string>& taken) {
  std::string name = stem + suffix;
  // Counts from 2 because the plain name is the first: three outputs with the stem "Out" get
  // Out.wav, Out-2.wav and Out-3.wav. The chosen name is added to `taken`, so the order of the
  // calls decides who gets which.
  for (int n = 2; taken.count(name) != 0; ++n) name = stem + "-" + std::to_string(n) + suffix;
  taken.insert(name);
  return name;
}

}  // namespace

// Follows the steps start() takes for a scenario, so the names agree with the files written. A
// patch's files have the instance name in front and are not covered.
std::vector<std::string> wavFileNames(const std::vector<RecordedOutput>& outputs) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const RecordedOutput& output : outputs)
    names.push_back(freeName(safeFileName(output.pin), ".wav", taken));
  return names;
}

std::optional<uint64_t> availableMemory() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in beforehand.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return std::nullopt;
  // A 32-bit process has its address space too.
  return std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  std::string unit;
  // Reads lines such as "MemAvailable: 2048 kB", which gives 2048 * 1024 = 2097152 bytes. The loop
  // ends at the first line that does not fit the three fields; the wanted one stands near the top,
  // ahead of the lines without a unit. If the file cannot be opened the loop does not run, and the
  // result is nullopt.
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes * 1024;
  }
  return std::nullopt;
#endif
}

namespace {

constexpr const char* kTraceName = "trace.json";

std::string pathIn(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// Where a file is written until it is complete.
std::string temporaryName(const std::string& name) { return "." + name + ".partial"; }

// Decimal gigabytes: 1500000000 bytes read as "1.5 GB".
std::string gigabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

void makeFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // A folder that exists already is no error for create_directories. The second test is for a path
  // where something other than a folder stands.
  if (error || !fs::is_directory(folder)) {
    // The folder is named as the error's file: the run's own file is not at fault.
    throw UsageError(folder, "--out",
                     "cannot make the folder: " + (error ? error.message() : "not a folder"));
  }
}

// The WAV and MIDI files an earlier run's trace.json names, read as the
// trace goes by (it may be large): "wav" of each output and the "midiOut"
// names, of a scenario's trace or of each instance of a patch's. Found only
// if the file is a trace modhost wrote (its top-level keys say so).
class EarlierTrace : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A missing file gives an empty set, as does one that fails to parse or lacks the keys of a
  // trace. The names found so far are dropped then, so that files listed by somebody else's
  // trace.json are not removed later.
  static std::set<std::string> namedFiles(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    EarlierTrace reader;
    const bool parsed = nlohmann::json::sax_parse(file, &reader);
    const bool scenario = reader.has("module") && reader.has("calls") && reader.has("outputs") &&
                          reader.has("validation");
    const bool patch = reader.has("order") && reader.has("instances");
    if (!parsed || !(scenario || patch)) return {};
    return reader.names_;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (namesFile()) names_.insert(value);
    return true;
  }
  bool start_object(std::size_t) override {
    // Adds an empty slot that key() fills in, so path_ has one entry for each open container. The
    // value in {"outputs": {"Out": {"wav": "a.wav"}}} is met with the path outputs, Out, wav.
    path_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    // Overwrites the key before it, since only the current key of an object is part of the path.
    path_.back() = key;
    if (path_.size() == 1) topKeys_.insert(key);
    return true;
  }
  bool end_object() override {
    path_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // The array takes a slot as well, so that end_array has one to remove and the depth stays
    // right for what is inside.
    path_.emplace_back("#");
    return true;
  }
  bool end_array() override {
    path_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Ends the parse with false and no exception, so a trace that was cut short counts as none.
    return false;
  }

 private:
  bool has(const std::string& key) const { return topKeys_.count(key) != 0; }

  // At a run's "outputs".<pin>."wav", "midiOut" or "midiOut".<pin>.
  bool namesFile() const {
    // In a patch's trace two entries come first, "instances" and the one for the instance, and the
    // run's own keys begin at 2. For instances, #, outputs, Out, wav this leaves rest = 3, the
    // same as in a scenario's trace.
    const size_t at = path_.size() >= 2 && path_[0] == "instances" ? 2 : 0;
    const size_t rest = path_.size() - at;
    // Covers a string at the very top and one directly inside "instances", where path_[at] would
    // be past the end.
    if (rest == 0) return false;
    if (rest == 3 && path_[at] == "outputs" && path_[at + 2] == "wav") return true;
    return (rest == 1 || rest == 2) && path_[at] == "midiOut";
  }

  std::vector<std::string> path_;  // the keys down to the value ("#" in an array)
  std::set<std::string> topKeys_;
  std::set<std::string> names_;
};

// A name modhost could have written into the folder itself.
bool isOwnMediaName(const std::string& name) {
  // The names come from a file on disk and decide what is deleted, so this admits only plain
  // names. "sub/Out.wav" fails because safeFileName would turn its '/' into '_'. The length test
  // asks for something before the ending, and the leading dot rules out hidden files.
  const bool media = name.ends_with(".wav") || name.ends_with(".mid");
  return media && name.size() > 4 && safeFileName(name) == name && name != "." && name != ".." &&
         !name.starts_with(".");
}

// A FILE* that names its file's final name when it fails.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Closes without checking, as a destructor must not throw while another error is on its way.
  // close() is the call that reports failures.
  ~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void open(const std::string& path, const std::string& shownAs) {
    shownAs_ = shownAs;
    // Binary mode keeps the bytes as given; text mode on Windows would change the line ends.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) fail();
  }
  void write(std::string_view text) {
    // An empty view may hold a null pointer, so it does not reach fwrite.
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail();
  }
  // Appends the file at `path`.
  void append(const std::string& path) {
    std::FILE* from = std::fopen(path.c_str(), "rb");
    if (from == nullptr) fail();
    // Copies through a buffer of 1 << 20 = 1048576 bytes, so the memory used does not grow with
    // the length of the calls.
    std::vector<char> chunk(1 << 20);
    size_t read = 0;
    while ((read = std::fread(chunk.data(), 1, chunk.size(), from)) > 0) {
      if (std::fwrite(chunk.data(), 1, read, file_) != read) {
        std::fclose(from);
        fail();
      }
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, and
    // has to be asked while the stream is still open.
    const bool failed = std::ferror(from) != 0;
    std::fclose(from);
    if (failed) fail();
  }
  // Closes the file without a word (a run that failed).
  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  void close() {
    std::FILE* file = file_;
    // Cleared before anything can fail, so that the destructor does not close the same stream a
    // second time after a throw.
    file_ = nullptr;
    // Buffered data may meet a full disk only now, so the flush is checked as well as errors left
    // from earlier writes.
    if (file != nullptr && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
      // fclose may change errno, which fail() reads for its message.
      const int error = errno;
      std::fclose(file);
      errno = error;
      fail();
    }
    if (file != nullptr && std::fclose(file) != 0) fail();
  }

 private:
  // errno can be 0 although a write came out short, hence the general text. It is saved first
  // because building the message might change it.
  [[noreturn]] void fail() const {
    const int error = errno;
    throw RunError("cannot write \"" + shownAs_ +
                   "\": " + (error != 0 ? std::strerror(error) : "write failed"));
  }

  std::FILE* file_ = nullptr;
  std::string shownAs_;
};

}  // namespace

// The state of one run, kept on the heap by the writer. parts has the same indices as shape.parts,
// and inside a part wavNames, wavs and inlineSamples share the index of the output when they are
// filled.
struct RunFileWriter::State {
  struct Part {
    std::vector<std::string> wavNames;  // per output; none in a build without media files
    std::vector<std::unique_ptr<WavWriter>> wavs;
    std::vector<std::vector<float>> inlineSamples;  // per output, with --inline
    // Kept in memory to the end, since a MIDI file is written in one go by finish.
    std::vector<MidiOutput> midi;
    // The part's calls: the first part's go into the trace itself, the
    // others' into a file of their own, joined at the end.
    TextFile* calls = nullptr;
    std::unique_ptr<TextFile> spill;
    std::string spillName;
    // Empty until start has built the frame it is made from.
    std::optional<TraceCallsText> callsText;
  };

  std::string folder;
  RunFileOptions options;
  RunShape shape;
  RunEnd end;
  WrittenFiles written;
  std::vector<Part> parts;
  TextFile trace;
  std::string head;               // the trace's text before the first part's calls
  std::set<std::string> earlier;  // the files an earlier run's trace names
  // Every temporary made (a name in the folder), and its final name ("" for
  // a part's calls, which are joined into the trace).
  std::vector<std::pair<std::string, std::string>> temporaries;
  // Set once all files have their final names; until then the destructor removes the temporaries.
  bool finished = false;

  std::string path(const std::string& name) const { return pathIn(folder, name); }

  // Notes the file before it is opened, so a failure while opening it is cleaned up too. Returns
  // the full path to write to.
  std::string temporary(const std::string& name, const std::string& finalName) {
    const std::string temp = temporaryName(name);
    temporaries.emplace_back(temp, finalName);
    return path(temp);
  }

  void removeTemporaries() {
    // Open files are closed first, as Windows does not remove a file that is open. A temporary
    // that was already renamed is no longer found under its old name, and that error is ignored.
    for (Part& part : parts) {
      part.wavs.clear();  // closes them, errors ignored
      part.spill.reset();
    }
    trace.discard();
    for (const auto& [temp, finalName] : temporaries) {
      std::error_code ignored;
      fs::remove(path(temp), ignored);
    }
    temporaries.clear();
  }

  void checkInlineMemory() const {
    uint64_t outputs = 0;
    for (const RunPart& part : shape.parts) outputs += part.outputs.size();
    // Computed in 64 bits, because the sample count times the outputs can pass the 32-bit range:
    // 2000000000 samples of 4 outputs are 8000000000 before the bytes are counted.
    const uint64_t needed = uint64_t{shape.samples} * outputs * kInlineBytesPerSample;
    const std::optional<uint64_t> available = availableMemory();
    // Where the available memory is not known, the run is allowed.
    if (!available || needed <= *available) return;
    throw UsageError(shape.path, "samples",
                     std::to_string(shape.samples) + " samples of " + std::to_string(outputs) +
                         " recorded output" + (outputs == 1 ? "" : "s") +
                         " with --inline need about " + gigabytes(needed) +
                         " until the trace is written, and " + gigabytes(*available) +
                         " are available; expected fewer samples or outputs, or a run without "
                         "--inline (the WAV files hold every sample)");
  }

  // Every name this run may write: trace.json, the WAV files, and the MIDI
  // files (a patch's for every recorded MIDI output, as if each sent).
  std::vector<std::string> namesThisRunMayWrite() const {
    std::vector<std::string> names = {kTraceName};
    for (const Part& part : parts)
      names.insert(names.end(), part.wavNames.begin(), part.wavNames.end());
    if (written.mediaFilesSkipped) return names;
    if (!shape.patch) {
      names.push_back("midi-out.mid");
    } else {
      // Starts empty, as the set in finish does. If two outputs share a stem and only the second
      // sends, finish gives it the name without a number, and that name is in this list too.
      std::set<std::string> taken;
      for (const RunPart& part : shape.parts) {
        for (const auto& [pin, pinName] : part.recordedMidi)
          names.push_back(freeName(safeFileName(part.name + "." + pinName), ".mid", taken));
      }
    }
    return names;
  }

  void refuseClobbering() const {
    for (const std::string& name : namesThisRunMayWrite()) {
      std::error_code ignored;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as a
      // file in the way.
      if (!fs::exists(fs::symlink_status(path(name), ignored))) continue;
      const std::string what =
          name == kTraceName ? "an earlier run's trace" : "a file this run writes";
      throw UsageError(folder, "--no-clobber",
                       "the folder holds \"" + name + "\", " + what +
                           "; expected a folder without it, or a run without --no-clobber");
    }
  }

  // The trace's JSON without calls (the frame's pieces hold everything else).
  OrderedJson traceJson(const std::vector<TraceJsonOptions>& fileOptions,
                        std::vector<RunResult>* runs) const {
    // At the start no results exist yet, so runs with only module and pin names stand in for them.
    // finish passes the real ones.
    std::vector<RunResult> skeleton;
    if (runs == nullptr) {
      for (const RunPart& part : shape.parts) {
        RunResult& run = skeleton.emplace_back();
        run.module = part.module;
        for (const std::string& pin : part.outputs) run.outputs.push_back({pin, {}});
      }
      runs = &skeleton;
    }
    // Filled in the same way for both calls, because the text before the first calls has to come
    // out equal each time.
    for (RunResult& run : *runs) {
      run.sampleRate = shape.sampleRate;
      run.blockSize = shape.blockSize;
      run.samples = shape.samples;
    }
    if (!shape.patch) return runResultJson(runs->at(0), fileOptions.at(0));
    PatchRunResult patch;
    patch.sampleRate = shape.sampleRate;
    patch.blockSize = shape.blockSize;
    patch.samples = shape.samples;
    patch.order = shape.order;
    for (size_t i = 0; i < shape.parts.size(); ++i) {
      PatchInstanceResult& instance = patch.instances.emplace_back();
      instance.name = shape.parts[i].name;
      // The runs are moved into the patch and back again below, which spares a copy of the samples
      // kept for --inline.
      instance.run = std::move(runs->at(i));
    }
    OrderedJson json = patchResultJson(patch, fileOptions);
    for (size_t i = 0; i < shape.parts.size(); ++i) runs->at(i) = std::move(patch.instances[i].run);
    return json;
  }

  // A scenario's calls are at the top of the trace, a patch's lie inside its instances and so are
  // nested deeper.
  int depth() const { return shape.patch ? 4 : 2; }

  std::vector<TraceJsonOptions> fileOptionsSoFar() const {
    std::vector<TraceJsonOptions> fileOptions(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      // The WAV names are known from the start. MIDI names are added in finish, when it is clear
      // which outputs sent anything.
      fileOptions[i].wavFiles = parts[i].wavNames;
      fileOptions[i].inlineSamples = options.inlineSamples;
    }
    return fileOptions;
  }

  void start(const RunShape& runShape) {
    shape = runShape;
    // Asked before the folder is made, so a run refused for its size leaves nothing behind.
    if (options.inlineSamples) checkInlineMemory();
    makeFolder(folder);
    written.folder = folder;
    written.mediaFilesSkipped = !mediaFilesAvailable();
    parts.resize(shape.parts.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < parts.size(); ++i) {
      const RunPart& part = shape.parts[i];
      if (options.inlineSamples) {
        parts[i].inlineSamples.resize(part.outputs.size());
        // Reserving the full length keeps the vector from growing, which would hold the old and
        // the new buffer at once and exceed the estimate checked above.
        for (std::vector<float>& kept : parts[i].inlineSamples) kept.reserve(shape.samples);
      }
      // The names stay empty then, and with them every later loop over WAV files.
      if (written.mediaFilesSkipped) continue;
      for (const std::string& pin : part.outputs) {
        const std::string stem =
            shape.patch ? safeFileName(part.name + "." + pin) : safeFileName(pin);
        parts[i].wavNames.push_back(freeName(stem, ".wav", taken));
      }
    }
    // Needs the names chosen above, and comes before the first temporary is made.
    if (options.noClobber) refuseClobbering();
    // Read now, because the new trace takes this file's place at the end.
    earlier = EarlierTrace::namedFiles(path(kTraceName));

    trace.open(temporary(kTraceName, kTraceName), path(kTraceName));
    const TraceTextFrame frame = traceTextFrame(traceJson(fileOptionsSoFar(), nullptr), depth());
    head = frame.pieces.at(0);
    trace.write(head);
    for (size_t i = 0; i < parts.size(); ++i) {
      Part& part = parts[i];
      part.callsText.emplace(frame.calls.at(i));
      // Each block brings calls of every part in turn, but the trace holds them part after part.
      // Only the first part's text can go straight behind the head; the others wait in files such
      // as ".trace.json.1.partial".
      if (i == 0) {
        part.calls = &trace;
      } else {
        part.spillName = temporaryName(std::string(kTraceName) + "." + std::to_string(i));
        temporaries.emplace_back(part.spillName, "");
        part.spill = std::make_unique<TextFile>();
        part.spill->open(path(part.spillName), path(kTraceName));
        part.calls = part.spill.get();
      }
      part.calls->write(TraceCallsText::open());
    }

    // The WAV writer takes a whole number, so 44099.6 becomes 44100.
    const int rate = static_cast<int>(std::lround(shape.sampleRate));
    for (Part& part : parts) {
      for (const std::string& name : part.wavNames) {
        try {
          part.wavs.push_back(std::make_unique<WavWriter>(temporary(name, name), rate));
        } catch (const MediaFileError& failure) {
          // Turned into a RunError that shows the final name, not the temporary one.
          throw RunError("cannot write \"" + path(name) + "\": " + failure.what());
        }
      }
    }
  }

  void samples(size_t partIndex, size_t output, std::span<const float> samples) {
    Part& part = parts.at(partIndex);
    // False for every output when media files are not available, as no writer was made. The
    // samples kept for --inline do not depend on it.
    if (output < part.wavs.size()) {
      try {
        part.wavs[output]->write(samples);
      } catch (const MediaFileError& failure) {
        throw RunError("cannot write \"" + path(part.wavNames[output]) + "\": " + failure.what());
      }
    }
    if (output < part.inlineSamples.size()) {
      std::vector<float>& kept = part.inlineSamples[output];
      kept.insert(kept.end(), samples.begin(), samples.end());
    }
  }

  void calls(size_t partIndex, std::span<const TraceEntry> entries) {
    Part& part = parts.at(partIndex);
    // A block's calls are joined first and written with one call. The separator is asked for
    // before every entry, in order, as the text continues what earlier blocks wrote.
    std::string text;
    for (const TraceEntry& entry : entries) {
      text += part.callsText->separator();
      text += traceEntryText(entry);
    }
    part.calls->write(text);
    written.calls += entries.size();
  }

  // Writes the MIDI file of part `part` (every recorded MIDI output's
  // messages for a scenario, pin `pin`'s for a patch) under its temporary
  // name; returns the messages left out.
  int writeMidi(const std::string& name, const std::vector<MidiOutput>& midi, int32_t pin) {
    std::vector<MidiClockMessage> messages;
    for (const MidiOutput& sent : midi) {
      // A negative pin takes the messages of all outputs, which is how a scenario's single file is
      // written.
      if (pin < 0 || sent.pin == pin) messages.push_back({sent.clock, sent.message});
    }
    try {
      return writeMidiFile(temporary(name, name), messages, shape.sampleRate);
    } catch (const MediaFileError& failure) {
      throw RunError("cannot write \"" + path(name) + "\": " + failure.what());
    }
  }

  void finish(const RunEnd& runEnd) {
    end = runEnd;
    // Closed before the trace is completed, so that a failing WAV file stops the run while no file
    // has its final name.
    for (Part& part : parts) {
      for (size_t i = 0; i < part.wavs.size(); ++i) {
        try {
          part.wavs[i]->close();
        } catch (const MediaFileError& failure) {
          throw RunError("cannot write \"" + path(part.wavNames[i]) + "\": " + failure.what());
        }
      }
    }

    std::vector<TraceJsonOptions> fileOptions = fileOptionsSoFar();
    std::set<std::string> midiNames;
    for (size_t i = 0; i < parts.size() && !written.mediaFilesSkipped; ++i) {
      const std::vector<MidiOutput>& midi = parts[i].midi;
      if (!shape.patch) {
        // A scenario that sent nothing gets no MIDI file, and its trace names none.
        if (midi.empty()) continue;
        fileOptions[i].midiFile = "midi-out.mid";
        written.skippedMidi += writeMidi(fileOptions[i].midiFile, midi, -1);
        written.midi = path(fileOptions[i].midiFile);
        continue;
      }
      for (const auto& [pin, pinName] : shape.parts[i].recordedMidi) {
        const bool sent = std::any_of(midi.begin(), midi.end(), [pin = pin](const MidiOutput& out) {
          return out.pin == pin;
        });
        // Skipped before a name is taken, so silent outputs use up no number.
        if (!sent) continue;
        const std::string name =
            freeName(safeFileName(shape.parts[i].name + "." + pinName), ".mid", midiNames);
        written.skippedMidi += writeMidi(name, midi, pin);
        fileOptions[i].midiFiles.emplace_back(pinName, name);
        written.midis.push_back(path(name));
      }
    }

    // Rebuilt from the shape and the samples kept for --inline. The calls are not in them, as they
    // have been written already.
    std::vector<RunResult> runs(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      RunResult& run = runs[i];
      run.module = shape.parts[i].module;
      for (size_t k = 0; k < shape.parts[i].outputs.size(); ++k) {
        RecordedOutput& output = run.outputs.emplace_back();
        output.pin = shape.parts[i].outputs[k];
        // Without --inline the list is empty and the output's samples stay empty.
        if (k < parts[i].inlineSamples.size())
          output.samples = std::move(parts[i].inlineSamples[k]);
      }
      if (i < end.parts.size()) run.gui = end.parts[i].gui;
    }
    TraceTextFrame frame = traceTextFrame(traceJson(fileOptions, &runs), depth());
    // The samples are in the frame's text by now, so their vectors are released before the files
    // are joined.
    runs.clear();
    // The head is in the file already and cannot be changed, so the new frame must begin with the
    // same text. There is one piece more than parts: two instances give the head, the text between
    // their calls and the tail.
    if (frame.pieces.size() != parts.size() + 1 || frame.pieces[0] != head)
      throw RunError("cannot write \"" + path(kTraceName) + "\": its frame changed during the run");
    for (size_t i = 0; i < parts.size(); ++i) {
      Part& part = parts[i];
      part.calls->write(part.callsText->close());
      if (i > 0) {
        // Closed before it is read back, so that nothing is left in its buffer.
        part.spill->close();
        trace.append(path(part.spillName));
      }
      trace.write(frame.pieces[i + 1]);
      frame.pieces[i + 1].clear();
    }
    // Closing reports a late write error while the earlier trace is still in place, and a closed
    // file can be renamed on Windows.
    trace.close();
    written.trace = path(kTraceName);

    // The last chance to stop with nothing moved. As finished is still false, the destructor
    // removes the temporaries.
    if (options.stop != nullptr && options.stop->load()) throw RunInterrupted();
    moveIntoPlace();
  }

  void moveIntoPlace() {
    std::set<std::string> writing;
    // Media files first, the trace last: a folder with the new trace.json
    // holds every file it names.
    std::stable_partition(temporaries.begin(), temporaries.end(),
                          [](const auto& temp) { return temp.second != kTraceName; });
    for (const auto& [temp, finalName] : temporaries) {
      // A spill file has no final name, since its text is in the trace; it is removed below.
      if (finalName.empty()) continue;
      std::error_code error;
      fs::rename(path(temp), path(finalName), error);
      if (error) throw RunError("cannot write \"" + path(finalName) + "\": " + error.message());
      writing.insert(finalName);
    }
    // Filled only now that the files carry these names, so that written() does not list a file
    // that never arrived.
    for (const Part& part : parts) {
      for (const std::string& name : part.wavNames) written.wavs.push_back(path(name));
    }
    for (const auto& [temp, finalName] : temporaries) {
      std::error_code ignored;
      if (finalName.empty()) fs::remove(path(temp), ignored);
    }
    temporaries.clear();
    finished = true;

    // Removes what the earlier run left and this one did not write again: if it had Out.wav and
    // Aux.wav and this run writes Out.wav, Aux.wav goes. A link or a folder of that name is left
    // alone, and a file that cannot be removed is not reported.
    for (const std::string& name : earlier) {
      if (writing.count(name) != 0 || !isOwnMediaName(name)) continue;
      std::error_code ignored;
      if (!fs::is_regular_file(fs::symlink_status(path(name), ignored))) continue;
      if (fs::remove(path(name), ignored)) written.removed.push_back(path(name));
    }
  }
};

// Touches nothing on disk; the folder is made in start.
RunFileWriter::RunFileWriter(std::string folder, RunFileOptions options)
    : state_(std::make_unique<State>()) {
  state_->folder = std::move(folder);
  state_->options = options;
}

// Also runs when an exception ends the run, which is how a failed run clears its temporaries.
RunFileWriter::~RunFileWriter() {
  if (!state_->finished) state_->removeTemporaries();
}

void RunFileWriter::start(const RunShape& shape) { state_->start(shape); }

void RunFileWriter::samples(size_t part, size_t output, std::span<const float> samples) {
  state_->samples(part, output, samples);
}

void RunFileWriter::calls(size_t part, std::span<const TraceEntry> calls) {
  state_->calls(part, calls);
}

void RunFileWriter::midi(size_t part, std::span<const MidiOutput> midi) {
  // at() throws if start has not made this part.
  std::vector<MidiOutput>& kept = state_->parts.at(part).midi;
  kept.insert(kept.end(), midi.begin(), midi.end());
}

void RunFileWriter::finish(const RunEnd& end) { state_->finish(end); }

const WrittenFiles& RunFileWriter::written() const { return state_->written; }
const RunShape& RunFileWriter::shape() const { return state_->shape; }
const RunEnd& RunFileWriter::end() const { return state_->end; }

namespace {

// Feeds a finished run to a writer: its shape, everything it produced as one
// block, its end.
void feed(RunFileWriter& writer, const RunShape& shape, const std::vector<const RunResult*>& runs,
          const std::vector<std::string>& warnings) {
  // Keeps the order of a live run, since the other calls need the parts that start makes. Each
  // part's data arrives whole, one part after another.
  writer.start(shape);
  RunEnd end;
  end.warnings = warnings;
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunResult& run = *runs[i];
    for (size_t k = 0; k < run.outputs.size(); ++k) writer.samples(i, k, run.outputs[k].samples);
    writer.calls(i, run.calls);
    writer.midi(i, run.midi);
    end.parts.push_back({run.gui, run.queries, run.warnings});
  }
  writer.finish(end);
}

// Leaves name and recordedMidi empty. A scenario's files do not use them, and writePatchOutputs
// fills them in.
RunPart partOf(const RunResult& run) {
  RunPart part;
  part.module = run.module;
  for (const RecordedOutput& output : run.outputs) part.outputs.push_back(output.pin);
  return part;
}

}  // namespace

WrittenFiles writeRunOutputs(const RunResult& result, const std::string& folder,
                             bool inlineSamples) {
  RunShape shape;
  shape.sampleRate = result.sampleRate;
  shape.blockSize = result.blockSize;
  shape.samples = result.samples;
  shape.parts.push_back(partOf(result));
  // Existing files are replaced, and there is no stop flag to look at, as the run is over.
  RunFileWriter writer(folder, {inlineSamples, false, nullptr});
  feed(writer, shape, {&result}, result.warnings);
  return writer.written();
}

WrittenFiles writePatchOutputs(const PatchRunResult& result, const std::string& folder,
                               bool inlineSamples) {
  RunShape shape;
  shape.patch = true;
  shape.path = result.path;
  shape.sampleRate = result.sampleRate;
  shape.blockSize = result.blockSize;
  shape.samples = result.samples;
  shape.wires = result.wires;
  shape.order = result.order;
  // Pointers into `result` avoid copying the samples; they are used only while feed runs.
  std::vector<const RunResult*> runs;
  for (const PatchInstanceResult& instance : result.instances) {
    RunPart part = partOf(instance.run);
    part.name = instance.name;
    part.recordedMidi = instance.recordedMidi;
    shape.parts.push_back(std::move(part));
    runs.push_back(&instance.run);
  }
  RunFileWriter writer(folder, {inlineSamples, false, nullptr});
  feed(writer, shape, runs, result.warnings);
  return writer.written();
}

}  // namespace modhost
