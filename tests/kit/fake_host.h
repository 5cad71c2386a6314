// A minimal host for driving kit objects directly: answers the queries the
// kit makes and records every other call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "se_abi.h"

namespace kit_test {

// The defaulted comparison lets tests check whole call lists with one EXPECT_EQ.
struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
  uint32_t clock;  // the call's clock argument, or the host's clock
  bool operator==(const HostCall&) const = default;
};

// Modules reach this object through their record's hostValue, so it has to outlive them.
struct FakeHost {
  int32_t pinCount = 0;
  uint32_t clock = 0;
  uint32_t blockStart = 0;
  // Map elements stay put when others are added, so a buffer address handed out for one pin
  // survives requests for further pins. Resizing that pin's vector can invalidate it.
  std::map<int32_t, std::vector<float>> buffers;  // pin -> buffer
  std::map<int32_t, std::string> texts;           // pin -> text (HC_PIN_TEXT)
  std::vector<HostCall> calls;                    // everything but queries
  std::vector<SEEvent> addedEvents;

  // GUI side
  std::vector<std::string> guiPinNames;
  // A pin without an entry reads as 0.
  std::map<int32_t, float> guiValues;

  std::vector<int32_t> opcodes() const {
    std::vector<int32_t> result;
    for (const HostCall& call : calls) result.push_back(call.opcode);
    return result;
  }
  int count(int32_t opcode) const {
    int n = 0;
    for (const HostCall& call : calls) n += call.opcode == opcode;
    return n;
  }

  // Unlike the other branch of the callback, this logs queries as well, so GC_GET_PIN_VALUE also
  // appears in calls.
  intptr_t guiCall(int32_t opcode, int32_t index, intptr_t value, void* ptr) {
    if (opcode == GC_ADD_PIN) guiPinNames.push_back(static_cast<const char*>(ptr));
    if (opcode == GC_GET_PIN_VALUE) *static_cast<float*>(ptr) = guiValues[index];
    calls.push_back({opcode, index, value, clock});
    return 0;
  }

  // Static so that it can serve as a plain function pointer; the host is recovered from the
  // record.
  static intptr_t SE_CALL callback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float) {
    auto& host = *static_cast<FakeHost*>(record->hostValue);
    // Branches off first, so GUI opcodes never meet the HC_ cases below.
    if (record->form == SE_FORM_GUI) return host.guiCall(opcode, index, value, ptr);
    switch (opcode) {
      case HC_PIN_COUNT:
        return host.pinCount;
      case HC_SAMPLE_CLOCK:
        return host.clock;
      case HC_BLOCK_START_CLOCK:
        return host.blockStart;
      case HC_PIN_BUFFER: {
        auto& buffer = host.buffers[index];
        // An unset buffer becomes 64 zeros on first request; a test that processes further than
        // that must fill in a longer one beforehand.
        if (buffer.empty()) buffer.assign(64, 0.0f);
        return reinterpret_cast<intptr_t>(buffer.data());
      }
      case HC_PIN_TEXT:
        return reinterpret_cast<intptr_t>(host.texts[index].c_str());
      // Pin 3 is the one pin reported as unconnected, for tests that need such a case.
      case HC_IS_PIN_CONNECTED:
        return index != 3;
      default:
        break;
    }
    // Stores a copy, because the caller's event need not outlive the call; ptrParam is copied as a
    // pointer only.
    if (opcode == HC_ADD_EVENT) host.addedEvents.push_back(*static_cast<const SEEvent*>(ptr));
    // Only for these two opcodes is ptr read as a clock; for others it may be null or point to
    // something else.
    const bool clocked = opcode == HC_SET_OUTPUT_STATUS || opcode == HC_SEND_MIDI;
    host.calls.push_back(
        {opcode, index, value, clocked ? *static_cast<const uint32_t*>(ptr) : host.clock});
    return 0;
  }
};

// The text is not copied, so it must live until the event has been delivered.
inline SEEvent pinStatus(uint32_t clock, int32_t pin, int32_t status, int32_t value = 0,
                         const char* text = nullptr) {
  SEEvent event{};
  event.timeStamp = clock;
  event.eventType = EVT_PIN_STATUS;
  event.intParam1 = pin;
  event.intParam2 = status;
  event.value = value;
  event.ptrParam = const_cast<char*>(text);
  return event;
}

inline SEEvent midi(uint32_t clock, uint32_t message) {
  SEEvent event{};
  event.timeStamp = clock;
  event.eventType = EVT_MIDI;
  event.intParam1 = 0;
  event.intParam2 = static_cast<int32_t>(message);
  return event;
}

// Sends a request through the record's dispatcher, the way a host does; unused arguments default
// to zero or null.
inline intptr_t request(SEModuleRecord* record, int32_t opcode, int32_t index = 0,
                        intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
  return record->dispatcher(record, opcode, index, value, ptr, opt);
}

}  // namespace kit_test
