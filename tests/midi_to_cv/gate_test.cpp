// "Gate", "Pitch" and "Velocity" as keys go down and up: last-note priority
// with three keys released in every order, the retrigger's single sample at
// the new key's clock (inside a block, at its last sample, at offset 0, in
// blocks of one, with more messages at the clocks around it), and the
// controllers that release every key.
#include <bit>
#include <string>
#include <vector>

#include "cv_test_support.h"

namespace cv_test {
namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

float notePitch(int32_t note) { return nearestFloat(note - 9, 120); }
float level(int32_t value) { return nearestFloat(value, 127); }

// The gate's samples from `from` on, as a text of '0' and '1' ('?' for any
// other value).
std::string gateText(const std::vector<float>& gate, uint32_t from, uint32_t count) {
  std::string text;
  for (uint32_t clock = from; clock < from + count; ++clock) {
    const float g = gate.at(clock);
    text += g == 0.0f ? '0' : g == 1.0f ? '1' : '?';
  }
  return text;
}

// ---- last-note priority

struct ReleaseOrder {
  const char* name;
  int released[3];  // indices into the keys pressed, in release order
  int sounding[3];  // the key sounding after each release; -1 none
};

// Keys pressed in the order C4 (velocity 30), E4 (60), G4 (90), all held,
// then let go one by one. Releasing the sounding key returns to the key
// pressed last of those still held, with its own velocity, and the gate
// stays up without a retrigger; releasing another key changes nothing; the
// last release closes the gate, and pitch and velocity stay where they were.
TEST(LastNotePriority, ThreeKeysReleasedInEveryOrder) {
  const int32_t notes[3] = {60, 64, 67};
  const int32_t velocities[3] = {30, 60, 90};
  const std::vector<ReleaseOrder> orders = {
      {"C E G", {0, 1, 2}, {2, 2, -1}}, {"C G E", {0, 2, 1}, {2, 1, -1}},
      {"E C G", {1, 0, 2}, {2, 2, -1}}, {"E G C", {1, 2, 0}, {2, 0, -1}},
      {"G C E", {2, 0, 1}, {1, 1, -1}}, {"G E C", {2, 1, 0}, {1, 0, -1}},
  };
  for (const ReleaseOrder& order : orders) {
    SCOPED_TRACE(order.name);
    auto cv = openCv();
    std::vector<Input> input;
    for (int k = 0; k < 3; ++k) {
      input.push_back(Input::midi(
          100 + 100 * static_cast<uint32_t>(k),
          noteOn(1, static_cast<uint32_t>(notes[k]), static_cast<uint32_t>(velocities[k]))));
    }
    for (int k = 0; k < 3; ++k) {
      input.push_back(Input::midi(400 + 100 * static_cast<uint32_t>(k),
                                  noteOff(1, static_cast<uint32_t>(notes[order.released[k]]))));
    }
    play(*cv, input);
    const std::vector<float> pitch = cv->recorded(kPitch);
    const std::vector<float> gate = cv->recorded(kGate);
    const std::vector<float> velocity = cv->recorded(kVelocity);
    int shown = 2;  // the key whose pitch and velocity show
    for (int k = 0; k < 3; ++k) {
      const uint32_t clock = 400 + 100 * static_cast<uint32_t>(k);
      SCOPED_TRACE(testing::Message() << "after release " << k + 1 << " at " << clock);
      const int sounding = order.sounding[k];
      if (sounding >= 0) shown = sounding;
      EXPECT_EQ(gateText(gate, clock - 1, 3), sounding >= 0 ? "111" : "100");
      EXPECT_EQ(bits(pitch[clock]), bits(notePitch(notes[shown])));
      EXPECT_EQ(bits(velocity[clock]), bits(level(velocities[shown])));
    }
    // The gate changed at the presses (a one-sample retrigger at the second
    // and third) and at the last release only; every change reported.
    const std::vector<uint32_t> gateChanges = {100, 200, 201, 300, 301, 600};
    EXPECT_EQ(changeClocks(gate), gateChanges);
    EXPECT_EQ(statusClocks(*cv, kGate), gateChanges);
    EXPECT_EQ(statusClocks(*cv, kPitch), changeClocks(pitch));
    EXPECT_EQ(statusClocks(*cv, kVelocity), changeClocks(velocity));
  }
}

// ---- retrigger

struct RetriggerCase {
  const char* name;
  int32_t blockSize;
  std::vector<Input> after;  // what follows the first key (C4 at clock 10)
  uint32_t from;             // the gate's samples shown from here
  const char* expected;
  std::vector<uint32_t> gateStatuses;
};

TEST(Retrigger, OneSampleAtTheNewKeysClock) {
  const uint32_t e4 = noteOn(1, 64, 80), g4 = noteOn(1, 67, 80);
  const std::vector<RetriggerCase> cases = {
      {"inside a block", 64, {Input::midi(100, e4)}, 98, "11011", {10, 100, 101}},
      {"at a block's last sample", 64, {Input::midi(127, e4)}, 125, "11011", {10, 127, 128}},
      {"at offset 0 of a block", 64, {Input::midi(128, e4)}, 126, "11011", {10, 128, 129}},
      {"in blocks of one sample", 1, {Input::midi(50, e4)}, 48, "11011", {10, 50, 51}},
      {"in blocks of 4096", 4096, {Input::midi(3000, e4)}, 2998, "11011", {10, 3000, 3001}},
      {"the sounding key pressed again",
       64,
       {Input::midi(100, noteOn(1, 60, 50))},
       98,
       "11011",
       {10, 100, 101}},
      {"a held key pressed again",
       64,
       {Input::midi(50, e4), Input::midi(100, noteOn(1, 60, 50))},
       98,
       "11011",
       {10, 50, 51, 100, 101}},
      {"a second key at the clock the gate opens", 64, {Input::midi(10, e4)}, 8, "00111", {10}},
      {"two new keys at one clock",
       64,
       {Input::midi(100, e4), Input::midi(100, g4)},
       98,
       "11011",
       {10, 100, 101}},
      {"new keys at two clocks in a row",
       64,
       {Input::midi(100, e4), Input::midi(101, g4)},
       98,
       "110011",
       {10, 100, 102}},
      {"in a row across a block boundary",
       64,
       {Input::midi(127, e4), Input::midi(128, g4)},
       125,
       "110011",
       {10, 127, 129}},
      {"the new key let go on the next sample",
       64,
       {Input::midi(100, e4), Input::midi(101, noteOff(1, 64))},
       98,
       "11011",
       {10, 100, 101}},
      {"every key let go on the next sample",
       64,
       {Input::midi(100, e4), Input::midi(101, noteOff(1, 64)), Input::midi(101, noteOff(1, 60))},
       98,
       "11000",
       {10, 100}},
      {"All Notes Off on the next sample",
       64,
       {Input::midi(100, e4), Input::midi(101, cc(1, 123, 0))},
       98,
       "11000",
       {10, 100}},
      {"every key let go at the same clock",
       64,
       {Input::midi(100, e4), Input::midi(100, noteOff(1, 64)), Input::midi(100, noteOff(1, 60))},
       98,
       "11000",
       {10, 100}},
      {"a Note On with velocity 0 is a release",
       64,
       {Input::midi(100, e4), Input::midi(150, noteOn(1, 64, 0)),
        Input::midi(160, noteOn(1, 60, 0))},
       158,
       "11000",
       {10, 100, 101, 160}},
  };
  for (const RetriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cv = openCv({}, c.blockSize);
    std::vector<Input> input = {Input::midi(10, noteOn(1, 60, 100))};
    input.insert(input.end(), c.after.begin(), c.after.end());
    play(*cv, input);
    const std::vector<float> gate = cv->recorded(kGate);
    EXPECT_EQ(gateText(gate, c.from, static_cast<uint32_t>(std::string(c.expected).size())),
              c.expected);
    EXPECT_EQ(statusClocks(*cv, kGate), c.gateStatuses);
    EXPECT_EQ(changeClocks(gate), c.gateStatuses);
  }
}

// The new key's pitch and velocity start at the very sample the gate drops.
TEST(Retrigger, PitchAndVelocityChangeWithTheDrop) {
  auto cv = openCv();
  play(*cv, {Input::midi(10, noteOn(1, 60, 100)), Input::midi(127, noteOn(1, 72, 20))});
  const std::vector<float> pitch = cv->recorded(kPitch);
  const std::vector<float> velocity = cv->recorded(kVelocity);
  EXPECT_EQ(bits(pitch[126]), bits(notePitch(60)));
  EXPECT_EQ(bits(pitch[127]), bits(notePitch(72)));
  EXPECT_EQ(bits(velocity[126]), bits(level(100)));
  EXPECT_EQ(bits(velocity[127]), bits(level(20)));
  EXPECT_EQ(statusClocks(*cv, kPitch), (std::vector<uint32_t>{10, 127}));
  EXPECT_EQ(statusClocks(*cv, kVelocity), (std::vector<uint32_t>{10, 127}));
}

// ---- controllers that release every key

// All Notes Off, All Sound Off and the mode messages close the gate at their
// clock; the keys they released change nothing when they come up, and the
// next key opens the gate without a retrigger. Other controllers touch no key.
TEST(AllOff, ControllersReleaseEveryKey) {
  struct Case {
    uint32_t controller;
    bool releases;
  };
  for (const Case& c : std::vector<Case>{{123, true},
                                         {120, true},
                                         {124, true},
                                         {125, true},
                                         {126, true},
                                         {127, true},
                                         {64, false},
                                         {1, false},
                                         {122, false}}) {
    SCOPED_TRACE(testing::Message() << "controller " << c.controller);
    auto cv = openCv();
    play(*cv, {Input::midi(10, noteOn(1, 60, 100)), Input::midi(20, noteOn(1, 64, 100)),
               Input::midi(30, noteOn(1, 67, 100)), Input::midi(100, cc(1, c.controller, 0)),
               Input::midi(150, noteOff(1, 67)), Input::midi(160, noteOff(1, 64)),
               Input::midi(200, noteOn(1, 72, 70))});
    const std::vector<float> gate = cv->recorded(kGate);
    const std::vector<float> pitch = cv->recorded(kPitch);
    if (c.releases) {
      EXPECT_EQ(gateText(gate, 99, 3), "100");
      EXPECT_EQ(gateText(gate, 198, 4), "0011") << "the next key opens it, no retrigger";
      EXPECT_EQ(bits(pitch[180]), bits(notePitch(67))) << "releases after it change nothing";
      EXPECT_EQ(statusClocks(*cv, kGate), (std::vector<uint32_t>{10, 20, 21, 30, 31, 100, 200}));
    } else {
      EXPECT_EQ(gateText(gate, 99, 3), "111");
      EXPECT_EQ(bits(pitch[155]), bits(notePitch(64))) << "the key under G4 sounds again";
      EXPECT_EQ(bits(pitch[165]), bits(notePitch(60)));
      EXPECT_EQ(gateText(gate, 198, 4), "1101") << "a new key over C4 retriggers";
    }
  }
}

// Reset All Controllers centres the bend and clears the pressure; the key
// sounds on.
TEST(AllOff, ResetAllControllersCentresTheBendOnly) {
  auto cv = openCv();
  play(*cv, {Input::midi(10, noteOn(1, 69, 100)), Input::midi(20, bend(1, 0)),
             Input::midi(30, channelPressure(1, 100)), Input::midi(100, cc(1, 121, 0))});
  EXPECT_EQ(bits(cv->recorded(kPitch)[99]), bits(nearestFloat(58, 120)));
  EXPECT_EQ(bits(cv->recorded(kPitch)[100]), bits(notePitch(69)));
  EXPECT_EQ(cv->recorded(kAftertouch)[99], level(100));
  EXPECT_EQ(cv->recorded(kAftertouch)[100], 0.0f);
  EXPECT_EQ(gateText(cv->recorded(kGate), 99, 3), "111");
}

}  // namespace
}  // namespace cv_test
