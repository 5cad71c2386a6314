// An audio input's buffer holds the host's value at every call, whatever was
// written into it before: the recorder copies "Level" to "Out" in each call,
// so "Out" shows what it found, and on command it then scribbles over its
// "Level" buffer as a module using its input as scratch space would. The
// host writes a static value only where the buffer no longer holds it, so
// these cases change the value and scribble at block starts, mid-block and
// in buffers of sizes that are no multiple of the host's chunk.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost::Instance;
using modhost::PinValue;

uint32_t command(int32_t which, int32_t argument) {
  return 0x90u | (static_cast<uint32_t>(which) << 8) | (static_cast<uint32_t>(argument) << 16);
}

struct Scribble {
  uint32_t at;
  int32_t which;  // recorder::SCRIBBLE_*
  int32_t from;   // first sample of the buffer written
};

struct Change {
  uint32_t at;
  float value;
};

struct ScribbleCase {
  const char* name = "";
  int32_t blockSize = 64;
  float patchValue = 0.5f;
  std::vector<Scribble> scribbles = {};
  std::vector<Change> changes = {};
  std::vector<float> stream = {};  // streamed from streamAt, if any
  uint32_t streamAt = 0;
};

void PrintTo(const ScribbleCase& row, std::ostream* out) { *out << row.name; }

// What the host holds for "Level" at each clock.
std::vector<float> hostValues(const ScribbleCase& row, uint32_t samples) {
  std::vector<float> values(samples, row.patchValue);
  for (const Change& change : row.changes) {
    for (uint32_t clock = change.at; clock < samples; ++clock) values[clock] = change.value;
  }
  for (size_t k = 0; k < row.stream.size(); ++k) values[row.streamAt + k] = row.stream[k];
  const uint32_t streamEnd = row.streamAt + static_cast<uint32_t>(row.stream.size());
  for (uint32_t clock = streamEnd; !row.stream.empty() && clock < samples; ++clock) {
    values[clock] = row.stream.back();
  }
  return values;
}

class ScribbledInputs : public testing::TestWithParam<ScribbleCase> {};

TEST_P(ScribbledInputs, HoldTheHostsValueAtEveryCall) {
  const ScribbleCase& row = GetParam();
  const auto samples = static_cast<uint32_t>(4 * row.blockSize);
  Instance instance(modhost_test::recorderLibrary());
  instance.setPin("Level", PinValue::number(row.patchValue));
  instance.open(44100.0f, row.blockSize);
  for (const Scribble& scribble : row.scribbles) {
    instance.scheduleMidi(scribble.at, "MIDI In", command(scribble.which, scribble.from));
  }
  for (const Change& change : row.changes) {
    instance.schedule(change.at, "Level", PinValue::number(change.value));
  }
  if (!row.stream.empty()) instance.scheduleStream(row.streamAt, "Level", row.stream);
  instance.run(samples);

  const std::vector<float> seen = instance.recorded("Out");
  const std::vector<float> expected = hostValues(row, samples);
  ASSERT_EQ(seen.size(), expected.size());
  for (uint32_t clock = 0; clock < samples; ++clock) {
    // Bits, so that -0.0 is not taken for 0.0.
    ASSERT_EQ(std::bit_cast<uint32_t>(seen[clock]), std::bit_cast<uint32_t>(expected[clock]))
        << "clock " << clock << ": the module found " << seen[clock] << ", the host holds "
        << expected[clock];
  }
}

constexpr int32_t kWhole = recorder::SCRIBBLE_LEVEL_IN_NEXT_CALL;
constexpr int32_t kNegativeZero = recorder::SCRIBBLE_NEGATIVE_ZERO_IN_NEXT_CALL;

INSTANTIATE_TEST_SUITE_P(
    InputBuffers, ScribbledInputs,
    testing::Values(ScribbleCase{.name = "WholeBuffer",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 0}}},
                    ScribbleCase{.name = "EveryBlock",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{0, kWhole, 0}, {64, kWhole, 0}, {128, kWhole, 0}}},
                    // Only the last sample, in a block that is no whole number of chunks.
                    ScribbleCase{.name = "LastSampleOfAnOddBlock",
                                 .blockSize = 100,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 99}}},
                    ScribbleCase{.name = "LastSampleOfAWholeChunk",
                                 .blockSize = 128,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 127}}},
                    ScribbleCase{.name = "MiddleOfALongBlock",
                                 .blockSize = 1000,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 500}}},
                    ScribbleCase{.name = "ThenChangedAtABlockStart",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 0}},
                                 .changes = {{64, 0.25f}}},
                    ScribbleCase{.name = "ThenChangedMidBlock",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 0}},
                                 .changes = {{84, 0.25f}}},
                    ScribbleCase{.name = "AfterAChangeMidBlock",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{30, kWhole, 0}},
                                 .changes = {{20, 0.25f}}},
                    // A change to the value the buffer holds, after a scribble.
                    ScribbleCase{.name = "ThenTheSameValueAgain",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{10, kWhole, 0}},
                                 .changes = {{70, 0.5f}}},
                    // -0.0 and 0.0: the same number, other bits.
                    ScribbleCase{.name = "NegativeZeroOverZero",
                                 .blockSize = 64,
                                 .patchValue = 0.0f,
                                 .scribbles = {{10, kNegativeZero, 0}}},
                    ScribbleCase{.name = "ZeroAfterNegativeZero",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .changes = {{10, -0.0f}, {70, 0.0f}}},
                    ScribbleCase{.name = "AroundAStream",
                                 .blockSize = 64,
                                 .patchValue = 0.5f,
                                 .scribbles = {{5, kWhole, 0}, {80, kWhole, 0}},
                                 .stream = {0.1f, 0.2f},
                                 .streamAt = 74}),
    [](const testing::TestParamInfo<ScribbleCase>& info) { return std::string(info.param.name); });

// A host writing into an input's buffer between blocks (through buffer())
// is overwritten with its value at the next block start, as before.
TEST(InputBuffers, WritesBetweenBlocksAreRefilled) {
  Instance instance(modhost_test::recorderLibrary());
  instance.setPin("Level", PinValue::number(0.5));
  instance.open(44100.0f, 64);
  instance.runBlock();
  const std::span<float> level = instance.buffer("Level");
  ASSERT_EQ(level.size(), 64u);
  level[0] = 3.0f;
  level[63] = 3.0f;
  instance.runBlock();
  const std::vector<float> seen = instance.recorded("Out");
  EXPECT_EQ(seen, std::vector<float>(128, 0.5f));
}

}  // namespace
