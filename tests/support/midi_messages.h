// MIDI short messages in the suites: a message at a sample clock, messages
// by name, and what makes one well-formed. The layout is the host's: status
// byte in bits 0 to 7, data 1 in bits 8 to 15, data 2 in bits 16 to 23.
#pragma once

#include <cstdint>
#include <iomanip>
#include <ostream>

#include "core/trace.h"

namespace se_test {

// A short message at a sample clock, as it arrives or leaves.
struct Timed {
  uint32_t clock = 0;
  uint32_t message = 0;
  bool operator==(const Timed&) const = default;
};

inline void PrintTo(const Timed& timed, std::ostream* out) {
  *out << "{" << timed.clock << ", 0x" << std::hex << std::setw(6) << std::setfill('0')
       << timed.message << std::dec << "}";
}

// ---- messages; `channel` is the MIDI channel, 1 to 16

inline uint32_t shortMessage(uint32_t status, uint32_t data1 = 0, uint32_t data2 = 0) {
  return status | data1 << 8 | data2 << 16;
}
inline uint32_t voice(uint32_t kind, int channel, uint32_t data1, uint32_t data2 = 0) {
  return shortMessage(kind | static_cast<uint32_t>(channel - 1), data1, data2);
}
inline uint32_t noteOff(int channel, uint32_t note, uint32_t velocity = 0) {
  return voice(0x80, channel, note, velocity);
}
inline uint32_t noteOn(int channel, uint32_t note, uint32_t velocity) {
  return voice(0x90, channel, note, velocity);
}
inline uint32_t keyPressure(int channel, uint32_t note, uint32_t pressure) {
  return voice(0xA0, channel, note, pressure);
}
inline uint32_t cc(int channel, uint32_t controller, uint32_t value) {
  return voice(0xB0, channel, controller, value);
}
// `program` as the byte carries it, 0 to 127.
inline uint32_t programChange(int channel, uint32_t program) {
  return voice(0xC0, channel, program);
}
inline uint32_t channelPressure(int channel, uint32_t pressure) {
  return voice(0xD0, channel, pressure);
}
inline uint32_t pitchBend(int channel, uint32_t low, uint32_t high) {
  return voice(0xE0, channel, low, high);
}

// A status byte, its data bytes with the top bit clear, every other byte 0.
inline bool wellFormed(uint32_t message) {
  const auto status = static_cast<uint8_t>(message & 0xFF);
  if (status < 0x80) return false;
  const int length = modhost::midiMessageLength(status);
  for (int i = 1; i < 4; ++i) {
    const uint32_t byte = (message >> (8 * i)) & 0xFF;
    if (i < length ? byte >= 0x80 : byte != 0) return false;
  }
  return true;
}

}  // namespace se_test
