// Rules at work in the module, driven through modhost: MIDI in at clocks,
// rule texts as pin values, MIDI out with the clocks the module gave. The
// worked rules are the ones the module's page shows, with the same messages
// in and out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remapper_test_support.h"

namespace {

using namespace remap_test;

// Every kind of message, system messages among them, at clocks that fall in
// several blocks and share a clock.
const std::vector<Timed> kMixedStream = timed({{0, noteOn(1, 60, 100)},
                                               {3, noteOff(1, 60, 64)},
                                               {3, noteOn(16, 0, 0)},
                                               {64, keyPressure(2, 61, 10)},
                                               {65, cc(3, 7, 127)},
                                               {100, programChange(4, 127)},
                                               {130, channelPressure(5, 40)},
                                               {131, pitchBend(6, 127, 0)},
                                               {131, kTimingClock},
                                               {200, shortMessage(0xF2, 0x10, 0x20)},
                                               {201, shortMessage(0xF3, 5)},
                                               {255, cc(9, 6, 1)},
                                               {256, cc(9, 38, 2)},
                                               {300, 0xFF}});

// The output is compared with the input message by message, clocks included, so a message that is
// dropped, reordered or held back to a later block fails the test. Controllers 6 and 38 on channel
// 9 arrive with no parameter number chosen before them, and are expected back as plain controllers
// at their own clocks.
TEST(ModuleRules, NoRulesPassEverythingUnchangedAndAtOnce) {
  EXPECT_EQ(runModule({}, kMixedStream), kMixedStream);
  EXPECT_EQ(runModule({}, kMixedStream, 1), kMixedStream) << "blocks of one sample";
  // A text with a single token is far short of a rule, so ten of them must give the same result as
  // no text.
  EXPECT_EQ(runModule(std::vector<std::string>(10, "not a rule"), kMixedStream), kMixedStream);
}

// The input range 65 to 127 is stretched over 0 to 127 and rounded: 66 gives 1 * 127 / 62 = 2.05,
// so 2, and 96 gives 31 * 127 / 62 = 63.5, so 64. The first data byte does not matter here, as the
// output fixes the controller at 5. The values 64 and 0 lie below the range, and the last message
// is on channel 2, so these three leave as they came.
TEST(ModuleRules, HelpExampleRule) {
  const std::vector<Timed> input = timed({{10, pitchBend(1, 0, 65)},
                                          {20, pitchBend(1, 0, 66)},
                                          {30, pitchBend(1, 0, 96)},
                                          {40, pitchBend(1, 127, 127)},
                                          {50, pitchBend(1, 0, 64)},
                                          {60, pitchBend(1, 0, 0)},
                                          {70, pitchBend(2, 0, 100)}});
  EXPECT_EQ(runModule({"1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127"}, input),
            timed({{10, cc(1, 5, 0)},
                   {20, cc(1, 5, 2)},
                   {30, cc(1, 5, 64)},
                   {40, cc(1, 5, 127)},
                   {50, pitchBend(1, 0, 64)},
                   {60, pitchBend(1, 0, 0)},
                   {70, pitchBend(2, 0, 100)}}));
}

// The NRPN controllers arrive over four blocks; the controller 7 leaves at
// the clock of the one that completed the sequence, and they do not.
TEST(ModuleRules, NrpnParameterToControllerSeven) {
  // Parameter 1000 is 7 * 128 + 104, sent as controllers 99 and 98. The value is 64 * 128 + 0 =
  // 8192, which scaled from 0..16383 to 0..127 is just over 63.5 and rounds to 64.
  const std::string rule = "*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127";
  EXPECT_EQ(runModule({rule}, timed({{10, cc(1, 99, 7)},
                                     {70, cc(1, 98, 104)},
                                     {130, cc(1, 6, 64)},
                                     {200, cc(1, 38, 0)}})),
            timed({{200, cc(1, 7, 64)}}));
}

TEST(ModuleRules, IncrementsAndDecrementsMatchTheirParameterKind) {
  // The rules differ in their output controller, so a 20 or a 21 in the output shows which kind
  // was recognised.
  const std::vector<std::string> rules = {"*,RPN,*,*,*,*,N,*,Ctrl,20,20,*,*",
                                          "*,NRPN,*,*,*,*,N,*,Ctrl,21,21,*,*"};
  // Controllers 101 and 100 choose a registered parameter, 99 and 98 a non-registered one, and the
  // 96 or 97 that follows takes its kind from that choice. It completes the sequence without 6 and
  // 38, and its data byte becomes the output value.
  EXPECT_EQ(runModule(rules, timed({{1, cc(1, 101, 0)},
                                    {2, cc(1, 100, 0)},
                                    {3, cc(1, 96, 1)},
                                    {4, cc(2, 99, 1)},
                                    {5, cc(2, 98, 2)},
                                    {6, cc(2, 97, 3)}})),
            timed({{3, cc(1, 20, 1)}, {6, cc(2, 21, 3)}}));
}

TEST(ModuleRules, SystemMessagesNeverMeetTheRules) {
  // A rule for every kind: system messages still pass straight through.
  const std::vector<std::string> rules = {"*,*,*,*,*,*,N,*,Discard,0,0,0,0"};
  // Controllers 99 and 98 begin a sequence that is not completed, and neither may appear in the
  // output. The 0xFA between them still leaves at its own clock instead of waiting for the
  // sequence.
  EXPECT_EQ(runModule(rules, timed({{1, noteOn(1, 60, 1)},
                                    {2, kTimingClock},
                                    {3, cc(1, 99, 0)},
                                    {4, 0xFA},
                                    {5, cc(1, 98, 1)}})),
            timed({{2, kTimingClock}, {4, 0xFA}}));
}

// A rule takes effect at the clock of its pin's change; the recogniser is
// not reset by it.
TEST(ModuleRules, RuleChangeInTheMiddleOfASequence) {
  auto instance = openRemapper({});
  // The change falls after the parameter number, at 10 and 15, and before the value, at 25 and 30.
  // The two early controllers were gathered while no rule was set, yet the finished sequence meets
  // the new rule: 127 * 128 + 127 = 16383 becomes 127.
  instance->schedule(20, "Rule 1", PinValue::text("*,NRPN,*,*,0,16383,N,*,Ctrl,7,7,0,127"));
  play(*instance,
       timed({{10, cc(1, 99, 0)}, {15, cc(1, 98, 1)}, {25, cc(1, 6, 127)}, {30, cc(1, 38, 127)}}));
  EXPECT_EQ(sentBy(*instance), timed({{30, cc(1, 7, 127)}}));
}

// --------------------------------------------------------- worked rules ---

struct WorkedRule {
  // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> rules;
  // Messages without clocks; the test gives them one clock, so their position here is what fixes
  // their order.
  std::vector<uint32_t> in;
  std::vector<uint32_t> out;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of WorkedRule.
// Without it a failure would show the row as raw bytes.
void PrintTo(const WorkedRule& row, std::ostream* out) { *out << row.name; }

class WorkedRules : public testing::TestWithParam<WorkedRule> {};

// All messages at one clock, in order.
TEST_P(WorkedRules, MessagesInAndOut) {
  const WorkedRule& row = GetParam();
  EXPECT_EQ(runModule(row.rules, at(10, row.in)), at(10, row.out));
}

// In VelocityCurveByRange, 32 gives 1 + 31 * 39 / 62 = 20.5, so 21, and 100 gives 41 + 36 * 86 /
// 63 = 90.1, so 90; velocity 0 is in neither range and passes. In NrpnToController the second
// sequence is for parameter 7 * 128 + 105 = 1001, which does not match, so its four controllers
// come back out. ChannelMove shows a sequence that matches a rule for any kind being sent again in
// full on the new channel.
INSTANTIATE_TEST_SUITE_P(
    Page, WorkedRules,
    testing::Values(
        WorkedRule{
            "PitchBendToModWheel",
            {"1,PitchB,*,*,*,*,N,*,Ctrl,1,1,*,*"},
            {pitchBend(1, 0, 64), pitchBend(1, 127, 127), pitchBend(1, 0, 0), pitchBend(2, 0, 90)},
            {cc(1, 1, 64), cc(1, 1, 127), cc(1, 1, 0), pitchBend(2, 0, 90)}},
        WorkedRule{"ChannelMove",
                   {"1,*,*,*,*,*,N,2,*,*,*,*,*"},
                   {noteOn(1, 60, 100), cc(1, 7, 90), noteOn(3, 60, 100), cc(1, 101, 0),
                    cc(1, 100, 0), cc(1, 6, 2), cc(1, 38, 0)},
                   {noteOn(2, 60, 100), cc(2, 7, 90), noteOn(3, 60, 100), cc(2, 101, 0),
                    cc(2, 100, 0), cc(2, 6, 2), cc(2, 38, 0)}},
        WorkedRule{"VelocityCurveByRange",
                   {"*,NoteOn,*,*,1,63,N,*,*,*,*,1,40", "*,NoteOn,*,*,64,127,N,*,*,*,*,41,127"},
                   {noteOn(1, 60, 1), noteOn(1, 60, 32), noteOn(1, 60, 63), noteOn(1, 60, 64),
                    noteOn(1, 60, 100), noteOn(1, 60, 127), noteOn(1, 60, 0), noteOff(1, 60, 30)},
                   {noteOn(1, 60, 1), noteOn(1, 60, 21), noteOn(1, 60, 40), noteOn(1, 60, 41),
                    noteOn(1, 60, 90), noteOn(1, 60, 127), noteOn(1, 60, 0), noteOff(1, 60, 30)}},
        WorkedRule{
            "DropAftertouch",
            {"*,ChanAft,*,*,*,*,N,*,Discard,0,0,0,0", "*,KeyAft,*,*,*,*,N,*,Discard,0,0,0,0"},
            {noteOn(1, 60, 100), channelPressure(1, 50), keyPressure(2, 60, 70), noteOff(1, 60, 0)},
            {noteOn(1, 60, 100), noteOff(1, 60, 0)}},
        WorkedRule{"NrpnToController",
                   {"*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127"},
                   {cc(1, 99, 7), cc(1, 98, 104), cc(1, 6, 64), cc(1, 38, 0), cc(1, 99, 7),
                    cc(1, 98, 105), cc(1, 6, 64), cc(1, 38, 0)},
                   {cc(1, 7, 64), cc(1, 99, 7), cc(1, 98, 105), cc(1, 6, 64), cc(1, 38, 0)}},
        WorkedRule{"VelocityZeroNoteOnIsANoteOn",
                   {"*,NoteOn,*,*,0,0,N,*,NoteOff,*,*,64,64"},
                   {noteOn(1, 60, 0), noteOn(1, 62, 1)},
                   {noteOff(1, 60, 64), noteOn(1, 62, 1)}}),
    [](const testing::TestParamInfo<WorkedRule>& info) { return std::string(info.param.name); });

}  // namespace
