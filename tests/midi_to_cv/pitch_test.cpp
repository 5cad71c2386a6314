// "Pitch" bit for bit: the volt scale at the notes a patch is tuned by, the
// bend at both ends and the centre for several ranges, the nearest float for
// every note and a sweep of bends (the scale alone and through modhost),
// the bend range switched while a note sounds, and a note's pitch played by
// harmonic_osc at its MIDI frequency.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cv_scale.h"
#include "cv_test_support.h"

namespace cv_test {
namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// The exact pitch in samples as a ratio: ((note − 9) + range × (bend −
// 8192) / span) / 120, span 8192 at and below the centre and 8191 above.
float exactPitch(int32_t note, int32_t bendValue, int32_t range) {
  const int64_t span = bendValue > 8192 ? 8191 : 8192;
  return nearestFloat(int64_t{note - 9} * span + int64_t{range} * (bendValue - 8192), 120 * span);
}

// The pitch one note takes with one bend, through the module.
float pitchThrough(int32_t note, int32_t bendValue, const char* range) {
  auto cv = openCv({{kBendRange, range}});
  play(*cv, {Input::midi(10, bend(1, static_cast<uint32_t>(bendValue))),
             Input::midi(20, noteOn(1, static_cast<uint32_t>(note), 100))});
  return cv->recorded(kPitch).at(20);
}

struct PitchCase {
  int32_t note;
  int32_t bend;
  const char* range;
  float sample;  // the nearest float to the decimal value, by the compiler
};

// Written out as decimals: volts / 10 of (note − 9) / 12 plus the bend.
TEST(Pitch, NotesAndBendEndsBitForBit) {
  const std::vector<PitchCase> cases = {
      {0, 8192, "2", -0.075f},                  // −0.75 V
      {60, 8192, "2", 0.425f},                  // middle C, 4.25 V
      {69, 8192, "2", 0.5f},                    // A4 440 Hz, 5 V
      {127, 8192, "2", 0.98333333333333333f},   // 118 / 120
      {9, 8192, "2", 0.0f},                     // 13.75 Hz, 0 V
      {69, 0, "2", 0.48333333333333333f},       // two semitones down: 58 / 120
      {69, 16383, "2", 0.51666666666666667f},   // two up: 62 / 120
      {60, 0, "12", 0.325f},                    // an octave down: 39 / 120
      {60, 16383, "12", 0.525f},                // an octave up: 63 / 120
      {127, 16383, "24", 1.1833333333333333f},  // the highest: 142 / 120
      {0, 0, "24", -0.275f},                    // the lowest: −33 / 120
      {0, 0, "1", -0.083333333333333333f},      // −10 / 120
      {69, 16383, "7", 0.55833333333333333f},   // 67 / 120
      {69, 4096, "2", 0.49166666666666667f},    // half way down: 59 / 120
      {69, 12288, "2", 0.508334350710129f},     // (60 × 8191 + 8192) / (120 × 8191)
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "note " << c.note << ", bend " << c.bend << ", range " << c.range);
    EXPECT_EQ(bits(c.sample), bits(exactPitch(c.note, c.bend, std::stoi(c.range))));
    EXPECT_EQ(bits(pitchThrough(c.note, c.bend, c.range)), bits(c.sample));
  }
}

// The scale alone: every note with bends from end to end, every range of
// the list, each the nearest float to the exact ratio.
TEST(Pitch, ScaleIsTheNearestFloatEverywhere) {
  const std::vector<int32_t> bends = {0,    1,    2,     1000,  4095,  4096,  8191, 8192,
                                      8193, 9000, 12287, 12288, 16381, 16382, 16383};
  for (const int32_t range : {0, 1, 2, 3, 4, 5, 7, 12, 24}) {
    for (int32_t note = 0; note < 128; ++note) {
      for (const int32_t b : bends) {
        ASSERT_EQ(bits(midi_to_cv::pitchSample(note, b, range)), bits(exactPitch(note, b, range)))
            << "note " << note << ", bend " << b << ", range " << range;
      }
    }
  }
  for (const int32_t note : {0, 60, 69, 127}) {
    for (int32_t b = 0; b <= 16383; ++b) {
      ASSERT_EQ(bits(midi_to_cv::pitchSample(note, b, 2)), bits(exactPitch(note, b, 2)))
          << "note " << note << ", bend " << b;
    }
  }
}

// Through the module: each note of the keyboard in turn, with the wheel at
// one of several positions, every range of the list.
TEST(Pitch, EveryNoteThroughTheModule) {
  const std::vector<int32_t> bends = {0, 8192, 16383, 3000, 13000};
  for (const char* range : {"1", "2", "3", "4", "5", "7", "12", "24"}) {
    SCOPED_TRACE(testing::Message() << "range " << range);
    auto cv = openCv({{kBendRange, range}});
    std::vector<Input> input;
    for (uint32_t note = 0; note < 128; ++note) {
      const auto b = static_cast<uint32_t>(bends[note % bends.size()]);
      input.push_back(Input::midi(100 + 4 * note, bend(1, b)));
      input.push_back(Input::midi(101 + 4 * note, noteOn(1, note, 100)));
      input.push_back(Input::midi(103 + 4 * note, noteOff(1, note)));
    }
    play(*cv, input);
    const std::vector<float> pitch = cv->recorded(kPitch);
    for (int32_t note = 0; note < 128; ++note) {
      const int32_t b = bends[static_cast<size_t>(note) % bends.size()];
      ASSERT_EQ(bits(pitch.at(101 + 4 * static_cast<size_t>(note))),
                bits(exactPitch(note, b, std::stoi(range))))
          << "note " << note << ", bend " << b;
    }
  }
}

// The bend moves the sounding note and stays for the next; a new range
// takes effect at its clock, the wheel where it is; the pitch holds after
// the key is let go.
TEST(Pitch, BendAndRangeChangesWhileANoteSounds) {
  auto cv = openCv({{kBendRange, "2"}});
  play(*cv, {Input::midi(100, noteOn(1, 69, 90)), Input::midi(200, bend(1, 16383)),
             Input::set(300, kBendRange, "12"), Input::midi(400, bend(1, 0)),
             Input::midi(500, noteOff(1, 69)), Input::midi(600, noteOn(1, 60, 90)),
             Input::midi(700, bend(1, 8192)), Input::set(800, kBendRange, "24")});
  const std::vector<float> pitch = cv->recorded(kPitch);
  struct At {
    uint32_t clock;
    int32_t note;
    int32_t bend;
    int32_t range;
  };
  for (const At& at : std::vector<At>{{100, 69, 8192, 2},
                                      {200, 69, 16383, 2},
                                      {300, 69, 16383, 12},
                                      {400, 69, 0, 12},
                                      {500, 69, 0, 12},
                                      {600, 60, 0, 12},
                                      {700, 60, 8192, 12},
                                      {800, 60, 8192, 24}}) {
    EXPECT_EQ(bits(pitch[at.clock]), bits(exactPitch(at.note, at.bend, at.range)))
        << "clock " << at.clock;
  }
  // Changes only where the value changed: the release and the range change
  // at the centre move nothing.
  EXPECT_EQ(statusClocks(*cv, kPitch), (std::vector<uint32_t>{100, 200, 300, 400, 600, 700}));
  EXPECT_EQ(changeClocks(pitch), (std::vector<uint32_t>{100, 200, 300, 400, 600, 700}));
}

// ---- through harmonic_osc

std::shared_ptr<modhost::Library> oscLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/harmonic_osc" +
                                SE_MODULE_SUFFIX);
}

// The frequency of a sine from its rising zero crossings, placed between
// samples by linear interpolation: whole cycles over the time they took.
double sineFrequency(const std::vector<float>& samples, double sampleRate) {
  double first = -1.0, last = -1.0;
  int cycles = -1;
  for (size_t k = 1; k < samples.size(); ++k) {
    if (samples[k - 1] < 0.0f && samples[k] >= 0.0f) {
      const double a = samples[k - 1], b = samples[k];
      const double at = static_cast<double>(k - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++cycles;
    }
  }
  return cycles > 0 ? cycles * sampleRate / (last - first) : 0.0;
}

// A note's "Pitch" as harmonic_osc's "Pitch" in Oct mode plays at the
// note's equal-tempered frequency, 440 Hz × 2^((n − 69) / 12).
TEST(Pitch, HarmonicOscPlaysTheNoteAtItsMidiFrequency) {
  const std::vector<uint32_t> notes = {21, 33, 45, 57, 60, 69, 76, 81, 93, 108};
  auto cv = openCv();
  std::vector<Input> input;
  for (size_t k = 0; k < notes.size(); ++k) {
    input.push_back(Input::midi(10 + 10 * static_cast<uint32_t>(k), noteOn(1, notes[k], 100)));
  }
  play(*cv, input);
  const std::vector<float> pitch = cv->recorded(kPitch);
  const double rate = 44100.0;
  for (size_t k = 0; k < notes.size(); ++k) {
    const float sample = pitch.at(10 + 10 * k);
    SCOPED_TRACE(testing::Message() << "note " << notes[k] << ", pitch sample " << sample);
    modhost::Instance osc(oscLibrary());
    osc.setPin("Active", PinValue::text("ON"));
    osc.setPin("Pitch Mode", PinValue::text("Oct"));
    osc.setPin("Pitch", PinValue::number(sample));
    osc.open(static_cast<float>(rate), 256);
    osc.run(2 * 44100);
    const double expected = 440.0 * std::exp2((static_cast<double>(notes[k]) - 69.0) / 12.0);
    EXPECT_NEAR(sineFrequency(osc.recorded("Wave.Out"), rate) / expected, 1.0, 2e-5);
  }
}

}  // namespace
}  // namespace cv_test
