// Kit objects whose pins come from a list given at creation, recording what
// the kit hands them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "se_module_base.h"
#include "se_older_module_base.h"

namespace kit_test {

// Collects the callbacks in the order they arrive and is not cleared between blocks, so back() is
// the latest entry. Status and MIDI handlers both add to clocks.
struct Seen {
  std::vector<std::pair<int32_t, int32_t>> statuses;   // pin, status inside onInputStatus
  std::vector<std::pair<int32_t, int32_t>> stretches;  // bufferOffset, sampleCount
  std::vector<std::pair<uint32_t, uint32_t>> midi;     // clock, message
  std::vector<uint32_t> clocks;                        // SampleClock at each event
  std::vector<std::string> texts;
  int stateResets = 0;
};

// Fields a test binds pins to.
struct Fields {
  // The starting values differ from what the tests send, so a field the kit left alone can be told
  // from one it wrote.
  int16_t choice = -1;
  bool boolean = true;
  float* buffer = nullptr;
  const char* text = nullptr;
  int32_t integer = -1;
};

template <class Base>
class ListModule : public Base {
 public:
  // Passes on whatever the base's constructor takes: callback and host for the current form, the
  // callback alone for the older one.
  template <class... HostArgs>
  ListModule(std::vector<SEPinProperties> pins, HostArgs... host)
      : Base(host...), pins_(std::move(pins)) {}

  bool describePin(int32_t index, SEPinProperties* properties) override {
    // Counted before the range check, so calls that return false are included.
    ++describeCalls;
    if (index < 0 || static_cast<size_t>(index) >= pins_.size()) return false;
    *properties = pins_[static_cast<size_t>(index)];
    return true;
  }
  void onInputStatus(SEPin* pin) override {
    seen.statuses.emplace_back(pin->index(), pin->status());
    // The base depends on a template parameter, so this-> is needed for the name to be found.
    seen.clocks.push_back(this->SampleClock());
    // Copies the characters, so the record does not depend on how long the pin's pointer stays
    // valid.
    if (pin->datatype() == DT_STRING) seen.texts.emplace_back(pin->textValue());
  }
  void onMidiData(uint32_t clock, uint32_t message) override {
    seen.midi.emplace_back(clock, message);
    seen.clocks.push_back(this->SampleClock());
  }
  void recordStretch(int32_t bufferOffset, int32_t sampleCount) {
    seen.stretches.emplace_back(bufferOffset, sampleCount);
  }
  void other(int32_t, int32_t) {}

  Seen seen;
  int describeCalls = 0;

 private:
  std::vector<SEPinProperties> pins_;
};

class CurrentModule : public ListModule<SEModule_base> {
 public:
  CurrentModule(std::vector<SEPinProperties> pins, FakeHost& host)
      : ListModule(std::move(pins), &FakeHost::callback, static_cast<void*>(&host)) {}
  void onStateReset(int32_t) override { ++seen.stateResets; }
  // The module's own open, which never calls the kit's.
  void onOpen() override {
    // Shows whether the pins already exist when onOpen runs; -1 means it never ran.
    pinsAtOpen = pinCount();
    sleepCountdownAtOpen = sleepCountdown();
  }

  int32_t pinsAtOpen = -1;
  int32_t sleepCountdownAtOpen = -1;
};

class OlderModule : public ListModule<older_form::SEModule_base> {
 public:
  OlderModule(std::vector<SEPinProperties> pins, FakeHost& host)
      : ListModule(std::move(pins), &FakeHost::callback) {
    // The base's constructor is given no host, so the record gets it here, before the open request
    // makes the module call the host.
    record()->hostValue = &host;
    setSubProcess(&OlderModule::recordStretch);
  }
};

// A null variable leaves the pin unbound. The pointer is untyped, so the caller must match the
// field's type to the datatype.
inline SEPinProperties pin(int32_t datatype, int32_t direction, void* variable = nullptr,
                           int32_t flags = 0, const char* name = "pin") {
  SEPinProperties props{};
  props.variable = variable;
  props.direction = direction;
  props.datatype = datatype;
  props.name = name;
  props.flags = flags;
  return props;
}

}  // namespace kit_test
