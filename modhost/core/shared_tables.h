// The host's named shared tables: float arrays that every instance of every
// library in one process shares by name and sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace modhost {

// The answer to one table request.
struct SharedTableGrant {
  float* table = nullptr;  // the table, or null if none can be given
  bool created = false;    // true only for the request that made the table
};

// Tables are keyed by name and sample-rate argument: a table asked for with
// rate -1.0 is rate-independent, and the same name with another rate is
// another table. A table is made zeroed, with the size of its first request,
// and lives as long as its registry (the process-wide one: until the process
// ends). A later request for a larger size gets no table (null), because a
// module must never be handed fewer floats than it asked for; a request for
// the same or a smaller size gets the existing table.
class SharedTables {
 public:
  SharedTables() = default;
  SharedTables(const SharedTables&) = delete;
  SharedTables& operator=(const SharedTables&) = delete;

  // The registry every instance uses unless told otherwise.
  static SharedTables& process();

  // sizeInFloats <= 0 gets no table.
  SharedTableGrant request(const std::string& name, float sampleRate, int32_t sizeInFloats);

  size_t tableCount() const;
  size_t totalBytes() const;
  // The size in floats of a table, or 0 if there is none.
  size_t tableSize(const std::string& name, float sampleRate) const;

 private:
  struct Table {
    std::unique_ptr<float[]> data;
    size_t size = 0;
  };
  // Rates are compared by their bits, so that every rate (even a NaN) is a key.
  using Key = std::pair<std::string, uint32_t>;
  static Key keyOf(const std::string& name, float sampleRate);

  mutable std::mutex mutex_;
  std::map<Key, Table> tables_;
  size_t totalBytes_ = 0;
};

}  // namespace modhost
