/*
 * Keeps a running play position in samples and in quarter notes and turns it into the time record
 * a module reads. The caller applies changes, calls startBlock to copy them into the record, then
 * calls advance with the block's length. Both apply and advance touch just the running values, so
 * the record holds still until the next startBlock.
 */
#include "transport.h"

#include <cmath>

namespace modhost {

Transport::Transport(const TransportState& initial, double sampleRate)
    : sampleRate_(sampleRate),
      playing_(initial.playing),
      tempo_(initial.tempo),
      numerator_(initial.numerator),
      denominator_(initial.denominator),
      ppq_(initial.ppq),
      samplePosition_(initial.samplePosition ? *initial.samplePosition
                                             : initial.ppq * 60.0 * sampleRate / initial.tempo) {
  // Fills the record so info() is usable at once. That call clears changed_, hence the flag is
  // raised again for the next record.
  startBlock();
  changed_ = true;
}

void Transport::apply(const TransportChange& change) {
  if (change.playing) playing_ = *change.playing;
  if (change.tempo) tempo_ = *change.tempo;
  if (change.numerator) numerator_ = *change.numerator;
  if (change.denominator) denominator_ = *change.denominator;
  if (change.ppq) ppq_ = *change.ppq;
  if (change.samplePosition) samplePosition_ = *change.samplePosition;
  // Runs after tempo_ is updated, so the new tempo counts: ppq 2 with tempo 60 at 48000 Hz lands
  // on sample 96000.
  if (change.ppq && !change.samplePosition) samplePosition_ = ppq_ * 60.0 * sampleRate_ / tempo_;
  if (change.samplePosition && !change.ppq) ppq_ = samplePosition_ * tempo_ / (60.0 * sampleRate_);
  changed_ = true;
}

const SETimeInfo& Transport::startBlock() {
  info_ = SETimeInfo{};
  info_.samplePosition = samplePosition_;
  info_.sampleRate = sampleRate_;
  info_.quarterNotePosition = ppq_;
  info_.tempo = tempo_;
  const double barLength = denominator_ > 0 ? numerator_ * 4.0 / denominator_ : 4.0;
  // In 3/4 a bar is 3 quarter notes long, so ppq 7.5 gives a bar start of 6.
  info_.barStartPosition = barLength > 0.0 ? std::floor(ppq_ / barLength) * barLength : 0.0;
  info_.numerator = numerator_;
  info_.denominator = denominator_;
  info_.flags = (playing_ ? SE_TRANSPORT_PLAYING : 0) | (changed_ ? SE_TRANSPORT_CHANGED : 0);
  changed_ = false;
  return info_;
}

void Transport::advance(int32_t samples) {
  if (!playing_) return;
  samplePosition_ += samples;
  ppq_ += samples * tempo_ / (60.0 * sampleRate_);
}

}  // namespace modhost
