// Instance: creation, pins and their values, opening and closing, scheduling,
// results. The block scheduler is in instance_scheduler.cpp, the host calls in
// instance_host_calls.cpp.
#include "core/instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"

namespace modhost {
namespace {

// Largest block open() accepts; each given audio pin gets a buffer of the block's size plus its
// guards.
constexpr int32_t kMaxBlockSize = 65536;

std::string quotedNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text.empty() ? std::string("(none)") : text;
}

}  // namespace

Instance::Instance(std::shared_ptr<Library> library, InstanceOptions options)
    : library_(std::move(library)),
      options_(std::move(options)),
      tables_(options_.sharedTables != nullptr ? options_.sharedTables : &SharedTables::process()) {
  if (library_ == nullptr) throw RunError("no library to make an instance of");
  if (library_->form() == LibraryForm::older) {
    // Calls main makes (the kit installing its per-block function, say) reach
    // this instance, although the record's hostValue is still null.
    struct MakingScope {
      // Held by a scope object, so that the pointer is cleared even if main or a callback ends in
      // an exception.
      explicit MakingScope(Instance* instance) { beingMade_ = instance; }
      ~MakingScope() { beingMade_ = nullptr; }
    } making(this);
    record_ = library_->olderMain()(&Instance::hostCallback);
    // main has no host value; from here on the callbacks find this instance.
    if (record_ != nullptr) record_->hostValue = this;
  } else {
    record_ = library_->makeModule()(0, SE_TYPE_DSP, &Instance::hostCallback, this);
  }
  // A record without a dispatcher or process function cannot be run. It is dropped without
  // SE_OP_CLOSE, as there may be no dispatcher to send it to.
  if (record_ == nullptr || record_->dispatcher == nullptr || record_->process == nullptr) {
    record_ = nullptr;
    throw RunError("module \"" + library_->name() + "\" made no DSP object");
  }
  // Decided by the record, not by the library's form: a record with no event function counts as
  // older.
  older_ = record_->event == nullptr;
  trace_.entries.reserve(1024);
  // The destructor does not run for an object whose constructor throws, so any failure from here
  // on has to close the module's object itself.
  try {
    pins_ = describePins(record_, library_->form(), options_.extraRepeatingPins);
    for (size_t i = 0; i < pins_.size(); ++i) {
      if (!pins_[i].isDsp()) continue;
      DspPinState pin;
      // A DSP pin refers to its description by position in pins_, which also lists pins that are
      // not DSP pins, so the two indices can differ.
      pin.info = i;
      try {
        pin.value = resolvePinValue(pins_[i].datatype, pins_[i].items, pins_[i].defaultValue);
      } catch (const PinValueError&) {
        // A pin that takes no value (MIDI) keeps the zero value.
      }
      dsp_.push_back(std::move(pin));
    }
    applyHostPins();
    // Makes a GUI-side object for a moment to learn its pins, so that setPin and scheduleGui can
    // check names before open() makes the lasting one.
    if (options_.gui) guiPins_ = describeGuiPins(library_);
  } catch (...) {
    record_->dispatcher(record_, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);
    record_ = nullptr;
    throw;
  }
}

void Instance::configureHostPins(std::optional<int32_t> hostPinCount,
                                 std::vector<std::string> unconnected,
                                 std::optional<std::vector<std::string>> record) {
  // open() allocates buffers and queues initial statuses for the pins given at that time, so the
  // choice cannot change afterwards.
  if (open_) throw RunError("configureHostPins: the instance is open already");
  options_.hostPinCount = hostPinCount;
  options_.unconnected = std::move(unconnected);
  options_.record = std::move(record);
  applyHostPins();
}

// Works out from the options which DSP pins the host gives, which are connected and which are
// recorded. It runs in the constructor and again from configureHostPins, so it first undoes the
// previous result.
void Instance::applyHostPins() {
  for (DspPinState& pin : dsp_) {
    pin.connected = true;
    pin.recording = -1;
  }
  recordings_.clear();
  const auto described = static_cast<int32_t>(dsp_.size());
  // Without a count the host gives all the DSP pins; with a count of 3 it gives DSP pins 0, 1 and
  // 2. A count of 0 is allowed.
  given_ = options_.hostPinCount.value_or(described);
  if (given_ < 0 || given_ > described) {
    throw UsageError("", "hostPinCount",
                     "expected an integer from 0 to " + std::to_string(described) +
                         " (the module's DSP pins), not " + std::to_string(given_));
  }
  for (const std::string& name : options_.unconnected) {
    // Naming a pin the host does not give is an error, not a request already met.
    requireGiven(pin(name), "unconnected");
    state(name).connected = false;
  }
  // A list that is set but empty records nothing, while no list at all records every audio output
  // the host gives.
  if (options_.record) {
    for (const std::string& name : *options_.record) {
      const PinInfo& info = pin(name);
      requireGiven(info, "record");
      if (!info.isOutput() || !info.isAudio()) {
        throw UsageError("", "record",
                         "pin \"" + name +
                             "\" is not an audio output; expected a DT_FSAMPLE "
                             "output");
      }
      DspPinState& recorded = dsp_[static_cast<size_t>(info.dspIndex)];
      // A name listed twice keeps its first recording.
      if (recorded.recording >= 0) continue;
      // The pin's number is its position in recordings_, so it is taken before the push.
      // recordedView() relies on this link.
      recorded.recording = static_cast<int32_t>(recordings_.size());
      recordings_.push_back({info.dspIndex, {}});
    }
  } else {
    for (DspPinState& candidate : dsp_) {
      const PinInfo& info = pins_[candidate.info];
      if (!info.isOutput() || !info.isAudio() || !isGiven(info.dspIndex)) continue;
      candidate.recording = static_cast<int32_t>(recordings_.size());
      recordings_.push_back({info.dspIndex, {}});
    }
  }
}

Instance::~Instance() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; close() itself reports nothing.
  }
}

const PinInfo& Instance::dspPin(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= dsp_.size()) {
    // The size is made signed before 1 is taken off; with no DSP pins the unsigned result would
    // wrap to a huge number in the message.
    throw UsageError("", "pin",
                     "no DSP pin " + std::to_string(index) + "; expected 0 to " +
                         std::to_string(static_cast<int64_t>(dsp_.size()) - 1));
  }
  return pins_[dsp_[static_cast<size_t>(index)].info];
}

bool Instance::isConnected(int32_t dspIndex) const {
  return isGiven(dspIndex) && dsp_[static_cast<size_t>(dspIndex)].connected;
}

// Searches the DSP pins, not the GUI pins, and returns the first of that name.
const PinInfo* Instance::findPin(std::string_view name) const {
  for (const DspPinState& candidate : dsp_) {
    if (pins_[candidate.info].name == name) return &pins_[candidate.info];
  }
  return nullptr;
}

const PinInfo& Instance::pin(std::string_view name) const {
  if (const PinInfo* found = findPin(name)) return *found;
  std::vector<std::string> names;
  for (const DspPinState& candidate : dsp_) names.push_back(pins_[candidate.info].name);
  throw UsageError(
      "", "pin",
      "unknown pin \"" + std::string(name) + "\"; expected one of " + quotedNames(names));
}

// Throws, under the caller's key, for a pin beyond the host's count, and lists the names that
// would have been accepted.
void Instance::requireGiven(const PinInfo& info, const char* key) const {
  if (isGiven(info.dspIndex)) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < given_; ++i)
    names.push_back(pins_[dsp_[static_cast<size_t>(i)].info].name);
  throw UsageError("", key,
                   "pin \"" + info.name + "\" (DSP pin " + std::to_string(info.dspIndex) +
                       ") is not among the host's " + std::to_string(given_) +
                       " pins; expected one of " + quotedNames(names));
}

Instance::DspPinState& Instance::state(std::string_view name) {
  return dsp_[static_cast<size_t>(pin(name).dspIndex)];
}

const ResolvedValue& Instance::pinValue(std::string_view name) const {
  return dsp_[static_cast<size_t>(pin(name).dspIndex)].value;
}

// Converts a value for a pin. A conversion that works but has something to report adds to
// warnings_; one that fails becomes a UsageError naming the pin.
ResolvedValue Instance::resolveFor(const PinInfo& info, const PinValue& value) {
  std::string warning;
  try {
    ResolvedValue resolved = resolvePinValue(info.datatype, info.items, value, &warning);
    if (!warning.empty()) warnings_.push_back("pin \"" + info.name + "\": " + warning);
    return resolved;
  } catch (const PinValueError& error) {
    throw UsageError("", "pin", "pin \"" + info.name + "\": " + error.what());
  }
}

void Instance::requireOpen(const char* what) const {
  if (!open_) throw RunError(std::string(what) + ": the instance is not open");
}

void Instance::requireNotBefore(uint32_t at) const {
  if (at < clock_) {
    throw UsageError("", "at",
                     "clock " + std::to_string(at) + " is before the current sample clock " +
                         std::to_string(clock_));
  }
}

// DSP pins are looked up first, so a DSP pin hides a GUI pin of the same name.
void Instance::setPin(std::string_view name, const PinValue& value) {
  if (const PinInfo* info = findPin(name)) {
    if (!info->isInput() || info->datatype == DT_MIDI) {
      throw UsageError("", "pin",
                       "pin \"" + info->name + "\" is " +
                           (info->isInput() ? "a MIDI input" : "an output") +
                           "; expected an input that takes a value");
    }
    // Checked before the value is resolved, so a pin the host does not give adds no warning.
    requireGiven(*info, "pin");
    setPin(info->dspIndex, resolveFor(*info, value));
    return;
  }
  for (const GuiPin& gui : guiPins_) {
    if (gui.name != name) continue;
    // On an open instance the change is queued for the current clock; before that it is kept in
    // guiPatch_ and given to the GUI object when open() makes it.
    if (open_) {
      scheduleGui(clock_, name, value);
    } else {
      try {
        // The result is dropped: this reports an unsuitable value now and not later in open().
        resolvePinValue(gui.datatype, {}, value);
      } catch (const PinValueError& error) {
        throw UsageError("", "pin", "GUI pin \"" + gui.name + "\": " + error.what());
      }
      guiPatch_.emplace_back(std::string(name), value);
    }
    return;
  }
  pin(name);  // throws: unknown pin
}

// On an open instance this is a change at the current clock. Otherwise it replaces the stored
// value, which open() puts in the buffer and sends as the initial status.
void Instance::setPin(int32_t dspIndex, const ResolvedValue& value) {
  if (open_) {
    schedule(clock_, dspIndex, value);
    return;
  }
  requireValuePin(dspPin(dspIndex));
  dsp_[static_cast<size_t>(dspIndex)].value = value;
}

// Prepares all host state first, then sends the module its settings and SE_OP_OPEN, then queues
// the initial statuses, and makes the GUI object last. An instance that has been closed cannot be
// opened again, as its record is gone.
void Instance::open(float sampleRate, int32_t blockSize) {
  if (record_ == nullptr) throw RunError("open: the instance is closed");
  if (open_) throw RunError("open: the instance is open already");
  if (blockSize < 1 || blockSize > kMaxBlockSize) {
    throw UsageError("", "blockSize",
                     "block size " + std::to_string(blockSize) + "; expected 1 to " +
                         std::to_string(kMaxBlockSize));
  }
  // Written as a negated comparison so that NaN is refused too.
  if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) {
    throw UsageError("", "sampleRate", "expected a positive sample rate");
  }
  sampleRate_ = sampleRate;
  blockSize_ = blockSize;
  audioInputs_.clear();
  for (DspPinState& pin : dsp_) {
    const PinInfo& info = pins_[pin.info];
    pin.handedText = pin.value.text;
    // A pin the host does not give has no buffer.
    if (!info.isAudio() || !isGiven(info.dspIndex)) continue;
    pin.buffer = GuardedBuffer(blockSize);
    if (info.isInput()) {
      audioInputs_.push_back(info.dspIndex);
      // An input holds its starting value across the whole block from the outset, and fillValue
      // notes which value the buffer was filled with.
      std::fill(pin.buffer.samples().begin(), pin.buffer.samples().end(), pin.value.real);
      pin.fillValue = pin.value.real;
    }
  }
  if (options_.transport) {
    transport_.emplace(*options_.transport, sampleRate);
    // The copy has to match the transport's own record from the start, because afterModuleCall()
    // takes a difference for a write by the module.
    handedOut_ = transport_->info();
  }
  // Set before the first dispatch, since the module can call the host from inside it and should
  // then find an open instance at clock 0.
  clock_ = blockStart_ = nextBlock_ = recordedUpTo_ = recordingBase_ = filledUpTo_ = 0;
  open_ = true;

  // Sample rate and block size go out ahead of SE_OP_OPEN, so the module knows both when it opens.
  dispatch(SE_OP_SAMPLE_RATE, 0, 0, nullptr, sampleRate);
  dispatch(SE_OP_BLOCK_SIZE, 0, blockSize, nullptr, 0.0f);
  dispatch(SE_OP_OPEN);
  // A reported capacity of 0 or less is taken as 1.
  if (older_) {
    // The older kit drops what does not fit its queue; never hand it more.
    olderQueueCapacity_ = std::max<intptr_t>(1, dispatch(SE_OP_QUEUE_CAPACITY));
  }

  // One status for each input the host gives, MIDI inputs aside, in DSP order, carrying the value
  // the pin has now.
  std::vector<ScheduledEvent> initial;
  for (const DspPinState& pin : dsp_) {
    const PinInfo& info = pins_[pin.info];
    if (!info.isInput() || info.datatype == DT_MIDI || !isGiven(info.dspIndex)) continue;
    ScheduledEvent status;
    status.clock = 0;
    status.kind = ScheduledEvent::Kind::pinValue;
    status.pin = info.dspIndex;
    status.value = pin.value;
    status.source = nextSource_++;
    status.initial = true;
    initial.push_back(std::move(status));
  }
  // Put ahead of whatever is queued for clock 0 already, such as a change scheduled before open().
  // That change then follows the initial status and is not overwritten by it.
  queue_.addFirst(initial);

  if (options_.gui && !guiPins_.empty()) {
    // The GUI object shares this instance's trace and clock, so its entries fall in line with the
    // DSP side's.
    gui_ = std::make_unique<GuiInstance>(library_, &trace_, &clock_);
    // Pins take patch values as they are declared, which happens in initialise(), so the values
    // have to be in place first.
    for (auto& [name, value] : guiPatch_) gui_->setPatchValue(name, value);
    gui_->initialise();
  }
}

// Closes the GUI object before the DSP object. Calling it again does nothing, so the destructor
// can follow an explicit close.
void Instance::close() {
  if (gui_ != nullptr) {
    gui_->close();
    gui_.reset();
  }
  if (record_ != nullptr) {
    SEModuleRecord* record = record_;
    // Cleared before the call, so a close() reached from inside it finds nothing left to do. That
    // is also why the dispatcher is called directly: dispatch() throws once record_ is null.
    record_ = nullptr;
    record->dispatcher(record, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);
  }
  open_ = false;
}

// Sends one opcode to the module, then checks whether the module wrote to the transport record
// during the call.
intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (record_ == nullptr) throw RunError("dispatch: the instance is closed");
  const intptr_t result = record_->dispatcher(record_, opcode, index, value, ptr, opt);
  afterModuleCall();
  return result;
}

void Instance::afterModuleCall() {
  // A module that was never given the record's address cannot have written it.
  if (!timeInfoHanded_) return;
  // timeInfoHanded_ may be set only while transport_ holds a value, because it is dereferenced
  // here without a check.
  const SETimeInfo& master = transport_->info();
  if (std::memcmp(&handedOut_, &master, sizeof master) != 0) {
    trace_.add(entry(Call::transportWritten));
    // Restored after tracing, so that one write is not reported again after each later call.
    handedOut_ = master;
  }
}

void Instance::requireValuePin(const PinInfo& info) const {
  if (!info.isInput() || info.datatype == DT_MIDI) {
    throw UsageError(
        "", "pin", "pin \"" + info.name + "\" takes no value; expected an input that is not MIDI");
  }
  requireGiven(info, "pin");
}

void Instance::schedule(uint32_t at, std::string_view name, const PinValue& value) {
  const PinInfo& info = pin(name);
  // Checked before the value is resolved, so that a refused pin leaves no warning behind.
  requireValuePin(info);
  schedule(at, info.dspIndex, resolveFor(info, value));
}

void Instance::schedule(uint32_t at, int32_t dspIndex, const ResolvedValue& value) {
  // All checks come before any state changes, so a refused change uses no source id and leaves the
  // queue as it was.
  requireValuePin(dspPin(dspIndex));
  requireNotBefore(at);
  ScheduledEvent change;
  change.clock = at;
  change.kind = ScheduledEvent::Kind::pinValue;
  change.pin = dspIndex;
  change.value = value;
  change.source = nextSource_++;
  // Input filled for clocks from `at` on no longer holds. With 512 clocks filled, a change at 300
  // lowers the mark to 300, while one at 600 leaves it at 512.
  filledUpTo_ = std::min(filledUpTo_, at);
  queue_.add(std::move(change));
}

void Instance::scheduleStream(uint32_t at, std::string_view name, std::vector<float> samples) {
  scheduleStream(at, pin(name).dspIndex, std::move(samples));
}

void Instance::scheduleStream(uint32_t at, int32_t dspIndex, std::vector<float> samples) {
  // Longer than a source can say: past the last clock wherever it starts.
  if (samples.size() > std::numeric_limits<uint32_t>::max() - at) {
    throw UsageError("", "stream", "the stream runs past the last sample clock");
  }
  scheduleStream(at, dspIndex,
                 std::make_shared<VectorStreamSource>(
                     std::make_shared<const std::vector<float>>(std::move(samples))));
}

void Instance::scheduleStream(uint32_t at, std::string_view name,
                              std::shared_ptr<StreamSource> source) {
  scheduleStream(at, pin(name).dspIndex, std::move(source));
}

// Queues a stream as two events: a start that owns the source and an end that carries its last
// sample as a plain value. The other overloads lead here.
void Instance::scheduleStream(uint32_t at, int32_t dspIndex, std::shared_ptr<StreamSource> source) {
  const PinInfo& info = dspPin(dspIndex);
  if (!info.isInput() || !info.isAudio()) {
    throw UsageError(
        "", "pin", "pin \"" + info.name + "\" cannot stream; expected an audio (DT_FSAMPLE) input");
  }
  if (source->length() == 0) throw UsageError("", "stream", "expected at least one sample");
  requireGiven(info, "pin");
  requireNotBefore(at);
  // Subtracting avoids the wrap that adding could cause. From clock 4294967000 a stream of 295
  // samples just fits, with its end at 4294967295; one of 296 is refused.
  if (source->length() > std::numeric_limits<uint32_t>::max() - at) {
    throw UsageError("", "stream", "the stream runs past the last sample clock");
  }
  ScheduledEvent start;
  start.clock = at;
  start.kind = ScheduledEvent::Kind::streamStart;
  start.pin = info.dspIndex;
  start.value.real = source->first();
  start.source = nextSource_++;
  // Copied before the stream is attached, so the end shares the start's pin and source id but does
  // not keep the samples alive.
  ScheduledEvent end = start;
  end.kind = ScheduledEvent::Kind::streamEnd;
  // One past the last sample: 48 samples from clock 100 fill 100 to 147, and the end falls at 148.
  end.clock = at + source->length();
  end.value.real = source->last();
  start.stream = std::move(source);
  filledUpTo_ = std::min(filledUpTo_, at);
  queue_.add(std::move(start));
  queue_.add(std::move(end));
}

void Instance::scheduleMidi(uint32_t at, std::string_view name, uint32_t message) {
  scheduleMidi(at, pin(name).dspIndex, message);
}

void Instance::scheduleMidi(uint32_t at, int32_t dspIndex, uint32_t message) {
  const PinInfo& info = dspPin(dspIndex);
  if (!info.isInput() || info.datatype != DT_MIDI) {
    throw UsageError("", "pin", "pin \"" + info.name + "\" is not a MIDI input");
  }
  requireGiven(info, "pin");
  requireNotBefore(at);
  ScheduledEvent midi;
  midi.clock = at;
  midi.kind = ScheduledEvent::Kind::midi;
  midi.pin = info.dspIndex;
  midi.event.timeStamp = at;
  midi.event.eventType = EVT_MIDI;
  midi.event.intParam1 = info.dspIndex;
  // The message is passed on as it is, without a check of its bytes.
  midi.event.intParam2 = static_cast<int32_t>(message);
  queue_.add(std::move(midi));
}

void Instance::scheduleTransport(uint32_t at, const TransportChange& change) {
  if (!options_.transport) {
    throw UsageError("", "transport", "the host has no transport; expected no transport changes");
  }
  requireNotBefore(at);
  // Searches from transportHead_ on and inserts after changes for the same clock: with 0, 100 and
  // 200 waiting, another 100 goes just before 200, so equal clocks keep the order of scheduling.
  auto position =
      std::upper_bound(transportChanges_.begin() + static_cast<std::ptrdiff_t>(transportHead_),
                       transportChanges_.end(), at,
                       [](uint32_t clock, const std::pair<uint32_t, TransportChange>& queued) {
                         return clock < queued.first;
                       });
  transportChanges_.insert(position, {at, change});
}

void Instance::scheduleResume(uint32_t at, int32_t argument) {
  requireNotBefore(at);
  ScheduledEvent resume;
  resume.clock = at;
  // A resume belongs to no pin, so pin stays -1 and the argument travels in event.value.
  resume.kind = ScheduledEvent::Kind::resume;
  resume.event.timeStamp = at;
  resume.event.value = argument;
  queue_.add(std::move(resume));
}

void Instance::scheduleGui(uint32_t at, std::string_view name, const PinValue& value) {
  const auto found = std::find_if(guiPins_.begin(), guiPins_.end(),
                                  [&](const GuiPin& gui) { return gui.name == name; });
  if (found == guiPins_.end()) {
    std::vector<std::string> names;
    for (const GuiPin& gui : guiPins_) names.push_back(gui.name);
    throw UsageError(
        "", "gui",
        "unknown GUI pin \"" + std::string(name) + "\"; expected one of " + quotedNames(names));
  }
  // Tries the value now, so a bad one fails at the caller. What is stored is the value as given,
  // the form GuiInstance::setPin takes.
  try {
    resolvePinValue(found->datatype, {}, value);
  } catch (const PinValueError& error) {
    throw UsageError("", "gui", "GUI pin \"" + std::string(name) + "\": " + error.what());
  }
  requireNotBefore(at);
  // Changes for the same clock keep the order in which they were scheduled.
  auto position = std::upper_bound(
      guiEvents_.begin() + static_cast<std::ptrdiff_t>(guiHead_), guiEvents_.end(), at,
      [](uint32_t clock, const GuiEvent& queued) { return clock < queued.at; });
  guiEvents_.insert(position, GuiEvent{at, std::string(name), value});
}

// Checks the clock alone: the type and parameters are taken as given, and intParam1 is copied to
// pin whether or not it names one.
void Instance::scheduleEvent(const SEEvent& event) {
  requireNotBefore(event.timeStamp);
  ScheduledEvent raw;
  raw.clock = event.timeStamp;
  raw.kind = ScheduledEvent::Kind::raw;
  raw.pin = event.intParam1;
  raw.event = event;
  queue_.add(std::move(raw));
}

// The view points into the recording's own storage, so it must not be kept while more is recorded;
// recorded() returns a copy for that.
std::span<const float> Instance::recordedView(std::string_view name) const {
  const PinInfo& info = pin(name);
  const int32_t index = dsp_[static_cast<size_t>(info.dspIndex)].recording;
  if (index < 0) {
    throw UsageError("", "record", "pin \"" + info.name + "\" is not recorded");
  }
  return recordingView(static_cast<size_t>(index));
}

std::span<const float> Instance::recordingView(size_t index) const {
  const std::vector<float>& samples = recordings_.at(index).samples;
  // The storage can be longer than what has been recorded. With base 1000 and recordedUpTo_ 1256,
  // a vector of 512 floats shows its first 256. An index out of range throws from at().
  return {samples.data(), std::min<size_t>(samples.size(), recordedUpTo_ - recordingBase_)};
}

std::vector<float> Instance::recorded(std::string_view name) const {
  const std::span<const float> view = recordedView(name);
  return {view.begin(), view.end()};
}

std::vector<std::string> Instance::recordedPins() const {
  std::vector<std::string> names;
  for (const Recording& recording : recordings_) names.push_back(dspPin(recording.pin).name);
  return names;
}

// An unknown index gives an empty span, and so does a pin without a buffer, so callers have to
// check the size.
std::span<float> Instance::buffer(int32_t dspPin) {
  if (dspPin < 0 || static_cast<size_t>(dspPin) >= dsp_.size()) return {};
  return dsp_[static_cast<size_t>(dspPin)].buffer.samples();
}

std::vector<GuardViolation> Instance::checkGuards() const {
  std::vector<GuardViolation> violations;
  for (const DspPinState& pin : dsp_) {
    // A pin without a buffer has no guards and adds nothing.
    for (int32_t position : pin.buffer.damagedGuards()) {
      const PinInfo& info = pins_[pin.info];
      violations.push_back({info.dspIndex, info.name, position});
    }
  }
  return violations;
}

// Without this, damage already reported would turn up again in the next checkGuards().
void Instance::restoreGuards() {
  for (DspPinState& pin : dsp_) pin.buffer.restoreGuards();
}

const SETimeInfo* Instance::transportInfo() const {
  // Null without a transport, and also before open(), which creates it.
  return transport_ ? &transport_->info() : nullptr;
}

}  // namespace modhost
