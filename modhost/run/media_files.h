// Audio and MIDI files: WAV through libsndfile, Standard MIDI Files through
// libsmf (wav_files.cpp, midi_files.cpp), or media_files_unavailable.cpp in a
// build that has neither.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/stream_source.h"

namespace modhost {

// False in a build without libsndfile and libsmf (the Windows build): there
// every function below throws MediaFileError saying so.
bool mediaFilesAvailable();

// A file that cannot be read or written; what() gives the reason.
class MediaFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a WAV file holds, from its header and its first and last frames,
// without reading the rest.
struct WavInfo {
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;
  float first = 0.0f;  // the first channel's first and last samples (0 without frames)
  float last = 0.0f;
};
WavInfo inspectWav(const std::string& path);

// The first channel of the WAV file `path`, inspected as `info` (frames
// 1 to 2^32 - 1), as floats (integer formats scaled to +-1), read as the run
// asks for it: opened at the first read, read in chunks through a small
// buffer, closed after its last frame. A file that no longer matches `info`
// or fails a read makes read() throw RunError naming it.
std::shared_ptr<StreamSource> openWavStream(const std::string& path, const WavInfo& info);

// A mono 32-bit float WAV file.
void writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate);

// A mono 32-bit float WAV file written as the samples come (gathered into
// writes of kWavWriteFrames). Every failure (the file cannot be made, a
// write falls short, the header cannot be completed when closing) throws
// MediaFileError.
class WavWriter {
 public:
  WavWriter(const std::string& path, int sampleRate);
  ~WavWriter();  // closes the file if close() did not, ignoring errors
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  void write(std::span<const float> samples);
  void close();

  static constexpr size_t kWavWriteFrames = 16384;

 private:
  void flush();

  void* file_ = nullptr;
  std::vector<float> pending_;
};

// A channel message of a MIDI file and its time from the file's start.
struct TimedMidiMessage {
  double seconds = 0.0;
  uint32_t message = 0;  // status | data1 << 8 | data2 << 16
};
// Every channel message of every track, merged in time order (ties: earlier
// tracks first, then file order); meta, system-exclusive and other system
// messages are left out. Times follow the file's tempo map.
std::vector<TimedMidiMessage> readMidiFile(const std::string& path);

// Messages at sample clocks written to one track at tempo 120 with 960
// pulses per quarter note (times rounded to the nearest pulse). Messages
// that are no valid MIDI are left out and counted in the return value.
struct MidiClockMessage {
  uint32_t clock = 0;
  uint32_t message = 0;
};
int writeMidiFile(const std::string& path, const std::vector<MidiClockMessage>& messages,
                  double sampleRate);

}  // namespace modhost
