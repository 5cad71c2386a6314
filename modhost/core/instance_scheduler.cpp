// Instance: the block scheduler. Input buffers are filled for a whole block
// first; then the current form gets one per-block call per stretch between
// event clocks, with the events delivered between stretches, and the older
// form gets all of the block's events through SE_OP_DELIVER_EVENT followed by
// one call for the whole block (its kit splits the block itself). A block run
// with cuts is split at them too, and a cut given twice is a call of length 0.
#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/instance.h"

namespace modhost {

void Instance::run(uint32_t samples, const std::function<void(uint32_t, uint32_t)>& progress) {
  requireOpen("run");
  const uint64_t target = uint64_t{nextBlock_} + samples;
  const uint64_t blocks = (uint64_t{samples} + static_cast<uint64_t>(blockSize_) - 1) /
                          static_cast<uint64_t>(blockSize_);
  if (uint64_t{nextBlock_} + blocks * static_cast<uint64_t>(blockSize_) > UINT32_MAX) {
    throw UsageError("", "samples", "the run goes past the last sample clock (2^32 - 1)");
  }
  ensureRecordingSize(
      static_cast<uint32_t>(uint64_t{nextBlock_} + blocks * static_cast<uint64_t>(blockSize_)));
  const uint32_t start = nextBlock_;
  while (nextBlock_ < target) {
    runBlock();
    if (progress) progress(std::min(nextBlock_ - start, samples), samples);
  }
}

void Instance::runBlock(std::span<const int32_t> cuts) {
  requireOpen("runBlock");
  for (size_t i = 0; i < cuts.size(); ++i) {
    if (cuts[i] < 0 || cuts[i] > blockSize_ || (i > 0 && cuts[i] < cuts[i - 1])) {
      throw UsageError("", "cuts",
                       "cut " + std::to_string(cuts[i]) + "; expected block offsets from 0 to " +
                           std::to_string(blockSize_) + " in ascending order");
    }
  }
  beginBlock();
  if (older_) deliverOlderEvents();
  runStretches(cuts);
  endBlock();
}

uint32_t Instance::beginBlock() {
  requireOpen("beginBlock");
  if (inBlock_)
    throw RunError("beginBlock: the block at " + std::to_string(blockStart_) + " has not ended");
  blockStart_ = nextBlock_;
  clock_ = blockStart_;
  inBlock_ = true;
  applyTransportChanges(blockStart_);
  applyGuiEvents(blockStart_);
  if (transport_) {
    transport_->startBlock();
    handedOut_ = transport_->info();
  }
  queue_.compact();
  ensureRecordingSize(blockStart_ + static_cast<uint32_t>(blockSize_));
  fillInputs();
  recordedUpTo_ = blockStart_;
  return blockStart_;
}

void Instance::endBlock() {
  requireOpen("endBlock");
  if (!inBlock_) throw RunError("endBlock: no block has begun");
  const uint32_t end = blockStart_ + static_cast<uint32_t>(blockSize_);
  recordUpTo(end);
  nextBlock_ = end;
  clock_ = end;
  if (transport_) transport_->advance(blockSize_);
  inBlock_ = false;
}

void Instance::applyTransportChanges(uint32_t upTo) {
  while (transportHead_ < transportChanges_.size() &&
         transportChanges_[transportHead_].first <= upTo) {
    if (transport_) transport_->apply(transportChanges_[transportHead_].second);
    ++transportHead_;
  }
}

void Instance::applyGuiEvents(uint32_t upTo) {
  while (guiHead_ < guiEvents_.size() && guiEvents_[guiHead_].at <= upTo) {
    const GuiEvent& change = guiEvents_[guiHead_];
    if (gui_ != nullptr) gui_->setPin(change.pin, change.value);
    ++guiHead_;
  }
}

namespace {

// GCC on x86-64 ELF builds the scan below twice, for AVX2 and for any CPU,
// and the loader picks one: it is the host's largest cost per block.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define MODHOST_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MODHOST_SCAN_CLONES
#endif

// Writes `value` into samples[0, count) from the first chunk that does not
// hold its bits already. A static input's buffer mostly holds its value from
// the block before, and reading it costs less than writing it again; a
// buffer that was written into since (by the module, say) is refilled.
MODHOST_SCAN_CLONES void fillUnlessHeld(float* samples, size_t count, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr size_t kChunk = 64;
  size_t held = 0;
  for (; held + kChunk <= count; held += kChunk) {
    uint32_t differ = 0;
    for (size_t k = 0; k < kChunk; ++k) {
      uint32_t sample;
      std::memcpy(&sample, samples + held + k, sizeof sample);
      differ |= sample ^ bits;
    }
    if (differ != 0) break;
  }
  std::fill(samples + held, samples + count, value);
}

}  // namespace

void Instance::fillPinTo(DspPinState& pin, uint32_t upTo) {
  if (upTo <= pin.fillCursor) return;
  float* samples = pin.buffer.data();
  const uint32_t from = pin.fillCursor - blockStart_;
  const uint32_t to = upTo - blockStart_;
  if (pin.wireSource != nullptr) {
    // A wired input: the upstream output's samples of this block.
    std::copy(pin.wireSource + from, pin.wireSource + to, samples + from);
  } else if (pin.fillStream == nullptr) {
    fillUnlessHeld(samples + from, to - from, pin.fillValue);
  } else {
    // The stream's samples from `from` on, then its last sample held.
    StreamSource& stream = *pin.fillStream;
    const uint32_t k = blockStart_ + from - pin.fillStreamStart;
    const uint32_t inStream = k < stream.length() ? std::min(to - from, stream.length() - k) : 0;
    if (inStream > 0) stream.read(k, {samples + from, inStream});
    std::fill(samples + from + inStream, samples + to, stream.last());
  }
  pin.fillCursor = upTo;
}

// The changes queued for clocks before the block's end set what the
// buffers hold. Those for earlier clocks that wait undelivered (an older-form
// module's crowded block) were applied when an earlier block was filled and
// are not read again, unless a change was queued for their clocks since.
void Instance::fillInputs() {
  const uint32_t end = blockStart_ + static_cast<uint32_t>(blockSize_);
  for (const int32_t index : audioInputs_)
    dsp_[static_cast<size_t>(index)].fillCursor = blockStart_;
  const uint32_t from = std::min(filledUpTo_, blockStart_);
  filledUpTo_ = end;
  queue_.forEachBetween(from, end, [&](const ScheduledEvent& event) {
    if (event.kind != ScheduledEvent::Kind::pinValue &&
        event.kind != ScheduledEvent::Kind::streamStart) {
      return;
    }
    DspPinState& pin = dsp_[static_cast<size_t>(event.pin)];
    const PinInfo& info = pins_[pin.info];
    if (!info.isAudio() || !info.isInput()) return;
    fillPinTo(pin, std::max(event.clock, blockStart_));
    if (event.kind == ScheduledEvent::Kind::pinValue) {
      pin.fillStream.reset();
      pin.fillValue = event.value.real;
    } else {
      pin.fillStream = event.stream;
      pin.fillStreamStart = event.clock;
    }
  });
  for (const int32_t index : audioInputs_) fillPinTo(dsp_[static_cast<size_t>(index)], end);
}

// Events due at `position` (and late ones the module posted for a clock
// already processed) come before the stretch that starts there.
void Instance::deliverDue(uint32_t position) {
  while (!queue_.empty() && queue_.front().clock <= position) {
    ScheduledEvent event = queue_.pop();
    if (event.clock < position) {
      // Posted during a call for a clock that call covered: delivered
      // right after it, stamped with the clock it arrives at.
      event.clock = position;
      event.event.timeStamp = position;
    }
    deliverScheduled(event);
  }
}

// The block's per-block calls, one per stretch between boundaries: the
// block's ends, the cuts and (current form) the clocks of the queued events,
// which are delivered before the stretch that starts at their clock. A cut
// falls on a boundary; each repeat of it is one more call there, of length 0.
// A module that sleeps gets no call.
void Instance::runStretches(std::span<const int32_t> cuts) {
  const uint32_t end = blockStart_ + static_cast<uint32_t>(blockSize_);
  // The older form has had the block's events; the queue holds later ones.
  const bool atEvents = !older_;
  uint32_t position = blockStart_;
  size_t cut = 0;
  for (;;) {
    if (atEvents && position < end) deliverDue(position);
    // The cuts at this boundary: the first is the boundary, each repeat a
    // call of length 0 (and the events that call may have posted for here).
    const auto cutsHere = [&] {
      return cut < cuts.size() && blockStart_ + static_cast<uint32_t>(cuts[cut]) == position;
    };
    if (cutsHere()) ++cut;
    for (; cutsHere(); ++cut) {
      if (!sleeping_) processAt(position, 0);
      if (atEvents && position < end) deliverDue(position);
    }
    if (position == end) return;
    uint32_t next = end;
    if (cut < cuts.size()) next = blockStart_ + static_cast<uint32_t>(cuts[cut]);
    if (atEvents && !queue_.empty() && queue_.front().clock < next) next = queue_.front().clock;
    if (!sleeping_) processAt(position, static_cast<int32_t>(next - position));
    position = next;
  }
}

// The kit's queue holds olderQueueCapacity_ events; the rest of a crowded
// block waits in the host's queue and reaches the kit, late, with the next
// block, so that no event is dropped.
void Instance::deliverOlderEvents() {
  const uint32_t end = blockStart_ + static_cast<uint32_t>(blockSize_);
  intptr_t queued = 0;
  while (!queue_.empty() && queue_.front().clock < end) {
    const bool toKitQueue = queue_.front().kind != ScheduledEvent::Kind::resume;
    if (toKitQueue && queued == olderQueueCapacity_) break;
    const ScheduledEvent event = queue_.pop();
    if (isSuperseded(event)) continue;
    if (toKitQueue) {
      wakeOlderForm();
      ++queued;
    }
    deliverScheduled(event);
  }
  clock_ = blockStart_;
}

void Instance::wakeOlderForm() {
  if (!sleeping_) return;
  // The kit's own clock stood still while it slept: resume makes it read the
  // host's clock again.
  sleeping_ = false;
  clock_ = blockStart_;
  dispatch(SE_OP_RESUME, 0, 0);
}

void Instance::processAt(uint32_t clock, int32_t count) {
  recordUpTo(clock);
  processStretch(static_cast<int32_t>(clock - blockStart_), count);
  recordUpTo(clock + static_cast<uint32_t>(count));
}

void Instance::processStretch(int32_t bufferOffset, int32_t sampleCount) {
  requireOpen("processStretch");
  clock_ = blockStart_ + static_cast<uint32_t>(bufferOffset);
  record_->process(record_, bufferOffset, sampleCount);
  afterModuleCall();
}

bool Instance::isSuperseded(const ScheduledEvent& event) const {
  return event.kind == ScheduledEvent::Kind::streamEnd &&
         dsp_[static_cast<size_t>(event.pin)].deliveredSource != event.source;
}

bool Instance::streamStartsAtZero(int32_t pin) const {
  bool found = false;
  queue_.forEachBetween(0, 1, [&](const ScheduledEvent& event) {
    found = found || (event.kind == ScheduledEvent::Kind::streamStart && event.pin == pin);
  });
  return found;
}

void Instance::deliverScheduled(const ScheduledEvent& event) {
  using Kind = ScheduledEvent::Kind;
  switch (event.kind) {
    case Kind::pinValue: {
      DspPinState& pin = dsp_[static_cast<size_t>(event.pin)];
      pin.value = event.value;
      pin.deliveredSource = event.source;
      const bool running = event.initial && streamStartsAtZero(event.pin);
      pin.initialStandsForStream = running;
      deliverPinStatus(pin, running ? STREAM_RUNNING : STREAM_ONE_CHANGE, event.clock);
      return;
    }
    case Kind::streamStart: {
      DspPinState& pin = dsp_[static_cast<size_t>(event.pin)];
      pin.value.real = event.value.real;
      pin.deliveredSource = event.source;
      if (pin.initialStandsForStream) {
        // The initial status said STREAM_RUNNING for this stream already.
        pin.initialStandsForStream = false;
        return;
      }
      deliverPinStatus(pin, STREAM_RUNNING, event.clock);
      return;
    }
    case Kind::streamEnd: {
      if (isSuperseded(event)) return;
      DspPinState& pin = dsp_[static_cast<size_t>(event.pin)];
      pin.initialStandsForStream = false;
      pin.value.real = event.value.real;
      deliverPinStatus(pin, STREAM_ONE_CHANGE, event.clock);
      return;
    }
    case Kind::wireStatus: {
      DspPinState& pin = dsp_[static_cast<size_t>(event.pin)];
      if (!pins_[pin.info].isAudio()) pin.value = event.value;
      pin.deliveredSource = event.source;
      pin.initialStandsForStream = false;
      deliverPinStatus(pin, event.status, event.clock);
      return;
    }
    case Kind::resume:
      sleeping_ = false;
      clock_ = older_ ? blockStart_ : event.clock;
      dispatch(SE_OP_RESUME, 0, event.event.value);
      return;
    case Kind::midi:
    case Kind::call:
    case Kind::raw:
      deliverEvent(event.event);
      return;
  }
}

void Instance::deliverPinStatus(DspPinState& pin, int32_t status, uint32_t clock) {
  const PinInfo& info = pins_[pin.info];
  SEEvent event{};
  event.timeStamp = clock;
  event.eventType = EVT_PIN_STATUS;
  event.intParam1 = info.dspIndex;
  event.intParam2 = status;
  event.value = statusEventValue(info.datatype, pin.value);
  if (info.datatype == DT_STRING) {
    event.ptrParam = const_cast<char*>(pin.value.text.c_str());
    if (older_) pin.pendingTexts.push_back(pin.value.text);
  }
  deliverEvent(event);
}

void Instance::deliverEvent(const SEEvent& event) {
  requireOpen("deliverEvent");
  sleeping_ = false;
  if (older_) {
    // The kit queues the event; its clock is the block's first sample.
    clock_ = inBlock_ ? blockStart_ : clock_;
    dispatch(SE_OP_DELIVER_EVENT, 0, 0, const_cast<SEEvent*>(&event));
    return;
  }
  clock_ = event.timeStamp;
  record_->event(record_, &event);
  afterModuleCall();
}

void Instance::deliverStatus(int32_t dspPin, int32_t status, const PinValue& value,
                             uint32_t clock) {
  const PinInfo& info = this->dspPin(dspPin);
  requireGiven(info, "pin");
  DspPinState& pin = dsp_[static_cast<size_t>(dspPin)];
  pin.value = resolveFor(info, value);
  pin.deliveredSource = nextSource_++;
  pin.initialStandsForStream = false;
  deliverPinStatus(pin, status, clock);
}

void Instance::ensureRecordingSize(uint32_t samples) {
  if (samples <= recordingBase_) return;
  const size_t needed = samples - recordingBase_;
  for (Recording& recording : recordings_) {
    if (recording.samples.size() >= needed) continue;
    recording.samples.resize(std::max<size_t>(needed, recording.samples.size() * 2));
  }
}

void Instance::recordUpTo(uint32_t clock) {
  if (clock <= recordedUpTo_) return;
  const uint32_t from = recordedUpTo_ - blockStart_;
  const uint32_t to = clock - blockStart_;
  for (Recording& recording : recordings_) {
    const float* samples = dsp_[static_cast<size_t>(recording.pin)].buffer.data();
    std::copy(samples + from, samples + to,
              recording.samples.begin() + (recordedUpTo_ - recordingBase_));
  }
  recordedUpTo_ = clock;
}

}  // namespace modhost
