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

#include "core/instance.h"
#include "core/library.h"
#include "midi_messages.h"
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

// Messages by name, Timed and wellFormed (tests/support/midi_messages.h).
using se_test::cc;
using se_test::channelPressure;
using se_test::keyPressure;
using se_test::noteOff;
using se_test::noteOn;
using se_test::pitchBend;
using se_test::programChange;
using se_test::shortMessage;
using se_test::Timed;
using se_test::voice;
using se_test::wellFormed;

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
