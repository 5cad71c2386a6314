/*
 * Dispatches each message on seqState to one step function, which holds it, replays what is held
 * or folds it into a parameter message. While seqSlots keeps the raw controllers, seqKind,
 * seqParam and seqValue build up the decoded result beside them, so a sequence can still end
 * either way. Flushing leads to idle and completing leads to state 2; both empty the slots.
 */
#include "sequence_recogniser.h"

namespace midi_remapper {
namespace {

// One range test covers all four number controllers, 98 to 101, because their numbers are
// adjacent.
bool selectsNumber(const RemapMessage& m) {
  return m.kind == KIND_CONTROL_CHANGE && m.data1 >= CC_NRPN_LSB && m.data1 <= CC_RPN_MSB;
}

}  // namespace

// Once a sequence has begun, messages of every kind and channel must come here, or they would
// overtake the held controllers.
bool SequenceRecogniser::takes(const RemapMessage& m) const {
  return seqState > 0 || selectsNumber(m);
}

void SequenceRecogniser::handle(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  switch (seqState) {
    case 1:
      inNumberHalf(m, now, rules);
      break;
    case 2:
      inNumberComplete(m, now, rules);
      break;
    case 3:
      inDataHalf(m, now, rules);
      break;
    default:
      startOrApply(m, now, rules);
      break;
  }
}

// ------------------------------------------------------------- steps ---

void SequenceRecogniser::startOrApply(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  if (selectsNumber(m)) {
    seqStart(m);
  } else {
    rules.applyRules(m, now);
  }
}

// Entered idle, with nothing held.
void SequenceRecogniser::seqStart(const RemapMessage& m) {
  seqChannel = m.channel;
  seqTime = m.time;
  seqDataMsb = false;
  const int32_t value = m.data2;
  switch (m.data1) {
    case CC_NRPN_LSB:
      seqKind = KIND_NRPN;
      seqParam = value;
      seqMsbFirst = false;
      break;
    case CC_NRPN_MSB:
      seqKind = KIND_NRPN;
      seqParam = value * 128;
      seqMsbFirst = true;
      break;
    case CC_RPN_LSB:
      seqKind = KIND_RPN;
      seqParam = value;
      seqMsbFirst = false;
      break;
    default:  // CC_RPN_MSB
      seqKind = KIND_RPN;
      seqParam = value * 128;
      seqMsbFirst = true;
      break;
  }
  seqSlots[0] = m;
  // Set, not incremented: a caller with controllers still held must flush them first, or they
  // would be lost.
  replayCount = 1;
  seqState = 1;
}

bool SequenceRecogniser::hold(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  if (replayCount == kSlotCount) {
    // Repeated number halves can fill the slots: 99, 98 and three more 98s make five. startOrApply
    // has already dealt with m and set the state, so on false the caller must return without
    // touching either.
    seqFlush(now, rules);
    startOrApply(m, now, rules);
    return false;
  }
  seqSlots[replayCount++] = m;
  return true;
}

// The held controllers leave unchanged, in the order they arrived, at the
// clock of the message that broke the sequence.
void SequenceRecogniser::seqFlush(uint32_t now, RuleTarget& rules) {
  for (int32_t i = 0; i < replayCount; ++i) {
    RemapMessage held = seqSlots[i];
    held.time = now;
    rules.applyRules(held, now);
  }
  replayCount = 0;
  seqState = 0;
}

// The parameter message stands for every controller held; they are never
// sent. The parameter stays selected (state 2).
void SequenceRecogniser::seqComplete(uint32_t now, RuleTarget& rules) {
  RemapMessage parameter;
  parameter.kind = seqKind;
  parameter.channel = seqChannel;
  parameter.data1 = seqParam;
  parameter.data2 = seqValue;
  parameter.time = seqTime;
  rules.applyRules(parameter, now);
  seqState = 2;
  replayCount = 0;
  seqValue = 0;
  seqDataMsb = false;
  // An increment or decrement kind falls back to its family, since the next step compares seqKind
  // with KIND_RPN.
  seqKind = isRpnKind(seqKind) ? KIND_RPN : KIND_NRPN;
}

// ------------------------------------------------------------ states ---

void SequenceRecogniser::inNumberHalf(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  if (selectsNumber(m)) {
    const bool rpn = seqKind == KIND_RPN;
    const bool msb = m.data1 == CC_RPN_MSB || m.data1 == CC_NRPN_MSB;
    const bool sameFamily = (m.data1 == CC_RPN_MSB || m.data1 == CC_RPN_LSB) == rpn;
    // The other half of the number: an MSB after an LSB, or the reverse.
    if (sameFamily && msb != seqMsbFirst && m.channel == seqChannel) {
      if (!hold(m, now, rules)) return;
      // seqParam holds just one half here, so adding joins them: LSB 5, then MSB 2, gives 5 + 256
      // = 261.
      seqParam += msb ? m.data2 * 128 : m.data2;
      seqState = 2;
    } else {
      // Flush before starting: seqStart overwrites slot 0 and the count.
      seqFlush(now, rules);
      seqStart(m);
    }
    return;
  }
  seqFlush(now, rules);
  rules.applyRules(m, now);
}

void SequenceRecogniser::inNumberComplete(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  const bool sameChannel = m.channel == seqChannel;
  const int32_t value = m.data2;
  if (m.kind == KIND_CONTROL_CHANGE && sameChannel) {
    const bool rpn = seqKind == KIND_RPN;
    switch (m.data1) {
      case CC_DATA_ENTRY_MSB:
        if (!hold(m, now, rules)) return;
        seqValue = value * 128;
        seqDataMsb = true;
        seqState = 3;
        return;
      case CC_DATA_ENTRY_LSB:
        if (!hold(m, now, rules)) return;
        // seqDataMsb needs no change: seqStart and seqComplete both leave it false.
        seqValue = value;
        seqState = 3;
        return;
      case CC_DATA_INCREMENT:
        // An increment or decrement completes at once, so its controller is never held.
        seqValue = value;
        seqKind = rpn ? KIND_RPN_INC : KIND_NRPN_INC;
        seqComplete(now, rules);
        return;
      case CC_DATA_DECREMENT:
        seqValue = value;
        seqKind = rpn ? KIND_RPN_DEC : KIND_NRPN_DEC;
        seqComplete(now, rules);
        return;
      default:
        break;
    }
  }
  if (selectsNumber(m)) {
    const bool msb = m.data1 == CC_RPN_MSB || m.data1 == CC_NRPN_MSB;
    const bool sameFamily =
        (m.data1 == CC_RPN_MSB || m.data1 == CC_RPN_LSB) == (seqKind == KIND_RPN);
    // A new half of the selected number replaces the old one.
    if (sameChannel && sameFamily) {
      if (!hold(m, now, rules)) return;
      // Swaps one half and keeps the other: with 259 (MSB 2, LSB 3), a new MSB 5 gives 3 + 640 =
      // 643, a new LSB 7 gives 256 + 7 = 263.
      seqParam = msb ? seqParam % 128 + value * 128 : seqParam - seqParam % 128 + value;
      seqTime = m.time;
    } else {
      seqFlush(now, rules);
      seqStart(m);
    }
    return;
  }
  // Just after a completed parameter nothing is held, so this merely ends the selection.
  seqFlush(now, rules);
  rules.applyRules(m, now);
}

void SequenceRecogniser::inDataHalf(const RemapMessage& m, uint32_t now, RuleTarget& rules) {
  if (m.kind != KIND_CONTROL_CHANGE) {
    // The parameter completes with the half value it has and stays selected.
    seqComplete(now, rules);
    rules.applyRules(m, now);
    return;
  }
  const bool sameChannel = m.channel == seqChannel;
  if (m.data1 == CC_DATA_ENTRY_MSB && sameChannel && !seqDataMsb) {
    // Either order gives the same 14-bit value: 6 with 64 and 38 with 3 make 8192 + 3 = 8195.
    seqValue += m.data2 * 128;
    seqComplete(now, rules);
    return;
  }
  if (m.data1 == CC_DATA_ENTRY_LSB && sameChannel && seqDataMsb) {
    seqValue += m.data2;
    seqComplete(now, rules);
    return;
  }
  seqComplete(now, rules);
  if (selectsNumber(m)) {
    // seqComplete has just set state 2 and emptied the slots, as this step expects; a half of the
    // same family and channel therefore edits the number still selected.
    inNumberComplete(m, now, rules);
    return;
  }
  // Undoes the state 2 that seqComplete set: unlike a message of another kind, this controller
  // ends the selection.
  seqState = 0;
  rules.applyRules(m, now);
}

}  // namespace midi_remapper
