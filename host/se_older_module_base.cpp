/*
 * Runs an older-form module on a clock and event queue of its own. Events sent by the host are
 * only queued at first. During a block, due events are delivered, the per-block function runs up
 * to the next stamp, and the clock advances by that stretch. Open and resume take the clock from
 * the host again, because it moves only while blocks are processed.
 */
#include "se_older_module_base.h"

namespace older_form {

SEModule_base::SEModule_base(SEHostCallback host) : ModuleCore(Form::older, host, nullptr) {
  record()->dispatcher = &SEModule_base::dispatch;
  record()->process = &SEModule_base::process;
  // Lets requestSleep in the base see whether events are still waiting.
  olderQueue_ = &queue_;
}

SEModule_base::~SEModule_base() = default;

void SEModule_base::onInputStatus(SEPin*) {}

bool SEModule_base::getModuleInfo(SEModuleInfo*) { return false; }

bool SEModule_base::describePin(int32_t, SEPinProperties*) { return false; }

void SEModule_base::onMidiData(uint32_t, uint32_t) {}

void SEModule_base::open() {
  openPins([](ModuleCore& core, int32_t index, SEPinProperties* props) {
    return static_cast<SEModule_base&>(core).describePin(index, props);
  });
  kitClock_ = static_cast<uint32_t>(callHost(HC_SAMPLE_CLOCK));
}

void SEModule_base::resume() {
  kitClock_ = static_cast<uint32_t>(callHost(HC_SAMPLE_CLOCK));
  // An event stamped 900 when the clock resumes at 1000 is restamped 1000, so the module is not
  // handed a time before the resume.
  queue_.moveOverdueTo(kitClock_);
}

void SEModule_base::deliverDueEvents() {
  while (!queue_.empty() && queue_.front().timeStamp <= kitClock_) {
    // The event is copied out and removed before delivery, so a handler may cause another to be
    // queued. The loop looks at the front afresh and also delivers that one if it is already due.
    const SEEvent event = queue_.pop();
    deliverEvent(event, *this);
  }
}

// Splits the host's block at the stamps of the queued events: the module's
// per-block function runs for each stretch, and the events due at a stretch's
// first sample are delivered before it.
void SEModule_base::processBlock(int32_t bufferOffset, int32_t sampleCount) {
  int32_t done = 0;
  while (done < sampleCount) {
    deliverDueEvents();
    int32_t stretch = sampleCount - done;
    if (!queue_.empty()) {
      // Everything due has just been delivered, so the front stamp is later than the clock and the
      // difference is at least 1. Each pass therefore makes progress.
      const uint32_t untilNext = queue_.front().timeStamp - kitClock_;
      if (untilNext < static_cast<uint32_t>(stretch)) stretch = static_cast<int32_t>(untilNext);
    }
    // With the clock at 100, a block of 64 and an event at 120, this runs 20 samples, then 44 from
    // offset 20 once the event is delivered.
    callSubProcess(bufferOffset + done, stretch);
    done += stretch;
    // Advancing per stretch keeps SampleClock at the first sample of the stretch being processed.
    kitClock_ += static_cast<uint32_t>(stretch);
  }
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
    case SE_OP_DELIVER_EVENT:
      if (ptr != nullptr) module.queue_.push(*static_cast<const SEEvent*>(ptr));
      return 0;
    case SE_OP_RESUME:
      module.resume();
      return 0;
    case SE_OP_MODULE_INFO:
      return ptr != nullptr && module.getModuleInfo(static_cast<SEModuleInfo*>(ptr)) ? 1 : 0;
    case SE_OP_QUEUE_EMPTY:
      return module.queue_.empty() ? 1 : 0;
    case SE_OP_QUEUE_CAPACITY:
      return se_kit::EventQueue::capacity;
    default:
      return 0;
  }
}

void SE_CALL SEModule_base::process(SEModuleRecord* record, int32_t bufferOffset,
                                    int32_t sampleCount) {
  self(record).processBlock(bufferOffset, sampleCount);
}

}  // namespace older_form
