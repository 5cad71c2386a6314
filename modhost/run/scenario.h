// A scenario: which module to run, how, with which pin values and events (the
// JSON format of docs/scenario.md), read into plain data. The reader checks
// the file's form, its numbers and the files it names; the names and values
// meet the module's pins when the scenario is bound (scenario_binding.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/pin_values.h"
#include "core/stream_source.h"
#include "core/transport.h"
#include "run/media_files.h"

namespace modhost {

// The samples of a "stream" event as the file gives them. Only inline
// samples are held; a ramp and a WAV file are produced as the run consumes
// them (makeStreamSource).
struct StreamRamp {
  double from = 0.0;
  double to = 0.0;
  uint32_t length = 1;  // sample k is from + (to - from) x k / length
  bool operator==(const StreamRamp&) const = default;
};
struct StreamWav {
  std::string path;  // as opened (relative to the scenario's folder)
  WavInfo info;      // the stream is the first channel, info.frames long
};
struct ScenarioStream {
  std::variant<std::shared_ptr<const std::vector<float>>, StreamRamp, StreamWav> form;
  uint32_t length() const;
};

// A source producing the stream's samples for one run: shared inline
// samples, a ramp computed as the buffers are filled, a WAV file read block
// by block (opened at the first read).
std::shared_ptr<StreamSource> makeStreamSource(const ScenarioStream& stream);
// Every sample of the stream, for writing it inline (`modhost resolve`).
std::vector<float> streamSamples(const ScenarioStream& stream);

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
  std::string key;        // where the event is in the file, e.g. "events[3]"
  std::string pin;        // value, stream, midi
  PinValue value;         // value
  bool inVolts = false;   // value: written as "volts", which only audio inputs take
  ScenarioStream stream;  // stream
  uint32_t message = 0;   // midi: status | data1 << 8 | data2 << 16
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
// A ramp costs no memory, so it may be as long as a run.
inline constexpr uint32_t kMaxRampLength = kMaxScenarioSamples;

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
