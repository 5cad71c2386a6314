// The GUI side of a module: the object makeModule(0, 2, ...) gives, its pins
// (declared by the object with GC_ADD_PIN) and their values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library.h"
#include "core/pin_values.h"
#include "core/trace.h"
#include "se_abi.h"

namespace modhost {

struct GuiPin {
  int32_t index = 0;
  std::string name;
  int32_t datatype = DT_FLOAT;
  int32_t direction = DR_IN;
  float value = 0.0f;  // the host keeps every GUI pin value as a float
};

class GuiInstance {
 public:
  // Makes the GUI-side object. Its host calls go to `trace`, stamped with the
  // clock `*clock` holds at the time. Throws RunError if the library makes no
  // GUI-side object.
  GuiInstance(std::shared_ptr<Library> library, Trace* trace, const uint32_t* clock);
  ~GuiInstance();  // closes the object
  GuiInstance(const GuiInstance&) = delete;
  GuiInstance& operator=(const GuiInstance&) = delete;

  // A value for a pin the object is still to declare, given to the pin when
  // it is declared (before initialise).
  void setPatchValue(std::string name, PinValue value);
  // SE_GUI_OP_INITIALISE: with value 0 (alreadyDeclared false) the object
  // declares its pins; with value 1 it is told the host has them already.
  void initialise(bool alreadyDeclared = false);
  // The host changes a pin's value, then sends SE_GUI_OP_PIN_CHANGED for it.
  // Throws UsageError for an unknown name or a value that does not suit.
  void setPin(std::string_view name, const PinValue& value);
  void close();

  const std::vector<GuiPin>& pins() const { return pins_; }
  const GuiPin* findPin(std::string_view name) const;
  float value(std::string_view name) const;  // throws UsageError for an unknown name
  SEModuleRecord* record() { return record_; }
  // Patch values whose pin the object never declared.
  std::vector<std::string> unmatchedPatchValues() const;

 private:
  static intptr_t SE_CALL hostCallback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                       intptr_t value, void* ptr, float opt);
  intptr_t onHostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr);
  TraceEntry entry(Call call, int32_t pin) const;
  float resolve(int32_t datatype, const PinValue& value, const std::string& name) const;

  std::shared_ptr<Library> library_;
  Trace* trace_;
  const uint32_t* clock_;
  SEModuleRecord* record_ = nullptr;
  std::vector<GuiPin> pins_;
  std::vector<std::pair<std::string, PinValue>> patch_;
  std::vector<bool> patchUsed_;
  std::string pendingError_;  // a patch value that did not suit its pin
};

// The GUI pins of a library, found by making a GUI-side object, initialising
// it and closing it again. Empty if the library makes no GUI-side object (the
// older form never does) or the object declares no pins.
std::vector<GuiPin> describeGuiPins(std::shared_ptr<Library> library);

}  // namespace modhost
