// The rule engine on its own: scaling, matching, the output message, packing
// and what applyRules and emitParameter send, in order and at which clock.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "remapper_test_support.h"
#include "rule_engine.h"
#include "rule_parser.h"

namespace {

using namespace midi_remapper;
using remap_test::cc;
using remap_test::noteOn;
using remap_test::Recorder;
using remap_test::Timed;

constexpr int32_t ANY = RULE_ANY;

// A text that does not parse leaves slot 0 equal to a default rule, so a misspelt rule fails here
// and not in a confusing way later.
RemapRule ruleFrom(const std::string& text) {
  RuleSet rules;
  parseRule(rules, 0, text.c_str());
  EXPECT_NE(rules.rules[0], RemapRule{}) << "the rule parses: " << text;
  return rules.rules[0];
}

// Channels count from 0 here but from 1 in rule texts and in cc() and noteOn(): message(0x90, 2,
// 60, 0) is noteOn(3, 60, 0).
RemapMessage message(int32_t kind, int32_t channel, int32_t data1, int32_t data2,
                     uint32_t time = 0) {
  return RemapMessage{kind, channel, data1, data2, time};
}

template <class Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// ---------------------------------------------------------- scaleValue ---

struct ScaleCase {
  const char* name;
  int32_t v, inMin, inMax, outMin, outMax;
  int32_t expected;
};

// gtest finds this overload by the argument's type and prints the name instead of the raw bytes of
// the row.
void PrintTo(const ScaleCase& row, std::ostream* out) { *out << row.name; }

class Scaling : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scaling, Value) {
  const ScaleCase& row = GetParam();
  EXPECT_EQ(scaleValue(row.v, row.inMin, row.inMax, row.outMin, row.outMax), row.expected);
}

// The result is outMin + (v - inMin) * (outMax - outMin) / (inMax - inMin), rounded half up: 96 in
// 65..127 gives 31 * 127 / 62 = 63.5, so 64. A '*' in either Out bound keeps the value. One '*' in
// the In range stands for 0 or 127, so 100 in 64..* gives 72.57, so 73. Two stars do not mean
// 0..127: 77 gives outMin, not 38. Values outside the In range are not held to its ends, which is
// how 16383 in 0..* stays 16383.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Scaling,
    testing::Values(
        // The help text's rule: 65..127 onto 0..127.
        ScaleCase{"Help65", 65, 65, 127, 0, 127, 0}, ScaleCase{"Help66", 66, 65, 127, 0, 127, 2},
        ScaleCase{"Help96", 96, 65, 127, 0, 127, 64},
        ScaleCase{"Help127", 127, 65, 127, 0, 127, 127},
        // A falling Out range lands the In ends on its ends.
        ScaleCase{"Falling0", 0, 0, 127, 127, 0, 127},
        ScaleCase{"Falling10", 10, 0, 127, 127, 0, 117},
        ScaleCase{"Falling127", 127, 0, 127, 127, 0, 0},
        ScaleCase{"OutStarKeepsTheValue", 55, 0, 127, ANY, 0, 55},
        ScaleCase{"OutStarKeeps14Bits", 16383, 0, 16383, 0, ANY, 16383},
        ScaleCase{"OutOneValue", 100, 0, 127, 5, 5, 5},
        ScaleCase{"InEndsCoincide", 30, 30, 30, 0, 127, 0},
        ScaleCase{"InStarToStarGivesOutMin", 77, ANY, ANY, 0, 63, 0},
        ScaleCase{"InStarToZeroGivesOutMin", 0, ANY, 0, 9, 20, 9},
        ScaleCase{"In127ToStarGivesOutMin", 127, 127, ANY, 9, 20, 9},
        ScaleCase{"InMaxStarIs127", 100, 64, ANY, 0, 127, 73},
        ScaleCase{"InMinStarIsZero", 10, ANY, 20, 0, 100, 50},
        ScaleCase{"FourteenBits", 8192, 0, 16383, 0, 127, 64},
        ScaleCase{"FourteenBitsBeyondAnOpenInRange", 16383, 0, ANY, 0, 127, 16383},
        ScaleCase{"FallingInRange", 5, 10, 0, 0, 100, 50},
        // Exact halves round upward; in double precision 7/10*45 is just
        // below 31.5, and 7/12*-102 just below -59.5.
        ScaleCase{"ExactHalfUp", 7, 0, 10, 0, 45, 32},
        ScaleCase{"ExactHalfUpFalling", 7, 0, 12, 127, 25, 68},
        ScaleCase{"NegativeHalfUp", 1, 0, 2, 0, -1, 0},
        ScaleCase{"HugeBoundsAreLimited", 5, std::numeric_limits<int32_t>::min(),
                  std::numeric_limits<int32_t>::max(), 0, 127, 64},
        ScaleCase{"ResultSaturates", 16383, 0, 1, 0, 1 << 24, std::numeric_limits<int32_t>::max()}),
    rowName<ScaleCase>);

// Every In value of a 7-bit range against the formula in exact integers,
// for rising and falling ranges.
TEST(ScalingSweep, RoundsTheExactQuotientHalfUp) {
  for (int32_t inMin : {0, 1, 10, 64}) {
    for (int32_t inMax : {63, 100, 127}) {
      for (auto [outMin, outMax] : {std::pair{0, 127}, {127, 0}, {1, 40}, {100, 3}, {0, 45}}) {
        // For inMin 64 with inMax 63 this loop has no turns, so the divisor below is positive
        // wherever it is used.
        for (int32_t v = inMin; v <= inMax; ++v) {
          // Rounding a/b half up is the floor of (2a + b) / 2b. For 10 in 0..100 onto 0..45 the
          // exact value is 4.5: twice is 900 + 100 = 1000, den is 200, and the result is 5.
          const int64_t twice = 2 * int64_t{v - inMin} * (outMax - outMin) + (inMax - inMin);
          const int64_t den = 2 * int64_t{inMax - inMin};
          // Integer division cuts toward zero, so a negative quotient needs its own form to round
          // down. For 10 in 0..100 onto 127..0, twice is -2540 + 100 = -2440 and den is 200: -12.2
          // becomes -13, and 127 - 13 = 114.
          const int64_t floor = twice >= 0 ? twice / den : -((-twice + den - 1) / den);
          ASSERT_EQ(scaleValue(v, inMin, inMax, outMin, outMax), outMin + floor)
              << v << " in " << inMin << ".." << inMax << " onto " << outMin << ".." << outMax;
        }
      }
    }
  }
}

// ----------------------------------------------------------- matchRule ---

struct MatchCase {
  const char* name;
  std::string rule;
  std::vector<RemapMessage> matching;
  std::vector<RemapMessage> notMatching;
};

void PrintTo(const MatchCase& row, std::ostream* out) { *out << row.name; }

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, AllFourTests) {
  const MatchCase& row = GetParam();
  const RemapRule rule = ruleFrom(row.rule);
  for (const RemapMessage& m : row.matching)
    EXPECT_TRUE(matchRule(m, rule)) << testing::PrintToString(m);
  for (const RemapMessage& m : row.notMatching)
    EXPECT_FALSE(matchRule(m, rule)) << testing::PrintToString(m);
}

// The fields before the pass flag are channel, status, then minimum and maximum for the first and
// the second data value. Each bound is tested on its own and includes its end, so 10..5 leaves
// nothing that passes both. The channel in the text counts from 1: "3" takes channel 2 of the
// message. NRPN and RPN also take their increments and decrements but not the plain controllers
// that carry them, so controller 99 does not match an NRPN rule.
INSTANTIATE_TEST_SUITE_P(
    Rules, Matching,
    testing::Values(
        MatchCase{"StatusExact",
                  "*,NoteOn,*,*,*,*,Y,*,*,*,*,*,*",
                  {message(0x90, 0, 60, 100), message(0x90, 15, 0, 0)},
                  {message(0x80, 0, 60, 100), message(0xB0, 0, 60, 100)}},
        MatchCase{"VelocityZeroIsANoteOn",
                  "*,NoteOff,*,*,*,*,Y,*,*,*,*,*,*",
                  {message(0x80, 0, 60, 0)},
                  {message(0x90, 0, 60, 0)}},
        MatchCase{"StarStatusMatchesEveryKind",
                  "*,*,*,*,*,*,Y,*,*,*,*,*,*",
                  {message(0x80, 0, 1, 2), message(0x90, 0, 1, 2), message(0xA0, 0, 1, 2),
                   message(0xB0, 0, 1, 2), message(0xC0, 0, 1, 0), message(0xD0, 0, 1, 0),
                   message(0xE0, 0, 1, 2), message(KIND_NRPN, 0, 1000, 8192),
                   message(KIND_NRPN_INC, 0, 1, 1), message(KIND_NRPN_DEC, 0, 1, 1),
                   message(KIND_RPN, 0, 0, 256), message(KIND_RPN_INC, 0, 0, 1),
                   message(KIND_RPN_DEC, 0, 0, 1)},
                  {}},
        MatchCase{
            "NrpnTakesItsIncrementsAndDecrements",
            "*,NRPN,*,*,*,*,Y,*,*,*,*,*,*",
            {message(KIND_NRPN, 0, 1, 1), message(KIND_NRPN_INC, 0, 1, 1),
             message(KIND_NRPN_DEC, 0, 1, 1)},
            {message(KIND_RPN, 0, 1, 1), message(KIND_RPN_INC, 0, 1, 1), message(0xB0, 0, 99, 1)}},
        MatchCase{"RpnTakesItsIncrementsAndDecrements",
                  "*,RPN,*,*,*,*,Y,*,*,*,*,*,*",
                  {message(KIND_RPN, 0, 1, 1), message(KIND_RPN_INC, 0, 1, 1),
                   message(KIND_RPN_DEC, 0, 1, 1)},
                  {message(KIND_NRPN, 0, 1, 1), message(KIND_NRPN_DEC, 0, 1, 1)}},
        MatchCase{"DiscardAsStatusInMatchesNothing",
                  "*,Discard,*,*,*,*,Y,*,*,*,*,*,*",
                  {},
                  {message(0x80, 0, 1, 2), message(0xB0, 0, 1, 2), message(KIND_NRPN, 0, 1, 2)}},
        MatchCase{"Channel",
                  "3,Ctrl,*,*,*,*,Y,*,*,*,*,*,*",
                  {message(0xB0, 2, 7, 0)},
                  {message(0xB0, 0, 7, 0), message(0xB0, 3, 7, 0)}},
        MatchCase{"DataBoundsInclusive",
                  "*,Ctrl,7,9,10,20,Y,*,*,*,*,*,*",
                  {message(0xB0, 0, 7, 10), message(0xB0, 0, 9, 20)},
                  {message(0xB0, 0, 6, 15), message(0xB0, 0, 10, 15), message(0xB0, 0, 8, 9),
                   message(0xB0, 0, 8, 21)}},
        MatchCase{"OnlyAMinimum",
                  "*,NRPN,100,*,*,*,Y,*,*,*,*,*,*",
                  {message(KIND_NRPN, 0, 100, 0), message(KIND_NRPN, 0, 16383, 0)},
                  {message(KIND_NRPN, 0, 99, 0)}},
        MatchCase{"OnlyAMaximum",
                  "*,Ctrl,*,*,*,10,Y,*,*,*,*,*,*",
                  {message(0xB0, 0, 127, 0), message(0xB0, 0, 0, 10)},
                  {message(0xB0, 0, 0, 11)}},
        MatchCase{"MinimumAboveMaximumNeverMatches",
                  "*,Ctrl,10,5,*,*,Y,*,*,*,*,*,*",
                  {},
                  {message(0xB0, 0, 5, 0), message(0xB0, 0, 7, 0), message(0xB0, 0, 10, 0)}}),
    rowName<MatchCase>);

TEST(Matching, DisabledRuleMatchesNothing) {
  // A default record stands for an empty slot, so it must not match even a message whose numbers
  // are all zero.
  const RemapRule disabled{};
  for (int32_t kind : {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, KIND_NRPN, KIND_RPN_DEC}) {
    EXPECT_FALSE(matchRule(message(kind, 0, 0, 0), disabled)) << kind;
  }
}

// ---------------------------------------------------- transformMessage ---

struct TransformCase {
  const char* name;
  std::string rule;
  RemapMessage in;
  RemapMessage out;
};

void PrintTo(const TransformCase& row, std::ostream* out) { *out << row.name; }

class Transforming : public testing::TestWithParam<TransformCase> {};

TEST_P(Transforming, OutputMessage) {
  const TransformCase& row = GetParam();
  // Calls transformMessage directly, without asking matchRule first, so each row has to pair a
  // rule with a message that it would take.
  EXPECT_EQ(transformMessage(row.in, ruleFrom(row.rule)), row.out);
}

// In the first row the second value 96 scales from 65..127 to 64, while Out 5..5 fixes the
// controller number at 5. The time is carried over unchanged. '<' makes the first output value
// from the second input value, with the second value's In range: 100 in 0..127 onto 0..63 is 49.6,
// so 50. '>' does the reverse, and both together swap the values. Program numbers count from 1 in
// the text: 1..10 onto 11..20 is 0..9 onto 10..19, so program 9 becomes 19.
INSTANTIATE_TEST_SUITE_P(
    Rules, Transforming,
    testing::Values(
        TransformCase{"HelpExample", "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127",
                      message(0xE0, 0, 3, 96, 40), message(0xB0, 0, 5, 64, 40)},
        TransformCase{"ChannelMove", "1,*,*,*,*,*,N,10,*,*,*,*,*", message(0x90, 0, 60, 100, 7),
                      message(0x90, 9, 60, 100, 7)},
        TransformCase{"StarStatusKeepsAnIncrement", "*,NRPN,*,*,*,*,N,2,*,*,*,*,*",
                      message(KIND_NRPN_INC, 0, 1000, 3), message(KIND_NRPN_INC, 1, 1000, 3)},
        TransformCase{"NrpnStatusMakesAnIncrementADataEntry", "*,NRPN,*,*,*,*,N,*,NRPN,*,*,*,*",
                      message(KIND_NRPN_INC, 0, 1000, 3), message(KIND_NRPN, 0, 1000, 3)},
        TransformCase{"SecondIntoFirstUnchanged", "*,Ctrl,*,*,*,*,N,*,NoteOn,*,*,*,*,<",
                      message(0xB0, 0, 7, 99), message(0x90, 0, 99, 99)},
        TransformCase{"FirstIntoSecondUnchanged", "*,NoteOn,*,*,*,*,N,*,Ctrl,20,20,*,*,>",
                      message(0x90, 0, 60, 100), message(0xB0, 0, 20, 60)},
        TransformCase{"BothArrowsSwap", "*,NoteOn,*,*,*,*,N,*,*,*,*,*,*,<,>",
                      message(0x90, 0, 60, 100), message(0x90, 0, 100, 60)},
        TransformCase{"ArrowScalesFromTheOtherInRange", "*,NoteOn,*,*,0,127,N,*,Ctrl,0,63,*,*,<",
                      message(0x90, 0, 60, 100), message(0xB0, 0, 50, 100)},
        TransformCase{"NrpnToController", "*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127",
                      message(KIND_NRPN, 0, 1000, 8192, 300), message(0xB0, 0, 7, 64, 300)},
        TransformCase{"StarInRangeRealOutRange", "*,Ctrl,*,*,*,*,N,*,Ctrl,*,*,0,63",
                      message(0xB0, 4, 7, 120), message(0xB0, 4, 7, 0)},
        TransformCase{"ProgramNumbers", "*,ProgChg,1,10,*,*,N,*,ProgChg,11,20,0,0",
                      message(0xC0, 0, 9, 0), message(0xC0, 0, 19, 0)}),
    rowName<TransformCase>);

// --------------------------------------------------------- packMessage ---

TEST(Packing, LimitsEveryFieldOfAChannelVoiceMessage) {
  struct Row {
    RemapMessage in;
    uint32_t packed;
  };
  // The lowest byte is the status with the channel, then come the two data bytes: 0x643C93 is
  // velocity 100, note 60, note on, channel 3. Each field is limited by itself and cannot spill
  // into its neighbour: channel 16 becomes 15, 200 becomes 127 and -5 becomes 0. Program change
  // and channel aftertouch have one data byte, so their second value is dropped and the third byte
  // is 0.
  const Row rows[] = {
      {message(0x90, 3, 60, 100), 0x643C93},     {message(0x90, 16, 60, 100), 0x643C9F},
      {message(0x90, -1, 60, 100), 0x643C90},    {message(0xB0, 0, 200, -5), 0x007FB0},
      {message(0xE0, 0, 16383, 8192), 0x7F7FE0}, {message(0xC0, 1, 5, 64), 0x0005C1},
      {message(0xD0, 2, 90, 90), 0x005AD2},      {message(0xA0, 0, 0, 127), 0x7F00A0},
  };
  for (const Row& row : rows) {
    uint32_t packed = 0;
    ASSERT_TRUE(packMessage(row.in, &packed)) << testing::PrintToString(row.in);
    EXPECT_EQ(packed, row.packed) << testing::PrintToString(row.in);
  }
  // Kinds that do not fit one channel voice message are refused: system statuses, 0x85 with
  // channel bits already set, the wildcard, and the parameter kinds, which need several
  // controllers.
  for (int32_t kind : {0, 0x40, 0x85, 0xF0, 0xF8, RULE_ANY, KIND_NRPN, KIND_RPN_DEC}) {
    uint32_t packed = 0x12345678;
    EXPECT_FALSE(packMessage(message(kind, 0, 1, 1), &packed)) << kind;
  }
}

// --------------------------------------------------------- applyRules ---

// The engine with rules from texts and a recorder for what it sends.
struct Engine {
  explicit Engine(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      // Text i goes into slot i, so the order of the list is the order in which the rules are
      // tried.
      parseRule(rules, static_cast<int32_t>(i), texts[i].c_str());
    }
    // The engine works from an index built over the rules, so this call has to follow every edit
    // of the rule set and come before the next applyRules.
    engine.rulesChanged();
  }
  std::vector<Timed> apply(const RemapMessage& m, uint32_t now) {
    // Clearing first makes each call return only what its own message caused.
    out.sent.clear();
    engine.applyRules(m, now);
    return out.sent;
  }

  RuleSet rules;
  Recorder out;
  // Holds on to rules and out, so it is declared after them: members are built in order of
  // declaration and destroyed in reverse.
  RuleEngine engine{rules, out};
};

TEST(ApplyRules, NoRulesPassTheMessageAtOnce) {
  Engine empty({});
  // The stamp is the later of the message's time and the current clock: 50 and 50 give 50, while
  // 10 at clock 20 gives 20 in the next check.
  EXPECT_EQ(empty.apply(message(0x90, 2, 60, 0, 50), 50),
            (std::vector<Timed>{{50, noteOn(3, 60, 0)}}));
  EXPECT_EQ(empty.apply(message(0xB0, 0, 7, 1, 10), 20), (std::vector<Timed>{{20, cc(1, 7, 1)}}))
      << "never before the current clock";
}

TEST(ApplyRules, OutputsInRuleOrderThenTheMessage) {
  const RemapMessage note = message(0x90, 0, 60, 100, 5);
  // Only the first rule matches a note. With 'Y' its output goes first and the incoming message
  // last; the 'N' of the controller rule has no effect because that rule does not match.
  Engine yes({"*,NoteOn,*,*,*,*,Y,2,*,*,*,*,*", "*,Ctrl,*,*,*,*,N,3,*,*,*,*,*"});
  EXPECT_EQ(yes.apply(note, 5),
            (std::vector<Timed>{{5, noteOn(2, 60, 100)}, {5, noteOn(1, 60, 100)}}));

  Engine yesThenNo({"*,NoteOn,*,*,*,*,Y,2,*,*,*,*,*", "*,NoteOn,*,*,*,*,N,3,*,*,*,*,*",
                    "*,NoteOn,*,*,*,*,Y,4,*,*,*,*,*"});
  EXPECT_EQ(yesThenNo.apply(note, 5),
            (std::vector<Timed>{{5, noteOn(2, 60, 100)}, {5, noteOn(3, 60, 100)}}))
      << "no incoming message, and the rule after the N rule never sees it";

  Engine neverSet({"*,NoteOn,*,*,*,*,maybe,2,*,*,*,*,*"});
  // "maybe" is neither of the two flags and leaves passFlag at 0 while the rest of the rule still
  // parses. The check below means nothing unless that holds.
  ASSERT_EQ(neverSet.rules.rules[0].passFlag, 0);
  EXPECT_EQ(neverSet.apply(note, 5),
            (std::vector<Timed>{{5, noteOn(2, 60, 100)}, {5, noteOn(1, 60, 100)}}))
      << "a flag never set passes the message on, as 'Y'";
}

TEST(ApplyRules, DiscardDropsAndHidesTheMessage) {
  const RemapMessage note = message(0x90, 0, 60, 100, 5);
  // The second rule says 'Y', yet Discard overrides it: the message is not passed on and the third
  // rule is not tried. What the first rule has already sent stays sent.
  Engine discard({"*,NoteOn,*,*,*,*,Y,2,*,*,*,*,*", "*,NoteOn,*,*,*,*,Y,*,Discard,0,0,0,0",
                  "*,NoteOn,*,*,*,*,Y,4,*,*,*,*,*"});
  EXPECT_EQ(discard.apply(note, 5), (std::vector<Timed>{{5, noteOn(2, 60, 100)}}));
  Engine first({"*,NoteOn,*,*,*,*,Y,*,Discard,0,0,0,0", "*,NoteOn,*,*,*,*,Y,4,*,*,*,*,*"});
  EXPECT_TRUE(first.apply(note, 5).empty());
  // A note off does not match the note-on rules, so it passes: status 0x80, note 60 (0x3C),
  // velocity 0.
  EXPECT_EQ(first.apply(message(0x80, 0, 60, 0, 6), 6), (std::vector<Timed>{{6, 0x3C80}}));
}

TEST(ApplyRules, OnlyRulesUpToTheHighestValidAreTried) {
  Engine engine({});
  // Written straight into the slot and not through parseRule, so highestRule still stops short of
  // 4 and the rule is not tried, although rulesChanged has run.
  engine.rules.rules[4] = ruleFrom("*,NoteOn,*,*,*,*,N,2,*,*,*,*,*");
  engine.engine.rulesChanged();
  const RemapMessage note = message(0x90, 0, 60, 100, 5);
  EXPECT_EQ(engine.apply(note, 5), (std::vector<Timed>{{5, noteOn(1, 60, 100)}}));
  engine.rules.highestRule = 4;
  // The new limit takes part only once the index is rebuilt.
  engine.engine.rulesChanged();
  EXPECT_EQ(engine.apply(note, 5), (std::vector<Timed>{{5, noteOn(2, 60, 100)}}));
}

// The engine visits only the rules its index names for a message's kind and
// channel. Over random records, changed between messages, it sends what a
// plain scan of every rule with matchRule gives.
TEST(ApplyRules, IndexedScanGivesWhatEveryRuleTriedInTurnGives) {
  // With a fixed seed, a failing round comes back when the same build runs again.
  std::mt19937 random(11);
  auto pick = [&](const auto& values) { return values[random() % std::size(values)]; };
  // Half the bounds are wildcards and the rest are 0 to 127 with no regard to order, so some rules
  // have a minimum above the maximum and match nothing. The index must cope with those as well.
  auto bound = [&] { return random() % 2 == 0 ? ANY : static_cast<int32_t>(random() % 128); };
  static constexpr int32_t kVoiceKinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
  // Includes kinds that the messages below never have, and 0, which is not a message kind, so many
  // slots hold rules that must stay silent.
  static constexpr int32_t kKindsIn[] = {ANY,  0x80, 0x90,      0xA0,     0xB0, 0xC0,
                                         0xD0, 0xE0, KIND_NRPN, KIND_RPN, 0};
  static constexpr char kPassFlags[] = {'Y', 'N', 0};
  auto randomRule = [&] {
    RemapRule r;
    r.statusIn = pick(kKindsIn);
    // Channels 0 to 3, the same four that the messages below use, so that rules with a fixed
    // channel still match often.
    r.channelIn = random() % 2 == 0 ? ANY : static_cast<int32_t>(random() % 4);
    r.data1MinIn = bound(), r.data1MaxIn = bound(), r.data2MinIn = bound(), r.data2MaxIn = bound();
    r.passFlag = pick(kPassFlags);
    r.channelOut = random() % 2 == 0 ? ANY : static_cast<int32_t>(random() % 16);
    // One in eight discards, and the rest are split evenly between '*' and a voice kind. A
    // parameter kind must not appear here: the engine would send it as several controllers that
    // meet the rules again, and the plain scan does not model that.
    r.statusOut = random() % 8 == 0 ? KIND_DISCARD : random() % 2 == 0 ? ANY : pick(kVoiceKinds);
    r.data1MinOut = bound(), r.data1MaxOut = bound(), r.data2MinOut = bound(),
    r.data2MaxOut = bound();
    return r;
  };
  // The reference the engine is compared with: tries each rule in turn and uses no index. It
  // stamps with the message's own time, which agrees with the engine only because the messages
  // below carry the same 7 that is passed as the clock.
  auto plainScan = [](const RuleSet& rules, const RemapMessage& m) {
    std::vector<Timed> sent;
    auto send = [&](const RemapMessage& o) {
      uint32_t packed = 0;
      if (packMessage(o, &packed)) sent.push_back({m.time, packed});
    };
    for (int32_t i = 0; i <= rules.highestRule; ++i) {
      const RemapRule& r = rules.rules[i];
      if (!matchRule(m, r)) continue;
      // Has to come before the send, as a discarding rule has no output of its own.
      if (r.statusOut == KIND_DISCARD) return sent;
      send(transformMessage(m, r));
      if (r.passFlag == 'N') return sent;
    }
    send(m);
    return sent;
  };

  Engine engine({});
  size_t rewritten = 0;
  for (int round = 0; round < 2000; ++round) {
    // Every twentieth round replaces all the rules and the limit; the others change a single slot.
    // That slot may lie above highestRule, where a change must have no effect.
    if (round % 20 == 0) {
      for (RemapRule& r : engine.rules.rules) r = random() % 4 == 0 ? RemapRule{} : randomRule();
      engine.rules.highestRule = static_cast<int32_t>(random() % kRuleCount);
    } else {
      engine.rules.rules[random() % kRuleCount] = randomRule();
    }
    engine.engine.rulesChanged();
    for (int k = 0; k < 50; ++k) {
      const RemapMessage m =
          message(pick(kVoiceKinds), static_cast<int32_t>(random() % 4),
                  static_cast<int32_t>(random() % 128), static_cast<int32_t>(random() % 128), 7);
      const std::vector<Timed> expected = plainScan(engine.rules, m);
      ASSERT_EQ(engine.apply(m, 7), expected) << testing::PrintToString(m) << ", round " << round;
      uint32_t unchanged = 0;
      packMessage(m, &unchanged);
      // Adds 1 when the result is anything other than the message alone and unchanged.
      rewritten += expected.size() != 1 || expected[0].message != unchanged;
    }
  }
  // Of 2000 * 50 = 100000 messages, more than a tenth must have been altered; otherwise the
  // agreement above would show little.
  EXPECT_GT(rewritten, 10000u) << "the rules matched often";
}

// No malformed message leaves, whatever numbers a rule holds.
TEST(ApplyRules, OutOfRangeRuleNumbersAreLimited) {
  struct Row {
    const char* rule;
    RemapMessage in;
    std::vector<uint32_t> out;
  };
  // Limits apply to what leaves, after the rule has done its arithmetic. Channel 17 in a text
  // becomes 16 and 0 becomes 1. With '*' as Out range, NRPN 1000 with 8192 keeps both numbers and
  // is then cut to controller 127 with 127. For a parameter message the limit is 16383, so 20000
  // goes out as 127 and 127, and -3 as 0 and 0. Controller 7 with 64 turned into an RPN is number
  // 7 with value 64, whose upper half is 0.
  const Row rows[] = {
      {"*,NoteOn,*,*,*,*,N,17,*,*,*,200,200", message(0x90, 0, 60, 100), {noteOn(16, 60, 127)}},
      {"*,NoteOn,*,*,*,*,N,0,*,-5,-5,*,*", message(0x90, 3, 60, 100), {noteOn(1, 0, 100)}},
      {"*,NRPN,*,*,*,*,N,*,Ctrl,*,*,*,*", message(KIND_NRPN, 0, 1000, 8192), {cc(1, 127, 127)}},
      {"*,Ctrl,*,*,*,*,N,*,ProgChg,*,*,*,*", message(0xB0, 0, 7, 64), {0x07C0}},
      {"*,Ctrl,*,*,*,*,N,*,ChanAft,*,*,*,*", message(0xB0, 0, 7, 64), {0x07D0}},
      {"*,Ctrl,7,7,*,*,N,20,NRPN,20000,20000,-3,-3",
       message(0xB0, 0, 7, 64),
       {cc(16, 99, 127), cc(16, 98, 127), cc(16, 6, 0), cc(16, 38, 0)}},
      {"*,Ctrl,7,7,*,*,N,*,RPN,*,*,*,*",
       message(0xB0, 0, 7, 64),
       {cc(1, 101, 0), cc(1, 100, 7), cc(1, 6, 0), cc(1, 38, 64)}},
  };
  for (const Row& row : rows) {
    Engine engine({row.rule});
    std::vector<Timed> expected;
    for (uint32_t m : row.out) expected.push_back({9, m});
    EXPECT_EQ(engine.apply(row.in, 9), expected) << row.rule;
  }
}

// ------------------------------------------------------ emitParameter ---

TEST(EmitParameter, ControllerSequencesInNormalForm) {
  struct Row {
    RemapMessage p;
    std::vector<uint32_t> out;
  };
  // Numbers and values go out as two 7-bit halves, upper half first: 1000 = 7 * 128 + 104 and 8192
  // = 64 * 128 + 0. Controllers 99 and 98 carry an NRPN number, 101 and 100 an RPN number, 6 and
  // 38 the value. Increments use 96 and decrements 97, with a single data byte, so 300 is limited
  // to 127 instead of being split. Numbers and values outside 0..16383 are limited before the
  // split: 16384 becomes 127 and 127.
  const Row rows[] = {
      {message(KIND_NRPN, 0, 1000, 8192),
       {cc(1, 99, 7), cc(1, 98, 104), cc(1, 6, 64), cc(1, 38, 0)}},
      {message(KIND_RPN, 15, 0, 256),
       {cc(16, 101, 0), cc(16, 100, 0), cc(16, 6, 2), cc(16, 38, 0)}},
      {message(KIND_RPN_INC, 1, 2, 1), {cc(2, 101, 0), cc(2, 100, 2), cc(2, 96, 1)}},
      {message(KIND_RPN_DEC, 1, 2, 5), {cc(2, 101, 0), cc(2, 100, 2), cc(2, 97, 5)}},
      {message(KIND_NRPN_INC, 0, 16383, 127), {cc(1, 99, 127), cc(1, 98, 127), cc(1, 96, 127)}},
      {message(KIND_NRPN_DEC, 0, 129, 300), {cc(1, 99, 1), cc(1, 98, 1), cc(1, 97, 127)}},
      {message(KIND_NRPN, 16, -1, 16384),
       {cc(16, 99, 0), cc(16, 98, 0), cc(16, 6, 127), cc(16, 38, 127)}},
  };
  for (const Row& row : rows) {
    // With no rules, the generated controllers reach the recorder as they were made.
    Engine engine({});
    engine.engine.emitParameter(row.p, 0);
    std::vector<Timed> expected;
    for (uint32_t m : row.out) expected.push_back({0, m});
    EXPECT_EQ(engine.out.sent, expected) << testing::PrintToString(row.p);
  }
}

TEST(EmitParameter, StampedNoEarlierThanTheCurrentClock) {
  Engine engine({});
  // The message's time 100 has passed at clock 140, so each of its controllers is stamped 140. The
  // second call, with time 150, keeps its own time.
  engine.engine.emitParameter(message(KIND_RPN_INC, 0, 0, 1, 100), 140);
  for (const Timed& sent : engine.out.sent) EXPECT_EQ(sent.clock, 140u);
  engine.out.sent.clear();
  engine.engine.emitParameter(message(KIND_RPN_INC, 0, 0, 1, 150), 140);
  for (const Timed& sent : engine.out.sent) EXPECT_EQ(sent.clock, 150u);
}

// The generated controllers pass through the rules: "Ctrl" rules act on
// them.
TEST(EmitParameter, GeneratedControllersMeetTheRules) {
  // Only the generated controller 38 meets the Discard rule; the three before it still go out, so
  // dropping one does not stop the sequence.
  Engine dropLsb({"*,Ctrl,38,38,*,*,N,*,Discard,0,0,0,0"});
  EXPECT_EQ(dropLsb.apply(message(KIND_NRPN, 0, 1000, 8192, 3), 3),
            (std::vector<Timed>{{3, cc(1, 99, 7)}, {3, cc(1, 98, 104)}, {3, cc(1, 6, 64)}}));
  // The copy on channel 2 goes just before the controller it was made from, and not after the
  // whole sequence, because each controller runs through the rules by itself.
  Engine copyMsb({"*,Ctrl,99,99,*,*,Y,2,*,*,*,*,*"});
  EXPECT_EQ(copyMsb.apply(message(KIND_NRPN, 0, 1000, 8192, 3), 3),
            (std::vector<Timed>{{3, cc(2, 99, 7)},
                                {3, cc(1, 99, 7)},
                                {3, cc(1, 98, 104)},
                                {3, cc(1, 6, 64)},
                                {3, cc(1, 38, 0)}}));
}

// A rule that turns a generated controller back into a parameter message:
// the controllers of that one are sent as they stand, so nothing loops and
// nothing is lost.
TEST(EmitParameter, ReentryIsBoundedAndLosesNothing) {
  // Controller 6 with 64 becomes NRPN 500 with value 64, which splits into 500 = 3 * 128 + 116 and
  // 64 = 0 * 128 + 64. Its four controllers take the place of the original 6, in the middle of the
  // outer sequence, and the outer 38 follows them. The inner sequence has a controller 6 too; if
  // that met the rule again, the expansion would have no end.
  Engine backToNrpn({"*,Ctrl,6,6,*,*,N,*,NRPN,500,500,*,*"});
  EXPECT_EQ(backToNrpn.apply(message(KIND_NRPN, 0, 7, 8192, 3), 3),
            (std::vector<Timed>{{3, cc(1, 99, 0)},
                                {3, cc(1, 98, 7)},
                                // 6 with 64 became NRPN 500 with value 64:
                                {3, cc(1, 99, 3)},
                                {3, cc(1, 98, 116)},
                                {3, cc(1, 6, 0)},
                                {3, cc(1, 38, 64)},
                                {3, cc(1, 38, 0)}}));

  // Every controller becomes an NRPN message (and passes on): each one
  // generated from the first is turned once more, the next ones not.
  Engine everyController({"*,Ctrl,*,*,*,*,Y,*,NRPN,*,*,*,*"});
  std::vector<Timed> expected;
  // Builds the four controllers of one NRPN message, number before value, each split into its
  // upper and lower 7 bits.
  auto sequence = [&](uint32_t number, uint32_t value) {
    for (uint32_t m : {cc(1, 99, number / 128), cc(1, 98, number % 128), cc(1, 6, value / 128),
                       cc(1, 38, value % 128)}) {
      expected.push_back({3, m});
    }
  };
  // Controller 7 with 64 becomes NRPN 7 with value 64, whose controllers are 99 with 0, 98 with 7,
  // 6 with 0 and 38 with 64. Each of these is turned into an NRPN of that number and value and,
  // because of the 'Y', also goes out itself right after the sequence.
  for (auto [number, value] : {std::pair{99u, 0u}, {98u, 7u}, {6u, 0u}, {38u, 64u}}) {
    sequence(number, value);
    expected.push_back({3, cc(1, number, value)});
  }
  // The incoming controller comes last, once everything its rule produced has been sent: 4 * 5 + 1
  // = 21 messages in all.
  expected.push_back({3, cc(1, 7, 64)});
  EXPECT_EQ(everyController.apply(message(0xB0, 0, 7, 64, 3), 3), expected);
}

}  // namespace
