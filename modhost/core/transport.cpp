#include "core/transport.h"

#include <cmath>

namespace modhost {

namespace {

// The tempo ties the quarter-note position to the sample position only when
// it is a finite number other than 0; otherwise a host holds the quarter notes
// where they are and derives neither position from the other.
bool tiesPositions(double tempo) { return std::isfinite(tempo) && tempo != 0.0; }

}  // namespace

Transport::Transport(const TransportState& initial, double sampleRate)
    : sampleRate_(sampleRate),
      playing_(initial.playing),
      tempo_(initial.tempo),
      numerator_(initial.numerator),
      denominator_(initial.denominator),
      ppq_(initial.ppq),
      samplePosition_(initial.samplePosition ? *initial.samplePosition
                                             : samplesAt(initial.ppq, 0.0)) {
  startBlock();
  changed_ = true;
}

double Transport::samplesAt(double ppq, double otherwise) const {
  if (!tiesPositions(tempo_)) return otherwise;
  const double samples = ppq * 60.0 * sampleRate_ / tempo_;
  return std::isnan(samples) ? otherwise : samples;
}

double Transport::quarterNotesAt(double samples, double otherwise) const {
  if (!tiesPositions(tempo_)) return otherwise;
  const double quarterNotes = samples * tempo_ / (60.0 * sampleRate_);
  return std::isnan(quarterNotes) ? otherwise : quarterNotes;
}

void Transport::apply(const TransportChange& change) {
  if (change.playing) playing_ = *change.playing;
  if (change.tempo) tempo_ = *change.tempo;
  if (change.numerator) numerator_ = *change.numerator;
  if (change.denominator) denominator_ = *change.denominator;
  if (change.ppq) ppq_ = *change.ppq;
  if (change.samplePosition) samplePosition_ = *change.samplePosition;
  if (change.ppq && !change.samplePosition) samplePosition_ = samplesAt(ppq_, samplePosition_);
  if (change.samplePosition && !change.ppq) ppq_ = quarterNotesAt(samplePosition_, ppq_);
  changed_ = true;
  stale_ = true;
}

const SETimeInfo& Transport::startBlock() {
  if (!stale_) {
    info_.flags = (playing_ ? SE_TRANSPORT_PLAYING : 0) | (changed_ ? SE_TRANSPORT_CHANGED : 0);
    changed_ = false;
    return info_;
  }
  stale_ = false;
  info_ = SETimeInfo{};
  info_.samplePosition = samplePosition_;
  info_.sampleRate = sampleRate_;
  info_.quarterNotePosition = ppq_;
  info_.tempo = tempo_;
  // A bar of numerator * 4 / denominator quarter notes; a signature that
  // gives no positive length, or a position that is not finite, has its bar
  // start at 0.
  const double barLength = denominator_ > 0 ? numerator_ * 4.0 / denominator_ : 4.0;
  info_.barStartPosition =
      barLength > 0.0 && std::isfinite(ppq_) ? std::floor(ppq_ / barLength) * barLength : 0.0;
  info_.numerator = numerator_;
  info_.denominator = denominator_;
  info_.flags = (playing_ ? SE_TRANSPORT_PLAYING : 0) | (changed_ ? SE_TRANSPORT_CHANGED : 0);
  changed_ = false;
  return info_;
}

void Transport::advance(int32_t samples) {
  if (!playing_) return;
  stale_ = true;
  samplePosition_ += samples;
  if (!tiesPositions(tempo_)) return;
  // A step too large for a double would turn an infinite position into NaN.
  const double step = samples * tempo_ / (60.0 * sampleRate_);
  if (std::isfinite(step)) ppq_ += step;
}

}  // namespace modhost
