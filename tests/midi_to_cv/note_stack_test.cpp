// The note stack alone, against a list of the held keys: seeded runs of
// presses, releases and clears, the top and the order below it checked
// after each step; and the keys at the ends of its range.
#include "note_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using midi_to_cv::NoteStack;

struct Held {
  int32_t key;
  int32_t velocity;
};

// The stack from the top down, walked through below().
std::vector<int32_t> fromTop(const NoteStack& stack) {
  std::vector<int32_t> keys;
  for (int32_t key = stack.top(); key != NoteStack::kNone; key = stack.below(key)) {
    keys.push_back(key);
    if (keys.size() > NoteStack::kKeys) break;  // a loop would never end
  }
  return keys;
}

TEST(NoteStack, AgainstAListOfTheHeldKeys) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    uint64_t state = seed;
    auto next = [&state](uint32_t n) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<uint32_t>(state >> 33) % n;
    };
    // Few keys in some runs (many presses of held keys), many in others.
    const uint32_t keyRange = seed % 2 == 0 ? 6 : NoteStack::kKeys;
    NoteStack stack;
    std::vector<Held> model;  // pressed last at the back
    for (int step = 0; step < 3000; ++step) {
      const auto key = static_cast<int32_t>(next(keyRange) * (NoteStack::kKeys / keyRange));
      const uint32_t what = next(100);
      auto found =
          std::find_if(model.begin(), model.end(), [key](const Held& h) { return h.key == key; });
      if (what < 55) {
        const auto velocity = static_cast<int32_t>(1 + next(127));
        if (found != model.end()) model.erase(found);
        model.push_back({key, velocity});
        stack.press(key, velocity);
      } else if (what < 99) {
        const bool held = found != model.end();
        if (held) model.erase(found);
        ASSERT_EQ(stack.release(key), held) << "step " << step;
      } else {
        model.clear();
        stack.clear();
      }
      ASSERT_EQ(stack.size(), static_cast<int32_t>(model.size())) << "step " << step;
      ASSERT_EQ(stack.empty(), model.empty());
      if (step % 50 == 0 || model.size() < 8) {
        std::vector<int32_t> expected;
        for (auto h = model.rbegin(); h != model.rend(); ++h) expected.push_back(h->key);
        ASSERT_EQ(fromTop(stack), expected) << "step " << step;
        for (const Held& h : model) {
          ASSERT_TRUE(stack.held(h.key));
          ASSERT_EQ(stack.velocity(h.key), h.velocity);
        }
      }
    }
  }
}

TEST(NoteStack, KeysAtTheEndsOfTheRange) {
  NoteStack stack;
  const int32_t first = NoteStack::key(0, 0), last = NoteStack::key(15, 127);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, NoteStack::kKeys - 1);
  EXPECT_EQ(NoteStack::noteOf(last), 127);
  EXPECT_EQ(NoteStack::channelOf(last), 15);
  stack.press(last, 127);
  stack.press(first, 1);
  EXPECT_EQ(fromTop(stack), (std::vector<int32_t>{first, last}));
  EXPECT_TRUE(stack.release(first));
  EXPECT_EQ(stack.top(), last);
  EXPECT_FALSE(stack.release(first));
  stack.clear();
  EXPECT_TRUE(stack.empty());
  EXPECT_FALSE(stack.held(last));
  stack.press(last, 2);
  EXPECT_EQ(fromTop(stack), (std::vector<int32_t>{last}));
}

}  // namespace
