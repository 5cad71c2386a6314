/*
 * Produces repeatable pseudo-random numbers from one 64-bit seed. The constructor stretches the
 * seed into four state words and next() advances them; the range and fraction draws all reduce its
 * output, so the order of calls decides which value each caller gets. deriveSeed gives a seed for
 * a separate sequence without touching any generator.
 */
#include "validate/validate_random.h"

#include <algorithm>

namespace modhost {
namespace {

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t rotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

}  // namespace

Random::Random(uint64_t seed) {
  for (uint64_t& word : state_) word = splitmix64(seed);
}

uint64_t Random::next() {
  const uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotateLeft(state_[3], 45);
  return result;
}

int64_t Random::between(int64_t low, int64_t high) {
  // Unsigned subtraction keeps a wide range from overflowing: -2 to 3 gives 6, and the full range
  // wraps to 0, which % could not take.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  if (span == 0) return static_cast<int64_t>(next());  // the whole 64-bit range
  return low + static_cast<int64_t>(next() % span);
}

double Random::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

int64_t Random::logUniform(int64_t low, int64_t high) {
  // An octave first, then a value in it: integers only, so every platform
  // draws the same values.
  auto octave = [](int64_t value) { return 63 - __builtin_clzll(static_cast<uint64_t>(value)); };
  const int bits = static_cast<int>(between(octave(low), octave(high)));
  // Clips the octave to the limits: 5 to 100 draws bits from 2 to 6, giving 5 to 7 for 2 and 64 to
  // 100 for 6.
  const int64_t first = std::max(low, int64_t{1} << bits);
  const int64_t last = std::min(high, (int64_t{1} << (bits + 1)) - 1);
  return between(first, last);
}

uint64_t deriveSeed(uint64_t seed, std::string_view purpose) {
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : purpose) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  uint64_t state = seed ^ hash;
  return splitmix64(state);
}

}  // namespace modhost
