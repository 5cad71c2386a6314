// The base of an older-form DSP object: the kit keeps the sample clock and a
// time-ordered event queue of its own, and splits every block at the queued
// events' stamps before handing them to the module.
#pragma once

#include "se_event_queue.h"
#include "se_module_core.h"

namespace older_form {

class SEModule_base : public se_kit::ModuleCore {
 public:
  explicit SEModule_base(SEHostCallback host);

  // The operations a module overrides, in the older kit's slot order.
  virtual void onInputStatus(SEPin* pin);
  virtual ~SEModule_base();
  virtual bool getModuleInfo(SEModuleInfo* info);
  virtual bool describePin(int32_t index, SEPinProperties* properties);
  virtual void onMidiData(uint32_t clock, uint32_t message);

  // True while an event waits in the kit's queue.
  bool eventsWaiting() const { return !queue_.empty(); }

 private:
  void open();
  void resume();
  void processBlock(int32_t bufferOffset, int32_t sampleCount);
  void deliverDueEvents();

  static intptr_t SE_CALL dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
  static void SE_CALL process(SEModuleRecord* record, int32_t bufferOffset, int32_t sampleCount);
  static SEModule_base& self(SEModuleRecord* record);

  se_kit::EventQueue queue_;
};

}  // namespace older_form
