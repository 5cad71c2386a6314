// Streams into audio inputs produced as the run consumes them: a ramp is
// computed a block at a time, so one as long as the longest run costs no
// memory, and a WAV file is read block by block as the blocks need it. Each
// sample is what the stream's definition gives, at the start, across block
// boundaries, at the end and in the static change to the last sample after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "modhost_test_support.h"
#include "run/media_files.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"
#include "se_abi.h"

#if SE_HAVE_MEDIA_FILES
#include <sndfile.h>
#endif

namespace {

using modhost::RunResult;
using modhost::Scenario;
using modhost_test::PrintTo;
using modhost_test::quoted;
using modhost_test::TempFolder;

std::string probeModule() { return quoted(modhost_test::testModulePath("probe")); }

// The probe's input "In" is DSP pin 0 and starts at 2 volts in these
// scenarios, a sample value no stream here has.
constexpr float kBefore = 0.2f;

const std::vector<float>& copyOf(const RunResult& result) {
  for (const modhost::RecordedOutput& output : result.outputs) {
    if (output.pin == "Copy") return output.samples;
  }
  ADD_FAILURE() << "no output Copy";
  static const std::vector<float> none;
  return none;
}

// The statuses of "In" the probe echoed after clock 0: (clock, status).
std::vector<std::pair<uint32_t, uint32_t>> inStatuses(const RunResult& result) {
  std::vector<std::pair<uint32_t, uint32_t>> statuses;
  for (const modhost::MidiOutput& midi : result.midi) {
    const uint32_t kind = midi.message & 0x0F;
    const uint32_t pin = (midi.message >> 8) & 0x7F;
    if (midi.clock > 0 && kind == 0 && pin == 0)
      statuses.emplace_back(midi.clock, (midi.message >> 16) & 0x7F);
  }
  return statuses;
}

// Sample k of {"ramp": [from, to], "length": n}, as the scenario format
// defines it: from + (to - from) x k / n in double, rounded to float.
float rampSample(double from, double to, uint32_t length, uint32_t k) {
  return static_cast<float>(from +
                            (to - from) * static_cast<double>(k) / static_cast<double>(length));
}

// Equal to the bit, with the first difference named.
void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i]))
        << "at clock " << i << ": " << actual[i] << ", expected " << expected[i];
  }
}

Scenario probeScenario(const TempFolder& folder, int32_t blockSize, uint32_t samples,
                       const std::string& events) {
  return modhost::parseScenario(R"({
    "module": )" + probeModule() + R"(,
    "blockSize": )" + std::to_string(blockSize) +
                                    R"(, "samples": )" + std::to_string(samples) + R"(,
    "record": ["Copy"], "pins": { "In": { "volts": 2 } },
    "events": [)" + events + "]}",
                                folder.file("streams.json"));
}

std::string rampEvent(uint32_t at, double from, double to, uint32_t length) {
  return R"({ "at": )" + std::to_string(at) + R"(, "pin": "In", "stream": { "ramp": [)" +
         nlohmann::json(from).dump() + ", " + nlohmann::json(to).dump() + R"(], "length": )" +
         std::to_string(length) + " } }";
}

// ---- ramps

struct RampCase {
  const char* name;
  double from;
  double to;
  uint32_t length;
  uint32_t at;
  int32_t blockSize;
  uint32_t samples;
};

class RampStream : public testing::TestWithParam<RampCase> {};

TEST_P(RampStream, EverySampleAsDefinedThenTheLastHeld) {
  const RampCase& row = GetParam();
  TempFolder folder;
  const RunResult result = modhost::runScenario(probeScenario(
      folder, row.blockSize, row.samples, rampEvent(row.at, row.from, row.to, row.length)));
  std::vector<float> expected(row.samples, kBefore);
  const uint64_t end = uint64_t{row.at} + row.length;
  for (uint32_t clock = row.at; clock < row.samples; ++clock) {
    expected[clock] =
        rampSample(row.from, row.to, row.length, clock < end ? clock - row.at : row.length - 1);
  }
  expectSameBits(copyOf(result), expected);

  std::vector<std::pair<uint32_t, uint32_t>> statuses = {{row.at, STREAM_RUNNING}};
  if (end < row.samples) statuses.emplace_back(static_cast<uint32_t>(end), STREAM_ONE_CHANGE);
  EXPECT_EQ(inStatuses(result), statuses);
}

// Values that do not round evenly, a start inside a block, an end inside a
// block, on a block boundary and past the run, one sample, blocks of one.
INSTANTIATE_TEST_SUITE_P(
    Ramps, RampStream,
    testing::Values(RampCase{"StartsAndEndsInsideBlocks", 0.1, -0.7, 1000, 37, 64, 1200},
                    RampCase{"EndsOnABlockBoundary", -1.0, 1.0 / 3.0, 187, 5, 64, 256},
                    RampCase{"OneSample", 0.3, 5.0, 1, 10, 16, 32},
                    RampCase{"BlocksOfOne", 2.0 / 3.0, -1e-3, 7, 3, 1, 16},
                    RampCase{"LongerThanTheRun", 1.0 / 3.0, 2.0 / 3.0, 1u << 28, 5, 64, 256},
                    RampCase{"AsLongAsTheLongestRun", -0.9, 0.9, 2147483647u, 1, 128, 384}),
    [](const testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

struct LongRampsCase {
  const char* name;
  int count;
  uint32_t length;
};

class LongRamps : public testing::TestWithParam<LongRampsCase> {};

// Ramps of 2^28 samples (1 GiB each as floats) in a run of 256: reading the
// scenario and running it costs a few megabytes at most. Each ramp cuts the
// one before short, six samples after it started.
TEST_P(LongRamps, CostNoMemoryInAShortRun) {
  const LongRampsCase& row = GetParam();
  TempFolder folder;
  std::string events;
  const double slope = 1.0 / 1024.0;  // exact in float for these values
  for (int i = 0; i < row.count; ++i) {
    if (i > 0) events += ",\n";
    events += rampEvent(static_cast<uint32_t>(6 * i), i, i + slope * row.length, row.length);
  }
  const size_t before = modhost_test::peakResidentBytes();
  ASSERT_GT(before, 0u) << "the process's peak memory is known";
  const Scenario scenario = probeScenario(folder, 64, 256, events);
  const RunResult result = modhost::runScenario(scenario);
  const size_t grown = modhost_test::peakResidentBytes() - before;
  EXPECT_LT(grown, size_t{50} << 20) << "peak resident memory grew by " << (grown >> 20) << " MiB";

  std::vector<float> expected(256);
  for (uint32_t clock = 0; clock < 256; ++clock) {
    const uint32_t ramp = std::min<uint32_t>(clock / 6, static_cast<uint32_t>(row.count) - 1);
    expected[clock] = static_cast<float>(ramp) + static_cast<float>(clock - 6 * ramp) / 1024.0f;
  }
  expectSameBits(copyOf(result), expected);
}

INSTANTIATE_TEST_SUITE_P(Ramps, LongRamps,
                         testing::Values(LongRampsCase{"One", 1, 1u << 28},
                                         LongRampsCase{"Forty", 40, 1u << 28},
                                         LongRampsCase{"FortyOfTheLongest", 40, 2147483647u}),
                         [](const testing::TestParamInfo<LongRampsCase>& info) {
                           return std::string(info.param.name);
                         });

#if SE_HAVE_MEDIA_FILES
// ---- WAV streams

// A WAV file of `channels` channels, 32-bit float or 16-bit integer, written
// a chunk at a time; returns its first channel as modhost reads it (a 16-bit
// value v is v / 32768). Channel c of frame f holds a value of its own.
std::vector<float> writeWav(const std::string& path, int channels, bool pcm16, uint32_t frames,
                            bool keepFirstChannel = true) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return {};
  std::vector<float> first;
  constexpr uint32_t kChunk = 4096;
  std::vector<short> shorts(kChunk * static_cast<size_t>(channels));
  std::vector<float> floats(shorts.size());
  for (uint32_t start = 0; start < frames; start += kChunk) {
    const uint32_t count = std::min(kChunk, frames - start);
    for (uint32_t f = 0; f < count; ++f) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t frame = start + f;
        const size_t at = f * static_cast<size_t>(channels) + static_cast<size_t>(c);
        // Never the same twice in a row, and the channels apart.
        const auto value =
            static_cast<short>(static_cast<int32_t>((frame * 7919u) % 60001u) - 30000 + 100 * c);
        shorts[at] = value;
        floats[at] = static_cast<float>(value) / 32768.0f + (pcm16 ? 0.0f : 1e-7f * c);
      }
      if (keepFirstChannel) first.push_back(floats[f * static_cast<size_t>(channels)]);
    }
    const sf_count_t written = pcm16 ? sf_writef_short(file, shorts.data(), count)
                                     : sf_writef_float(file, floats.data(), count);
    EXPECT_EQ(written, static_cast<sf_count_t>(count));
  }
  sf_close(file);
  return first;
}

std::string wavEvent(uint32_t at, const std::string& file) {
  return R"({ "at": )" + std::to_string(at) + R"(, "pin": "In", "stream": { "wav": ")" + file +
         R"(" } })";
}

struct WavCase {
  const char* name;
  int channels;
  bool pcm16;
  uint32_t frames;
  uint32_t at;
  int32_t blockSize;
  uint32_t samples;
};

class WavStream : public testing::TestWithParam<WavCase> {};

TEST_P(WavStream, GivesTheFilesFirstChannelThenItsLastSampleHeld) {
  const WavCase& row = GetParam();
  TempFolder folder;
  const std::vector<float> file =
      writeWav(folder.file("in.wav"), row.channels, row.pcm16, row.frames);
  const RunResult result = modhost::runScenario(
      probeScenario(folder, row.blockSize, row.samples, wavEvent(row.at, "in.wav")));
  std::vector<float> expected(row.samples, kBefore);
  for (uint32_t clock = row.at; clock < row.samples; ++clock)
    expected[clock] = file[std::min(clock - row.at, row.frames - 1)];
  expectSameBits(copyOf(result), expected);

  std::vector<std::pair<uint32_t, uint32_t>> statuses = {{row.at, STREAM_RUNNING}};
  if (row.at + row.frames < row.samples)
    statuses.emplace_back(row.at + row.frames, STREAM_ONE_CHANGE);
  EXPECT_EQ(inStatuses(result), statuses);
}

// Longer than many blocks; blocks larger than what is read from a file of
// several channels at once (16384 samples), so that one block takes several
// reads; starts inside a block, ends inside one and on a block boundary.
INSTANTIATE_TEST_SUITE_P(
    Files, WavStream,
    testing::Values(WavCase{"MonoFloatSmallBlocks", 1, false, 1000, 37, 64, 1200},
                    WavCase{"ThreeChannels16BitLargeBlocks", 3, true, 30000, 1000, 8192, 32768},
                    WavCase{"StereoEndsOnABlockBoundary", 2, false, 3996, 100, 512, 4608},
                    WavCase{"MonoLargerThanABlockRead", 1, true, 70000, 65535, 65536, 196608}),
    [](const testing::TestParamInfo<WavCase>& info) { return std::string(info.param.name); });

// A change of the pin cuts the stream short (its end status is not sent); a
// second stream of the same file starts from the file's first frame again.
TEST(WavStreamCut, ByAChangeThenTheSameFileAgain) {
  TempFolder folder;
  const std::vector<float> file = writeWav(folder.file("in.wav"), 2, true, 1000);
  const RunResult result = modhost::runScenario(
      probeScenario(folder, 64, 2000,
                    wavEvent(10, "in.wav") + R"(, { "at": 300, "pin": "In", "volts": -5 }, )" +
                        wavEvent(500, "in.wav")));
  std::vector<float> expected(2000, kBefore);
  for (uint32_t clock = 10; clock < 300; ++clock) expected[clock] = file[clock - 10];
  for (uint32_t clock = 300; clock < 500; ++clock) expected[clock] = -0.5f;
  for (uint32_t clock = 500; clock < 2000; ++clock)
    expected[clock] = file[std::min<uint32_t>(clock - 500, 999)];
  expectSameBits(copyOf(result), expected);
  const std::vector<std::pair<uint32_t, uint32_t>> statuses = {{10, STREAM_RUNNING},
                                                               {300, STREAM_ONE_CHANGE},
                                                               {500, STREAM_RUNNING},
                                                               {1500, STREAM_ONE_CHANGE}};
  EXPECT_EQ(inStatuses(result), statuses);
}

// A file of 64 MiB (8388608 frames of four 16-bit channels), of which a run
// of 256 samples reads the first blocks only: neither reading the scenario
// nor the run holds the file.
TEST(WavStreamMemory, ALongFileIsReadAsTheRunGoes) {
  TempFolder folder;
  constexpr uint32_t kFrames = 1u << 23;
  writeWav(folder.file("long.wav"), 4, true, kFrames, false);
  const std::vector<float> start = writeWav(folder.file("start.wav"), 4, true, 256);
  const size_t before = modhost_test::peakResidentBytes();
  ASSERT_GT(before, 0u) << "the process's peak memory is known";
  const RunResult result =
      modhost::runScenario(probeScenario(folder, 64, 256, wavEvent(0, "long.wav")));
  const size_t grown = modhost_test::peakResidentBytes() - before;
  EXPECT_LT(grown, size_t{16} << 20) << "peak resident memory grew by " << (grown >> 20) << " MiB";
  expectSameBits(copyOf(result), start);  // the same values from frame 0 on
}

// The source reads any range in any order: the last frames (after which it
// closes the file), the first again, then from the middle.
TEST(WavStreamSource, ReadsAnyRangeInAnyOrder) {
  TempFolder folder;
  const std::string path = folder.file("in.wav");
  const std::vector<float> file = writeWav(path, 3, true, 1000);
  const std::shared_ptr<modhost::StreamSource> source =
      modhost::openWavStream(path, modhost::inspectWav(path));
  ASSERT_EQ(source->length(), 1000u);
  EXPECT_EQ(source->first(), file.front());
  EXPECT_EQ(source->last(), file.back());
  for (const auto& [offset, count] : std::vector<std::pair<uint32_t, uint32_t>>{
           {990, 10}, {0, 10}, {500, 64}, {564, 1}, {7, 993}}) {
    std::vector<float> read(count);
    source->read(offset, read);
    expectSameBits(read, std::vector<float>(file.begin() + offset, file.begin() + offset + count));
  }
}

// The file is opened when the run first reads it: one that has changed
// since the scenario was read fails the run, naming the file.
TEST(WavStreamChanged, SinceTheScenarioWasReadFailsTheRun) {
  TempFolder folder;
  writeWav(folder.file("in.wav"), 1, false, 100);
  const Scenario scenario = probeScenario(folder, 64, 256, wavEvent(0, "in.wav"));
  writeWav(folder.file("in.wav"), 1, false, 50);
  try {
    modhost::runScenario(scenario);
    FAIL() << "the run went on with a file of another length";
  } catch (const modhost::RunError& error) {
    EXPECT_NE(std::string(error.what()).find(folder.file("in.wav")), std::string::npos)
        << error.what();
  }
}
#endif

}  // namespace
