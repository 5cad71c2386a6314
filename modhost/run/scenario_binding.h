// A scenario bound to the pins of an instance: every pin name turned into its
// DSP index and every value resolved for its pin, once, before anything runs.
// The reader (scenario.h) only turns the file into plain data; this is where
// the data meets the module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/pin_values.h"
#include "run/scenario.h"

namespace modhost {

struct BoundEvent {
  ScenarioEvent::Kind kind = ScenarioEvent::Kind::value;
  uint32_t at = 0;
  int32_t pin = -1;                       // DSP index: value, stream, midi
  ResolvedValue value;                    // value
  const ScenarioEvent* source = nullptr;  // the event as read (stream, MIDI, transport, GUI)
};

struct BoundScenario {
  std::optional<int32_t> hostPinCount;
  std::vector<std::string> unconnected;
  std::optional<std::vector<std::string>> record;
  std::vector<std::pair<int32_t, ResolvedValue>> pins;    // DSP patch values
  std::vector<std::pair<std::string, PinValue>> guiPins;  // GUI patch values
  std::vector<BoundEvent> events;                         // in the scenario's order
  // Values kept although they are not in the pin's list, as printed:
  // "<file>: <key>: pin \"Mode\": ...".
  std::vector<std::string> warnings;
};

// Checks every name and value of `scenario` against `instance`'s pins (its
// DSP pins and the GUI pins it described). Throws UsageError naming the
// scenario's file, the key and what was expected. The result points into
// `scenario`, which must outlive it. `keyBase` goes before the keys of the
// scenario's own (pins, unconnected, record, hostPinCount; not the events'),
// for a file that holds the scenario's parts below a key of its own (a
// patch's "instances[2]").
// `subject` ("instance \"osc\" (harmonic_osc)") leads the messages about
// events, whose keys name no instance.
BoundScenario bindScenario(const Scenario& scenario, const Instance& instance,
                           const std::string& keyBase = "", const std::string& subject = "");

// The instance options a scenario asks for, apart from the pins it names:
// the GUI side, the transport, the repeated pins.
InstanceOptions scenarioInstanceOptions(const Scenario& scenario, int32_t extraRepeatingPins);

// Loads the scenario's module (UsageError on the key "module" when it cannot
// be found or loaded).
std::shared_ptr<Library> loadScenarioLibrary(const Scenario& scenario);

// Binds the scenario to a fresh instance of its module and closes it again:
// every name and value checked, nothing run. Throws what bindScenario and
// loading the module throw (UsageError; RunError if the module makes no
// object).
void checkScenarioBinds(const Scenario& scenario);

// Applies a bound scenario to an instance that is not yet open: the host's
// pins, the patch values. open() and scheduleBoundEvents() follow.
void applyBoundPins(Instance& instance, const BoundScenario& bound);
// Queues the bound events on an open instance.
void scheduleBoundEvents(Instance& instance, const BoundScenario& bound);

}  // namespace modhost
