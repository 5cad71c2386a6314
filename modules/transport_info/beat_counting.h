// Counting bars and beats from the host's transport: the record as the module
// uses it (with substitutes for values no host means), the position in beats
// of the time signature, and the bar and beat numbers the outputs carry.
#pragma once

#include <cstdint>

#include "se_abi.h"

namespace transport_info {

// The single-precision 0.1 of the volt scale, as a double.
inline constexpr double kTenth = static_cast<double>(0.1f);

// Tempo and time signature used when the host's own make no sense.
inline constexpr double kFallbackTempo = 120.0;
inline constexpr int32_t kFallbackSignature = 4;

// Beat positions are held within this many beats of the song's start, so
// that whole beats and bars stay exact integers.
inline constexpr double kBeatLimit = 2147483648.0;  // 2^31

// The fields of the host's record the module reads, copied out of it.
struct TransportReading {
  double samplePosition = 0.0;
  double quarterNotes = 0.0;
  double tempo = kFallbackTempo;
  int32_t numerator = kFallbackSignature;
  int32_t denominator = kFallbackSignature;
  bool playing = false;
};

// Copies the record. A tempo that is not a positive finite number is taken as
// 120; a numerator or denominator below 1 as 4; a position that is not finite
// as 0. The record itself is left as it is.
TransportReading readTransport(const SETimeInfo& info);

// The position in beats of the time signature (eighths in 6/8), moved on by
// `beatsAhead`, held within kBeatLimit beats of 0.
double beatPosition(double quarterNotes, int32_t denominator, double beatsAhead);

// Beats of the time signature per sample at this tempo and rate.
double beatStep(double tempo, int32_t denominator, double beatScale);

// floor(beatPosition): the beat the position lies in.
int64_t wholeBeat(double beatPosition);

// A whole beat counted into bars, with the bar offset applied. The
// numerator is at least 1 (readTransport sees to it).
struct BarCount {
  int64_t offsetBeat = 0;  // beats since the first bar's first beat
  int64_t bar = 0;         // 0 for the first bar
};
BarCount countBars(int64_t beat, int32_t barStartOffset, int32_t numerator);

// "BAR": the bar number (first bar 1) times 0.1.
float barValue(const BarCount& count);

// "BEAT": the beat number (first beat 1) times 0.1, counted through the song
// (Track, mode 0) or within the bar (Bar, any other mode).
float beatValue(const BarCount& count, int32_t numerator, int32_t beatOutputMode);

}  // namespace transport_info
