// Driving midi_to_cv in the suites: the library through modhost with patch
// values, MIDI and pin changes at clocks, the outputs' samples and the
// statuses and sleep requests the module made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"
#include "midi_messages.h"

namespace cv_test {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;
using modhost::TraceEntry;

// Pin names.
inline constexpr const char* kMidiIn = "MIDI In";
inline constexpr const char* kChannel = "Channel";
inline constexpr const char* kBendRange = "Bend Range";
inline constexpr const char* kPitch = "Pitch";
inline constexpr const char* kGate = "Gate";
inline constexpr const char* kVelocity = "Velocity";
inline constexpr const char* kAftertouch = "Aftertouch";
inline constexpr const char* kOutputs[] = {kPitch, kGate, kVelocity, kAftertouch};

using se_test::cc;
using se_test::channelPressure;
using se_test::keyPressure;
using se_test::noteOff;
using se_test::noteOn;
using se_test::programChange;

// A bend of `value` (0 to 16383) on `channel` (1 to 16).
inline uint32_t bend(int channel, uint32_t value) {
  return se_test::pitchBend(channel, value & 0x7F, value >> 7);
}

inline std::shared_ptr<modhost::Library> cvLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/midi_to_cv" +
                                SE_MODULE_SUFFIX);
}

// A choice's patch value or change, by item text ("All", "3", "12").
struct Setting {
  const char* pin;
  const char* item;
};

// What arrives at a clock: a MIDI message on "MIDI In", or a choice change.
struct Input {
  uint32_t clock = 0;
  uint32_t message = 0;
  const char* pin = nullptr;  // null: a MIDI message
  const char* item = nullptr;

  static Input midi(uint32_t clock, uint32_t message) { return {clock, message, nullptr, nullptr}; }
  static Input set(uint32_t clock, const char* pin, const char* item) {
    return {clock, 0, pin, item};
  }
};

inline std::unique_ptr<Instance> openCv(const std::vector<Setting>& patch = {},
                                        int32_t blockSize = 64, float sampleRate = 44100.0f) {
  auto instance = std::make_unique<Instance>(cvLibrary());
  for (const Setting& setting : patch) instance->setPin(setting.pin, PinValue::text(setting.item));
  instance->open(sampleRate, blockSize);
  return instance;
}

// Schedules `input` (clocks not before the instance's) and runs to `until`,
// or, without it, at least one block (and 64 samples) past the last input.
inline void play(Instance& instance, const std::vector<Input>& input, uint32_t until = 0) {
  uint32_t last = instance.clock();
  for (const Input& in : input) {
    if (in.pin == nullptr) {
      instance.scheduleMidi(in.clock, kMidiIn, in.message);
    } else {
      instance.schedule(in.clock, in.pin, PinValue::text(in.item));
    }
    last = std::max(last, in.clock);
  }
  if (until == 0) until = last + 1 + static_cast<uint32_t>(std::max(instance.blockSize(), 64));
  if (until > instance.clock()) instance.run(until - instance.clock());
}

inline std::vector<Input> midiAt(const std::vector<se_test::Timed>& messages) {
  std::vector<Input> input;
  for (const se_test::Timed& m : messages) input.push_back(Input::midi(m.clock, m.message));
  return input;
}

// The trace entries of one kind (and pin).
inline std::vector<TraceEntry> callsOf(const Instance& instance, Call call,
                                       const char* pin = nullptr) {
  std::vector<TraceEntry> result;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call == call && (pin == nullptr || entry.pinName == pin)) result.push_back(entry);
  }
  return result;
}

// The clocks of the statuses reported on an output; every one must be
// STREAM_ONE_CHANGE.
inline std::vector<uint32_t> statusClocks(const Instance& instance, const char* pin) {
  std::vector<uint32_t> clocks;
  for (const TraceEntry& entry : callsOf(instance, Call::sendStatus, pin)) {
    EXPECT_EQ(entry.status, STREAM_ONE_CHANGE) << pin << " at " << entry.clock;
    clocks.push_back(entry.clock);
  }
  return clocks;
}

// The clocks at which a recorded output differs from the sample before it
// (clock 0 counts when it differs from 0, the buffer's value before open).
inline std::vector<uint32_t> changeClocks(const std::vector<float>& samples) {
  std::vector<uint32_t> clocks;
  float before = 0.0f;
  for (size_t clock = 0; clock < samples.size(); ++clock) {
    if (samples[clock] != before) clocks.push_back(static_cast<uint32_t>(clock));
    before = samples[clock];
  }
  return clocks;
}

// The host clocks of the per-block calls that asked to sleep.
inline std::vector<uint32_t> sleepClocks(const Instance& instance) {
  std::vector<uint32_t> clocks;
  for (const TraceEntry& entry : callsOf(instance, Call::requestSleep)) {
    clocks.push_back(entry.hostClock);
  }
  return clocks;
}

// The nearest single-precision number to numerator / denominator, found
// without trusting a division: the float f nearest to the quotient computed
// in double, checked against the midpoints between f and its neighbours.
// Each midpoint has 25 significant bits and the denominator at most 28, so
// the products midpoint × denominator are exact in double and the
// comparisons with the numerator are exact.
inline float nearestFloat(int64_t numerator, int64_t denominator) {
  const double n = static_cast<double>(numerator);
  const double d = static_cast<double>(denominator);
  EXPECT_LT(std::abs(numerator), int64_t{1} << 53);
  EXPECT_LT(denominator, int64_t{1} << 28);
  float f = static_cast<float>(n / d);
  for (int step = 0; step < 4; ++step) {
    const double up = std::nextafter(f, INFINITY);
    const double down = std::nextafter(f, -INFINITY);
    const double upperMid = (static_cast<double>(f) + up) / 2.0;
    const double lowerMid = (static_cast<double>(f) + down) / 2.0;
    EXPECT_NE(n, upperMid * d) << "a tie: " << numerator << " / " << denominator;
    EXPECT_NE(n, lowerMid * d) << "a tie: " << numerator << " / " << denominator;
    if (n > upperMid * d) {
      f = static_cast<float>(up);
    } else if (n < lowerMid * d) {
      f = static_cast<float>(down);
    } else {
      return f;
    }
  }
  ADD_FAILURE() << "no nearest float found for " << numerator << " / " << denominator;
  return f;
}

}  // namespace cv_test
