// RPN and NRPN sequences through the module (modhost): what leaves, in
// which order and at which clock, for the sequences real controllers and
// hosts send and for broken ones. Then the recogniser on its own: what it
// hands to the rules, and its states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remapper_test_support.h"
#include "sequence_recogniser.h"

namespace {

using namespace remap_test;

// One row of the table tests: rule texts, the stream fed in, and the stream that must come out.
// Rows are filled by position, so a new field belongs at the end, or each row below has to change
// with it. `in` and `out` have the same type, so swapping them by mistake still compiles.
struct SequenceCase {
  // Becomes the last part of the gtest test name, which may hold only ASCII letters, digits and
  // underscores and has to be unique within its suite. The Broken suite strips spaces first; the
  // other two use the name as it stands.
  const char* name;
  // Empty in the Complete and Broken suites, so those rows show the recogniser's own effect.
  // WithRules fills it: there, a rule that discards controller 98 removes the held 98 when the
  // note at clock 30 has it replayed.
  std::vector<std::string> rules;
  std::vector<Timed> in;
  // Compared element by element, so the order of messages sharing a clock counts as much as the
  // clock itself. A held controller is listed at the clock of the message that released it, not at
  // the one where it arrived.
  std::vector<Timed> out;
};

// gtest finds this by argument-dependent lookup and prints the row's name for the parameter. For a
// struct with no printer it would fall back to dumping raw bytes.
void PrintTo(const SequenceCase& row, std::ostream* out) { *out << row.name; }

// Adds nothing to the base. It exists so that the one test body below can be instantiated by the
// Complete, Broken and WithRules suites.
class Sequences : public testing::TestWithParam<SequenceCase> {};

// Each row runs twice against the same expected list, so how the stream is cut into blocks may
// change neither the order nor the clocks. A sequence spread over several blocks therefore needs
// its held controllers kept from one block to the next.
TEST_P(Sequences, LeaveInOrderAtTheirClocks) {
  const SequenceCase& row = GetParam();
  EXPECT_EQ(runModule(row.rules, row.in), row.out);
  EXPECT_EQ(runModule(row.rules, row.in, 7), row.out) << "in blocks of 7";
}

// NRPN 5 (99 0, 98 5) with value 130 (6 1, 38 2), in normal form.
std::vector<std::pair<uint32_t, uint32_t>> nrpn5(uint32_t clock, int channel = 1) {
  // One clock serves all four because a completed sequence leaves as a whole, at the clock of the
  // message that completes it. Rows also use this list as input: it is already in normal form, so
  // with no rules it comes out equal, as nrpn5(10) and nrpn5(20) do in
  // SameParameterWithOnlyANewValue.
  return {{clock, cc(channel, 99, 0)},
          {clock, cc(channel, 98, 5)},
          {clock, cc(channel, 6, 1)},
          {clock, cc(channel, 38, 2)}};
}

// Appends the parts in the order given and does not sort them, so the caller lists them in the
// order they must arrive or leave. In SystemMessageInsideASequence, the system messages at 15 and
// 25 therefore stand before nrpn5(40), although the sequence began at 10.
std::vector<Timed> join(std::initializer_list<std::vector<std::pair<uint32_t, uint32_t>>> parts) {
  std::vector<Timed> result;
  for (const auto& part : parts) {
    for (const auto& [clock, message] : part) result.push_back({clock, message});
  }
  return result;
}

// Completion keeps the number selected, so 6 3 and 38 4 alone give NRPN 5 again with value 3 * 128
// + 4 = 388. A lone half of a value waits for the next message, which closes it with 0 for the
// missing half. If that is a note, it leaves after the sequence and the number stays selected; if
// it is a number half, it starts the next number. If it is the same data half again or an
// increment, it leaves as a plain controller, and in DataMsbTwice the 38 that follows passes
// straight through too.
INSTANTIATE_TEST_SUITE_P(
    Complete, Sequences,
    testing::Values(
        SequenceCase{
            "NrpnInOrder",
            {},
            timed(
                {{10, cc(1, 99, 0)}, {70, cc(1, 98, 5)}, {140, cc(1, 6, 1)}, {200, cc(1, 38, 2)}}),
            join({nrpn5(200)})},
        SequenceCase{
            "LsbsFirst",
            {},
            timed({{10, cc(1, 98, 5)}, {20, cc(1, 99, 0)}, {30, cc(1, 38, 2)}, {40, cc(1, 6, 1)}}),
            join({nrpn5(40)})},
        SequenceCase{
            "DataLsbBeforeMsb",
            {},
            timed({{10, cc(1, 99, 0)}, {20, cc(1, 98, 5)}, {30, cc(1, 38, 2)}, {40, cc(1, 6, 1)}}),
            join({nrpn5(40)})},
        SequenceCase{"RpnIncrement",
                     {},
                     timed({{10, cc(3, 101, 0)}, {20, cc(3, 100, 0)}, {30, cc(3, 96, 1)}}),
                     timed({{30, cc(3, 101, 0)}, {30, cc(3, 100, 0)}, {30, cc(3, 96, 1)}})},
        SequenceCase{"NrpnDecrement",
                     {},
                     timed({{10, cc(1, 99, 1)}, {20, cc(1, 98, 2)}, {30, cc(1, 97, 5)}}),
                     timed({{30, cc(1, 99, 1)}, {30, cc(1, 98, 2)}, {30, cc(1, 97, 5)}})},
        SequenceCase{"IncrementsAndDecrementsAgain",
                     {},
                     timed({{10, cc(1, 101, 0)},
                            {20, cc(1, 100, 0)},
                            {30, cc(1, 96, 1)},
                            {40, cc(1, 96, 1)},
                            {50, cc(1, 97, 2)}}),
                     timed({{30, cc(1, 101, 0)},
                            {30, cc(1, 100, 0)},
                            {30, cc(1, 96, 1)},
                            {40, cc(1, 101, 0)},
                            {40, cc(1, 100, 0)},
                            {40, cc(1, 96, 1)},
                            {50, cc(1, 101, 0)},
                            {50, cc(1, 100, 0)},
                            {50, cc(1, 97, 2)}})},
        SequenceCase{
            "SameParameterWithOnlyANewValue",
            {},
            join({nrpn5(10), nrpn5(20), {{30, cc(1, 6, 3)}, {40, cc(1, 38, 4)}}}),
            join(
                {nrpn5(10),
                 nrpn5(20),
                 {{40, cc(1, 99, 0)}, {40, cc(1, 98, 5)}, {40, cc(1, 6, 3)}, {40, cc(1, 38, 4)}}})},
        SequenceCase{
            "NewNumberLsbKeepsTheMsb",
            {},
            join({nrpn5(10), {{20, cc(1, 98, 6)}, {30, cc(1, 6, 1)}, {40, cc(1, 38, 0)}}}),
            join(
                {nrpn5(10),
                 {{40, cc(1, 99, 0)}, {40, cc(1, 98, 6)}, {40, cc(1, 6, 1)}, {40, cc(1, 38, 0)}}})},
        SequenceCase{"DataMsbAloneCompletesAtTheNextMessage",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 6, 1)},
                            {40, noteOn(1, 60, 90)},
                            {50, cc(1, 6, 3)},
                            {60, cc(1, 38, 4)}}),
                     timed({{40, cc(1, 99, 0)},
                            {40, cc(1, 98, 5)},
                            {40, cc(1, 6, 1)},
                            {40, cc(1, 38, 0)},
                            {40, noteOn(1, 60, 90)},
                            {60, cc(1, 99, 0)},
                            {60, cc(1, 98, 5)},
                            {60, cc(1, 6, 3)},
                            {60, cc(1, 38, 4)}})},
        SequenceCase{"DataLsbAlone",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 38, 9)},
                            {40, programChange(1, 3)}}),
                     timed({{40, cc(1, 99, 0)},
                            {40, cc(1, 98, 5)},
                            {40, cc(1, 6, 0)},
                            {40, cc(1, 38, 9)},
                            {40, programChange(1, 3)}})},
        SequenceCase{"SevenBitControllerSendsMsbOnly",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 6, 10)},
                            {40, cc(1, 99, 0)},
                            {50, cc(1, 98, 6)},
                            {60, cc(1, 6, 11)},
                            {70, noteOff(1, 60, 0)}}),
                     timed({{40, cc(1, 99, 0)},
                            {40, cc(1, 98, 5)},
                            {40, cc(1, 6, 10)},
                            {40, cc(1, 38, 0)},
                            {70, cc(1, 99, 0)},
                            {70, cc(1, 98, 6)},
                            {70, cc(1, 6, 11)},
                            {70, cc(1, 38, 0)},
                            {70, noteOff(1, 60, 0)}})},
        SequenceCase{"DataMsbTwice",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 6, 1)},
                            {40, cc(1, 6, 2)},
                            {50, cc(1, 38, 7)}}),
                     timed({{40, cc(1, 99, 0)},
                            {40, cc(1, 98, 5)},
                            {40, cc(1, 6, 1)},
                            {40, cc(1, 38, 0)},
                            {40, cc(1, 6, 2)},
                            {50, cc(1, 38, 7)}})},
        SequenceCase{
            "IncrementAfterAHalfDataEntry",
            {},
            timed({{10, cc(1, 99, 0)}, {20, cc(1, 98, 5)}, {30, cc(1, 6, 1)}, {40, cc(1, 96, 1)}}),
            timed({{40, cc(1, 99, 0)},
                   {40, cc(1, 98, 5)},
                   {40, cc(1, 6, 1)},
                   {40, cc(1, 38, 0)},
                   {40, cc(1, 96, 1)}})},
        // A host that sends the null parameter (127, 127) after every value:
        // the null held before the next number is part of that sequence, the
        // last one leaves with the next message.
        SequenceCase{"NullParameterAfterEveryValue",
                     {},
                     timed({{10, cc(1, 101, 0)},
                            {11, cc(1, 100, 0)},
                            {12, cc(1, 6, 2)},
                            {13, cc(1, 38, 0)},
                            {14, cc(1, 101, 127)},
                            {15, cc(1, 100, 127)},
                            {20, cc(1, 101, 0)},
                            {21, cc(1, 100, 1)},
                            {22, cc(1, 6, 3)},
                            {23, cc(1, 38, 0)},
                            {24, cc(1, 101, 127)},
                            {25, cc(1, 100, 127)},
                            {90, noteOn(1, 60, 90)}}),
                     timed({{13, cc(1, 101, 0)},
                            {13, cc(1, 100, 0)},
                            {13, cc(1, 6, 2)},
                            {13, cc(1, 38, 0)},
                            {23, cc(1, 101, 0)},
                            {23, cc(1, 100, 1)},
                            {23, cc(1, 6, 3)},
                            {23, cc(1, 38, 0)},
                            {90, cc(1, 101, 127)},
                            {90, cc(1, 100, 127)},
                            {90, noteOn(1, 60, 90)}})},
        SequenceCase{"SystemMessageInsideASequence",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {15, kTimingClock},
                            {20, cc(1, 98, 5)},
                            {25, 0xFE},
                            {30, cc(1, 6, 1)},
                            {40, cc(1, 38, 2)}}),
                     join({{{15, kTimingClock}, {25, 0xFE}}, nrpn5(40)})},
        SequenceCase{"AllAtOneClock", {}, join({nrpn5(33)}), join({nrpn5(33)})}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// Only one sequence is followed at a time, for one channel and one kind. A controller that doesn't
// fit releases the held ones at its own clock, in arrival order, then leaves itself or is held as
// a new first half. With two channels alternating, each number half therefore comes out one
// message late. Five held controllers is just enough for a null parameter, a new number and half a
// value (2 + 2 + 1), where the sixth message completes the sequence. Any other sixth controller
// replays the five, and a data entry then leaves as a plain controller.
INSTANTIATE_TEST_SUITE_P(
    Broken, Sequences,
    testing::Values(
        SequenceCase{"NumberThenNoteOn",
                     {},
                     timed({{10, cc(1, 99, 0)}, {20, cc(1, 98, 5)}, {30, noteOn(1, 60, 90)}}),
                     timed({{30, cc(1, 99, 0)}, {30, cc(1, 98, 5)}, {30, noteOn(1, 60, 90)}})},
        SequenceCase{"LoneMsbThenController",
                     {},
                     timed({{10, cc(1, 99, 0)}, {20, cc(1, 7, 100)}}),
                     timed({{20, cc(1, 99, 0)}, {20, cc(1, 7, 100)}})},
        SequenceCase{"HalvesOnTwoChannels",
                     {},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(2, 98, 5)},
                            {30, cc(2, 99, 1)},
                            {40, cc(2, 6, 1)},
                            {50, cc(2, 38, 2)}}),
                     timed({{20, cc(1, 99, 0)},
                            {50, cc(2, 99, 1)},
                            {50, cc(2, 98, 5)},
                            {50, cc(2, 6, 1)},
                            {50, cc(2, 38, 2)}})},
        SequenceCase{"TwoChannelsInterleavedController by Controller",
                     {},
                     timed({{1, cc(1, 99, 0)},
                            {2, cc(2, 99, 0)},
                            {3, cc(1, 98, 5)},
                            {4, cc(2, 98, 6)},
                            {5, cc(1, 6, 1)},
                            {6, cc(2, 6, 1)},
                            {7, cc(1, 38, 2)},
                            {8, cc(2, 38, 2)}}),
                     timed({{2, cc(1, 99, 0)},
                            {3, cc(2, 99, 0)},
                            {4, cc(1, 98, 5)},
                            {5, cc(2, 98, 6)},
                            {5, cc(1, 6, 1)},
                            {6, cc(2, 6, 1)},
                            {7, cc(1, 38, 2)},
                            {8, cc(2, 38, 2)}})},
        SequenceCase{"TwoChannelsInterleavedSequence by Sequence",
                     {},
                     timed({{1, cc(1, 99, 0)},
                            {2, cc(1, 98, 5)},
                            {3, cc(2, 99, 0)},
                            {4, cc(2, 98, 5)},
                            {5, cc(2, 6, 1)},
                            {6, cc(2, 38, 2)},
                            {7, cc(1, 6, 1)},
                            {8, cc(1, 38, 2)}}),
                     join({{{3, cc(1, 99, 0)}, {3, cc(1, 98, 5)}},
                           nrpn5(6, 2),
                           {{7, cc(1, 6, 1)}, {8, cc(1, 38, 2)}}})},
        SequenceCase{"RpnHalfThenNrpn",
                     {},
                     timed({{10, cc(1, 101, 0)},
                            {20, cc(1, 99, 0)},
                            {30, cc(1, 98, 5)},
                            {40, cc(1, 6, 1)},
                            {50, cc(1, 38, 2)}}),
                     join({{{20, cc(1, 101, 0)}}, nrpn5(50)})},
        SequenceCase{"SameHalfTwice",
                     {},
                     timed({{10, cc(1, 99, 1)},
                            {20, cc(1, 99, 0)},
                            {30, cc(1, 98, 5)},
                            {40, cc(1, 6, 1)},
                            {50, cc(1, 38, 2)}}),
                     join({{{20, cc(1, 99, 1)}}, nrpn5(50)})},
        SequenceCase{"DataOnAnotherChannel",
                     {},
                     timed({{10, cc(1, 99, 0)}, {20, cc(1, 98, 5)}, {30, cc(2, 6, 1)}}),
                     timed({{30, cc(1, 99, 0)}, {30, cc(1, 98, 5)}, {30, cc(2, 6, 1)}})},
        // A replaced half is replayed once, in its place; the one it replaced
        // is not lost.
        SequenceCase{"ReplacedHalfReplayedInArrivalOrder",
                     {},
                     timed({{10, cc(1, 99, 1)},
                            {20, cc(1, 98, 2)},
                            {30, cc(1, 99, 3)},
                            {40, noteOn(1, 60, 90)}}),
                     timed({{40, cc(1, 99, 1)},
                            {40, cc(1, 98, 2)},
                            {40, cc(1, 99, 3)},
                            {40, noteOn(1, 60, 90)}})},
        SequenceCase{"ReplacedHalfCompletes",
                     {},
                     timed({{10, cc(1, 99, 1)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 99, 0)},
                            {40, cc(1, 6, 1)},
                            {50, cc(1, 38, 2)}}),
                     join({nrpn5(50)})},
        // Five controllers held: a sixth replays them and is taken as the
        // start of a new sequence, so what arrived leaves as it arrived.
        SequenceCase{"SixthHeldControllerReplaysTheFive",
                     {},
                     timed({{10, cc(1, 99, 1)},
                            {20, cc(1, 98, 2)},
                            {30, cc(1, 99, 3)},
                            {40, cc(1, 98, 4)},
                            {50, cc(1, 99, 5)},
                            {60, cc(1, 98, 6)},
                            {70, cc(1, 6, 7)},
                            {80, cc(1, 38, 8)}}),
                     timed({{60, cc(1, 99, 1)},
                            {60, cc(1, 98, 2)},
                            {60, cc(1, 99, 3)},
                            {60, cc(1, 98, 4)},
                            {60, cc(1, 99, 5)},
                            {70, cc(1, 98, 6)},
                            {70, cc(1, 6, 7)},
                            {80, cc(1, 38, 8)}})},
        SequenceCase{"DataEntryAfterFiveHeld",
                     {},
                     timed({{10, cc(1, 99, 1)},
                            {20, cc(1, 98, 2)},
                            {30, cc(1, 99, 3)},
                            {40, cc(1, 98, 4)},
                            {50, cc(1, 99, 5)},
                            {60, cc(1, 6, 7)},
                            {70, cc(1, 38, 8)}}),
                     timed({{60, cc(1, 99, 1)},
                            {60, cc(1, 98, 2)},
                            {60, cc(1, 99, 3)},
                            {60, cc(1, 98, 4)},
                            {60, cc(1, 99, 5)},
                            {60, cc(1, 6, 7)},
                            {70, cc(1, 38, 8)}})}),
    [](const testing::TestParamInfo<SequenceCase>& info) {
      // A copy, since the parameter is const here; PrintTo still shows the name with its spaces.
      std::string name = info.param.name;
      // Two rows have spaces in their names, which gtest would reject in a test name.
      // "TwoChannelsInterleavedController by Controller" becomes
      // "TwoChannelsInterleavedControllerbyController". Names must still differ once the spaces
      // are gone.
      std::erase(name, ' ');
      return name;
    });

// Held controllers are replayed through the rules, as the plain controllers
// they are; a completed sequence meets the rules as one parameter message,
// and its regenerated controllers meet them again.
INSTANTIATE_TEST_SUITE_P(
    WithRules, Sequences,
    testing::Values(
        SequenceCase{"ReplayedThroughControllerRules",
                     {"*,Ctrl,98,98,*,*,N,*,Discard,0,0,0,0"},
                     timed({{10, cc(1, 99, 0)}, {20, cc(1, 98, 5)}, {30, noteOn(1, 60, 90)}}),
                     timed({{30, cc(1, 99, 0)}, {30, noteOn(1, 60, 90)}})},
        SequenceCase{"CompletedMeetsParameterRulesThenControllerRules",
                     {"*,NRPN,5,5,*,*,Y,2,*,*,*,*,*", "*,Ctrl,98,98,*,*,N,*,Discard,0,0,0,0"},
                     join({nrpn5(10)}),
                     timed({{10, cc(2, 99, 0)},
                            {10, cc(2, 6, 1)},
                            {10, cc(2, 38, 2)},
                            {10, cc(1, 99, 0)},
                            {10, cc(1, 6, 1)},
                            {10, cc(1, 38, 2)}})},
        SequenceCase{"HeldDataEntryNeverMeetsControllerRules",
                     {"*,Ctrl,6,6,*,*,N,*,Ctrl,16,16,*,*"},
                     timed({{10, cc(1, 99, 0)},
                            {20, cc(1, 98, 5)},
                            {30, cc(1, 6, 1)},
                            {40, cc(1, 38, 2)},
                            {50, cc(1, 6, 9)},
                            {60, noteOn(1, 1, 1)},
                            {65, pitchBend(1, 0, 64)},
                            {70, cc(1, 6, 9)}}),
                     timed({{40, cc(1, 99, 0)},
                            {40, cc(1, 98, 5)},
                            {40, cc(1, 16, 1)},
                            {40, cc(1, 38, 2)},
                            {60, cc(1, 99, 0)},
                            {60, cc(1, 98, 5)},
                            {60, cc(1, 16, 9)},
                            {60, cc(1, 38, 0)},
                            {60, noteOn(1, 1, 1)},
                            {65, pitchBend(1, 0, 64)},
                            {70, cc(1, 16, 9)}})}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------- the recogniser alone ---

// What the recogniser hands to the rules, with the clock it gave.
struct Released {
  midi_remapper::RemapMessage message;
  // The clock passed along with the message, which is separate from the time inside it: the first
  // NRPN below carries time 10 but is released at 40.
  uint32_t now = 0;
  // Lets whole vectors of releases be compared at once, so a missing, extra or reordered release
  // fails as well as a wrong one.
  bool operator==(const Released&) const = default;
};

// Used by gtest for each element when two lists of releases differ. The release clock goes after
// the message because the message's own time may be another number.
void PrintTo(const Released& released, std::ostream* out) {
  midi_remapper::PrintTo(released.message, out);
  *out << " at " << released.now;
}

// Takes the place of the rules and applies none, so the tests see exactly what the recogniser
// hands over, before anything is remapped or split back into controllers.
struct RuleRecorder : midi_remapper::RuleTarget {
  // Grows over the whole test and is not cleared between steps, so a later expectation has to
  // repeat the earlier releases.
  std::vector<Released> released;
  // Stores a copy, since `m` is only a reference and the record has to outlive the call.
  void applyRules(const midi_remapper::RemapMessage& m, uint32_t now) override {
    released.push_back({m, now});
  }
};

using midi_remapper::RemapMessage;
using midi_remapper::SequenceRecogniser;

// The arguments are in controller order, while the aggregate starts with the kind and channel. The
// tests below leave the channel at its default, so all their messages are on one channel and no
// step breaks a sequence by changing it.
RemapMessage controller(int32_t number, int32_t value, uint32_t time, int32_t channel = 0) {
  return RemapMessage{midi_remapper::KIND_CONTROL_CHANGE, channel, number, value, time};
}

// The parameter message carries the time of the sequence's first
// controller, or of the last new half of its number; held controllers that
// are replayed carry the current clock.
TEST(RecogniserAlone, ParameterAndReplayTimes) {
  SequenceRecogniser recogniser;
  RuleRecorder rules;
  // Asks takes() before handle(), and passes the message's own time as the current clock, so a
  // release shows the time of the message that caused it. A failed ASSERT_TRUE returns from this
  // lambda only; the test body goes on with the next message.
  auto give = [&](const RemapMessage& m) {
    ASSERT_TRUE(recogniser.takes(m));
    recogniser.handle(m, m.time, rules);
  };
  // Number 7 * 128 + 104 = 1000 and value 64 * 128 + 0 = 8192. The four controllers come out as
  // one NRPN message that holds both undivided.
  give(controller(99, 7, 10));
  give(controller(98, 104, 20));
  give(controller(6, 64, 30));
  give(controller(38, 0, 40));
  // Checked here as well as in the full list below, so that a fault in the first sequence stops
  // the test before the later steps build on it. The time is 10, from the first 99, while the
  // release is at 40, when the last data half arrives.
  ASSERT_EQ(rules.released,
            (std::vector<Released>{{{midi_remapper::KIND_NRPN, 0, 1000, 8192, 10}, 40}}));
  // Only the low half is new. The high half 7 is kept from the completed sequence, giving 7 * 128
  // + 105 = 1001, and the time moves from 10 to 50.
  give(controller(98, 105, 50));
  // An increment needs no second half, so it is released at once, at 60. Its value 2 is the
  // controller's own value, not the upper half of a 14-bit one.
  give(controller(96, 2, 60));
  // Held as a new high half for the selected number. No data follows, so it never becomes part of
  // a parameter message.
  give(controller(99, 1, 70));
  // The note breaks the sequence. It is taken although it is no controller, because the held 99
  // has to go out before it; an idle recogniser refuses a note, as the next test shows.
  give(RemapMessage{0x90, 0, 60, 1, 80});
  // The last two entries fix the order: first the replayed 99, then the note. The 99 arrived at 70
  // but now carries 80, so a replayed controller is not dated before the message that released it.
  EXPECT_EQ(rules.released,
            (std::vector<Released>{{{midi_remapper::KIND_NRPN, 0, 1000, 8192, 10}, 40},
                                   {{midi_remapper::KIND_NRPN_INC, 0, 1001, 2, 50}, 60},
                                   {controller(99, 1, 80), 80},
                                   {{0x90, 0, 60, 1, 80}, 80}}));
  // Idle again: the break dropped the selected number too, so a data entry coming next would be a
  // plain controller.
  EXPECT_EQ(recogniser.state(), 0);
}

// Walks one recogniser through its states: 0 is idle, 1 has half a number, 2 has a whole number
// selected, and 3 also has half a value. The held count is checked separately because the state
// does not determine it: state 2 appears below with two, none and one controller held.
TEST(RecogniserAlone, FourStates) {
  SequenceRecogniser recogniser;
  RuleRecorder rules;
  // Whether a message is taken depends on the state. The same controller 6 is held in the table
  // below once a number is selected.
  EXPECT_FALSE(recogniser.takes(controller(6, 1, 0))) << "idle: data entry is a plain controller";
  EXPECT_FALSE(recogniser.takes(RemapMessage{0x90, 0, 1, 1, 0}));
  struct Step {
    RemapMessage m;
    // The state expected after `m` has been handled, not the one it meets.
    int32_t state;
    int32_t held;
  };
  // Each row starts from the state the row before it left, so rows cannot be reordered or removed
  // alone. 101, 100 and 38 pile up to three held, and 6 completes the value, releasing them all
  // but keeping the number. The next 6 is half a value, which the pitch bend closes; that leaves
  // the number selected with nothing held. A new 101 is then held while the state stays 2, since
  // the old low half still counts. Controller 7 breaks this off and returns to idle.
  const Step steps[] = {
      {controller(101, 0, 0), 1, 1}, {controller(100, 0, 0), 2, 2},
      {controller(38, 5, 0), 3, 3},  {controller(6, 1, 0), 2, 0},
      {controller(6, 2, 0), 3, 1},   {RemapMessage{0xE0, 0, 0, 64, 0}, 2, 0},
      {controller(101, 1, 0), 2, 1}, {controller(7, 1, 0), 0, 0},
  };
  for (const Step& step : steps) {
    // Goes straight to handle() without asking takes(). The clock stays 0 because only the state
    // and the held count matter here; the recorder is needed as a target, and what it collects is
    // not checked.
    recogniser.handle(step.m, 0, rules);
    // The message is printed to show which step failed. The loop carries on after a failure, so
    // later steps may fail merely because of an earlier one; the first failure reported is the one
    // to look at.
    EXPECT_EQ(recogniser.state(), step.state) << testing::PrintToString(step.m);
    EXPECT_EQ(recogniser.heldCount(), step.held) << testing::PrintToString(step.m);
  }
}

}  // namespace
