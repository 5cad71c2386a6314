// "Channel": which channels' notes, bends, pressure and controllers the
// module takes, for All and single channels; releases that arrive after the
// choice changed; a key on two channels under All. And "Velocity" and
// "Aftertouch": the sounding key's velocity, channel pressure, and the
// pressure of the sounding key only.
#include <bit>
#include <string>
#include <vector>

#include "cv_test_support.h"

namespace cv_test {
namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }
float level(int32_t value) { return nearestFloat(value, 127); }

struct ChannelCase {
  const char* choice;
  int channel;  // of the messages, 1 to 16
  bool taken;
};

// Each kind of message on one channel, with the choice given: a key, a bend
// and channel pressure, then All Notes Off. Taken, they move the outputs;
// not taken, nothing moves and nothing is reported.
TEST(Channel, AllOrOneChannel) {
  const std::vector<ChannelCase> cases = {
      {"All", 1, true}, {"All", 5, true}, {"All", 16, true}, {"1", 1, true},
      {"1", 2, false},  {"1", 16, false}, {"16", 16, true},  {"16", 1, false},
      {"7", 7, true},   {"7", 6, false},  {"7", 8, false},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Channel " << c.choice << ", messages on " << c.channel);
    auto cv = openCv({{kChannel, c.choice}});
    play(*cv,
         {Input::midi(100, noteOn(c.channel, 72, 127)), Input::midi(200, bend(c.channel, 16383)),
          Input::midi(300, channelPressure(c.channel, 64)),
          Input::midi(400, cc(c.channel, 123, 0))});
    const std::vector<float> gate = cv->recorded(kGate);
    const std::vector<float> pitch = cv->recorded(kPitch);
    const std::vector<float> velocity = cv->recorded(kVelocity);
    const std::vector<float> aftertouch = cv->recorded(kAftertouch);
    if (c.taken) {
      EXPECT_EQ(gate[100], 1.0f);
      EXPECT_EQ(gate[400], 0.0f);
      EXPECT_EQ(bits(pitch[100]), bits(nearestFloat(63, 120)));
      EXPECT_EQ(bits(pitch[200]), bits(nearestFloat(65, 120)));
      EXPECT_EQ(velocity[100], 1.0f) << "velocity 127 is 10 V";
      EXPECT_EQ(bits(aftertouch[300]), bits(level(64)));
      EXPECT_EQ(statusClocks(*cv, kGate), (std::vector<uint32_t>{100, 400}));
      EXPECT_EQ(statusClocks(*cv, kPitch), (std::vector<uint32_t>{100, 200}));
    } else {
      for (const char* pin : kOutputs) {
        EXPECT_TRUE(statusClocks(*cv, pin).empty()) << pin;
        EXPECT_TRUE(changeClocks(cv->recorded(pin)).empty()) << pin;
      }
    }
  }
}

// A key held lets go whatever the choice has become since it went down, so
// that a change of channel leaves no gate open.
TEST(Channel, ReleaseTakenAfterTheChoiceChanged) {
  auto cv = openCv({{kChannel, "3"}});
  play(*cv, {Input::midi(100, noteOn(3, 60, 100)), Input::set(200, kChannel, "4"),
             Input::midi(250, noteOn(3, 64, 100)), Input::midi(300, noteOff(3, 60))});
  const std::vector<float> gate = cv->recorded(kGate);
  EXPECT_EQ(gate[299], 1.0f);
  EXPECT_EQ(gate[300], 0.0f);
  EXPECT_EQ(statusClocks(*cv, kGate), (std::vector<uint32_t>{100, 300}))
      << "the key on channel 3 after the change starts nothing";
}

// Under All a note on two channels is two keys: releasing one returns to
// the other, the same pitch, no retrigger; the gate closes with the second.
// A single channel takes its own copy only.
TEST(Channel, OneNoteOnTwoChannels) {
  auto all = openCv({{kChannel, "All"}});
  play(*all, {Input::midi(100, noteOn(1, 60, 100)), Input::midi(100, noteOn(2, 60, 50)),
              Input::midi(200, noteOff(1, 60)), Input::midi(300, noteOff(2, 60))});
  EXPECT_EQ(statusClocks(*all, kGate), (std::vector<uint32_t>{100, 300}))
      << "two keys at one clock: one rise";
  EXPECT_EQ(bits(all->recorded(kVelocity)[100]), bits(level(50)));
  EXPECT_EQ(bits(all->recorded(kVelocity)[200]), bits(level(50))) << "channel 2's key sounds on";

  auto second = openCv({{kChannel, "2"}});
  play(*second, {Input::midi(100, noteOn(1, 60, 100)), Input::midi(100, noteOn(2, 60, 50)),
                 Input::midi(200, noteOff(1, 60)), Input::midi(300, noteOff(2, 60))});
  EXPECT_EQ(statusClocks(*second, kGate), (std::vector<uint32_t>{100, 300}));
  EXPECT_EQ(statusClocks(*second, kVelocity), (std::vector<uint32_t>{100}));
}

// Channel pressure sets "Aftertouch" at any time, and it holds after the
// keys are up; a key's pressure counts for the sounding key only (on its
// own channel); program changes move nothing.
TEST(Aftertouch, ChannelPressureAndTheSoundingKeysPressure) {
  auto cv = openCv();
  play(*cv,
       {Input::midi(50, channelPressure(1, 10)), Input::midi(100, noteOn(1, 60, 100)),
        Input::midi(110, noteOn(1, 64, 100)), Input::midi(200, se_test::keyPressure(1, 60, 90)),
        Input::midi(210, se_test::keyPressure(2, 64, 80)),
        Input::midi(300, se_test::keyPressure(1, 64, 127)), Input::midi(400, noteOff(1, 64)),
        Input::midi(410, se_test::keyPressure(1, 60, 5)), Input::midi(500, noteOff(1, 60)),
        Input::midi(510, se_test::keyPressure(1, 60, 70)), Input::midi(520, programChange(1, 3)),
        Input::midi(600, channelPressure(1, 0))});
  const std::vector<float> aftertouch = cv->recorded(kAftertouch);
  EXPECT_EQ(statusClocks(*cv, kAftertouch), (std::vector<uint32_t>{50, 300, 410, 600}));
  EXPECT_EQ(bits(aftertouch[50]), bits(level(10)));
  EXPECT_EQ(aftertouch[300], 1.0f);
  EXPECT_EQ(bits(aftertouch[410]), bits(level(5)));
  EXPECT_EQ(bits(aftertouch[599]), bits(level(5))) << "held after the keys are up";
  EXPECT_EQ(aftertouch[600], 0.0f);
  for (const char* pin : {kPitch, kGate, kVelocity}) {
    for (const uint32_t clock : statusClocks(*cv, pin)) {
      EXPECT_TRUE(clock == 100 || clock == 110 || clock == 111 || clock == 400 || clock == 500)
          << pin << " changed at " << clock;
    }
  }
}

// Velocities 1 to 127 as value / 127, the nearest float; 127 is 10 V.
TEST(Velocity, EveryVelocityBitForBit) {
  auto cv = openCv();
  std::vector<Input> input;
  for (uint32_t v = 1; v <= 127; ++v) input.push_back(Input::midi(10 * v, noteOn(1, 60, v)));
  play(*cv, input);
  const std::vector<float> velocity = cv->recorded(kVelocity);
  for (int32_t v = 1; v <= 127; ++v) {
    ASSERT_EQ(bits(velocity[10 * static_cast<size_t>(v)]), bits(level(v))) << "velocity " << v;
  }
  EXPECT_EQ(velocity[1270], 1.0f);
}

}  // namespace
}  // namespace cv_test
