// Driving harmonic_osc through modhost as a host does, and a reference model
// of what its output should be: table rows read back from the host's shared
// stacks, linear interpolation, phase accumulation call by call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/shared_tables.h"
#include "core/trace.h"
#include "harmonic_osc.h"

namespace osc_test {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;

inline constexpr int32_t kPoints = 512;
inline constexpr int32_t kRowStride = 516;
inline constexpr int32_t kStackFloats = 256 * kRowStride;
inline constexpr const char* kOut = "Wave.Out";
inline constexpr const char* kPwd = "Phase/Width/Depth +/-10";

// The host's names of the ten stacks, in "Waveform A" list order from "Saw".
inline const std::vector<std::string>& stackNames() {
  static const std::vector<std::string> names = {
      "QZ_OSC_A_SAW",    "QZ_OSC_A_RAMP",  "QZ_OSC_A_SOFT_RAMP", "QZ_OSC_A_PEAK_RAMP",
      "QZ_OSC_A_SQUARE", "QZ_OSC_A_TRI",   "QZ_OSC_A_PEAKS",     "QZ_OSC_A_OCTAVA",
      "QZ_OSC_A_CLUST1", "QZ_OSC_A_CLUST2"};
  return names;
}

// "Waveform A" list texts, by index.
inline const std::vector<std::string>& waveformNames() {
  static const std::vector<std::string> names = {"Sine",      "Saw",      "Ramp",     "Soft Ramp",
                                                 "Peak Ramp", "Square",   "Triangle", "Peak",
                                                 "Octava",    "Cluster1", "Cluster2"};
  return names;
}

inline std::shared_ptr<modhost::Library> oscLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/harmonic_osc" +
                                SE_MODULE_SUFFIX);
}

// Patch values, applied in order before open.
using Settings = std::vector<std::pair<std::string, PinValue>>;

inline Settings activeOn(Settings more = {}) {
  Settings settings = {{"Active", PinValue::text("ON")}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

inline std::unique_ptr<Instance> makeOsc(const Settings& settings,
                                         modhost::InstanceOptions options = {}) {
  auto instance = std::make_unique<Instance>(oscLibrary(), std::move(options));
  for (const auto& [pin, value] : settings) instance->setPin(pin, value);
  return instance;
}

inline std::unique_ptr<Instance> openOsc(const Settings& settings, float sampleRate = 44100.0f,
                                         int32_t blockSize = 64) {
  auto instance = makeOsc(settings);
  instance->open(sampleRate, blockSize);
  return instance;
}

// "Wave.Out" for `samples` samples from open, with static settings only.
inline std::vector<float> render(const Settings& settings, uint32_t samples,
                                 float sampleRate = 44100.0f, int32_t blockSize = 64) {
  auto instance = openOsc(settings, sampleRate, blockSize);
  instance->run(samples);
  std::vector<float> out = instance->recorded(kOut);
  out.resize(samples);
  return out;
}

inline std::vector<modhost::TraceEntry> callsOf(const Instance& instance, Call call) {
  std::vector<modhost::TraceEntry> result;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

inline std::vector<uint32_t> sleepClocks(const Instance& instance) {
  std::vector<uint32_t> clocks;
  for (const auto& entry : callsOf(instance, Call::requestSleep)) clocks.push_back(entry.hostClock);
  return clocks;
}

// ---- reference model

// Row `count` - 1 of a stack as the host holds it. The stack must already
// exist (an instance has opened), so the request creates nothing.
inline const float* stackRow(int32_t waveform, int32_t count) {
  const modhost::SharedTableGrant grant =
      modhost::SharedTables::process().request(stackNames().at(waveform - 1), -1.0f, kStackFloats);
  EXPECT_FALSE(grant.created) << "stack " << stackNames().at(waveform - 1)
                              << " was not made by the module";
  if (grant.table == nullptr) return nullptr;
  return grant.table + static_cast<ptrdiff_t>(count - 1) * kRowStride;
}

// 0.5 sin(2 pi i / 512), i = 0 to 512, as the sine table holds it.
inline const float* sineRow() {
  static const std::vector<float> row = [] {
    std::vector<float> values(kRowStride, 0.0f);
    for (int i = 0; i <= kPoints; ++i) {
      values[i] = static_cast<float>(std::sin(i * (1.0 / kPoints) * 2.0 * std::numbers::pi) * 0.5);
    }
    return values;
  }();
  return row.data();
}

// The row a waveform reads for `count` harmonics: the sine table for "Sine".
inline const float* rowFor(int32_t waveform, int32_t count) {
  return waveform == 0 ? sineRow() : stackRow(waveform, count);
}

// Linear interpolation at table position x (floored, index masked to 512).
inline double readRow(const float* row, double x) {
  const double i = std::floor(x);
  const double f = x - i;
  const auto j = static_cast<int32_t>(static_cast<int64_t>(i) & (kPoints - 1));
  return row[j] + f * (static_cast<double>(row[j + 1]) - row[j]);
}

inline double readPhase(const float* row, double phase) { return readRow(row, kPoints * phase); }

using enum harmonic_osc::WaveMode;

inline const char* waveModeName(int32_t mode) {
  switch (mode) {
    case SINGLE:
      return "Single";
    case DUAL_PLUS:
      return "Dual+";
    case DUAL_MINUS:
      return "Dual-";
    case WIDTH_PLUS:
      return "Dual Width+";
    case WIDTH_MINUS:
      return "Dual Width-";
    case PHASE_DIST_A:
      return "PhaseDist A";
    case PHASE_DIST_EXT:
      return "PhaseDist Ext";
    default:
      return "?";
  }
}

// One output sample of `mode` at phase theta with PWD w.
inline double modeSample(int32_t mode, const float* a, const float* b, double theta, double w) {
  switch (mode) {
    case SINGLE:
      return readPhase(a, theta + w);
    case DUAL_PLUS:
      return readPhase(a, theta + w) + readPhase(b, theta + w);
    case DUAL_MINUS:
      return readPhase(a, theta + w) - readPhase(b, theta + w);
    case WIDTH_PLUS:
      return readPhase(a, theta) + readPhase(b, theta + w);
    case WIDTH_MINUS:
      return readPhase(a, theta) - readPhase(b, theta + w);
    case PHASE_DIST_A:
      return readPhase(a, theta + w * readPhase(b, theta));
    case PHASE_DIST_EXT:
      return readPhase(a, w);
    default:
      return 0.0;
  }
}

// The phase accumulator as the voice runs it: per sample within a call, and
// wrapped into [0, 1) at the end of each call. Calls start at every block
// start, at every clock in `splits` (events) and at every phase reset (sync
// pieces are calls of their own).
struct ModelRun {
  // The increment used at sample k, in a call that started at `callStart`.
  std::function<double(uint32_t k, uint32_t callStart)> increment;
  std::function<double(uint32_t k)> pwd = [](uint32_t) { return 0.0; };
  std::function<double(double theta, double w)> sample;
  std::map<uint32_t, double> resets;  // the phase is set to the value at sample k
  std::set<uint32_t> splits;
};

inline std::vector<double> runModel(const ModelRun& model, uint32_t samples, uint32_t blockSize,
                                    double phase = 0.0) {
  std::vector<double> out(samples);
  double theta = phase;
  uint32_t callStart = 0;
  for (uint32_t k = 0; k < samples; ++k) {
    const auto reset = model.resets.find(k);
    if (k > 0 &&
        (k % blockSize == 0 || model.splits.count(k) != 0 || reset != model.resets.end())) {
      theta -= std::floor(theta);
      callStart = k;
    }
    if (reset != model.resets.end()) theta = reset->second;
    out[k] = model.sample(theta, model.pwd(k));
    theta += model.increment(k, callStart);
  }
  return out;
}

// A constant increment, whatever the call.
inline std::function<double(uint32_t, uint32_t)> steady(double increment) {
  return [increment](uint32_t, uint32_t) { return increment; };
}

// The largest |out - expected| over [from, to).
inline double maxDeviation(const std::vector<float>& out, const std::vector<double>& expected,
                           size_t from = 0, size_t to = SIZE_MAX) {
  double worst = 0.0;
  to = std::min({to, out.size(), expected.size()});
  for (size_t k = from; k < to; ++k) worst = std::max(worst, std::abs(out[k] - expected[k]));
  return worst;
}

// The Oct-mode increment for pitch p as the pitch tables give it: 2560 p
// split into a segment (of 1/256 octave) and an octave, the segment's base
// and slope rounded to float, interpolated, times a power of two.
inline double octIncrementModel(float p, double sampleRate, bool nearest = true) {
  const double x = 2560.0 * static_cast<double>(p);
  const double m = nearest ? std::nearbyint(x) : std::floor(x);
  const double r = x - m;
  const auto step = static_cast<int64_t>(m);
  const int64_t k = step & 255;
  const int64_t e = (step - k) / 256;
  const double d = 13.75 / sampleRate;
  const double base = std::exp2(static_cast<double>(k) / 256.0) * d;
  const double next = std::exp2(static_cast<double>(k + 1) / 256.0) * d;
  const auto baseFloat = static_cast<float>(base);
  const auto slopeFloat = static_cast<float>(next - base);
  return (baseFloat + r * slopeFloat) * std::exp2(static_cast<double>(e));
}

// Cycles per sample per unit of pitch in the Khz and Hz modes.
inline double khzScale(float sampleRate) { return 1.0f / (sampleRate * 0.0001f); }
inline double hzScale(float sampleRate) { return 1.0f / (sampleRate * 0.1f); }

// Index of the first sample where a and b differ (bit for bit), or -1.
inline int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0) return static_cast<int64_t>(k);
  }
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace osc_test
