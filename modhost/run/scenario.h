// A scenario: which module to run, how, with which pin values and events (the
// JSON format of docs/scenario.md), read into plain data. The reader checks
// the file's form, its numbers and the files it names; the names and values
// meet the module's pins when the scenario is bound (scenario_binding.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pin_values.h"
#include "core/transport.h"

namespace modhost {

struct ScenarioEvent {
  enum class Kind {
    value,      // "value" or "volts": a static change of an input
    stream,     // "stream": samples streamed into an audio input
    midi,       // "midi", and each channel message of a "midiFile"
    transport,  // "transport": a transport change
    resume,     // "resume": SE_OP_RESUME
    gui         // "gui": GUI pin changes
  };

  Kind kind = Kind::value;
  uint32_t at = 0;
  std::string key;       // where the event is in the file, e.g. "events[3]"
  std::string pin;       // value, stream, midi
  PinValue value;        // value
  bool inVolts = false;  // value: written as "volts", which only audio inputs take
  std::vector<float> stream;
  uint32_t message = 0;  // midi: status | data1 << 8 | data2 << 16
  TransportChange transport;
  int32_t resume = 0;
  std::vector<std::pair<std::string, PinValue>> gui;
};

struct Scenario {
  std::string path;          // the file, for messages ("" for a scenario made in code)
  std::string module;        // deliverable name or library path, as written
  std::string moduleTarget;  // what is loaded: the name, or the path from the scenario's folder
  float sampleRate = 44100.0f;
  int32_t blockSize = 64;
  uint32_t samples = 4096;
  std::vector<std::pair<std::string, PinValue>> pins;  // patch values, in file order
  std::vector<std::string> unconnected;
  std::optional<int32_t> hostPinCount;             // the DSP pins the host gives; nullopt: all
  std::optional<std::vector<std::string>> record;  // nullopt: every audio output
  std::optional<TransportState> transport = TransportState{};  // nullopt: "transport": null
  std::vector<ScenarioEvent> events;  // in file order (a MIDI file's messages in place)
  std::vector<std::string> warnings;  // things worth saying that do not stop the run
};

// Limits the reader enforces.
inline constexpr int32_t kMaxScenarioBlockSize = 65536;
inline constexpr uint32_t kMaxScenarioSamples = 0x7FFFFFFFu;
inline constexpr double kMinScenarioSampleRate = 1.0;
inline constexpr double kMaxScenarioSampleRate = 1000000.0;

// Reads a scenario file into plain data: the JSON, every key, every number
// and the files it names (relative to the scenario's folder), without
// loading the module. Throws UsageError naming the file, the key and what
// was expected.
Scenario readScenario(const std::string& path);
// The same for a scenario held in memory; `path` names it in messages and
// relative paths are taken from its folder.
Scenario parseScenario(std::string_view text, const std::string& path);
// The text of a scenario file; UsageError naming the file if it cannot be
// opened or read.
std::string readScenarioText(const std::string& path);

// Run settings given on the command line (`modhost run --samples N --rate
// HZ`) in place of the file's, as written there; "" keeps the file's. They
// are checked as the file's keys are, and an error names the option
// ("--samples") in place of the file and key.
struct RunSettingsOverride {
  std::string samples;
  std::string sampleRate;
};
Scenario parseScenario(std::string_view text, const std::string& path,
                       const RunSettingsOverride& override);

}  // namespace modhost
