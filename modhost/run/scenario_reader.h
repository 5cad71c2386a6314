// The scenario reader and its parts. A scenario file is read whole by
// read(); a file built of the same parts (a patch: run settings, transport,
// pin values, events) is read by calling the parts, so that each part is
// read, checked and reported on in one place. Every problem is one
// UsageError naming the file, the key (a JSON path) and what was expected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pin_values.h"
#include "core/transport.h"
#include "run/scenario.h"

namespace modhost {

class ScenarioReader {
 public:
  using Json = nlohmann::ordered_json;

  // `path` names the file in messages; relative paths are taken from its folder.
  explicit ScenarioReader(const std::string& path, RunSettingsOverride override = {});

  // A whole scenario.
  Scenario read(std::string_view text);

  // ---- the parts
  // What has been read so far: the run settings, the transport, the events
  // (each read event appended) and the warnings.
  Scenario& scenario() { return scenario_; }
  [[noreturn]] void fail(const std::string& key, const std::string& expected) const;

  // Valid JSON, each key once per object, an object.
  Json parseObject(std::string_view text) const;
  // Refuses any key of `object` that is neither in `allowed` nor in `more`.
  void checkKeys(const Json& object, const std::string& key,
                 std::initializer_list<const char*> allowed,
                 const std::vector<std::string>& more = {}) const;
  // A key events may have besides a scenario's (checked by the caller).
  void allowEventKey(std::string key) { extraEventKeys_.push_back(std::move(key)); }

  // "sampleRate", "blockSize", "samples" and "hostPinCount" of `root`, and
  // the command line's in place of the file's.
  void readRunSettings(const Json& root);
  int32_t readHostPinCount(const Json& value, const std::string& key) const;
  // A deliverable name or a library path; `target` is what is loaded (a
  // relative path taken from the file's folder).
  void readModule(const Json& value, const std::string& key, std::string& module,
                  std::string& target) const;
  // "transport": an object, or null for a host without one.
  void readTransport(const Json& value);
  // An object of pin names and values, in file order.
  std::vector<std::pair<std::string, PinValue>> readPinValues(const Json& pins,
                                                              const std::string& key) const;
  std::vector<std::string> readPinNames(const Json& list, const std::string& key) const;
  // One event of any form; a MIDI file gives one event per channel message.
  // Its clock conversion uses the sample rate read before.
  void readEvent(const Json& event, const std::string& key);
  // Warns about the first event that no block of the run delivers and the
  // first transport or GUI change that waits for a later block start.
  void warnEventsPastTheEnd();

  int64_t readInteger(const Json& value, const std::string& key, int64_t lowest, int64_t highest,
                      const std::string& expected) const;
  std::string readText(const Json& value, const std::string& key,
                       const std::string& expected) const;

  static std::string join(const std::string& base, const std::string& key);
  static std::string entryKey(const std::string& base, const std::string& name);
  static std::string indexKey(const std::string& base, size_t index);

 private:
  double readNumber(const Json& value, const std::string& key, const std::string& expected) const;
  float readSampleRate(const Json& value, const std::string& key) const;
  uint32_t readSamples(const Json& value, const std::string& key) const;
  void applyOverride(const std::string& text, const char* option, const char* expected,
                     const std::function<void(const Json&)>& read) const;
  std::string resolvePath(const std::string& path) const;
  void requireFile(const std::string& key, const std::string& path, const char* kind) const;
  PinValue readValue(const Json& value, const std::string& key) const;
  double readRecordNumber(const Json& value, const std::string& key, const char* what) const;
  int32_t readRecordInteger(const Json& value, const std::string& key, const char* what) const;
  void warnTransport(const std::string& key, double value, const char* what);
  TransportChange readTransportFields(const Json& object, const std::string& key);
  void readEvents(const Json& events);
  ScenarioStream readStream(const Json& stream, const std::string& key, uint32_t at) const;
  uint32_t readMidiBytes(const Json& bytes, const std::string& key) const;
  void readMidiFileEvents(const ScenarioEvent& model, const std::string& file,
                          const std::string& key);
  void readGui(ScenarioEvent& parsed, const Json& values, const std::string& key) const;

  std::string file_;
  std::filesystem::path folder_;
  RunSettingsOverride override_;
  Scenario scenario_;
  std::vector<std::string> extraEventKeys_;
  // read(): the text, read a second time for the events, and their number.
  std::string_view text_;
  size_t eventCount_ = 0;
};

}  // namespace modhost
