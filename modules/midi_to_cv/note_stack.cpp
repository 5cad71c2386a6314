/*
 * Keeps the held keys as a doubly linked list in arrays indexed by key, so unlink() can close the
 * gap around any key without a search.
 */
#include "note_stack.h"

namespace midi_to_cv {

NoteStack::NoteStack() {
  for (int32_t key = 0; key < kKeys; ++key) {
    below_[key] = above_[key] = kNone;
    velocity_[key] = 0;
    held_[key] = false;
  }
}

void NoteStack::press(int32_t key, int32_t velocity) {
  // Taken out first, or a repeated key would be linked and counted twice.
  if (held_[key]) unlink(key);
  below_[key] = static_cast<int16_t>(top_);
  above_[key] = kNone;
  if (top_ != kNone) above_[top_] = static_cast<int16_t>(key);
  top_ = key;
  velocity_[key] = static_cast<uint8_t>(velocity);
  held_[key] = true;
  ++size_;
}

bool NoteStack::release(int32_t key) {
  if (!held_[key]) return false;
  unlink(key);
  return true;
}

// `key` must be held: a released key keeps its old links.
void NoteStack::unlink(int32_t key) {
  const int32_t below = below_[key];
  const int32_t above = above_[key];
  if (below != kNone) above_[below] = static_cast<int16_t>(above);
  if (above != kNone) {
    below_[above] = static_cast<int16_t>(below);
  } else {
    top_ = below;
  }
  held_[key] = false;
  --size_;
}

void NoteStack::clear() {
  for (int32_t key = top_; key != kNone;) {
    // Read before the reset below, which would end the walk after one key.
    const int32_t next = below_[key];
    below_[key] = above_[key] = kNone;
    held_[key] = false;
    key = next;
  }
  top_ = kNone;
  size_ = 0;
}

}  // namespace midi_to_cv
