#include "rule_engine.h"

#include <algorithm>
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

int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// floor(numerator / denominator) for a positive denominator.
int64_t floorDivide(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) --quotient;
  return quotient;
}

// The bodies of scaleValue and packMessage, here so that the engine's own
// calls are inlined.
int32_t scale(int32_t v, int32_t inMin, int32_t inMax, int32_t outMin, int32_t outMax) {
  if (outMin == RULE_ANY || outMax == RULE_ANY) return v;
  if (outMin == outMax) return outMin;
  if (inMin == inMax) return outMin;
  const int64_t lo = limited(inMin == RULE_ANY ? 0 : inMin);
  const int64_t hi = limited(inMax == RULE_ANY ? 127 : inMax);
  if (lo == hi) return outMin;

  // outMin + floor((v - lo) / (hi - lo) * (outMax - outMin) + 1/2), exactly.
  int64_t numerator = (limited(v) - lo) * (limited(outMax) - limited(outMin));
  int64_t denominator = hi - lo;
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  return saturated(limited(outMin) + floorDivide(2 * numerator + denominator, 2 * denominator));
}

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

// The first of rules `from` to `last` that matches `m`, or last + 1. The
// scan is kept apart from what a matching rule then does, and unrolled (ten
// rules at most), so that a rule that misses costs a few compares and no
// taken branch; most rules miss most messages.
int32_t firstMatch(const RemapMessage& m, const RemapRule* rules, int32_t from, int32_t last) {
#pragma GCC unroll 10
  for (int32_t i = from; i <= last; ++i) {
    if (matchRule(m, rules[i])) return i;
  }
  return last + 1;
}

}  // namespace

RemapMessage transformMessage(const RemapMessage& m, const RemapRule& r) {
  RemapMessage o;
  o.time = m.time;
  o.kind = r.statusOut == RULE_ANY ? m.kind : r.statusOut;
  o.channel = r.channelOut == RULE_ANY ? m.channel : r.channelOut;

  // '<': data 1 made from data 2 (with its In range); '>': the reverse.
  const bool firstFromSecond = r.sourceFlag1 == '<' || r.sourceFlag2 == '<';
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

void RuleEngine::emitParameter(const RemapMessage& p, uint32_t now) { emit(p, now, 0); }

void RuleEngine::apply(const RemapMessage& m, uint32_t now, int32_t depth) {
  // The records are read afresh for every message; only their address is
  // kept in a local, which the compiler need not read again after each send.
  const RemapRule* const rules = rules_.rules;
  const int32_t last = std::min(rules_.highestRule, kRuleCount - 1);
  for (int32_t i = firstMatch(m, rules, 0, last); i <= last;
       i = firstMatch(m, rules, i + 1, last)) {
    const RemapRule& rule = rules[i];
    if (rule.statusOut == KIND_DISCARD) return;
    output(transformMessage(m, rule), now, depth);
    if (rule.passFlag == 'N') return;
  }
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
  cc.time = std::max(p.time, now);
  for (int32_t i = 0; i < count; ++i) {
    cc.data1 = controllers[i].number;
    cc.data2 = controllers[i].value;
    if (depth < kMaxReentry) {
      apply(cc, now, depth + 1);
    } else {
      sendPacked(cc, now);
    }
  }
}

void RuleEngine::sendPacked(const RemapMessage& o, uint32_t now) {
  uint32_t message = 0;
  if (pack(o, &message)) out_.send(std::max(o.time, now), message);
}

}  // namespace midi_remapper
