// The validator's random numbers: xoshiro256** seeded by splitmix64, with
// its own range functions, so that one seed gives the same numbers with every
// compiler and standard library (the <random> distributions are not
// specified bit for bit).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace modhost {

class Random {
 public:
  explicit Random(uint64_t seed);

  uint64_t next();
  // Uniform in [low, high]; low <= high.
  int64_t between(int64_t low, int64_t high);
  // Uniform in [0, 1).
  double unit();
  double real(double low, double high) { return low + (high - low) * unit(); }
  bool chance(double probability) { return unit() < probability; }
  // Uniform in the octaves of [low, high] (1 <= low <= high): small values
  // as likely as large ones.
  int64_t logUniform(int64_t low, int64_t high);
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(between(0, static_cast<int64_t>(items.size()) - 1))];
  }
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[static_cast<size_t>(between(0, static_cast<int64_t>(i) - 1))]);
    }
  }

 private:
  uint64_t state_[4];
};

// A seed for one purpose (a check's name, say) derived from the run's seed,
// so that a check's numbers do not depend on which checks ran before it.
uint64_t deriveSeed(uint64_t seed, std::string_view purpose);

}  // namespace modhost
