/*
 * Turns the host's transport data into bar and beat output values. readTransport replaces unusable
 * fields first, so that the later steps can divide and round without checks; beatPosition then
 * converts quarter notes to beats, wholeBeat floors them, and countBars splits the result for
 * barValue and beatValue.
 */
#include "beat_counting.h"

#include <algorithm>
#include <cmath>

namespace transport_info {

namespace {

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// countBars divides by the numerator, so a zero must not get through.
int32_t signatureOrFallback(int32_t value) { return value >= 1 ? value : kFallbackSignature; }

}  // namespace

TransportReading readTransport(const SETimeInfo& info) {
  TransportReading reading;
  reading.samplePosition = finiteOrZero(info.samplePosition);
  reading.quarterNotes = finiteOrZero(info.quarterNotePosition);
  // Written so that a NaN fails the test too.
  reading.tempo = info.tempo > 0.0 && std::isfinite(info.tempo) ? info.tempo : kFallbackTempo;
  reading.numerator = signatureOrFallback(info.numerator);
  reading.denominator = signatureOrFallback(info.denominator);
  reading.playing = (info.flags & SE_TRANSPORT_PLAYING) != 0;
  return reading;
}

double beatPosition(double quarterNotes, int32_t denominator, double beatsAhead) {
  // A quarter note holds denominator / 4 beats: with denominator 8, 3 quarter notes are 8 * 3 *
  // 0.25 = 6 beats.
  const double beats =
      static_cast<double>(denominator) * quarterNotes * static_cast<double>(0.25f) + beatsAhead;
  // A NaN could only come from two overflows of opposite sign.
  return std::isnan(beats) ? 0.0 : std::clamp(beats, -kBeatLimit, kBeatLimit);
}

double beatStep(double tempo, int32_t denominator, double beatScale) {
  return tempo * static_cast<double>(denominator) * beatScale;
}

// Floors rather than truncates, so -0.5 lies in beat -1, not 0. The cast needs a finite value
// within the int64_t range.
int64_t wholeBeat(double beatPosition) { return static_cast<int64_t>(std::floor(beatPosition)); }

BarCount countBars(int64_t beat, int32_t barStartOffset, int32_t numerator) {
  BarCount count;
  // Widened before multiplying, so a large offset cannot overflow 32 bits.
  count.offsetBeat = beat + int64_t{barStartOffset} * numerator;
  // Floor division: beats before the first bar belong to bar -1, -2, ...
  count.bar = count.offsetBeat / numerator;
  // Beat -1 with numerator 4: the division truncates to 0, the remainder is -1, and the bar
  // becomes -1.
  if (count.offsetBeat % numerator < 0) --count.bar;
  return count;
}

float barValue(const BarCount& count) {
  return static_cast<float>(static_cast<double>(count.bar) * kTenth + kTenth);
}

float beatValue(const BarCount& count, int32_t numerator, int32_t beatOutputMode) {
  // Mode 0 keeps counting across bars; other modes restart in each one. Beat -1 in bar -1 of four
  // gives -1 + 4 = 3, the bar's last beat.
  const int64_t beat =
      beatOutputMode == 0 ? count.offsetBeat : count.offsetBeat - count.bar * numerator;
  return static_cast<float>(static_cast<double>(beat) * kTenth + kTenth);
}

}  // namespace transport_info
