/*
 * Hosts a module's GUI-side object and answers the calls it makes back. Patch values are stored
 * first, initialise() then lets the object declare its pins through hostCallback, and each
 * declared pin picks up its stored value. Afterwards setPin() changes a value and notifies the
 * object, which can read or write pin values through the same callback. The host calls are traced
 * with the clock the owner supplies, so the trace and the clock must outlive the instance.
 */
#include "core/gui_instance.h"

#include <cstring>

#include "core/errors.h"
#include "core/host_call_scope.h"
#include "core/pin_info.h"

namespace modhost {

GuiInstance::GuiInstance(std::shared_ptr<Library> library, Trace* trace, const uint32_t* clock)
    : library_(std::move(library)), trace_(trace), clock_(clock) {
  if (library_->form() == LibraryForm::current) {
    // `this` is handed over as the host value, which hostCallback reads back from the record to
    // find the instance.
    record_ = library_->makeModule()(0, SE_TYPE_GUI, &GuiInstance::hostCallback, this);
  }
  // For a library of the older form record_ is still null here, so it ends in the same error.
  if (record_ == nullptr || record_->dispatcher == nullptr) {
    record_ = nullptr;
    throw RunError("module \"" + library_->name() + "\" made no GUI-side object");
  }
}

GuiInstance::~GuiInstance() { close(); }

void GuiInstance::close() {
  if (record_ == nullptr) return;
  SEModuleRecord* record = record_;
  // Cleared before the call, so a second close(), such as the destructor's, does nothing.
  record_ = nullptr;
  record->dispatcher(record, SE_GUI_OP_CLOSE, 0, 0, nullptr, 0.0f);
}

void GuiInstance::setPatchValue(std::string name, PinValue value) {
  // patch_ and patchUsed_ run in parallel: entry i of one describes entry i of the other.
  patch_.emplace_back(std::move(name), std::move(value));
  patchUsed_.push_back(false);
}

void GuiInstance::initialise(bool alreadyDeclared) {
  if (record_ != nullptr) {
    record_->dispatcher(record_, SE_GUI_OP_INITIALISE, 0, alreadyDeclared ? 1 : 0, nullptr, 0.0f);
  }
  // An error met while the pins were being declared is thrown here, outside the module's call,
  // because hostCallback swallows exceptions.
  if (!pendingError_.empty()) {
    std::string text = std::move(pendingError_);
    pendingError_.clear();
    throw UsageError("", "pins", text);
  }
}

const GuiPin* GuiInstance::findPin(std::string_view name) const {
  for (const GuiPin& pin : pins_) {
    if (pin.name == name) return &pin;
  }
  return nullptr;
}

float GuiInstance::value(std::string_view name) const {
  const GuiPin* pin = findPin(name);
  if (pin == nullptr) throw UsageError("", "gui", "unknown GUI pin \"" + std::string(name) + "\"");
  return pin->value;
}

// Turns a value into the float a GUI pin keeps: the real part for the two float datatypes, the
// integer part converted to float for the others.
float GuiInstance::resolve(int32_t datatype, const PinValue& value, const std::string& name) const {
  try {
    const ResolvedValue resolved = resolvePinValue(datatype, {}, value);
    return datatype == DT_FLOAT || datatype == DT_FSAMPLE ? resolved.real
                                                          : static_cast<float>(resolved.integer);
  } catch (const PinValueError& error) {
    throw UsageError("", "gui", "GUI pin \"" + name + "\": " + error.what());
  }
}

void GuiInstance::setPin(std::string_view name, const PinValue& value) {
  const GuiPin* found = findPin(name);
  if (found == nullptr)
    throw UsageError("", "gui", "unknown GUI pin \"" + std::string(name) + "\"");
  // A pin's index is its position in pins_, which gives a writable reference from the const
  // pointer findPin returns.
  GuiPin& pin = pins_[static_cast<size_t>(found->index)];
  // Stored before the object is notified, so that a GC_GET_PIN_VALUE made during the notification
  // reads the new value. A value that does not suit throws here and leaves the old one in place.
  pin.value = resolve(pin.datatype, value, pin.name);
  if (record_ != nullptr) {
    record_->dispatcher(record_, SE_GUI_OP_PIN_CHANGED, pin.index, 0, nullptr, 0.0f);
  }
}

std::vector<std::string> GuiInstance::unmatchedPatchValues() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < patch_.size(); ++i) {
    if (!patchUsed_[i]) names.push_back(patch_[i].first);
  }
  return names;
}

TraceEntry GuiInstance::entry(Call call, int32_t pin) const {
  TraceEntry entry;
  entry.clock = entry.hostClock = clock_ != nullptr ? *clock_ : 0;
  entry.call = call;
  entry.pin = pin;
  // An index outside the declared pins is still recorded, with an empty name.
  if (pin >= 0 && static_cast<size_t>(pin) < pins_.size()) {
    entry.pinName = pins_[static_cast<size_t>(pin)].name;
  }
  return entry;
}

intptr_t SE_CALL GuiInstance::hostCallback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                           intptr_t value, void* ptr, float) {
  HostCallScope scope;
  // Without a host value there is no instance to ask, so the call gets 0 and leaves no trace.
  if (record == nullptr || record->hostValue == nullptr) return 0;
  try {
    return static_cast<GuiInstance*>(record->hostValue)->onHostCall(opcode, index, value, ptr);
  } catch (...) {
    return 0;  // nothing may unwind through the module's frames
  }
}

intptr_t GuiInstance::onHostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr) {
  // Records a call that cannot be carried out as an error entry, and gives the module 0, the same
  // result as a call that succeeds.
  auto refuse = [&](Call call, std::string why) {
    TraceEntry refused = entry(Call::error, index);
    refused.opcode = opcode;
    refused.text = std::string(callName(call)) + ": " + why;
    if (trace_ != nullptr) trace_->add(std::move(refused));
    return intptr_t{0};
  };
  const bool known = index >= 0 && static_cast<size_t>(index) < pins_.size();
  switch (opcode) {
    case GC_ADD_PIN: {
      GuiPin pin;
      pin.index = static_cast<int32_t>(pins_.size());
      pin.name = ptr != nullptr ? static_cast<const char*>(ptr) : "";
      // In GC_ADD_PIN the index argument carries the datatype and the value argument the
      // direction; the pin's own index is the next free position.
      pin.datatype = index;
      pin.direction = static_cast<int32_t>(value);
      for (size_t i = 0; i < patch_.size(); ++i) {
        // The loop goes on after a match, so if a name was given two values the first pin of that
        // name uses up both and keeps the later one. A second pin of the same name then stays at
        // 0.
        if (patchUsed_[i] || patch_[i].first != pin.name) continue;
        patchUsed_[i] = true;
        try {
          pin.value = resolve(pin.datatype, patch_[i].second, pin.name);
        } catch (const UsageError& error) {
          // Raised once the object's call has returned (see initialise).
          if (pendingError_.empty()) pendingError_ = error.expected();
        }
      }
      // Added before the trace entry is made, since entry() looks the name up in pins_.
      pins_.push_back(pin);
      TraceEntry added = entry(Call::guiAddPin, pin.index);
      added.value = static_cast<int64_t>(pin.datatype);
      if (trace_ != nullptr) trace_->add(std::move(added));
      return 0;
    }
    case GC_GET_PIN_VALUE: {
      if (!known) return refuse(Call::guiGetPinValue, "no GUI pin " + std::to_string(index));
      if (ptr == nullptr) return refuse(Call::guiGetPinValue, "null address");
      const float pinValue = pins_[static_cast<size_t>(index)].value;
      std::memcpy(ptr, &pinValue, sizeof pinValue);
      TraceEntry read = entry(Call::guiGetPinValue, index);
      read.value = static_cast<double>(pinValue);
      if (trace_ != nullptr) trace_->add(std::move(read));
      return 0;
    }
    case GC_SET_PIN_VALUE: {
      if (!known) return refuse(Call::guiSetPinValue, "no GUI pin " + std::to_string(index));
      // The argument is an integer: 3 is stored as 3.0f. The object gets no SE_GUI_OP_PIN_CHANGED
      // for its own write.
      pins_[static_cast<size_t>(index)].value = static_cast<float>(static_cast<int32_t>(value));
      TraceEntry written = entry(Call::guiSetPinValue, index);
      written.value = static_cast<int64_t>(static_cast<int32_t>(value));
      if (trace_ != nullptr) trace_->add(std::move(written));
      return 0;
    }
    default: {
      TraceEntry unknown = entry(Call::unknown, index);
      unknown.opcode = opcode;
      if (trace_ != nullptr) trace_->add(std::move(unknown));
      return 0;
    }
  }
}

std::vector<GuiPin> describeGuiPins(std::shared_ptr<Library> library) {
  if (library->form() != LibraryForm::current) return {};
  try {
    // Takes the entries of this trial object, so that they reach no run's trace. It and the clock
    // are declared before the object, which uses both until it is destroyed.
    Trace scratch;
    uint32_t clock = 0;
    GuiInstance gui(std::move(library), &scratch, &clock);
    gui.initialise();
    return gui.pins();
  } catch (const RunError&) {
    return {};
  }
}

}  // namespace modhost
