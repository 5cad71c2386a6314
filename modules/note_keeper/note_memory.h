// The note memory: per note, when its key went down, whether it is in the
// memory, the velocity it was started with, the voices it reached and
// whether its key is down; and the choice of the note a mono release
// returns to.
#pragma once

#include <cstdint>

#include "voice_fanout.h"

namespace note_keeper {

constexpr int32_t kNoteCount = 128;
// No note: currentNote when nothing sounds, noteHeld and keyDown of a note
// out of the memory or up.
constexpr int32_t NO_NOTE = 255;
// noteTime of a key that is not down.
constexpr uint32_t NO_TIME = 0xFFFFFFFFu;

// "Memory Mode (Mono)" values. A value outside the list returns to no note,
// as Off does.
enum MemoryMode : int16_t {
  MEMORY_LOWEST = 0,
  MEMORY_HIGHEST = 1,
  MEMORY_LAST = 2,
  MEMORY_OFF = 3
};

struct NoteMemory {
  uint32_t noteTime[kNoteCount];      // clock at which the key went down; NO_TIME
  uint8_t noteHeld[kNoteCount];       // the note number while in the memory, else NO_NOTE
  uint8_t noteVelocity[kNoteCount];   // velocity last started with in mono handling; 0: none
  VoiceReach noteVoices[kNoteCount];  // the voices its Note Ons reached
  uint8_t keyDown[kNoteCount];        // the note number while its key is down, else NO_NOTE

  NoteMemory() { clear(); }

  // Empty: every key up, no note in the memory, no velocity, no voices.
  void clear();

  bool inMemory(int32_t note) const { return noteHeld[note] != NO_NOTE; }
  bool isDown(int32_t note) const { return keyDown[note] != NO_NOTE; }
  int32_t countKeysDown() const;

  // The note a mono release at `clock` returns to, or NO_NOTE: the lowest or
  // highest note in the memory, or the one whose key went down last (the
  // smallest clock - noteTime in unsigned arithmetic; the lowest note on a
  // tie; notes without a time do not count). Off returns to none.
  int32_t returningNote(int16_t memoryMode, uint32_t clock) const;
};

}  // namespace note_keeper
