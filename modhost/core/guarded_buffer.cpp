/*
 * Surrounds sample storage with sentinel floats and later reports which of them have changed.
 * Construction and restoreGuards() write the pattern, damagedGuards() looks for it, and a
 * default-made buffer has no storage and so no damage.
 */
#include "core/guarded_buffer.h"

#include <algorithm>
#include <cstring>

namespace modhost {

float sentinelFloat() {
  float value;
  std::memcpy(&value, &kSentinelBits, sizeof value);
  return value;
}

bool isSentinel(float value) {
  // A NaN never compares equal to itself, so a float comparison would miss every sentinel.
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == kSentinelBits;
}

GuardedBuffer::GuardedBuffer(int32_t size)
    : storage_(static_cast<size_t>(size) + 2 * kGuardFloats, 0.0f), size_(size) {
  restoreGuards();
}

std::vector<int32_t> GuardedBuffer::damagedGuards() const {
  std::vector<int32_t> damaged;
  if (storage_.empty()) return damaged;
  for (int32_t i = 0; i < kGuardFloats; ++i) {
    // Index 0 is reported as -64, the float farthest before the buffer.
    if (!isSentinel(storage_[static_cast<size_t>(i)])) damaged.push_back(i - kGuardFloats);
  }
  const size_t after = static_cast<size_t>(kGuardFloats + size_);
  for (int32_t i = 0; i < kGuardFloats; ++i) {
    // For a buffer of 16 samples the first float after it is reported as 16.
    if (!isSentinel(storage_[after + static_cast<size_t>(i)])) damaged.push_back(size_ + i);
  }
  return damaged;
}

bool GuardedBuffer::guardsIntact() const { return damagedGuards().empty(); }

void GuardedBuffer::restoreGuards() {
  if (storage_.empty()) return;
  const float sentinel = sentinelFloat();
  std::fill(storage_.begin(), storage_.begin() + kGuardFloats, sentinel);
  std::fill(storage_.end() - kGuardFloats, storage_.end(), sentinel);
}

}  // namespace modhost
