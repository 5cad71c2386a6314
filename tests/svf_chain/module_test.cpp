// svf_chain driven through modhost as a host drives it: its pins, the
// statuses and sleep of each output state, the resonance balancing, the
// settle test and what survives a change of response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cascade.h"
#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"

namespace {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;
using svf_chain::CutoffVariant;
using svf_chain::Response;
using svf_chain::SectionState;

constexpr const char* kOut = "Out";
constexpr const char* kCutoff = "Cutoff (0-10v coeff)";
constexpr const char* kRes = "Res 0-10v";
constexpr int32_t kBlock = 64;

using Settings = std::vector<std::pair<std::string, PinValue>>;

std::unique_ptr<Instance> openFilter(const Settings& settings, int32_t blockSize = kBlock) {
  auto instance = std::make_unique<Instance>(
      modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/svf_chain" + SE_MODULE_SUFFIX));
  for (const auto& [pin, value] : settings) instance->setPin(pin, value);
  instance->open(44100.0f, blockSize);
  return instance;
}

Settings activeOn(Settings more) {
  Settings settings = {{"Active", PinValue::text("ON")}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

std::vector<modhost::TraceEntry> callsOf(const Instance& instance, Call call) {
  std::vector<modhost::TraceEntry> result;
  for (const auto& entry : instance.trace()) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

using ClockStatus = std::pair<uint32_t, int32_t>;
std::vector<ClockStatus> statuses(const Instance& instance) {
  std::vector<ClockStatus> result;
  for (const auto& entry : callsOf(instance, Call::sendStatus)) {
    EXPECT_EQ(entry.pinName, kOut);
    result.emplace_back(entry.clock, entry.status);
  }
  return result;
}

std::vector<uint32_t> sleepClocks(const Instance& instance) {
  std::vector<uint32_t> clocks;
  for (const auto& entry : callsOf(instance, Call::requestSleep)) clocks.push_back(entry.hostClock);
  return clocks;
}

std::vector<float> noise(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(length);
  for (float& sample : samples) sample = value(generator);
  return samples;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reference over whole blocks: one call per block with the cutoff and
// damping given, from the states given.
std::vector<float> reference(Response response, int32_t sections, const std::vector<float>& input,
                             float cutoff, float damping, SectionState* states,
                             int32_t blockSize = kBlock) {
  std::vector<float> out(input.size());
  const std::vector<float> cutoffs(input.size(), cutoff);
  for (size_t at = 0; at < input.size(); at += static_cast<size_t>(blockSize)) {
    const auto count = static_cast<int32_t>(std::min<size_t>(blockSize, input.size() - at));
    svf_chain::runCascadeSectionBySection(
        response, CutoffVariant::perCall, sections, states,
        {input.data() + at, out.data() + at, cutoffs.data() + at, damping, count});
  }
  return out;
}

TEST(SvfPins, TableAsDescribed) {
  auto filter = openFilter({});
  struct Row {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultText;
    const char* extra;
  };
  const Row rows[] = {
      {"Audio_in", DR_IN, DT_FSAMPLE, "0", nullptr},
      {kCutoff, DR_IN, DT_FSAMPLE, "5.00", "10,0,10,0"},
      {kRes, DR_IN, DT_FSAMPLE, "0.00", "10,0,10,0"},
      {kOut, DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Filter Choice", DR_IN, DT_CHOICE, "0", "Lpf,Hpf,Bpf,Notch,Peak A,Peak B,Bypass,Off"},
      {"Cascade", DR_IN, DT_CHOICE, "0", "1,2,3,4,5,6,7,8"},
      {"Active", DR_IN, DT_CHOICE, "0", "OFF,ON"},
      {"Res Balancing", DR_IN, DT_CHOICE, "1", "Manual,Auto"},
  };
  ASSERT_EQ(filter->dspPinCount(), 8);
  for (int32_t i = 0; i < 8; ++i) {
    const modhost::PinInfo& pin = filter->dspPin(i);
    EXPECT_EQ(pin.name, rows[i].name);
    EXPECT_EQ(pin.direction, rows[i].direction) << pin.name;
    EXPECT_EQ(pin.datatype, rows[i].datatype) << pin.name;
    EXPECT_EQ(pin.flags, 0) << pin.name;
    EXPECT_EQ(pin.defaultText.has_value(), rows[i].defaultText != nullptr) << pin.name;
    if (rows[i].defaultText) {
      EXPECT_EQ(*pin.defaultText, rows[i].defaultText) << pin.name;
    }
    EXPECT_EQ(pin.extraText.has_value(), rows[i].extra != nullptr) << pin.name;
    if (rows[i].extra) {
      EXPECT_EQ(*pin.extraText, rows[i].extra) << pin.name;
    }
  }
}

// "Active" at its default: silence, one STREAM_ONE_CHANGE, asleep after one
// block; an input change re-arms the countdown.
TEST(SvfActive, DefaultOffIsSilentReportsOneChangeAndSleeps) {
  auto filter = openFilter({{"Audio_in", PinValue::number(0.5)}});
  filter->schedule(300, kCutoff, PinValue::number(0.2));
  filter->run(6 * kBlock);
  for (float sample : filter->recorded(kOut)) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(statuses(*filter), (std::vector<ClockStatus>{{0, STREAM_ONE_CHANGE}}));
  // The change at 300 re-arms the countdown: its call (20 samples) does not
  // use it up, the next block's does.
  EXPECT_EQ(sleepClocks(*filter), (std::vector<uint32_t>{0, 5 * kBlock}));
}

// Auto: (10 - cascade) x 0.1 per section count; Manual: 1. Seen in the
// output, which is the reference run with d = 1 - Res x resScale.
TEST(SvfBalancing, ResScaleForEveryCascadeInBothModes) {
  const float autoScale[8] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f};
  const std::vector<float> input(2 * kBlock, 0.25f);
  for (int32_t cascade = 0; cascade < 8; ++cascade) {
    for (const char* mode : {"Manual", "Auto"}) {
      auto filter = openFilter(activeOn({{"Audio_in", PinValue::number(0.25)},
                                         {kCutoff, PinValue::number(0.4)},
                                         {kRes, PinValue::number(0.9)},
                                         {"Cascade", PinValue::number(cascade)},
                                         {"Res Balancing", PinValue::text(mode)}}));
      filter->run(2 * kBlock);
      const float scale = std::string(mode) == "Manual" ? 1.0f : autoScale[cascade];
      SectionState states[svf_chain::kMaxSections] = {};
      const std::vector<float> expected =
          reference(Response::lpf, cascade + 1, input, 0.4f, 1.0f - 0.9f * scale, states);
      const std::vector<float> out = filter->recorded(kOut);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(sameBits(out[i], expected[i]))
            << mode << ", cascade " << cascade << ", sample " << i;
      }
    }
  }
}

// Eight sections at full resonance: Auto gives d = 0.7, Manual d = 0 (the
// output of Manual then grows well past Auto's).
TEST(SvfBalancing, EightSectionsAtFullResonance) {
  std::vector<float> impulse(kBlock, 0.0f);
  impulse[0] = 1.0f;
  for (const char* mode : {"Manual", "Auto"}) {
    auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.5)},
                                       {kRes, PinValue::number(1.0)},
                                       {"Cascade", PinValue::text("8")},
                                       {"Filter Choice", PinValue::text("Bpf")},
                                       {"Res Balancing", PinValue::text(mode)}}));
    filter->scheduleStream(0, "Audio_in", impulse);
    filter->run(kBlock);
    SectionState states[svf_chain::kMaxSections] = {};
    const float d = std::string(mode) == "Manual" ? 0.0f : 1.0f - 1.0f * 0.3f;
    const std::vector<float> expected = reference(Response::bpf, 8, impulse, 0.5f, d, states);
    const std::vector<float> out = filter->recorded(kOut);
    for (int32_t i = 0; i < kBlock; ++i) ASSERT_TRUE(sameBits(out[i], expected[i])) << mode << i;
  }
}

// The resonance is read at the first sample of each call: a Res stream that
// starts inside a block splits it, and each piece uses its first Res sample.
TEST(SvfResonance, ReadOncePerCall) {
  std::vector<float> ramp(kBlock - 10);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.1f + 0.01f * static_cast<float>(i);
  const std::vector<float> input = noise(kBlock, 5);
  auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.3)},
                                     {kRes, PinValue::number(0.5)},
                                     {"Res Balancing", PinValue::text("Manual")}}));
  filter->scheduleStream(0, "Audio_in", input);
  filter->scheduleStream(10, kRes, ramp);
  filter->run(kBlock);

  SectionState states[svf_chain::kMaxSections] = {};
  std::vector<float> expected(kBlock);
  const std::vector<float> cutoff(kBlock, 0.3f);
  svf_chain::runCascadeSectionBySection(
      Response::lpf, CutoffVariant::perCall, 1, states,
      {input.data(), expected.data(), cutoff.data(), 1.0f - 0.5f, 10});
  svf_chain::runCascadeSectionBySection(
      Response::lpf, CutoffVariant::perCall, 1, states,
      {input.data() + 10, expected.data() + 10, cutoff.data(), 1.0f - ramp[0], kBlock - 10});
  const std::vector<float> out = filter->recorded(kOut);
  for (int32_t i = 0; i < kBlock; ++i) ASSERT_TRUE(sameBits(out[i], expected[i])) << i;
}

// After an impulse, static controls and silence: the first block whose
// output stays within 1e-10 of its first sample switches to the held value,
// reported once at the sample after it, and the module sleeps after a block
// of holding.
TEST(SvfSettle, FirstSettledBlockHoldsReportsAndSleeps) {
  auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.05)}}));
  // An impulse: a stream of two samples, whose end (a status change at
  // clock 2) splits the first block.
  filter->scheduleStream(0, "Audio_in", {1.0f, 0.0f});
  const uint32_t total = 60 * kBlock;
  filter->run(total);
  const std::vector<float> out = filter->recorded(kOut);

  // The filter's own output, call by call, until it settles.
  std::vector<float> input(total, 0.0f);
  input[0] = 1.0f;
  SectionState states[svf_chain::kMaxSections] = {};
  std::vector<float> filtered = reference(Response::lpf, 1, {1.0f, 0.0f}, 0.05f, 1.0f, states);
  const std::vector<float> restOut =
      reference(Response::lpf, 1, {input.begin() + 2, input.begin() + kBlock}, 0.05f, 1.0f, states);
  filtered.insert(filtered.end(), restOut.begin(), restOut.end());
  const std::vector<float> later =
      reference(Response::lpf, 1, {input.begin() + kBlock, input.end()}, 0.05f, 1.0f, states);
  filtered.insert(filtered.end(), later.begin(), later.end());
  auto settled = [&](uint32_t block) {
    for (int32_t i = 0; i < kBlock; ++i) {
      if (std::fabs(filtered[block * kBlock + i] - filtered[block * kBlock]) > 1.0e-10f) {
        return false;
      }
    }
    return true;
  };
  uint32_t first = 1;  // block 0 carries the impulse's stream
  while (first < total / kBlock && !settled(first)) ++first;
  ASSERT_GT(first, 2u) << "the impulse should take some blocks to settle";
  ASSERT_LT(first, total / kBlock - 2);

  const uint32_t holdFrom = (first + 1) * kBlock;
  for (uint32_t i = 0; i < holdFrom; ++i) ASSERT_TRUE(sameBits(out[i], filtered[i])) << i;
  for (uint32_t i = holdFrom; i < total; ++i) {
    ASSERT_TRUE(sameBits(out[i], filtered[first * kBlock])) << i;
  }
  const std::vector<ClockStatus> sent = statuses(*filter);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), ClockStatus(holdFrom, STREAM_ONE_CHANGE));
  for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].second, STREAM_RUNNING);
  EXPECT_EQ(sleepClocks(*filter), (std::vector<uint32_t>{holdFrom}));
}

// Calls at an offset never settle: with a status event at offset 10 of every
// block, every settle report comes from a call at offset 0 (stamped at 10)
// and is taken back at once by the event.
TEST(SvfSettle, OnlyCallsAtOffsetZeroSettle) {
  auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.8)}}));
  for (uint32_t block = 0; block < 20; ++block) {
    filter->schedule(block * kBlock + 10, "Filter Choice", PinValue::text("Lpf"));
  }
  filter->run(20 * kBlock);
  int32_t settles = 0;
  for (const auto& [clock, status] : statuses(*filter)) {
    if (status == STREAM_ONE_CHANGE) {
      EXPECT_EQ(clock % kBlock, 10u) << clock;
      ++settles;
    }
  }
  EXPECT_GT(settles, 0);
  EXPECT_TRUE(sleepClocks(*filter).empty());
}

// "Bypass" copies the input bit for bit, keeps "Out" running, never sleeps.
TEST(SvfBypass, CopiesTheInputBitForBit) {
  const std::vector<float> input = noise(5 * kBlock, 9);
  auto filter = openFilter(activeOn({{"Filter Choice", PinValue::text("Bypass")}}));
  filter->scheduleStream(0, "Audio_in", input);
  filter->schedule(100, kCutoff, PinValue::number(-3.0));
  filter->run(5 * kBlock);
  const std::vector<float> out = filter->recorded(kOut);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_TRUE(sameBits(out[i], input[i])) << i;
  for (const auto& [clock, status] : statuses(*filter)) EXPECT_EQ(status, STREAM_RUNNING);
  EXPECT_TRUE(sleepClocks(*filter).empty());
}

// Lpf to Hpf (and more sections) continues from the same states.
TEST(SvfStates, KeptAcrossResponseAndCascadeChanges) {
  const std::vector<float> input = noise(6 * kBlock, 13);
  auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.45)},
                                     {kRes, PinValue::number(0.3)},
                                     {"Res Balancing", PinValue::text("Manual")}}));
  filter->scheduleStream(0, "Audio_in", input);
  filter->schedule(2 * kBlock, "Filter Choice", PinValue::text("Hpf"));
  filter->schedule(4 * kBlock, "Cascade", PinValue::text("3"));
  filter->run(6 * kBlock);

  SectionState states[svf_chain::kMaxSections] = {};
  auto part = [&](Response response, int32_t sections, size_t from) {
    const std::vector<float> piece(input.begin() + static_cast<ptrdiff_t>(from),
                                   input.begin() + static_cast<ptrdiff_t>(from + 2 * kBlock));
    return reference(response, sections, piece, 0.45f, 1.0f - 0.3f, states);
  };
  std::vector<float> expected = part(Response::lpf, 1, 0);
  const std::vector<float> hpf = part(Response::hpf, 1, 2 * kBlock);
  const std::vector<float> three = part(Response::hpf, 3, 4 * kBlock);
  expected.insert(expected.end(), hpf.begin(), hpf.end());
  expected.insert(expected.end(), three.begin(), three.end());
  const std::vector<float> out = filter->recorded(kOut);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(sameBits(out[i], expected[i])) << i;
}

// "Active" back ON and a resume with a positive argument clear the states.
TEST(SvfStates, ClearedByActiveOnAndStateReset) {
  const std::vector<float> input = noise(4 * kBlock, 17);
  for (int variant = 0; variant < 2; ++variant) {
    auto filter = openFilter(activeOn({{kCutoff, PinValue::number(0.45)}}));
    filter->scheduleStream(0, "Audio_in", input);
    if (variant == 0) {
      filter->schedule(2 * kBlock, "Active", PinValue::text("ON"));
    } else {
      filter->scheduleResume(2 * kBlock, 1);
    }
    filter->run(4 * kBlock);
    SectionState states[svf_chain::kMaxSections] = {};
    const std::vector<float> tail(input.begin() + 2 * kBlock, input.end());
    const std::vector<float> expected = reference(Response::lpf, 1, tail, 0.45f, 1.0f, states);
    const std::vector<float> out = filter->recorded(kOut);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(sameBits(out[2 * kBlock + i], expected[i])) << variant << ", " << i;
    }
  }
}

// A call of 0 samples writes nothing and leaves the states alone: the block
// after it is what it would have been without it.
TEST(SvfCalls, ZeroLengthCallsChangeNothing) {
  const std::vector<float> input = noise(kBlock, 21);
  for (const char* choice : {"Lpf", "Notch", "Bypass", "Off"}) {
    std::vector<float> outs[2];
    for (int withEmpty = 0; withEmpty < 2; ++withEmpty) {
      auto filter = openFilter(
          activeOn({{kCutoff, PinValue::number(0.6)}, {"Filter Choice", PinValue::text(choice)}}));
      filter->scheduleStream(0, "Audio_in", input);
      filter->beginBlock();
      std::span<float> out = filter->buffer(kOut);
      std::fill(out.begin(), out.end(), 7.0f);
      if (withEmpty) {
        filter->processStretch(0, 0);
        filter->processStretch(17, 0);
        for (float sample : out) ASSERT_EQ(sample, 7.0f) << choice;
      }
      filter->processStretch(0, kBlock);
      outs[withEmpty].assign(out.begin(), out.end());
      filter->endBlock();
    }
    for (int32_t i = 0; i < kBlock; ++i) ASSERT_TRUE(sameBits(outs[0][i], outs[1][i])) << choice;
  }
}

}  // namespace
