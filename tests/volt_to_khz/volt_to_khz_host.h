// Driving volt_to_khz through modhost, and the conversion worked out
// independently of the module's code: the tables from std::exp2 and exact
// powers of two, then the index, interpolation and octave scaling in double.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"

namespace volt_test {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;

inline constexpr const char* kPitch = "Pitch: (+/-30)";
inline constexpr const char* kOut = "Pitch:Khz";
inline constexpr const char* kMode = "Mode";

inline std::shared_ptr<modhost::Library> voltLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/volt_to_khz" +
                                SE_MODULE_SUFFIX);
}

inline std::unique_ptr<Instance> openVolt(const PinValue& mode, float pitch,
                                          int32_t blockSize = 64) {
  auto instance = std::make_unique<Instance>(voltLibrary());
  instance->setPin(kMode, mode);
  instance->setPin(kPitch, PinValue::number(pitch));
  instance->open(44100.0f, blockSize);
  return instance;
}

inline std::vector<modhost::TraceEntry> callsOf(const Instance& instance, Call call) {
  std::vector<modhost::TraceEntry> result;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

// (clock, status) of every sendStatus, in order.
struct Status {
  uint32_t clock;
  int32_t status;
  bool operator==(const Status&) const = default;
};

inline std::vector<Status> statusesOf(const Instance& instance) {
  std::vector<Status> result;
  for (const modhost::TraceEntry& entry : callsOf(instance, Call::sendStatus)) {
    result.push_back({entry.clock, entry.status});
  }
  return result;
}

inline std::vector<uint32_t> sleepClocks(const Instance& instance) {
  std::vector<uint32_t> result;
  for (const modhost::TraceEntry& entry : callsOf(instance, Call::requestSleep)) {
    result.push_back(entry.hostClock);
  }
  return result;
}

// The conversion of an input inside [-3.0, 3.1): index (x + 3) * 5120,
// 512 steps per octave, the step's base and slope and the octave entry as
// floats, the interpolation and scaling in double, the result as a float.
inline float referenceConversion(float x) {
  const double e = (static_cast<double>(x) + 3.0) * 5120.0;
  const auto n = static_cast<int32_t>(e);
  const double frac = e - n;
  const int32_t lo = n % 512;
  const int32_t hi = n / 512;
  const double below = std::exp2(lo / 512.0);
  const double above = std::exp2((lo + 1) / 512.0);
  const auto base = static_cast<float>(below);
  const auto slope = static_cast<float>(above - below);
  const auto octave = static_cast<float>(std::ldexp(0.001375, hi - 30));
  return static_cast<float>((frac * slope + base) * octave);
}

// The exact target, 0.001375 * 2^(10 x).
inline double exactKhz(float x) { return 0.001375 * std::exp2(10.0 * static_cast<double>(x)); }

}  // namespace volt_test
