// examples/patches/mono_synth.json, as its comment and docs/example_patches.md
// describe it: the phrase's notes reach both voices' Pitch and Gate at their
// clocks, through note_keeper's Last Note memory and unison fan-out and
// midi_to_cv's priority and retrigger, and the two filters play them.
//
// The phrase is the table scripts/make_examples_media.py writes
// mono_phrase.mid from. Where modhost reads MIDI files the patch runs as it
// stands; the Windows build reads none, so there the file's event is
// replaced by the same notes as inline events, at the clocks the file gives
// them (whole ticks of 50 samples, no two messages at one clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "example_patch_run.h"

namespace {

struct PhraseNote {
  uint32_t tick;
  uint32_t length;
  int note;
  int velocity;
};

// MONO_PHRASE of scripts/make_examples_media.py: 480 ticks per quarter at
// 120 BPM.
constexpr PhraseNote kPhrase[] = {
    {0, 180, 45, 100},    {240, 180, 45, 80},   {480, 300, 48, 96},  {720, 300, 52, 90},
    {960, 540, 57, 110},  {1440, 300, 55, 92},  {1680, 180, 52, 84}, {1920, 900, 50, 100},
    {2160, 480, 53, 90},  {2400, 120, 57, 104}, {3360, 300, 52, 88}, {3600, 300, 47, 80},
    {3840, 720, 45, 100},
};
constexpr uint32_t kClocksPerTick = 50;  // 48000 Hz: a quarter of 0.5 s is 24000 samples
constexpr int kZeroVoltNote = 9;         // 13.75 Hz
constexpr int32_t kBendCentre = 8192;

// midi_to_cv's pitch at its default bend range of 2 semitones.
float pitchSample(int note, int32_t bend) { return example_patches::midiToCvPitch(note, bend, 2); }

double frequencyOf(int note, int32_t bend) {
  return 13.75 * std::exp2(10.0 * static_cast<double>(pitchSample(note, bend)));
}

// A stretch of clocks [from, to) in which one note sounds with the gate open.
struct Stretch {
  uint32_t from;
  uint32_t to;
  int note;
};

// What a voice's outputs must be at every clock.
struct ExpectedVoice {
  std::vector<float> pitch;
  std::vector<float> gate;
  std::vector<Stretch> stretches;
};

// The phrase's keys through a mono note memory in Last Note mode and a
// last-note-priority voice: the sounding note is the key pressed last of
// those down; a change of it while the gate is open (a key going down, or a
// release that returns to a key still down, which the memory sends as that
// key going down again) drops the gate for the one sample at its clock; the
// gate closes when the last key is up, and the pitch keeps the last note.
ExpectedVoice expectedVoice(uint32_t samples, int32_t bend) {
  struct Key {
    uint32_t clock;
    bool down;
    int note;
  };
  std::vector<Key> keys;
  for (const PhraseNote& note : kPhrase) {
    keys.push_back({note.tick * kClocksPerTick, true, note.note});
    keys.push_back({(note.tick + note.length) * kClocksPerTick, false, note.note});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.clock < b.clock; });

  ExpectedVoice voice;
  std::vector<int> sounding(samples, kZeroVoltNote);
  voice.gate.assign(samples, 0.0f);
  std::vector<uint32_t> drops;
  std::vector<int> down;  // in the order pressed
  int note = kZeroVoltNote;
  uint32_t from = 0;
  const auto fill = [&](uint32_t to) {
    to = std::min(to, samples);
    for (uint32_t clock = from; clock < to; ++clock) {
      sounding[clock] = note;
      voice.gate[clock] = down.empty() ? 0.0f : 1.0f;
    }
    if (!down.empty() && to > from) {
      // A key let go that was not sounding splits nothing.
      if (!voice.stretches.empty() && voice.stretches.back().to == from &&
          voice.stretches.back().note == note && (drops.empty() || drops.back() != from)) {
        voice.stretches.back().to = to;
      } else {
        voice.stretches.push_back({from, to, note});
      }
    }
    from = std::max(from, to);
  };
  for (const Key& key : keys) {
    fill(key.clock);
    if (key.down) {
      if (!down.empty()) drops.push_back(key.clock);
      down.push_back(key.note);
      note = key.note;
      continue;
    }
    const bool wasSounding = !down.empty() && down.back() == key.note;
    down.erase(std::find(down.begin(), down.end(), key.note));
    if (wasSounding && !down.empty()) {
      drops.push_back(key.clock);
      note = down.back();
    }
  }
  fill(samples);
  for (const uint32_t clock : drops) voice.gate.at(clock) = 0.0f;
  voice.pitch.resize(samples);
  std::transform(sounding.begin(), sounding.end(), voice.pitch.begin(),
                 [bend](int n) { return pitchSample(n, bend); });
  return voice;
}

// The frequency of a periodic stretch near `expected` Hz: the lag within
// ±10 % of its period where the stretch best matches itself, refined by a
// parabola through the neighbours. `match` gets the correlation there
// relative to the stretch's energy (near 1 for a periodic signal).
double measuredFrequency(const std::vector<float>& samples, uint32_t from, uint32_t to,
                         double expected, double rate, double& match) {
  const double period = rate / expected;
  const auto low = static_cast<uint32_t>(period * 0.9);
  const auto high = static_cast<uint32_t>(period * 1.1) + 1;
  const uint32_t count = to - from - high;
  const auto correlation = [&](uint32_t lag) {
    double sum = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
      sum += static_cast<double>(samples[from + k]) * samples[from + k + lag];
    }
    return sum;
  };
  std::vector<double> values;
  for (uint32_t lag = low; lag <= high; ++lag) values.push_back(correlation(lag));
  const size_t best =
      static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
  match = values[best] / correlation(0);
  double shift = 0.0;
  if (best > 0 && best + 1 < values.size()) {
    const double a = values[best - 1], b = values[best], c = values[best + 1];
    shift = 0.5 * (a - c) / (a - 2.0 * b + c);
  }
  return rate / (static_cast<double>(low + best) + shift);
}

double cents(double frequency, double reference) {
  return 1200.0 * std::log2(frequency / reference);
}

class MonoSynthExample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json patch = example_patches::loadPatch("mono_synth");
    nlohmann::json events = nlohmann::json::array();
    for (const nlohmann::json& event : patch["events"]) {
      if (event.contains("midi") && event["pin"] == "cv2.MIDI In") {
        const std::vector<int> bytes = event["midi"];
        ASSERT_EQ(bytes.size(), 3u);
        ASSERT_EQ(bytes[0], 0xE1) << "a pitch bend on channel 2 detunes voice 2";
        bend_ = bytes[1] | bytes[2] << 7;
      }
      if (!event.contains("midiFile")) {
        events.push_back(event);
        continue;
      }
      ASSERT_EQ(event["midiFile"], "mono_phrase.mid");
      ASSERT_EQ(event["at"], 0);
      ASSERT_EQ(event["pin"], "keys.MIDI In");
#if SE_HAVE_MEDIA_FILES
      events.push_back(event);
#else
      for (const PhraseNote& note : kPhrase) {
        events.push_back({{"at", note.tick * kClocksPerTick},
                          {"pin", "keys.MIDI In"},
                          {"midi", {0x90, note.note, note.velocity}}});
        events.push_back({{"at", (note.tick + note.length) * kClocksPerTick},
                          {"pin", "keys.MIDI In"},
                          {"midi", {0x80, note.note, 0}}});
      }
#endif
    }
    patch["events"] = events;
    ASSERT_EQ(patch["sampleRate"], 48000);
    samples_ = patch["samples"];
    outputs_ = new example_patches::Outputs(example_patches::runPatch("mono_synth", patch));
  }
  static void TearDownTestSuite() {
    delete outputs_;
    outputs_ = nullptr;
  }

  static const std::vector<float>& output(const std::string& name) {
    static const example_patches::Outputs none;
    return example_patches::output(outputs_ != nullptr ? *outputs_ : none, name);
  }

  static inline example_patches::Outputs* outputs_ = nullptr;
  static inline uint32_t samples_ = 0;
  static inline int32_t bend_ = kBendCentre;
};

// Every clock of both voices: the pitch of the key that sounds, exactly, and
// the gate open while a key is down, with the one-sample drop at each legato
// note and each return.
TEST_F(MonoSynthExample, EveryNoteAtItsClockOnBothVoices) {
  EXPECT_EQ(bend_, kBendCentre + 287) << "voice 2 is 7 cents up";
  for (const auto& [voice, bend] : {std::pair{1, kBendCentre}, std::pair{2, bend_}}) {
    SCOPED_TRACE("voice " + std::to_string(voice));
    const ExpectedVoice expected = expectedVoice(samples_, bend);
    const std::vector<float>& pitch = output("cv" + std::to_string(voice) + ".Pitch");
    const std::vector<float>& gate = output("cv" + std::to_string(voice) + ".Gate");
    ASSERT_EQ(pitch.size(), samples_);
    ASSERT_EQ(gate.size(), samples_);
    int wrong = 0;
    for (uint32_t clock = 0; clock < samples_ && wrong < 5; ++clock) {
      if (pitch[clock] != expected.pitch[clock] || gate[clock] != expected.gate[clock]) {
        ++wrong;
        ADD_FAILURE() << "clock " << clock << ": pitch " << pitch[clock] << " gate " << gate[clock]
                      << ", expected " << expected.pitch[clock] << " and " << expected.gate[clock];
      }
    }
  }
}

// The moments the memory decides, written out: the legato line, the returns
// of bar 2 to the keys still down (A3 to F3, the key pressed last, where
// Lowest would go to D3; F3 to D3), the gaps and the rest.
TEST_F(MonoSynthExample, LegatoReturnsAndGaps) {
  const std::vector<float>& pitch = output("cv1.Pitch");
  const std::vector<float>& gate = output("cv1.Gate");
  ASSERT_EQ(pitch.size(), samples_);
  ASSERT_EQ(gate.size(), samples_);
  struct Moment {
    uint32_t clock;
    int note;
    float gate;
    const char* what;
  };
  const Moment moments[] = {
      {0, 45, 1.0f, "A2 opens the gate at once"},
      {8999, 45, 1.0f, "A2 held"},
      {9000, 45, 0.0f, "A2 let go: the first gap"},
      {12000, 45, 1.0f, "the second A2"},
      {24000, 48, 1.0f, "C3 after a gap: no drop"},
      {36000, 52, 0.0f, "E3 over C3: the drop"},
      {36001, 52, 1.0f, "and the gate back"},
      {48000, 57, 0.0f, "A3 over E3"},
      {93000, 52, 0.0f, "E3 let go: the gap before bar 2"},
      {96000, 50, 1.0f, "D3"},
      {108000, 53, 0.0f, "F3 over D3"},
      {120000, 57, 0.0f, "A3 over D3 and F3"},
      {126000, 53, 0.0f, "A3 let go: back to F3, pressed last"},
      {126001, 53, 1.0f, "F3 sounding again"},
      {132000, 50, 0.0f, "F3 let go: back to D3"},
      {132001, 50, 1.0f, "D3 sounding again"},
      {140999, 50, 1.0f, "D3 held"},
      {141000, 50, 0.0f, "D3 let go: the rest, the pitch kept"},
      {167999, 50, 0.0f, "the rest"},
      {168000, 52, 1.0f, "E3 after the rest"},
      {192000, 45, 0.0f, "A2 over B2"},
      {227999, 45, 1.0f, "A2 held"},
      {228000, 45, 0.0f, "A2 let go: the end"},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    EXPECT_EQ(pitch[moment.clock], pitchSample(moment.note, kBendCentre)) << moment.clock;
    EXPECT_EQ(gate[moment.clock], moment.gate) << moment.clock;
  }
}

// Both filters' WAVs are finite, within ±1.0 (so that mix_voices.py's mix,
// a weighted mean of them, cannot clip) and sound each note of the phrase in
// its stretch: within 10 cents of the note, voice 2 about 7 cents above
// voice 1 (the filters' sweeping cutoff moves both alike).
TEST_F(MonoSynthExample, FiltersPlayTheNotes) {
  const std::vector<float>& one = output("filt1.Out");
  const std::vector<float>& two = output("filt2.Out");
  ASSERT_EQ(one.size(), samples_);
  ASSERT_EQ(two.size(), samples_);
  for (const std::vector<float>* wav : {&one, &two}) {
    EXPECT_TRUE(std::all_of(wav->begin(), wav->end(), [](float x) { return std::isfinite(x); }));
    EXPECT_LE(*std::max_element(wav->begin(), wav->end()), 1.0f);
    EXPECT_GE(*std::min_element(wav->begin(), wav->end()), -1.0f);
  }
  const ExpectedVoice expected = expectedVoice(samples_, kBendCentre);
  ASSERT_EQ(expected.stretches.size(), 15u) << "13 notes and 2 returns";
  for (const Stretch& stretch : expected.stretches) {
    SCOPED_TRACE("note " + std::to_string(stretch.note) + " from " + std::to_string(stretch.from));
    // The dip's sample and the first quarter left out: the filter settles.
    const uint32_t from = stretch.from + (stretch.to - stretch.from) / 4;
    double energy = 0.0;
    for (uint32_t clock = from; clock < stretch.to; ++clock) energy += one[clock] * one[clock];
    EXPECT_GT(std::sqrt(energy / (stretch.to - from)), 0.1) << "not silent";
    double match1 = 0.0, match2 = 0.0;
    const double f1 = measuredFrequency(one, from, stretch.to,
                                        frequencyOf(stretch.note, kBendCentre), 48000.0, match1);
    const double f2 =
        measuredFrequency(two, from, stretch.to, frequencyOf(stretch.note, bend_), 48000.0, match2);
    EXPECT_GT(match1, 0.99);
    EXPECT_GT(match2, 0.99);
    EXPECT_LT(std::abs(cents(f1, frequencyOf(stretch.note, kBendCentre))), 10.0) << f1;
    EXPECT_NEAR(cents(f2, f1), 7.0, 1.5) << f1 << " " << f2;
  }
}

}  // namespace
