// examples/patches/remapper_bend.json: midi_remapper turns the modulation
// wheel into pitch bend, which midi_to_cv's "Pitch" follows over its bend
// range of a fifth; the notes pass unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "example_patch_run.h"

namespace {

// midi_to_cv's pitch of `note` bent by `bend` over 7 semitones.
float pitchSample(int note, int32_t bend) { return example_patches::midiToCvPitch(note, bend, 7); }

// The bend Rule 1 makes of wheel value v: the high 7 bits 64 + v x 63 / 127
// (rounded, halves up), the low 7 bits v.
int32_t bendOf(int wheel) { return (64 + (wheel * 63 * 2 + 127) / 254) * 128 + wheel; }

TEST(RemapperBendExample, PitchFollowsTheWheel) {
#if !SE_HAVE_MEDIA_FILES
  GTEST_SKIP() << "the patch reads wheel_phrase.mid, and this build reads no MIDI files; "
                  "make check compares its resolved form under wine with the native run";
#endif
  const example_patches::Outputs outputs =
      example_patches::runPatch("remapper_bend", example_patches::loadPatch("remapper_bend"));
  const std::vector<float>& pitch = example_patches::output(outputs, "cv.Pitch");
  const std::vector<float>& gate = example_patches::output(outputs, "cv.Gate");
  ASSERT_EQ(pitch.size(), 192000u);
  ASSERT_EQ(gate.size(), 192000u);
  EXPECT_EQ(bendOf(0), 8192);
  EXPECT_EQ(bendOf(127), 16383);

  // wheel_phrase.mid at 50 samples a tick: E3 from tick 0, the wheel from 0
  // (tick 120) up to 127 (tick 600) and back to 0 (tick 1080); A3 at 1680;
  // D4 at 2160, the wheel at 16 at 2640 and 3120, at 0 at 2880 and 3360.
  struct Point {
    uint32_t tick;
    int note;
    int wheel;
    float gate;
  };
  const Point points[] = {
      {0, 52, 0, 1.0f},     {600, 52, 127, 1.0f}, {1080, 52, 0, 1.0f},  {1440, 52, 0, 0.0f},
      {1680, 57, 0, 1.0f},  {2160, 62, 0, 1.0f},  {2640, 62, 16, 1.0f}, {2880, 62, 0, 1.0f},
      {3120, 62, 16, 1.0f}, {3360, 62, 0, 1.0f},  {3600, 62, 0, 0.0f},
  };
  for (const Point& point : points) {
    const uint32_t clock = point.tick * 50;
    SCOPED_TRACE("tick " + std::to_string(point.tick));
    EXPECT_EQ(pitch[clock], pitchSample(point.note, bendOf(point.wheel)));
    EXPECT_EQ(gate[clock], point.gate);
  }
  // The wheel at the top: E3 a fifth up, the pitch of B3 exactly.
  EXPECT_EQ(pitch[600 * 50], pitchSample(59, 8192));
  // The pitch moves only with the wheel: it rises monotonically up to the
  // top and falls back.
  for (uint32_t clock = 120 * 50; clock < 600 * 50; ++clock) {
    ASSERT_LE(pitch[clock], pitch[clock + 1]) << clock;
  }
  for (uint32_t clock = 600 * 50; clock < 1080 * 50; ++clock) {
    ASSERT_GE(pitch[clock], pitch[clock + 1]) << clock;
  }
}

}  // namespace
