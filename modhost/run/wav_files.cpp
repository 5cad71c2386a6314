// WAV reading and writing through libsndfile. A WAV stream is read as the
// run consumes it, a block at a time.
#include <sndfile.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "run/media_files.h"

namespace modhost {

// The answer of the build that has libsndfile.
bool mediaFilesAvailable() { return true; }

// Closes the file again on every path; a stream opens it anew when the run first reads from it.
WavInfo inspectWav(const std::string& path) {
  SF_INFO format{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &format);
  // A failed open leaves no handle, and libsndfile gives that error's text for a null one.
  if (file == nullptr) throw MediaFileError(sf_strerror(nullptr));
  WavInfo info;
  info.channels = format.channels;
  info.sampleRate = format.samplerate;
  info.frames = format.frames;
  if (format.channels <= 0 || format.frames < 0) {
    sf_close(file);
    throw MediaFileError("the file holds no audio channels");
  }
  if (format.frames > 0) {
    // The first frame and the last: a file cut short fails here, not
    // during the run.
    std::vector<float> frame(static_cast<size_t>(format.channels));
    // Of a frame with several channels only the first channel's sample is kept, as in
    // WavStreamSource::read.
    const bool first = sf_readf_float(file, frame.data(), 1) == 1;
    info.first = frame[0];
    const bool last = sf_seek(file, format.frames - 1, SEEK_SET) == format.frames - 1 &&
                      sf_readf_float(file, frame.data(), 1) == 1;
    info.last = frame[0];
    if (!first || !last) {
      sf_close(file);
      throw MediaFileError("the file's header gives " + std::to_string(format.frames) +
                           " frames, but they cannot all be read");
    }
  }
  sf_close(file);
  return info;
}

namespace {

// Opens its file at the first read and closes it once the last frame is read, so streams that are
// not in use hold no handle. It owns the handle, hence no copies.
class WavStreamSource final : public StreamSource {
 public:
  WavStreamSource(std::string path, const WavInfo& info)
      : StreamSource(static_cast<uint32_t>(info.frames), info.first, info.last),
        path_(std::move(path)),
        info_(info) {}
  ~WavStreamSource() override { close(); }
  WavStreamSource(const WavStreamSource&) = delete;
  WavStreamSource& operator=(const WavStreamSource&) = delete;

  void read(uint32_t offset, std::span<float> out) override {
    if (file_ == nullptr) open();
    // Reads that follow each other need no seek: after 512 frames from offset 0 the file stands at
    // 512, where the next block starts.
    if (offset != position_) {
      if (sf_seek(file_, offset, SEEK_SET) != sf_count_t{offset})
        fail("cannot go to frame " + std::to_string(offset));
      position_ = offset;
    }
    const auto channels = static_cast<size_t>(info_.channels);
    for (size_t done = 0; done < out.size();) {
      // A mono file is read straight into the buffer.
      const size_t frames = std::min(out.size() - done, channels == 1 ? out.size() : chunkFrames_);
      float* target = channels == 1 ? out.data() + done : chunk_.data();
      const sf_count_t read = sf_readf_float(file_, target, static_cast<sf_count_t>(frames));
      // The length is known in advance, so a short read is an error and not the end of the stream.
      if (read != static_cast<sf_count_t>(frames)) {
        fail("cannot read frames " + std::to_string(position_) + " to " +
             std::to_string(position_ + frames - 1));
      }
      if (channels != 1) {
        // Takes the first sample of each interleaved frame, that is, the first channel.
        for (size_t i = 0; i < frames; ++i) out[done + i] = chunk_[i * channels];
      }
      done += frames;
      position_ += static_cast<uint32_t>(frames);
    }
    // A later read would find file_ null and open the file again from frame 0.
    if (position_ == length()) close();
  }

 private:
  // Samples in the buffer of a file with several channels.
  static constexpr size_t kChunkSamples = 16384;

  void open() {
    SF_INFO format{};
    file_ = sf_open(path_.c_str(), SFM_READ, &format);
    if (file_ == nullptr) fail(std::string("cannot open it: ") + sf_strerror(nullptr));
    // Lengths and end samples were taken when the file was inspected; a file with other channels
    // or frames would no longer fit them.
    if (format.channels != info_.channels || format.frames != info_.frames)
      fail("it changed since the scenario was read");
    position_ = 0;
    if (info_.channels > 1) {
      // At least one frame, even for a file with more channels than the buffer has samples.
      chunkFrames_ = std::max<size_t>(1, kChunkSamples / static_cast<size_t>(info_.channels));
      chunk_.resize(chunkFrames_ * static_cast<size_t>(info_.channels));
    }
  }

  // Can be called repeatedly: read, fail and the destructor all use it. position_ is left stale
  // until open() resets it.
  void close() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
  }

  [[noreturn]] void fail(const std::string& what) {
    close();
    throw RunError("the WAV stream \"" + path_ + "\": " + what);
  }

  std::string path_;
  WavInfo info_;
  SNDFILE* file_ = nullptr;
  uint32_t position_ = 0;  // the frame the file stands at
  size_t chunkFrames_ = 0;
  std::vector<float> chunk_;
};

}  // namespace

std::shared_ptr<StreamSource> openWavStream(const std::string& path, const WavInfo& info) {
  return std::make_shared<WavStreamSource>(path, info);
}

void writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
  // The explicit close is what reports errors of the last samples and the header; the destructor
  // would drop them.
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

// Closes without flushing: samples still in pending_ are lost unless close() was called before.
WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::write(std::span<const float> samples) {
  if (file_ == nullptr) throw MediaFileError("the file is closed");
  // A block is often a few hundred bytes: gathered, they make fewer system calls.
  while (!samples.empty()) {
    // Never 0 here, because a full buffer is flushed at once below; each turn of the loop
    // therefore takes at least one sample.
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
  // Cleared before the check, so that samples of a failed write are not written a second time.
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
  // If this throws, file_ is still set and the destructor closes the handle. Once past it, file_
  // is cleared first so that nothing closes the handle twice.
  flush();
  file_ = nullptr;
  // libsndfile completes the header on close.
  const int pending = sf_error(file);
  // The text is copied now because the handle cannot be asked after sf_close.
  const std::string pendingText = pending != SF_ERR_NO_ERROR ? sf_strerror(file) : "";
  const int closed = sf_close(file);
  // An error from before the close is reported in preference to one of the close itself.
  if (pending != SF_ERR_NO_ERROR) throw MediaFileError(pendingText);
  if (closed != 0) throw MediaFileError(sf_error_number(closed));
}

}  // namespace modhost
