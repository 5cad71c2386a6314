// The rule parser on the text of one rule pin: tokens, status words, number
// fields, program numbers, arrows, the pass flag's memory, clearing a rule
// and texts too long to read.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "remapper_test_support.h"
#include "rule_parser.h"

namespace {

using namespace midi_remapper;

// The wildcard is an ordinary number in the record, not a separate marker: a data field of 129, or
// a channel of 130 once made 0-based, compares equal to it.
constexpr int32_t ANY = RULE_ANY;
// Numbers too large for 32 bits are expected to stop at these limits. A channel is lowered by one
// after that, so a huge one gives kIntMax - 1, while one already at kIntMin must stay there and
// not wrap round.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// The help text's example, as parsed.
constexpr RemapRule kHelpExample = {.channelIn = 0,
                                    .statusIn = KIND_PITCH_BEND,
                                    .data1MinIn = ANY,
                                    .data1MaxIn = ANY,
                                    .data2MinIn = 65,
                                    .data2MaxIn = 127,
                                    .passFlag = 'N',
                                    .channelOut = ANY,
                                    .statusOut = KIND_CONTROL_CHANGE,
                                    .data1MinOut = 5,
                                    .data1MaxOut = 5,
                                    .data2MinOut = 0,
                                    .data2MaxOut = 127};

// A text that is no valid rule must leave a record equal to a freshly initialised one, with
// nothing left over from an earlier rule in that slot.
constexpr RemapRule kDisabled = {};

// Applies the change to a copy, so a table row names just the fields in which it differs from the
// help example and the shared constant stays as it is.
template <class Change>
constexpr RemapRule helpExampleWith(Change change) {
  RemapRule rule = kHelpExample;
  change(rule);
  return rule;
}

// Parses into a new RuleSet each time, so no earlier pass flag can leak into the result. This is
// why a flag token such as "no" is expected to give 0 in the tables; the memory of the flag is
// tested separately with one RuleSet kept over several calls.
RemapRule parsed(const std::string& text) {
  RuleSet rules;
  parseRule(rules, 0, text.c_str());
  return rules.rules[0];
}

struct ParseCase {
  const char* name;
  std::string text;
  // Many rows fill this by position, in the order kHelpExample spells out by name: channel, status
  // and four data limits in, pass flag, then the same six out. Reordering the record's members
  // would shift those values without a compile error. The arrow flags are left out of such rows
  // and keep their defaults.
  RemapRule expected;
};

void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

// Fixture for the parameterised tables. The plain TEST cases further down that share the name
// RuleText do not use it; TEST derives them from testing::Test.
class RuleText : public testing::TestWithParam<ParseCase> {};

TEST_P(RuleText, ParsesToTheRecord) { EXPECT_EQ(parsed(GetParam().text), GetParam().expected); }

// Thirteen tokens, the fewest that make a rule, and 38 characters long. Other tests append arrows
// or padding to it, so it must end in a number field, where trailing blanks do no harm.
const std::string kHelp = "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127";

// Tokens are separated by runs of commas, so an empty field vanishes instead of counting: "65,,N"
// leaves twelve tokens and disables the rule, while extra commas beside thirteen real tokens
// change nothing. Status words must match whole, in either case, and a blank next to one makes it
// unknown; number fields accept blanks around the digits. A wrong flag token is milder than a
// wrong status word, since the rule stays valid with its flag at 0.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RuleText,
    testing::Values(
        ParseCase{"HelpExample", kHelp, kHelpExample},
        ParseCase{"LowerCase", "1,pitchb,*,*,65,127,n,*,ctrl,5,5,0,127", kHelpExample},
        ParseCase{"MixedCase", "1,PITCHB,*,*,65,127,n,*,cTRL,5,5,0,127", kHelpExample},
        ParseCase{"BlankBeforeTheStatusWord", "1, PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127", kDisabled},
        ParseCase{"BlankAfterTheStatusWord", "1,PitchB ,*,*,65,127,N,*,Ctrl,5,5,0,127", kDisabled},
        ParseCase{"BlanksAroundNumbersAreHarmless",
                  " 1 ,PitchB,*,*,\t65 , 127,N,*,Ctrl, 5,5\n,0,127\r", kHelpExample},
        ParseCase{"TwelveFields", "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0", kDisabled},
        ParseCase{"AnEmptyFieldLeavesTwelveTokens", "1,PitchB,*,*,65,,N,*,Ctrl,5,5,0,127",
                  kDisabled},
        ParseCase{"DoubledCommasCountAsOne", "1,,PitchB,*,*,,65,127,N,*,Ctrl,5,,,5,0,127",
                  kHelpExample},
        ParseCase{"LeadingAndTrailingCommas", ",,1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127,,",
                  kHelpExample},
        ParseCase{"Empty", "", kDisabled}, ParseCase{"OnlyCommas", ",,,,,,,,,,,,,,", kDisabled},
        ParseCase{"UnknownStatusIn", "1,Pitch,*,*,65,127,N,*,Ctrl,5,5,0,127", kDisabled},
        ParseCase{"UnknownStatusOut", "1,PitchB,*,*,65,127,N,*,CC,5,5,0,127", kDisabled},
        ParseCase{"FlagOtherThanYOrNStaysZero", "1,PitchB,*,*,65,127,no,*,Ctrl,5,5,0,127",
                  helpExampleWith([](RemapRule& r) { r.passFlag = 0; })},
        ParseCase{"FlagLowerCaseY", "1,PitchB,*,*,65,127,y,*,Ctrl,5,5,0,127",
                  helpExampleWith([](RemapRule& r) { r.passFlag = 'Y'; })}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Status words, and the kinds they store, on both sides.
INSTANTIATE_TEST_SUITE_P(
    StatusWords, RuleText,
    testing::Values(
        ParseCase{"NoteOffToNoteOn",
                  "*,NoteOff,*,*,*,*,Y,*,NoteOn,*,*,*,*",
                  {ANY, 0x80, ANY, ANY, ANY, ANY, 'Y', ANY, 0x90, ANY, ANY, ANY, ANY}},
        ParseCase{"KeyAftToChanAft",
                  "*,keyaft,*,*,*,*,Y,*,CHANAFT,*,*,*,*",
                  {ANY, 0xA0, ANY, ANY, ANY, ANY, 'Y', ANY, 0xD0, ANY, ANY, ANY, ANY}},
        ParseCase{"RpnToNrpn",
                  "*,rpn,*,*,*,*,Y,*,Nrpn,*,*,*,*",
                  {ANY, KIND_RPN, ANY, ANY, ANY, ANY, 'Y', ANY, KIND_NRPN, ANY, ANY, ANY, ANY}},
        ParseCase{"StarToDiscard",
                  "*,*,*,*,*,*,N,*,discard,*,*,*,*",
                  {ANY, ANY, ANY, ANY, ANY, ANY, 'N', ANY, KIND_DISCARD, ANY, ANY, ANY, ANY}},
        ParseCase{"DiscardAsStatusIn",
                  "*,Discard,*,*,*,*,N,*,Ctrl,*,*,*,*",
                  {ANY, KIND_DISCARD, ANY, ANY, ANY, ANY, 'N', ANY, 0xB0, ANY, ANY, ANY, ANY}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Number fields: "*" alone, then white space, a sign and digits; channels
// and program numbers 1-based; no range check.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RuleText,
    testing::Values(ParseCase{"SignsAndTrailingText",
                              "+3,Ctrl,-4,12abc,abc,,7 8,N,0,Ctrl,17,130,200,20000",
                              {2, 0xB0, -4, 12, 0, 7, 'N', -1, 0xB0, 17, 130, 200, 20000}},
                    ParseCase{"StarWithABlankReadsZero",
                              "*,Ctrl, *,* ,*,*,N,*,Ctrl,*,*,*,*",
                              {ANY, 0xB0, 0, 0, ANY, ANY, 'N', ANY, 0xB0, ANY, ANY, ANY, ANY}},
                    ParseCase{"OneHundredTwentyNineIsAny",
                              "130,Ctrl,129,129,*,*,N,130,Ctrl,*,*,129,129",
                              {ANY, 0xB0, ANY, ANY, ANY, ANY, 'N', ANY, 0xB0, ANY, ANY, ANY, ANY}},
                    ParseCase{
                        "BeyondThirtyTwoBitsSaturates",
                        "99999999999,Ctrl,-99999999999,4294967296,*,*,N,-2147483649,Ctrl,*,*,*,*",
                        {kIntMax - 1, 0xB0, kIntMin, kIntMax, ANY, ANY, 'N', kIntMin, 0xB0, ANY,
                         ANY, ANY, ANY}},
                    ParseCase{"ProgramNumbersAreOneBased",
                              "1,ProgChg,1,1,0,0,Y,*,ProgChg,10,10,0,0",
                              {0, 0xC0, 0, 0, 0, 0, 'Y', ANY, 0xC0, 9, 9, 0, 0}},
                    ParseCase{"ProgramNumbersOnlyOnTheProgChgSide",
                              "*,ProgChg,5,5,*,*,N,*,Ctrl,5,5,*,*",
                              {ANY, 0xC0, 4, 4, ANY, ANY, 'N', ANY, 0xB0, 5, 5, ANY, ANY}},
                    ParseCase{"ProgramNumbersOutOnly",
                              "*,Ctrl,1,1,1,1,N,*,ProgChg,1,128,1,1",
                              {ANY, 0xB0, 1, 1, 1, 1, 'N', ANY, 0xC0, 0, 127, 1, 1}},
                    ParseCase{"ProgramStarAndOneHundredThirty",
                              "*,ProgChg,*,130,*,*,N,*,ProgChg,130,*,0,0",
                              {ANY, 0xC0, ANY, ANY, ANY, ANY, 'N', ANY, 0xC0, ANY, ANY, 0, 0}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The optional fourteenth and fifteenth tokens.
INSTANTIATE_TEST_SUITE_P(
    Arrows, RuleText,
    testing::Values(ParseCase{"OneArrow", kHelp + ",<",
                              helpExampleWith([](RemapRule& r) { r.sourceFlag1 = '<'; })},
                    ParseCase{"TwoArrows", kHelp + ",>,<", helpExampleWith([](RemapRule& r) {
                                // The fourteenth token goes to the first flag and the fifteenth to
                                // the second, in text order. The second is read only if the first
                                // was an arrow, which is why ",x,<" sets neither.
                                r.sourceFlag1 = '>';
                                r.sourceFlag2 = '<';
                              })},
                    ParseCase{"SameArrowTwice", kHelp + ",<,<", helpExampleWith([](RemapRule& r) {
                                // The two flags are stored independently, so a repeated arrow is
                                // neither rejected nor merged.
                                r.sourceFlag1 = '<';
                                r.sourceFlag2 = '<';
                              })},
                    ParseCase{"ArrowWithABlankIsNoArrow", kHelp + ",< ", kHelpExample},
                    ParseCase{"NoArrowFirstEndsTheRule", kHelp + ",x,<", kHelpExample},
                    ParseCase{"SecondTokenNoArrow", kHelp + ",<,x",
                              helpExampleWith([](RemapRule& r) { r.sourceFlag1 = '<'; })},
                    ParseCase{"TokensAfterTheFifteenthIgnored", kHelp + ",>,<,<,junk",
                              helpExampleWith([](RemapRule& r) {
                                // A third arrow and further text after it neither overwrite these
                                // two flags nor make the rule invalid.
                                r.sourceFlag1 = '>';
                                r.sourceFlag2 = '<';
                              })}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A text of up to 127 characters is read; a longer one disables the rule
// rather than being cut, since the cut text could parse into another rule.
TEST(RuleTextLength, LongerThan127CharactersDisables) {
  // Adds 127 - 38 = 89 blanks after the last number, which bring the text to the limit without
  // changing its meaning.
  std::string padded = kHelp + std::string(127 - kHelp.size(), ' ');
  ASSERT_EQ(padded.size(), 127u);
  EXPECT_EQ(parsed(padded), kHelpExample);
  // One more harmless blank makes 128 characters, so length alone is what disables the rule.
  EXPECT_EQ(parsed(padded + " "), kDisabled);

  // Cut at 127 this would be the help example with no arrow.
  std::string arrowBeyond = kHelp + std::string(127 - kHelp.size() - 1, ' ') + ",<";
  // The comma is character 127 and the arrow character 128. A cut would leave a trailing comma,
  // which counts for nothing, and so a valid rule that differs from the one written.
  ASSERT_EQ(arrowBeyond.size(), 128u);
  EXPECT_EQ(parsed(arrowBeyond), kDisabled);
  // Leading commas are skipped in a short text, so here too the length decides.
  EXPECT_EQ(parsed(std::string(5000, ',') + kHelp), kDisabled);
}

// The pass flag keeps the value of the rule's last valid parse when the new
// token is neither y nor n; a disabled rule has none to keep.
TEST(RuleRecord, PassFlagMemory) {
  RuleSet rules;
  parseRule(rules, 2, kHelp.c_str());
  // An assertion that stops the test, since the steps below mean nothing unless there is an 'N' to
  // keep.
  ASSERT_EQ(rules.rules[2].passFlag, 'N');
  parseRule(rules, 2, "1,PitchB,*,*,65,127,maybe,*,Ctrl,6,6,0,127");
  EXPECT_EQ(rules.rules[2].passFlag, 'N') << "kept";
  EXPECT_EQ(rules.rules[2].data1MinOut, 6) << "the rest parsed anew";
  // A valid flag token replaces the remembered one.
  parseRule(rules, 2, "1,PitchB,*,*,65,127,y,*,Ctrl,6,6,0,127");
  EXPECT_EQ(rules.rules[2].passFlag, 'Y');

  // Two tokens are too few, so the whole record is cleared, and the 'Y' stored just before goes
  // with it.
  parseRule(rules, 2, "1,PitchB");
  EXPECT_EQ(rules.rules[2], kDisabled);
  parseRule(rules, 2, "1,PitchB,*,*,65,127,maybe,*,Ctrl,6,6,0,127");
  EXPECT_EQ(rules.rules[2].passFlag, 0) << "disabled in between: nothing to keep";
  // Shows that the rule was accepted, so the 0 above comes from the lost memory and not from a
  // record that is still disabled.
  EXPECT_EQ(rules.rules[2].statusIn, KIND_PITCH_BEND);
}

// The field holds the highest index at which a valid rule has been parsed so far. It is an upper
// bound, not a count: slots up to it may be disabled, as rule 5 is after its text is cleared.
TEST(RuleRecord, HighestRuleIsNeverLowered) {
  RuleSet rules;
  // The starting value is also what a single valid rule at index 0 would give, so 0 does not tell
  // whether there is a rule.
  EXPECT_EQ(rules.highestRule, 0);
  parseRule(rules, 5, "nonsense");
  EXPECT_EQ(rules.highestRule, 0) << "only a valid rule raises it";
  parseRule(rules, 5, kHelp.c_str());
  EXPECT_EQ(rules.highestRule, 5);
  parseRule(rules, 2, kHelp.c_str());
  EXPECT_EQ(rules.highestRule, 5);
  parseRule(rules, 5, "");
  EXPECT_EQ(rules.rules[5], kDisabled) << "clearing the text disables the rule at once";
  EXPECT_EQ(rules.highestRule, 5);
  parseRule(rules, 9, kHelp.c_str());
  EXPECT_EQ(rules.highestRule, 9);
}

TEST(RuleRecord, OtherRulesAndIndicesOutsideTheTableUntouched) {
  RuleSet rules;
  parseRule(rules, 0, kHelp.c_str());
  parseRule(rules, 1, "*,Ctrl,*,*,*,*,Y,*,Ctrl,*,*,*,*");
  // A copy taken before the calls with bad indices, to compare the valid rules with afterwards.
  const RuleSet before = rules;
  // The indices just below and just above the table. The text is a valid rule, so a missing bounds
  // check would try to store it.
  parseRule(rules, -1, kHelp.c_str());
  parseRule(rules, kRuleCount, kHelp.c_str());
  // Slot 1 held a valid rule until now, so the clearing caused by a null text can be seen.
  parseRule(rules, 1, nullptr);
  EXPECT_EQ(rules.rules[0], before.rules[0]);
  EXPECT_EQ(rules.rules[1], kDisabled) << "no text reads as empty";
  for (int32_t i = 2; i < kRuleCount; ++i) EXPECT_EQ(rules.rules[i], kDisabled) << i;
  // Still 1 although rule 1 is now disabled, and not raised by the valid text given for index
  // kRuleCount.
  EXPECT_EQ(rules.highestRule, 1);
}

// The module parses a rule pin's text at each change, at its clock, and
// never writes the host's text.
TEST(RuleText, ModuleParsesEachChangeOfAPin) {
  using namespace remap_test;
  // The texts fill the pins in order, so the help rule sits in "Rule 2" behind an empty "Rule 1".
  auto instance = openRemapper({"", kHelp});
  instance->schedule(20, "Rule 2", PinValue::text(""));
  // "Rule 4" becomes valid with nothing but disabled rules before it, so the search for a match
  // must not stop at a gap.
  instance->schedule(30, "Rule 4", PinValue::text(kHelp));
  // The message at 10 meets the first rule, the one at 25 falls between the clearing and the new
  // rule and passes unchanged, and those at 30 and 31 meet the new rule. Value 127 is the top of
  // 65..127 and so maps to 127.
  play(*instance, {{10, pitchBend(1, 0, 127)},
                   {25, pitchBend(1, 0, 127)},
                   {30, pitchBend(1, 0, 127)},
                   {31, pitchBend(1, 0, 127)}});
  EXPECT_EQ(sentBy(*instance), (std::vector<Timed>{{10, cc(1, 5, 127)},
                                                   {25, pitchBend(1, 0, 127)},
                                                   {30, cc(1, 5, 127)},
                                                   {31, cc(1, 5, 127)}}))
      << "the change at 30, scheduled before the message at 30, applies to it";
  EXPECT_EQ(instance->pinValue("Rule 2").text, "");
}

TEST(RuleText, ModuleLeavesALongTextAsTheHostHasIt) {
  using namespace remap_test;
  // 38 + 200 = 238 characters, well over the limit, though the text would be a valid rule without
  // its blanks.
  const std::string longText = kHelp + std::string(200, ' ');
  auto instance = openRemapper({longText});
  play(*instance, {{10, pitchBend(1, 0, 127)}});
  EXPECT_EQ(sentBy(*instance), (std::vector<Timed>{{10, pitchBend(1, 0, 127)}}))
      << "the rule is disabled";
  // The pin must read back at full length: disabling the rule may neither shorten nor clear the
  // text.
  EXPECT_EQ(instance->pinValue("Rule 1").text, longText);
}

}  // namespace
