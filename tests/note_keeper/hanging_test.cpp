// The cases where mono note tools have left notes hanging: a setting change
// while keys are held, a Note Off and a Note On of one key at one clock, a
// second Note On of a key already down, Note On with velocity 0, every key
// of the memory down, Reset/Panic while keys are held and while notes are
// held. Each ends with every key up and Note Hold off, and then nothing may
// sound; where the output shows how a note is ended, it is given in full.
#include <algorithm>

#include "keeper_test_support.h"

namespace keeper_test {
namespace {

struct HangingCase {
  const char* name;
  std::vector<Setting> patch;
  std::vector<Input> input;
  std::vector<Timed> expected;  // empty: only that nothing sounds at the end
};

void PrintTo(const HangingCase& row, std::ostream* out) { *out << row.name; }

class Hanging : public testing::TestWithParam<HangingCase> {};

TEST_P(Hanging, NothingSoundsOnceKeysAreUpAndHoldIsOff) {
  const HangingCase& row = GetParam();
  for (int32_t blockSize : {64, 1}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
    const std::vector<Timed> sent = runKeeper(row.patch, row.input, blockSize);
    EXPECT_EQ(soundingAfter(sent), std::vector<std::string>{});
    if (!row.expected.empty()) {
      EXPECT_EQ(sent, row.expected);
    }
    // What the module makes is well-formed; what it passes is as it came.
    for (const Timed& m : sent) {
      const bool passed = std::any_of(row.input.begin(), row.input.end(), [&](const Input& in) {
        return in.pin == nullptr && in.message == m.message;
      });
      EXPECT_TRUE(passed || wellFormed(m.message)) << std::hex << m.message;
    }
  }
}

Input on(uint32_t clock, uint32_t note, uint32_t velocity, int channel = 1) {
  return Input::midi(clock, noteOn(channel, note, velocity));
}
Input off(uint32_t clock, uint32_t note, uint32_t velocity = 0, int channel = 1) {
  return Input::midi(clock, noteOff(channel, note, velocity));
}

INSTANTIATE_TEST_SUITE_P(
    SettingChanges, Hanging,
    testing::Values(
        HangingCase{"MemoryModeWhileKeysDown",
                    {{kMonoMode, 1}},
                    {on(10, 60, 100), on(20, 64, 90), on(30, 67, 80),
                     Input::set(40, kMemoryMode, 1), off(50, 67), Input::set(60, kMemoryMode, 2),
                     off(70, 64), Input::set(75, kMemoryMode, 3), off(80, 60)},
                    {{10, noteOn(1, 60, 100)},
                     {20, noteOn(1, 64, 90)},
                     {20, noteOff(1, 60, 90)},
                     {30, noteOn(1, 67, 80)},
                     {30, noteOff(1, 64, 80)},
                     {50, noteOn(1, 64, 90)},
                     {50, noteOff(1, 67, 90)},
                     {70, noteOn(1, 60, 100)},
                     {70, noteOff(1, 64, 100)},
                     {80, noteOff(1, 60)}}},
        HangingCase{"VelocityModeWhileKeysDown",
                    {{kMonoMode, 1}, {kVelocityMode, 3}},
                    {on(10, 60, 100), on(20, 64, 90), Input::set(30, kVelocityMode, 2),
                     off(40, 64, 20), Input::set(50, kVelocityMode, 0), on(60, 62, 0), off(70, 60)},
                    {}},
        // Mono to poly with two keys down: the silent one's release sends a
        // Note Off too, which does no harm.
        HangingCase{"MonoToPolyWithKeysDown",
                    {{kMonoMode, 1}},
                    {on(10, 60, 100), on(20, 64, 90), Input::set(30, kMonoMode, 0), off(40, 64),
                     off(50, 60)},
                    {{10, noteOn(1, 60, 100)},
                     {20, noteOn(1, 64, 90)},
                     {20, noteOff(1, 60, 90)},
                     {40, noteOff(1, 64)},
                     {50, noteOff(1, 60)}}},
        // A note kept by mono Note Hold, then poly handling: the first key
        // ends it as it ends a held chord.
        HangingCase{"MonoHeldNoteThenPoly",
                    {{kMonoMode, 1}, {kNoteHold, 1}},
                    {on(10, 60, 100), off(20, 60), Input::set(25, kMonoMode, 0), on(30, 64, 90),
                     off(40, 64), Input::set(50, kNoteHold, 0)},
                    {{10, noteOn(1, 60, 100)},
                     {30, noteOff(1, 60)},
                     {30, noteOn(1, 64, 90)},
                     {50, noteOff(1, 64)},
                     {50, noteOff(1, 64)}}},
        // The same with the new key still down when hold goes off, and
        // without a first key after all were up (a key was down throughout).
        HangingCase{"MonoHeldNoteThenPolyKeyDown",
                    {{kMonoMode, 1}, {kNoteHold, 1}},
                    {on(10, 60, 100), on(15, 62, 100), off(16, 62), off(20, 60),
                     Input::set(25, kMonoMode, 0), on(30, 64, 90), on(31, 65, 90),
                     Input::set(40, kNoteHold, 0), off(50, 64), off(51, 65)},
                    {}},
        // Mono Note Hold retriggers the held note with nothing sent, but with
        // a smaller voice count in force; its Note Off still reaches the
        // four voices its Note On reached.
        HangingCase{
            "FewerVoicesThenHeldNoteAgain",
            {{kMonoMode, 1}, {kNoteHold, 1}, {kVoices, 4}},
            {on(10, 60, 100), off(20, 60), Input::set(30, kVoices, 2), on(40, 60, 90),
             on(50, 62, 80), off(60, 62), off(70, 60), Input::set(80, kNoteHold, 0)},
            onChannels(10, noteOn(1, 60, 100), 1, 4) + onChannels(50, noteOn(1, 62, 80), 1, 2) +
                onChannels(50, noteOff(1, 60, 80), 1, 4) + onChannels(60, noteOn(1, 60, 90), 1, 2) +
                onChannels(60, noteOff(1, 62, 90), 1, 2) + onChannels(80, noteOff(1, 60), 1, 2)},
        // A second Note On of a sounding key under another voice count.
        HangingCase{"FewerVoicesThenSecondNoteOn",
                    {{kVoices, 4}},
                    {on(10, 60, 100), Input::set(20, kVoices, 2), on(30, 60, 90), off(40, 60)},
                    onChannels(10, noteOn(1, 60, 100), 1, 4) +
                        onChannels(30, noteOn(1, 60, 90), 1, 2) +
                        onChannels(40, noteOff(1, 60), 1, 4)},
        HangingCase{"MoreVoicesThenSecondNoteOn",
                    {{kMonoMode, 1}, {kVoices, 2}},
                    {on(10, 60, 100), Input::set(20, kVoices, 5), on(30, 60, 90), off(40, 60)},
                    onChannels(10, noteOn(1, 60, 100), 1, 2) +
                        onChannels(30, noteOn(1, 60, 90), 1, 5) +
                        onChannels(40, noteOff(1, 60), 1, 5)},
        // Started under New(Restricted) on channel 1 from channel 5, ended
        // under Original(Old): the Note Off goes where the Note On went, not
        // to channel 5.
        HangingCase{"VoicingSystemWhileANoteSounds",
                    {{kChannel, 4}},
                    {on(10, 60, 100, 5), Input::set(20, kVoicing, 1), off(30, 60, 0, 5),
                     on(40, 62, 90, 5), Input::set(50, kVoicing, 0), off(60, 62, 0, 5)},
                    {{10, noteOn(1, 60, 100)},
                     {30, noteOff(1, 60)},
                     {40, noteOn(5, 62, 90)},
                     {60, noteOff(5, 62)}}},
        HangingCase{"VoicingSystemInMonoWithUnison",
                    {{kChannel, 2}, {kMonoMode, 1}, {kVoices, 3}},
                    {on(10, 60, 100, 3), Input::set(20, kVoicing, 1), on(30, 64, 90, 3),
                     Input::set(40, kVoicing, 0), off(50, 64, 0, 3), off(60, 60, 0, 3)},
                    onChannels(10, noteOn(1, 60, 100), 1, 3) + repeated(30, noteOn(3, 64, 90), 3) +
                        onChannels(30, noteOff(1, 60, 90), 1, 3) +
                        onChannels(50, noteOn(1, 60, 100), 1, 3) +
                        repeated(50, noteOff(3, 64, 100), 3) +
                        onChannels(60, noteOff(1, 60), 1, 3)},
        HangingCase{"HoldOnAndOffWhileKeysDown",
                    {},
                    {on(10, 60, 100), Input::set(20, kNoteHold, 1), off(30, 60), on(40, 64, 90),
                     Input::set(50, kNoteHold, 0), off(60, 64)},
                    {{10, noteOn(1, 60, 100)},
                     {40, noteOff(1, 60)},
                     {40, noteOn(1, 64, 90)},
                     {60, noteOff(1, 64)}}},
        // Poly notes still sounding when the arpeggiator is switched off and
        // mono handling takes over: a key's release ends its note.
        HangingCase{"ArpeggiatorOffWithPolyNotesSounding",
                    {{kMonoMode, 1}, {kArpStatus, 1}},
                    {on(10, 60, 100), on(20, 64, 90), Input::set(30, kArpStatus, 0), on(40, 67, 80),
                     off(50, 60, 10), off(60, 67), off(70, 64)},
                    {{10, noteOn(1, 60, 100)},
                     {20, noteOn(1, 64, 90)},
                     {40, noteOn(1, 67, 80)},
                     {40, noteOff(1, 64, 80)},
                     {50, noteOff(1, 60, 10)},
                     {60, noteOn(1, 64, 64)},
                     {60, noteOff(1, 67, 64)},
                     {70, noteOff(1, 64)}}},
        HangingCase{"ArpeggiatorOffWithAHeldChord",
                    {{kMonoMode, 1}, {kArpStatus, 1}, {kNoteHold, 1}},
                    {on(10, 60, 100), on(11, 64, 90), off(20, 60), off(21, 64),
                     Input::set(30, kArpStatus, 0), on(40, 67, 80), off(50, 67),
                     Input::set(60, kNoteHold, 0)},
                    {}}));

INSTANTIATE_TEST_SUITE_P(
    Messages, Hanging,
    testing::Values(
        HangingCase{"OffAndOnAtOneClockMono",
                    {{kMonoMode, 1}},
                    {on(10, 60, 100), off(20, 60), on(20, 60, 90), off(30, 60)},
                    {{10, noteOn(1, 60, 100)},
                     {20, noteOff(1, 60)},
                     {20, noteOn(1, 60, 90)},
                     {30, noteOff(1, 60)}}},
        HangingCase{
            "OffAndOnAtOneClockPoly",
            {{kVoices, 2}},
            {on(10, 60, 100), off(20, 60), on(20, 60, 90), off(30, 60)},
            onChannels(10, noteOn(1, 60, 100), 1, 2) + onChannels(20, noteOff(1, 60), 1, 2) +
                onChannels(20, noteOn(1, 60, 90), 1, 2) + onChannels(30, noteOff(1, 60), 1, 2)},
        HangingCase{"OffAndOnAtOneClockHeld",
                    {{kMonoMode, 1}, {kNoteHold, 1}},
                    {on(10, 60, 100), off(20, 60), on(20, 60, 90), off(30, 60),
                     Input::set(40, kNoteHold, 0)},
                    {{10, noteOn(1, 60, 100)}, {40, noteOff(1, 60)}}},
        HangingCase{"OnAndOffAtOneClock",
                    {{kMonoMode, 1}},
                    {on(10, 60, 100), on(20, 62, 90), off(20, 62), off(30, 60)},
                    {{10, noteOn(1, 60, 100)},
                     {20, noteOn(1, 62, 90)},
                     {20, noteOff(1, 60, 90)},
                     {20, noteOn(1, 60, 100)},
                     {20, noteOff(1, 62, 100)},
                     {30, noteOff(1, 60)}}},
        HangingCase{"SecondNoteOnOfAKeyDownPoly",
                    {},
                    {on(10, 60, 100), on(20, 60, 90), off(30, 60)},
                    {{10, noteOn(1, 60, 100)}, {20, noteOn(1, 60, 90)}, {30, noteOff(1, 60)}}},
        HangingCase{"SecondNoteOnOfAKeyDownMonoHold",
                    {{kMonoMode, 1}, {kNoteHold, 1}},
                    {on(10, 60, 100), on(20, 60, 90), off(30, 60), Input::set(40, kNoteHold, 0)},
                    {{10, noteOn(1, 60, 100)}, {40, noteOff(1, 60)}}},
        // Velocity 0 is a release and never starts a note, also for a key
        // that is not down.
        HangingCase{"NoteOnVelocityZero",
                    {{kMonoMode, 1}},
                    {on(10, 60, 0), on(20, 60, 100), on(30, 62, 90), on(40, 62, 0), on(50, 60, 0)},
                    {{20, noteOn(1, 60, 100)},
                     {30, noteOn(1, 62, 90)},
                     {30, noteOff(1, 60, 90)},
                     {40, noteOn(1, 60, 100)},
                     {40, noteOff(1, 62, 100)},
                     {50, noteOn(1, 60, 0)}}},
        HangingCase{"NoteOnVelocityZeroPoly",
                    {{kNoteHold, 1}},
                    {on(10, 60, 0), on(20, 60, 100), on(30, 60, 0), on(40, 62, 90), on(50, 62, 0),
                     Input::set(60, kNoteHold, 0)},
                    {{20, noteOn(1, 60, 100)},
                     {40, noteOff(1, 60)},
                     {40, noteOn(1, 62, 90)},
                     {60, noteOff(1, 62)},
                     {60, noteOff(1, 62)}}},
        HangingCase{
            "ResetWhileKeysDown",
            {{kMonoMode, 1}},
            {on(10, 60, 100), on(20, 64, 90), Input::set(30, kReset, 10), off(40, 64), off(50, 60),
             on(60, 62, 80), off(70, 62)},
            std::vector<Timed>{
                {10, noteOn(1, 60, 100)}, {20, noteOn(1, 64, 90)}, {20, noteOff(1, 60, 90)}} +
                onChannels(30, allNotesOff(1), 1, 16) +
                std::vector<Timed>{{60, noteOn(1, 62, 80)}, {70, noteOff(1, 62)}}},
        HangingCase{
            "ResetWhileHolding",
            {{kMonoMode, 1}, {kNoteHold, 1}, {kVoices, 3}},
            {on(10, 60, 100), off(20, 60), Input::set(30, kReset, 10), on(40, 62, 80), off(50, 62),
             Input::set(60, kNoteHold, 0)},
            onChannels(10, noteOn(1, 60, 100), 1, 3) + onChannels(30, allNotesOff(1), 1, 16) +
                onChannels(40, noteOn(1, 62, 80), 1, 3) + onChannels(60, noteOff(1, 62), 1, 3)}));

// Every one of the 128 places of the memory taken, and a note number beyond
// them passing unchanged; then every key released.
std::vector<Input> everyKey(bool descendingRelease) {
  std::vector<Input> input;
  uint32_t clock = 10;
  for (uint32_t note = 0; note < 128; ++note) input.push_back(on(clock++, note, 1 + note % 127));
  input.push_back(Input::midi(clock++, 0x500090u | 200u << 8));
  for (uint32_t i = 0; i < 128; ++i) {
    input.push_back(off(clock++, descendingRelease ? 127 - i : i));
  }
  return input;
}

std::vector<Input> withHoldOff(std::vector<Input> input) {
  input.push_back(Input::set(2000, kNoteHold, 0));
  return input;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKey, Hanging,
    testing::Values(
        HangingCase{"MonoLowest", {{kMonoMode, 1}}, everyKey(true), {}},
        HangingCase{"MonoHighest", {{kMonoMode, 1}, {kMemoryMode, 1}}, everyKey(false), {}},
        HangingCase{"MonoLastNote", {{kMonoMode, 1}, {kMemoryMode, 2}}, everyKey(true), {}},
        HangingCase{"PolySixteenVoices", {{kVoices, 16}}, everyKey(false), {}},
        HangingCase{"PolyHeldOriginal",
                    {{kVoices, 16}, {kVoicing, 1}, {kNoteHold, 1}},
                    withHoldOff(everyKey(true)),
                    {}}));

// Mono Lowest over every key: each press ends the one before; releasing
// the top key returns to the lowest, and the keys between end nothing.
TEST(HangingEveryKey, MonoLowestReturnsToTheBottom) {
  const std::vector<Timed> sent = runKeeper({{kMonoMode, 1}}, everyKey(true));
  ASSERT_EQ(sent.size(), 1 + 127 * 2 + 1 + 2 + 1u);
  EXPECT_EQ(sent[255], (Timed{138, 0x500090u | 200u << 8})) << "note 200 passes unchanged";
  EXPECT_EQ(sent[256], (Timed{139, noteOn(1, 0, 1)}));
  EXPECT_EQ(sent[257], (Timed{139, noteOff(1, 127, 1)}));
  EXPECT_EQ(sent[258], (Timed{266, noteOff(1, 0)}));
}

// A channel change while notes sound is left as it is: the release on the
// old channel passes unchanged, so voices the note reached beyond that
// channel keep sounding until Reset/Panic.
TEST(ChannelChange, ReleaseOnTheOldChannelPassesUnchanged) {
  const std::vector<Timed> sent =
      runKeeper({{kVoices, 2}}, {Input::midi(10, noteOn(1, 60, 100)), Input::set(20, kChannel, 1),
                                 Input::midi(30, noteOff(1, 60)), Input::set(40, kReset, 10)});
  const std::vector<Timed> expected = onChannels(10, noteOn(1, 60, 100), 1, 2) +
                                      std::vector<Timed>{{30, noteOff(1, 60)}} +
                                      onChannels(40, allNotesOff(1), 1, 16);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(soundingAfter({sent.begin(), sent.begin() + 3}), std::vector<std::string>{"2/60"});
}

}  // namespace
}  // namespace keeper_test
