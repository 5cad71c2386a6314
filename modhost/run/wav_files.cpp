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
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::write(std::span<const float> samples) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (file == nullptr) throw MediaFileError("the file is closed");
  const auto frames = static_cast<sf_count_t>(samples.size());
  if (frames == 0) return;
  if (sf_writef_float(file, samples.data(), frames) != frames) {
    // sf_strerror names the system's error ("System error : No space left on device.").
    throw MediaFileError(sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file)
                                                           : "not every sample was written");
  }
}

void WavWriter::close() {
  auto* file = static_cast<SNDFILE*>(file_);
  if (file == nullptr) return;
  file_ = nullptr;
  // libsndfile completes the header on close.
  const int pending = sf_error(file);
  const std::string pendingText = pending != SF_ERR_NO_ERROR ? sf_strerror(file) : "";
  const int closed = sf_close(file);
  if (pending != SF_ERR_NO_ERROR) throw MediaFileError(pendingText);
  if (closed != 0) throw MediaFileError(sf_error_number(closed));
}

}  // namespace modhost
