// What the remapper's parser, engine and recogniser share: the parsed rule,
// the working form of one message, and the kinds and numbers both carry.
// Nothing here depends on the host or its kit.
#pragma once

#include <cstdint>

namespace midi_remapper {

// Ten rules, one per "Rule n" pin.
constexpr int32_t kRuleCount = 10;

// A "*" field: any value in an In field, no change in an Out field. Every
// number field that holds 129 behaves as "*".
constexpr int32_t RULE_ANY = 129;

// Message kinds: the status byte without its channel bits for the seven
// channel-voice messages, and the parameter kinds assembled from (or sent
// as) controller sequences.
constexpr int32_t KIND_DISCARD = 0;  // Status Out: drop the message; Status In: matches nothing
constexpr int32_t KIND_NOTE_OFF = 0x80;
constexpr int32_t KIND_NOTE_ON = 0x90;
constexpr int32_t KIND_KEY_PRESSURE = 0xA0;
constexpr int32_t KIND_CONTROL_CHANGE = 0xB0;
constexpr int32_t KIND_PROGRAM_CHANGE = 0xC0;
constexpr int32_t KIND_CHANNEL_PRESSURE = 0xD0;
constexpr int32_t KIND_PITCH_BEND = 0xE0;
constexpr int32_t KIND_NRPN = 300;
constexpr int32_t KIND_NRPN_INC = 301;
constexpr int32_t KIND_NRPN_DEC = 302;
constexpr int32_t KIND_RPN = 303;
constexpr int32_t KIND_RPN_INC = 304;
constexpr int32_t KIND_RPN_DEC = 305;

constexpr bool isParameterKind(int32_t kind) { return kind >= KIND_NRPN && kind <= KIND_RPN_DEC; }
constexpr bool isRpnKind(int32_t kind) { return kind >= KIND_RPN && kind <= KIND_RPN_DEC; }
constexpr bool isChannelVoiceKind(int32_t kind) {
  return kind >= KIND_NOTE_OFF && kind <= KIND_PITCH_BEND && (kind & 0x0F) == 0;
}

// The controllers of parameter sequences.
constexpr int32_t CC_DATA_ENTRY_MSB = 6;
constexpr int32_t CC_DATA_ENTRY_LSB = 38;
constexpr int32_t CC_DATA_INCREMENT = 96;
constexpr int32_t CC_DATA_DECREMENT = 97;
constexpr int32_t CC_NRPN_LSB = 98;
constexpr int32_t CC_NRPN_MSB = 99;
constexpr int32_t CC_RPN_LSB = 100;
constexpr int32_t CC_RPN_MSB = 101;

// The largest parameter number or value of a parameter message (14 bits).
constexpr int32_t kParameterMax = 16383;

// One message as the engine works on it. For the channel-voice kinds data1
// and data2 are the two data bytes (a pitch bend's low and high 7 bits each
// on its own); for KIND_NRPN and KIND_RPN data1 is the parameter number and
// data2 the value; for the increment and decrement kinds data2 is the step.
struct RemapMessage {
  int32_t kind = 0;
  int32_t channel = 0;
  int32_t data1 = 0;
  int32_t data2 = 0;
  uint32_t time = 0;  // sample clock

  bool operator==(const RemapMessage&) const = default;
};

// One parsed rule. All zero is a disabled rule: Status In 0 matches nothing.
// Channels are stored 0-based, program numbers of a "ProgChg" side 0-based;
// every other number as written.
struct RemapRule {
  int32_t channelIn = 0;
  int32_t statusIn = 0;
  int32_t data1MinIn = 0;
  int32_t data1MaxIn = 0;
  int32_t data2MinIn = 0;
  int32_t data2MaxIn = 0;
  char passFlag = 0;  // 'Y', 'N', or 0 (never set, taken as 'Y')
  int32_t channelOut = 0;
  int32_t statusOut = 0;
  int32_t data1MinOut = 0;
  int32_t data1MaxOut = 0;
  int32_t data2MinOut = 0;
  int32_t data2MaxOut = 0;
  char sourceFlag1 = 0;  // '<', '>' or 0
  char sourceFlag2 = 0;

  bool operator==(const RemapRule&) const = default;
};

// Where the engine sends its output: one short message at a sample clock.
class MidiSink {
 public:
  virtual void send(uint32_t clock, uint32_t message) = 0;

 protected:
  ~MidiSink() = default;
};

// Where the recogniser hands the messages it releases: the rules, with the
// current sample clock.
class RuleTarget {
 public:
  virtual void applyRules(const RemapMessage& m, uint32_t now) = 0;

 protected:
  ~RuleTarget() = default;
};

// The ten rules and the largest index that has ever parsed valid; the engine
// tries rules 0 to highestRule.
struct RuleSet {
  RemapRule rules[kRuleCount]{};
  int32_t highestRule = 0;
};

}  // namespace midi_remapper
