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

// Parses the text in two passes through one SAX builder: the first builds everything but the
// elements of "events", which it only counts, and the second builds one event at a time, has it
// read and drops it. Between the passes the module, run settings, pins and transport go into
// scenario_, because events depend on them: the sample rate places a MIDI file's messages, and a
// null transport rules out transport events. Command-line overrides replace the file's settings
// before that point. Errors stop the reading at the first problem, while warnings collect in
// scenario_. A last step compares event clocks with the run's length.
constexpr const char* kSampleRateExpected = "expected a sample rate in Hz from 1 to 1000000";
// Used both for the file's "samples" and for --samples, so the two report the same range. The
// upper end is kMaxScenarioSamples written out.
constexpr const char* kSamplesExpected = "expected an integer from 1 to 2147483647";
// The range of the uint32_t that ScenarioEvent::at holds.
constexpr const char* kClockExpected = "expected a sample clock: an integer from 0 to 4294967295";
// Transport values beyond these are passed on with a warning.
constexpr double kMaxUsualTempo = 10000.0;
// Applies to numerator and denominator alike; 256 itself passes without a warning.
constexpr int32_t kMaxUsualSignature = 256;

}  // namespace

namespace fs = std::filesystem;
using json = ScenarioReader::Json;

// For "songs/a.json" folder_ is "songs"; for a bare "a.json" it is empty, and resolvePath then
// leaves relative paths as written.
ScenarioReader::ScenarioReader(const std::string& path, RunSettingsOverride override)
    : file_(path), folder_(fs::path(path).parent_path()), override_(std::move(override)) {
  // Kept in the result because binding, which happens later, names the same file in its errors.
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

  // count and hand are complements: a value that one of them builds is skipped by the other, so
  // the two passes together build each value once.
  enum class Events {
    build,  // the whole document
    count,  // all but the elements of the top-level "events" array
    hand    // only those elements, each handed to the sink
  };

  // A sink is needed with hand, where it is called after each element; the other two modes never
  // call it.
  DocumentBuilder(json& root, Events events, EventSink sink = {})
      : root_(root), events_(events), sink_(std::move(sink)) {}

  const std::string& duplicate() const { return duplicate_; }
  // Where the first repeated key is ("events[3].at").
  const std::string& duplicatePath() const { return duplicatePath_; }
  // Elements of the top-level "events" array completed so far. During the second pass this is also
  // the index of the element being built.
  size_t eventCount() const { return eventCount_; }

  // The key path of the value being read. A number JSON cannot hold stops
  // the parser before its value is reported, so the path then names it. The
  // objects under "pins" and "gui" are maps of pin names, written as the
  // reader names them (pins["Pitch"]).
  std::string path() const {
    // Joins the open frames from the outside in. Key "events", then index 3, then key "at" give
    // events[3].at; key "gui" followed by an object with key "Mode" gives gui["Mode"]. An array's
    // index moves on only when an element is complete, so it names the one still being read.
    std::string path;
    for (size_t i = 0; i < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      if (!frame.object) {
        path.append("[").append(std::to_string(frame.index)).append("]");
      } else if (i > 0 && frames_[i - 1].object &&
                 (frames_[i - 1].key == "pins" || frames_[i - 1].key == "gui")) {
        path.append("[").append(quote(frame.key)).append("]");
      } else {
        path.append(path.empty() ? "" : ".").append(frame.key);
      }
    }
    return path;
  }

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
  // Finds repeated keys in two ways: an object that is built is asked directly, one that is
  // skipped keeps a list of its keys. That is how repeats inside events are found in the first
  // pass, before any event is read.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    // Set before the checks below, because noteDuplicate calls path(), which reads it.
    frame.key = name;
    // With one frame open the key belongs to the document itself. start_array needs it to tell the
    // top-level "events" from an array of that name further down.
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
    // The pointer is used only for the value that directly follows this key, before another member
    // could be added and move it.
    member_ = &object[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    // Has to be worked out before open() pushes the array's own frame, while the document's object
    // is still the innermost one.
    const bool events = frames_.size() == 1 && frames_.back().object && topKey_ == "events";
    open(json::value_t::array);
    // The array itself is not an element, so the count pass still puts an empty array in the
    // document. That is how read() sees that "events" is present and readEvents can check its
    // type.
    if (events) inEvents_ = true;
    return true;
  }
  bool end_array() { return close(); }

  // A template so that the throw keeps the exception's concrete type. parseDocument tells a syntax
  // error from a number out of range by that type; thrown through a common base it would lose it.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // One open object or array. Only the innermost container grows while it is open, so the
  // container pointers of the outer frames stay valid.
  struct Frame {
    json* container = nullptr;  // null: not built
    bool object = false;
    std::vector<std::string> keys;  // an object not built: its keys so far
    std::string key;                // an object: the key read last
    size_t index = 0;               // an array: the element being read
  };

  // Whether the value that comes next is built.
  bool building() const {
    // Two open frames are the document's object and the events array, so the value that comes next
    // is an element or lies inside one.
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
    // A null container is met here only in the hand pass, at the start of an element: the array
    // around it is not built, so the element becomes the root. The first value of a document has
    // no frame at all and also becomes the root.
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
    // Nested containers fill this member in place, since open() stores the pointer in the new
    // frame.
    return member_;
  }

  template <class Value>
  bool scalar(Value&& value) {
    // A skipped value still counts as done, or indices and the event count would stand still in
    // the pass that does not build it.
    if (building()) place(std::forward<Value>(value));
    elementDone();
    return true;
  }

  void open(json::value_t type) {
    // A json made from a value_t is an empty value of that type, so this places an empty object or
    // array to be filled. A null pointer marks the frame as skipped and makes key() use the
    // frame's own list.
    json* container = building() ? place(type) : nullptr;
    frames_.push_back({container, type == json::value_t::object, {}, {}, 0});
  }

  bool close() {
    // The frame goes first, so the depth below is that of the surrounding container. Closing an
    // event leaves two frames, closing the events array leaves one.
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
    // Moves the index of the surrounding array on, at whatever depth, for path().
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    // Depth two means the finished value sits directly in the events array. The number in {"at":
    // 5} finishes at depth three and is not counted.
    if (!inEvents_ || frames_.size() != 2) return;
    if (events_ == Events::hand) {
      // The sink sees the index before it is raised, so the first event is 0. Clearing root_
      // afterwards frees the event, which keeps no more than one in memory.
      sink_(root_, eventCount_);
      root_ = nullptr;
    }
    ++eventCount_;
  }

  void noteDuplicate(const std::string& name) {
    // Only the first repeat is kept, and its path is taken now because the open frames change as
    // parsing goes on.
    if (!duplicate_.empty()) return;
    duplicate_ = name;
    duplicatePath_ = path();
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
  std::string duplicatePath_;
};

// The number as written, from the parser's message ("... parsing '1e400'").
std::string numberInMessage(const std::string& what) {
  // Takes the text between the first two apostrophes, so "parsing '1e400'" gives 1e400. Without a
  // pair the result is empty and the caller writes "given" in its place.
  const size_t open = what.find('\'');
  const size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
  if (close == std::string::npos) return "";
  return what.substr(open + 1, close - open - 1);
}

// Parses `text` into `builder`, whose document is `root`; UsageError for
// text that is no JSON, a repeated key or a document that is no object.
void parseDocument(const ScenarioReader& reader, std::string_view text, DocumentBuilder& builder,
                   const json& root) {
  try {
    json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::parse_error& error) {
    // The key is empty because a syntax error concerns the text as a whole and not a value under
    // some key.
    reader.fail("", parseErrorText(error, text) + "; expected valid JSON");
  } catch (const json::out_of_range& error) {
    // 406: a number beyond the range of a double (1e400).
    const std::string number = numberInMessage(error.what());
    reader.fail(builder.path(), "the number " + (number.empty() ? std::string("given") : number) +
                                    " is out of range of a JSON number (at most about 1.8e308 "
                                    "either side of 0); expected a number that fits");
  }
  // Looked at only after the whole text has parsed, so a syntax error further down is reported
  // before a repeated key.
  if (!builder.duplicate().empty()) {
    reader.fail(builder.duplicatePath(), "key " + quote(builder.duplicate()) +
                                             " twice in one object; expected each key once");
  }
  // The outermost value is built in both build and count mode, so its type is known here even when
  // events were skipped.
  if (!root.is_object()) {
    reader.fail("", std::string("expected a JSON object, not ") + typeName(root));
  }
}

}  // namespace

// Builds everything, events included, unlike read(), whose document holds an empty events array.
// The same checks for syntax, repeated keys and a top-level object apply.
ScenarioReader::Json ScenarioReader::parseObject(std::string_view text) const {
  json root;
  DocumentBuilder builder(root, DocumentBuilder::Events::build);
  parseDocument(*this, text, builder, root);
  return root;
}

// The order of the steps matters: run settings and transport must be in scenario_ before
// readEvents, which uses both. scenario_ is moved out at the end, so a reader serves for one read.
Scenario ScenarioReader::read(std::string_view text) {
  json root;
  DocumentBuilder builder(root, DocumentBuilder::Events::count);
  parseDocument(*this, text, builder, root);
  eventCount_ = builder.eventCount();
  text_ = text;
  // Unknown keys are refused before anything is read, so a misspelt "module" is reported as
  // unknown and not as missing. "comment" is allowed and ignored.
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
  // Without the key, record stays nullopt, which means every audio output; an empty array is kept
  // as a list that names none.
  if (root.contains("record")) scenario_.record = readPinNames(root["record"], "record");
  if (root.contains("transport")) readTransport(root["transport"]);
  if (root.contains("events")) readEvents(root["events"]);
  return std::move(scenario_);
}

void ScenarioReader::fail(const std::string& key, const std::string& expected) const {
  throw UsageError(file_, key, expected);
}

// Top-level keys have an empty base and stay bare, so join("", "at") is "at" and join("events[3]",
// "at") is "events[3].at".
std::string ScenarioReader::join(const std::string& base, const std::string& key) {
  return base.empty() ? key : base + "." + key;
}
std::string ScenarioReader::entryKey(const std::string& base, const std::string& name) {
  return base + "[" + quote(name) + "]";
}
std::string ScenarioReader::indexKey(const std::string& base, size_t index) {
  return base + "[" + std::to_string(index) + "]";
}

// Stops at the first key found in neither list. more carries names known only at run time, such as
// extraEventKeys_, and they appear in the message along with the fixed ones.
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
  // Bounds and value are 64 bits wide, so the full int32 and uint32 ranges can be checked before a
  // caller narrows the result; the casts at the call sites then lose nothing. The message shows a
  // number as written in JSON and anything else by its type.
  const auto number = integralValue(value);
  if (!number || *number < lowest || *number > highest) {
    fail(key, value.is_number() ? expected + ", not " + value.dump()
                                : expected + ", not " + typeName(value));
  }
  return *number;
}

// Takes JSON numbers only. The texts "nan" and "inf" are refused here, while readRecordNumber and
// the volts values accept them.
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

// With folder "songs", "kick.wav" becomes the path of kick.wav inside songs. An absolute path
// comes back unchanged.
std::string ScenarioReader::resolvePath(const std::string& path) const {
  const fs::path given(path);
  return given.is_absolute() || folder_.empty() ? path : (folder_ / given).string();
}

void ScenarioReader::requireFile(const std::string& key, const std::string& path,
                                 const char* kind) const {
  // With an error_code the query does not throw: a path that cannot be examined counts as no file
  // and gives the usual message with its key. A folder is refused too.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) fail(key, "no file \"" + path + "\"; expected " + kind);
}

// ---- module and run settings

void ScenarioReader::readModule(const json& value, const std::string& key, std::string& module,
                                std::string& target) const {
  // Two results: module keeps the text as written, target is what gets loaded. Only a library path
  // is taken from the scenario's folder; a deliverable name goes through untouched.
  module = readText(value, key, "expected a deliverable name or a library path");
  if (module.empty()) fail(key, "expected a deliverable name or a library path");
  target = isLibraryPath(module) ? resolvePath(module) : module;
}

float ScenarioReader::readSampleRate(const json& value, const std::string& key) const {
  // The range is checked on the double, before the value is rounded to a float.
  const double rate = readNumber(value, key, kSampleRateExpected);
  if (rate < kMinScenarioSampleRate || rate > kMaxScenarioSampleRate)
    fail(key, std::string(kSampleRateExpected) + ", not " + value.dump());
  return static_cast<float>(rate);
}

uint32_t ScenarioReader::readSamples(const json& value, const std::string& key) const {
  return static_cast<uint32_t>(readInteger(value, key, 1, kMaxScenarioSamples, kSamplesExpected));
}

// A command-line value read as the file's key would be; its errors name
// the option alone ("modhost: --samples: expected ...").
void ScenarioReader::applyOverride(const std::string& text, const char* option,
                                   const char* expected,
                                   const std::function<void(const json&)>& read) const {
  // An empty text means the option was not given, so the file's value or the default stays.
  if (text.empty()) return;
  // With exceptions turned off, text that is no JSON gives a discarded value, which is not a
  // number. So "4096x" and "true" both end in the error below.
  const json value = json::parse(text, nullptr, false);
  if (!value.is_number())
    throw UsageError("", option, std::string(expected) + ", not " + quote(text));
  // The functions passed in report through fail, which puts the scenario's file first. Only the
  // expected part is kept, and it is thrown again under the option.
  try {
    read(value);
  } catch (const UsageError& error) {
    throw UsageError("", option, error.expected());
  }
}

// The file's settings are read and checked first even when an option replaces them, so a bad
// "samples" in the file is an error despite --samples.
void ScenarioReader::readRunSettings(const json& root) {
  if (root.contains("sampleRate"))
    scenario_.sampleRate = readSampleRate(root["sampleRate"], "sampleRate");
  if (root.contains("blockSize")) {
    scenario_.blockSize =
        static_cast<int32_t>(readInteger(root["blockSize"], "blockSize", 1, kMaxScenarioBlockSize,
                                         "expected an integer from 1 to 65536"));
  }
  if (root.contains("samples")) scenario_.samples = readSamples(root["samples"], "samples");
  if (root.contains("hostPinCount"))
    scenario_.hostPinCount = readHostPinCount(root["hostPinCount"], "hostPinCount");
  // Replaces the rate before the events are read, so that the messages of a MIDI file are placed
  // at the rate the run will use.
  applyOverride(override_.sampleRate, "--rate", kSampleRateExpected, [this](const json& value) {
    scenario_.sampleRate = readSampleRate(value, "--rate");
  });
  // The warnings about events past the end also use this count, because they are worked out last.
  applyOverride(override_.samples, "--samples", kSamplesExpected,
                [this](const json& value) { scenario_.samples = readSamples(value, "--samples"); });
}

// Checked against the module's DSP pins when the scenario is bound.
int32_t ScenarioReader::readHostPinCount(const json& value, const std::string& key) const {
  return static_cast<int32_t>(readInteger(
      value, key, 0, INT32_MAX, "expected an integer from 0 to the module's number of DSP pins"));
}

// ---- pins

PinValue ScenarioReader::readValue(const json& value, const std::string& key) const {
  // Keeps the kind of value as written, number, text or boolean, without judging whether it suits
  // the pin; the pin's datatype is not known yet.
  if (value.is_number()) return PinValue::number(value.get<double>());
  if (value.is_string()) return PinValue::text(value.get<std::string>());
  if (value.is_boolean()) return PinValue::boolean(value.get<bool>());
  if (value.is_object()) {
    // volts is the only key such an object may have, so anything beside it is an unknown key. An
    // empty object passes this test and is caught by the next one.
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
  // Names are not checked here beyond being keys. An empty object gives an empty list, which is
  // allowed.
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
  // Walks by index so that an entry that is no text is named by position, such as record[2]. Empty
  // lists and repeated names are accepted.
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
    // A wrong text is shown as written, which helps with a misspelt "inf"; other types are named
    // only by type.
    fail(key, std::string("expected ") + what + ": a number, \"nan\", \"inf\" or \"-inf\", not " +
                  (value.is_string() ? value.dump() : std::string(typeName(value))));
  }
  return *number;
}

// An int32 of the host's record.
int32_t ScenarioReader::readRecordInteger(const json& value, const std::string& key,
                                          const char* what) const {
  // The whole int32 range is accepted. Values that are merely unusual get a warning later instead
  // of an error here.
  return static_cast<int32_t>(
      readInteger(value, key, INT32_MIN, INT32_MAX,
                  std::string("expected ") + what + ": an integer from -2147483648 to 2147483647"));
}

// Values no host means are still handed to the module, as a host with a
// fault would; the run says so.
void ScenarioReader::warnTransport(const std::string& key, double value, const char* what) {
  // Adds to the warnings and lets reading go on. The value is described through PinValue, as it
  // need not be finite.
  scenario_.warnings.push_back(file_ + ": " + key + ": " + PinValue::number(value).describe() +
                               " is " + what + "; passed on as it stands");
}

// Reads both the scenario's "transport" and transport events. Each field is optional and stays
// unset when its key is absent, so {"tempo": 140} changes the tempo and nothing else.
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
      // Zero, negative, NaN and infinite tempos all take this branch, so an infinite one is not
      // described as merely above 10000.
      warnTransport(tempoKey, tempo, "not a positive finite tempo");
    } else if (tempo > kMaxUsualTempo) {
      warnTransport(tempoKey, tempo, "a tempo above 10000 BPM");
    }
    change.tempo = tempo;
  }
  // Shared by both halves of the signature. The value is stored before it is judged, so 0 or 300
  // is passed on along with its warning.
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
    // A negative quarter-note position draws no warning, unlike a negative sample position below.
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

// null clears the default transport, and readEvent then refuses transport events. An empty object
// is different: it keeps a transport with all its defaults.
void ScenarioReader::readTransport(const json& value) {
  if (value.is_null()) {
    scenario_.transport.reset();
    return;
  }
  if (!value.is_object())
    fail("transport", std::string("expected an object or null, not ") + typeName(value));
  const TransportChange change = readTransportFields(value, "transport");
  TransportState state;
  // Fields that were given replace the defaults of TransportState one by one; the rest keep them.
  if (change.playing) state.playing = *change.playing;
  if (change.tempo) state.tempo = *change.tempo;
  if (change.numerator) state.numerator = *change.numerator;
  if (change.denominator) state.denominator = *change.denominator;
  if (change.ppq) state.ppq = *change.ppq;
  // Copied without a test, so that an absent position stays absent in the state.
  state.samplePosition = change.samplePosition;
  scenario_.transport = state;
}

// ---- events

// The elements of the array were counted, not kept: the text is read again
// for them, one at a time.
void ScenarioReader::readEvents(const json& events) {
  // The array passed in is always empty here, as its elements were skipped; it serves only to tell
  // whether "events" is an array.
  if (!events.is_array())
    fail("events", std::string("expected an array of events, not ") + typeName(events));
  // One slot for each element of the array. A "midiFile" element can add more events than that,
  // and the vector then grows.
  scenario_.events.reserve(eventCount_);
  json element;
  // element is reused for each event, and the reference given to readEvent is good only during
  // that call.
  DocumentBuilder builder(element, DocumentBuilder::Events::hand,
                          [&](json& event, size_t i) { readEvent(event, indexKey("events", i)); });
  // No syntax errors are caught here because the same text has already parsed once. A UsageError
  // from readEvent passes straight through the parser and ends the reading.
  json::sax_parse(text_.begin(), text_.end(), &builder);
  warnEventsPastTheEnd();
}

// A transport or GUI change waits for the first block start at or after
// its clock; every other event is delivered at its clock. One warning for
// the first event no block delivers, one for the first change that waits,
// each with the number of others like it.
void ScenarioReader::warnEventsPastTheEnd() {
  // 64 bits, because rounding up a clock near 4294967295 would overflow 32.
  const auto block = static_cast<uint64_t>(scenario_.blockSize);
  // Rounds up to whole blocks: 100 samples in blocks of 64 give (100 + 63) / 64 = 2 blocks, so end
  // is 128 and the last block runs from 64 to 127.
  const uint64_t blocks = (uint64_t{scenario_.samples} + block - 1) / block;
  // The run computes whole blocks: the last one ends at `end`, even where
  // "samples" ends inside it.
  const uint64_t end = blocks * block;
  const std::string lastBlock = "the run's last block, " + std::to_string(end - block) + " to " +
                                std::to_string(end - 1) + " (blocks of " + std::to_string(block) +
                                ")";
  auto waits = [](const ScenarioEvent& event) {
    return event.kind == ScenarioEvent::Kind::transport || event.kind == ScenarioEvent::Kind::gui;
  };
  auto effectiveClock = [&](const ScenarioEvent& event) {
    // Rounds a waiting change up to a block start. With blocks of 64, clock 64 stays 64 and clock
    // 65 becomes 128; events that do not wait keep their clock.
    return waits(event) ? (uint64_t{event.at} + block - 1) / block * block : uint64_t{event.at};
  };
  const ScenarioEvent* firstLost = nullptr;
  const ScenarioEvent* firstDelayed = nullptr;
  size_t lost = 0;
  size_t delayed = 0;
  for (const ScenarioEvent& event : scenario_.events) {
    const uint64_t effective = effectiveClock(event);
    // With end at 128, a value event at 127 is still delivered, while a GUI change at 65 moves to
    // 128 and is lost. A GUI change at 10 moves to 64 and counts only as delayed.
    if (effective >= end) {
      // Only the first is remembered, the rest are counted. The pointer stays valid because the
      // events vector is no longer changed.
      if (lost++ == 0) firstLost = &event;
    } else if (effective != event.at) {
      if (delayed++ == 0) firstDelayed = &event;
    }
  }
  auto changeText = [](const ScenarioEvent& event) {
    return std::string(event.kind == ScenarioEvent::Kind::gui ? "the GUI change"
                                                              : "the transport change") +
           " at " + std::to_string(event.at);
  };
  // Receives the count without the event already described, so a single case adds nothing to the
  // message.
  auto more = [](size_t others) {
    if (others == 0) return std::string();
    return "; the same holds for " + std::to_string(others) + " more event" +
           (others == 1 ? "" : "s") + " of the file";
  };
  if (firstLost != nullptr) {
    const ScenarioEvent& event = *firstLost;
    // A change that waits may lie inside the run by its own clock, so its message also gives the
    // block start it was moved to.
    const std::string what = waits(event)
                                 ? changeText(event) + " waits for the next block start, " +
                                       std::to_string(effectiveClock(event)) + ", which is after " +
                                       lastBlock + "; it never takes effect"
                                 : "the event at " + std::to_string(event.at) + " comes after " +
                                       lastBlock + "; it is never delivered";
    scenario_.warnings.push_back(file_ + ": " + event.key + ": " + what + more(lost - 1));
  }
  if (firstDelayed != nullptr) {
    const ScenarioEvent& event = *firstDelayed;
    scenario_.warnings.push_back(file_ + ": " + event.key + ": " + changeText(event) +
                                 " takes effect at the next block start, " +
                                 std::to_string(effectiveClock(event)) + " (blocks of " +
                                 std::to_string(block) + ")" + more(delayed - 1));
  }
}

// Checks the event's form before its content: type, keys, exactly one action, the clock, then the
// pin. Only after that is the action's argument read. Each kind except midiFile adds one event to
// scenario_.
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
  // With several actions the message names the first two in the order of kActions, not of the
  // file: an event with "gui" and "value" is reported as both "value" and "gui".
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

  // These five act on one named pin. The other three refuse a "pin" key, so a pin that would have
  // no effect is not silently ignored.
  const bool needsPin = action == "value" || action == "volts" || action == "stream" ||
                        action == "midi" || action == "midiFile";
  if (needsPin && !event.contains("pin"))
    fail(join(key, "pin"), "missing; expected the name of the pin \"" + action + "\" is for");
  if (!needsPin && event.contains("pin"))
    fail(join(key, "pin"), "not expected with \"" + action + "\"");
  if (needsPin) parsed.pin = readText(event["pin"], join(key, "pin"), "expected a pin name");
  const std::string actionKey = join(key, action);
  // Indexing a const json requires the key to exist. It does, since action was taken from the keys
  // found above.
  const json& argument = event[action];

  if (action == "value") {
    parsed.kind = ScenarioEvent::Kind::value;
    parsed.value = readValue(argument, actionKey);
  } else if (action == "volts") {
    const auto volts = floatValue(argument);
    if (!volts) fail(actionKey, "expected a number of volts, \"nan\", \"inf\" or \"-inf\"");
    parsed.kind = ScenarioEvent::Kind::value;
    parsed.value = PinValue::volts(*volts);
    // Makes the binder insist on an audio input for this event; kind is the same as for a plain
    // value.
    parsed.inVolts = true;
  } else if (action == "stream") {
    parsed.kind = ScenarioEvent::Kind::stream;
    parsed.stream = readStream(argument, actionKey, parsed.at);
  } else if (action == "midi") {
    parsed.kind = ScenarioEvent::Kind::midi;
    parsed.message = readMidiBytes(argument, actionKey);
  } else if (action == "midiFile") {
    // parsed serves as the model for the file's messages, which are added there. The return keeps
    // the model itself from being added as one more event.
    readMidiFileEvents(parsed, readText(argument, actionKey, "expected the path of a MIDI file"),
                       actionKey);
    return;
  } else if (action == "transport") {
    // Works because read() handles "transport" before the events; the key's place in the file
    // makes no difference.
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

// The stream as described; a ramp's and a WAV file's samples are produced
// during the run, so only their numbers and the file's header and first and
// last frames are checked here.
ScenarioStream ScenarioReader::readStream(const json& stream, const std::string& key,
                                          uint32_t at) const {
  ScenarioStream parsed;
  // Shared by all three forms and computed in 64 bits. A stream at 4294967290 may be 5 samples
  // long, as the sum is then 4294967295; with 6 it is refused.
  auto requireFits = [&](uint64_t length) {
    if (uint64_t{at} + length > UINT32_MAX) fail(key, "the stream runs past the last sample clock");
  };
  if (stream.is_array()) {
    if (stream.empty()) fail(key, "expected at least one sample");
    std::vector<float> samples;
    samples.reserve(stream.size());
    for (size_t i = 0; i < stream.size(); ++i) {
      const auto sample = floatValue(stream[i]);
      if (!sample) fail(indexKey(key, i), "expected a sample value, \"nan\", \"inf\" or \"-inf\"");
      // Tested before the cast, because converting a double beyond a float's range is undefined in
      // C++. A sample of 1e39 is reported with its index.
      if (!fitsFloat(*sample)) {
        fail(indexKey(key, i), "expected a sample value, not " + stream[i].dump() +
                                   ", which is beyond a float's range (about 3.4e38 either side "
                                   "of 0)");
      }
      samples.push_back(static_cast<float>(*sample));
    }
    requireFits(samples.size());
    // Held by a shared pointer to const data, so copying the event does not copy the samples.
    parsed.form = std::make_shared<const std::vector<float>>(std::move(samples));
    return parsed;
  }
  if (!stream.is_object()) {
    fail(key, std::string("expected an array of samples, {\"ramp\": [from, to], \"length\": N} "
                          "or {\"wav\": file}, not ") +
                  typeName(stream));
  }
  if (stream.contains("wav")) {
    // Allows "wav" alone: a "length" or "ramp" beside it is an unknown key and is not silently
    // ignored.
    checkKeys(stream, key, {"wav"});
    const std::string path =
        resolvePath(readText(stream["wav"], join(key, "wav"), "expected the path of a WAV file"));
    // Checked ahead of inspectWav, so a missing file and a file that cannot be read as WAV get
    // different messages.
    requireFile(join(key, "wav"), path, "a WAV file");
    StreamWav wav;
    wav.path = path;
    try {
      wav.info = inspectWav(path);
    } catch (const MediaFileError& error) {
      fail(join(key, "wav"),
           "cannot read \"" + path + "\": " + error.what() + "; expected a WAV file");
    }
    // An inline stream and a ramp also need at least one sample, so a stream is never empty
    // whatever its form.
    if (wav.info.frames == 0)
      fail(join(key, "wav"), "\"" + path + "\" holds no samples; expected at least one");
    requireFits(static_cast<uint64_t>(wav.info.frames));
    parsed.form = std::move(wav);
    return parsed;
  }
  checkKeys(stream, key, {"ramp", "length"});
  if (!stream.contains("ramp"))
    fail(key, "expected {\"ramp\": [from, to], \"length\": N} or {\"wav\": file}");
  const json& ramp = stream["ramp"];
  // Exactly two numbers; both must be plain numbers, as readNumber refuses "nan" and "inf".
  if (!ramp.is_array() || ramp.size() != 2) fail(join(key, "ramp"), "expected [from, to]");
  StreamRamp parsedRamp;
  parsedRamp.from = readNumber(ramp[0], indexKey(join(key, "ramp"), 0), "expected a sample value");
  parsedRamp.to = readNumber(ramp[1], indexKey(join(key, "ramp"), 1), "expected a sample value");
  if (!stream.contains("length"))
    fail(join(key, "length"), "missing; expected the ramp's length in samples");
  // The lower bound of 1 matters because the length is the divisor of the ramp. From 0 to 1 over 4
  // samples it gives 0, 0.25, 0.5 and 0.75, so the end value itself is not reached.
  parsedRamp.length = static_cast<uint32_t>(
      readInteger(stream["length"], join(key, "length"), 1, kMaxRampLength,
                  "expected a length from 1 to " + std::to_string(kMaxRampLength)));
  requireFits(parsedRamp.length);
  parsed.form = parsedRamp;
  return parsed;
}

uint32_t ScenarioReader::readMidiBytes(const json& bytes, const std::string& key) const {
  if (!bytes.is_array() || bytes.empty() || bytes.size() > 3)
    fail(key, "expected an array of 1 to 3 bytes, e.g. [144, 60, 100]");
  uint32_t message = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the first byte may have the top bit set, and it must have it: 128 to 255 for the
    // status, 0 to 127 for data.
    const int64_t byte = i == 0 ? readInteger(bytes[i], indexKey(key, i), 0x80, 0xFF,
                                              "expected a status byte from 128 to 255")
                                : readInteger(bytes[i], indexKey(key, i), 0, 0x7F,
                                              "expected a data byte from 0 to 127");
    // Packs the first byte lowest: [144, 60, 100] gives 0x90 | 0x3C << 8 | 0x64 << 16 = 0x643C90.
    message |= static_cast<uint32_t>(byte) << (8 * i);
  }
  // The status byte fixes the length, so a wrong count is refused and not padded or cut. A program
  // change such as [192, 5, 0] has one byte too many.
  const int length = midiMessageLength(static_cast<uint8_t>(message & 0xFF));
  if (static_cast<size_t>(length) != bytes.size()) {
    fail(key, "status byte " + std::to_string(message & 0xFF) + " takes " + std::to_string(length) +
                  (length == 1 ? " byte" : " bytes") + "; expected " + std::to_string(length));
  }
  return message;
}

void ScenarioReader::readMidiFileEvents(const ScenarioEvent& model, const std::string& file,
                                        const std::string& key) {
  // Turns one "midiFile" event into one MIDI event per message, with the event's own clock as the
  // start of the file. A file without messages adds nothing.
  const std::string path = resolvePath(file);
  requireFile(key, path, "a Standard MIDI File");
  std::vector<TimedMidiMessage> messages;
  try {
    messages = readMidiFile(path);
  } catch (const MediaFileError& error) {
    fail(key, "cannot read \"" + path + "\": " + error.what() + "; expected a Standard MIDI File");
  }
  for (const TimedMidiMessage& message : messages) {
    // Rounds to the nearest sample at the run's rate. With the event at 1000 and 44100 Hz, a
    // message at 0.5 s gets offset 22050 and clock 23050.
    const double offset = std::round(message.seconds * static_cast<double>(scenario_.sampleRate));
    const double at = static_cast<double>(model.at) + offset;
    // Compared as a double before the cast, since converting a value beyond uint32_t is undefined.
    if (at > static_cast<double>(UINT32_MAX))
      fail(key, "the file's messages run past the last sample clock");
    // The copy carries pin and key over, so later errors and warnings about a message name the
    // midiFile event it came from.
    ScenarioEvent midi = model;
    midi.kind = ScenarioEvent::Kind::midi;
    midi.at = static_cast<uint32_t>(at);
    midi.message = message.message;
    scenario_.events.push_back(std::move(midi));
  }
}

void ScenarioReader::readGui(ScenarioEvent& parsed, const json& values,
                             const std::string& key) const {
  // An event that changes nothing is refused, unlike an empty top-level "pins".
  if (!values.is_object() || values.empty())
    fail(key, "expected an object of GUI pin names and values");
  parsed.kind = ScenarioEvent::Kind::gui;
  for (const auto& [name, value] : values.items()) {
    // The key quotes the pin name, as in events[0].gui["Mode"], which matches the form the binder
    // uses for the same value.
    parsed.gui.emplace_back(name, readValue(value, entryKey(key, name)));
  }
}

// No file is opened for the text itself, but path still decides the folder that WAV, MIDI and
// library paths are taken from.
Scenario parseScenario(std::string_view text, const std::string& path) {
  return ScenarioReader(path).read(text);
}

Scenario parseScenario(std::string_view text, const std::string& path,
                       const RunSettingsOverride& override) {
  return ScenarioReader(path, override).read(text);
}

std::string readScenarioText(const std::string& path) {
  // Binary mode keeps the bytes as they are, without newline conversion, so positions in a parse
  // error match the file.
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw UsageError(path, "", std::string("cannot open the file (") + std::strerror(errno) + ")");
  std::ostringstream text;
  // Copies the whole file at once. An empty file gives an empty text, which the parser then
  // refuses as invalid JSON.
  text << file.rdbuf();
  if (file.bad()) throw UsageError(path, "", "cannot read the file");
  // Called on an rvalue, str() can hand over its buffer instead of copying a text that may be
  // long.
  return std::move(text).str();
}

// The path is used twice, to open the file and as the name and folder for messages and relative
// paths.
Scenario readScenario(const std::string& path) {
  return parseScenario(readScenarioText(path), path);
}

}  // namespace modhost
