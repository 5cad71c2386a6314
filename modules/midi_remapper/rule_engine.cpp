/*
 * Runs messages through the rules and sends what comes out. A table of rule bit masks, by message
 * kind and channel, narrows the search; the data ranges are then tested rule by rule in index
 * order. A result is either packed into one short message or, for a parameter kind, split into
 * controllers that go through the rules again up to a fixed depth. The table is derived from the
 * rule set, so rulesChanged must run after every rule edit, or matching goes on with the old
 * status and channel fields.
 */
#include "rule_engine.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace midi_remapper {
namespace {

// One bound of a data test: both ends "*" pass everything, one end "*"
// leaves that side open, and a minimum above the maximum passes nothing.
bool inRange(int32_t value, int32_t min, int32_t max) {
  if (min != RULE_ANY && value < min) return false;
  if (max != RULE_ANY && value > max) return false;
  return true;
}

// A plain NRPN or RPN rule also takes the increments and decrements of its own family. The reverse
// does not hold: a rule for KIND_RPN_INC matches that kind alone.
bool statusMatches(int32_t kind, int32_t statusIn) {
  if (statusIn == RULE_ANY) return true;
  if (kind == statusIn) return true;
  if (statusIn == KIND_NRPN) return kind == KIND_NRPN_INC || kind == KIND_NRPN_DEC;
  if (statusIn == KIND_RPN) return kind == KIND_RPN_INC || kind == KIND_RPN_DEC;
  return false;
}

// Scaling works on numbers within +/-2^24, far beyond any MIDI value, so
// that its products stay exact in 64 bits.
constexpr int64_t kScaleLimit = int64_t{1} << 24;
int64_t limited(int32_t value) { return std::clamp<int64_t>(value, -kScaleLimit, kScaleLimit); }

// Needed because a value far outside a narrow In range is extrapolated, and the result can then
// exceed 32 bits.
int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// floor(numerator / denominator) for a positive denominator. MIDI's own
// ranges fit 32 bits, where division is several times cheaper than in 64 on
// many processors.
int64_t floorDivide(int64_t numerator, int64_t denominator) {
  constexpr int64_t kNarrow = std::numeric_limits<int32_t>::max();
  if (numerator >= -kNarrow && numerator <= kNarrow && denominator <= kNarrow) {
    const auto n = static_cast<int32_t>(numerator), d = static_cast<int32_t>(denominator);
    // Integer division truncates towards zero, so an inexact negative quotient is one too high: -7
    // / 2 gives -3 and is corrected to -4.
    return n / d - (n % d != 0 && n < 0 ? 1 : 0);
  }
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) --quotient;
  return quotient;
}

// The bodies of scaleValue and packMessage, here so that the engine's own
// calls are inlined.
int32_t scale(int32_t v, int32_t inMin, int32_t inMax, int32_t outMin, int32_t outMax) {
  // The order of these tests matters. One "*" among the Out ends is enough to keep the value, and
  // this must be settled before 129 could be taken for a number.
  if (outMin == RULE_ANY || outMax == RULE_ANY) return v;
  if (outMin == outMax) return outMin;
  // Equal In ends leave no span to divide by.
  if (inMin == inMax) return outMin;
  const int64_t lo = limited(inMin == RULE_ANY ? 0 : inMin);
  const int64_t hi = limited(inMax == RULE_ANY ? 127 : inMax);
  // Ends that differ as written can meet once "*" is replaced, such as "*" and 0, so this second
  // test keeps the denominator from being zero.
  if (lo == hi) return outMin;

  // outMin + floor((v - lo) / (hi - lo) * (outMax - outMin) + 1/2), exactly.
  int64_t numerator = (limited(v) - lo) * (limited(outMax) - limited(outMin));
  // The span is negative when, for example, the In range is 200 to "*", giving 127 - 200 = -73.
  // Flipping both signs keeps the quotient and meets floorDivide's need for a positive
  // denominator.
  int64_t denominator = hi - lo;
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  // Doubling both parts adds the half without fractions. For 96 scaled from 65-127 to 0-127: the
  // numerator is 31 * 127 = 3937 and the denominator 62, so (7874 + 62) / 124 = 64, the exact 63.5
  // rounded up.
  return saturated(limited(outMin) + floorDivide(2 * numerator + denominator, 2 * denominator));
}

// Returns false and leaves *message untouched for a kind that is no channel-voice status. Clamping
// keeps an oversized number out of the neighbouring byte: a data1 of 300 becomes 127. Controller 5
// with value 127 on channel 0 packs to 0x7F05B0.
bool pack(const RemapMessage& m, uint32_t* message) {
  if (!isChannelVoiceKind(m.kind)) return false;
  const bool oneDataByte = m.kind == KIND_PROGRAM_CHANGE || m.kind == KIND_CHANNEL_PRESSURE;
  const auto channel = static_cast<uint32_t>(std::clamp(m.channel, 0, 15));
  const auto data1 = static_cast<uint32_t>(std::clamp(m.data1, 0, 127));
  const auto data2 = oneDataByte ? 0u : static_cast<uint32_t>(std::clamp(m.data2, 0, 127));
  *message = static_cast<uint32_t>(m.kind) | channel | data1 << 8 | data2 << 16;
  return true;
}

}  // namespace

bool matchRule(const RemapMessage& m, const RemapRule& r) {
  return statusMatches(m.kind, r.statusIn) &&
         (r.channelIn == RULE_ANY || r.channelIn == m.channel) &&
         inRange(m.data1, r.data1MinIn, r.data1MaxIn) &&
         inRange(m.data2, r.data2MinIn, r.data2MaxIn);
}

namespace {

// The part of matchRule that the candidates table cannot answer in advance.
bool dataMatches(const RemapMessage& m, const RemapRule& r) {
  return inRange(m.data1, r.data1MinIn, r.data1MaxIn) &&
         inRange(m.data2, r.data2MinIn, r.data2MaxIn);
}

// The index of the candidates table for a kind: the seven channel-voice
// kinds, then the six parameter kinds; -1 for anything else.
int32_t kindSlot(int32_t kind) {
  // Note On, 0x90, gives 9 - 8 = slot 1. KIND_RPN_DEC takes the last slot and KIND_NRPN the one
  // five before it. rulesChanged maps slots back to kinds, so the two must agree.
  if (isChannelVoiceKind(kind)) return (kind >> 4) - (KIND_NOTE_OFF >> 4);
  if (isParameterKind(kind)) return kKindSlots - 1 - (KIND_RPN_DEC - kind);
  return -1;
}

// Kept in ascending status order, because the position in this list is the slot kindSlot computes.
constexpr int32_t kChannelVoiceKinds[] = {
    KIND_NOTE_OFF,       KIND_NOTE_ON,          KIND_KEY_PRESSURE, KIND_CONTROL_CHANGE,
    KIND_PROGRAM_CHANGE, KIND_CHANNEL_PRESSURE, KIND_PITCH_BEND};

}  // namespace

// Does not check that the rule matches; the caller has done so. Out numbers are not limited here
// but when the result is packed or split.
RemapMessage transformMessage(const RemapMessage& m, const RemapRule& r) {
  RemapMessage o;
  o.time = m.time;
  o.kind = r.statusOut == RULE_ANY ? m.kind : r.statusOut;
  o.channel = r.channelOut == RULE_ANY ? m.channel : r.channelOut;

  // '<': data 1 made from data 2 (with its In range); '>': the reverse.
  const bool firstFromSecond = r.sourceFlag1 == '<' || r.sourceFlag2 == '<';
  // Either flag position is accepted, and both directions may be set together. Both data values
  // are read from m, never from o, so with "*" Out fields the pair 60, 100 comes out as 100, 60.
  const bool secondFromFirst = r.sourceFlag1 == '>' || r.sourceFlag2 == '>';
  o.data1 = firstFromSecond
                ? scale(m.data2, r.data2MinIn, r.data2MaxIn, r.data1MinOut, r.data1MaxOut)
                : scale(m.data1, r.data1MinIn, r.data1MaxIn, r.data1MinOut, r.data1MaxOut);
  o.data2 = secondFromFirst
                ? scale(m.data1, r.data1MinIn, r.data1MaxIn, r.data2MinOut, r.data2MaxOut)
                : scale(m.data2, r.data2MinIn, r.data2MaxIn, r.data2MinOut, r.data2MaxOut);
  return o;
}

int32_t scaleValue(int32_t v, int32_t inMin, int32_t inMax, int32_t outMin, int32_t outMax) {
  return scale(v, inMin, inMax, outMin, outMax);
}

bool packMessage(const RemapMessage& m, uint32_t* message) { return pack(m, message); }

void RuleEngine::applyRules(const RemapMessage& m, uint32_t now) { apply(m, now, 0); }

// The parameter message itself is not matched against the rules here; it goes straight to being
// split into controllers.
void RuleEngine::emitParameter(const RemapMessage& p, uint32_t now) { emit(p, now, 0); }

void RuleEngine::rulesChanged() {
  // The limit keeps the loop inside the rule array whatever highestRule holds.
  const int32_t last = std::clamp(rules_.highestRule, 0, kRuleCount - 1);
  for (int32_t slot = 0; slot < kKindSlots; ++slot) {
    const int32_t kind = slot < 7 ? kChannelVoiceKinds[slot] : KIND_NRPN + (slot - 7);
    for (int32_t channel = 0; channel < 16; ++channel) {
      uint16_t rules = 0;
      for (int32_t i = 0; i <= last; ++i) {
        const RemapRule& r = rules_.rules[i];
        if (statusMatches(kind, r.statusIn) &&
            (r.channelIn == RULE_ANY || r.channelIn == channel)) {
          // Bit i stands for rule i, so rules 0 and 3 give the mask 9. Ten rules fit in the 16
          // bits.
          rules |= static_cast<uint16_t>(1u << i);
        }
      }
      candidates_[slot][channel] = rules;
    }
  }
}

uint32_t RuleEngine::candidatesFor(const RemapMessage& m) const {
  const int32_t slot = kindSlot(m.kind);
  if (slot >= 0 && m.channel >= 0 && m.channel < 16) return candidates_[slot][m.channel];
  // No message the remapper makes gets here; any other is tested rule by rule.
  uint32_t rules = 0;
  const int32_t last = std::clamp(rules_.highestRule, 0, kRuleCount - 1);
  for (int32_t i = 0; i <= last; ++i) {
    if (matchRule(m, rules_.rules[i])) rules |= 1u << i;
  }
  return rules;
}

void RuleEngine::apply(const RemapMessage& m, uint32_t now, int32_t depth) {
  // Only the rules whose status and channel tests pass are visited, in
  // order; most messages meet few of them.
  for (uint32_t rules = candidatesFor(m); rules != 0; rules &= rules - 1) {
    // The lowest set bit is the lowest rule index, and the loop step clears it, so the mask 9
    // visits rule 0 and then rule 3. Each rule sees the original m, not the result of an earlier
    // rule.
    const RemapRule& rule = rules_.rules[std::countr_zero(rules)];
    if (!dataMatches(m, rule)) continue;
    // A discard also drops the original and skips the later rules, but what earlier passing rules
    // sent has already gone out.
    if (rule.statusOut == KIND_DISCARD) return;
    output(transformMessage(m, rule), now, depth);
    // Only 'N' stops here; 'Y' and the unset 0 let later rules see the message too.
    if (rule.passFlag == 'N') return;
  }
  // Reached when no rule matched or each match passed the message on, so the original follows the
  // messages made from it.
  output(m, now, depth);
}

void RuleEngine::output(const RemapMessage& o, uint32_t now, int32_t depth) {
  if (isParameterKind(o.kind)) {
    emit(o, now, depth);
  } else {
    sendPacked(o, now);
  }
}

void RuleEngine::emit(const RemapMessage& p, uint32_t now, int32_t depth) {
  const bool rpn = isRpnKind(p.kind);
  const int32_t number = std::clamp(p.data1, 0, kParameterMax);
  struct Controller {
    int32_t number, value;
  };
  // The number must be selected before the data controllers. NRPN 300 with value 1000 becomes CC
  // 99 = 2, 98 = 44, 6 = 7, 38 = 104.
  Controller controllers[4] = {{rpn ? CC_RPN_MSB : CC_NRPN_MSB, number / 128},
                               {rpn ? CC_RPN_LSB : CC_NRPN_LSB, number % 128}};
  int32_t count = 2;
  if (p.kind == KIND_NRPN || p.kind == KIND_RPN) {
    const int32_t value = std::clamp(p.data2, 0, kParameterMax);
    controllers[count++] = {CC_DATA_ENTRY_MSB, value / 128};
    controllers[count++] = {CC_DATA_ENTRY_LSB, value % 128};
  } else {
    const bool increment = p.kind == KIND_NRPN_INC || p.kind == KIND_RPN_INC;
    controllers[count++] = {increment ? CC_DATA_INCREMENT : CC_DATA_DECREMENT,
                            std::clamp(p.data2, 0, 127)};
  }

  RemapMessage cc;
  cc.kind = KIND_CONTROL_CHANGE;
  cc.channel = std::clamp(p.channel, 0, 15);
  // The controllers share one time, so their order rests on the order of sending.
  cc.time = std::max(p.time, now);
  for (int32_t i = 0; i < count; ++i) {
    cc.data1 = controllers[i].number;
    cc.data2 = controllers[i].value;
    // Controllers meet the rules again, so a rule can change or drop one. A rule turning control
    // changes into parameter messages would recurse without end; at the depth limit they are sent
    // unmatched.
    if (depth < kMaxReentry) {
      apply(cc, now, depth + 1);
    } else {
      sendPacked(cc, now);
    }
  }
}

void RuleEngine::sendPacked(const RemapMessage& o, uint32_t now) {
  uint32_t message = 0;
  // A result whose kind cannot be packed sends nothing.
  if (pack(o, &message)) out_.send(std::max(o.time, now), message);
}

}  // namespace midi_remapper
