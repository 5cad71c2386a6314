/*
 * Carries the services both module forms rely on: calls to the host, clocks, sleep requests and
 * pin updates. Nearly everything goes out through callHost, which yields 0 without a host
 * callback. The form chosen at construction decides where the clock and string values come from.
 * An event updates its pin here before the module hears of it.
 */
#include "se_module_core.h"

#include "se_event_queue.h"

namespace se_kit {

ModuleCore::ModuleCore(Form form, SEHostCallback host, void* hostValue) : form_(form) {
  record_.magic = SE_RECORD_MAGIC;
  record_.form = form == Form::current ? SE_FORM_CURRENT : SE_FORM_OLDER;
  record_.host = host;
  record_.hostValue = hostValue;
  record_.object = this;
}

// Before open the pin count is 0, so every index gives null.
SEPin* ModuleCore::pinAt(int32_t index) {
  return index >= 0 && index < pinCount_ ? &pins_[index] : nullptr;
}

intptr_t ModuleCore::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return record_.host != nullptr ? record_.host(&record_, opcode, index, value, ptr, opt) : 0;
}

uint32_t ModuleCore::SampleClock() const {
  if (form_ == Form::older) return kitClock_;
  return static_cast<uint32_t>(const_cast<ModuleCore*>(this)->callHost(HC_SAMPLE_CLOCK));
}

uint32_t ModuleCore::blockStartClock(int32_t pin) const {
  return static_cast<uint32_t>(const_cast<ModuleCore*>(this)->callHost(HC_BLOCK_START_CLOCK, pin));
}

void ModuleCore::requestSleep() {
  // The queue pointer stays null in the current form, so there the request always goes out. In the
  // older form, sleeping now would leave queued events waiting.
  if (olderQueue_ != nullptr && !olderQueue_->empty()) return;
  callHost(HC_REQUEST_SLEEP);
}

// The table pointer is cleared first, so without a host the caller gets null and false.
bool ModuleCore::sharedTable(const char* name, float** table, float tableSampleRate,
                             int32_t sizeInFloats) {
  *table = nullptr;
  return callHost(HC_SHARED_TABLE, sizeInFloats, reinterpret_cast<intptr_t>(name), table,
                  tableSampleRate) != 0;
}

const SETimeInfo* ModuleCore::timeInfo(int32_t requestFlags) {
  return reinterpret_cast<const SETimeInfo*>(callHost(HC_TIME_INFO, 0, requestFlags));
}

void ModuleCore::scheduleCall(uint32_t clock, CallFunction function, int32_t argument) {
  SEEvent event{};
  event.timeStamp = clock;
  event.eventType = EVT_CALL;
  event.intParam1 = argument;
  // The function's address travels in the event's pointer field; deliverEvent casts it back and
  // calls it.
  event.ptrParam = reinterpret_cast<void*>(function);
  callHost(HC_ADD_EVENT, 0, 0, &event);
}

void ModuleCore::installSubProcess(SubProcess function) {
  if (function == subProcess_) return;
  subProcess_ = function;
  callHost(HC_PROCESS_CHANGED);
}

SEPin* ModuleCore::storePinStatus(const SEEvent& event) {
  SEPin* pin = pinAt(event.intParam1);
  if (pin == nullptr || !pin->givenByHost_) return nullptr;
  pin->status_ = event.intParam2;
  const void* text = event.ptrParam;
  // An older-form string is fetched from the host at delivery, and the pointer carried in the
  // event is not used.
  if (form_ == Form::older && pin->datatype_ == DT_STRING) {
    text = reinterpret_cast<const void*>(callHost(HC_PIN_TEXT, pin->index_));
  }
  pin->storeValue(event.value, text);
  return pin;
}

bool ModuleCore::handleCommonRequest(int32_t opcode, intptr_t value, float opt) {
  switch (opcode) {
    case SE_OP_SAMPLE_RATE:
      sampleRate_ = opt;
      return true;
    case SE_OP_BLOCK_SIZE:
      // openPins arms the countdown and sizes the kit's buffers from this value, so it must arrive
      // before open to replace the default of 1024.
      blockSize_ = static_cast<int32_t>(value);
      return true;
    default:
      return false;
  }
}

}  // namespace se_kit
