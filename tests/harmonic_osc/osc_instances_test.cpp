// Instances of harmonic_osc at different sample rates and block sizes in one
// process: each plays at its own rate, bit for bit as it plays alone,
// whichever opened first and however their calls interleave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osc_host.h"

namespace {

using namespace osc_test;

// One instance of a pair: its patch, rate, block size and what the host
// sends it after open.
struct Part {
  float rate;
  int32_t blockSize;
  Settings settings;
  std::function<void(Instance&)> schedule = [](Instance&) {};
};

std::unique_ptr<Instance> openPart(const Part& part) {
  auto osc = makeOsc(activeOn(part.settings));
  osc->open(part.rate, part.blockSize);
  part.schedule(*osc);
  return osc;
}

std::vector<float> firstSamples(const Instance& osc, uint32_t samples) {
  std::vector<float> out = osc.recorded(kOut);
  out.resize(samples);
  return out;
}

std::vector<float> alone(const Part& part, uint32_t samples) {
  auto osc = openPart(part);
  osc->run(samples);
  return firstSamples(*osc, samples);
}

// Block by block, always the instance that is behind in time next, until
// both have made `samples`.
void runInterleaved(Instance& a, Instance& b, uint32_t samples) {
  while (a.clock() < samples || b.clock() < samples) {
    const bool aBehind = static_cast<double>(a.clock()) / a.sampleRate() <=
                         static_cast<double>(b.clock()) / b.sampleRate();
    Instance& next = (aBehind && a.clock() < samples) || b.clock() >= samples ? a : b;
    next.runBlock();
  }
}

// The frequency of a periodic output from its rising zero crossings, each
// placed by linear interpolation between the two samples around it.
double crossingFrequency(const std::vector<float>& out, double sampleRate) {
  std::vector<double> crossings;
  for (size_t k = 1; k < out.size(); ++k) {
    if (out[k - 1] <= 0.0f && out[k] > 0.0f) {
      crossings.push_back(static_cast<double>(k - 1) + out[k - 1] / (out[k - 1] - out[k]));
    }
  }
  if (crossings.size() < 2) return 0.0;
  return sampleRate * static_cast<double>(crossings.size() - 1) /
         (crossings.back() - crossings.front());
}

// A pitch stream of `samples` values: a slow sweep of `span` around `centre`.
std::vector<float> sweep(double centre, double span, uint32_t samples) {
  std::vector<float> pitch(samples);
  for (uint32_t k = 0; k < samples; ++k) {
    pitch[k] = static_cast<float>(centre + span * std::sin(static_cast<double>(k) * 0.003));
  }
  return pitch;
}

constexpr uint32_t kSamples = 6000;

struct PairCase {
  const char* name;
  Part first;
  Part second;
};

const PairCase kPairs[] = {
    {"static 440.4 Hz in Hz mode beside a saw at 48000 Hz",
     {44100.0f, 64, {{"Pitch Mode", PinValue::text("Hz")}, {"Pitch", PinValue::volts(440.4)}}},
     {48000.0f, 96, {{"Waveform A", PinValue::text("Saw")}}}},
    {"static Oct pitch beside a Khz sweep",
     {44100.0f, 64, {{"Waveform A", PinValue::text("Square")}, {"Pitch", PinValue::volts(4.7)}}},
     {48000.0f,
      128,
      {{"Pitch Mode", PinValue::text("Khz")},
       {"Wave Mode", PinValue::text("Dual Width-")},
       {"Waveform A", PinValue::text("Saw")},
       {"Waveform B", PinValue::text("Saw")},
       {kPwd, PinValue::volts(3.0)}},
      [](Instance& osc) { osc.scheduleStream(0, "Pitch", sweep(0.05, 0.02, kSamples)); }}},
    {"Oct sweep at every sample beside one read per block",
     {96000.0f,
      32,
      {{"Waveform A", PinValue::text("Triangle")}},
      [](Instance& osc) { osc.scheduleStream(0, "Pitch", sweep(0.45, 0.08, kSamples)); }},
     {22050.0f,
      256,
      {{"Waveform A", PinValue::text("Peak")},
       {"Wave Mode", PinValue::text("PhaseDist A")},
       {"PitchMod Accuracy", PinValue::text("Low")}},
      [](Instance& osc) { osc.scheduleStream(0, "Pitch", sweep(0.55, 0.05, kSamples)); }}},
    {"pitch mode changes and High sync in Oct",
     {44100.0f,
      64,
      {{"Waveform A", PinValue::text("Cluster1")}},
      [](Instance& osc) {
        osc.schedule(1000, "Pitch Mode", PinValue::text("Khz"));
        osc.schedule(1000, "Pitch", PinValue::volts(0.3));
        osc.schedule(2500, "Pitch Mode", PinValue::text("Hz"));
        osc.schedule(2500, "Pitch", PinValue::volts(261.6));
        osc.schedule(4000, "Pitch Mode", PinValue::text("Oct"));
        osc.schedule(4000, "Pitch", PinValue::volts(5.3));
      }},
     {32000.0f,
      48,
      {{"Waveform A", PinValue::text("Saw")}},
      [](Instance& osc) {
        std::vector<float> sync(kSamples);
        for (uint32_t k = 0; k < kSamples; ++k) sync[k] = ((k + 40) % 150) / 75.0f - 1.0f;
        osc.scheduleStream(0, "Sync", sync);
        osc.scheduleStream(0, "Pitch", sweep(0.6, 0.03, kSamples));
      }}},
};

// How the two instances meet: either one opens first, or the first has
// already played a while when the second opens.
enum class Meeting { firstOpensFirst, secondOpensFirst, secondOpensLater };

const Meeting kMeetings[] = {Meeting::firstOpensFirst, Meeting::secondOpensFirst,
                             Meeting::secondOpensLater};

const char* meetingName(Meeting meeting) {
  switch (meeting) {
    case Meeting::firstOpensFirst:
      return "first opens first";
    case Meeting::secondOpensFirst:
      return "second opens first";
    default:
      return "second opens after three blocks of the first";
  }
}

TEST(OscInstances, EachPlaysAsAloneBesideAnotherRate) {
  for (const PairCase& pair : kPairs) {
    const std::vector<float> firstAlone = alone(pair.first, kSamples);
    const std::vector<float> secondAlone = alone(pair.second, kSamples);
    // Both sound, so that equal outputs say something.
    ASSERT_GT(maxDeviation(firstAlone, std::vector<double>(kSamples, 0.0)), 0.2) << pair.name;
    ASSERT_GT(maxDeviation(secondAlone, std::vector<double>(kSamples, 0.0)), 0.2) << pair.name;
    for (const Meeting meeting : kMeetings) {
      SCOPED_TRACE(std::string(pair.name) + ", " + meetingName(meeting));
      std::unique_ptr<Instance> first;
      std::unique_ptr<Instance> second;
      if (meeting == Meeting::secondOpensFirst) {
        second = openPart(pair.second);
        first = openPart(pair.first);
      } else {
        first = openPart(pair.first);
        if (meeting == Meeting::secondOpensLater) {
          for (int i = 0; i < 3; ++i) first->runBlock();
        }
        second = openPart(pair.second);
      }
      runInterleaved(*first, *second, kSamples);
      EXPECT_EQ(firstDifference(firstSamples(*first, kSamples), firstAlone), -1);
      EXPECT_EQ(firstDifference(firstSamples(*second, kSamples), secondAlone), -1);
    }
  }
}

// The case that showed the fault: a sine at 440.4 Hz at 44100 Hz, its pitch
// streamed in Oct mode (the pitch tables read at every sample), stays at
// 440.4 Hz when an instance opens at 48000 Hz. With the pitch tables of the
// library it dropped to 404.6 Hz, 440.4 x 44100 / 48000, at that open.
TEST(OscInstances, A440HzSineKeepsItsPitchWhenAnotherOpensAt48000) {
  constexpr uint32_t kSecond = 44100;
  const float p = static_cast<float>(0.5 + std::log2(440.4 / 440.0) / 10.0);
  const Part sine{44100.0f, 64, {}, [p](Instance& osc) {
                    osc.scheduleStream(0, "Pitch", std::vector<float>(kSecond, p));
                  }};
  const Part other{48000.0f, 64, {}};
  const std::vector<float> reference = alone(sine, kSecond);
  EXPECT_NEAR(crossingFrequency(reference, 44100.0), 440.4, 0.01);

  auto osc = openPart(sine);
  osc->run(640);
  auto late = openPart(other);
  runInterleaved(*osc, *late, kSecond);
  const std::vector<float> out = firstSamples(*osc, kSecond);
  EXPECT_EQ(firstDifference(out, reference), -1);
  EXPECT_NEAR(crossingFrequency(out, 44100.0), 440.4, 0.01);
  EXPECT_NEAR(crossingFrequency(firstSamples(*late, kSecond), 48000.0), 440.0, 0.01)
      << "the other at its own rate: 5 V in Oct";
}

}  // namespace
