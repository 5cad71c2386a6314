// Audio and MIDI files: WAV through libsndfile, Standard MIDI Files through
// libsmf (wav_files.cpp, midi_files.cpp), or media_files_unavailable.cpp in a
// build that has neither.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace modhost {

// False in a build without libsndfile and libsmf (the Windows build): there
// every function below throws MediaFileError saying so.
bool mediaFilesAvailable();

// A file that cannot be read or written; what() gives the reason.
class MediaFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WavContents {
  std::vector<float> samples;  // the first channel, as floats (integer formats scaled to +-1)
  int channels = 0;
  int sampleRate = 0;
};
WavContents readWav(const std::string& path);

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
