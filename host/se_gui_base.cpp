/*
 * Links a GUI-side object to the host through one record. The constructor fills that record with
 * the object's address and a static dispatcher. Host requests arrive there and become virtual
 * calls, while pin requests leave through callHost with the same record.
 */
#include "se_gui_base.h"

SEGUI_base::SEGUI_base(SEHostCallback host, void* hostValue) {
  record_.magic = SE_RECORD_MAGIC;
  record_.form = SE_FORM_GUI;
  record_.dispatcher = &SEGUI_base::dispatch;
  record_.host = host;
  record_.hostValue = hostValue;
  record_.object = this;
}

SEGUI_base::~SEGUI_base() = default;

void SEGUI_base::initialise(bool) {}

void SEGUI_base::onPinChanged(int32_t) {}

void SEGUI_base::addPin(int32_t datatype, int32_t direction, const char* name) {
  callHost(GC_ADD_PIN, datatype, direction, const_cast<char*>(name));
}

// The result starts at 0, so a pin reads as 0 when there is no host callback to fill it.
float SEGUI_base::pinValueAsFloat(int32_t pin) {
  float value = 0.0f;
  callHost(GC_GET_PIN_VALUE, pin, 0, &value);
  return value;
}

void SEGUI_base::setPinValue(int32_t pin, int32_t value) {
  callHost(GC_SET_PIN_VALUE, pin, value, nullptr);
}

intptr_t SEGUI_base::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr) {
  return record_.host != nullptr ? record_.host(&record_, opcode, index, value, ptr, 0.0f) : 0;
}

intptr_t SE_CALL SEGUI_base::dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                      intptr_t value, void*, float) {
  auto& gui = *static_cast<SEGUI_base*>(record->object);
  switch (opcode) {
    case SE_GUI_OP_INITIALISE:
      gui.initialise(value == 1);
      return 0;
    case SE_GUI_OP_CLOSE:
      // The object must come from new, and its record dies with it because the record is a member.
      delete &gui;
      return 0;
    case SE_GUI_OP_PIN_CHANGED:
      gui.onPinChanged(index);
      return 0;
    default:
      return 0;
  }
}
