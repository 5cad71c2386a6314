// The oscillator's tables: the module-wide sine table, harmonic stacks,
// octave and frequency tables, each instance's pitch tables, and how
// prepareTables asks the host for the shared stacks.
#include "wavetables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "se_deterministic_math.h"
#include "se_module_base.h"

namespace {

using harmonic_osc::kHarmonicCount;
using harmonic_osc::kRowStride;
using harmonic_osc::kStackFloats;
using harmonic_osc::kTablePoints;
using harmonic_osc::octIncrement;
using harmonic_osc::PitchTables;
using harmonic_osc::Rounding;
using harmonic_osc::rowFor;
using harmonic_osc::tables;

// ---------------------------------------------------------------------------
// A host that answers the shared-table requests from a map of its own and
// records every request. Fresh tables are filled with a marker value, so that
// floats the module never writes can be told from zeros it wrote.

constexpr float kUnwritten = 12345.0f;

struct TableRequest {
  std::string name;
  int32_t size;
  float rate;
};

struct TableHost {
  std::map<std::pair<std::string, float>, std::vector<float>> stored;
  std::vector<TableRequest> requests;
  std::set<std::string> withoutMemory;  // names the host gives no table for
  bool newWithoutMemory = false;        // ... and still calls them new

  intptr_t sharedTable(const char* name, int32_t size, float** table, float rate) {
    requests.push_back({name, size, rate});
    if (withoutMemory.count(name) != 0) {
      *table = nullptr;
      return newWithoutMemory ? 1 : 0;
    }
    auto [entry, isNew] = stored.try_emplace({name, rate});
    if (isNew) entry->second.assign(static_cast<size_t>(size), kUnwritten);
    *table = entry->second.data();
    return isNew ? 1 : 0;
  }

  const float* stack(int16_t waveform) const {
    const auto entry = stored.find({harmonic_osc::stackNames[waveform - 1], -1.0f});
    return entry == stored.end() ? nullptr : entry->second.data();
  }

  static intptr_t SE_CALL callback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt) {
    auto& host = *static_cast<TableHost*>(record->hostValue);
    if (opcode != HC_SHARED_TABLE) return 0;
    return host.sharedTable(reinterpret_cast<const char*>(value), index, static_cast<float**>(ptr),
                            opt);
  }
};

// A module object that only asks for tables, as the oscillator's onOpen does.
class TableUser : public SEModule_base {
 public:
  explicit TableUser(TableHost& host) : SEModule_base(&TableHost::callback, &host) {}
};

// An instance's open: its own pitch tables into `pitch`.
void prepareWith(TableHost& host, float sampleRate, PitchTables& pitch) {
  TableUser module(host);
  harmonic_osc::prepareTables(module, sampleRate, pitch);
}

// The shared tables are library-wide; every test here that rebuilds them
// leaves them built again at 44100 Hz on stacks that live as long as the
// process, so no other test of this program meets tables on memory that is
// gone.
void restoreLibraryTables() {
  static TableHost* const processHost = new TableHost;  // never freed, like a host's tables
  tables.requestedRate = 0.0f;
  tables.fixedTablesBuilt = false;
  PitchTables pitch{};
  prepareWith(*processHost, 44100.0f, pitch);
}

// Tables built from nothing at 44100 Hz on a fresh host for every test;
// `pitch` is the pitch tables of the instance that opened.
class PreparedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.requestedRate = 0.0f;
    tables.fixedTablesBuilt = false;
    prepareWith(host, 44100.0f, pitch);
  }
  void TearDown() override { restoreLibraryTables(); }

  const float* row(int16_t waveform, int32_t r) const {
    return tables.waveTables[waveform] + r * kRowStride;
  }

  TableHost host;
  PitchTables pitch{};
};

// A value given with as many decimals as `text` has: it rounds to the text,
// allowing for one single-precision step of the value.
void expectPrinted(double value, const char* text) {
  const char* point = std::strchr(text, '.');
  const int decimals = point == nullptr ? 0 : static_cast<int>(std::strlen(point + 1));
  const double tolerance =
      0.5 * std::pow(10.0, -decimals) + std::fabs(value) * std::numeric_limits<float>::epsilon();
  EXPECT_NEAR(value, std::strtod(text, nullptr), tolerance) << "printed as " << text;
}

// ---------------------------------------------------------------------------
// Sine table

TEST_F(PreparedTables, SineTableValues) {
  const float* sine = tables.sineTable;
  EXPECT_EQ(sine[0], 0.0f);
  expectPrinted(sine[64], "0.353553");
  EXPECT_EQ(sine[128], 0.5f);
  EXPECT_EQ(sine[384], -0.5f);
  EXPECT_LE(std::fabs(sine[512]), 6e-8f);
  EXPECT_EQ(tables.waveTables[0], sine);
  for (int32_t i = 0; i <= kTablePoints; ++i) {
    const double libraryValue = std::sin(i * (1.0 / 512) * 6.283185307179586) * 0.5;
    if (i % 256 == 0) {
      EXPECT_NEAR(sine[i], libraryValue, 1e-15) << i;  // the library's 2 pi is not exact
    } else {
      EXPECT_EQ(sine[i], static_cast<float>(libraryValue)) << i;
    }
  }
}

TEST_F(PreparedTables, SineTableIsExactlySymmetric) {
  const float* sine = tables.sineTable;
  for (int32_t i = 0; i <= 128; ++i) {
    EXPECT_EQ(sine[128 - i], sine[128 + i]) << i;
    EXPECT_EQ(sine[512 - i], -sine[i]) << i;
    EXPECT_EQ(sine[256 + i], -sine[i]) << i;
  }
  EXPECT_EQ(sine[512], 0.0f);
  for (int32_t i = kTablePoints + 1; i < kRowStride; ++i) EXPECT_EQ(sine[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------
// Harmonic stacks

struct StackCase {
  int16_t waveform;
  const char* name;
  const char* sum;
  const char* scale;
};

const StackCase kStacks[] = {
    {harmonic_osc::SAW, "QZ_OSC_A_SAW", "1.641035", "0.609371"},
    {harmonic_osc::RAMP, "QZ_OSC_A_RAMP", "1.641035", "0.609371"},
    {harmonic_osc::SOFT_RAMP, "QZ_OSC_A_SOFT_RAMP", "1.386294", "0.721348"},
    {harmonic_osc::PEAK_RAMP, "QZ_OSC_A_PEAK_RAMP", "2.011797", "0.497068"},
    {harmonic_osc::SQUARE, "QZ_OSC_A_SQUARE", "1.231747", "0.811855"},
    {harmonic_osc::TRIANGLE, "QZ_OSC_A_TRI", "1.051796", "0.950755"},
    {harmonic_osc::PEAK, "QZ_OSC_A_PEAKS", "1.175626", "0.850611"},
    {harmonic_osc::OCTAVA, "QZ_OSC_A_OCTAVA", "1.333328", "0.750003"},
    {harmonic_osc::CLUSTER1, "QZ_OSC_A_CLUST1", "1.381301", "0.723955"},
    {harmonic_osc::CLUSTER2, "QZ_OSC_A_CLUST2", "1.175692", "0.850563"},
};

TEST_F(PreparedTables, EveryStackHasItsSumAndScale) {
  for (const StackCase& c : kStacks) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(harmonic_osc::stackNames[c.waveform - 1], c.name);
    float spectrum[kHarmonicCount];
    harmonic_osc::fillSpectrum(c.waveform, spectrum);
    expectPrinted(harmonic_osc::harmonicSum(spectrum), c.sum);
    // Row 0 at column 128 is the normalised fundamental times 0.5.
    const float* stack = tables.waveTables[c.waveform];
    ASSERT_EQ(stack, host.stack(c.waveform));
    expectPrinted(2.0 * std::fabs(stack[128]), c.scale);
  }
}

TEST_F(PreparedTables, SawValues) {
  float spectrum[kHarmonicCount];
  harmonic_osc::fillSpectrum(harmonic_osc::SAW, spectrum);
  std::vector<float> scratch(kStackFloats);
  harmonic_osc::fillHarmonicStack(scratch.data(), spectrum);
  expectPrinted(spectrum[0], "-0.609371");
  expectPrinted(spectrum[1], "-0.304686");
  expectPrinted(spectrum[2], "-0.203124");
  // Filling twice from the same spectrum gives the shared stack bit for bit.
  harmonic_osc::fillSpectrum(harmonic_osc::SAW, spectrum);
  harmonic_osc::fillHarmonicStack(scratch.data(), spectrum);
  const float* saw = tables.waveTables[harmonic_osc::SAW];
  for (int32_t r = 0; r < kHarmonicCount; ++r) {
    ASSERT_EQ(std::memcmp(scratch.data() + r * kRowStride, saw + r * kRowStride,
                          (kTablePoints + 1) * sizeof(float)),
              0)
        << "row " << r;
  }

  expectPrinted(row(harmonic_osc::SAW, 0)[128], "-0.304686");
  const float* full = row(harmonic_osc::SAW, 255);
  const auto [low, high] = std::minmax_element(full, full + kTablePoints + 1);
  expectPrinted(*low, "-0.562388");
  expectPrinted(*high, "0.562388");
}

TEST_F(PreparedTables, RampIsTheSawInverted) {
  const float* saw = tables.waveTables[harmonic_osc::SAW];
  const float* ramp = tables.waveTables[harmonic_osc::RAMP];
  for (int32_t r = 0; r < kHarmonicCount; ++r) {
    for (int32_t j = 0; j <= kTablePoints; ++j) {
      ASSERT_EQ(ramp[r * kRowStride + j], -saw[r * kRowStride + j]) << r << ", " << j;
    }
  }
}

TEST_F(PreparedTables, SquareAndCluster2FullRows) {
  expectPrinted(row(harmonic_osc::SQUARE, 255)[128], "0.318022");
  const float* cluster = row(harmonic_osc::CLUSTER2, 255);
  const auto [low, high] = std::minmax_element(cluster, cluster + kTablePoints + 1);
  expectPrinted(*low, "-0.911089");
  expectPrinted(*high, "0.911089");
}

// Row r against a direct sum of harmonics 1 to r + 1 computed with the C
// library's sine: catches a wrong row, a wrong harmonic index or a lost term.
TEST_F(PreparedTables, RowsAreTheirHarmonicSums) {
  const int32_t rows[] = {0, 1, 2, 6, 15, 100, 254, 255};
  for (const StackCase& c : kStacks) {
    SCOPED_TRACE(c.name);
    float spectrum[kHarmonicCount];
    harmonic_osc::fillSpectrum(c.waveform, spectrum);
    const double scale = 1.0 / harmonic_osc::harmonicSum(spectrum);
    for (int32_t r : rows) {
      for (int32_t j = 0; j <= kTablePoints; j += 7) {
        double expected = 0.0;
        for (int32_t n = 1; n <= r + 1; ++n) {
          expected +=
              spectrum[n - 1] * scale * 0.5 * std::sin(2.0 * std::numbers::pi * n * j / 512.0);
        }
        ASSERT_NEAR(row(c.waveform, r)[j], expected, 3e-7) << "row " << r << ", column " << j;
      }
    }
  }
}

TEST_F(PreparedTables, ColumnsOutsideTheCycle) {
  for (const StackCase& c : kStacks) {
    SCOPED_TRACE(c.name);
    for (int32_t r = 0; r < kHarmonicCount; ++r) {
      const float* values = row(c.waveform, r);
      ASSERT_EQ(values[0], 0.0f) << "row " << r;
      ASSERT_EQ(values[kTablePoints], 0.0f) << "row " << r;
      for (int32_t j = kTablePoints + 1; j < kRowStride; ++j) {
        ASSERT_EQ(values[j], kUnwritten) << "row " << r << ", column " << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pitch tables

TEST_F(PreparedTables, PitchValuesAt44100) {
  const float base0 = pitch.segments[0].base;
  expectPrinted(base0, "0.000311791");
  EXPECT_NEAR(base0, 13.75 / 44100.0, 13.75 / 44100.0 * 6e-8);
  for (Rounding rounding : {Rounding::nearest, Rounding::floor}) {
    expectPrinted(octIncrement(pitch, 0.5f, rounding), "0.00997732");
    EXPECT_EQ(octIncrement(pitch, -0.5f, rounding), static_cast<double>(base0) / 32.0);
    EXPECT_NEAR(octIncrement(pitch, -0.5f, rounding), 13.75 / 32.0 / 44100.0,
                1e-7 * 13.75 / 32 / 44100);
  }
  EXPECT_EQ(tables.freqTable[3600], 13.75f);
  EXPECT_EQ(tables.freqTable[4200], 440.0f);
  for (int32_t e = -30; e <= 30; ++e) {
    EXPECT_EQ(tables.octaveTable[e + 30], std::ldexp(1.0f, e)) << e;
  }
}

// Over the whole range, in both roundings: right octave and segment, also for
// negative pitches, within the error of the linear interpolation (a quarter of
// a segment's curvature for floor, three quarters for nearest, which reaches
// half a segment back).
TEST_F(PreparedTables, OctIncrementFollowsThePitch) {
  double worst[2] = {0.0, 0.0};
  for (int32_t i = 0; i <= 60000; ++i) {
    const float p = -3.0f + static_cast<float>(i) * (6.09f / 60000.0f);
    const double exact = 13.75 * std::exp2(10.0 * static_cast<double>(p)) / 44100.0;
    const Rounding roundings[] = {Rounding::nearest, Rounding::floor};
    for (int k = 0; k < 2; ++k) {
      worst[k] = std::max(worst[k], std::fabs(octIncrement(pitch, p, roundings[k]) / exact - 1.0));
    }
  }
  EXPECT_LT(worst[0], 2.9e-6);
  EXPECT_LT(worst[1], 1.0e-6);
}

struct SegmentCase {
  float p;
  Rounding rounding;
  int32_t k;  // segment
  int32_t e;  // octave
};

// x = 2560 p half-way between steps goes to the even step in nearest, and
// the low bits and the arithmetic shift of a negative step pick the segment
// and octave below.
const SegmentCase kSegments[] = {
    {1.0f / 1024, Rounding::nearest, 2, 0},      // x = 2.5
    {3.0f / 1024, Rounding::nearest, 8, 0},      // x = 7.5
    {-1.0f / 1024, Rounding::nearest, 254, -1},  // x = -2.5 -> -2
    {-1.0f / 1024, Rounding::floor, 253, -1},    // x = -2.5 -> -3
    {-3.0f / 1024, Rounding::nearest, 248, -1},  // x = -7.5 -> -8
    {0.1f, Rounding::floor, 0, 1},               // x = 256.0000038
    {-0.1f, Rounding::floor, 255, -2},           // x = -256.0000038
    {-0.1f, Rounding::nearest, 0, -1},
};

TEST_F(PreparedTables, OctIncrementSegments) {
  for (const SegmentCase& c : kSegments) {
    const harmonic_osc::PitchSegment& segment = pitch.segments[c.k];
    const double r = 2560.0 * static_cast<double>(c.p) - (256.0 * c.e + c.k);
    const double expected =
        (static_cast<double>(segment.base) + r * segment.slope) * std::ldexp(1.0, c.e);
    EXPECT_EQ(octIncrement(pitch, c.p, c.rounding), expected) << c.p;
  }
}

TEST_F(PreparedTables, LimitFrequency) {
  EXPECT_EQ(harmonic_osc::limitFrequency(0.5f), 440.0f);
  EXPECT_EQ(harmonic_osc::limitFrequency(0.0f), 13.75f);
  // 1200 p + 3600 exactly half-way: to the even index.
  const std::pair<float, int32_t> ties[] = {
      {1.0f / 32, 3638}, {3.0f / 32, 3712}, {5.0f / 32, 3788}, {-1.0f / 32, 3562}};
  for (const auto& [p, index] : ties) {
    EXPECT_EQ(harmonic_osc::limitFrequency(p), tables.freqTable[index]) << p;
  }
}

// Pitches beyond the tables, infinities and NaNs give the end values, never a
// read outside a table.
TEST_F(PreparedTables, PitchesBeyondTheTablesAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float top = 7935.0f / 2560.0f;  // exact: e 30, k 255
  const double lowest = static_cast<double>(pitch.segments[0].base) * std::ldexp(1.0, -30);
  for (Rounding rounding : {Rounding::nearest, Rounding::floor}) {
    const double highest = octIncrement(pitch, top, rounding);
    EXPECT_TRUE(std::isfinite(highest));
    EXPECT_GT(highest, octIncrement(pitch, 3.0f, rounding));
    for (float p : {3.1f, 3.5f, 1e30f, inf}) {
      EXPECT_EQ(octIncrement(pitch, p, rounding), highest) << p;
    }
    EXPECT_EQ(octIncrement(pitch, -3.0f, rounding), lowest);
    for (float p : {-3.0001f, -40.0f, -1e30f, -inf, nan, -nan}) {
      EXPECT_EQ(octIncrement(pitch, p, rounding), lowest) << p;
    }
  }
  for (float p : {3.0f, 7.0f, inf}) {
    EXPECT_EQ(harmonic_osc::limitFrequency(p), tables.freqTable[7199]) << p;
  }
  for (float p : {-3.0001f, -7.0f, -inf, nan, -nan}) {
    EXPECT_EQ(harmonic_osc::limitFrequency(p), tables.freqTable[0]) << p;
  }
}

// ---------------------------------------------------------------------------
// prepareTables and the host's shared tables

TEST_F(PreparedTables, RequestsTheTenStacksOnce) {
  ASSERT_EQ(host.requests.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(host.requests[i].name, kStacks[i].name);
    EXPECT_EQ(host.requests[i].size, 132096);
    EXPECT_EQ(host.requests[i].rate, -1.0f);
    EXPECT_EQ(tables.waveTables[kStacks[i].waveform], host.stack(kStacks[i].waveform));
  }
  EXPECT_EQ(tables.waveTables[0], tables.sineTable);
  EXPECT_EQ(tables.requestedRate, 44100.0f);

  // A second instance at the same rate asks for nothing and builds nothing
  // module-wide, but still points the "Sine" entry at the sine table; its
  // own pitch tables are the first instance's, bit for bit.
  tables.waveTables[0] = nullptr;
  tables.freqTable[0] = -1.0f;
  PitchTables second{};
  prepareWith(host, 44100.0f, second);
  EXPECT_EQ(host.requests.size(), 10u);
  EXPECT_EQ(tables.waveTables[0], tables.sineTable);
  EXPECT_EQ(tables.freqTable[0], -1.0f);
  EXPECT_EQ(std::memcmp(&second, &pitch, sizeof pitch), 0);
}

TEST_F(PreparedTables, ANewRateRefillsNothingShared) {
  // Marks in every stack and in the sine table: none may be overwritten.
  for (const StackCase& c : kStacks) {
    host.stored[{c.name, -1.0f}][5 * kRowStride + 7] = -7.0f;
  }
  tables.sineTable[1] = 7.0f;
  const float frequencies[] = {tables.freqTable[0], tables.freqTable[5000]};

  const PitchTables before = pitch;
  PitchTables at48000{};
  prepareWith(host, 48000.0f, at48000);
  ASSERT_EQ(host.requests.size(), 20u);
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(host.requests[i].name, kStacks[i - 10].name);
  for (const StackCase& c : kStacks) {
    EXPECT_EQ(tables.waveTables[c.waveform], host.stack(c.waveform)) << c.name;
    EXPECT_EQ(host.stack(c.waveform)[5 * kRowStride + 7], -7.0f) << c.name;
  }
  EXPECT_EQ(tables.sineTable[1], 7.0f);
  EXPECT_EQ(tables.requestedRate, 48000.0f);
  EXPECT_NEAR(at48000.segments[0].base, 13.75 / 48000.0, 13.75 / 48000.0 * 6e-8);
  expectPrinted(octIncrement(at48000, 0.5f, Rounding::nearest) * 48000.0, "440.000");
  EXPECT_EQ(tables.freqTable[0], frequencies[0]);
  EXPECT_EQ(tables.freqTable[5000], frequencies[1]);
  // The instance at 44100 Hz keeps its own.
  EXPECT_EQ(std::memcmp(&pitch, &before, sizeof pitch), 0);
  expectPrinted(octIncrement(pitch, 0.5f, Rounding::nearest) * 44100.0, "440.000");
}

// The Khz and Hz scales of each instance's rate: 440 Hz is 0.44 V (pitch
// 0.044) in Khz and 440 V (pitch 44) in Hz, whichever instance opened last.
TEST_F(PreparedTables, ScalesFollowTheInstancesRate) {
  PitchTables at48000{};
  prepareWith(host, 48000.0f, at48000);
  const std::pair<const PitchTables*, double> instances[] = {{&pitch, 44100.0},
                                                             {&at48000, 48000.0}};
  for (const auto& [own, rate] : instances) {
    EXPECT_NEAR(0.044 * own->khzScale * rate, 440.0, 440.0 * 2e-7) << rate;
    EXPECT_NEAR(44.0 * own->hzScale * rate, 440.0, 440.0 * 2e-7) << rate;
  }
}

TEST_F(PreparedTables, AMissingStackFallsBackToTheSine) {
  TableHost partial;
  partial.withoutMemory = {"QZ_OSC_A_SQUARE", "QZ_OSC_A_CLUST2"};
  tables.requestedRate = 0.0f;
  prepareWith(partial, 44100.0f, pitch);
  ASSERT_EQ(partial.requests.size(), 10u);
  for (const StackCase& c : kStacks) {
    const bool missing = partial.withoutMemory.count(c.name) != 0;
    EXPECT_EQ(tables.waveTables[c.waveform], missing ? tables.sineTable : partial.stack(c.waveform))
        << c.name;
  }
  const float* square = tables.waveTables[harmonic_osc::SQUARE];
  EXPECT_EQ(rowFor(harmonic_osc::SQUARE, square, 256), tables.sineTable);
  EXPECT_EQ(rowFor(harmonic_osc::SQUARE, square, 1), tables.sineTable);

  // A host that calls a table new but gives no memory: nothing is filled.
  TableHost none;
  none.newWithoutMemory = true;
  for (const StackCase& c : kStacks) none.withoutMemory.insert(c.name);
  tables.requestedRate = 0.0f;
  prepareWith(none, 44100.0f, pitch);
  for (int16_t w = 0; w < harmonic_osc::kWaveformCount; ++w) {
    EXPECT_EQ(tables.waveTables[w], tables.sineTable) << w;
  }
}

TEST_F(PreparedTables, RowForACount) {
  const float* saw = tables.waveTables[harmonic_osc::SAW];
  const std::pair<uint32_t, int32_t> counts[] = {{0, 0},     {1, 0},     {2, 1},       {200, 199},
                                                 {256, 255}, {257, 255}, {100000, 255}};
  for (const auto& [count, r] : counts) {
    EXPECT_EQ(rowFor(harmonic_osc::SAW, saw, count), saw + r * kRowStride) << count;
  }
  EXPECT_EQ(rowFor(harmonic_osc::SINE, tables.sineTable, 256), tables.sineTable);
  EXPECT_EQ(rowFor(harmonic_osc::SINE, saw, 17), tables.sineTable);
  EXPECT_EQ(rowFor(harmonic_osc::SAW, nullptr, 17), tables.sineTable);
}

// ---------------------------------------------------------------------------
// Every table bit for bit: the hash was recorded from the x86_64 build; the
// 32-bit Windows build must compute the same tables.

uint64_t fnv1a(uint64_t hash, const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3u;
  return hash;
}

uint64_t tablesHash(const PitchTables& pitch) {
  uint64_t hash = 0xcbf29ce484222325u;
  hash = fnv1a(hash, tables.sineTable, (kTablePoints + 1) * sizeof(float));
  hash = fnv1a(hash, tables.freqTable, sizeof tables.freqTable);
  hash = fnv1a(hash, tables.octaveTable, sizeof tables.octaveTable);
  hash = fnv1a(hash, pitch.segments, sizeof pitch.segments);
  for (int16_t w = harmonic_osc::SAW; w < harmonic_osc::kWaveformCount; ++w) {
    for (int32_t r = 0; r < kHarmonicCount; ++r) {
      hash = fnv1a(hash, tables.waveTables[w] + r * kRowStride, (kTablePoints + 1) * sizeof(float));
    }
  }
  return hash;
}

TEST_F(PreparedTables, SameBitsOnEveryPlatform) {
  const uint64_t at44100 = tablesHash(pitch);
  PitchTables other{};
  prepareWith(host, 48000.0f, other);
  const uint64_t at48000 = tablesHash(other);
  std::printf("tables hash: %016llx at 44100 Hz, %016llx at 48000 Hz\n",
              static_cast<unsigned long long>(at44100), static_cast<unsigned long long>(at48000));
  EXPECT_EQ(at44100, 0x0465811e5fb7137bu);
  EXPECT_EQ(at48000, 0xfe904a3ef3231a63u);
}

}  // namespace
