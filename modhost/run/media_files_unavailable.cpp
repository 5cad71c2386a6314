// Audio and MIDI files in a build without libsndfile and libsmf.
#include "run/media_files.h"

namespace modhost {
namespace {

// Never returns, so the functions below that promise a value need no return statement after
// calling it.
[[noreturn]] void unavailable(const char* what) {
  throw MediaFileError(std::string("this build of modhost has no ") + what +
                       " support; use the native build for it");
}

}  // namespace

// Lets a caller ask first instead of catching MediaFileError.
bool mediaFilesAvailable() { return false; }

WavInfo inspectWav(const std::string&) { unavailable("WAV file"); }

std::shared_ptr<StreamSource> openWavStream(const std::string&, const WavInfo&) {
  unavailable("WAV file");
}

void writeWav(const std::string&, const std::vector<float>&, int) { unavailable("WAV file"); }

// The constructor always throws, so no WavWriter ever exists in this build; the members below are
// defined only so that code using them links.
WavWriter::WavWriter(const std::string&, int) { unavailable("WAV file"); }
WavWriter::~WavWriter() = default;
void WavWriter::write(std::span<const float>) { unavailable("WAV file"); }
void WavWriter::close() {}

std::vector<TimedMidiMessage> readMidiFile(const std::string&) { unavailable("MIDI file"); }

int writeMidiFile(const std::string&, const std::vector<MidiClockMessage>&, double) {
  unavailable("MIDI file");
}

}  // namespace modhost
