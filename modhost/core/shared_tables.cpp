/*
 * Hands out zeroed float arrays shared by name and sample rate. A request looks up or creates its
 * entry under the mutex, which also guards the byte total and the size queries. No entry is ever
 * removed or resized, so a granted address holds for the registry's lifetime.
 */
#include "core/shared_tables.h"

#include <cstring>

namespace modhost {

SharedTables& SharedTables::process() {
  // Never destroyed: modules may still hold table addresses while the
  // process shuts down.
  static SharedTables* tables = new SharedTables;
  return *tables;
}

SharedTables::Key SharedTables::keyOf(const std::string& name, float sampleRate) {
  uint32_t bits = 0;
  std::memcpy(&bits, &sampleRate, sizeof bits);
  return {name, bits};
}

SharedTableGrant SharedTables::request(const std::string& name, float sampleRate,
                                       int32_t sizeInFloats) {
  if (sizeInFloats <= 0) return {};
  const size_t size = static_cast<size_t>(sizeInFloats);
  std::lock_guard<std::mutex> lock(mutex_);
  auto [entry, inserted] = tables_.try_emplace(keyOf(name, sampleRate));
  Table& table = entry->second;
  if (inserted) {
    // The trailing () zeroes the array.
    table.data.reset(new float[size]());
    table.size = size;
    totalBytes_ += size * sizeof(float);
    return {table.data.get(), true};
  }
  // Growing the table would move it away from holders of its address, so a larger request is
  // refused.
  if (table.size < size) return {};
  return {table.data.get(), false};
}

size_t SharedTables::tableCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tables_.size();
}

size_t SharedTables::totalBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalBytes_;
}

size_t SharedTables::tableSize(const std::string& name, float sampleRate) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // find, unlike operator[], adds no empty entry for an unknown key.
  const auto entry = tables_.find(keyOf(name, sampleRate));
  return entry == tables_.end() ? 0 : entry->second.size;
}

}  // namespace modhost
