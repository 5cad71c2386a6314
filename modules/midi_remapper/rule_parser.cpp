#include "rule_parser.h"

#include <cstddef>
#include <limits>

namespace midi_remapper {
namespace {

constexpr int32_t kRequiredTokens = 13;
constexpr int32_t kMaxTokens = 15;

// Status words, looked up in this order without regard to letter case.
struct StatusWord {
  const char* word;
  int32_t kind;
};
constexpr StatusWord kStatusWords[] = {
    {"NoteOff", KIND_NOTE_OFF},
    {"NoteOn", KIND_NOTE_ON},
    {"KeyAft", KIND_KEY_PRESSURE},
    {"Ctrl", KIND_CONTROL_CHANGE},
    {"ProgChg", KIND_PROGRAM_CHANGE},
    {"ChanAft", KIND_CHANNEL_PRESSURE},
    {"PitchB", KIND_PITCH_BEND},
    {"Discard", KIND_DISCARD},
    {"RPN", KIND_RPN},
    {"NRPN", KIND_NRPN},
    {"*", RULE_ANY},
};

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* token, const char* word) {
  for (; *token != '\0' && *word != '\0'; ++token, ++word) {
    if (lowerCase(*token) != lowerCase(*word)) return false;
  }
  return *token == '\0' && *word == '\0';
}

// The whole token must be a status word; false if it is none.
bool readStatus(const char* token, int32_t* kind) {
  for (const StatusWord& status : kStatusWords) {
    if (equalsIgnoringCase(token, status.word)) {
      *kind = status.kind;
      return true;
    }
  }
  return false;
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exactly "*" is RULE_ANY. Anything else is a decimal integer: leading white
// space, an optional sign, then the digits up to the first other character;
// no digits read 0. A number beyond 32 bits saturates, the same on every
// platform.
int32_t readNumber(const char* token) {
  if (token[0] == '*' && token[1] == '\0') return RULE_ANY;
  const char* c = token;
  while (isWhiteSpace(*c)) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = *c++ == '-';
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    magnitude = magnitude * 10 + (*c - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// A channel, or a program number of a "ProgChg" side: written 1-based,
// stored 0-based; "*" stays RULE_ANY.
int32_t oneBased(int32_t value) {
  if (value == RULE_ANY || value == std::numeric_limits<int32_t>::min()) return value;
  return value - 1;
}

bool isArrow(const char* token) { return (token[0] == '<' || token[0] == '>') && token[1] == '\0'; }

// Splits `text` into its comma-separated tokens, in a working copy of at
// most kRuleTextMax characters: a token is a maximal run of characters other
// than a comma, so an empty field yields no token. Returns the number of
// tokens (at most kMaxTokens are kept), or -1 for a text too long to read.
int32_t splitTokens(const char* text, char (&copy)[kRuleTextMax + 1],
                    const char* (&tokens)[kMaxTokens]) {
  size_t length = 0;
  while (text[length] != '\0') {
    if (length == static_cast<size_t>(kRuleTextMax)) return -1;
    copy[length] = text[length];
    ++length;
  }
  copy[length] = '\0';

  int32_t count = 0;
  size_t i = 0;
  while (i < length && count < kMaxTokens) {
    while (i < length && copy[i] == ',') ++i;
    if (i == length) break;
    tokens[count++] = &copy[i];
    while (i < length && copy[i] != ',') ++i;
    if (i < length) copy[i++] = '\0';
  }
  return count;
}

// The record the tokens describe; false if a required token is missing or
// a status is no status word. `rule` comes in holding the pass flag to keep.
bool readRule(const char* const* tokens, int32_t count, RemapRule& rule) {
  if (count < kRequiredTokens) return false;

  rule.channelIn = oneBased(readNumber(tokens[0]));
  if (!readStatus(tokens[1], &rule.statusIn)) return false;
  const bool programsIn = rule.statusIn == KIND_PROGRAM_CHANGE;
  rule.data1MinIn = programsIn ? oneBased(readNumber(tokens[2])) : readNumber(tokens[2]);
  rule.data1MaxIn = programsIn ? oneBased(readNumber(tokens[3])) : readNumber(tokens[3]);
  rule.data2MinIn = readNumber(tokens[4]);
  rule.data2MaxIn = readNumber(tokens[5]);

  if (equalsIgnoringCase(tokens[6], "y")) rule.passFlag = 'Y';
  if (equalsIgnoringCase(tokens[6], "n")) rule.passFlag = 'N';

  rule.channelOut = oneBased(readNumber(tokens[7]));
  if (!readStatus(tokens[8], &rule.statusOut)) return false;
  const bool programsOut = rule.statusOut == KIND_PROGRAM_CHANGE;
  rule.data1MinOut = programsOut ? oneBased(readNumber(tokens[9])) : readNumber(tokens[9]);
  rule.data1MaxOut = programsOut ? oneBased(readNumber(tokens[10])) : readNumber(tokens[10]);
  rule.data2MinOut = readNumber(tokens[11]);
  rule.data2MaxOut = readNumber(tokens[12]);

  // The arrows: a fourteenth token that is no arrow ends the rule.
  rule.sourceFlag1 = 0;
  rule.sourceFlag2 = 0;
  if (count > 13 && isArrow(tokens[13])) {
    rule.sourceFlag1 = tokens[13][0];
    if (count > 14 && isArrow(tokens[14])) rule.sourceFlag2 = tokens[14][0];
  }
  return true;
}

}  // namespace

void parseRule(RuleSet& rules, int32_t index, const char* text) {
  if (index < 0 || index >= kRuleCount) return;
  RemapRule& record = rules.rules[index];

  char copy[kRuleTextMax + 1];
  const char* tokens[kMaxTokens];
  const int32_t count = splitTokens(text != nullptr ? text : "", copy, tokens);

  RemapRule rule;
  rule.passFlag = record.passFlag;
  if (count < 0 || !readRule(tokens, count, rule)) {
    record = RemapRule{};
    return;
  }
  record = rule;
  if (index > rules.highestRule) rules.highestRule = index;
}

}  // namespace midi_remapper
