// The host's transport: the time-information record a module reads through
// HC_TIME_INFO, for the first sample of each block.
#pragma once

#include <cstdint>
#include <optional>

#include "se_abi.h"

namespace modhost {

struct TransportState {
  bool playing = false;
  double tempo = 120.0;  // beats per minute
  int32_t numerator = 4;
  int32_t denominator = 4;
  double ppq = 0.0;                      // quarter-note position
  std::optional<double> samplePosition;  // nullopt: follows from ppq and tempo (0 if it cannot)
  bool operator==(const TransportState&) const = default;
};

// A change at some clock; fields left unset keep their value. Setting only
// one of ppq and samplePosition moves the other with it (at the current tempo;
// at a tempo of 0 or one that is not finite the other stands).
struct TransportChange {
  std::optional<bool> playing;
  std::optional<double> tempo;
  std::optional<int32_t> numerator;
  std::optional<int32_t> denominator;
  std::optional<double> ppq;
  std::optional<double> samplePosition;
  bool operator==(const TransportChange&) const = default;
};

// Holds the record for the current block. Changes take effect at the next
// block start (startBlock). While playing, every block advances the sample
// position by its length and the quarter-note position by
// length * tempo / (60 * sampleRate); while stopped both stand. Any value a
// record can hold is carried as given (a tempo of 0, a negative tempo, a
// signature of 0): at a tempo of 0 or one that is not finite the quarter notes
// stand while the samples run on, and no NaN comes from arithmetic on them.
class Transport {
 public:
  Transport(const TransportState& initial, double sampleRate);

  void apply(const TransportChange& change);
  // Makes the record for the block that starts now and returns it.
  const SETimeInfo& startBlock();
  void advance(int32_t samples);

  const SETimeInfo& info() const { return info_; }
  bool playing() const { return playing_; }

 private:
  // The position that goes with the other at the current tempo, or
  // `otherwise` when the tempo ties none to it or the result is NaN.
  double samplesAt(double ppq, double otherwise) const;
  double quarterNotesAt(double samples, double otherwise) const;

  double sampleRate_;
  bool playing_;
  double tempo_;
  int32_t numerator_;
  int32_t denominator_;
  double ppq_;
  double samplePosition_;
  bool changed_ = true;  // SE_TRANSPORT_CHANGED in the next record
  // The state has moved since info_ was made (a stopped transport that nothing
  // changed keeps its record, but for the flags).
  bool stale_ = true;
  SETimeInfo info_{};
};

}  // namespace modhost
