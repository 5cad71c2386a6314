// Reads a patch file into plain data. The parts a patch shares with a
// scenario (run settings, transport, pin values, events of every form) are
// read by the scenario reader's own parts; this adds the instances, the
// wires, the instance names in pins and events, and the record list.
#include <algorithm>

#include "core/errors.h"
#include "core/json_values.h"
#include "run/patch.h"
#include "run/scenario_reader.h"

namespace modhost {
namespace {

using json = ScenarioReader::Json;

// Shared by the errors for a missing name, a value of the wrong type and a bad character, so that
// the three state one rule.
constexpr const char* kNameExpected = "expected a name of A-Z, a-z, 0-9, _ and -";

// Plain range tests do not depend on the locale, as std::isalnum would. '.' is left out on purpose
// of the split in readPinRef: as no instance name can hold one, the first '.' of a pin reference
// ends the instance name.
bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Reads one patch and is then used up. The shared reader_ gathers settings, transport, events and
// warnings in a Scenario of its own, and read() carries them over into patch_, which receives the
// instances, wires and record list directly.
class PatchReader {
 public:
  PatchReader(const std::string& path, const RunSettingsOverride& override)
      : reader_(path, override) {
    patch_.path = path;
  }

  // The instances have to be read before wires, events and record, because those turn an instance
  // name into its index in patch_.instances at once. The order of the keys in the file does not
  // matter for this.
  Patch read(std::string_view text) {
    const json root = reader_.parseObject(text);
    reader_.checkKeys(root, "",
                      {"sampleRate", "blockSize", "samples", "transport", "instances", "wires",
                       "events", "record", "comment"});
    reader_.readRunSettings(root);
    const Scenario& settings = reader_.scenario();
    patch_.sampleRate = settings.sampleRate;
    patch_.blockSize = settings.blockSize;
    patch_.samples = settings.samples;
    // Without the key the transport the reader's scenario starts with is taken over, so the
    // assignment below is made either way.
    if (root.contains("transport")) reader_.readTransport(root["transport"]);
    patch_.transport = reader_.scenario().transport;
    if (!root.contains("instances"))
      reader_.fail("instances", "missing; expected an array of module instances");
    readInstances(root["instances"]);
    if (root.contains("wires")) readWires(root["wires"]);
    if (root.contains("events")) readEvents(root["events"]);
    if (root.contains("record")) readRecord(root["record"]);
    // Taken over last, so that warnings raised while reading the events are among them.
    for (std::string& warning : reader_.scenario().warnings)
      patch_.warnings.push_back(std::move(warning));
    // patch_ is a member, so without std::move the return would copy it. It is left moved-from,
    // which is why a reader serves for one call.
    return std::move(patch_);
  }

 private:
  // ---- instances

  void readInstances(const json& instances) {
    // An empty array has the right type and only the wrong length, so the message names it by
    // itself instead of through typeName.
    if (!instances.is_array() || instances.empty()) {
      reader_.fail("instances",
                   std::string("expected an array of at least one instance, not ") +
                       (instances.is_array() ? "an empty array" : typeName(instances)));
    }
    for (size_t i = 0; i < instances.size(); ++i) {
      readInstance(instances[i], ScenarioReader::indexKey("instances", i));
    }
  }

  void readInstance(const json& object, const std::string& key) {
    if (!object.is_object())
      reader_.fail(key, std::string("expected an instance object, not ") + typeName(object));
    reader_.checkKeys(object, key,
                      {"name", "module", "pins", "unconnected", "hostPinCount", "comment"});
    PatchInstanceSpec spec;
    spec.key = key;
    const std::string nameKey = ScenarioReader::join(key, "name");
    if (!object.contains("name")) reader_.fail(nameKey, std::string("missing; ") + kNameExpected);
    spec.name = reader_.readText(object["name"], nameKey, kNameExpected);
    // std::all_of is true for an empty range, so the empty name needs its own test.
    if (spec.name.empty() || !std::all_of(spec.name.begin(), spec.name.end(), isNameCharacter)) {
      reader_.fail(nameKey, quote(spec.name) + " is not a name; " + kNameExpected);
    }
    // Only instances read earlier are in the list, so the later of two equal names is the one
    // reported: with the same name at instances[0] and instances[2], the error's key is
    // instances[2].name and its text points to instances[0]. Case counts in the comparison.
    for (const PatchInstanceSpec& other : patch_.instances) {
      if (other.name != spec.name) continue;
      reader_.fail(nameKey, quote(spec.name) + " names " + other.key +
                                " already; expected a name of its own");
    }
    const std::string moduleKey = ScenarioReader::join(key, "module");
    if (!object.contains("module"))
      reader_.fail(moduleKey, "missing; expected a deliverable name or a library path");
    reader_.readModule(object["module"], moduleKey, spec.module, spec.moduleTarget);
    if (object.contains("pins"))
      spec.pins = reader_.readPinValues(object["pins"], ScenarioReader::join(key, "pins"));
    if (object.contains("unconnected")) {
      spec.unconnected =
          reader_.readPinNames(object["unconnected"], ScenarioReader::join(key, "unconnected"));
    }
    if (object.contains("hostPinCount")) {
      spec.hostPinCount = reader_.readHostPinCount(object["hostPinCount"],
                                                   ScenarioReader::join(key, "hostPinCount"));
    }
    // Added only when every field has been read, so the search for an equal name above never meets
    // the instance itself.
    patch_.instances.push_back(std::move(spec));
  }

  std::vector<std::string> instanceNames() const {
    std::vector<std::string> names;
    for (const PatchInstanceSpec& spec : patch_.instances) names.push_back(spec.name);
    return names;
  }

  // Returns the position in file order. It stays valid for the whole patch, as instances are only
  // ever appended and all of them are read before the first lookup. An unknown name ends in fail,
  // which does not return.
  size_t requireInstance(const std::string& key, const std::string& name) const {
    for (size_t i = 0; i < patch_.instances.size(); ++i) {
      if (patch_.instances[i].name == name) return i;
    }
    reader_.fail(key, "unknown instance " + quote(name) + "; expected one of " +
                          quotedList(instanceNames()));
  }

  // For "osc1.Pitch.Fine" the first '.' is at 4, giving the instance "osc1" and the pin
  // "Pitch.Fine"; later dots belong to the pin. The instance must exist already, while the pin
  // name is taken as it stands.
  PatchPinRef readPinRef(const json& value, const std::string& key) const {
    const char* expected = "expected \"instance.pin\"";
    PatchPinRef ref;
    ref.key = key;
    ref.text = reader_.readText(value, key, expected);
    const size_t dot = ref.text.find('.');
    // Rejects text without a '.', with nothing before it (".Pitch") and with nothing after it
    // ("osc1."). An empty pin name would otherwise get through to the binding.
    if (dot == std::string::npos || dot == 0 || dot + 1 == ref.text.size()) {
      reader_.fail(key, quote(ref.text) + " names no instance and pin; " + expected);
    }
    ref.instance = requireInstance(key, ref.text.substr(0, dot));
    ref.pin = ref.text.substr(dot + 1);
    return ref;
  }

  // ---- wires

  void readWires(const json& wires) {
    if (!wires.is_array())
      reader_.fail("wires", std::string("expected an array of wires, not ") + typeName(wires));
    for (size_t i = 0; i < wires.size(); ++i) {
      const std::string key = ScenarioReader::indexKey("wires", i);
      const json& wire = wires[i];
      if (!wire.is_object()) {
        reader_.fail(key, std::string("expected {\"from\": \"instance.pin\", \"to\": "
                                      "\"instance.pin\"}, not ") +
                              typeName(wire));
      }
      reader_.checkKeys(wire, key, {"from", "to", "comment"});
      PatchWireSpec spec;
      spec.key = key;
      // The first letter tells the two sides apart below, 'f' being the output side. "from" comes
      // first, so a wire lacking both keys is reported for that one.
      for (const char* side : {"from", "to"}) {
        const std::string sideKey = ScenarioReader::join(key, side);
        if (!wire.contains(side)) {
          reader_.fail(sideKey, std::string("missing; expected the ") +
                                    (side[0] == 'f' ? "output" : "input") + " as \"instance.pin\"");
        }
        (side[0] == 'f' ? spec.from : spec.to) = readPinRef(wire[side], sideKey);
      }
      patch_.wires.push_back(std::move(spec));
    }
  }

  // ---- events

  void readEvents(const json& events) {
    if (!events.is_array())
      reader_.fail("events", std::string("expected an array of events, not ") + typeName(events));
    // Has to precede the first readEvent, since the key belongs to patches and not to a scenario's
    // events.
    reader_.allowEventKey("instance");
    // Each event's instance and pin, for the events the scenario reader
    // appends for it (a MIDI file: one per message).
    struct Target {
      size_t first = 0;
      std::optional<size_t> instance;
      std::string pinText;
      std::string pin;
    };
    std::vector<Target> targets;
    for (size_t i = 0; i < events.size(); ++i) {
      const std::string key = ScenarioReader::indexKey("events", i);
      Target target;
      // Noted before readEvent appends anything, so it is the index of this entry's first event.
      // If entry 0 gives one event, entry 1 is a MIDI file of three messages and entry 2 gives
      // one, the values are 0, 1 and 4.
      target.first = reader_.scenario().events.size();
      reader_.readEvent(events[i], key);
      readEventTarget(events[i], key, target.instance, target.pinText, target.pin);
      targets.push_back(std::move(target));
    }
    // Comes before the loop below, which moves the events out of the reader.
    reader_.warnEventsPastTheEnd();
    std::vector<ScenarioEvent>& read = reader_.scenario().events;
    for (size_t t = 0; t < targets.size(); ++t) {
      // An entry's events run up to the next entry's first, or to the end for the last one. With
      // firsts 0, 1 and 4 and five events the ranges are [0,1), [1,4) and [4,5). An entry that
      // appended nothing has an empty range.
      const size_t end = t + 1 < targets.size() ? targets[t + 1].first : read.size();
      for (size_t e = targets[t].first; e < end; ++e) {
        PatchEvent event;
        event.instance = targets[t].instance;
        event.pinText = targets[t].pinText;
        event.event = std::move(read[e]);
        // Replaces the pin the scenario reader stored by the name within the instance, "Pitch" for
        // "osc1.Pitch", because each instance is later bound as a scenario of its own. It is empty
        // for events without a pin.
        event.event.pin = targets[t].pin;
        patch_.events.push_back(std::move(event));
      }
    }
    // What is left are moved-from events, of no use to later readers of the scenario.
    read.clear();
  }

  // The event was read as a scenario's: an object with one action, "pin"
  // where the action takes one.
  void readEventTarget(const json& event, const std::string& key, std::optional<size_t>& instance,
                       std::string& pinText, std::string& pin) const {
    const std::string instanceKey = ScenarioReader::join(key, "instance");
    // A pin reference carries its instance already. A second source for it could contradict the
    // first, so the two keys exclude each other.
    if (event.contains("pin")) {
      if (event.contains("instance")) {
        reader_.fail(instanceKey,
                     "not expected with \"pin\", which names its instance (as "
                     "\"osc.Pitch\")");
      }
      const PatchPinRef ref = readPinRef(event["pin"], ScenarioReader::join(key, "pin"));
      instance = ref.instance;
      pinText = ref.text;
      pin = ref.pin;
      return;
    }
    // readEvent has accepted the event before this runs, so with "pin", "resume" and "gui" ruled
    // out the event is a transport change.
    const char* action = event.contains("resume") ? "resume" : event.contains("gui") ? "gui" : "";
    if (*action == '\0') {
      if (event.contains("instance")) {
        reader_.fail(instanceKey,
                     "not expected with \"transport\": the instances share one transport");
      }
      // The instance stays nullopt, which the binding takes as an event for every instance.
      return;
    }
    if (!event.contains("instance")) {
      reader_.fail(instanceKey, std::string("missing; expected the name of the instance \"") +
                                    action + "\" is for");
    }
    instance = requireInstance(
        instanceKey, reader_.readText(event["instance"], instanceKey, "expected an instance name"));
  }

  // ---- record

  void readRecord(const json& list) {
    if (!list.is_array()) {
      reader_.fail("record", std::string("expected an array of outputs as \"instance.pin\", not ") +
                                 typeName(list));
    }
    // Collected aside and assigned at the end even if empty, since an empty list is not the same
    // as a missing key: nullopt stands for every audio and MIDI output.
    std::vector<PatchPinRef> record;
    for (size_t i = 0; i < list.size(); ++i) {
      PatchPinRef ref = readPinRef(list[i], ScenarioReader::indexKey("record", i));
      // Compares what the references resolve to, and names the key of the earlier entry in the
      // message.
      for (const PatchPinRef& other : record) {
        if (other.instance != ref.instance || other.pin != ref.pin) continue;
        reader_.fail(ref.key, quote(ref.text) + " is in the list already (" + other.key +
                                  "); expected each output once");
      }
      record.push_back(std::move(ref));
    }
    patch_.record = std::move(record);
  }

  ScenarioReader reader_;
  Patch patch_;
};

}  // namespace

// No override is given, so the file's own run settings hold.
Patch parsePatch(std::string_view text, const std::string& path) {
  return PatchReader(path, {}).read(text);
}

Patch parsePatch(std::string_view text, const std::string& path,
                 const RunSettingsOverride& override) {
  return PatchReader(path, override).read(text);
}

// The path is passed on for the messages; the text is complete before parsing starts.
Patch readPatch(const std::string& path) { return parsePatch(readScenarioText(path), path); }

namespace {

// Looks for the key "instances" at the top of a document without building it.
class TopLevelKeys {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool hasInstances() const { return objectAtTop_ && hasInstances_; }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) {
    // Tests the depth before this object is counted. In a document that is an array the depth is 1
    // by the time its first object opens, so the flag stays false.
    if (depth_++ == 0) objectAtTop_ = true;
    return true;
  }
  bool key(string_t& name) {
    // Depth 1 is directly inside the outermost object. In {"a": {"instances": []}} the key is met
    // at depth 2 and does not count.
    if (depth_ == 1 && name == "instances") hasInstances_ = true;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    // Arrays count too; otherwise an object inside a top-level array would pass for the document
    // itself.
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    // Makes sax_parse return false instead of throwing, so text that is no JSON is simply no
    // patch.
    return false;
  }

 private:
  // A single value leaves the depth as it is, and the search goes on.
  bool value() { return true; }

  size_t depth_ = 0;
  bool objectAtTop_ = false;
  bool hasInstances_ = false;
};

}  // namespace

bool isPatchText(std::string_view text) {
  TopLevelKeys keys;
  // The whole text has to parse: a file that breaks off after its "instances" key is not taken for
  // a patch.
  return json::sax_parse(text.begin(), text.end(), &keys) && keys.hasInstances();
}

}  // namespace modhost
