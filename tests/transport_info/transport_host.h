// Driving transport_info through modhost as a host does: a transport state,
// patch values and unwired outputs, and the statuses the module sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/trace.h"
#include "core/transport.h"

namespace transport_test {

using modhost::Call;
using modhost::Instance;
using modhost::PinValue;
using modhost::TraceEntry;
using modhost::TransportChange;
using modhost::TransportState;

inline constexpr const char* kPlay = "Play Status";
inline constexpr const char* kTempo = "Tempo/BPM";
inline constexpr const char* kBar = "BAR";
inline constexpr const char* kBeat = "BEAT";
inline constexpr const char* kFraction = "Beat: Fraction";
inline constexpr const char* kTime = "Time(s)";
inline constexpr const char* kOffset = "Bar Start Offset";
inline constexpr const char* kMode = "Beat Output Mode";

inline const std::vector<std::string>& outputNames() {
  static const std::vector<std::string> names = {kPlay, kTempo, kBar, kBeat, kFraction, kTime};
  return names;
}

// The single-precision 0.1 of the volt scale.
inline constexpr double kTenth = static_cast<double>(0.1f);

inline std::shared_ptr<modhost::Library> transportInfo() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/transport_info" +
                                SE_MODULE_SUFFIX);
}

// A transport at a quarter-note position; the sample position is given so
// that a tempo of 0 or NaN still makes a valid record.
inline TransportState transportAt(double ppq, int32_t numerator = 4, int32_t denominator = 4,
                                  double tempo = 120.0, bool playing = false,
                                  double samplePosition = 0.0) {
  TransportState state;
  state.playing = playing;
  state.tempo = tempo;
  state.numerator = numerator;
  state.denominator = denominator;
  state.ppq = ppq;
  state.samplePosition = samplePosition;
  return state;
}

// How an instance is made and opened: ModuleSetup().host(...).pin(...).rate(...).
struct ModuleSetup {
  std::optional<TransportState> transport = TransportState{};  // nullopt: the host has none
  std::vector<std::pair<std::string, PinValue>> pins;
  std::vector<std::string> unconnected;
  float sampleRate = 44100.0f;
  int32_t blockSize = 64;

  ModuleSetup& host(std::optional<TransportState> state) {
    transport = std::move(state);
    return *this;
  }
  ModuleSetup& pin(std::string name, PinValue value) {
    pins.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ModuleSetup& unwired(std::vector<std::string> names) {
    unconnected = std::move(names);
    return *this;
  }
  ModuleSetup& rate(float value) {
    sampleRate = value;
    return *this;
  }
  ModuleSetup& block(int32_t value) {
    blockSize = value;
    return *this;
  }
};

inline std::unique_ptr<Instance> openModule(const ModuleSetup& setup) {
  modhost::InstanceOptions options;
  options.transport = setup.transport;
  options.unconnected = setup.unconnected;
  auto instance = std::make_unique<Instance>(transportInfo(), std::move(options));
  for (const auto& [pin, value] : setup.pins) instance->setPin(pin, value);
  instance->open(setup.sampleRate, setup.blockSize);
  return instance;
}

inline std::vector<TraceEntry> callsOf(const Instance& instance, Call call) {
  std::vector<TraceEntry> result;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

inline std::vector<TraceEntry> statusesOn(const Instance& instance, std::string_view pin) {
  std::vector<TraceEntry> result;
  for (const TraceEntry& entry : callsOf(instance, Call::sendStatus)) {
    if (entry.pinName == pin) result.push_back(entry);
  }
  return result;
}

// The clocks of the statuses sent on `pin`, each with its status.
inline std::vector<std::pair<uint32_t, int32_t>> statusClocks(const Instance& instance,
                                                              std::string_view pin) {
  std::vector<std::pair<uint32_t, int32_t>> result;
  for (const TraceEntry& entry : statusesOn(instance, pin)) {
    result.emplace_back(entry.clock, entry.status);
  }
  return result;
}

// The first recorded sample of `pin`.
inline float firstSample(const Instance& instance, std::string_view pin) {
  return instance.recordedView(pin).front();
}

}  // namespace transport_test
