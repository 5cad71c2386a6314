// Binding a scenario read as plain data to an instance's pins: the names and
// values the reader took as written meet the module here, once.
#include "run/scenario_binding.h"

#include "core/errors.h"
#include "core/json_values.h"

namespace modhost {
namespace {

// Resolves a scenario's names and values against an instance in one pass, then hands the result to
// an instance in two later steps. ScenarioBinder first settles how many DSP pins the host gives,
// because the name checks that follow read that count, and then fills one BoundScenario with patch
// values, name lists and events. A mismatch leaves as a UsageError with the file and key.
// applyBoundPins belongs before the instance is opened and scheduleBoundEvents after it. Bound
// events point into the scenario's own event vector, so that vector must stay alive and unchanged
// until they are scheduled.
bool takesValue(const PinInfo& pin) { return pin.isInput() && pin.datatype != DT_MIDI; }
bool isAudioInput(const PinInfo& pin) { return pin.isInput() && pin.isAudio(); }
bool isMidiInput(const PinInfo& pin) { return pin.isInput() && pin.datatype == DT_MIDI; }
bool isAudioOutput(const PinInfo& pin) { return pin.isOutput() && pin.isAudio(); }
bool anyPin(const PinInfo&) { return true; }

using PinKind = bool (*)(const PinInfo&);

// Serves one bind() call: it keeps references to the scenario and the instance, gathers the result
// in bound_ and gives that away at the end.
class ScenarioBinder {
 public:
  ScenarioBinder(const Scenario& scenario, const Instance& instance, std::string keyBase,
                 std::string subject)
      : scenario_(scenario),
        instance_(instance),
        keyBase_(std::move(keyBase)),
        subject_(std::move(subject)) {}

  // bindHostPins has to run first. given_ starts at 0, so isGiven would turn down every DSP pin if
  // a name were checked before it.
  BoundScenario bind() {
    bindHostPins();
    for (const auto& [name, value] : scenario_.pins) bindPatchValue(name, value);
    bound_.unconnected =
        requireNames(scenario_.unconnected, key("unconnected"), &anyPin, "a DSP pin");
    // An absent list stays nullopt, which means every audio output; an empty list that is present
    // stays an empty list.
    if (scenario_.record) {
      bound_.record =
          requireNames(*scenario_.record, key("record"), &isAudioOutput, "an audio output");
    }
    bound_.events.reserve(scenario_.events.size());
    for (const ScenarioEvent& event : scenario_.events) bindEvent(event);
    // bound_ is a member, so it is moved out explicitly; without the move the whole result would
    // be copied. The binder is spent afterwards.
    return std::move(bound_);
  }

 private:
  [[noreturn]] void fail(const std::string& key, const std::string& expected) const {
    throw UsageError(scenario_.path, key, expected);
  }

  // A key of the scenario's own (not of an event), below keyBase_.
  std::string key(const std::string& name) const {
    return keyBase_.empty() ? name : keyBase_ + "." + name;
  }

  // The name is quoted inside brackets, so a pin name with a dot or a space still reads as one
  // step of the key, as in pins["Pitch"].
  static std::string entryKey(const std::string& base, const std::string& name) {
    return base + "[" + quote(name) + "]";
  }

  // Sets given_, the bound that isGiven compares DSP indices with. With 5 DSP pins and a
  // hostPinCount of 3, indices 0 to 2 are given and 3 and 4 are refused by name. Without a
  // hostPinCount all pins are given and the bound count stays empty.
  void bindHostPins() {
    const int32_t dspPins = instance_.dspPinCount();
    given_ = dspPins;
    if (!scenario_.hostPinCount) return;
    if (*scenario_.hostPinCount > dspPins) {
      fail(key("hostPinCount"), "expected an integer from 0 to " + std::to_string(dspPins) +
                                    " (the module's DSP pins), not " +
                                    std::to_string(*scenario_.hostPinCount));
    }
    given_ = *scenario_.hostPinCount;
    bound_.hostPinCount = given_;
  }

  // ---- pins

  bool isGiven(const PinInfo& pin) const { return pin.dspIndex < given_; }

  // Lists the names for error messages with the same two tests requirePin applies, so a name
  // offered there is one that would have been accepted.
  std::vector<std::string> dspPinNames(PinKind keep) const {
    std::vector<std::string> names;
    for (const PinInfo& pin : instance_.pins()) {
      if (pin.isDsp() && isGiven(pin) && keep(pin)) names.push_back(pin.name);
    }
    return names;
  }

  // Kept apart from unknownPin because the module does have this pin; it is the scenario's own
  // hostPinCount that leaves it out.
  [[noreturn]] void notGiven(const std::string& key, const PinInfo& pin, PinKind keep) const {
    fail(key, "pin " + quote(pin.name) + " is not among the host's " + std::to_string(given_) +
                  " pins (hostPinCount); expected one of " + quotedList(dspPinNames(keep)));
  }

  [[noreturn]] void unknownPin(const std::string& key, const std::string& name,
                               const std::vector<std::string>& candidates) const {
    fail(key, "unknown pin " + quote(name) + "; expected one of " + quotedList(candidates));
  }

  // A linear search that returns the first match, or nullptr when there is none. The pointer
  // refers to the instance's own list.
  const GuiPin* findGuiPin(const std::string& name) const {
    for (const GuiPin& pin : instance_.guiPins()) {
      if (pin.name == name) return &pin;
    }
    return nullptr;
  }

  // The DSP pin `name` of the kind `keep` accepts.
  const PinInfo& requirePin(const std::string& key, const std::string& name, PinKind keep,
                            const char* kind) const {
    // The order decides the message: first whether the module has the pin, then whether the host
    // gives it, and only then whether it is of the right kind.
    const PinInfo* pin = instance_.findPin(name);
    if (pin == nullptr) unknownPin(key, name, dspPinNames(keep));
    if (!isGiven(*pin)) notGiven(key, *pin, keep);
    if (!keep(*pin)) {
      fail(key, "pin " + quote(name) + " is not " + kind + "; expected one of " +
                    quotedList(dspPinNames(keep)));
    }
    return *pin;
  }

  // Only checks: the names come back as written, since unconnected and record are handed on by
  // name. An entry's error names its position, such as record[1]. A repeated name passes.
  std::vector<std::string> requireNames(const std::vector<std::string>& names,
                                        const std::string& key, PinKind keep,
                                        const char* kind) const {
    for (size_t i = 0; i < names.size(); ++i) {
      requirePin(key + "[" + std::to_string(i) + "]", names[i], keep, kind);
    }
    return names;
  }

  // The value resolved for its pin; a choice number outside the list is
  // kept, with a warning naming the file and the key ("<file>: <key>: ...",
  // as errors are; an event's key names no instance, so its subject does).
  ResolvedValue resolve(const std::string& key, int32_t datatype,
                        const std::vector<ChoiceItem>& items, const std::string& name,
                        const PinValue& value) {
    std::string warning;
    try {
      ResolvedValue resolved = resolvePinValue(datatype, items, value, &warning);
      if (!warning.empty()) {
        // Patch values have keys that begin with keyBase_ or "pins", so they get no subject; event
        // keys are the ones that need it.
        const std::string subject =
            !subject_.empty() && key.starts_with("events[") ? subject_ + ": " : "";
        // The UsageError is built for its text alone and not thrown, which gives a warning the
        // same file and key prefix as an error.
        bound_.warnings.push_back(
            UsageError(scenario_.path, key, subject + "pin " + quote(name) + ": " + warning)
                .what());
      }
      return resolved;
    } catch (const PinValueError& error) {
      // PinValueError knows neither file nor key, so both are added here. fail does not return,
      // hence no return value on this path.
      fail(key, "pin " + quote(name) + ": " + error.what());
    }
  }

  // Looks among the DSP pins first, so a name that both sides use means the DSP pin. A DSP pin
  // that is not given or takes no value is an error at once and is not tried as a GUI pin.
  void bindPatchValue(const std::string& name, const PinValue& value) {
    const std::string key = entryKey(this->key("pins"), name);
    if (const PinInfo* pin = instance_.findPin(name)) {
      if (!isGiven(*pin)) notGiven(key, *pin, &takesValue);
      if (!takesValue(*pin)) {
        fail(key, "pin " + quote(name) + " takes no value; expected one of " +
                      quotedList(dspPinNames(&takesValue)));
      }
      bound_.pins.emplace_back(pin->dspIndex, resolve(key, pin->datatype, pin->items, name, value));
    } else if (const GuiPin* gui = findGuiPin(name)) {
      // Called for its check and its warning; the resolved value is dropped, because GUI pins are
      // set by name with the value as written.
      resolve(key, gui->datatype, {}, name, value);
      bound_.guiPins.emplace_back(name, value);
    } else {
      std::vector<std::string> names = dspPinNames(&takesValue);
      for (const GuiPin& guiPin : instance_.guiPins()) names.push_back(guiPin.name);
      unknownPin(key, name, names);
    }
  }

  // ---- events

  void bindEvent(const ScenarioEvent& event) {
    // Names and values are settled here, while stream, MIDI, transport and GUI contents stay in
    // the scenario and are reached through source.
    BoundEvent bound;
    bound.kind = event.kind;
    bound.at = event.at;
    bound.source = &event;
    const std::string pinKey = event.key + ".pin";
    switch (event.kind) {
      case ScenarioEvent::Kind::value:
        // A value in volts resolves as DT_FSAMPLE with no choice list, whatever the pin itself
        // declares, and its errors name ".volts" in place of ".value".
        if (event.inVolts) {
          bound.pin = requirePin(pinKey, event.pin, &isAudioInput, "an audio input").dspIndex;
          bound.value = resolve(event.key + ".volts", DT_FSAMPLE, {}, event.pin, event.value);
        } else {
          const PinInfo& pin =
              requirePin(pinKey, event.pin, &takesValue, "an input that takes a value");
          bound.pin = pin.dspIndex;
          bound.value =
              resolve(event.key + ".value", pin.datatype, pin.items, pin.name, event.value);
        }
        break;
      case ScenarioEvent::Kind::stream:
        bound.pin = requirePin(pinKey, event.pin, &isAudioInput, "an audio input").dspIndex;
        break;
      case ScenarioEvent::Kind::midi:
        bound.pin = requirePin(pinKey, event.pin, &isMidiInput, "a MIDI input").dspIndex;
        break;
      case ScenarioEvent::Kind::gui:
        for (const auto& [name, value] : event.gui) bindGuiValue(event.key + ".gui", name, value);
        break;
      // These two name no pin and carry no value to resolve, so pin keeps its default of -1.
      case ScenarioEvent::Kind::transport:
      case ScenarioEvent::Kind::resume:
        break;
    }
    bound_.events.push_back(std::move(bound));
  }

  // Checks one GUI change and stores nothing: scheduling reads the names and values from the
  // source event again.
  void bindGuiValue(const std::string& key, const std::string& name, const PinValue& value) {
    const std::string pinKey = entryKey(key, name);
    const GuiPin* pin = findGuiPin(name);
    if (pin == nullptr) {
      std::vector<std::string> names;
      for (const GuiPin& gui : instance_.guiPins()) names.push_back(gui.name);
      fail(pinKey, "unknown GUI pin " + quote(name) +
                       (names.empty() ? std::string("; the module's GUI side declares no pins")
                                      : "; expected one of " + quotedList(names)));
    }
    resolve(pinKey, pin->datatype, {}, name, value);
  }

  const Scenario& scenario_;
  const Instance& instance_;
  std::string keyBase_;
  std::string subject_;
  BoundScenario bound_;
  int32_t given_ = 0;  // the DSP pins the host gives (hostPinCount)
};

}  // namespace

BoundScenario bindScenario(const Scenario& scenario, const Instance& instance,
                           const std::string& keyBase, const std::string& subject) {
  return ScenarioBinder(scenario, instance, keyBase, subject).bind();
}

// The GUI side is requested even if the scenario names no GUI pin, since binding looks names up in
// guiPins(). A transport of nullopt is passed on as it is.
InstanceOptions scenarioInstanceOptions(const Scenario& scenario, int32_t extraRepeatingPins) {
  InstanceOptions options;
  options.extraRepeatingPins = extraRepeatingPins;
  options.transport = scenario.transport;
  options.gui = true;
  return options;
}

// A scenario made in code may leave moduleTarget empty, and then the module name is loaded. A load
// error is thrown again under this scenario's file and the key "module".
std::shared_ptr<Library> loadScenarioLibrary(const Scenario& scenario) {
  try {
    return Library::load(scenario.moduleTarget.empty() ? scenario.module : scenario.moduleTarget);
  } catch (const UsageError& error) {
    throw UsageError(scenario.path, "module", error.expected());
  }
}

// The bound result is discarded and the instance ends with this function. No extra repeating pins
// are added, so only the pins of such an instance are known to the check.
void checkScenarioBinds(const Scenario& scenario) {
  Instance instance(loadScenarioLibrary(scenario), scenarioInstanceOptions(scenario, 0));
  bindScenario(scenario, instance);
}

// The host's pin layout goes in before the values. The two loops use different forms of setPin:
// DSP pins by index with resolved values, GUI pins by name with values as written.
void applyBoundPins(Instance& instance, const BoundScenario& bound) {
  instance.configureHostPins(bound.hostPinCount, bound.unconnected, bound.record);
  for (const auto& [pin, value] : bound.pins) instance.setPin(pin, value);
  for (const auto& [name, value] : bound.guiPins) instance.setPin(name, value);
}

// Counts first, so that room for the queue is reserved once. A stream counts as two entries, a
// value, MIDI or resume event as one, and transport and GUI changes as none: one stream, two
// values and one MIDI message reserve 2 + 2 + 1 = 5.
void scheduleBoundEvents(Instance& instance, const BoundScenario& bound) {
  size_t queued = 0;
  for (const BoundEvent& event : bound.events) {
    if (event.kind == ScenarioEvent::Kind::stream) queued += 2;
    if (event.kind == ScenarioEvent::Kind::value || event.kind == ScenarioEvent::Kind::midi ||
        event.kind == ScenarioEvent::Kind::resume) {
      ++queued;
    }
  }
  instance.reserveEvents(queued);
  for (const BoundEvent& event : bound.events) {
    const ScenarioEvent& source = *event.source;
    switch (event.kind) {
      case ScenarioEvent::Kind::value:
        instance.schedule(event.at, event.pin, event.value);
        break;
      case ScenarioEvent::Kind::stream:
        // Each call makes a new source, so scheduling the same bound scenario on another instance
        // does not share a read position.
        instance.scheduleStream(event.at, event.pin, makeStreamSource(source.stream));
        break;
      case ScenarioEvent::Kind::midi:
        instance.scheduleMidi(event.at, event.pin, source.message);
        break;
      case ScenarioEvent::Kind::transport:
        instance.scheduleTransport(event.at, source.transport);
        break;
      case ScenarioEvent::Kind::resume:
        instance.scheduleResume(event.at, source.resume);
        break;
      case ScenarioEvent::Kind::gui:
        // One event with several GUI pins becomes one scheduled change per pin, all at the same
        // clock.
        for (const auto& [pin, value] : source.gui) instance.scheduleGui(event.at, pin, value);
        break;
    }
  }
}

}  // namespace modhost
