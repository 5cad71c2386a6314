// Instance: the calls a DSP object makes to the host. Each is traced (except
// the frequent queries, which are counted), and none may crash the host: a
// bad pin index or a null address gets 0 and an "error" entry.
#include <cstring>

#include "core/host_call_scope.h"
#include "core/instance.h"

namespace modhost {

// Stands in for the record's hostValue while that is still null. Being thread_local, it keeps a
// module made on one thread from being answered by an instance being made on another.
thread_local Instance* Instance::beingMade_ = nullptr;

intptr_t SE_CALL Instance::hostCallback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt) {
  HostCallScope scope;
  if (record == nullptr) return 0;
  // The older form's main calls before the host could set hostValue.
  Instance* instance =
      record->hostValue != nullptr ? static_cast<Instance*>(record->hostValue) : beingMade_;
  if (instance == nullptr) return 0;
  try {
    return instance->onHostCall(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;  // nothing may unwind through the module's frames
  }
}

// Sets both clocks to the host's current one. Callers that are given a clock by the module
// overwrite only clock, so hostClock still tells when the call came in. A pin outside dsp_ leaves
// pinName unset, which lets refuse pass on the very index it rejects.
TraceEntry Instance::entry(Call call, int32_t pin) const {
  TraceEntry entry;
  entry.clock = entry.hostClock = clock_;
  entry.call = call;
  entry.pin = pin;
  if (pin >= 0 && static_cast<size_t>(pin) < dsp_.size()) {
    entry.pinName = pins_[dsp_[static_cast<size_t>(pin)].info].name;
  }
  return entry;
}

// Returns 0 so that a case can end with it. Some cases ignore the result instead: they have
// already served the call and only add the error entry after its own.
intptr_t Instance::refuse(int32_t opcode, int32_t pin, const std::string& why) {
  TraceEntry refused = entry(Call::error, pin);
  refused.opcode = opcode;
  refused.text = why;
  trace_.add(std::move(refused));
  return 0;
}

namespace {

// The value of a module field of type T, read without assuming its alignment.
template <class T>
T fieldValue(const void* variable) {
  T value;
  std::memcpy(&value, variable, sizeof value);
  return value;
}

}  // namespace

// Reads the module's own variable as it stands at this moment. Integer types widen to int64_t and
// float to double; a null variable or any other datatype gives an empty value.
TraceValue Instance::outputValue(const PinInfo& pin) const {
  if (pin.variable == nullptr) return {};
  switch (pin.datatype) {
    case DT_CHOICE:
      return int64_t{fieldValue<int16_t>(pin.variable)};
    case DT_BOOLEAN:
      return int64_t{fieldValue<uint8_t>(pin.variable)};
    case DT_INT:
      return int64_t{fieldValue<int32_t>(pin.variable)};
    case DT_FLOAT:
      return double{fieldValue<float>(pin.variable)};
    case DT_STRING: {
      // The variable holds a pointer, so the pointer is copied out first and then the text it
      // leads to. The entry keeps its own copy, whatever the module does with its text later.
      const char* text = fieldValue<const char*>(pin.variable);
      return std::string(text != nullptr ? text : "");
    }
    default:
      return {};
  }
}

// What index, value, ptr and opt mean depends on the opcode. Cases that index dsp_ must test
// validPin first, since index comes straight from the module. Addresses are returned as intptr_t.
intptr_t Instance::onHostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Only the pins the host gives are there for the module.
  const bool validPin = isGiven(index);
  // Called only on a refusal, so ordinary calls build no message. With 5 pins of which the first 3
  // are given, index 4 is reported as not given and index 5 as no pin.
  auto noPin = [this, index] {
    if (index < 0 || index >= dspPinCount()) return "no pin " + std::to_string(index);
    return "pin " + std::to_string(index) + " \"" + dspPin(index).name +
           "\" was not given (the host has " + std::to_string(given_) + " pins)";
  };
  switch (opcode) {
    case HC_SET_OUTPUT_STATUS: {
      if (!validPin) return refuse(opcode, index, "sendStatus: " + noPin());
      if (ptr == nullptr) return refuse(opcode, index, "sendStatus: null clock address");
      const PinInfo& info = pins_[dsp_[static_cast<size_t>(index)].info];
      TraceEntry status = entry(Call::sendStatus, index);
      std::memcpy(&status.clock, ptr, sizeof status.clock);
      status.status = static_cast<int32_t>(value);
      if (info.isOutput() && !info.isAudio()) status.value = outputValue(info);
      // Taken now because status is moved into the trace before the clock is checked.
      const uint32_t at = status.clock;
      // Comes before the checks on direction and clock, so a late status is still forwarded: one
      // for clock 90 sent at clock 100 is kept with 90, and an error entry follows.
      if (dsp_[static_cast<size_t>(index)].forwarded) {
        OutputEvent& sent = outputEvents_.emplace_back();
        sent.clock = at;
        sent.pin = index;
        sent.status = static_cast<int32_t>(value);
        // Uses the value already read for the trace, so both records agree. It is filled in here
        // because forwardOutput accepts only output pins.
        if (!info.isAudio()) sent.value = resolvedOutputValue(info, status.value);
      }
      trace_.add(std::move(status));
      if (!info.isOutput()) refuse(opcode, index, "sendStatus on input pin \"" + info.name + "\"");
      if (at < clock_) {
        refuse(opcode, index,
               "sendStatus: clock " + std::to_string(at) + " is before the current sample clock");
      }
      return 0;
    }
    case HC_IS_PIN_CONNECTED: {
      if (!validPin) return refuse(opcode, index, "isConnected: " + noPin());
      TraceEntry query = entry(Call::isConnected, index);
      query.result = dsp_[static_cast<size_t>(index)].connected ? 1 : 0;
      trace_.add(std::move(query));
      return dsp_[static_cast<size_t>(index)].connected ? 1 : 0;
    }
    case HC_PIN_TEXT: {
      ++trace_.queries.pinText;
      if (!validPin) return refuse(opcode, index, "pinText: " + noPin());
      DspPinState& pin = dsp_[static_cast<size_t>(index)];
      // The pointer leads into the pin's current value, so it holds only until the next value is
      // delivered to this pin.
      if (!older_) return reinterpret_cast<intptr_t>(pin.value.text.c_str());
      // The older kit asks once per text change it takes from its queue.
      if (!pin.pendingTexts.empty()) {
        // handedText keeps the text alive after it leaves the queue. With "a" and "b" pending,
        // three calls give "a", "b" and "b" again.
        pin.handedText = std::move(pin.pendingTexts.front());
        pin.pendingTexts.pop_front();
      }
      return reinterpret_cast<intptr_t>(pin.handedText.c_str());
    }
    case HC_SAMPLE_CLOCK:
      ++trace_.queries.sampleClock;
      return static_cast<intptr_t>(clock_);
    case HC_SEND_MIDI: {
      if (!validPin) return refuse(opcode, index, "sendMidi: " + noPin());
      if (ptr == nullptr) return refuse(opcode, index, "sendMidi: null clock address");
      const PinInfo& info = pins_[dsp_[static_cast<size_t>(index)].info];
      TraceEntry midi = entry(Call::sendMidi, index);
      std::memcpy(&midi.clock, ptr, sizeof midi.clock);
      midi.message = static_cast<uint32_t>(value);
      // Every message on a given pin is kept here, even one that gets an error entry below; the
      // forwarding list takes only those of MIDI pins.
      midiOut_.push_back({midi.clock, index, midi.message});
      if (dsp_[static_cast<size_t>(index)].forwarded && info.datatype == DT_MIDI) {
        OutputEvent& sent = outputEvents_.emplace_back();
        sent.clock = midi.clock;
        sent.pin = index;
        // Statuses and MIDI share outputEvents_ in the order they were sent, and this flag tells
        // them apart.
        sent.midi = true;
        sent.message = midi.message;
      }
      const uint32_t at = midi.clock;
      trace_.add(std::move(midi));
      if (!info.isOutput() || info.datatype != DT_MIDI) {
        refuse(opcode, index, "sendMidi on \"" + info.name + "\", which is no MIDI output");
      }
      if (at < clock_) {
        refuse(opcode, index,
               "sendMidi: clock " + std::to_string(at) + " is before the current sample clock");
      }
      return 0;
    }
    case HC_ADD_EVENT: {
      if (ptr == nullptr) return refuse(opcode, -1, "addEvent: null event address");
      ScheduledEvent posted;
      posted.kind = ScheduledEvent::Kind::call;
      std::memcpy(&posted.event, ptr, sizeof posted.event);
      // An event cannot be posted into the past: clock 90 at clock 100 becomes 100. One for 120,
      // posted during a current-form stretch from 100 to 164, passes unchanged and is restamped to
      // 164 by deliverDue.
      if (posted.event.timeStamp < clock_) posted.event.timeStamp = clock_;
      // Must follow the clamp: the scheduler goes by clock while the module sees timeStamp.
      posted.clock = posted.event.timeStamp;
      TraceEntry added = entry(Call::addEvent);
      added.at = posted.clock;
      trace_.add(std::move(added));
      queue_.add(std::move(posted));
      return 0;
    }
    case HC_PIN_BUFFER: {
      ++trace_.queries.pinBuffer;
      if (!validPin) return refuse(opcode, index, "pinBuffer: " + noPin());
      DspPinState& pin = dsp_[static_cast<size_t>(index)];
      if (!pins_[pin.info].isAudio()) {
        return refuse(opcode, index,
                      "pinBuffer on \"" + pins_[pin.info].name + "\", which is no audio pin");
      }
      if (pin.buffer.data() == nullptr) return refuse(opcode, index, "pinBuffer before open");
      // This is the start of the whole block's buffer, not of the current stretch; the process
      // call passes the offset.
      return reinterpret_cast<intptr_t>(pin.buffer.data());
    }
    case HC_BLOCK_START_CLOCK:
      ++trace_.queries.blockStartClock;
      // The answer is the same for every pin, so a bad index still gets it.
      if (!validPin) refuse(opcode, index, "blockStartClock: " + noPin());
      // Stays fixed through the block while clock_ moves with the stretches: 32 samples into a
      // block at 256, this gives 256 and HC_SAMPLE_CLOCK 288.
      return static_cast<intptr_t>(blockStart_);
    case HC_TIME_INFO: {
      TraceEntry query = entry(Call::timeInfo);
      query.flags = static_cast<int32_t>(value);
      query.result = transport_ ? 1 : 0;
      trace_.add(std::move(query));
      if (!transport_) return 0;
      timeInfoHanded_ = true;
      // Points to the instance's own copy, which beginBlock refreshes from the transport, so the
      // address stays the same from block to block.
      return reinterpret_cast<intptr_t>(&handedOut_);
    }
    case HC_REQUEST_SLEEP:
      // The call in progress runs on; later stretches are skipped until an event or a resume
      // clears the flag.
      sleeping_ = true;
      trace_.add(entry(Call::requestSleep));
      return 0;
    case HC_PIN_COUNT: {
      TraceEntry query = entry(Call::pinCount);
      query.result = given_;
      trace_.add(std::move(query));
      return static_cast<intptr_t>(given_);
    }
    case HC_SHARED_TABLE: {
      const char* name = reinterpret_cast<const char*>(value);
      auto** table = static_cast<float**>(ptr);
      // The index is the table's size here, not a pin.
      if (table == nullptr) return refuse(opcode, -1, "sharedTable: null table address");
      *table = nullptr;
      // The table pointer is already null here, so a refused module does not keep a stale address.
      if (name == nullptr) return refuse(opcode, -1, "sharedTable: null name");
      const SharedTableGrant grant = tables_->request(name, opt, index);
      *table = grant.table;
      TraceEntry shared = entry(Call::sharedTable);
      shared.name = name;
      shared.created = grant.created;
      shared.granted = grant.table != nullptr;
      shared.size = index;
      shared.tableRate = opt;
      trace_.add(std::move(shared));
      // An existing table and a failed request both give 0; only the pointer written to the module
      // tells them apart.
      return grant.created ? 1 : 0;
    }
    case HC_PROCESS_CHANGED:
      trace_.add(entry(Call::setSubProcess));
      return 0;
    default: {
      TraceEntry unknown = entry(Call::unknown);
      unknown.opcode = opcode;
      trace_.add(std::move(unknown));
      return 0;
    }
  }
}

}  // namespace modhost
