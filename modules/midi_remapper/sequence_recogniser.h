// RPN and NRPN sequences assembled into single parameter messages before
// the rules see them. Two controllers select a 14-bit parameter number
// (99 and 98 for an NRPN, 101 and 100 for an RPN, MSB and LSB in either
// order), then data entry (6 and 38, in either order, or 6 alone), data
// increment (96) or decrement (97) sets its value. The controllers are held
// while the sequence is incomplete: a completed sequence is replaced by its
// parameter message, a broken one is replayed unchanged, in arrival order,
// before the message that broke it.
#pragma once

#include <cstdint>

#include "remap_types.h"

namespace midi_remapper {

class SequenceRecogniser {
 public:
  // The controllers a sequence can hold at once; a sixth replays the five
  // first (see hold).
  static constexpr int32_t kSlotCount = 5;

  // Whether message entry hands `m` here: a sequence is in progress, or m
  // selects half of a parameter number.
  bool takes(const RemapMessage& m) const;

  // Handles `m` in the current state; every message released (held
  // controllers, parameter messages, `m` itself) goes to `rules` with `now`,
  // the current sample clock.
  void handle(const RemapMessage& m, uint32_t now, RuleTarget& rules);

  // 0 idle, 1 half a parameter number held, 2 parameter number complete (or
  // a parameter message just made; the parameter stays selected), 3 half a
  // data entry held.
  int32_t state() const { return seqState; }
  int32_t heldCount() const { return replayCount; }

 private:
  void seqStart(const RemapMessage& m);
  void seqFlush(uint32_t now, RuleTarget& rules);
  void seqComplete(uint32_t now, RuleTarget& rules);
  // Idle: m starts a sequence if it selects a parameter number, else it
  // goes to the rules.
  void startOrApply(const RemapMessage& m, uint32_t now, RuleTarget& rules);
  // Appends m to the held controllers; true if there was room. With five
  // held, the five are replayed first and m is handled as by an idle
  // recogniser (false).
  bool hold(const RemapMessage& m, uint32_t now, RuleTarget& rules);

  void inNumberHalf(const RemapMessage& m, uint32_t now, RuleTarget& rules);      // state 1
  void inNumberComplete(const RemapMessage& m, uint32_t now, RuleTarget& rules);  // state 2
  void inDataHalf(const RemapMessage& m, uint32_t now, RuleTarget& rules);        // state 3

  int32_t seqKind = 0;  // KIND_NRPN or KIND_RPN; an increment or decrement kind while completing
  int32_t seqParam = 0;
  int32_t seqValue = 0;
  int32_t seqChannel = -1;
  uint32_t seqTime = 0;     // the time given to the parameter message
  int32_t replayCount = 0;  // controllers held in seqSlots, in arrival order
  int32_t seqState = 0;
  RemapMessage seqSlots[kSlotCount]{};
  bool seqMsbFirst = false;  // the parameter number began with its MSB (99 or 101)
  bool seqDataMsb = false;   // the data entry began with its MSB (6)
};

}  // namespace midi_remapper
