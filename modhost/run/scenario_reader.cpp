// Reads a scenario file into plain data. Every problem becomes one
// UsageError naming the file, the key and what was expected; the names and
// values are checked against the module's pins when the scenario is bound.
#include "run/scenario_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/library.h"
#include "core/trace.h"
#include "run/media_files.h"
#include "run/scenario.h"

namespace modhost {
namespace {

constexpr const char* kClockExpected = "expected a sample clock: an integer from 0 to 4294967295";
constexpr size_t kMaxRampLength = size_t{1} << 28;
// Transport values beyond these are passed on with a warning.
constexpr double kMaxUsualTempo = 10000.0;
constexpr int32_t kMaxUsualSignature = 256;

}  // namespace

namespace fs = std::filesystem;
using json = ScenarioReader::Json;

ScenarioReader::ScenarioReader(const std::string& path)
    : file_(path), folder_(fs::path(path).parent_path()) {
  scenario_.path = path;
}

namespace {

// Builds a document as nlohmann's own parser does, and notes the first key
// that an object holds twice (JSON would keep the last of two equal keys; a
// file must not have any). Its cost is linear in the text: the library's
// parser with a callback looks through the whole enclosing array after each
// element, which makes a long "events" array quadratic.
//
// A scenario's events are not held as a document: the first pass builds
// the rest and only counts the elements of the top-level "events" array
// (their keys still checked for repeats); the second builds one element at a
// time and hands it on, once the rest has been read.
class DocumentBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  using EventSink = std::function<void(json&, size_t)>;

  enum class Events {
    build,  // the whole document
    count,  // all but the elements of the top-level "events" array
    hand    // only those elements, each handed to the sink
  };

  DocumentBuilder(json& root, Events events, EventSink sink = {})
      : root_(root), events_(events), sink_(std::move(sink)) {}

  const std::string& duplicate() const { return duplicate_; }
  size_t eventCount() const { return eventCount_; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(number_integer_t value) { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) { return scalar(value); }
  bool string(string_t& value) { return scalar(std::move(value)); }
  bool binary(binary_t& value) { return scalar(json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    open(json::value_t::object);
    return true;
  }
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    if (frames_.size() == 1) topKey_ = name;
    if (frame.container == nullptr) {
      if (std::find(frame.keys.begin(), frame.keys.end(), name) != frame.keys.end()) {
        noteDuplicate(name);
      } else {
        frame.keys.push_back(name);
      }
      return true;
    }
    json& object = *frame.container;
    // A repeated key's later value replaces the earlier, as in the library.
    if (object.contains(name)) noteDuplicate(name);
    member_ = &object[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    const bool events = frames_.size() == 1 && frames_.back().object && topKey_ == "events";
    open(json::value_t::array);
    if (events) inEvents_ = true;
    return true;
  }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  struct Frame {
    json* container = nullptr;  // null: not built
    bool object = false;
    std::vector<std::string> keys;  // an object not built: its keys so far
  };

  // Whether the value that comes next is built.
  bool building() const {
    const bool inElement = inEvents_ && frames_.size() >= 2;
    switch (events_) {
      case Events::build:
        return true;
      case Events::count:
        return !inElement;
      case Events::hand:
        return inElement;
    }
    return true;
  }

  // Where a value that is built goes: the root, an array's end, or the
  // member named last.
  template <class Value>
  json* place(Value&& value) {
    if (frames_.empty() || frames_.back().container == nullptr) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& container = *frames_.back().container;
    if (container.is_array()) {
      container.emplace_back(std::forward<Value>(value));
      return &container.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }

  template <class Value>
  bool scalar(Value&& value) {
    if (building()) place(std::forward<Value>(value));
    elementDone();
    return true;
  }

  void open(json::value_t type) {
    json* container = building() ? place(type) : nullptr;
    frames_.push_back({container, type == json::value_t::object, {}});
  }

  bool close() {
    frames_.pop_back();
    if (inEvents_ && frames_.size() == 1) {
      inEvents_ = false;  // the events array itself
      return true;
    }
    elementDone();
    return true;
  }

  // A value that has just been completed: an element of the events array
  // if it sits right in it.
  void elementDone() {
    if (!inEvents_ || frames_.size() != 2) return;
    if (events_ == Events::hand) {
      sink_(root_, eventCount_);
      root_ = nullptr;
    }
    ++eventCount_;
  }

  void noteDuplicate(const std::string& name) {
    if (duplicate_.empty()) duplicate_ = name;
  }

  json& root_;
  Events events_;
  EventSink sink_;
  std::vector<Frame> frames_;  // the open objects and arrays, innermost last
  json* member_ = nullptr;     // the member of the innermost object whose value comes next
  std::string topKey_;         // the top-level key being read
  bool inEvents_ = false;      // in the top-level "events" array
  size_t eventCount_ = 0;
  std::string duplicate_;
};

// Parses `text` into `builder`, whose document is `root`; UsageError for
// text that is no JSON, a repeated key or a document that is no object.
void parseDocument(const ScenarioReader& reader, std::string_view text, DocumentBuilder& builder,
                   const json& root) {
  try {
    json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::parse_error& error) {
    reader.fail("", parseErrorText(error, text) + "; expected valid JSON");
  }
  if (!builder.duplicate().empty()) {
    reader.fail(
        "", "key " + quote(builder.duplicate()) + " twice in one object; expected each key once");
  }
  if (!root.is_object()) {
    reader.fail("", std::string("expected a JSON object, not ") + typeName(root));
  }
}

}  // namespace

ScenarioReader::Json ScenarioReader::parseObject(std::string_view text) const {
  json root;
  DocumentBuilder builder(root, DocumentBuilder::Events::build);
  parseDocument(*this, text, builder, root);
  return root;
}

Scenario ScenarioReader::read(std::string_view text) {
  json root;
  DocumentBuilder builder(root, DocumentBuilder::Events::count);
  parseDocument(*this, text, builder, root);
  eventCount_ = builder.eventCount();
  text_ = text;
  checkKeys(root, "",
            {"module", "sampleRate", "blockSize", "samples", "hostPinCount", "pins", "unconnected",
             "record", "transport", "events", "comment"});
  if (!root.contains("module"))
    fail("module", "missing; expected a deliverable name or a library path");
  readModule(root["module"], "module", scenario_.module, scenario_.moduleTarget);
  readRunSettings(root);
  if (root.contains("pins")) scenario_.pins = readPinValues(root["pins"], "pins");
  if (root.contains("unconnected"))
    scenario_.unconnected = readPinNames(root["unconnected"], "unconnected");
  if (root.contains("record")) scenario_.record = readPinNames(root["record"], "record");
  if (root.contains("transport")) readTransport(root["transport"]);
  if (root.contains("events")) readEvents(root["events"]);
  return std::move(scenario_);
}

void ScenarioReader::fail(const std::string& key, const std::string& expected) const {
  throw UsageError(file_, key, expected);
}

std::string ScenarioReader::join(const std::string& base, const std::string& key) {
  return base.empty() ? key : base + "." + key;
}
std::string ScenarioReader::entryKey(const std::string& base, const std::string& name) {
  return base + "[" + quote(name) + "]";
}
std::string ScenarioReader::indexKey(const std::string& base, size_t index) {
  return base + "[" + std::to_string(index) + "]";
}

void ScenarioReader::checkKeys(const json& object, const std::string& key,
                               std::initializer_list<const char*> allowed,
                               const std::vector<std::string>& more) const {
  for (const auto& [name, value] : object.items()) {
    bool known = std::find(more.begin(), more.end(), name) != more.end();
    for (const char* candidate : allowed) known = known || name == candidate;
    if (known) continue;
    std::vector<std::string> names;
    for (const char* candidate : allowed) names.emplace_back(candidate);
    names.insert(names.end(), more.begin(), more.end());
    fail(join(key, name), "unknown key; expected one of " + quotedList(names));
  }
}

int64_t ScenarioReader::readInteger(const json& value, const std::string& key, int64_t lowest,
                                    int64_t highest, const std::string& expected) const {
  const auto number = integralValue(value);
  if (!number || *number < lowest || *number > highest) {
    fail(key, value.is_number() ? expected + ", not " + value.dump()
                                : expected + ", not " + typeName(value));
  }
  return *number;
}

double ScenarioReader::readNumber(const json& value, const std::string& key,
                                  const std::string& expected) const {
  if (!value.is_number()) fail(key, expected + ", not " + typeName(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) fail(key, expected);
  return number;
}

std::string ScenarioReader::readText(const json& value, const std::string& key,
                                     const std::string& expected) const {
  if (!value.is_string()) fail(key, expected + ", not " + typeName(value));
  return value.get<std::string>();
}

std::string ScenarioReader::resolvePath(const std::string& path) const {
  const fs::path given(path);
  return given.is_absolute() || folder_.empty() ? path : (folder_ / given).string();
}

void ScenarioReader::requireFile(const std::string& key, const std::string& path,
                                 const char* kind) const {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) fail(key, "no file \"" + path + "\"; expected " + kind);
}

// ---- module and run settings

void ScenarioReader::readModule(const json& value, const std::string& key, std::string& module,
                                std::string& target) const {
  module = readText(value, key, "expected a deliverable name or a library path");
  if (module.empty()) fail(key, "expected a deliverable name or a library path");
  target = isLibraryPath(module) ? resolvePath(module) : module;
}

void ScenarioReader::readRunSettings(const json& root) {
  if (root.contains("sampleRate")) {
    const double rate = readNumber(root["sampleRate"], "sampleRate",
                                   "expected a sample rate in Hz from 1 to 1000000");
    if (rate < kMinScenarioSampleRate || rate > kMaxScenarioSampleRate) {
      fail("sampleRate",
           "expected a sample rate in Hz from 1 to 1000000, not " + root["sampleRate"].dump());
    }
    scenario_.sampleRate = static_cast<float>(rate);
  }
  if (root.contains("blockSize")) {
    scenario_.blockSize =
        static_cast<int32_t>(readInteger(root["blockSize"], "blockSize", 1, kMaxScenarioBlockSize,
                                         "expected an integer from 1 to 65536"));
  }
  if (root.contains("samples")) {
    scenario_.samples =
        static_cast<uint32_t>(readInteger(root["samples"], "samples", 1, kMaxScenarioSamples,
                                          "expected an integer from 1 to 2147483647"));
  }
  if (root.contains("hostPinCount"))
    scenario_.hostPinCount = readHostPinCount(root["hostPinCount"], "hostPinCount");
}

// Checked against the module's DSP pins when the scenario is bound.
int32_t ScenarioReader::readHostPinCount(const json& value, const std::string& key) const {
  return static_cast<int32_t>(readInteger(
      value, key, 0, INT32_MAX, "expected an integer from 0 to the module's number of DSP pins"));
}

// ---- pins

PinValue ScenarioReader::readValue(const json& value, const std::string& key) const {
  if (value.is_number()) return PinValue::number(value.get<double>());
  if (value.is_string()) return PinValue::text(value.get<std::string>());
  if (value.is_boolean()) return PinValue::boolean(value.get<bool>());
  if (value.is_object()) {
    checkKeys(value, key, {"volts"});
    if (!value.contains("volts")) fail(key, "expected {\"volts\": v}");
    const auto volts = floatValue(value["volts"]);
    if (!volts) fail(join(key, "volts"), "expected a number, \"nan\", \"inf\" or \"-inf\"");
    return PinValue::volts(*volts);
  }
  fail(key, std::string("expected a number, a text, true, false or {\"volts\": v}, not ") +
                typeName(value));
}

std::vector<std::pair<std::string, PinValue>> ScenarioReader::readPinValues(
    const json& pins, const std::string& key) const {
  if (!pins.is_object())
    fail(key, std::string("expected an object of pin names and values, not ") + typeName(pins));
  std::vector<std::pair<std::string, PinValue>> values;
  for (const auto& [name, value] : pins.items()) {
    values.emplace_back(name, readValue(value, entryKey(key, name)));
  }
  return values;
}

std::vector<std::string> ScenarioReader::readPinNames(const json& list,
                                                      const std::string& key) const {
  if (!list.is_array())
    fail(key, std::string("expected an array of pin names, not ") + typeName(list));
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string itemKey = indexKey(key, i);
    names.push_back(readText(list[i], itemKey, "expected a pin name"));
  }
  return names;
}

// ---- transport

// A double of the host's record: any number, or "nan", "inf", "-inf".
double ScenarioReader::readRecordNumber(const json& value, const std::string& key,
                                        const char* what) const {
  const auto number = floatValue(value);
  if (!number) {
    fail(key, std::string("expected ") + what + ": a number, \"nan\", \"inf\" or \"-inf\", not " +
                  (value.is_string() ? value.dump() : std::string(typeName(value))));
  }
  return *number;
}

// An int32 of the host's record.
int32_t ScenarioReader::readRecordInteger(const json& value, const std::string& key,
                                          const char* what) const {
  return static_cast<int32_t>(
      readInteger(value, key, INT32_MIN, INT32_MAX,
                  std::string("expected ") + what + ": an integer from -2147483648 to 2147483647"));
}

// Values no host means are still handed to the module, as a host with a
// fault would; the run says so.
void ScenarioReader::warnTransport(const std::string& key, double value, const char* what) {
  scenario_.warnings.push_back(file_ + ": " + key + ": " + PinValue::number(value).describe() +
                               " is " + what + "; passed on as it stands");
}

TransportChange ScenarioReader::readTransportFields(const json& object, const std::string& key) {
  checkKeys(object, key, {"playing", "tempo", "numerator", "denominator", "ppq", "samplePosition"});
  TransportChange change;
  if (object.contains("playing")) {
    if (!object["playing"].is_boolean()) fail(join(key, "playing"), "expected true or false");
    change.playing = object["playing"].get<bool>();
  }
  if (object.contains("tempo")) {
    const std::string tempoKey = join(key, "tempo");
    const double tempo = readRecordNumber(object["tempo"], tempoKey, "a tempo in BPM");
    // Written so that a NaN warns too.
    if (!(tempo > 0.0 && std::isfinite(tempo))) {
      warnTransport(tempoKey, tempo, "not a positive finite tempo");
    } else if (tempo > kMaxUsualTempo) {
      warnTransport(tempoKey, tempo, "a tempo above 10000 BPM");
    }
    change.tempo = tempo;
  }
  auto readSignature = [&](const char* field, std::optional<int32_t>& target) {
    if (!object.contains(field)) return;
    const std::string fieldKey = join(key, field);
    target = readRecordInteger(object[field], fieldKey, "a time signature's value");
    if (*target < 1 || *target > kMaxUsualSignature)
      warnTransport(fieldKey, *target, "outside the usual 1 to 256");
  };
  readSignature("numerator", change.numerator);
  readSignature("denominator", change.denominator);
  if (object.contains("ppq")) {
    const std::string ppqKey = join(key, "ppq");
    const double ppq = readRecordNumber(object["ppq"], ppqKey, "a quarter-note position");
    if (!std::isfinite(ppq)) warnTransport(ppqKey, ppq, "not a finite position");
    change.ppq = ppq;
  }
  if (object.contains("samplePosition")) {
    const std::string positionKey = join(key, "samplePosition");
    const double position =
        readRecordNumber(object["samplePosition"], positionKey, "a sample position");
    if (!std::isfinite(position)) {
      warnTransport(positionKey, position, "not a finite position");
    } else if (position < 0.0) {
      warnTransport(positionKey, position, "a position before the song's start");
    }
    change.samplePosition = position;
  }
  return change;
}

void ScenarioReader::readTransport(const json& value) {
  if (value.is_null()) {
    scenario_.transport.reset();
    return;
  }
  if (!value.is_object())
    fail("transport", std::string("expected an object or null, not ") + typeName(value));
  const TransportChange change = readTransportFields(value, "transport");
  TransportState state;
  if (change.playing) state.playing = *change.playing;
  if (change.tempo) state.tempo = *change.tempo;
  if (change.numerator) state.numerator = *change.numerator;
  if (change.denominator) state.denominator = *change.denominator;
  if (change.ppq) state.ppq = *change.ppq;
  state.samplePosition = change.samplePosition;
  scenario_.transport = state;
}

// ---- events

// The elements of the array were counted, not kept: the text is read again
// for them, one at a time.
void ScenarioReader::readEvents(const json& events) {
  if (!events.is_array())
    fail("events", std::string("expected an array of events, not ") + typeName(events));
  scenario_.events.reserve(eventCount_);
  json element;
  DocumentBuilder builder(element, DocumentBuilder::Events::hand,
                          [&](json& event, size_t i) { readEvent(event, indexKey("events", i)); });
  json::sax_parse(text_.begin(), text_.end(), &builder);
  warnEventsPastTheEnd();
}

void ScenarioReader::warnEventsPastTheEnd() {
  const uint64_t blocks =
      (uint64_t{scenario_.samples} + static_cast<uint64_t>(scenario_.blockSize) - 1) /
      static_cast<uint64_t>(scenario_.blockSize);
  const uint64_t end = blocks * static_cast<uint64_t>(scenario_.blockSize);
  for (const ScenarioEvent& event : scenario_.events) {
    // Transport and GUI changes wait for the first block start at or after `at`.
    uint64_t effective = event.at;
    if (event.kind == ScenarioEvent::Kind::transport || event.kind == ScenarioEvent::Kind::gui) {
      const auto block = static_cast<uint64_t>(scenario_.blockSize);
      effective = (effective + block - 1) / block * block;
    }
    if (effective >= end) {
      scenario_.warnings.push_back(file_ + ": " + event.key + ": at " + std::to_string(event.at) +
                                   " is past the run's last block (" + std::to_string(end) +
                                   " samples); it is never delivered");
      break;
    }
  }
}

void ScenarioReader::readEvent(const json& event, const std::string& key) {
  if (!event.is_object())
    fail(key, std::string("expected an event object, not ") + typeName(event));
  checkKeys(event, key,
            {"at", "pin", "value", "volts", "stream", "midi", "midiFile", "transport", "resume",
             "gui", "comment"},
            extraEventKeys_);
  static const char* const kActions[] = {"value",    "volts",     "stream", "midi",
                                         "midiFile", "transport", "resume", "gui"};
  std::vector<std::string> actions;
  for (const char* action : kActions) {
    if (event.contains(action)) actions.emplace_back(action);
  }
  if (actions.size() != 1) {
    fail(key,
         (actions.empty() ? std::string("no action")
                          : "both " + quote(actions[0]) + " and " + quote(actions[1])) +
             "; expected exactly one of \"value\", \"volts\", \"stream\", \"midi\", \"midiFile\" "
             "(with \"pin\"), \"transport\", \"resume\", \"gui\"");
  }
  const std::string& action = actions.front();
  if (!event.contains("at")) fail(join(key, "at"), std::string("missing; ") + kClockExpected);
  ScenarioEvent parsed;
  parsed.key = key;
  parsed.at = static_cast<uint32_t>(
      readInteger(event["at"], join(key, "at"), 0, UINT32_MAX, kClockExpected));

  const bool needsPin = action == "value" || action == "volts" || action == "stream" ||
                        action == "midi" || action == "midiFile";
  if (needsPin && !event.contains("pin"))
    fail(join(key, "pin"), "missing; expected the name of the pin \"" + action + "\" is for");
  if (!needsPin && event.contains("pin"))
    fail(join(key, "pin"), "not expected with \"" + action + "\"");
  if (needsPin) parsed.pin = readText(event["pin"], join(key, "pin"), "expected a pin name");
  const std::string actionKey = join(key, action);
  const json& argument = event[action];

  if (action == "value") {
    parsed.kind = ScenarioEvent::Kind::value;
    parsed.value = readValue(argument, actionKey);
  } else if (action == "volts") {
    const auto volts = floatValue(argument);
    if (!volts) fail(actionKey, "expected a number of volts, \"nan\", \"inf\" or \"-inf\"");
    parsed.kind = ScenarioEvent::Kind::value;
    parsed.value = PinValue::volts(*volts);
    parsed.inVolts = true;
  } else if (action == "stream") {
    parsed.kind = ScenarioEvent::Kind::stream;
    parsed.stream = readStream(argument, actionKey);
    if (uint64_t{parsed.at} + parsed.stream.size() > UINT32_MAX)
      fail(actionKey, "the stream runs past the last sample clock");
  } else if (action == "midi") {
    parsed.kind = ScenarioEvent::Kind::midi;
    parsed.message = readMidiBytes(argument, actionKey);
  } else if (action == "midiFile") {
    readMidiFileEvents(parsed, readText(argument, actionKey, "expected the path of a MIDI file"),
                       actionKey);
    return;
  } else if (action == "transport") {
    if (!scenario_.transport)
      fail(actionKey, "\"transport\" is null (the host has none); expected no transport events");
    if (!argument.is_object())
      fail(actionKey, std::string("expected an object, not ") + typeName(argument));
    parsed.kind = ScenarioEvent::Kind::transport;
    parsed.transport = readTransportFields(argument, actionKey);
  } else if (action == "resume") {
    parsed.kind = ScenarioEvent::Kind::resume;
    parsed.resume = static_cast<int32_t>(
        readInteger(argument, actionKey, INT32_MIN, INT32_MAX, "expected an integer argument"));
  } else {
    readGui(parsed, argument, actionKey);
  }
  scenario_.events.push_back(std::move(parsed));
}

std::vector<float> ScenarioReader::readStream(const json& stream, const std::string& key) const {
  std::vector<float> samples;
  if (stream.is_array()) {
    if (stream.empty()) fail(key, "expected at least one sample");
    samples.reserve(stream.size());
    for (size_t i = 0; i < stream.size(); ++i) {
      const auto sample = floatValue(stream[i]);
      if (!sample) fail(indexKey(key, i), "expected a sample value, \"nan\", \"inf\" or \"-inf\"");
      samples.push_back(static_cast<float>(*sample));
    }
    return samples;
  }
  if (!stream.is_object()) {
    fail(key, std::string("expected an array of samples, {\"ramp\": [from, to], \"length\": N} "
                          "or {\"wav\": file}, not ") +
                  typeName(stream));
  }
  if (stream.contains("wav")) {
    checkKeys(stream, key, {"wav"});
    const std::string path =
        resolvePath(readText(stream["wav"], join(key, "wav"), "expected the path of a WAV file"));
    requireFile(join(key, "wav"), path, "a WAV file");
    try {
      WavContents wav = readWav(path);
      if (wav.samples.empty())
        fail(join(key, "wav"), "\"" + path + "\" holds no samples; expected at least one");
      return std::move(wav.samples);
    } catch (const MediaFileError& error) {
      fail(join(key, "wav"),
           "cannot read \"" + path + "\": " + error.what() + "; expected a WAV file");
    }
  }
  checkKeys(stream, key, {"ramp", "length"});
  if (!stream.contains("ramp"))
    fail(key, "expected {\"ramp\": [from, to], \"length\": N} or {\"wav\": file}");
  const json& ramp = stream["ramp"];
  if (!ramp.is_array() || ramp.size() != 2) fail(join(key, "ramp"), "expected [from, to]");
  const double from =
      readNumber(ramp[0], indexKey(join(key, "ramp"), 0), "expected a sample value");
  const double to = readNumber(ramp[1], indexKey(join(key, "ramp"), 1), "expected a sample value");
  if (!stream.contains("length"))
    fail(join(key, "length"), "missing; expected the ramp's length in samples");
  const auto length = static_cast<size_t>(readInteger(stream["length"], join(key, "length"), 1,
                                                      static_cast<int64_t>(kMaxRampLength),
                                                      "expected a length from 1 to 268435456"));
  samples.resize(length);
  for (size_t k = 0; k < length; ++k) {
    samples[k] = static_cast<float>(from + (to - from) * static_cast<double>(k) /
                                               static_cast<double>(length));
  }
  return samples;
}

uint32_t ScenarioReader::readMidiBytes(const json& bytes, const std::string& key) const {
  if (!bytes.is_array() || bytes.empty() || bytes.size() > 3)
    fail(key, "expected an array of 1 to 3 bytes, e.g. [144, 60, 100]");
  uint32_t message = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int64_t byte = i == 0 ? readInteger(bytes[i], indexKey(key, i), 0x80, 0xFF,
                                              "expected a status byte from 128 to 255")
                                : readInteger(bytes[i], indexKey(key, i), 0, 0x7F,
                                              "expected a data byte from 0 to 127");
    message |= static_cast<uint32_t>(byte) << (8 * i);
  }
  const int length = midiMessageLength(static_cast<uint8_t>(message & 0xFF));
  if (static_cast<size_t>(length) != bytes.size()) {
    fail(key, "status byte " + std::to_string(message & 0xFF) + " takes " + std::to_string(length) +
                  (length == 1 ? " byte" : " bytes") + "; expected " + std::to_string(length));
  }
  return message;
}

void ScenarioReader::readMidiFileEvents(const ScenarioEvent& model, const std::string& file,
                                        const std::string& key) {
  const std::string path = resolvePath(file);
  requireFile(key, path, "a Standard MIDI File");
  std::vector<TimedMidiMessage> messages;
  try {
    messages = readMidiFile(path);
  } catch (const MediaFileError& error) {
    fail(key, "cannot read \"" + path + "\": " + error.what() + "; expected a Standard MIDI File");
  }
  for (const TimedMidiMessage& message : messages) {
    const double offset = std::round(message.seconds * static_cast<double>(scenario_.sampleRate));
    const double at = static_cast<double>(model.at) + offset;
    if (at > static_cast<double>(UINT32_MAX))
      fail(key, "the file's messages run past the last sample clock");
    ScenarioEvent midi = model;
    midi.kind = ScenarioEvent::Kind::midi;
    midi.at = static_cast<uint32_t>(at);
    midi.message = message.message;
    scenario_.events.push_back(std::move(midi));
  }
}

void ScenarioReader::readGui(ScenarioEvent& parsed, const json& values,
                             const std::string& key) const {
  if (!values.is_object() || values.empty())
    fail(key, "expected an object of GUI pin names and values");
  parsed.kind = ScenarioEvent::Kind::gui;
  for (const auto& [name, value] : values.items()) {
    parsed.gui.emplace_back(name, readValue(value, entryKey(key, name)));
  }
}

Scenario parseScenario(std::string_view text, const std::string& path) {
  return ScenarioReader(path).read(text);
}

std::string readScenarioText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw UsageError(path, "", std::string("cannot open the file (") + std::strerror(errno) + ")");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw UsageError(path, "", "cannot read the file");
  return std::move(text).str();
}

Scenario readScenario(const std::string& path) {
  return parseScenario(readScenarioText(path), path);
}

}  // namespace modhost
