// When the outputs change and what the module tells the host: every change
// at the clock of the message that made it, reported there as a single
// change and nowhere else (across block boundaries, at offset 0, in seeded
// random phrases checked against a plain model of the held keys); the
// module asleep a block after its last change, woken by MIDI.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cv_test_support.h"

namespace cv_test {
namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Messages at the edges of 64-sample blocks: the last sample of one, the
// first of the next, and clock 0 itself.
TEST(Statuses, AtTheMessagesClocksAcrossBlocks) {
  auto cv = openCv();
  play(*cv, {Input::midi(0, noteOn(1, 60, 100)), Input::midi(63, bend(1, 9000)),
             Input::midi(64, channelPressure(1, 1)), Input::midi(127, noteOn(1, 62, 101)),
             Input::midi(128, bend(1, 8192)), Input::midi(191, noteOff(1, 62)),
             Input::midi(192, noteOff(1, 60)), Input::midi(255, channelPressure(1, 0))});
  struct Expected {
    const char* pin;
    std::vector<uint32_t> clocks;
  };
  for (const Expected& e : std::vector<Expected>{{kPitch, {0, 63, 127, 128, 191}},
                                                 {kGate, {0, 127, 128, 192}},
                                                 {kVelocity, {0, 127, 191}},
                                                 {kAftertouch, {64, 255}}}) {
    SCOPED_TRACE(e.pin);
    EXPECT_EQ(statusClocks(*cv, e.pin), e.clocks);
    EXPECT_EQ(changeClocks(cv->recorded(e.pin)), e.clocks);
  }
  // Each status made while the host's clock stood at it: in the message's
  // event, or, for the gate's return at 128 after the drop at a block's last
  // sample, in the per-block call that begins there.
  for (const TraceEntry& entry : callsOf(*cv, Call::sendStatus)) {
    EXPECT_EQ(entry.hostClock, entry.clock) << entry.pinName;
  }
}

// ---- sleep

// Open: the first block written, then asleep. A key wakes it and it writes
// its block from the key's clock before it sleeps again; a message that
// changes nothing wakes it only for the call it arrives in; the retrigger's
// block runs from the gate's return.
TEST(Sleep, ABlockAfterTheLastChangeThenWokenByMidi) {
  auto cv = openCv({}, 64);
  cv->run(128);
  EXPECT_TRUE(cv->sleeping());
  EXPECT_EQ(sleepClocks(*cv), (std::vector<uint32_t>{0})) << "asleep after the first block";

  // Each step at offsets from a block's start (blocks of 64).
  struct Step {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> messages;  // offset, message
    uint32_t firstSleep;  // offset of the first call that asks to sleep
  };
  const std::vector<Step> steps = {
      // 8 .. 71: the calls at 8 (56 samples) and 64 (64).
      {"a key", {{8, noteOn(1, 60, 100)}}, 64},
      {"a message on no watched output", {{10, programChange(1, 4)}}, 10},
      {"a release of a key not held", {{10, noteOff(1, 61)}}, 10},
      // 41 .. 104: the calls at 40 (24 samples, 23 after the return) and 64.
      {"a retrigger", {{40, noteOn(1, 64, 100)}}, 64},
      {"a bend", {{12, bend(1, 100)}}, 64},
      // The pitch back to C4 at 20, the gate closed at 21: 21 .. 84.
      {"the last keys up", {{20, noteOff(1, 64)}, {21, noteOff(1, 60)}}, 64},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    cv->clearTrace();
    const uint32_t base = cv->clock();
    ASSERT_EQ(base % 64, 0u);
    std::vector<Input> input;
    for (const auto& [offset, message] : step.messages) {
      input.push_back(Input::midi(base + offset, message));
    }
    play(*cv, input, base + 256);
    const std::vector<uint32_t> sleeps = sleepClocks(*cv);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), base + step.firstSleep);
    EXPECT_TRUE(cv->sleeping());
    // Asleep, every output's buffer holds one value: the one recorded since.
    const uint32_t end = cv->clock();
    for (const char* pin : kOutputs) {
      const std::vector<float> samples = cv->recorded(pin);
      for (uint32_t clock = end - 64; clock < end; ++clock) {
        ASSERT_EQ(bits(samples[clock]), bits(samples[base + step.firstSleep]))
            << pin << " at " << clock;
      }
    }
  }
  EXPECT_EQ(cv->recorded(kGate).back(), 0.0f);
}

// In blocks of one sample the module stays awake through a retrigger's
// drop: asleep with the gate at 0 it would hold the note silent.
TEST(Sleep, NotBeforeTheGateIsBackInBlocksOfOne) {
  auto cv = openCv({}, 1);
  play(*cv, {Input::midi(10, noteOn(1, 60, 100)), Input::midi(50, noteOn(1, 64, 100))}, 60);
  const std::vector<uint32_t> sleeps = sleepClocks(*cv);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50u), 0) << "awake in the drop";
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 51u), 1) << "asleep once it is back";
  const std::vector<float> gate = cv->recorded(kGate);
  EXPECT_EQ(gate[50], 0.0f);
  for (uint32_t clock = 51; clock < 60; ++clock) EXPECT_EQ(gate[clock], 1.0f) << clock;
}

// ---- seeded random phrases against a model

// A small generator of its own, so that a seed gives the same phrase on
// every platform.
struct Random {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// The held keys as a list, pressed last at the back: what the outputs must
// show after each message, by the rules on the module's page.
struct Model {
  struct Key {
    int channel;
    uint32_t note;
    uint32_t velocity;
  };
  std::vector<Key> held;
  int watched = 0;  // 0 all, else 1 to 16
  uint32_t note = 9;
  uint32_t velocity = 0;
  uint32_t pressure = 0;
  int32_t bendValue = 8192;

  bool takes(int channel) const { return watched == 0 || watched == channel; }
  void remove(int channel, uint32_t n) {
    std::erase_if(held, [&](const Key& k) { return k.channel == channel && k.note == n; });
  }
  void showTop() {
    if (held.empty()) return;
    note = held.back().note;
    velocity = held.back().velocity;
  }
};

// Notes on three channels over a small range, bends, pressure, All Notes
// Off now and then, the channel choice changed between phrases; each output
// checked at every message's clock against the model, and every change
// reported at its clock only.
TEST(Statuses, RandomPhrasesAgainstAModelOfTheHeldKeys) {
  const char* choices[] = {"All", "1", "2"};
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random random{seed};
    const int32_t blockSize = std::vector<int32_t>{1, 7, 64, 256}[seed % 4];
    const char* choice = choices[seed % 3];
    auto cv = openCv({{kChannel, choice}, {kBendRange, "12"}}, blockSize);
    Model model;
    model.watched = seed % 3 == 0 ? 0 : static_cast<int>(seed % 3);

    // Each message with the values the outputs take at its clock (the last
    // message at a clock decides) and whether the gate drops there.
    struct Expected {
      uint32_t clock;
      float pitch, velocity, aftertouch;
      bool open, drop;
    };
    std::vector<Expected> expected;
    std::vector<Input> input;
    uint32_t clock = 5;
    bool openedHere = false;  // the gate opened at this clock
    bool dropHere = false;
    for (int k = 0; k < 400; ++k) {
      const uint32_t gap = random.below(4) == 0 ? 0 : 1 + random.below(90);
      if (gap > 0) {
        openedHere = dropHere = false;
      }
      clock += gap;
      const int channel = 1 + static_cast<int>(random.below(3));
      const uint32_t n = 55 + random.below(12);
      const uint32_t kind = random.below(100);
      uint32_t message;
      if (kind < 40) {
        const uint32_t v = 1 + random.below(127);
        message = noteOn(channel, n, v);
        if (model.takes(channel)) {
          const bool sounding = !model.held.empty();
          model.remove(channel, n);
          model.held.push_back({channel, n, v});
          model.showTop();
          if (!sounding) {
            openedHere = true;
          } else if (!openedHere) {
            dropHere = true;
          }
        }
      } else if (kind < 80) {
        message = random.below(2) == 0 ? noteOff(channel, n) : noteOn(channel, n, 0);
        const bool top = !model.held.empty() && model.held.back().channel == channel &&
                         model.held.back().note == n;
        model.remove(channel, n);
        if (top) model.showTop();
        if (model.held.empty()) dropHere = openedHere = false;
      } else if (kind < 88) {
        const uint32_t b = random.below(16384);
        message = bend(channel, b);
        if (model.takes(channel)) model.bendValue = static_cast<int32_t>(b);
      } else if (kind < 96) {
        const uint32_t p = random.below(128);
        message = channelPressure(channel, p);
        if (model.takes(channel)) model.pressure = p;
      } else {
        message = cc(channel, 123, 0);
        if (model.takes(channel)) {
          model.held.clear();
          dropHere = openedHere = false;
        }
      }
      input.push_back(Input::midi(clock, message));
      const int64_t span = model.bendValue > 8192 ? 8191 : 8192;
      const float pitch = nearestFloat(
          (static_cast<int64_t>(model.note) - 9) * span + 12 * (model.bendValue - 8192),
          120 * span);
      const Expected now{clock,
                         pitch,
                         nearestFloat(model.velocity, 127),
                         nearestFloat(model.pressure, 127),
                         !model.held.empty(),
                         dropHere};
      if (!expected.empty() && expected.back().clock == clock) {
        expected.back() = now;
      } else {
        expected.push_back(now);
      }
    }
    play(*cv, input);

    const std::vector<float> pitch = cv->recorded(kPitch);
    const std::vector<float> gate = cv->recorded(kGate);
    const std::vector<float> velocity = cv->recorded(kVelocity);
    const std::vector<float> aftertouch = cv->recorded(kAftertouch);
    for (size_t i = 0; i < expected.size(); ++i) {
      const Expected& e = expected[i];
      SCOPED_TRACE(testing::Message() << "clock " << e.clock);
      ASSERT_EQ(bits(pitch[e.clock]), bits(e.pitch));
      ASSERT_EQ(bits(velocity[e.clock]), bits(e.velocity));
      ASSERT_EQ(bits(aftertouch[e.clock]), bits(e.aftertouch));
      ASSERT_EQ(gate[e.clock], e.open && !e.drop ? 1.0f : 0.0f);
      // Up to the next message the gate is open, or closed, throughout but
      // for the drop's one sample.
      const uint32_t end =
          i + 1 < expected.size() ? expected[i + 1].clock : static_cast<uint32_t>(gate.size());
      for (uint32_t c = e.clock + 1; c < end; ++c) {
        ASSERT_EQ(gate[c], e.open ? 1.0f : 0.0f) << "at " << c;
      }
    }
    // Every change reported at its clock; every report at a message's clock
    // (or, for the gate, the sample after one: a drop's return).
    std::vector<uint32_t> messageClocks;
    for (const Expected& e : expected) messageClocks.push_back(e.clock);
    for (const char* pin : kOutputs) {
      SCOPED_TRACE(pin);
      const std::vector<uint32_t> reported = statusClocks(*cv, pin);
      for (const uint32_t change : changeClocks(cv->recorded(pin))) {
        ASSERT_TRUE(std::binary_search(reported.begin(), reported.end(), change))
            << "a change at " << change << " not reported";
      }
      for (const uint32_t at : reported) {
        const bool atMessage = std::binary_search(messageClocks.begin(), messageClocks.end(), at);
        const bool afterDrop =
            pin == std::string(kGate) &&
            std::binary_search(messageClocks.begin(), messageClocks.end(), at - 1);
        ASSERT_TRUE(atMessage || afterDrop) << "a report at " << at;
      }
    }
    EXPECT_TRUE(cv->sleeping());
  }
}

}  // namespace
}  // namespace cv_test
