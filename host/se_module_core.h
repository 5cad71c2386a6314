// What both forms of DSP object share: the host-facing record, the calls to
// the host, the pin objects and the open step that creates them.
#pragma once

#include <cstdint>
#include <memory>

#include "se_abi.h"
#include "se_pin.h"

namespace se_kit {

class EventQueue;

class ModuleCore {
 public:
  ModuleCore(const ModuleCore&) = delete;
  ModuleCore& operator=(const ModuleCore&) = delete;

  // The record the host holds for this object.
  SEModuleRecord* record() { return &record_; }
  static ModuleCore* fromRecord(SEModuleRecord* record) {
    return static_cast<ModuleCore*>(record->object);
  }

  float sampleRate() const { return sampleRate_; }
  int32_t blockSize() const { return blockSize_; }

  // Pin objects made by the open step; null for an index that has none.
  SEPin* pinAt(int32_t index);
  int32_t pinCount() const { return pinCount_; }

  // The current sample clock: the host's in the current form, the kit's own
  // in the older form.
  uint32_t SampleClock() const;
  uint32_t blockStartClock(int32_t pin) const;

  // The host stops calling until the next event. The older form forwards the
  // request only while its queue is empty.
  void requestSleep();

  // A named table owned by the host, shared by every user of the name. True
  // if the table is new and the caller is to fill it; *table receives its
  // address, or null if the host has none to give.
  bool sharedTable(const char* name, float** table, float tableSampleRate, int32_t sizeInFloats);

  // The host's transport for the current block, or null. Read only.
  const SETimeInfo* timeInfo(int32_t requestFlags);

  // Asks the host to hand `function` back as an EVT_CALL event at `clock`.
  using CallFunction = void (*)(ModuleCore& module, int32_t argument);
  void scheduleCall(uint32_t clock, CallFunction function, int32_t argument);

  // The installed per-block function. A no-op is installed at creation; the
  // host hears of a change only when the function differs.
  using SubProcess = void (ModuleCore::*)(int32_t bufferOffset, int32_t sampleCount);
  template <class Derived>
  void setSubProcess(void (Derived::*function)(int32_t, int32_t)) {
    installSubProcess(static_cast<SubProcess>(function));
  }
  void callSubProcess(int32_t bufferOffset, int32_t sampleCount) {
    (this->*subProcess_)(bufferOffset, sampleCount);
  }

  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

 protected:
  enum class Form { current, older };
  using DescribeFunction = bool (*)(ModuleCore& module, int32_t index, SEPinProperties* props);

  ModuleCore(Form form, SEHostCallback host, void* hostValue);
  ~ModuleCore() = default;

  // The kit's open step: one pin object per described pin (see openPins.cpp).
  void openPins(DescribeFunction describe);

  // Handles the requests both forms answer the same way; false if `opcode`
  // is not one of them.
  bool handleCommonRequest(int32_t opcode, intptr_t value, float opt);

  // EVT_PIN_STATUS: store status and value, let the module react, then turn a
  // single change into idle.
  template <class Handler>
  void deliverPinStatus(const SEEvent& event, Handler onInputStatus);

  void installSubProcess(SubProcess function);
  void noProcess(int32_t, int32_t) {}

  Form form_;
  uint32_t kitClock_ = 0;                   // older form: the kit's own sample clock
  const EventQueue* olderQueue_ = nullptr;  // older form: events waiting for their clock

 private:
  SEModuleRecord record_{};
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  std::unique_ptr<SEPin[]> pins_;
  int32_t pinCount_ = 0;
  SubProcess subProcess_ = &ModuleCore::noProcess;
};

template <class Handler>
void ModuleCore::deliverPinStatus(const SEEvent& event, Handler onInputStatus) {
  SEPin* pin = pinAt(event.intParam1);
  if (pin == nullptr) return;
  pin->status_ = event.intParam2;
  const void* text = event.ptrParam;
  if (form_ == Form::older && pin->datatype_ == DT_STRING) {
    text = reinterpret_cast<const void*>(callHost(HC_PIN_TEXT, pin->index_));
  }
  pin->storeValue(event.value, text);
  onInputStatus(pin);
  if (pin->status_ == STREAM_ONE_CHANGE) pin->status_ = STREAM_IDLE;
}

}  // namespace se_kit
