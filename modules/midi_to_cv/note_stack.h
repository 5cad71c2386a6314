// The keys held down, in the order they went down: a key pressed goes on top
// (a key pressed again moves there), a key released leaves wherever it
// stands, and the top is the note that sounds. A key is a channel and a note;
// each keeps the velocity it was pressed with. Every operation but clear()
// takes constant time; nothing is allocated.
#pragma once

#include <cstdint>

namespace midi_to_cv {

class NoteStack {
 public:
  static constexpr int32_t kChannels = 16;
  static constexpr int32_t kNotes = 128;
  static constexpr int32_t kKeys = kChannels * kNotes;
  static constexpr int32_t kNone = -1;

  static constexpr int32_t key(int32_t channel, int32_t note) { return channel * kNotes + note; }
  static constexpr int32_t noteOf(int32_t key) { return key % kNotes; }
  static constexpr int32_t channelOf(int32_t key) { return key / kNotes; }

  NoteStack();

  // `key` (0 to kKeys - 1) on top with `velocity`; if it was held, it moves.
  void press(int32_t key, int32_t velocity);
  // Takes `key` out; false if it was not held.
  bool release(int32_t key);
  // Every key out, in time proportional to the keys held.
  void clear();

  bool empty() const { return top_ == kNone; }
  int32_t size() const { return size_; }
  // The key pressed last of those held, or kNone.
  int32_t top() const { return top_; }
  // The key held just before `key` (pressed earlier), or kNone.
  int32_t below(int32_t key) const { return below_[key]; }
  bool held(int32_t key) const { return held_[key]; }
  int32_t velocity(int32_t key) const { return velocity_[key]; }

 private:
  void unlink(int32_t key);

  int16_t below_[kKeys];  // toward the bottom (older keys)
  int16_t above_[kKeys];  // toward the top (younger keys)
  uint8_t velocity_[kKeys];
  bool held_[kKeys];
  int32_t top_ = kNone;
  int32_t size_ = 0;
};

}  // namespace midi_to_cv
