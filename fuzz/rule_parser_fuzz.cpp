// The rule parser alone under libFuzzer, on arbitrary rule texts. Each text
// lies in a buffer of exactly its size, so AddressSanitizer shows any read
// or write beyond it. Whether a parse was valid shows in highestRule (a
// valid rule at index 9 of a fresh set raises it to 9); then:
//
// - an invalid text (one longer than 127 characters among them) leaves an
//   all-zero record and highestRule as it was;
// - a valid parse gives the same record at every index, whatever the record
//   held before, except for the pass flag a text without one keeps;
// - parsing the same text again gives the same record;
// - a valid record holds only what the format can say, and its fields
//   written back as a text parse into the same record;
// - doubling every comma, or writing every letter in upper case, changes
//   nothing (within the 127 characters).
//
// Input: byte 0 picks the index (low 4 bits, modulo 10) and what the record
// held before (bits 4-5: nothing, a valid rule with flag N or with flag Y,
// or a rule with flag N and then an invalid text); the rest, up to a NUL
// byte or the end, is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rule_parser.h"

namespace {

using namespace midi_remapper;

constexpr size_t kTextMax = static_cast<size_t>(kRuleTextMax);

[[noreturn]] void violation(const char* what, const std::string& text) {
  std::fprintf(stderr, "rule_parser_fuzz: %s\n  text (%zu bytes): \"", what, text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

// Parses `text` from a heap copy of exactly its size (and checks it was only
// read).
void parse(RuleSet& rules, int32_t index, const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  parseRule(rules, index, copy);
  if (std::memcmp(copy, text.c_str(), text.size() + 1) != 0) {
    violation("the parser wrote into the text", text);
  }
  std::free(copy);
}

struct Parsed {
  RemapRule rule;
  bool valid = false;
};

// The text in a fresh set at index 9, where a valid parse shows.
Parsed parseFresh(const std::string& text) {
  RuleSet rules;
  parse(rules, kRuleCount - 1, text);
  return {rules.rules[kRuleCount - 1], rules.highestRule == kRuleCount - 1};
}

bool isStatus(int32_t kind) {
  switch (kind) {
    case KIND_NOTE_OFF:
    case KIND_NOTE_ON:
    case KIND_KEY_PRESSURE:
    case KIND_CONTROL_CHANGE:
    case KIND_PROGRAM_CHANGE:
    case KIND_CHANNEL_PRESSURE:
    case KIND_PITCH_BEND:
    case KIND_NRPN:
    case KIND_RPN:
    case KIND_DISCARD:
    case RULE_ANY:
      return true;
    default:
      return false;
  }
}

const char* statusWord(int32_t kind) {
  switch (kind) {
    case KIND_NOTE_OFF:
      return "NoteOff";
    case KIND_NOTE_ON:
      return "NoteOn";
    case KIND_KEY_PRESSURE:
      return "KeyAft";
    case KIND_CONTROL_CHANGE:
      return "Ctrl";
    case KIND_PROGRAM_CHANGE:
      return "ProgChg";
    case KIND_CHANNEL_PRESSURE:
      return "ChanAft";
    case KIND_PITCH_BEND:
      return "PitchB";
    case KIND_NRPN:
      return "NRPN";
    case KIND_RPN:
      return "RPN";
    case KIND_DISCARD:
      return "Discard";
    default:
      return "*";
  }
}

// A stored number as a text gives it: "*" for RULE_ANY; a channel, or a
// program of a "ProgChg" side, one above what is stored (the lowest 32-bit
// number stands for itself, since reading saturates there).
std::string numberText(int32_t value, bool oneBased) {
  if (value == RULE_ANY) return "*";
  if (!oneBased || value == INT32_MIN) return std::to_string(value);
  return std::to_string(int64_t{value} + 1);
}

// The record written back as a rule text; a pass flag never written is "x",
// which sets none.
std::string ruleText(const RemapRule& r) {
  const bool programsIn = r.statusIn == KIND_PROGRAM_CHANGE;
  const bool programsOut = r.statusOut == KIND_PROGRAM_CHANGE;
  std::string text =
      numberText(r.channelIn, true) + "," + statusWord(r.statusIn) + "," +
      numberText(r.data1MinIn, programsIn) + "," + numberText(r.data1MaxIn, programsIn) + "," +
      numberText(r.data2MinIn, false) + "," + numberText(r.data2MaxIn, false) + "," +
      (r.passFlag == 0 ? std::string("x") : std::string(1, r.passFlag)) + "," +
      numberText(r.channelOut, true) + "," + statusWord(r.statusOut) + "," +
      numberText(r.data1MinOut, programsOut) + "," + numberText(r.data1MaxOut, programsOut) + "," +
      numberText(r.data2MinOut, false) + "," + numberText(r.data2MaxOut, false);
  if (r.sourceFlag1 != 0) text += std::string(",") + r.sourceFlag1;
  if (r.sourceFlag2 != 0) text += std::string(",") + r.sourceFlag2;
  return text;
}

// The same as `expected` (validity and record), as a text that means the
// same must parse.
void expectSame(const Parsed& expected, const std::string& variant, const char* what,
                const std::string& text) {
  if (variant.size() > kTextMax) return;
  const Parsed parsed = parseFresh(variant);
  if (parsed.valid != expected.valid || !(parsed.rule == expected.rule)) violation(what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t index = (data[0] & 0x0F) % kRuleCount;
  const int prior = (data[0] >> 4) & 3;
  const char* start = reinterpret_cast<const char*>(data + 1);
  const std::string text(start, strnlen(start, size - 1));

  const Parsed fresh = parseFresh(text);
  if (!fresh.valid && !(fresh.rule == RemapRule{})) {
    violation("an invalid text left a record that is not all zero", text);
  }
  if (text.size() > kTextMax && fresh.valid) violation("a text over 127 characters parsed", text);

  // The record at `index` as the first byte says it was, and the pass flag
  // it keeps for a text without one (none after an invalid text).
  RuleSet rules;
  char priorFlag = 0;
  if (prior != 0) {
    const char flag = prior == 2 ? 'Y' : 'N';
    parse(rules, index, std::string("*,Ctrl,*,*,*,*,") + flag + ",*,*,*,*,*,*");
    if (rules.rules[index].passFlag != flag) violation("the set-up rule did not parse", text);
    priorFlag = flag;
    if (prior == 3) {
      parse(rules, index, "not a rule");
      priorFlag = 0;
    }
  }
  const int32_t priorHighest = rules.highestRule;

  // Twice: parsing the text again gives what the first parse gave.
  for (int pass = 0; pass < 2; ++pass) {
    parse(rules, index, text);
    const RemapRule& record = rules.rules[index];
    if (!fresh.valid) {
      if (!(record == RemapRule{})) violation("an invalid text left a record", text);
      if (rules.highestRule != priorHighest) violation("an invalid text moved highestRule", text);
      continue;
    }
    RemapRule expected = fresh.rule;
    if (fresh.rule.passFlag == 0) expected.passFlag = priorFlag;
    if (!(record == expected))
      violation("the record depends on the index or the record before", text);
    if (rules.highestRule != (index > priorHighest ? index : priorHighest)) {
      violation("a valid text did not raise highestRule to its index", text);
    }
  }

  std::string commas;
  std::string upper;
  for (char c : text) {
    commas += c;
    if (c == ',') commas += ',';
    upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  expectSame(fresh, commas, "doubled commas changed the rule", text);
  expectSame(fresh, upper, "upper case changed the rule", text);
  if (!fresh.valid) return 0;

  const RemapRule& r = fresh.rule;
  if (!isStatus(r.statusIn) || !isStatus(r.statusOut)) {
    violation("a status that is no status word", text);
  }
  if ((r.passFlag != 0 && r.passFlag != 'Y' && r.passFlag != 'N') ||
      (r.sourceFlag1 != 0 && r.sourceFlag1 != '<' && r.sourceFlag1 != '>') ||
      (r.sourceFlag2 != 0 && r.sourceFlag2 != '<' && r.sourceFlag2 != '>') ||
      (r.sourceFlag2 != 0 && r.sourceFlag1 == 0)) {
    violation("a flag the format cannot write", text);
  }
  expectSame(fresh, ruleText(r), "the record written back parses into another record", text);
  return 0;
}
