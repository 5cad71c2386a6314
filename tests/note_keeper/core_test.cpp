// The module's parts with no host: the fan-out in both voicing systems and
// what a note remembers of it, the choice of a returning note, and the
// level factor bit for bit.
#include <bit>
#include <cstdint>
#include <vector>

#include "keeper_test_support.h"
#include "level_factor.h"
#include "note_memory.h"
#include "voice_fanout.h"

namespace keeper_test {
namespace {

using namespace note_keeper;

struct Recorder : MidiSink {
  std::vector<Timed> sent;
  void send(uint32_t clock, uint32_t message) override { sent.push_back({clock, message}); }
};

TEST(VoiceFanout, NewSpreadsOverChannelsOneToN) {
  Recorder out;
  sendVoices(out, VOICING_NEW, 7, 4, 4, noteOn(5, 60, 100));
  EXPECT_EQ(out.sent, onChannels(7, noteOn(1, 60, 100), 1, 4));
}

TEST(VoiceFanout, OriginalRepeatsOnTheChannelGiven) {
  Recorder out;
  sendVoices(out, VOICING_ORIGINAL, 7, 4, 4, noteOn(1, 60, 100));
  EXPECT_EQ(out.sent, repeated(7, noteOn(5, 60, 100), 4));
}

TEST(VoiceFanout, NoVoicesSendNothingAndSeventeenWrapToChannelOne) {
  Recorder out;
  sendVoices(out, VOICING_NEW, 0, 0, 0, noteOn(1, 60, 100));
  sendVoices(out, VOICING_ORIGINAL, 0, -3, 0, noteOn(1, 60, 100));
  EXPECT_TRUE(out.sent.empty());
  sendVoices(out, VOICING_NEW, 0, 17, 0, noteOn(1, 60, 100));
  ASSERT_EQ(out.sent.size(), 17u);
  EXPECT_EQ(out.sent.back().message, noteOn(1, 60, 100));
}

// A Note Off goes where the note's Note Ons went since its last Note Off,
// whatever count or voicing system is in force when it is sent; a second
// Note Off goes there again.
TEST(VoiceFanout, NoteOffReachesTheVoicesTheNoteOnsReached) {
  Recorder out;
  VoiceReach reach;
  sendNoteOn(out, reach, VOICING_NEW, 1, 4, 4, noteOn(5, 60, 100));
  sendNoteOn(out, reach, VOICING_NEW, 2, 2, 4, noteOn(5, 60, 100));
  sendNoteOn(out, reach, VOICING_ORIGINAL, 3, 3, 4, noteOn(5, 60, 100));
  out.sent.clear();
  sendNoteOff(out, reach, 4, 4, noteOff(5, 60));
  EXPECT_EQ(out.sent, onChannels(4, noteOff(1, 60), 1, 4) + repeated(4, noteOff(5, 60), 3));
  EXPECT_FALSE(reach.sounding);
  out.sent.clear();
  sendNoteOff(out, reach, 5, 4, noteOff(5, 60));
  EXPECT_EQ(out.sent.size(), 7u) << "a repeated Note Off reaches the same voices";
  // A new Note On starts the record afresh.
  sendNoteOn(out, reach, VOICING_ORIGINAL, 6, 1, 4, noteOn(5, 60, 100));
  out.sent.clear();
  sendNoteOff(out, reach, 7, 4, noteOff(5, 60));
  EXPECT_EQ(out.sent, repeated(7, noteOff(5, 60), 1));
}

TEST(NoteMemory, ReturningNoteByMode) {
  NoteMemory memory;
  EXPECT_EQ(memory.returningNote(MEMORY_LOWEST, 0), NO_NOTE);
  EXPECT_EQ(memory.returningNote(MEMORY_LAST, 0), NO_NOTE);
  const auto hold = [&](int32_t note, uint32_t time) {
    memory.noteHeld[note] = static_cast<uint8_t>(note);
    memory.keyDown[note] = static_cast<uint8_t>(note);
    memory.noteTime[note] = time;
  };
  hold(67, 100);
  hold(60, 300);
  hold(64, 200);
  EXPECT_EQ(memory.returningNote(MEMORY_LOWEST, 400), 60);
  EXPECT_EQ(memory.returningNote(MEMORY_HIGHEST, 400), 67);
  EXPECT_EQ(memory.returningNote(MEMORY_LAST, 400), 60);
  EXPECT_EQ(memory.returningNote(MEMORY_OFF, 400), NO_NOTE);
  EXPECT_EQ(memory.returningNote(7, 400), NO_NOTE) << "a mode outside the list returns to none";
  // Equal times: the lowest note. No time: not a candidate for Last Note.
  memory.noteTime[67] = 300;
  EXPECT_EQ(memory.returningNote(MEMORY_LAST, 400), 60);
  memory.noteTime[60] = NO_TIME;
  EXPECT_EQ(memory.returningNote(MEMORY_LAST, 400), 67);
  // Ages are unsigned differences: a key that went down just before the
  // clock wrapped is younger than one long before.
  memory.noteTime[64] = 0xFFFFFFF0u;
  EXPECT_EQ(memory.returningNote(MEMORY_LAST, 0x10u), 64);
  EXPECT_EQ(memory.countKeysDown(), 3);
  memory.clear();
  EXPECT_EQ(memory.countKeysDown(), 0);
  EXPECT_EQ(memory.returningNote(MEMORY_HIGHEST, 0), NO_NOTE);
}

struct LevelRow {
  int32_t voices;
  float peak;
  float energy;
};

TEST(LevelFactor, PeakAndEnergyBitForBit) {
  const std::vector<LevelRow> rows = {
      {1, 1.0f, 1.0f},     {2, 0.5f, 0.75f},       {3, 0.33333334f, 0.5555555f},
      {4, 0.25f, 0.4375f}, {8, 0.125f, 0.234375f}, {16, 0.0625f, 0.12109375f}};
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(row.voices);
    EXPECT_EQ(std::bit_cast<uint32_t>(levelFactor(VOLUME_PEAK, row.voices, 7.0f)),
              std::bit_cast<uint32_t>(row.peak));
    EXPECT_EQ(std::bit_cast<uint32_t>(levelFactor(VOLUME_ENERGY, row.voices, 7.0f)),
              std::bit_cast<uint32_t>(row.energy));
    EXPECT_EQ(levelFactor(VOLUME_OFF, row.voices, 7.0f), 1.0f);
    EXPECT_EQ(levelFactor(3, row.voices, 7.0f), 7.0f) << "a mode outside the list keeps the level";
  }
  EXPECT_EQ(levelFactor(VOLUME_PEAK, 0, 7.0f), 1.0f) << "no voices count as one";
  EXPECT_EQ(levelFactor(VOLUME_ENERGY, -5, 7.0f), 1.0f);
}

}  // namespace
}  // namespace keeper_test
