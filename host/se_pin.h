// One pin of a module object, created by the kit's open step.
#pragma once

#include <cstdint>

#include "se_abi.h"

namespace se_kit {
class ModuleCore;
}

class SEPin {
 public:
  SEPin() = default;

  int32_t index() const { return index_; }
  int32_t datatype() const { return datatype_; }
  int32_t direction() const { return direction_; }
  bool isInput() const { return direction_ == DR_IN; }

  // STREAM_* status of the last change the host reported on this input.
  int32_t status() const { return status_; }

  // True when the host reports the pin as wired in the patch.
  bool isConnected() const;

  // False for a described pin beyond the host's pin count: the kit binds it
  // to storage of its own (a silent buffer, the field's own value), reports
  // it as not wired and never calls the host about it.
  bool givenByHost() const { return givenByHost_; }

  // DT_FSAMPLE: the pin's buffer, and its sample at the current sample clock.
  float* buffer() const;
  float valueAtClock() const;

  // The value of a pin of another datatype (0 or "" when the pin keeps none).
  int16_t choiceValue() const;
  bool boolValue() const;
  int32_t intValue() const;
  float floatValue() const;
  const char* textValue() const;

  // Output calls to the host, stamped with a sample clock.
  void sendStatus(uint32_t clock, int32_t status) const;
  void sendMidi(uint32_t clock, uint32_t message) const;

 private:
  friend class se_kit::ModuleCore;

  // Where the pin keeps its value when no module field is bound to it.
  union OwnValue {
    int16_t choice;
    uint8_t boolean;
    int32_t integer;
    float real;
    float* buffer;
  };

  void storeValue(int32_t value, const void* text);

  se_kit::ModuleCore* module_ = nullptr;
  int32_t index_ = -1;
  int32_t datatype_ = DT_MIDI;
  int32_t direction_ = DR_IN;
  int32_t status_ = STREAM_IDLE;
  bool givenByHost_ = true;
  void* variable_ = nullptr;  // the bound field, &ownValue_, or null
  OwnValue ownValue_{};
};
