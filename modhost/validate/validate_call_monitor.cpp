/*
 * Stands between the host and one module object by replacing the function pointers in the object's
 * record. Each replacement looks up its slot by the record's address and calls before() on the
 * monitor, then the module's own function, then after(). before() saves the sample buffers and the
 * floating-point state and arms the allocation probe as its last step; after() disarms the probe
 * as its first, then compares, adds findings and puts the host's state back. The monitor goes in
 * before the object opens, and buffersReady() must follow once the buffers exist, since until then
 * no buffer is compared.
 */
#include "validate/validate_call_monitor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "validate/validate_rt_probe.h"

namespace modhost {
namespace {

// ------------------------------------------------------------ records ---

// A record the monitor sits in: the module's own functions, and the monitor.
// A fixed table (objects live one at a time or a few dozen at once), found
// by the record's address; a slot is freed when its object closes.
struct Slot {
  // Null marks a free slot: the constructor searches for it, and closing the object or destroying
  // the monitor sets it again.
  SEModuleRecord* record = nullptr;
  SEDispatcher dispatcher = nullptr;
  SEProcessFunction process = nullptr;
  SEEventFunction event = nullptr;
  CallMonitor* monitor = nullptr;
};

// The error text in the constructor repeats this number, so the two have to change together.
constexpr size_t kSlots = 64;
std::array<Slot, kSlots> slots;

// Without the null test a null record would match the first free slot, and the caller would go on
// to use that slot's null monitor.
Slot* slotOf(SEModuleRecord* record) {
  for (Slot& slot : slots) {
    if (slot.record == record && record != nullptr) return &slot;
  }
  return nullptr;
}

intptr_t SE_CALL monitoredDispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt) {
  Slot* slot = slotOf(record);
  if (slot == nullptr) return 0;
  // Both pointers are copied out now because a close request wipes the slot before after() is
  // called through `monitor`.
  CallMonitor* monitor = slot->monitor;
  const SEDispatcher dispatcher = slot->dispatcher;
  ModuleCall call;
  call.kind = ModuleCall::Kind::dispatch;
  call.opcode = opcode;
  call.value = value;
  call.ptr = ptr;
  monitor->before(call);
  const intptr_t result = dispatcher(record, opcode, index, value, ptr, opt);
  // Freeing the slot here keeps the monitor's destructor from writing into a record that no longer
  // exists. It also keeps a later object whose record lands at the same address from being matched
  // with this entry.
  if (opcode == SE_OP_CLOSE) *slot = Slot{};  // the record is gone with its object
  monitor->after(call);
  return result;
}

void SE_CALL monitoredProcess(SEModuleRecord* record, int32_t bufferOffset, int32_t sampleCount) {
  Slot* slot = slotOf(record);
  if (slot == nullptr) return;
  ModuleCall call;
  call.kind = ModuleCall::Kind::process;
  call.bufferOffset = bufferOffset;
  call.sampleCount = sampleCount;
  slot->monitor->before(call);
  slot->process(record, bufferOffset, sampleCount);
  slot->monitor->after(call);
}

void SE_CALL monitoredEvent(SEModuleRecord* record, const SEEvent* event) {
  Slot* slot = slotOf(record);
  if (slot == nullptr) return;
  ModuleCall call;
  call.kind = ModuleCall::Kind::event;
  call.event = event;
  slot->monitor->before(call);
  slot->event(record, event);
  slot->monitor->after(call);
}

// Compares representations, not values: a NaN left alone counts as unchanged, which == would deny,
// and 0.0 overwritten with -0.0 counts as a change, which == would miss.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* opcodeName(int32_t opcode) {
  switch (opcode) {
    case SE_OP_OPEN:
      return "open request";
    case SE_OP_CLOSE:
      return "close request";
    case SE_OP_SAMPLE_RATE:
      return "sample-rate request";
    case SE_OP_BLOCK_SIZE:
      return "block-size request";
    case SE_OP_DESCRIBE_PIN:
      return "describe-pin request";
    case SE_OP_DELIVER_EVENT:
      return "deliver-event request";
    case SE_OP_RESUME:
      return "resume request";
    case SE_OP_MODULE_INFO:
      return "module-info request";
    case SE_OP_QUEUE_EMPTY:
      return "queue-empty request";
    case SE_OP_QUEUE_CAPACITY:
      return "queue-capacity request";
    default:
      return "request";
  }
}

}  // namespace

// ----------------------------------------------------------- findings ---

void Findings::add(std::string text) {
  // The count goes on after the texts stop: ten calls leave count at 10 and three texts in
  // `first`.
  ++count;
  if (first.size() < kKept) first.push_back(std::move(text));
}

// Counts add up in full while texts only fill the room left. Merging 5 findings with 3 texts into
// 2 findings with 2 texts gives a count of 7 and 3 texts.
void Findings::merge(const Findings& other) {
  count += other.count;
  for (const std::string& text : other.first) {
    if (first.size() < kKept) first.push_back(text);
  }
}

std::string Findings::summary(const std::string& what) const {
  std::string text = std::to_string(count) + " " + what;
  for (size_t i = 0; i < first.size(); ++i) text += (i == 0 ? "; first: " : "; ") + first[i];
  return text;
}

// Names every field by hand, so a field added to CallFindings needs a line here too, or its
// numbers are lost when results are merged.
void CallFindings::merge(const CallFindings& other) {
  writeRange.merge(other.writeRange);
  guards.merge(other.guards);
  inputWrites.merge(other.inputWrites);
  nonFinite.merge(other.nonFinite);
  fpEnvironment.merge(other.fpEnvironment);
  allocations.merge(other.allocations);
  locks.merge(other.locks);
  unwiredWrites.merge(other.unwiredWrites);
  unwritten.merge(other.unwritten);
  heldChanged.merge(other.heldChanged);
  asleepChanging.merge(other.asleepChanging);
  subnormal.merge(other.subnormal);
  outOfRange.merge(other.outOfRange);
  midiBytes.merge(other.midiBytes);
  midiClocks.merge(other.midiClocks);
  calls += other.calls;
  processCalls += other.processCalls;
  zeroLengthCalls += other.zeroLengthCalls;
  eventCalls += other.eventCalls;
  realTimeCalls += other.realTimeCalls;
  finiteUnchecked += other.finiteUnchecked;
  obligedSamples += other.obligedSamples;
  heldSamples += other.heldSamples;
  sleepRequests += other.sleepRequests;
  asleepBuffers += other.asleepBuffers;
  samplesLooked += other.samplesLooked;
  rangedSamples += other.rangedSamples;
  midiMessages += other.midiMessages;
}

// ------------------------------------------------------------ monitor ---

CallMonitor::CallMonitor(Instance& instance, CallFindings& findings)
    : instance_(instance),
      findings_(findings),
      probe_(realTimeProbe()),
      watch_(instance, findings) {
  SEModuleRecord* record = instance.record();
  if (record == nullptr) throw RunError("the monitor needs an object that is not closed");
  Slot* unused = nullptr;
  for (Slot& slot : slots) {
    if (slot.record == nullptr) {
      unused = &slot;
      break;
    }
  }
  // Both throws come before the record is touched, so a monitor that fails to be made leaves the
  // module's functions in place.
  if (unused == nullptr) throw RunError("more than 64 monitored objects at once");
  // The slot is filled before the record's pointers are replaced, because the replacements can
  // reach the module only through what is saved here.
  unused->record = record;
  unused->dispatcher = record->dispatcher;
  unused->process = record->process;
  unused->event = record->event;
  unused->monitor = this;
  record->dispatcher = &monitoredDispatch;
  record->process = &monitoredProcess;
  // A module without an event function keeps its null pointer; otherwise monitoredEvent would be
  // installed with nothing behind it to call.
  if (record->event != nullptr) record->event = &monitoredEvent;
}

// An object that was closed has already given up its slot, so the loop finds nothing for it and
// leaves its record alone. For one still open, the saved pointers go back before the slot is
// cleared.
CallMonitor::~CallMonitor() {
  for (Slot& slot : slots) {
    if (slot.monitor != this || slot.record == nullptr) continue;
    slot.record->dispatcher = slot.dispatcher;
    slot.record->process = slot.process;
    if (slot.event != nullptr) slot.record->event = slot.event;
    slot = Slot{};
  }
  // The probe is still armed if a call never got as far as after(), for instance because an
  // exception passed through it. Disarming here keeps the host's later work from being counted.
  if (probe_ != nullptr) probe_->armed = 0;
}

// Starts from an empty list, so it can be called again. Pins that are not audio, or whose buffer
// is empty, get no entry and are not compared by the checks below.
void CallMonitor::buffersReady() {
  buffers_.clear();
  for (int32_t pin = 0; pin < instance_.dspPinCount(); ++pin) {
    const PinInfo& info = instance_.dspPin(pin);
    if (!info.isAudio() || instance_.buffer(pin).empty()) continue;
    Buffer buffer;
    buffer.pin = pin;
    buffer.name = info.name;
    buffer.input = info.isInput();
    buffer.unwired = info.isOutput() && !instance_.isConnected(pin);
    // The snapshot gets its size once, here, and before() copies the buffer's current size into it
    // without checking. A buffer that grows afterwards would overrun the snapshot unless this
    // method runs again.
    buffer.snapshot.resize(instance_.buffer(pin).size());
    if (buffer.unwired) {
      const std::span<float> samples = instance_.buffer(pin);
      std::fill(samples.begin(), samples.end(), kUnwiredOutputFill);
    }
    buffers_.push_back(std::move(buffer));
  }
  watch_.buffersReady();
}

// Decides in which calls heap use and locks become findings; opening, closing or a sample-rate
// change may allocate freely. before() arms the probe by this answer and after() disarms it by the
// same one, so it must depend on nothing that can change during the call.
bool CallMonitor::isRealTime(const ModuleCall& call) const {
  switch (call.kind) {
    case ModuleCall::Kind::process:
    case ModuleCall::Kind::event:
      return true;
    case ModuleCall::Kind::dispatch:
      return call.opcode == SE_OP_DELIVER_EVENT || call.opcode == SE_OP_RESUME ||
             call.opcode == SE_OP_QUEUE_EMPTY;
  }
  return false;
}

// Builds the text that findings start with, such as "per-block call (bufferOffset 16, sampleCount
// 32) at clock 48". after() calls it once the module has returned, so the clock is the one the
// instance shows then.
std::string CallMonitor::describe(const ModuleCall& call) const {
  const std::string clock = " at clock " + std::to_string(instance_.clock());
  auto eventText = [this](const SEEvent* event) -> std::string {
    if (event == nullptr) return "event";
    std::string pin;
    // intParam1 is taken as a pin index here. One outside the pin table is left out of the text,
    // since the event may be of a type that uses the field for something else.
    if (event->intParam1 >= 0 && event->intParam1 < instance_.dspPinCount()) {
      pin = " on \"" + instance_.dspPin(event->intParam1).name + "\"";
    }
    switch (event->eventType) {
      case EVT_PIN_STATUS:
        return std::string("status event (") + modhost::statusName(event->intParam2) + ")" + pin;
      case EVT_MIDI:
        return "MIDI event" + pin;
      case EVT_CALL:
        return "scheduled-call event";
      default:
        return "event of type " + std::to_string(event->eventType);
    }
  };
  switch (call.kind) {
    case ModuleCall::Kind::process:
      return "per-block call (bufferOffset " + std::to_string(call.bufferOffset) +
             ", sampleCount " + std::to_string(call.sampleCount) + ")" + clock;
    case ModuleCall::Kind::event:
      return eventText(call.event) + clock;
    case ModuleCall::Kind::dispatch:
      if (call.opcode == SE_OP_DELIVER_EVENT) {
        return std::string("deliver-event request (") +
               eventText(static_cast<const SEEvent*>(call.ptr)) + ")" + clock;
      }
      if (call.opcode == SE_OP_RESUME) {
        return "resume request (argument " + std::to_string(call.value) + ")" + clock;
      }
      if (call.opcode == SE_OP_OPEN || call.opcode == SE_OP_CLOSE ||
          call.opcode == SE_OP_SAMPLE_RATE || call.opcode == SE_OP_BLOCK_SIZE) {
        return opcodeName(call.opcode);
      }
      return std::string(opcodeName(call.opcode)) + " " + std::to_string(call.opcode) + clock;
  }
  return "call";
}

void CallMonitor::before(const ModuleCall& call) {
  // Cleared for each call, so that checkBuffers() cannot compare against the snapshot of an
  // earlier one.
  snapshotTaken_ = false;
  const bool process = call.kind == ModuleCall::Kind::process;
  const bool closing = call.kind == ModuleCall::Kind::dispatch && call.opcode == SE_OP_CLOSE;
  if (!closing) {
    for (Buffer& buffer : buffers_) {
      if (!watched(buffer, process)) continue;
      const std::span<float> samples = instance_.buffer(buffer.pin);
      std::memcpy(buffer.snapshot.data(), samples.data(), samples.size_bytes());
    }
    // Stays false while buffers_ is empty, as it is during the open request, and checkBuffers()
    // then looks at the guards alone.
    snapshotTaken_ = !buffers_.empty();
    // After the snapshot: it holds the host's samples, not the watch's marks.
    watch_.before(call);
  }
  // This is the state that after() compares with and also puts back.
  fpBefore_ = readFpEnvironment();
  // Last, so that nothing of the host's is counted.
  if (probe_ != nullptr && isRealTime(call)) {
    // Zeroed before arming, so the numbers read in after() belong to this one call.
    probe_->allocations = probe_->releases = probe_->locks = 0;
    probe_->firstAllocation = probe_->firstLock = nullptr;
    probe_->armed = 1;
  }
}

void CallMonitor::after(const ModuleCall& call) {
  // First, before the host does anything.
  uint64_t allocations = 0, releases = 0, locks = 0;
  const char* firstAllocation = nullptr;
  const char* firstLock = nullptr;
  const bool realTime = probe_ != nullptr && isRealTime(call);
  if (realTime) {
    // Has to come before the label and finding texts are built: their strings allocate, and an
    // armed probe would charge that to the module.
    probe_->armed = 0;
    allocations = probe_->allocations;
    releases = probe_->releases;
    locks = probe_->locks;
    firstAllocation = probe_->firstAllocation;
    firstLock = probe_->firstLock;
  }
  const FpEnvironment fpAfter = readFpEnvironment();

  ++findings_.calls;
  if (call.kind == ModuleCall::Kind::process) {
    ++findings_.processCalls;
    if (call.sampleCount == 0) ++findings_.zeroLengthCalls;
  }
  // An event can reach the module through its event function or through a deliver-event request;
  // both count as event calls.
  if (call.kind == ModuleCall::Kind::event ||
      (call.kind == ModuleCall::Kind::dispatch && call.opcode == SE_OP_DELIVER_EVENT)) {
    ++findings_.eventCalls;
  }
  if (isRealTime(call)) ++findings_.realTimeCalls;

  const std::string label = describe(call);
  if (!sameFpEnvironment(fpBefore_, fpAfter)) {
    findings_.fpEnvironment.add(label + ": " + describeFpChange(fpBefore_, fpAfter));
  }
  // Always: the sticky exception flags too, so that the host's own
  // arithmetic and the next call start from what the host had.
  restoreFpEnvironment(fpBefore_);

  // A release counts as heap use even without an allocation. One call adds one finding, whatever
  // the totals: 3 allocations and 1 release read "3 allocation(s), 1 release(s), first through"
  // and a name, or "?" when the probe recorded none.
  if (allocations + releases > 0) {
    std::string text = label + ": ";
    if (allocations > 0) text += std::to_string(allocations) + " allocation(s)";
    if (releases > 0)
      text += std::string(allocations > 0 ? ", " : "") + std::to_string(releases) + " release(s)";
    text += std::string(", first through ") + (firstAllocation ? firstAllocation : "?");
    findings_.allocations.add(std::move(text));
  }
  if (locks > 0) {
    findings_.locks.add(label + ": " + std::to_string(locks) + " lock(s), first through " +
                        (firstLock ? firstLock : "?"));
  }

  // Matches the test in before(): a close request took no snapshot and set no marks, so there is
  // nothing to compare after it.
  const bool closing = call.kind == ModuleCall::Kind::dispatch && call.opcode == SE_OP_CLOSE;
  if (!closing) {
    // First: it gives the host's samples back where the module left its marks.
    watch_.after(call, label);
    checkBuffers(call, label);
    if (call.kind == ModuleCall::Kind::process) checkFinite(call, label);
  }
}

bool CallMonitor::watched(const Buffer& buffer, bool process) {
  // Inputs and unwired outputs around every call, the other outputs around
  // per-block calls (which are the only ones meant to write them).
  return buffer.input || buffer.unwired || process;
}

void CallMonitor::checkBuffers(const ModuleCall& call, const std::string& label) {
  const bool process = call.kind == ModuleCall::Kind::process;
  if (snapshotTaken_) {
    for (Buffer& buffer : buffers_) {
      if (!watched(buffer, process)) continue;
      const std::span<float> samples = instance_.buffer(buffer.pin);
      const auto size = static_cast<int32_t>(samples.size());
      // The stretch a per-block call may write; none for inputs and other calls.
      const bool stretch = process && !buffer.input;
      // Clamped to the buffer, so an offset or count that reaches beyond it cannot lead the loops
      // out of bounds. For inputs and other calls both ends equal `size`, which makes the stretch
      // empty and every index subject to comparison.
      const int32_t from = stretch ? std::max(0, call.bufferOffset) : size;
      const int32_t to = stretch ? std::min(size, call.bufferOffset + call.sampleCount) : size;
      if (buffer.unwired) {
        // Within the stretch (or anywhere, for a call that is no per-block
        // call); what lies outside a stretch is writeRange's below.
        const int32_t low = stretch ? from : 0;
        for (int32_t i = low; i < to; ++i) {
          if (sameBits(samples[static_cast<size_t>(i)], buffer.snapshot[static_cast<size_t>(i)])) {
            continue;
          }
          findings_.unwiredWrites.add(label + " wrote output \"" + buffer.name +
                                      "\", reported as not wired, at index " + std::to_string(i));
          // The first changed sample is enough: one finding per buffer and call, not one per
          // sample.
          break;
        }
        // Outside per-block calls the loop above has covered the whole buffer, and going on would
        // report the same write again under writeRange.
        if (!stretch) continue;
      }
      for (int32_t i = 0; i < size; ++i) {
        // With 64 samples, bufferOffset 16 and sampleCount 16, indices 16 to 31 are skipped, and 0
        // to 15 and 32 to 63 must be unchanged.
        if (i >= from && i < to) continue;
        if (sameBits(samples[static_cast<size_t>(i)], buffer.snapshot[static_cast<size_t>(i)])) {
          continue;
        }
        if (buffer.input) {
          findings_.inputWrites.add(label + " changed input \"" + buffer.name + "\" at index " +
                                    std::to_string(i));
        } else {
          findings_.writeRange.add(label + " wrote output \"" + buffer.name + "\" at index " +
                                   std::to_string(i) + ", outside its stretch [" +
                                   std::to_string(call.bufferOffset) + ", " +
                                   std::to_string(call.bufferOffset + call.sampleCount) + ")");
        }
        // The host's samples back, so that later calls see what the host wrote.
        std::memcpy(samples.data(), buffer.snapshot.data(), samples.size_bytes());
        break;
      }
    }
  }
  // Needs no snapshot, so damage done before buffersReady() is found as well.
  const std::vector<GuardViolation> guards = instance_.checkGuards();
  if (!guards.empty()) {
    const GuardViolation& first = guards.front();
    const int32_t size = static_cast<int32_t>(instance_.buffer(first.pin).size());
    // Positions count from the buffer's first sample. Position -2 reads "2 float(s) before its
    // start"; with 64 samples, position 64 is the first float past the end and 65 reads "2
    // float(s) past its end".
    const std::string where =
        first.position < 0 ? std::to_string(-first.position) + " float(s) before its start"
                           : std::to_string(first.position - size + 1) + " float(s) past its end";
    const std::string text =
        label + " wrote the guard of \"" + first.pinName + "\", " + where +
        (guards.size() > 1 ? " (" + std::to_string(guards.size()) + " guard floats in all)"
                           : std::string());
    findings_.writeRange.add(text);
    findings_.guards.add(text);
    // Without this the same damage would be found again after the next call and blamed on it.
    instance_.restoreGuards();
  }
}

// Looks only at the stretch this call was to write, in wired and unwired outputs alike. Calls made
// while finite outputs are not required are counted, so that they do not pass for checked ones.
void CallMonitor::checkFinite(const ModuleCall& call, const std::string& label) {
  if (!requireFinite_) {
    ++findings_.finiteUnchecked;
    return;
  }
  for (const Buffer& buffer : buffers_) {
    if (buffer.input) continue;
    const std::span<float> samples = instance_.buffer(buffer.pin);
    const int32_t from = std::max(0, call.bufferOffset);
    const int32_t to =
        std::min(static_cast<int32_t>(samples.size()), call.bufferOffset + call.sampleCount);
    // The index is relative to the block, so the clock in the text is the block's start plus i:
    // start 128 and index 5 give clock 133.
    for (int32_t i = from; i < to; ++i) {
      const float value = samples[static_cast<size_t>(i)];
      if (std::isfinite(value)) continue;
      findings_.nonFinite.add(std::string(std::isnan(value) ? "NaN" : "infinity") + " on \"" +
                              buffer.name + "\" at clock " +
                              std::to_string(instance_.blockStart() + static_cast<uint32_t>(i)) +
                              ", written by " + label);
      // Leaves the whole method, not just this buffer, so a call adds at most one finding even if
      // several outputs carry bad samples.
      return;
    }
  }
}

}  // namespace modhost
