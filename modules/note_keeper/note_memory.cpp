/*
 * Keeps the state of each note in arrays indexed by note number and scans them, by memory mode,
 * for the note to fall back to.
 */
#include "note_memory.h"

namespace note_keeper {

void NoteMemory::clear() {
  for (int32_t n = 0; n < kNoteCount; ++n) {
    noteTime[n] = NO_TIME;
    noteHeld[n] = NO_NOTE;
    noteVelocity[n] = 0;
    noteVoices[n] = VoiceReach{};
    keyDown[n] = NO_NOTE;
  }
}

int32_t NoteMemory::countKeysDown() const {
  int32_t count = 0;
  for (int32_t n = 0; n < kNoteCount; ++n) count += isDown(n) ? 1 : 0;
  return count;
}

// The released note must be out of the memory before this call, or it could be chosen itself.
int32_t NoteMemory::returningNote(int16_t memoryMode, uint32_t clock) const {
  switch (memoryMode) {
    case MEMORY_LOWEST:
      for (int32_t n = 0; n < kNoteCount; ++n) {
        if (inMemory(n)) return n;
      }
      return NO_NOTE;
    case MEMORY_HIGHEST:
      for (int32_t n = kNoteCount - 1; n >= 0; --n) {
        if (inMemory(n)) return n;
      }
      return NO_NOTE;
    case MEMORY_LAST: {
      int32_t found = NO_NOTE;
      uint32_t youngest = 0;
      for (int32_t n = 0; n < kNoteCount; ++n) {
        // A note held with its key up has NO_TIME, which would subtract to clock + 1 and pass for
        // an age.
        if (!inMemory(n) || noteTime[n] == NO_TIME) continue;
        // Holds across a wrap of the clock: 5 - 0xFFFFFFF0 gives 21.
        const uint32_t age = clock - noteTime[n];
        if (found == NO_NOTE || age < youngest) {
          found = n;
          youngest = age;
        }
      }
      return found;
    }
    default:
      return NO_NOTE;
  }
}

}  // namespace note_keeper
