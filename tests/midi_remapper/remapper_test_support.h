// Driving midi_remapper in the suites: MIDI messages by name, the remapper's
// core with a sink that records what it sends, and the module library
// through modhost as a host drives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "instance.h"
#include "library.h"
#include "remapper.h"

// Readable records in test output.
namespace midi_remapper {

inline void PrintTo(const RemapRule& r, std::ostream* out) {
  auto flag = [](char c) { return c == 0 ? std::string("0") : std::string(1, c); };
  *out << "{" << r.channelIn << "," << r.statusIn << "," << r.data1MinIn << "," << r.data1MaxIn
       << "," << r.data2MinIn << "," << r.data2MaxIn << "," << flag(r.passFlag) << ","
       << r.channelOut << "," << r.statusOut << "," << r.data1MinOut << "," << r.data1MaxOut << ","
       << r.data2MinOut << "," << r.data2MaxOut << "," << flag(r.sourceFlag1) << ","
       << flag(r.sourceFlag2) << "}";
}

inline void PrintTo(const RemapMessage& m, std::ostream* out) {
  *out << "{kind " << m.kind << ", channel " << m.channel << ", " << m.data1 << ", " << m.data2
       << ", time " << m.time << "}";
}

}  // namespace midi_remapper

namespace remap_test {

using modhost::Instance;
using modhost::PinValue;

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
inline uint32_t noteOff(int channel, uint32_t note, uint32_t velocity) {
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
inline constexpr uint32_t kTimingClock = 0xF8;

// The same messages, all at one clock.
inline std::vector<Timed> at(uint32_t clock, const std::vector<uint32_t>& messages) {
  std::vector<Timed> timed;
  for (uint32_t message : messages) timed.push_back({clock, message});
  return timed;
}

// Messages at the clocks given, one each.
inline std::vector<Timed> timed(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<Timed> result;
  for (const auto& [clock, message] : pairs) result.push_back({clock, message});
  return result;
}

// The length a status byte gives a short message, or 0 for no status byte.
inline int messageLength(uint32_t status) {
  if (status < 0x80) return 0;
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 2;
    case 0xF0:
      if (status == 0xF1 || status == 0xF3) return 2;
      if (status == 0xF2) return 3;
      return 1;
    default:
      return 3;
  }
}

// A status byte, its data bytes with the top bit clear, every other byte 0.
inline bool wellFormed(uint32_t message) {
  const int length = messageLength(message & 0xFF);
  if (length == 0) return false;
  for (int i = 1; i < 4; ++i) {
    const uint32_t byte = (message >> (8 * i)) & 0xFF;
    if (i < length ? byte >= 0x80 : byte != 0) return false;
  }
  return true;
}

// ---- the core, with no host

struct Recorder : midi_remapper::MidiSink {
  std::vector<Timed> sent;
  void send(uint32_t clock, uint32_t message) override { sent.push_back({clock, message}); }
};

// The remapper's core with rules from texts; each message is received at
// its own clock, which is then the current clock.
class Core {
 public:
  explicit Core(const std::vector<std::string>& rules = {}) {
    for (size_t i = 0; i < rules.size(); ++i) {
      remapper.parseRule(static_cast<int32_t>(i), rules[i].c_str());
    }
  }
  std::vector<Timed> play(const std::vector<Timed>& input) {
    out.sent.clear();
    for (const Timed& message : input)
      remapper.receive(message.clock, message.message, message.clock);
    return out.sent;
  }

  Recorder out;
  midi_remapper::Remapper remapper{out};
};

// ---- the module through modhost

inline std::shared_ptr<modhost::Library> remapperLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/midi_remapper" +
                                SE_MODULE_SUFFIX);
}

inline std::string rulePin(size_t index) { return "Rule " + std::to_string(index + 1); }

// An instance with `rules` as the patch values of "Rule 1", "Rule 2", ...,
// opened at 44100 Hz.
inline std::unique_ptr<Instance> openRemapper(const std::vector<std::string>& rules,
                                              int32_t blockSize = 64) {
  auto instance = std::make_unique<Instance>(remapperLibrary());
  for (size_t i = 0; i < rules.size(); ++i) instance->setPin(rulePin(i), PinValue::text(rules[i]));
  instance->open(44100.0f, blockSize);
  return instance;
}

// What the module sent on "MIDI Out", in order.
inline std::vector<Timed> sentBy(const Instance& instance) {
  std::vector<Timed> sent;
  for (const modhost::MidiOutput& out : instance.midiOut()) {
    EXPECT_EQ(out.pin, 1) << "the only MIDI output is \"MIDI Out\"";
    sent.push_back({out.clock, out.message});
  }
  return sent;
}

// Schedules `input` on "MIDI In" (clocks not before the instance's) and runs
// at least one block past the last message.
inline void play(Instance& instance, const std::vector<Timed>& input) {
  uint32_t last = instance.clock();
  for (const Timed& message : input) {
    instance.scheduleMidi(message.clock, "MIDI In", message.message);
    last = std::max(last, message.clock);
  }
  instance.run(last + 1 - instance.clock() + static_cast<uint32_t>(instance.blockSize()));
}

// The module opened with `rules`, given `input`: what left on "MIDI Out".
inline std::vector<Timed> runModule(const std::vector<std::string>& rules,
                                    const std::vector<Timed>& input, int32_t blockSize = 64) {
  auto instance = openRemapper(rules, blockSize);
  play(*instance, input);
  return sentBy(*instance);
}

}  // namespace remap_test
