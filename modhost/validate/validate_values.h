// Random input values and MIDI messages for the processing checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pin_info.h"
#include "core/pin_values.h"
#include "validate/validate_random.h"

namespace modhost {

// A value for an input that is neither audio nor MIDI. Choice pins: a listed
// value mostly (sometimes as its item text), now and then a number the list
// does not hold; booleans; integers, the extremes included; floats; texts
// (see randomText). `damaged`: floats may be NaN or infinite.
PinValue randomInputValue(Random& random, const PinInfo& pin, bool damaged);

// A sample for an audio input: within the range text (or +/-1, i.e. +/-10 V,
// without one) mostly, sometimes beyond it. `damaged`: now and then NaN or an
// infinity.
float randomSample(Random& random, const PinInfo& pin, bool damaged);
std::vector<float> randomStream(Random& random, const PinInfo& pin, size_t length, bool damaged);

// Printable text: empty, short, or 300 characters long.
std::string randomText(Random& random);

// A short MIDI message (status in bits 0-7, data in 8-15 and 16-23): channel
// messages of every kind on every channel, data at the extremes, now and
// then a system message (real-time and common).
uint32_t randomMidiMessage(Random& random);

}  // namespace modhost
