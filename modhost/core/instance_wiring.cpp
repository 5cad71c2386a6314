// Instance: what a patch needs of one instance. Wired audio inputs are
// filled from the upstream's buffer, the statuses and MIDI sent on wired
// outputs are kept for the patch scheduler, and a status arriving over a
// wire is queued by pin index with its value as sent, so that forwarding
// allocates nothing (MIDI arrives through scheduleMidi by index).
#include <variant>

#include "core/errors.h"
#include "core/instance.h"

namespace modhost {

void Instance::wireInput(int32_t dspPin, const float* source) {
  const PinInfo& info = this->dspPin(dspPin);
  requireGiven(info, "pin");
  if (!info.isInput() || !info.isAudio()) {
    throw UsageError("", "pin", "pin \"" + info.name + "\" is no audio input");
  }
  dsp_[static_cast<size_t>(dspPin)].wireSource = source;
}

void Instance::forwardOutput(int32_t dspPin) {
  const PinInfo& info = this->dspPin(dspPin);
  requireGiven(info, "pin");
  if (!info.isOutput()) throw UsageError("", "pin", "pin \"" + info.name + "\" is no output");
  dsp_[static_cast<size_t>(dspPin)].forwarded = true;
  outputEvents_.reserve(256);
}

void Instance::setConnected(int32_t dspPin, bool connected) {
  const PinInfo& info = this->dspPin(dspPin);
  requireGiven(info, "pin");
  dsp_[static_cast<size_t>(dspPin)].connected = connected;
}

void Instance::scheduleWireStatus(uint32_t at, int32_t dspPin, int32_t status,
                                  const ResolvedValue& value) {
  requireNotBefore(at);
  ScheduledEvent change;
  change.clock = at;
  change.kind = ScheduledEvent::Kind::wireStatus;
  change.pin = dspPin;
  change.status = status;
  change.value = value;
  change.source = nextSource_++;
  queue_.add(std::move(change));
}

void Instance::setInitialStatus(int32_t dspPin, int32_t status, const ResolvedValue& value) {
  if (!open_ || nextBlock_ != 0 || inBlock_) {
    throw RunError("setInitialStatus: only between open and the first block");
  }
  bool found = false;
  queue_.forEach([&](ScheduledEvent& event) {
    if (found || !event.initial || event.pin != dspPin) return;
    event.kind = ScheduledEvent::Kind::wireStatus;
    event.status = status;
    event.value = value;
    found = true;
  });
  if (found) return;
  throw RunError("setInitialStatus: pin " + std::to_string(dspPin) + " has no initial status");
}

ResolvedValue Instance::outputFieldValue(int32_t dspPin) const {
  const PinInfo& info = this->dspPin(dspPin);
  return resolvedOutputValue(info, outputValue(info));
}

ResolvedValue Instance::resolvedOutputValue(const PinInfo& pin, const TraceValue& field) {
  ResolvedValue value;
  if (const auto* integer = std::get_if<int64_t>(&field)) {
    value.integer =
        pin.datatype == DT_BOOLEAN ? (*integer != 0 ? 1 : 0) : static_cast<int32_t>(*integer);
  } else if (const auto* real = std::get_if<double>(&field)) {
    value.real = static_cast<float>(*real);
  } else if (const auto* text = std::get_if<std::string>(&field)) {
    value.text = *text;
  }
  return value;
}

}  // namespace modhost
