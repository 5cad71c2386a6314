/*
 * Turns raw results of a hosted module run into values a test can compare, and supplies the
 * libraries, folders, child processes and media files the tests need. One group reads an
 * instance's MIDI output, recorded outputs and trace after a run, and unpacks or filters them. The
 * recorder helpers share one log that lives inside a library loaded once, so a test clears it
 * before the action it wants to observe. Problems are mostly reported as non-fatal test failures
 * and a usable value is still returned, so the calling test carries on.
 */
#include "modhost_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#if SE_HAVE_MEDIA_FILES
#include <smf.h>
#include <sndfile.h>
#endif

namespace modhost_test {
namespace fs = std::filesystem;

std::string testModulePath(const std::string& name) {
  return se_test::systemPath(std::string(SE_TEST_MODULE_DIR) + "/" + name + SE_MODULE_SUFFIX);
}

std::shared_ptr<modhost::Library> probe() {
  return modhost::Library::load(testModulePath("probe"));
}

std::shared_ptr<modhost::Library> olderProbe() {
  return modhost::Library::load(testModulePath("older_probe"));
}

// The load happens on the first call, and later calls return the same handle.
std::shared_ptr<modhost::Library> recorderLibrary() {
  // Held for the whole run so that the log (the library's own) stays valid.
  static const std::shared_ptr<modhost::Library> library =
      modhost::Library::load(testModulePath("host_recorder"));
  return library;
}

std::string rateInfoPath() {
  return se_test::systemPath(std::string(MODHOST_TEST_BIN_DIR) + "/rate_info" + SE_MODULE_SUFFIX);
}

// Unpacks the bytes of each message: 0x050291 gives kind 1 (midi), pin 2 and detail 5. A message
// with another status nibble fails the test but is still appended, so result indexes match those
// of midiOut().
std::vector<Echo> echoes(const modhost::Instance& instance) {
  std::vector<Echo> result;
  for (const modhost::MidiOutput& midi : instance.midiOut()) {
    Echo echo;
    echo.clock = midi.clock;
    echo.kind = static_cast<EchoKind>(midi.message & 0x0F);
    echo.pin = static_cast<int32_t>((midi.message >> 8) & 0x7F);
    echo.detail = static_cast<int32_t>((midi.message >> 16) & 0x7F);
    EXPECT_EQ(midi.message & 0xF0, 0x90u) << "the probe echoes Note On messages only";
    result.push_back(echo);
  }
  return result;
}

std::ostream& operator<<(std::ostream& out, const Echo& echo) {
  static const char* const kinds[] = {"status", "midi", "resume"};
  const auto kind = static_cast<size_t>(echo.kind);
  // The kind comes from four message bits and can reach 15, so values past the table print as "?"
  // and do not index beyond it.
  return out << "{" << echo.clock << " " << (kind < 3 ? kinds[kind] : "?") << " pin " << echo.pin
             << " detail " << echo.detail << "}";
}

std::ostream& operator<<(std::ostream& out, const Stretch& stretch) {
  return out << "{" << stretch.clock << ", " << stretch.length << "}";
}

// Each clock of a stretch repeats that stretch's start and length, so the walk reads one sample
// and jumps ahead by its length. Clocks 0 0 0 3 3 with lengths 3 3 3 2 2 give {0, 3} and {3, 2}.
// `from` must be the first clock of a stretch, and both recordings must be equally long because
// one index serves both.
std::vector<Stretch> probeStretches(const modhost::Instance& instance, uint32_t from) {
  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  const std::vector<float> lengths = instance.recorded("Stretch Length");
  std::vector<Stretch> stretches;
  size_t i = from;
  while (i < clocks.size()) {
    const Stretch stretch{static_cast<uint32_t>(clocks[i]), static_cast<int32_t>(lengths[i])};
    EXPECT_EQ(stretch.clock, i) << "a stretch starts where the one before ended";
    EXPECT_GT(stretch.length, 0) << "at clock " << i;
    // The expectations above do not stop the loop. A length of 0 would repeat the same clock
    // forever, and a negative one would become a huge step once cast to size_t.
    if (stretch.clock != i || stretch.length <= 0) break;
    // The last stretch may reach past the end of the recording, hence the second bound.
    for (size_t k = i; k < i + static_cast<size_t>(stretch.length) && k < clocks.size(); ++k) {
      EXPECT_EQ(clocks[k], clocks[i]) << "clock " << k;
      EXPECT_EQ(lengths[k], lengths[i]) << "clock " << k;
    }
    stretches.push_back(stretch);
    i += static_cast<size_t>(stretch.length);
  }
  return stretches;
}

std::vector<modhost::TraceEntry> callsOf(const std::vector<modhost::TraceEntry>& trace,
                                         modhost::Call call) {
  std::vector<modhost::TraceEntry> result;
  for (const modhost::TraceEntry& entry : trace) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

std::vector<uint32_t> probeCallClocks(const modhost::Instance& instance) {
  std::vector<uint32_t> clocks;
  for (const modhost::TraceEntry& entry : callsOf(instance.trace(), modhost::Call::timeInfo)) {
    clocks.push_back(entry.hostClock);
  }
  return clocks;
}

recorder::Log& recorderLog() {
  auto function = reinterpret_cast<RecorderLogFunction>(recorderLibrary()->symbol("recorderLog"));
  if (function == nullptr) {
    ADD_FAILURE() << "host_recorder exports no recorderLog";
    // The function returns a reference, so the failure path needs an object that outlives the
    // call.
    static recorder::Log empty;
    return empty;
  }
  return *function();
}

// Old entries stay in the array. Setting count to 0 hides them, since recorderEntries reads only
// below count.
void clearRecorderLog() {
  recorder::Log& log = recorderLog();
  log.count = 0;
  log.dropped = 0;
  log.hostPinCount = -1;
  for (int32_t& connected : log.connected) connected = -1;
  log.table = nullptr;
  log.tableCreated = -1;
}

std::vector<recorder::Entry> recorderEntries(recorder::Kind kind) {
  const recorder::Log& log = recorderLog();
  std::vector<recorder::Entry> result;
  for (int32_t i = 0; i < log.count; ++i) {
    if (log.entries[i].kind == kind) result.push_back(log.entries[i]);
  }
  return result;
}

namespace {

long processId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

// Returns 0 when the system gives no figure. The peak never falls, so memory use below an earlier
// peak leaves the result unchanged.
size_t peakResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

TempFolder::TempFolder() {
  std::random_device seed;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("modhost_tests_" + std::to_string(processId()) + "_" +
                                       std::to_string(seed() % 1000000000u));
    std::error_code error;
    // create_directory returns false without an error if the folder already exists, so a name in
    // use leads to another attempt. path_ is set only after a successful creation, which keeps the
    // destructor from removing a folder this object did not make.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary folder in " << base;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload reports a failed removal without throwing, as an exception leaving a
  // destructor would end the test run. path_ is empty if no folder could be made.
  if (!path_.empty()) fs::remove_all(path_, error);
}

std::string TempFolder::write(const std::string& name, const std::string& text) const {
  const std::string path = file(name);
  // Binary mode keeps line ends as given on Windows too, and an existing file of that name is
  // replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path;
}

// A file that cannot be opened yields an empty string and no test failure, so a test that must
// tell it from an empty file has to check separately.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult runModhost(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment) {
#ifndef MODHOST_EXE
  ADD_FAILURE() << "the modhost executable is not built";
  return {};
#else
  ProcessResult result = se_test::runProcess(MODHOST_EXE, args, environment);
  // Only `error` fails the test here; judging the rest of the result is left to the caller.
  if (!result.error.empty()) ADD_FAILURE() << result.error;
  return result;
#endif
}

ProcessResult runModhostReading(const std::string& inputFile, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& environment) {
#ifndef MODHOST_EXE
  ADD_FAILURE() << "the modhost executable is not built";
  return {};
#else
  ProcessResult result = se_test::runProcess(MODHOST_EXE, args, environment, inputFile);
  if (!result.error.empty()) ADD_FAILURE() << result.error;
  return result;
#endif
}

std::string withoutRunNote(const std::string& err, const std::string& note) {
  const size_t end = err.find('\n');
  EXPECT_EQ(err.substr(0, end), note) << "what modhost run read, first on stderr: " << err;
  // If the first line is not the expected note it stays in the result, so later comparisons show
  // it.
  if (end == std::string::npos || err.substr(0, end) != note) return withoutMediaNote(err);
  return withoutMediaNote(err.substr(end + 1));
}

std::string withoutMediaNote(const std::string& err) {
#if SE_HAVE_MEDIA_FILES
  return err;
#else
  std::string rest;
  int notes = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // Only the start of the line is compared, so the wording after it may vary.
    if (line.starts_with("modhost: this build writes no WAV or MIDI files; trace.json holds")) {
      ++notes;
    } else {
      // getline drops the line end and it is put back here, so "a\nb" comes out as "a\nb\n".
      rest += line + "\n";
    }
  }
  EXPECT_EQ(notes, 1) << "the note that no WAV or MIDI file is written: " << err;
  return rest;
#endif
}

#if SE_HAVE_MEDIA_FILES
void writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion leaves this helper only; the calling test continues.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// Keeps the first channel only, while `channels` still reports how many the file has.
WavRead readWavFile(const std::string& path) {
  WavRead read;
  // libsndfile expects the format field to be 0 when it opens a file for reading, unless the data
  // is headerless.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return read;
  }
  read.channels = info.channels;
  read.sampleRate = info.samplerate;
  read.format = info.format;
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t frameCount = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  for (sf_count_t i = 0; i < frameCount; ++i) {
    // Frames are interleaved: with two channels, i = 0, 1, 2 picks elements 0, 2, 4. The loop runs
    // to the number of frames really read, which may be below the header's count.
    read.samples.push_back(frames[static_cast<size_t>(i * info.channels)]);
  }
  return read;
}

// Event tracks count from 0 and libsmf's from 1, hence the + 1 at each lookup. Events on tracks 0
// and 2 make three tracks, the middle one holding just its end mark at pulse 0.
void writeMidiFile(const std::string& path, int pulsesPerQuarter,
                   const std::vector<MidiFileEvent>& events) {
  smf_t* smf = smf_new();
  ASSERT_NE(smf, nullptr);
  ASSERT_EQ(smf_set_ppqn(smf, pulsesPerQuarter), 0);
  int tracks = 0;
  for (const MidiFileEvent& event : events) tracks = std::max(tracks, event.track + 1);
  // Tracks must belong to the song before events are added, because libsmf uses the song's tempo
  // map to turn pulses into seconds.
  for (int i = 0; i < tracks; ++i) smf_add_track(smf, smf_track_new());
  for (const MidiFileEvent& event : events) {
    // libsmf takes a non-const pointer but copies the bytes, so the caller's event is not changed.
    smf_event_t* made = smf_event_new_from_pointer(const_cast<uint8_t*>(event.bytes.data()),
                                                   static_cast<int>(event.bytes.size()));
    ASSERT_NE(made, nullptr);
    smf_track_add_event_pulses(smf_get_track_by_number(smf, event.track + 1), made, event.pulses);
  }
  // The end mark may not come before a track's last event, so the largest pulse is searched for;
  // the events need not be sorted.
  for (int i = 0; i < tracks; ++i) {
    int last = 0;
    for (const MidiFileEvent& event : events) {
      if (event.track == i) last = std::max(last, event.pulses);
    }
    ASSERT_EQ(smf_track_add_eot_pulses(smf_get_track_by_number(smf, i + 1), last), 0);
  }
  ASSERT_EQ(smf_save(smf, path.c_str()), 0);
  smf_delete(smf);
}

std::vector<MidiRead> readMidiChannelMessages(const std::string& path) {
  std::vector<MidiRead> messages;
  smf_t* smf = smf_load(path.c_str());
  if (smf == nullptr) {
    ADD_FAILURE() << "cannot read the MIDI file " << path;
    return messages;
  }
  // Events arrive merged across tracks in time order. Tempo changes are skipped as meta events,
  // but their effect is already in time_seconds.
  while (smf_event_t* event = smf_get_next_event(smf)) {
    if (smf_event_is_metadata(event)) continue;
    MidiRead read;
    read.seconds = event->time_seconds;
    // The bytes are copied because smf_delete frees the events with the song.
    read.bytes.assign(event->midi_buffer, event->midi_buffer + event->midi_buffer_length);
    messages.push_back(std::move(read));
  }
  smf_delete(smf);
  return messages;
}

#endif  // SE_HAVE_MEDIA_FILES

// Escapes quotes and backslashes, so C:\tmp becomes "C:\\tmp". Control characters pass through
// unchanged, so the text must hold none if the result is to be valid JSON.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

}  // namespace modhost_test
