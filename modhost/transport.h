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
  std::optional<double> samplePosition;  // nullopt: follows from ppq and tempo
  bool operator==(const TransportState&) const = default;
};

// A change at some clock; fields left unset keep their value. Setting only
// one of ppq and samplePosition moves the other with it (at the current tempo).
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
// length * tempo / (60 * sampleRate); while stopped both stand.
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
  double sampleRate_;
  bool playing_;
  double tempo_;
  int32_t numerator_;
  int32_t denominator_;
  double ppq_;
  double samplePosition_;
  bool changed_ = true;  // SE_TRANSPORT_CHANGED in the next record
  SETimeInfo info_{};
};

}  // namespace modhost
