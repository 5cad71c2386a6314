// What both forms of DSP object share: the host-facing record, the calls to
// the host, the pin objects and the open step that creates them, event
// delivery, and the countdown to sleep.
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

  // Pin objects made by the open step, one per described DSP pin (and per
  // host-added copy of a repeating last pin); null for an index that has none.
  SEPin* pinAt(int32_t index);
  int32_t pinCount() const { return pinCount_; }
  // The pins the host has (HC_PIN_COUNT at open). Described pins beyond it
  // are bound to the kit's own storage (see SEPin::givenByHost).
  int32_t hostPinCount() const { return hostPinCount_; }

  // The current sample clock: the host's in the current form, the kit's own
  // in the older form.
  uint32_t SampleClock() const;
  uint32_t blockStartClock(int32_t pin) const;

  // The host stops calling until the next event. The older form forwards the
  // request only while its queue is empty.
  void requestSleep();

  // The countdown to sleep of a module whose output has become static: armed
  // to the block size at open and whenever the module re-arms it (at an input
  // change); each call counts its samples off, and once the countdown is zero
  // or less every call asks to sleep, until it is re-armed.
  void armSleepCountdown() { sleepCountdown_ = blockSize_; }
  void countDownToSleep(int32_t sampleCount) {
    sleepCountdown_ -= sampleCount;
    if (sleepCountdown_ <= 0) requestSleep();
  }
  int32_t sleepCountdown() const { return sleepCountdown_; }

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

  // The kit's open step: one pin object per described pin (se_open_pins.cpp),
  // and the sleep countdown armed.
  void openPins(DescribeFunction describe);

  // Handles the requests both forms answer the same way; false if `opcode`
  // is not one of them.
  bool handleCommonRequest(int32_t opcode, intptr_t value, float opt);

  // Hands an event to the module: its onInputStatus and onMidiData (which
  // each form declares in its own slot order), or the call it scheduled.
  template <class Module>
  void deliverEvent(const SEEvent& event, Module& module);

  void installSubProcess(SubProcess function);
  void noProcess(int32_t, int32_t) {}

  Form form_;
  uint32_t kitClock_ = 0;                   // older form: the kit's own sample clock
  const EventQueue* olderQueue_ = nullptr;  // older form: events waiting for their clock

 private:
  // EVT_PIN_STATUS: stores status and value in the pin; null if the event
  // names no pin the host gave.
  SEPin* storePinStatus(const SEEvent& event);

  SEModuleRecord record_{};
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  std::unique_ptr<SEPin[]> pins_;
  int32_t pinCount_ = 0;
  int32_t hostPinCount_ = 0;
  // Buffers of the audio pins the host did not give, a block each.
  std::unique_ptr<float[]> kitBuffers_;
  int32_t sleepCountdown_ = 0;
  SubProcess subProcess_ = &ModuleCore::noProcess;
};

template <class Module>
void ModuleCore::deliverEvent(const SEEvent& event, Module& module) {
  switch (event.eventType) {
    case EVT_PIN_STATUS:
      if (SEPin* pin = storePinStatus(event)) {
        module.onInputStatus(pin);
        // A single change has happened once the module has seen it.
        if (pin->status_ == STREAM_ONE_CHANGE) pin->status_ = STREAM_IDLE;
      }
      break;
    case EVT_MIDI:
      module.onMidiData(event.timeStamp, static_cast<uint32_t>(event.intParam2));
      break;
    case EVT_CALL:
      if (event.ptrParam != nullptr) {
        reinterpret_cast<CallFunction>(event.ptrParam)(*this, event.intParam1);
      }
      break;
    default:
      break;
  }
}

}  // namespace se_kit
