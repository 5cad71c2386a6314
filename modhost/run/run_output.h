// What `modhost run` writes into its output folder: trace.json, one WAV file
// per recorded audio output, and midi-out.mid when the module sent MIDI (a
// patch: one MIDI file per recorded MIDI output that sent).
//
// The files are written as the run goes (RunFileWriter, a RunSink): each
// block's samples go to the WAV files and its calls to the trace, so that
// memory stays bounded whatever the run's length; the MIDI sent is kept
// (clock and message) and written at the end. Every file is written under a
// temporary name in the folder (".<name>.partial") and moved into place only
// once all of them are complete; a run that fails or is stopped removes its
// temporaries and leaves the folder as it found it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/patch_runner.h"
#include "run/run_sink.h"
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
  std::string midi;                  // "" if none
  std::vector<std::string> midis;    // a patch's MIDI files, one per recorded MIDI output that sent
  int skippedMidi = 0;               // messages that were no valid MIDI, left out of the file
  bool mediaFilesSkipped = false;    // a build without WAV and MIDI files wrote trace.json alone
  size_t calls = 0;                  // calls in the trace, of every instance
  std::vector<std::string> removed;  // an earlier run's files this run did not write again
};

struct RunFileOptions {
  bool inlineSamples = false;  // also write every recorded sample into trace.json
  // Refuse a folder that holds trace.json or a file this run would write.
  bool noClobber = false;
  // Looked at before the files are moved into place: once true, the run's
  // files are removed and RunInterrupted thrown.
  const std::atomic<bool>* stop = nullptr;
};

// Writes a run's files into `folder` as the run goes.
//
// start() checks the folder before the first block: it is made if need be
// (UsageError if it cannot be); with noClobber, UsageError naming the folder
// and the file if it holds trace.json or any file the run would write; with
// inlineSamples, UsageError naming the run's file and the key "samples" if
// the samples the trace would hold do not fit in the memory available.
// finish() completes every file and moves them into place (trace.json last),
// then removes the WAV and MIDI files an earlier run's trace.json in the
// folder names that this run did not write (only plain names of files that
// modhost writes; nothing else in the folder is touched). A file that cannot
// be written throws RunError naming it; the temporaries are then removed (by
// the destructor of a writer that did not finish, whatever the reason).
class RunFileWriter : public RunSink {
 public:
  RunFileWriter(std::string folder, RunFileOptions options = {});
  ~RunFileWriter() override;
  RunFileWriter(const RunFileWriter&) = delete;
  RunFileWriter& operator=(const RunFileWriter&) = delete;

  void start(const RunShape& shape) override;
  void samples(size_t part, size_t output, std::span<const float> samples) override;
  void calls(size_t part, std::span<const TraceEntry> calls) override;
  void midi(size_t part, std::span<const MidiOutput> midi) override;
  void finish(const RunEnd& end) override;

  // After finish: what was written, the run as started and as ended.
  const WrittenFiles& written() const;
  const RunShape& shape() const;
  const RunEnd& end() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What --inline is taken to cost per recorded sample until the trace is
// written: the sample, its JSON value and its text (67 bytes measured on
// Linux x86_64); and the memory available to this process now (nullopt
// where it cannot be told).
inline constexpr size_t kInlineBytesPerSample = 72;
std::optional<uint64_t> availableMemory();

// Writes a finished run's files, as a RunFileWriter fed with the whole run.
WrittenFiles writeRunOutputs(const RunResult& result, const std::string& folder,
                             bool inlineSamples);

// The same for a patch: trace.json with one object per instance,
// "<instance>.<pin>.wav" per recorded audio output and "<instance>.<pin>.mid"
// per recorded MIDI output that sent anything (names made safe as for a
// scenario; a name taken gets "-2", "-3", ... before its suffix).
WrittenFiles writePatchOutputs(const PatchRunResult& result, const std::string& folder,
                               bool inlineSamples);

}  // namespace modhost
