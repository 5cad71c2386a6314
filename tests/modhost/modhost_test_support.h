// Helpers the modhost suites share: the test libraries, reading the probe's
// echoes and stretch outputs back, the recorder's log, temporary folders and
// running the modhost executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"
#include "process_run.h"
#include "recorder_log.h"

namespace modhost {
// Readable test output for MIDI the module sent.
inline void PrintTo(const MidiOutput& midi, std::ostream* out) {
  *out << "{clock " << midi.clock << ", pin " << midi.pin << ", message 0x" << std::hex
       << midi.message << std::dec << "}";
}
}  // namespace modhost

namespace modhost_test {

// The test module libraries and the real deliverable, by path (in the
// system's form, see se_test::systemPath).
std::string testModulePath(const std::string& name);  // SE_TEST_MODULE_DIR/<name>.so or .dll
std::shared_ptr<modhost::Library> probe();
std::shared_ptr<modhost::Library> olderProbe();
std::shared_ptr<modhost::Library> recorderLibrary();
std::string rateInfoPath();

// ---- the probe's echoes on "MIDI Out"
enum class EchoKind { status = 0, midi = 1, resume = 2 };
struct Echo {
  uint32_t clock = 0;
  EchoKind kind = EchoKind::status;
  int32_t pin = -1;     // the input
  int32_t detail = -1;  // status, first data byte, or resume argument
  bool operator==(const Echo&) const = default;
};
std::vector<Echo> echoes(const modhost::Instance& instance);
std::ostream& operator<<(std::ostream& out, const Echo& echo);

// ---- per-block calls
struct Stretch {
  uint32_t clock = 0;
  int32_t length = 0;
  bool operator==(const Stretch&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Stretch& stretch);

// The stretches as the probe wrote them into "Stretch Clock" and "Stretch
// Length", read from clock `from` to the end of the recording. Fails the
// test if the outputs do not describe back-to-back stretches.
std::vector<Stretch> probeStretches(const modhost::Instance& instance, uint32_t from = 0);

// The host clock of every per-block call the probe made (it asks for the
// transport once per call, so each call leaves one timeInfo entry).
std::vector<uint32_t> probeCallClocks(const modhost::Instance& instance);

std::vector<modhost::TraceEntry> callsOf(const std::vector<modhost::TraceEntry>& trace,
                                         modhost::Call call);

// ---- the recorder's log
recorder::Log& recorderLog();  // of the loaded recorder library
void clearRecorderLog();
std::vector<recorder::Entry> recorderEntries(recorder::Kind kind);

// ---- files and processes
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes `text` into the folder and returns the file's path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::string& path);

// The most resident memory this process has had so far, in bytes (the
// kernel's peak resident set; the peak working set on Windows).
size_t peakResidentBytes();

using se_test::ProcessResult;
// Runs the modhost executable with `args`; `environment` entries are set
// (over the test's own environment) for the child only.
ProcessResult runModhost(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {});
// The same with the file `inputFile` as its standard input.
ProcessResult runModhostReading(const std::string& inputFile, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& environment = {});

// A build without libsndfile and libsmf (SE_HAVE_MEDIA_FILES 0) writes no
// WAV or MIDI files and says so in one line on stderr after the run. Fails
// the test if `err` does not hold that line (once) in such a build; returns
// `err` without it (unchanged where media files are written).
std::string withoutMediaNote(const std::string& err);

// `modhost run` says on stderr what it read once it ran:
// "modhost: scenario <file>: module <name>" or
// "modhost: patch <file>: <n> instances, <m> wires". Fails the test unless
// `err` starts with `note` (that line); returns the rest without it and
// without the media note (withoutMediaNote).
std::string withoutRunNote(const std::string& err, const std::string& note);

// Media files through libsndfile and libsmf, a reference independent of
// modhost's own reading and writing; only where those libraries are.
#if SE_HAVE_MEDIA_FILES
// A mono 32-bit float WAV file.
void writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate);
struct WavRead {
  std::vector<float> samples;
  int channels = 0;
  int sampleRate = 0;
  int format = 0;  // libsndfile's format word
};
WavRead readWavFile(const std::string& path);

// A MIDI message in a track at a pulse position.
struct MidiFileEvent {
  int track = 0;
  int pulses = 0;
  std::vector<uint8_t> bytes;  // a channel message, or a meta event (FF ...)
};
void writeMidiFile(const std::string& path, int pulsesPerQuarter,
                   const std::vector<MidiFileEvent>& events);
struct MidiRead {
  double seconds = 0.0;
  std::vector<uint8_t> bytes;
};
std::vector<MidiRead> readMidiChannelMessages(const std::string& path);
#endif

// A JSON-quoted path for scenario texts.
std::string quoted(const std::string& text);

// Table rows print as their name in test output (files bring it in with
// `using modhost_test::PrintTo;` next to their row types).
template <class Row>
requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

}  // namespace modhost_test
