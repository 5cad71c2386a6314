// The oscillator's internals, driven directly: the table read and its
// clamp, the wave-function family and what each entry computes, the sync
// wrappers' restart phase, the harmonics list text, and the silence of a
// wave mode without a function.
#include "voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harmonic_osc.h"
#include "se_abi.h"
#include "wavetables.h"

namespace {

using harmonic_osc::Module;
using harmonic_osc::PitchVariant;
using harmonic_osc::ProcessFunction;

constexpr int32_t kBlock = 64;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- a host for one Module object

using Status = std::pair<uint32_t, int32_t>;  // (clock, STREAM_*)

// Named tables live as long as the process, as a host keeps them: the
// module-wide table pointers outlive every fixture.
std::map<std::string, std::vector<float>>& sharedTables() {
  static std::map<std::string, std::vector<float>> tables;
  return tables;
}

struct TestHost {
  uint32_t clock = 0;
  std::vector<std::vector<float>> buffers =
      std::vector<std::vector<float>>(harmonic_osc::PIN_COUNT, std::vector<float>(kBlock, 0.0f));
  std::vector<Status> statuses;
  int32_t sleepRequests = 0;

  static intptr_t SE_CALL callback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float) {
    auto& host = *static_cast<TestHost*>(record->hostValue);
    switch (opcode) {
      case HC_PIN_COUNT:
        return harmonic_osc::PIN_COUNT;
      case HC_PIN_BUFFER:
        return reinterpret_cast<intptr_t>(host.buffers.at(static_cast<size_t>(index)).data());
      case HC_SAMPLE_CLOCK:
        return host.clock;
      case HC_BLOCK_START_CLOCK:
        return host.clock - host.clock % kBlock;
      case HC_SHARED_TABLE: {
        auto [entry, created] = sharedTables().try_emplace(reinterpret_cast<const char*>(value),
                                                           static_cast<size_t>(index), 0.0f);
        *static_cast<float**>(ptr) = entry->second.data();
        return created ? 1 : 0;
      }
      case HC_SET_OUTPUT_STATUS:
        host.statuses.emplace_back(*static_cast<const uint32_t*>(ptr), static_cast<int32_t>(value));
        return 0;
      case HC_REQUEST_SLEEP:
        ++host.sleepRequests;
        return 0;
      default:
        return 0;
    }
  }
};

// An opened Module at 44100 Hz with blocks of 64, its pins set by status
// events as a host sets them.
class OscFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = new Module(&TestHost::callback, &host_);
    record()->dispatcher(record(), SE_OP_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
    record()->dispatcher(record(), SE_OP_BLOCK_SIZE, 0, kBlock, nullptr, 0.0f);
    record()->dispatcher(record(), SE_OP_OPEN, 0, 0, nullptr, 0.0f);
  }
  void TearDown() override { record()->dispatcher(record(), SE_OP_CLOSE, 0, 0, nullptr, 0.0f); }

  SEModuleRecord* record() { return module_->record(); }
  Module& osc() { return *module_; }
  float* buffer(int32_t pin) { return host_.buffers[static_cast<size_t>(pin)].data(); }

  // A choice pin's new value, or an audio input's static value, at `clock`.
  void set(int32_t pin, double value, uint32_t clock = 0) {
    status(pin, STREAM_ONE_CHANGE, value, clock);
  }
  void stream(int32_t pin, uint32_t clock = 0) { status(pin, STREAM_RUNNING, 0.0, clock); }
  void status(int32_t pin, int32_t streamStatus, double value, uint32_t clock) {
    host_.clock = clock;
    SEEvent event{};
    event.timeStamp = clock;
    event.eventType = EVT_PIN_STATUS;
    event.intParam1 = pin;
    event.intParam2 = streamStatus;
    if (pin <= harmonic_osc::SYNC_INPUT || pin == harmonic_osc::FREQ_LIMIT_INPUT) {
      if (streamStatus != STREAM_RUNNING) {
        std::fill(buffer(pin) + clock % kBlock, buffer(pin) + kBlock, static_cast<float>(value));
      }
    } else {
      event.value = static_cast<int32_t>(value);
    }
    record()->event(record(), &event);
  }

  // The initial statuses of every input, as a host sends them at open, with
  // the pin defaults except those given.
  void startWith(std::map<int32_t, double> values) {
    const std::map<int32_t, double> defaults = {
        {harmonic_osc::PITCH_INPUT, 0.5},       {harmonic_osc::PWD_INPUT, 0.0},
        {harmonic_osc::SYNC_INPUT, 0.0},        {harmonic_osc::WAVEFORM_A_INPUT, 0},
        {harmonic_osc::WAVEFORM_B_INPUT, 0},    {harmonic_osc::HARMONICS_A_INPUT, 255},
        {harmonic_osc::HARMONICS_B_INPUT, 255}, {harmonic_osc::WAVE_MODE_INPUT, 0},
        {harmonic_osc::FREQ_LIMIT_INPUT, 2000}, {harmonic_osc::LIMIT_FREQ_INPUT, 1},
        {harmonic_osc::PITCH_MODE_INPUT, 0},    {harmonic_osc::PITCH_MOD_ACCURACY_INPUT, 1},
        {harmonic_osc::SYNC_ACCURACY_INPUT, 1}, {harmonic_osc::HOLD_INPUT, 0},
        {harmonic_osc::ACTIVE_INPUT, 0}};
    for (auto [pin, value] : defaults) {
      if (values.contains(pin)) value = values[pin];
      set(pin, value);
    }
  }

  // One per-block call of the installed function at host clock `clock`.
  void process(uint32_t clock, int32_t count) {
    host_.clock = clock;
    record()->process(record(), static_cast<int32_t>(clock % kBlock), count);
  }

  void run(ProcessFunction function, int32_t bufferOffset, int32_t sampleCount) {
    (osc().*function)(bufferOffset, sampleCount);
  }

  TestHost host_;
  Module* module_ = nullptr;  // released by SE_OP_CLOSE
};

// A 256-row stack whose entry (row r, column j) is value(r, j).
template <class Value>
std::vector<float> makeStack(Value value) {
  std::vector<float> stack(harmonic_osc::kStackFloats, 0.0f);
  for (int32_t r = 0; r < harmonic_osc::kHarmonicCount; ++r) {
    for (int32_t j = 0; j <= harmonic_osc::kTablePoints; ++j) {
      stack[static_cast<size_t>(r * harmonic_osc::kRowStride + j)] =
          static_cast<float>(value(r, j));
    }
  }
  return stack;
}

// ---- the table read

struct PointCase {
  double x;
  int32_t index;
  float fraction;
};

// Every rounding mode: the read must not depend on it.
constexpr int kRoundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

class RoundingMode {
 public:
  explicit RoundingMode(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~RoundingMode() { std::fesetround(saved_); }

 private:
  int saved_;
};

TEST(TableRead, FloorsEveryPositionAndMasksTheIndex) {
  const PointCase cases[] = {
      {0.0, 0, 0.0f},        {1.5, 1, 0.5f},           {511.75, 511, 0.75f}, {512.0, 0, 0.0f},
      {1023.25, 511, 0.25f}, {-0.25, 511, 0.75f},      {-1.0, 511, 0.0f},    {-511.5, 0, 0.5f},
      {-512.0, 0, 0.0f},     {-1536.125, 511, 0.875f}, {-0.0, 0, 0.0f},
  };
  for (const int mode : kRoundingModes) {
    const RoundingMode rounding(mode);
    for (const PointCase& c : cases) {
      volatile double x = c.x;  // not folded at compile time
      const harmonic_osc::TablePoint point = harmonic_osc::tablePoint(x);
      EXPECT_EQ(point.index, c.index) << "x " << c.x << " rounding mode " << mode;
      EXPECT_EQ(point.fraction, c.fraction) << "x " << c.x << " rounding mode " << mode;
    }
  }
}

TEST(TableRead, InterpolatesAcrossTheClosingEntryForNegativePositions) {
  std::vector<float> ramp(harmonic_osc::kRowStride, 0.0f);
  for (int32_t j = 0; j <= harmonic_osc::kTablePoints; ++j) ramp[static_cast<size_t>(j)] = j;
  EXPECT_FLOAT_EQ(harmonic_osc::readTable(ramp.data(), -0.25), 511.75f);
  EXPECT_FLOAT_EQ(harmonic_osc::readTable(ramp.data(), -512.5), 511.5f);
  EXPECT_FLOAT_EQ(harmonic_osc::readTable(ramp.data(), 2048.5), 0.5f);
}

TEST(TableRead, ExtremePositionsStayInTheRow) {
  // Clamped to +-2^30 points, whole multiples of the row: entry 0, no fraction.
  const double extremes[] = {1e300, -1e300, kInf, -kInf, kNaN, 1073741824.5, -3e9};
  for (const double x : extremes) {
    const harmonic_osc::TablePoint point = harmonic_osc::tablePoint(x);
    EXPECT_EQ(point.index, 0) << "x " << x;
    EXPECT_EQ(point.fraction, 0.0f) << "x " << x;
  }
  // Just inside the clamp everything still reads exactly.
  const harmonic_osc::TablePoint inside = harmonic_osc::tablePoint(-1073741823.75);
  EXPECT_EQ(inside.index, 0);
  EXPECT_EQ(inside.fraction, 0.25f);
}

TEST(TableRead, FractionOfAPhaseInEveryRoundingMode) {
  const std::pair<double, double> cases[] = {
      {0.25, 0.25},       {1.75, 0.75}, {-0.25, 0.75}, {-3.0, 0.0},  {-0.0, 0.0}, {3e15 + 0.5, 0.5},
      {-3e15 - 0.5, 0.5}, {1e17, 0.0},  {kInf, 0.0},   {-kInf, 0.0}, {kNaN, 0.0},
  };
  // Just below an integer: the fraction rounds to 1 in some modes, never
  // stored as such.
  const double nearlyWhole[] = {-1e-20, -1e-300, 5.0 - 1e-16, -2.0 - 1e-16};
  for (const int mode : kRoundingModes) {
    const RoundingMode rounding(mode);
    for (const auto& [x, expected] : cases) {
      volatile double input = x;
      const double fraction = harmonic_osc::fractionOf(input);
      EXPECT_EQ(fraction, expected) << "x " << x << " rounding mode " << mode;
    }
    for (const double x : nearlyWhole) {
      volatile double input = x;
      const double fraction = harmonic_osc::fractionOf(input);
      EXPECT_GE(fraction, 0.0) << "x " << x << " rounding mode " << mode;
      EXPECT_LT(fraction, 1.0) << "x " << x << " rounding mode " << mode;
    }
  }
}

TEST(HarmonicLimit, QuotientTruncatedTowardZeroWithinOneTo256) {
  struct Case {
    float limitHz;
    float f0;
    int32_t limit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {20000.0f, 13.75f, 256},   // q = 1454
      {20000.0f, 14080.0f, 1},   // q = 1
      {20000.0f, 30000.0f, 1},   // q = 0: the fundamental still sounds
      {20000.0f, 78.125f, 256},  // q = 256 exactly
      {20000.0f, 78.2f, 255},
      {350.0f, 100.0f, 3},
      {20000.0f, 0.0f, 256},  // infinite quotient
      {20000.0f, -0.0f, 256},
      {20000.0f, -30000.0f, 1},    // -0.67 truncates to 0
      {20000.0f, -20000.0f, 256},  // -1
      {20000.0f, nan, 256},
      {inf, 440.0f, 256},
      {inf, inf, 256},
      {1.0f, 1e-30f, 256},  // beyond any 32-bit count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harmonic_osc::harmonicLimit(c.limitHz, c.f0), c.limit)
        << "limit " << c.limitHz << " Hz, f0 " << c.f0 << " Hz";
  }
}

// ---- the harmonics list

TEST(HarmonicsList, NumbersOneTo256WithTabRunsAfterTheNines) {
  const char* text = harmonic_osc::harmonicsList.data();
  ASSERT_EQ(std::strlen(text), 1045u);
  const std::string tabs(5, '\t');
  std::string expected;
  for (int n = 1; n <= 256; ++n) {
    expected += std::to_string(n);
    if (n < 256) expected += ',';
    if (n % 10 == 9 || n == 256) expected += tabs;
  }
  EXPECT_EQ(text, expected);

  // The shape a list parser sees: 256 items, the tab runs leading the item
  // after a number ending in 9, and trailing the last one.
  std::vector<std::string> items;
  std::string item;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ',') {
      items.push_back(item);
      item.clear();
    } else {
      item += *c;
    }
  }
  items.push_back(item);
  ASSERT_EQ(items.size(), 256u);
  EXPECT_EQ(items[9], tabs + "10");
  EXPECT_EQ(items[19], tabs + "20");
  EXPECT_EQ(items[10], "11");
  EXPECT_EQ(items[8], "9");
  EXPECT_EQ(items[255], "256" + tabs);
  EXPECT_EQ(std::count(text, text + 1045, '\t'), 130);
}

TEST_F(OscFixture, HarmonicsPinsCarryTheList) {
  for (const int32_t pin : {harmonic_osc::HARMONICS_A_INPUT, harmonic_osc::HARMONICS_B_INPUT}) {
    SEPinProperties properties{};
    ASSERT_TRUE(osc().describePin(pin, &properties));
    EXPECT_EQ(properties.datatypeExtra, harmonic_osc::harmonicsList.data());
    EXPECT_STREQ(properties.defaultValue, "255");
  }
  SEPinProperties past{};
  EXPECT_FALSE(osc().describePin(harmonic_osc::PIN_COUNT, &past));
}

// ---- the family of wave functions

// Reads a row with the double-precision floor of the standard library.
double referenceRead(const float* row, double x) {
  const double i = std::floor(x);
  const auto j = static_cast<int32_t>(static_cast<int64_t>(i) & 511);
  return row[j] + (x - i) * (static_cast<double>(row[j + 1]) - row[j]);
}

double referenceSample(int16_t mode, const float* a, const float* b, double theta, double w) {
  auto A = [a](double phase) { return referenceRead(a, 512.0 * phase); };
  auto B = [b](double phase) { return referenceRead(b, 512.0 * phase); };
  switch (mode) {
    case harmonic_osc::SINGLE:
      return A(theta + w);
    case harmonic_osc::DUAL_PLUS:
      return A(theta + w) + B(theta + w);
    case harmonic_osc::DUAL_MINUS:
      return A(theta + w) - B(theta + w);
    case harmonic_osc::WIDTH_PLUS:
      return A(theta) + B(theta + w);
    case harmonic_osc::WIDTH_MINUS:
      return A(theta) - B(theta + w);
    case harmonic_osc::PHASE_DIST_A:
      return A(theta + w * B(theta));
    default:
      return A(w);  // PhaseDist Ext
  }
}

class WaveFamily : public OscFixture {
 protected:
  void SetUp() override {
    OscFixture::SetUp();
    // Two different waveforms, full count, no limit.
    // Smooth enough along a row that the reference's double-precision
    // reads and the voice's single-precision ones agree closely.
    stackA_ = makeStack([](int32_t r, int32_t j) { return 0.4 * std::sin(0.0368 * j + 0.01 * r); });
    stackB_ = makeStack([](int32_t r, int32_t j) { return 0.3 * std::cos(0.0123 * j + r); });
    Module::Voice& voice = osc().voice;
    voice.tableA = stackA_.data();
    voice.tableB = stackB_.data();
    voice.waveformA = harmonic_osc::SAW;
    voice.waveformB = harmonic_osc::RAMP;
    voice.countA = voice.countB = 256;
    voice.limitFreq = 0;
    voice.phase = 0.3;
    voice.pitchScale = 0.01f;
    voice.increment = 0.0123;  // what the last pitch status gave
    for (int32_t k = 0; k < kBlock; ++k) {
      buffer(harmonic_osc::PITCH_INPUT)[k] = 0.2f + 0.01f * k;
      buffer(harmonic_osc::PWD_INPUT)[k] = -0.6f + 0.05f * k;
    }
  }

  // The increment of sample k as each variant forms it.
  double referenceIncrement(PitchVariant variant, int32_t k) {
    const float* pitch = buffer(harmonic_osc::PITCH_INPUT);
    switch (variant) {
      case PitchVariant::block:
        return osc().voice.increment;
      case PitchVariant::linear:
        return static_cast<double>(pitch[k]) * osc().voice.pitchScale;
      default:
        return harmonic_osc::octIncrement(osc().pitchTables, pitch[k],
                                          harmonic_osc::Rounding::floor);
    }
  }

  std::vector<float> stackA_;
  std::vector<float> stackB_;
};

TEST_F(WaveFamily, EveryEntryRunsItsModeWithItsIncrementRule) {
  const PitchVariant variants[] = {PitchVariant::block, PitchVariant::linear, PitchVariant::oct};
  const int16_t modes[] = {harmonic_osc::SINGLE,        harmonic_osc::DUAL_PLUS,
                           harmonic_osc::DUAL_MINUS,    harmonic_osc::WIDTH_PLUS,
                           harmonic_osc::WIDTH_MINUS,   harmonic_osc::PHASE_DIST_A,
                           harmonic_osc::PHASE_DIST_EXT};
  // A held PWD within a cycle and one of several negative cycles; a phase
  // running forward and one running backward (the block variant's
  // increment), so that both the checked reads and those shown in range
  // beforehand are compared.
  struct Pwd {
    bool streaming;
    float held;
  };
  const Pwd pwds[] = {{false, 0.137f}, {false, -1.37f}, {true, 0.0f}};
  constexpr int32_t kOffset = 3;
  constexpr int32_t kCount = 50;
  for (const int16_t mode : modes) {
    for (const PitchVariant variant : variants) {
      for (const Pwd pwdCase : pwds) {
        for (const double increment : {0.0123, -0.0471}) {
          SCOPED_TRACE("wave mode " + std::to_string(mode) + ", variant " +
                       std::to_string(static_cast<int>(variant)) +
                       (pwdCase.streaming ? ", PWD streaming" : ", PWD held ") +
                       std::to_string(pwdCase.held) + ", increment " + std::to_string(increment));
          Module::Voice& voice = osc().voice;
          voice.phase = 0.3;
          voice.pwdStreaming = pwdCase.streaming;
          voice.pwdValue = pwdCase.held;
          voice.increment = increment;
          const ProcessFunction function = harmonic_osc::innerProcessFor(mode, variant);
          ASSERT_NE(function, nullptr);
          std::fill(buffer(harmonic_osc::WAVE_OUTPUT), buffer(harmonic_osc::WAVE_OUTPUT) + kBlock,
                    -9.0f);
          run(function, kOffset, kCount);

          const float* out = buffer(harmonic_osc::WAVE_OUTPUT);
          const float* pwd = buffer(harmonic_osc::PWD_INPUT);
          double theta = 0.3;
          for (int32_t k = 0; k < kCount; ++k) {
            const double w = pwdCase.streaming || mode == harmonic_osc::PHASE_DIST_EXT
                                 ? pwd[kOffset + k]
                                 : static_cast<double>(pwdCase.held);
            const double expected = referenceSample(mode, stackA_.data() + 255 * 516,
                                                    stackB_.data() + 255 * 516, theta, w);
            ASSERT_NEAR(out[kOffset + k], expected, 2e-6) << "sample " << k;
            theta += referenceIncrement(variant, kOffset + k);
          }
          EXPECT_EQ(out[kOffset - 1], -9.0f);
          EXPECT_EQ(out[kOffset + kCount], -9.0f);
          if (mode == harmonic_osc::PHASE_DIST_EXT) {
            EXPECT_EQ(voice.phase, 0.3) << "PhaseDist Ext leaves the phase";
          } else {
            EXPECT_NEAR(voice.phase, theta - std::floor(theta), 1e-12);
            EXPECT_GE(voice.phase, 0.0);
            EXPECT_LT(voice.phase, 1.0);
          }
        }
      }
    }
  }
}

TEST_F(WaveFamily, BlockVariantTakesAStreamingPitchFromTheFirstSample) {
  Module::Voice& voice = osc().voice;
  voice.pitchStreaming = true;
  struct Case {
    int16_t pitchMode;
    double increment;
  };
  const float p0 = buffer(harmonic_osc::PITCH_INPUT)[10];
  const Case cases[] = {
      {harmonic_osc::OCT,
       harmonic_osc::octIncrement(osc().pitchTables, p0, harmonic_osc::Rounding::nearest)},
      {harmonic_osc::KHZ, static_cast<double>(p0) * voice.pitchScale},
  };
  for (const Case& c : cases) {
    voice.pitchMode = c.pitchMode;
    voice.phase = 0.0;
    run(harmonic_osc::processSingleBlock, 10, 20);
    EXPECT_EQ(voice.increment, 0.0123) << "the block variant stores nothing";
    EXPECT_NEAR(voice.phase, std::fmod(20 * c.increment, 1.0), 1e-12)
        << "pitch mode " << c.pitchMode;
  }
}

TEST_F(OscFixture, RowsFollowTheCountsAndTheHarmonicLimit) {
  // Every entry of row r holds r + 1: the output names the count read.
  const std::vector<float> counted = makeStack([](int32_t r, int32_t) { return r + 1; });
  Module::Voice& voice = osc().voice;
  voice.tableA = voice.tableB = counted.data();
  voice.waveformA = voice.waveformB = harmonic_osc::SQUARE;
  voice.pitchMode = harmonic_osc::HZ;
  std::fill(buffer(harmonic_osc::PITCH_INPUT), buffer(harmonic_osc::PITCH_INPUT) + kBlock,
            10.0f);             // 100 Hz
  voice.pitchStreaming = true;  // the limit from the call's first pitch sample
  struct Case {
    int32_t countA;
    int32_t countB;
    int16_t limitFreq;
    float limitHz;
    float expected;  // Dual+: count read from A plus count read from B
  };
  const Case cases[] = {
      {10, 2, 1, 350.0f, 3.0f + 2.0f},       // limit 3 harmonics
      {10, 200, 0, 350.0f, 10.0f + 200.0f},  // limit off
      {256, 256, 1, 50.0f, 1.0f + 1.0f},     // below the fundamental: one
      {256, 256, 1, 1e9f, 256.0f + 256.0f},
      {0, 0, 0, 1.0f, 1.0f + 1.0f},  // counts not yet set read row 0
  };
  for (const Case& c : cases) {
    voice.countA = c.countA;
    voice.countB = c.countB;
    voice.limitFreq = c.limitFreq;
    voice.limitHz = c.limitHz;
    run(harmonic_osc::processDualPlusBlock, 0, 4);
    EXPECT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[3], c.expected)
        << "counts " << c.countA << "/" << c.countB << ", limit " << c.limitFreq << " at "
        << c.limitHz << " Hz";
  }
  // A static pitch: the limit the status handling decided, whatever the buffer holds.
  voice.pitchStreaming = false;
  voice.countA = voice.countB = 256;
  voice.limitFreq = 1;
  voice.limitHz = 350.0f;
  voice.staticLimit = 7;
  run(harmonic_osc::processDualPlusBlock, 0, 4);
  EXPECT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[3], 7.0f + 7.0f);
  // "Sine" reads the sine table whatever the count.
  voice.waveformA = harmonic_osc::SINE;
  voice.tableA = harmonic_osc::tables.sineTable;
  voice.countA = 7;
  voice.phase = 0.25;
  run(harmonic_osc::processSingleBlock, 0, 1);
  EXPECT_FLOAT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[0], 0.5f);
}

TEST_F(OscFixture, ExtremeInputsReadInsideTheTables) {
  const std::vector<float> saw = makeStack([](int32_t, int32_t j) { return j / 512.0 - 0.5; });
  Module::Voice& voice = osc().voice;
  voice.tableA = voice.tableB = saw.data();
  voice.waveformA = voice.waveformB = harmonic_osc::SAW;
  voice.countA = voice.countB = 256;
  voice.pitchMode = harmonic_osc::KHZ;
  voice.pitchScale = osc().pitchTables.khzScale;
  const float values[] = {1e30f,
                          -1e30f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          3.4e38f};
  for (const float value : values) {
    for (int16_t mode = 0; mode < harmonic_osc::kWaveModeCount; ++mode) {
      for (const PitchVariant variant :
           {PitchVariant::block, PitchVariant::linear, PitchVariant::oct}) {
        const ProcessFunction function = harmonic_osc::innerProcessFor(mode, variant);
        if (function == nullptr) continue;
        SCOPED_TRACE("value " + std::to_string(value) + ", wave mode " + std::to_string(mode));
        // The extreme value on pitch and PWD, streaming and held.
        std::fill(buffer(harmonic_osc::PITCH_INPUT), buffer(harmonic_osc::PITCH_INPUT) + kBlock,
                  value);
        std::fill(buffer(harmonic_osc::PWD_INPUT), buffer(harmonic_osc::PWD_INPUT) + kBlock, value);
        voice.pwdValue = value;
        voice.increment = value;
        voice.limitFreq = 1;
        voice.limitHz = 20000.0f;
        for (const bool streaming : {false, true}) {
          voice.pitchStreaming = voice.pwdStreaming = streaming;
          voice.phase = 0.5;
          run(function, 0, kBlock);
          for (int32_t k = 0; k < kBlock; ++k) {
            ASSERT_TRUE(std::isfinite(buffer(harmonic_osc::WAVE_OUTPUT)[k])) << "sample " << k;
          }
          EXPECT_GE(voice.phase, 0.0);
          EXPECT_LT(voice.phase, 1.0);
        }
      }
    }
  }
}

// ---- sync

class SyncFixture : public OscFixture {
 protected:
  void SetUp() override {
    OscFixture::SetUp();
    ramp_ = makeStack([](int32_t, int32_t j) { return j; });  // reads 512 x phase
    Module::Voice& voice = osc().voice;
    voice.tableA = ramp_.data();
    voice.waveformA = harmonic_osc::SAW;
    voice.countA = 256;
    voice.limitFreq = 0;
  }
  std::vector<float> ramp_;
};

TEST_F(SyncFixture, RestartPhaseOfEachWrapper) {
  Module::Voice& voice = osc().voice;
  voice.pitchScale = 1.0f;
  voice.innerProcess = &Module::processPhaseExt;  // leaves the phase as the restart set it
  const float pitch = 0.01f;
  struct Case {
    ProcessFunction wrapper;
    double phase;
  };
  const Case cases[] = {
      {&Module::processSyncLow, 0.0},
      {&Module::processSyncHighLinear, 0.005f},  // inc 0.01, crossing half a sample back
      {&Module::processSyncHighOct,
       static_cast<float>(
           harmonic_osc::octIncrement(osc().pitchTables, pitch, harmonic_osc::Rounding::nearest) *
           0.5)},
  };
  for (const Case& c : cases) {
    buffer(harmonic_osc::PITCH_INPUT)[7] = pitch;
    buffer(harmonic_osc::SYNC_INPUT)[7] = 0.5f;
    voice.lastSync = -0.5f;
    voice.phase = 0.75;
    run(c.wrapper, 7, 1);
    EXPECT_EQ(voice.phase, c.phase);
    EXPECT_EQ(voice.lastSync, 0.5f);
  }
  EXPECT_NEAR(cases[1].phase, 0.005, 1e-9);
}

TEST_F(SyncFixture, PiecesStartAtTheCrossingsWithTheirOwnPreamble) {
  // Khz mode with pitchScale 1: the increment is the pitch sample itself; a
  // streaming pitch in the block variant takes it from each piece's start.
  Module::Voice& voice = osc().voice;
  voice.pitchMode = harmonic_osc::KHZ;
  voice.pitchScale = 1.0f;
  voice.pitchStreaming = true;
  voice.innerProcess = harmonic_osc::processSingleBlock;
  voice.phase = 0.5;
  voice.lastSync = 1.0f;
  float* pitch = buffer(harmonic_osc::PITCH_INPUT);
  float* sync = buffer(harmonic_osc::SYNC_INPUT);
  for (int32_t k = 0; k < kBlock; ++k) {
    pitch[k] = k < 20 ? 0.0078125f : 0.015625f;        // 4 and 8 points per sample
    sync[k] = k < 20 ? (k < 5 ? 1.0f : -1.0f) : 1.0f;  // falls at 5, rises at 20
  }
  run(&Module::processSyncLow, 2, 40);
  const float* out = buffer(harmonic_osc::WAVE_OUTPUT);
  for (int32_t k = 2; k < 20; ++k) EXPECT_FLOAT_EQ(out[k], 256.0f + 4.0f * (k - 2)) << k;
  for (int32_t k = 20; k < 42; ++k) EXPECT_FLOAT_EQ(out[k], 8.0f * (k - 20)) << k;
  EXPECT_DOUBLE_EQ(voice.phase, 22 * 0.015625);
  EXPECT_EQ(voice.lastSync, 1.0f);
}

TEST_F(SyncFixture, CallsOfNoSamplesChangeNothing) {
  Module::Voice& voice = osc().voice;
  voice.innerProcess = harmonic_osc::processSingleBlock;
  voice.increment = 0.01;
  voice.pitchScale = 1.0f;
  const ProcessFunction functions[] = {harmonic_osc::processSingleBlock,
                                       harmonic_osc::processWidthMinusOct,
                                       harmonic_osc::processPhaseDistLinear,
                                       &Module::processPhaseExt,
                                       &Module::processSyncLow,
                                       &Module::processSyncHighOct,
                                       &Module::processSyncHighLinear};
  std::fill(buffer(harmonic_osc::SYNC_INPUT), buffer(harmonic_osc::SYNC_INPUT) + kBlock, 1.0f);
  for (const ProcessFunction function : functions) {
    std::fill(buffer(harmonic_osc::WAVE_OUTPUT), buffer(harmonic_osc::WAVE_OUTPUT) + kBlock, -9.0f);
    voice.phase = 0.6251;
    voice.lastSync = -1.0f;
    run(function, 17, 0);
    EXPECT_EQ(voice.phase, 0.6251);
    EXPECT_EQ(voice.lastSync, -1.0f);
    for (int32_t k = 0; k < kBlock; ++k) ASSERT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[k], -9.0f);
  }
}

// ---- a wave mode without a function

TEST(WaveModeTable, ValuesWithoutAFunction) {
  for (const int16_t mode : {int16_t{6}, int16_t{8}, int16_t{-1}, int16_t{32767}}) {
    for (const PitchVariant variant :
         {PitchVariant::block, PitchVariant::linear, PitchVariant::oct}) {
      EXPECT_EQ(harmonic_osc::innerProcessFor(mode, variant), nullptr) << mode;
      EXPECT_EQ(harmonic_osc::innerProcessFor(harmonic_osc::PHASE_DIST_EXT, variant),
                ProcessFunction{&Module::processPhaseExt});
    }
  }
}

TEST_F(OscFixture, WaveModeWithoutAFunctionIsSilentAndSleeps) {
  startWith({{harmonic_osc::ACTIVE_INPUT, 1}, {harmonic_osc::WAVE_MODE_INPUT, 6}});
  // HOLD's status came while still inactive (held), then Active: silence.
  EXPECT_EQ(host_.statuses, (std::vector<Status>{{0, STREAM_ONE_CHANGE}}));
  std::fill(buffer(harmonic_osc::WAVE_OUTPUT), buffer(harmonic_osc::WAVE_OUTPUT) + kBlock, 7.0f);
  process(0, kBlock);
  for (int32_t k = 0; k < kBlock; ++k) ASSERT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[k], 0.0f);
  EXPECT_EQ(host_.sleepRequests, 1);

  // A valid mode runs again, from the phase it had.
  set(harmonic_osc::WAVE_MODE_INPUT, harmonic_osc::SINGLE, 64);
  EXPECT_EQ(host_.statuses.back(), Status(64, STREAM_RUNNING));
  process(64, kBlock);
  EXPECT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[0], 0.0f);
  EXPECT_GT(buffer(harmonic_osc::WAVE_OUTPUT)[10], 0.1f);

  // With "Sync" streaming, mode 6 is silent too (no wrapper around nothing);
  // its statuses say so once.
  stream(harmonic_osc::SYNC_INPUT, 128);
  set(harmonic_osc::WAVE_MODE_INPUT, 6, 130);
  set(harmonic_osc::WAVE_MODE_INPUT, 9, 131);
  EXPECT_EQ(host_.statuses.back(), Status(130, STREAM_ONE_CHANGE));
  EXPECT_EQ(host_.statuses.size(), 3u);
  std::fill(buffer(harmonic_osc::SYNC_INPUT), buffer(harmonic_osc::SYNC_INPUT) + kBlock, 1.0f);
  const double phase = osc().voice.phase;
  const int32_t sleeps = host_.sleepRequests;
  process(131, kBlock - 3);
  for (int32_t k = 3; k < kBlock; ++k) ASSERT_EQ(buffer(harmonic_osc::WAVE_OUTPUT)[k], 0.0f);
  EXPECT_EQ(osc().voice.phase, phase);
  EXPECT_EQ(host_.sleepRequests, sleeps) << "a block's worth of silence comes first";
  process(192, 3);
  EXPECT_EQ(host_.sleepRequests, sleeps + 1);

  // Active OFF and ON again in mode 6: silent all along, so no RUNNING.
  set(harmonic_osc::ACTIVE_INPUT, 0, 195);
  set(harmonic_osc::ACTIVE_INPUT, 1, 196);
  const std::vector<Status> tail(host_.statuses.end() - 2, host_.statuses.end());
  EXPECT_EQ(tail, (std::vector<Status>{{195, STREAM_ONE_CHANGE}, {196, STREAM_ONE_CHANGE}}));

  // Back to a valid mode with sync streaming: the wrapper runs it.
  set(harmonic_osc::WAVE_MODE_INPUT, harmonic_osc::DUAL_PLUS, 200);
  EXPECT_EQ(host_.statuses.back(), Status(200, STREAM_RUNNING));
  EXPECT_EQ(osc().voice.innerProcess, harmonic_osc::processDualPlusBlock);
}

TEST_F(OscFixture, OneStatusPerClockWhileInactive) {
  startWith({});  // "Active" OFF: HOLD and Active both make the output static
  EXPECT_EQ(host_.statuses, (std::vector<Status>{{0, STREAM_ONE_CHANGE}}));
  set(harmonic_osc::HOLD_INPUT, 1, 5);  // a new change at a new clock is sent
  EXPECT_EQ(host_.statuses.back(), Status(5, STREAM_ONE_CHANGE));
  EXPECT_EQ(host_.statuses.size(), 2u);
}

TEST_F(OscFixture, HoldAtABlockStartRepeatsTheLastSampleOfTheBlockBefore) {
  float* out = buffer(harmonic_osc::WAVE_OUTPUT);
  for (int32_t k = 0; k < kBlock; ++k) out[k] = 0.01f * k;
  run(&Module::processHold, 0, 10);
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(out[k], 0.01f * (kBlock - 1)) << k;
  run(&Module::processHold, 30, 4);
  for (int32_t k = 30; k < 34; ++k) EXPECT_EQ(out[k], 0.01f * 29) << k;
  EXPECT_EQ(out[34], 0.01f * 34);
}

}  // namespace
