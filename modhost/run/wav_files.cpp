// WAV reading and writing through libsndfile.
#include <sndfile.h>

#include <algorithm>
#include <string>

#include "run/media_files.h"

namespace modhost {

bool mediaFilesAvailable() { return true; }

WavContents readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw MediaFileError(sf_strerror(nullptr));
  WavContents contents;
  contents.channels = info.channels;
  contents.sampleRate = info.samplerate;
  if (info.channels <= 0 || info.frames < 0) {
    sf_close(file);
    throw MediaFileError("the file holds no audio channels");
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  contents.samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0)));
  for (size_t i = 0; i < contents.samples.size(); ++i) {
    contents.samples[i] = frames[i * static_cast<size_t>(info.channels)];
  }
  return contents;
}

void writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
  WavWriter writer(path, sampleRate);
  writer.write(samples);
  writer.close();
}

WavWriter::WavWriter(const std::string& path, int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) throw MediaFileError(sf_strerror(nullptr));
  pending_.reserve(kWavWriteFrames);
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::write(std::span<const float> samples) {
  if (file_ == nullptr) throw MediaFileError("the file is closed");
  // A block is often a few hundred bytes: gathered, they make fewer system calls.
  while (!samples.empty()) {
    const size_t room = kWavWriteFrames - pending_.size();
    const size_t taken = std::min(room, samples.size());
    pending_.insert(pending_.end(), samples.begin(),
                    samples.begin() + static_cast<ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    if (pending_.size() == kWavWriteFrames) flush();
  }
}

void WavWriter::flush() {
  auto* file = static_cast<SNDFILE*>(file_);
  const auto frames = static_cast<sf_count_t>(pending_.size());
  if (frames == 0) return;
  const sf_count_t written = sf_writef_float(file, pending_.data(), frames);
  pending_.clear();
  if (written != frames) {
    // sf_strerror names the system's error ("System error : No space left on device.").
    throw MediaFileError(sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file)
                                                           : "not every sample was written");
  }
}

void WavWriter::close() {
  auto* file = static_cast<SNDFILE*>(file_);
  if (file == nullptr) return;
  flush();
  file_ = nullptr;
  // libsndfile completes the header on close.
  const int pending = sf_error(file);
  const std::string pendingText = pending != SF_ERR_NO_ERROR ? sf_strerror(file) : "";
  const int closed = sf_close(file);
  if (pending != SF_ERR_NO_ERROR) throw MediaFileError(pendingText);
  if (closed != 0) throw MediaFileError(sf_error_number(closed));
}

}  // namespace modhost
