// The volt scale of midi_to_cv's outputs: an audio sample v is 10 × v volts.
// Pitch is 1 V per octave with 0 V at 13.75 Hz (note 9, so note 69 is 5 V);
// velocity and pressure are 0 to 10 V. Every value is the single-precision
// number nearest to the exact one: it is a ratio of two integers, divided
// once in double precision and rounded once to float (which cannot land on
// the wrong side of a rounding boundary for denominators this small).
#pragma once

#include <cstdint>

namespace midi_to_cv {

// Pitch-bend values: 14 bits, 8192 the centre.
constexpr int32_t kBendCentre = 8192;
constexpr int32_t kBendMax = 16383;

// The most semitones "Bend Range" may bend by; a value outside its list is
// kept within 0 and this.
constexpr int32_t kMaxBendRange = 24;

// The note whose pitch is 0 V (13.75 Hz).
constexpr int32_t kZeroVoltNote = 9;

// The semitones a "Bend Range" choice value bends by.
int32_t bendRangeOf(int32_t choiceValue);

// The "Pitch" sample of `note` bent by `bend` (0 to 16383) over ±`range`
// semitones: ((note − 9) + range × b) / 120, where b is (bend − 8192) / 8192
// below the centre and (bend − 8192) / 8191 above it, so that both ends of
// the wheel bend by the whole range.
float pitchSample(int32_t note, int32_t bend, int32_t range);

// A 7-bit value (velocity, pressure) as a sample: value / 127, 1.0 at 127.
float levelSample(int32_t value);

}  // namespace midi_to_cv
