// note_keeper through modhost: MIDI in at clocks with pin changes among it,
// MIDI out with the clocks the module gave. One table row per case: mono
// handling in each memory and velocity mode, Note Hold in mono and poly
// handling, the unison fan-out, pass-through, Reset/Panic and the switches
// between mono and poly handling.
#include "keeper_test_support.h"

namespace keeper_test {
namespace {

struct Scenario {
  const char* name;
  std::vector<Setting> patch;
  std::vector<Input> input;
  std::vector<Timed> expected;
};

void PrintTo(const Scenario& row, std::ostream* out) { *out << row.name; }

class Scenarios : public testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, MidiInAndOut) {
  const Scenario& row = GetParam();
  EXPECT_EQ(runKeeper(row.patch, row.input), row.expected);
  EXPECT_EQ(runKeeper(row.patch, row.input, 1), row.expected) << "blocks of one sample";
}

Input on(uint32_t clock, uint32_t note, uint32_t velocity, int channel = 1) {
  return Input::midi(clock, noteOn(channel, note, velocity));
}
Input off(uint32_t clock, uint32_t note, uint32_t velocity = 0, int channel = 1) {
  return Input::midi(clock, noteOff(channel, note, velocity));
}

const std::vector<Setting> kMono = {{kMonoMode, 1}};

// ------------------------------------------------------------------ mono ---

INSTANTIATE_TEST_SUITE_P(
    Mono, Scenarios,
    testing::Values(
        // A new key sounds first, then the old note ends with the new note's
        // velocity; releasing the sounding key returns to the lowest key
        // down with the velocity it was pressed with. The last release, a
        // Note On with velocity 0, leaves as it came.
        Scenario{"Lowest",
                 kMono,
                 {on(10, 60, 100), on(20, 64, 90), off(30, 64, 40), on(40, 60, 0)},
                 {{10, noteOn(1, 60, 100)},
                  {20, noteOn(1, 64, 90)},
                  {20, noteOff(1, 60, 90)},
                  {30, noteOn(1, 60, 100)},
                  {30, noteOff(1, 64, 100)},
                  {40, noteOn(1, 60, 0)}}},
        // Highest: 62 pressed over 60 and 64 sounds and ends 64; releasing
        // it returns to 64. The last release leaves as a Note Off.
        Scenario{"Highest",
                 {{kMonoMode, 1}, {kMemoryMode, 1}},
                 {on(10, 60, 100), on(20, 64, 90), on(30, 62, 80), off(40, 62, 30), off(50, 64, 20),
                  on(60, 60, 0)},
                 {{10, noteOn(1, 60, 100)},
                  {20, noteOn(1, 64, 90)},
                  {20, noteOff(1, 60, 90)},
                  {30, noteOn(1, 62, 80)},
                  {30, noteOff(1, 64, 80)},
                  {40, noteOn(1, 64, 90)},
                  {40, noteOff(1, 62, 90)},
                  {50, noteOn(1, 60, 100)},
                  {50, noteOff(1, 64, 100)},
                  {60, noteOff(1, 60, 0)}}},
        // Last Note: press 60, 67, 64; releasing 64 returns to 67, pressed
        // after 60.
        Scenario{"LastNote",
                 {{kMonoMode, 1}, {kMemoryMode, 2}},
                 {on(10, 60, 100), on(20, 67, 90), on(30, 64, 80), off(40, 64, 30), off(50, 67),
                  on(60, 60, 0)},
                 {{10, noteOn(1, 60, 100)},
                  {20, noteOn(1, 67, 90)},
                  {20, noteOff(1, 60, 90)},
                  {30, noteOn(1, 64, 80)},
                  {30, noteOff(1, 67, 80)},
                  {40, noteOn(1, 67, 90)},
                  {40, noteOff(1, 64, 90)},
                  {50, noteOn(1, 60, 100)},
                  {50, noteOff(1, 67, 100)},
                  {60, noteOff(1, 60, 0)}}},
        // Off: releasing the sounding key ends it although 60 is down;
        // releasing 60 later sends nothing.
        Scenario{"MemoryOff",
                 {{kMonoMode, 1}, {kMemoryMode, 3}},
                 {on(10, 60, 100), on(20, 64, 90), off(30, 64, 40), off(40, 60)},
                 {{10, noteOn(1, 60, 100)},
                  {20, noteOn(1, 64, 90)},
                  {20, noteOff(1, 60, 90)},
                  {30, noteOff(1, 64, 40)}}},
        // Pressing the sounding key again retriggers it: a second Note On,
        // no Note Off.
        Scenario{"SoundingKeyAgainRetriggers",
                 kMono,
                 {on(10, 60, 100), on(20, 60, 70), off(30, 60)},
                 {{10, noteOn(1, 60, 100)}, {20, noteOn(1, 60, 70)}, {30, noteOff(1, 60)}}},
        // Note Hold: the last release sends nothing; the next key sounds and
        // ends the held note; pressing the held note itself again sends
        // nothing; switching Note Hold off ends it.
        Scenario{"Hold",
                 {{kMonoMode, 1}, {kNoteHold, 1}},
                 {on(10, 60, 100), off(20, 60), on(30, 64, 90), off(40, 64), on(50, 64, 80),
                  off(60, 64), Input::set(70, kNoteHold, 0)},
                 {{10, noteOn(1, 60, 100)},
                  {30, noteOn(1, 64, 90)},
                  {30, noteOff(1, 60, 90)},
                  {70, noteOff(1, 64)}}},
        // Hold with a key still down when it is switched off: only the
        // released keys' notes end; the key down ends with its release.
        Scenario{"HoldOffWithAKeyDown",
                 {{kMonoMode, 1}, {kNoteHold, 1}},
                 {on(10, 60, 100), Input::set(20, kNoteHold, 0), off(30, 60, 5)},
                 {{10, noteOn(1, 60, 100)}, {30, noteOff(1, 60, 5)}}},
        // ">Arp_Status" on: poly handling, whatever "Mono Mode" says.
        Scenario{"ArpeggiatorOnBypassesMono",
                 {{kMonoMode, 1}, {kArpStatus, 1}},
                 {on(10, 60, 100), on(20, 64, 90), off(30, 60)},
                 {{10, noteOn(1, 60, 100)}, {20, noteOn(1, 64, 90)}, {30, noteOff(1, 60)}}}));

// -------------------------------------------------------------- velocity ---

// One phrase, 60 then 64, then 64 released with velocity 30: the velocity
// of the returning 60 by mode.
std::vector<Input> velocityPhrase(uint32_t releaseMessage) {
  return {on(10, 60, 100), on(20, 64, 90), Input::midi(30, releaseMessage), off(40, 60),
          on(50, 62, 70)};
}

std::vector<Timed> velocityResult(uint32_t second, uint32_t returning, uint32_t lastOff) {
  return {{10, noteOn(1, 60, 100)},        {20, noteOn(1, 64, second)},
          {20, noteOff(1, 60, second)},    {30, noteOn(1, 60, returning)},
          {30, noteOff(1, 64, returning)}, {40, noteOff(1, 60, lastOff)},
          {50, noteOn(1, 62, 70)}};
}

INSTANTIATE_TEST_SUITE_P(Velocity, Scenarios,
                         testing::Values(Scenario{"OriginalNote",
                                                  {{kMonoMode, 1}, {kVelocityMode, 0}},
                                                  velocityPhrase(noteOff(1, 64, 30)),
                                                  velocityResult(90, 100, 0)},
                                         Scenario{"LastNoteOn",
                                                  {{kMonoMode, 1}, {kVelocityMode, 1}},
                                                  velocityPhrase(noteOff(1, 64, 30)),
                                                  velocityResult(90, 90, 0)},
                                         Scenario{"LastNoteOff",
                                                  {{kMonoMode, 1}, {kVelocityMode, 2}},
                                                  velocityPhrase(noteOff(1, 64, 30)),
                                                  velocityResult(90, 30, 0)},
                                         // A keyboard that releases with Note On velocity 0 returns
                                         // the note with velocity 0.
                                         Scenario{"LastNoteOffFromVelocityZero",
                                                  {{kMonoMode, 1}, {kVelocityMode, 2}},
                                                  velocityPhrase(noteOn(1, 64, 0)),
                                                  {{10, noteOn(1, 60, 100)},
                                                   {20, noteOn(1, 64, 90)},
                                                   {20, noteOff(1, 60, 90)},
                                                   {30, noteOn(1, 60, 0)},
                                                   {30, noteOff(1, 64, 0)},
                                                   {40, noteOff(1, 60, 0)},
                                                   {50, noteOn(1, 62, 70)}}},
                                         // Constant: the first note's velocity until all keys are
                                         // up; the next phrase starts with its own.
                                         Scenario{"Constant",
                                                  {{kMonoMode, 1}, {kVelocityMode, 3}},
                                                  velocityPhrase(noteOff(1, 64, 30)),
                                                  velocityResult(100, 100, 0)}));

// ------------------------------------------------------------------ poly ---

INSTANTIATE_TEST_SUITE_P(
    Poly, Scenarios,
    testing::Values(
        // Notes pass as they come; a release leaves as a Note Off.
        Scenario{"NotesPass",
                 {},
                 {on(10, 60, 100), on(11, 64, 90), off(20, 60, 40), on(21, 64, 0)},
                 {{10, noteOn(1, 60, 100)},
                  {11, noteOn(1, 64, 90)},
                  {20, noteOff(1, 60, 40)},
                  {21, noteOff(1, 64, 0)}}},
        // Hold: nothing on release; the first key of the next chord ends the
        // old chord (velocity 0, rising notes), then sounds.
        Scenario{"HoldChord",
                 {{kNoteHold, 1}},
                 {on(10, 64, 100), on(11, 60, 90), off(20, 60), off(21, 64), on(30, 67, 80),
                  on(31, 71, 80)},
                 {{10, noteOn(1, 64, 100)},
                  {11, noteOn(1, 60, 90)},
                  {30, noteOff(1, 60)},
                  {30, noteOff(1, 64)},
                  {30, noteOn(1, 67, 80)},
                  {31, noteOn(1, 71, 80)}}},
        // Switching Note Hold off ends the held notes whose keys are up; the
        // last note started gets its Note Off twice.
        Scenario{"HoldOff",
                 {{kNoteHold, 1}},
                 {on(10, 60, 100), on(11, 64, 90), off(20, 60), Input::set(30, kNoteHold, 0),
                  off(40, 64)},
                 {{10, noteOn(1, 60, 100)},
                  {11, noteOn(1, 64, 90)},
                  {30, noteOff(1, 60)},
                  {40, noteOff(1, 64)}}},
        // Switching Mono Mode on ends every note of a sounding chord but the
        // last one started. Releasing that returns to the lowest key down;
        // a key pressed under poly handling has no velocity of its own, so
        // it returns with 64.
        Scenario{"MonoModeOnOverAChord",
                 {},
                 {on(10, 60, 100), on(11, 64, 90), on(12, 67, 80), Input::set(20, kMonoMode, 1),
                  off(30, 67), off(40, 64), off(50, 60)},
                 {{10, noteOn(1, 60, 100)},
                  {11, noteOn(1, 64, 90)},
                  {12, noteOn(1, 67, 80)},
                  {20, noteOff(1, 60)},
                  {20, noteOff(1, 64)},
                  {30, noteOn(1, 60, 64)},
                  {30, noteOff(1, 67, 64)},
                  {50, noteOff(1, 60)}}}));

// ---------------------------------------------------------------- unison ---

INSTANTIATE_TEST_SUITE_P(
    Unison, Scenarios,
    testing::Values(
        // New(Restricted), the note on channel 5: voices on channels 1 to 4.
        Scenario{
            "NewSpreadsOverChannels",
            {{kChannel, 4}, {kVoices, 4}},
            {on(10, 60, 100, 5), off(20, 60, 30, 5)},
            onChannels(10, noteOn(1, 60, 100), 1, 4) + onChannels(20, noteOff(1, 60, 30), 1, 4)},
        // Original(Old): four identical messages on channel 5.
        Scenario{"OriginalRepeatsOnTheChannel",
                 {{kChannel, 4}, {kVoices, 4}, {kVoicing, 1}},
                 {on(10, 60, 100, 5), off(20, 60, 30, 5)},
                 repeated(10, noteOn(5, 60, 100), 4) + repeated(20, noteOff(5, 60, 30), 4)},
        // Mono handling fans out both the new note and the old one's end.
        Scenario{"MonoFansOutBoth",
                 {{kMonoMode, 1}, {kVoices, 2}},
                 {on(10, 60, 100), on(20, 64, 90)},
                 onChannels(10, noteOn(1, 60, 100), 1, 2) +
                     onChannels(20, noteOn(1, 64, 90), 1, 2) +
                     onChannels(20, noteOff(1, 60, 90), 1, 2)},
        // Fewer voices while a note sounds: its Note Off still reaches four.
        Scenario{"FewerVoicesWhileANoteSounds",
                 {{kVoices, 4}},
                 {on(10, 60, 100), Input::set(20, kVoices, 2), off(30, 60), on(40, 62, 90)},
                 onChannels(10, noteOn(1, 60, 100), 1, 4) + onChannels(30, noteOff(1, 60), 1, 4) +
                     onChannels(40, noteOn(1, 62, 90), 1, 2)},
        Scenario{"SixteenVoices",
                 {{kVoices, 16}, {kChannel, 15}},
                 {on(10, 60, 100, 16)},
                 onChannels(10, noteOn(1, 60, 100), 1, 16)}));

// ---------------------------------------------------- pass-through, reset ---

INSTANTIATE_TEST_SUITE_P(
    Other, Scenarios,
    testing::Values(
        // Everything but Note On and Note Off of the watched channel leaves
        // unchanged and at once, with no fan-out; so does a note message
        // whose data bytes are no MIDI data.
        Scenario{"PassThrough",
                 {{kMonoMode, 1}, {kVoices, 4}},
                 midiAt({{10, cc(1, 7, 100)},
                         {11, voice(0xE0, 1, 0, 64)},
                         {12, voice(0xD0, 1, 50)},
                         {13, voice(0xC0, 1, 5)},
                         {14, voice(0xA0, 1, 60, 30)},
                         {15, noteOn(2, 60, 100)},
                         {16, noteOff(2, 60, 0)},
                         {17, 0x640000u | 200u << 8 | 0x90u},
                         {18, 200u << 16 | 60u << 8 | 0x90u},
                         {19, 0xF8},
                         {20, allNotesOff(1)}}),
                 {{10, cc(1, 7, 100)},
                  {11, voice(0xE0, 1, 0, 64)},
                  {12, voice(0xD0, 1, 50)},
                  {13, voice(0xC0, 1, 5)},
                  {14, voice(0xA0, 1, 60, 30)},
                  {15, noteOn(2, 60, 100)},
                  {16, noteOff(2, 60, 0)},
                  {17, 0x640000u | 200u << 8 | 0x90u},
                  {18, 200u << 16 | 60u << 8 | 0x90u},
                  {19, 0xF8},
                  {20, allNotesOff(1)}}},
        // A rise of Reset/Panic: All Notes Off on channels 1 to 16 and an
        // empty memory (the key's release sends nothing). Staying up does
        // nothing more; going back to 0 arms it again.
        Scenario{"ResetOncePerRise",
                 {{kMonoMode, 1}},
                 {on(10, 60, 100), Input::set(20, kReset, 10), Input::set(30, kReset, 10),
                  Input::set(35, kReset, 5), off(40, 60), Input::set(50, kReset, 0),
                  Input::set(60, kReset, 10)},
                 std::vector<Timed>{{10, noteOn(1, 60, 100)}} +
                     onChannels(20, allNotesOff(1), 1, 16) + onChannels(60, allNotesOff(1), 1, 16)},
        // Reset while a poly chord is held: the next chord finds nothing to
        // end.
        Scenario{"ResetWhileHolding",
                 {{kNoteHold, 1}},
                 {on(10, 60, 100), off(11, 60), Input::set(20, kReset, 10), on(30, 64, 90)},
                 std::vector<Timed>{{10, noteOn(1, 60, 100)}} +
                     onChannels(20, allNotesOff(1), 1, 16) +
                     std::vector<Timed>{{30, noteOn(1, 64, 90)}}}));

// ------------------------------------------------------------ user guide ---

// The page's phrase: G, C, E pressed and held, then E, C, G released.
const std::vector<Input> kGuidePhrase = {on(10, 67, 100), on(20, 60, 100), on(30, 64, 100),
                                         off(40, 64),     off(50, 60),     off(60, 67)};

std::vector<Setting> guideMode(double mode) { return {{kMonoMode, 1}, {kMemoryMode, mode}}; }

const std::vector<Timed> kGuidePresses = {{10, noteOn(1, 67, 100)},
                                          {20, noteOn(1, 60, 100)},
                                          {20, noteOff(1, 67, 100)},
                                          {30, noteOn(1, 64, 100)},
                                          {30, noteOff(1, 60, 100)}};

INSTANTIATE_TEST_SUITE_P(
    Guide, Scenarios,
    testing::Values(Scenario{"Lowest", guideMode(0), kGuidePhrase,
                             kGuidePresses + std::vector<Timed>{{40, noteOn(1, 60, 100)},
                                                                {40, noteOff(1, 64, 100)},
                                                                {50, noteOn(1, 67, 100)},
                                                                {50, noteOff(1, 60, 100)},
                                                                {60, noteOff(1, 67)}}},
                    Scenario{"Highest", guideMode(1), kGuidePhrase,
                             kGuidePresses + std::vector<Timed>{{40, noteOn(1, 67, 100)},
                                                                {40, noteOff(1, 64, 100)},
                                                                {60, noteOff(1, 67)}}},
                    Scenario{"LastNote", guideMode(2), kGuidePhrase,
                             kGuidePresses + std::vector<Timed>{{40, noteOn(1, 60, 100)},
                                                                {40, noteOff(1, 64, 100)},
                                                                {50, noteOn(1, 67, 100)},
                                                                {50, noteOff(1, 60, 100)},
                                                                {60, noteOff(1, 67)}}},
                    Scenario{"Off", guideMode(3), kGuidePhrase,
                             kGuidePresses + std::vector<Timed>{{40, noteOff(1, 64)}}}));

}  // namespace
}  // namespace keeper_test
