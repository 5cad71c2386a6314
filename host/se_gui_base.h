// The base of every GUI-side object, and the GUI-side object of a module
// that does its work on the DSP side only.
#pragma once

#include <cstdint>

#include "se_abi.h"

class SEGUI_base {
 public:
  SEGUI_base(SEHostCallback host, void* hostValue);
  SEGUI_base(const SEGUI_base&) = delete;
  SEGUI_base& operator=(const SEGUI_base&) = delete;

  // The GUI operations, in the kit's slot order. All do nothing here.
  virtual ~SEGUI_base();
  virtual void initialise(bool alreadyDeclared);
  virtual void onPinChanged(int32_t pin);

  SEModuleRecord* record() { return &record_; }

 protected:
  // Declares a GUI-side pin; it gets the next index.
  void addPin(int32_t datatype, int32_t direction, const char* name);
  // The host's value of a pin, as a float.
  float pinValueAsFloat(int32_t pin);
  // Sets a pin to an integer value (a boolean pin to 0 or 1).
  void setPinValue(int32_t pin, int32_t value);

 private:
  static intptr_t SE_CALL dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
  intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr);

  SEModuleRecord record_{};
};

namespace se_kit {

// The GUI-side object of a module without GUI-side work: it overrides
// nothing. Its state is what the host's editor keeps for every module: two
// flags, cleared, and two size pairs, each at 1000. No code of the kit reads
// it, hence [[maybe_unused]].
class GuiModule : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;

 private:
  [[maybe_unused]] bool editorOpen_ = false;
  [[maybe_unused]] bool editorResized_ = false;
  [[maybe_unused]] float editorSize_[2] = {1000.0f, 1000.0f};
  [[maybe_unused]] float editorMaximumSize_[2] = {1000.0f, 1000.0f};
};

}  // namespace se_kit
