// The base of every current-form DSP object.
#pragma once

#include "se_module_core.h"

class SEModule_base : public se_kit::ModuleCore {
 public:
  SEModule_base(SEHostCallback host, void* hostValue);

  // The operations a module overrides, in the kit's slot order.
  virtual ~SEModule_base();
  virtual void onInputStatus(SEPin* pin);
  // The module's own open: the kit has run its open step (every pin object
  // made, every field bound, the sleep countdown armed) before it is called.
  virtual void onOpen();
  virtual bool describePin(int32_t index, SEPinProperties* properties);
  virtual void onStateReset(int32_t argument);
  virtual void onMidiData(uint32_t clock, uint32_t message);

 private:
  void open();

  static intptr_t SE_CALL dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
  static void SE_CALL process(SEModuleRecord* record, int32_t bufferOffset, int32_t sampleCount);
  static void SE_CALL event(SEModuleRecord* record, const SEEvent* event);
  static SEModule_base& self(SEModuleRecord* record);
};
