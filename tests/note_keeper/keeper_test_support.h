// Driving note_keeper in the suites: MIDI messages by name, the module
// library through modhost with patch values and changes at clocks, and a
// listener that knows which (channel, note) pairs sound after the messages
// it has heard.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"
#include "midi_messages.h"

namespace keeper_test {

using modhost::Instance;
using modhost::PinValue;

// Pin names.
inline constexpr const char* kMidiIn = "MIDI In";
inline constexpr const char* kMemoryMode = "Memory Mode (Mono)";
inline constexpr const char* kVelocityMode = "Velocity Mode (Mono)";
inline constexpr const char* kMonoMode = "Mono Mode";
inline constexpr const char* kChannel = "Channel(1-16)";
inline constexpr const char* kNoteHold = "Note Hold";
inline constexpr const char* kVoices = "Voices in Unison";
inline constexpr const char* kVolumeMode = "Volume Adjust Mode";
inline constexpr const char* kVolumeAdjust = "Volume Adjust";
inline constexpr const char* kMonoModeOut = "Mono Mode:Midi_to_CV>";
inline constexpr const char* kArpStatus = ">Arp_Status";
inline constexpr const char* kVoicing = "SE Voicing System";
inline constexpr const char* kReset = "Reset/Panic";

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

inline uint32_t allNotesOff(int channel) { return cc(channel, 123, 0); }

// The same message on channels first to last, all at one clock: a note
// fanned out to unison voices under New(Restricted).
inline std::vector<Timed> onChannels(uint32_t clock, uint32_t message, int first, int last) {
  std::vector<Timed> result;
  for (int channel = first; channel <= last; ++channel) {
    result.push_back({clock, (message & ~0x0Fu) | static_cast<uint32_t>(channel - 1)});
  }
  return result;
}
inline std::vector<Timed> repeated(uint32_t clock, uint32_t message, int count) {
  return std::vector<Timed>(static_cast<size_t>(count), Timed{clock, message});
}
inline std::vector<Timed> operator+(std::vector<Timed> a, const std::vector<Timed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- the module through modhost

inline std::shared_ptr<modhost::Library> keeperLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/note_keeper" +
                                SE_MODULE_SUFFIX);
}

// A pin's patch value (before open) or change (at a clock), as a number:
// choice values, or volts for "Reset/Panic".
struct Setting {
  const char* pin;
  double value;
};

// What arrives at a clock: a MIDI message on "MIDI In", or a pin change.
struct Input {
  uint32_t clock = 0;
  uint32_t message = 0;
  const char* pin = nullptr;  // null: a MIDI message
  double value = 0.0;

  static Input midi(uint32_t clock, uint32_t message) { return {clock, message, nullptr, 0.0}; }
  static Input set(uint32_t clock, const char* pin, double value) { return {clock, 0, pin, value}; }
};

inline PinValue valueFor(const char* pin, double value) {
  return std::string(pin) == kReset ? PinValue::volts(value) : PinValue::number(value);
}

inline std::unique_ptr<Instance> openKeeper(const std::vector<Setting>& patch,
                                            int32_t blockSize = 64) {
  auto instance = std::make_unique<Instance>(keeperLibrary());
  for (const Setting& setting : patch)
    instance->setPin(setting.pin, valueFor(setting.pin, setting.value));
  instance->open(44100.0f, blockSize);
  return instance;
}

// Schedules `input` (clocks not before the instance's, in order) and runs at
// least one block past the last of it.
inline void play(Instance& instance, const std::vector<Input>& input) {
  uint32_t last = instance.clock();
  for (const Input& in : input) {
    if (in.pin == nullptr) {
      instance.scheduleMidi(in.clock, kMidiIn, in.message);
    } else {
      instance.schedule(in.clock, in.pin, valueFor(in.pin, in.value));
    }
    last = std::max(last, in.clock);
  }
  instance.run(last + 1 - instance.clock() + static_cast<uint32_t>(instance.blockSize()));
}

// What the module sent on "MIDI Out>", in order.
inline std::vector<Timed> sentBy(const Instance& instance) {
  std::vector<Timed> sent;
  for (const modhost::MidiOutput& out : instance.midiOut()) {
    EXPECT_EQ(out.pin, 1) << "the only MIDI output is \"MIDI Out>\"";
    sent.push_back({out.clock, out.message});
  }
  return sent;
}

// The module opened with `patch`, given `input`: what left on "MIDI Out>".
inline std::vector<Timed> runKeeper(const std::vector<Setting>& patch,
                                    const std::vector<Input>& input, int32_t blockSize = 64) {
  auto instance = openKeeper(patch, blockSize);
  play(*instance, input);
  return sentBy(*instance);
}

inline std::vector<Input> midiAt(const std::vector<Timed>& messages) {
  std::vector<Input> input;
  for (const Timed& m : messages) input.push_back(Input::midi(m.clock, m.message));
  return input;
}

// ---- what sounds

// The (channel, note) pairs a receiver holds on after the messages heard:
// a Note On with a velocity above 0 starts one; a Note Off or a Note On with
// velocity 0 ends it; All Notes Off (controller 123) ends every note of its
// channel.
class SoundingNotes {
 public:
  void hear(uint32_t message) {
    const uint32_t kind = message & 0xF0;
    const size_t channel = message & 0x0F;
    const uint32_t data1 = (message >> 8) & 0xFF;
    const uint32_t data2 = (message >> 16) & 0xFF;
    if (data1 > 127 || data2 > 127) return;  // no MIDI message: no receiver acts on it
    if (kind == 0x90 && data2 > 0) {
      on_[channel][data1] = true;
    } else if (kind == 0x80 || kind == 0x90) {
      on_[channel][data1] = false;
    } else if (kind == 0xB0 && data1 == 123) {
      on_[channel].fill(false);
    }
  }
  void hear(const std::vector<Timed>& messages) {
    for (const Timed& m : messages) hear(m.message);
  }

  // "channel/note" of every pair still sounding, e.g. "3/60" for channel 3.
  std::vector<std::string> sounding() const {
    std::vector<std::string> result;
    for (size_t channel = 0; channel < 16; ++channel) {
      for (size_t note = 0; note < 128; ++note) {
        if (on_[channel][note])
          result.push_back(std::to_string(channel + 1) + "/" + std::to_string(note));
      }
    }
    return result;
  }

 private:
  std::array<std::array<bool, 128>, 16> on_{};
};

inline std::vector<std::string> soundingAfter(const std::vector<Timed>& messages) {
  SoundingNotes notes;
  notes.hear(messages);
  return notes.sounding();
}

}  // namespace keeper_test
