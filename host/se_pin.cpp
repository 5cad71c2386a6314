/*
 * Gives typed access to one pin's value through variable_, an untyped pointer whose target type is
 * decided by datatype_. Each reader checks the datatype before it casts and falls back to zero,
 * false, null or an empty text, while storeValue makes the matching write. Calls to the host go
 * through module_, and only for a pin with givenByHost_ set.
 */
#include "se_pin.h"

#include "se_module_core.h"

bool SEPin::isConnected() const {
  return givenByHost_ && module_->callHost(HC_IS_PIN_CONNECTED, index_) != 0;
}

// variable_ points at the field that holds the buffer pointer, not at the samples, hence the extra
// dereference.
float* SEPin::buffer() const {
  if (datatype_ != DT_FSAMPLE || variable_ == nullptr) return nullptr;
  return *static_cast<float**>(variable_);
}

float SEPin::valueAtClock() const {
  const float* samples = buffer();
  if (samples == nullptr) return 0.0f;
  if (!givenByHost_) return samples[0];  // the kit's own buffer: no clock to read it at
  // The host's clock always lies within the current block; the clamp keeps a
  // faulty host from making us read outside its buffer.
  uint32_t offset = module_->SampleClock() - module_->blockStartClock(index_);
  // The unsigned subtraction turns a clock before the block start into a huge offset, so one upper
  // limit covers both sides: with 64 samples, -1 wraps to 4294967295 and becomes 63.
  const auto last = static_cast<uint32_t>(module_->blockSize() - 1);
  if (offset > last) offset = last;
  return samples[offset];
}

int16_t SEPin::choiceValue() const {
  return datatype_ == DT_CHOICE && variable_ ? *static_cast<const int16_t*>(variable_) : 0;
}

bool SEPin::boolValue() const {
  return datatype_ == DT_BOOLEAN && variable_ ? *static_cast<const uint8_t*>(variable_) != 0
                                              : false;
}

int32_t SEPin::intValue() const {
  return datatype_ == DT_INT && variable_ ? *static_cast<const int32_t*>(variable_) : 0;
}

float SEPin::floatValue() const {
  return datatype_ == DT_FLOAT && variable_ ? *static_cast<const float*>(variable_) : 0.0f;
}

const char* SEPin::textValue() const {
  const char* text =
      datatype_ == DT_STRING && variable_ ? *static_cast<const char* const*>(variable_) : nullptr;
  return text != nullptr ? text : "";
}

void SEPin::sendStatus(uint32_t clock, int32_t status) const {
  if (!givenByHost_) return;
  module_->callHost(HC_SET_OUTPUT_STATUS, index_, status, &clock);
}

void SEPin::sendMidi(uint32_t clock, uint32_t message) const {
  if (!givenByHost_) return;
  module_->callHost(HC_SEND_MIDI, index_, static_cast<intptr_t>(message), &clock);
}

void SEPin::storeValue(int32_t value, const void* text) {
  if (variable_ == nullptr) return;
  switch (datatype_) {
    case DT_CHOICE:
      *static_cast<int16_t*>(variable_) = static_cast<int16_t>(value);
      break;
    case DT_BOOLEAN:
      *static_cast<uint8_t*>(variable_) = value != 0 ? 1 : 0;
      break;
    case DT_INT:
      *static_cast<int32_t*>(variable_) = value;
      break;
    case DT_FLOAT: {
      float real;
      static_assert(sizeof real == sizeof value);
      // The value carries the float's bit pattern, not a number to convert: 1065353216
      // (0x3F800000) becomes 1.0f.
      __builtin_memcpy(&real, &value, sizeof real);
      *static_cast<float*>(variable_) = real;
      break;
    }
    // Only the pointer is kept, so the text must stay alive for as long as textValue may return
    // it.
    case DT_STRING:
      *static_cast<const char**>(variable_) = static_cast<const char*>(text);
      break;
    default:  // DT_FSAMPLE values live in the buffer; DT_MIDI has none
      break;
  }
}
