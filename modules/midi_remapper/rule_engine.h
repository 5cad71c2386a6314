// The rules at work: a message is matched against rules 0 to highestRule in
// order; each matching rule sends its rewritten message (new channel and
// status, data mapped from an In range onto an Out range, data optionally
// taken from the other field) and says whether the scan goes on; the
// incoming message leaves last unless a rule held it back. Parameter
// messages leave as their controller sequences, which pass through the rules
// once more.
#pragma once

#include <cstdint>

#include "remap_types.h"

namespace midi_remapper {

// True when `m` passes all four tests of `r`: status, channel, data 1 and
// data 2. A Status In of "*" matches every kind, the parameter kinds too.
bool matchRule(const RemapMessage& m, const RemapRule& r);

// The message rule `r` makes of `m`; its time is m's.
RemapMessage transformMessage(const RemapMessage& m, const RemapRule& r);

// `v` mapped from the In range onto the Out range, rounded to the nearest
// integer with exact halves rounded upward. An Out end of "*" keeps `v`; an
// Out range of one value, or an In range whose ends coincide, gives outMin.
// An In end of "*" stands for 0 (minimum) or 127 (maximum). The result is
// not limited to the Out range.
int32_t scaleValue(int32_t v, int32_t inMin, int32_t inMax, int32_t outMin, int32_t outMax);

// The short message of a channel-voice `m`: channel limited to 0..15, data
// to 0..127, and data 2 of a program change or channel pressure 0. False
// (nothing to send) for any other kind.
bool packMessage(const RemapMessage& m, uint32_t* message);

// Controllers generated from a parameter message go through the rules once;
// the controllers of a parameter message that the rules made of a generated
// controller are sent as they stand. So no rule set loops, and nothing it
// makes is lost.
constexpr int32_t kMaxReentry = 1;

// The kinds a message can have: seven channel-voice and six parameter kinds.
constexpr int32_t kKindSlots = 13;

class RuleEngine final : public RuleTarget {
 public:
  RuleEngine(const RuleSet& rules, MidiSink& out) : rules_(rules), out_(out) { rulesChanged(); }

  // Rebuilds the engine's index of the rules; call it after any change to a
  // rule record or to highestRule (status time, never per message).
  void rulesChanged();

  // Runs `m` through the rules and sends what results, each message at the
  // later of its own time and `now`, the current sample clock.
  void applyRules(const RemapMessage& m, uint32_t now) override;

  // Sends a parameter message as its controller sequence (number MSB, LSB,
  // then 6 and 38, or 96, or 97) on its channel, through the rules. Numbers
  // and values are limited to 0..16383, the step of an increment or
  // decrement to 0..127, the channel to 0..15.
  void emitParameter(const RemapMessage& p, uint32_t now);

 private:
  void apply(const RemapMessage& m, uint32_t now, int32_t depth);
  void emit(const RemapMessage& p, uint32_t now, int32_t depth);
  void output(const RemapMessage& o, uint32_t now, int32_t depth);
  void sendPacked(const RemapMessage& o, uint32_t now);
  uint32_t candidatesFor(const RemapMessage& m) const;

  const RuleSet& rules_;
  MidiSink& out_;
  // Bit i set: rule i (up to highestRule) passes the status and channel
  // tests for this kind and channel, so only its data ranges remain to test.
  uint16_t candidates_[kKindSlots][16]{};
};

}  // namespace midi_remapper
