/*
 * Turns the host's calls into calls on a current-form module. Each static entry point first
 * recovers the object from the record. Open has to precede pin events, because until then there
 * are no pin objects to store them in. Blocks and events go straight through, with no queue or
 * splitting in between.
 */
#include "se_module_base.h"

SEModule_base::SEModule_base(SEHostCallback host, void* hostValue)
    : ModuleCore(Form::current, host, hostValue) {
  record()->dispatcher = &SEModule_base::dispatch;
  record()->process = &SEModule_base::process;
  record()->event = &SEModule_base::event;
}

SEModule_base::~SEModule_base() = default;

void SEModule_base::onInputStatus(SEPin*) {}

void SEModule_base::onOpen() {}

bool SEModule_base::describePin(int32_t, SEPinProperties*) { return false; }

void SEModule_base::onStateReset(int32_t) {}

void SEModule_base::onMidiData(uint32_t, uint32_t) {}

void SEModule_base::open() {
  // A lambda without captures converts to the plain function pointer openPins takes; the downcast
  // holds because the core passed in is this object.
  openPins([](ModuleCore& core, int32_t index, SEPinProperties* props) {
    return static_cast<SEModule_base&>(core).describePin(index, props);
  });
  onOpen();
}

SEModule_base& SEModule_base::self(SEModuleRecord* record) {
  return static_cast<SEModule_base&>(*fromRecord(record));
}

intptr_t SE_CALL SEModule_base::dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                         intptr_t value, void* ptr, float opt) {
  SEModule_base& module = self(record);
  if (module.handleCommonRequest(opcode, value, opt)) return 0;
  switch (opcode) {
    case SE_OP_OPEN:
      module.open();
      return 0;
    case SE_OP_CLOSE:
      delete &module;
      return 0;
    case SE_OP_DESCRIBE_PIN:
      return ptr != nullptr && module.describePin(index, static_cast<SEPinProperties*>(ptr)) ? 1
                                                                                             : 0;
    case SE_OP_RESUME:
      // A resume with a value of zero or less leaves the module's state alone.
      if (value > 0) module.onStateReset(static_cast<int32_t>(value));
      return 0;
    default:
      return 0;
  }
}

void SE_CALL SEModule_base::process(SEModuleRecord* record, int32_t bufferOffset,
                                    int32_t sampleCount) {
  self(record).callSubProcess(bufferOffset, sampleCount);
}

void SE_CALL SEModule_base::event(SEModuleRecord* record, const SEEvent* event) {
  SEModule_base& module = self(record);
  // The module is passed as its own type so that the template can call onInputStatus and
  // onMidiData, which ModuleCore does not declare.
  module.deliverEvent(*event, module);
}
