// gui.*: the GUI-side object, where the library makes one.
#include "core/errors.h"
#include "core/gui_instance.h"
#include "validate/checks/checks.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// Takes the GUI-side object through one life: it is made and initialised, each declared pin is
// offered a random value that fits its datatype, and the object is closed. Trouble can show up as
// an exception or as an error entry in the trace, so the check looks for both. The trace and the
// clock belong to the check and are handed to the object by address.
PinValue guiValue(Random& random, const GuiPin& pin) {
  switch (pin.datatype) {
    case DT_BOOLEAN:
      return PinValue::boolean(random.chance(0.5));
    case DT_INT:
    case DT_CHOICE:
      return PinValue::number(static_cast<double>(random.between(-100, 100)));
    default:
      return PinValue::number(random.real(-10.0, 10.0));
  }
}

CheckResult lifecycle(ModuleContext& context) {
  if (context.older()) return CheckResult::skip("older form: there is no GUI side");
  Random random = context.random("gui.lifecycle");
  // Trace and clock are declared before gui, so they are destroyed after the object that was given
  // their addresses.
  Trace trace;
  uint32_t clock = 0;
  std::unique_ptr<GuiInstance> gui;
  try {
    // A RunError here means there is no GUI side to test and skips the check; from initialise()
    // on, a std::exception that is not a pin's UsageError fails it.
    gui = std::make_unique<GuiInstance>(context.library(), &trace, &clock);
  } catch (const RunError&) {
    return CheckResult::skip("makeModule(0, 2) gives no GUI-side object");
  }
  int changed = 0;
  int unsuitable = 0;
  try {
    gui->initialise();
    const std::vector<GuiPin> pins = gui->pins();
    for (const GuiPin& pin : pins) {
      try {
        gui->setPin(pin.name, guiValue(random, pin));
        ++changed;
        // Moves on only after an accepted change, so each change is made at its own clock value.
        ++clock;
      } catch (const UsageError&) {
        ++unsuitable;  // a pin the host keeps no number for (a text)
      }
    }
    gui->close();
  } catch (const std::exception& error) {
    return CheckResult::fail(error.what());
  }
  for (const TraceEntry& entry : trace.entries) {
    if (entry.call == Call::error)
      return CheckResult::fail("the host refused a call: " + entry.text);
  }
  std::string text = "initialised, " + std::to_string(gui->pins().size()) + " pin(s) declared, " +
                     std::to_string(changed) + " changed, closed";
  if (unsuitable > 0) text += " (" + std::to_string(unsuitable) + " text pin(s) left alone)";
  return CheckResult::pass(text);
}

constexpr Check kChecks[] = {
    {"gui.lifecycle", kLevelLifecycle,
     "the GUI-side object initialises, takes a change on every declared pin and closes",
     &lifecycle},
};

}  // namespace

std::span<const Check> guiChecks() { return kChecks; }

}  // namespace modhost::checks
