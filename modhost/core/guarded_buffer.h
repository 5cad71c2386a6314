// A pin's sample buffer with guard regions on both sides, filled with a
// sentinel NaN, so that writes outside the buffer can be found afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace modhost {

inline constexpr int32_t kGuardFloats = 64;
// A quiet NaN with a payload that no arithmetic produces.
inline constexpr uint32_t kSentinelBits = 0x7FC0DEADu;

float sentinelFloat();
bool isSentinel(float value);  // compares the bits

class GuardedBuffer {
 public:
  GuardedBuffer() = default;
  explicit GuardedBuffer(int32_t size);  // zeroed samples, sentinel guards

  float* data() { return storage_.empty() ? nullptr : storage_.data() + kGuardFloats; }
  const float* data() const { return storage_.empty() ? nullptr : storage_.data() + kGuardFloats; }
  int32_t size() const { return size_; }
  std::span<float> samples() { return {data(), static_cast<size_t>(size_)}; }
  std::span<const float> samples() const { return {data(), static_cast<size_t>(size_)}; }

  // Positions, relative to data() (negative: before the buffer; size() or
  // more: after it), of guard floats that no longer hold the sentinel.
  std::vector<int32_t> damagedGuards() const;
  bool guardsIntact() const;
  void restoreGuards();

 private:
  std::vector<float> storage_;
  int32_t size_ = 0;
};

}  // namespace modhost
