#include "cv_scale.h"

#include <algorithm>

namespace midi_to_cv {

int32_t bendRangeOf(int32_t choiceValue) { return std::clamp(choiceValue, 0, kMaxBendRange); }

float pitchSample(int32_t note, int32_t bend, int32_t range) {
  // In semitones × span: the note, plus the bend's share of the range.
  const int64_t span = bend > kBendCentre ? kBendMax - kBendCentre : kBendCentre;
  const int64_t numerator =
      int64_t{note - kZeroVoltNote} * span + int64_t{range} * (bend - kBendCentre);
  // 12 semitones a volt, 10 volts a sample.
  const int64_t denominator = 120 * span;
  return static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));
}

float levelSample(int32_t value) { return static_cast<float>(static_cast<double>(value) / 127.0); }

}  // namespace midi_to_cv
