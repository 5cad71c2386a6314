// The samples of a stream into an audio input (Instance::scheduleStream),
// produced as the input's buffer is filled block by block: held in memory, a
// ramp computed on demand, or read from a file as the run goes (the WAV
// source of run/media_files.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace modhost {

class StreamSource {
 public:
  virtual ~StreamSource() = default;

  // Samples 0 to length() - 1; the first and the last are known before any
  // is read (the stream's start and end statuses carry them).
  uint32_t length() const { return length_; }
  float first() const { return first_; }
  float last() const { return last_; }

  // Writes samples offset to offset + out.size() - 1 (all before length())
  // into `out`. Called from the block loop with at most a block's samples.
  // A source that reads a file throws RunError when the file fails it.
  virtual void read(uint32_t offset, std::span<float> out) = 0;

 protected:
  StreamSource(uint32_t length, float first, float last)
      : length_(length), first_(first), last_(last) {}

 private:
  uint32_t length_;
  float first_;
  float last_;
};

// Samples held in memory (shared, so a scenario's inline samples are not
// copied for each run); at most 2^32 - 1 of them.
class VectorStreamSource final : public StreamSource {
 public:
  explicit VectorStreamSource(std::shared_ptr<const std::vector<float>> samples);
  void read(uint32_t offset, std::span<float> out) override;

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

// A ramp of `length` samples: sample k is from + (to - from) x k / length,
// computed in double and rounded to float when the buffer is filled.
class RampStreamSource final : public StreamSource {
 public:
  RampStreamSource(double from, double to, uint32_t length);
  void read(uint32_t offset, std::span<float> out) override;

  // Sample k of the ramp.
  static float sample(double from, double to, uint32_t length, uint32_t k) {
    return static_cast<float>(from +
                              (to - from) * static_cast<double>(k) / static_cast<double>(length));
  }

 private:
  double from_;
  double to_;
};

}  // namespace modhost
