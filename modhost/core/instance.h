// One DSP object driven the way the synthesizer host drives it: pins and
// their values, buffers, the event queue and block scheduler, the host calls,
// the transport, recording and the trace.
//
//   modhost::Instance inst(modhost::Library::load("rate_info"));
//   inst.setPin("Output Mode", modhost::PinValue::text("Khz"));
//   inst.open(44100.0f, 64);
//   inst.run(256);
//   std::vector<float> rate = inst.recorded("Sample Rate");
//
// Calls into one Instance must not overlap; the module's callbacks come back
// on the calling thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_queue.h"
#include "core/guarded_buffer.h"
#include "core/gui_instance.h"
#include "core/library.h"
#include "core/pin_info.h"
#include "core/pin_values.h"
#include "core/shared_tables.h"
#include "core/stream_source.h"
#include "core/trace.h"
#include "core/transport.h"
#include "se_abi.h"

namespace modhost {

struct InstanceOptions {
  // Copies of a last IO_REPEATING pin the host adds (see describePins).
  int32_t extraRepeatingPins = 0;
  // Pins HC_IS_PIN_CONNECTED reports as not wired; all others are wired.
  std::vector<std::string> unconnected;
  // Audio outputs to record; nullopt: every DT_FSAMPLE output.
  std::optional<std::vector<std::string>> record;
  // The initial transport; nullopt: the host has none (HC_TIME_INFO gives null).
  std::optional<TransportState> transport = TransportState{};
  // Also make and drive the GUI-side object, if the library makes one.
  bool gui = false;
  // The shared-table registry; null: the process-wide one.
  SharedTables* sharedTables = nullptr;
  // The DSP pins the host has, n: HC_PIN_COUNT answers n, only pins 0 to n - 1
  // get buffers, initial statuses and events, and a host call naming any
  // other pin is refused. nullopt: every DSP pin (with the repeated copies).
  std::optional<int32_t> hostPinCount;
};

// A MIDI message the module sent.
struct MidiOutput {
  uint32_t clock = 0;
  int32_t pin = -1;
  uint32_t message = 0;
  bool operator==(const MidiOutput&) const = default;
};

// A status or MIDI message the module sent on an output that a patch wires
// onward (Instance::forwardOutput).
struct OutputEvent {
  uint32_t clock = 0;  // the clock the call named
  int32_t pin = -1;    // DSP index
  bool midi = false;
  int32_t status = STREAM_IDLE;  // a status: STREAM_*
  ResolvedValue value;           // a status of an output that is not audio: its field's value
  uint32_t message = 0;          // MIDI: the short message
};

// A guard float of a buffer that no longer holds the sentinel.
struct GuardViolation {
  int32_t pin = -1;  // DSP index
  std::string pinName;
  int32_t position = 0;  // relative to the buffer's first sample
};

class Instance {
 public:
  // Makes the DSP object (makeModule(0, 1, ...) or main) and describes its
  // pins. Throws RunError if the library makes no object, UsageError for an
  // unknown pin name in the options.
  explicit Instance(std::shared_ptr<Library> library, InstanceOptions options = {});
  ~Instance();  // closes the object
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // ---- pins
  // Every description in describe order (GUI-only ones with dspIndex -1),
  // then the host-added copies of a repeating pin.
  const std::vector<PinInfo>& pins() const { return pins_; }
  int32_t dspPinCount() const { return static_cast<int32_t>(dsp_.size()); }
  // The pins the host gives the module (InstanceOptions::hostPinCount): the
  // first hostPinCount() DSP pins.
  int32_t hostPinCount() const { return given_; }
  bool isGiven(int32_t dspIndex) const { return dspIndex >= 0 && dspIndex < given_; }
  // What HC_IS_PIN_CONNECTED answers for a DSP pin (InstanceOptions::unconnected).
  bool isConnected(int32_t dspIndex) const;
  const PinInfo& dspPin(int32_t index) const;
  // The DSP pin of that name; throws UsageError naming the pins there are.
  const PinInfo& pin(std::string_view name) const;
  const PinInfo* findPin(std::string_view name) const;
  // The host's current value of an input pin (outputs keep what they started with).
  const ResolvedValue& pinValue(std::string_view name) const;

  // ---- lifecycle
  // Before open: the pin's patch value. After open: a change at the current
  // clock, as schedule(clock(), ...). A name that is no DSP pin may name a GUI
  // pin (with InstanceOptions::gui). Throws UsageError if the value does not
  // suit the pin; a choice number outside the list is kept, with a warning.
  void setPin(std::string_view name, const PinValue& value);
  // The same for a DSP input by index with its value resolved for the pin
  // (a bound scenario's values are resolved once, when bound).
  void setPin(int32_t dspIndex, const ResolvedValue& value);
  // Before open: which pins the host has, reports unwired and records, as
  // the InstanceOptions of those names (they replace what the options said).
  // Throws UsageError for a name that does not fit.
  void configureHostPins(std::optional<int32_t> hostPinCount, std::vector<std::string> unconnected,
                         std::optional<std::vector<std::string>> record);
  // The GUI pins found when describing (InstanceOptions::gui), before open too.
  const std::vector<GuiPin>& guiPins() const { return guiPins_; }
  // Sample rate (SE_OP_SAMPLE_RATE), block size (SE_OP_BLOCK_SIZE), open
  // (SE_OP_OPEN), then queues one EVT_PIN_STATUS at clock 0 for every input
  // that is not DT_MIDI, in index order, ahead of every other event:
  // STREAM_ONE_CHANGE with the patch value, or STREAM_RUNNING for an input
  // whose stream starts at clock 0 (that stream then sends no second status).
  void open(float sampleRate, int32_t blockSize);
  // SE_OP_CLOSE (and the GUI side's close); the record is gone afterwards.
  void close();
  bool isOpen() const { return open_; }
  float sampleRate() const { return sampleRate_; }
  int32_t blockSize() const { return blockSize_; }
  const Library& library() const { return *library_; }

  // ---- scheduling; `at` must not be before clock()
  // A static change (STREAM_ONE_CHANGE); an audio input's buffer holds the
  // value from `at` on.
  void schedule(uint32_t at, std::string_view pin, const PinValue& value);
  void schedule(uint32_t at, int32_t dspIndex, const ResolvedValue& value);
  // An audio input streams `samples` from `at` on (STREAM_RUNNING) and ends
  // with a static change to the last sample at the clock after it (unless
  // another change of the pin came first).
  void scheduleStream(uint32_t at, std::string_view pin, std::vector<float> samples);
  void scheduleStream(uint32_t at, int32_t dspIndex, std::vector<float> samples);
  // The same with samples the source produces as the blocks need them (a
  // ramp, a file read as the run goes); the instance keeps the source until
  // the pin changes again.
  void scheduleStream(uint32_t at, std::string_view pin, std::shared_ptr<StreamSource> source);
  void scheduleStream(uint32_t at, int32_t dspIndex, std::shared_ptr<StreamSource> source);
  void scheduleMidi(uint32_t at, std::string_view pin, uint32_t message);
  void scheduleMidi(uint32_t at, int32_t dspIndex, uint32_t message);
  // Takes effect at the first block start at or after `at`.
  void scheduleTransport(uint32_t at, const TransportChange& change);
  // SE_OP_RESUME with `argument`, between stretches; wakes a sleeping module.
  void scheduleResume(uint32_t at, int32_t argument);
  // A GUI pin change; like a transport change it takes effect at the first
  // block start at or after `at` (the GUI side keeps no sample clock).
  void scheduleGui(uint32_t at, std::string_view pin, const PinValue& value);
  // An event delivered as it is at its time stamp; the host's pin values stay.
  void scheduleEvent(const SEEvent& event);
  // Makes room in the queue for `count` more events (a stream is two), so
  // that queueing many grows it once.
  void reserveEvents(size_t count) { queue_.reserve(count); }

  // ---- running
  // Runs whole blocks until at least `samples` more samples are done. A
  // sleeping older-form module gets SE_OP_RESUME (value 0) at the first clock
  // of a block that brings it events, before them, so that its kit reads the
  // clock again.
  // `progress` (if given) hears (samples done, samples asked) after each block.
  void run(uint32_t samples, const std::function<void(uint32_t, uint32_t)>& progress = {});
  // Runs the next block. `cuts` (block offsets from 0 to blockSize(), in
  // ascending order) split its per-block calls beyond the event clocks: each
  // cut is a stretch boundary (older form: the only ones), and an offset given
  // n times makes n - 1 more calls there with sampleCount 0, after the events
  // at that clock. Without cuts no call has length 0.
  void runBlock(std::span<const int32_t> cuts = {});
  // The host's sample clock: the first sample of the next block between
  // blocks; during a call, what HC_SAMPLE_CLOCK returns.
  uint32_t clock() const { return clock_; }
  uint32_t blockStart() const { return blockStart_; }
  // Between beginBlock() and endBlock() (runBlock() makes both).
  bool inBlock() const { return inBlock_; }
  bool sleeping() const { return sleeping_; }

  // ---- results
  // The recorded samples of an audio output for clocks recordedFrom() ..
  // clock()-1 (from 0 unless forgetRecorded() was called).
  std::vector<float> recorded(std::string_view pin) const;
  std::span<const float> recordedView(std::string_view pin) const;
  std::vector<std::string> recordedPins() const;
  // The same by position in recordedPins().
  std::span<const float> recordingView(size_t index) const;
  size_t recordingCount() const { return recordings_.size(); }
  // The clock of the first sample the recordings hold.
  uint32_t recordedFrom() const { return recordingBase_; }
  // Forgets the samples recorded so far (a run that writes them as it goes
  // keeps memory bounded): the recordings then start at the last clock recorded.
  void forgetRecorded() { recordingBase_ = recordedUpTo_; }
  const std::vector<TraceEntry>& trace() const { return trace_.entries; }
  const QueryCounts& queryCounts() const { return trace_.queries; }
  void clearTrace() { trace_.clear(); }
  // Forgets the calls traced so far; the query counts stay.
  void forgetCalls() { trace_.entries.clear(); }
  const std::vector<MidiOutput>& midiOut() const { return midiOut_; }
  // Forgets the MIDI sent so far (a long run, a benchmark, keeps memory bounded).
  void clearMidiOut() { midiOut_.clear(); }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The GUI side, or null (no InstanceOptions::gui, no GUI object, not open).
  GuiInstance* gui() { return gui_.get(); }
  const GuiInstance* gui() const { return gui_.get(); }

  // ---- wiring, for a patch (core/patch_scheduler.h)
  // An audio input filled, for each block, with the blockSize samples at
  // `source` (the upstream output's buffer) instead of queued values, from
  // the next block on.
  void wireInput(int32_t dspPin, const float* source);
  // Keeps every status and MIDI message the module sends on this output in
  // outputEvents(), for the wires that leave it.
  void forwardOutput(int32_t dspPin);
  // What the module sent on forwarded outputs since clearOutputEvents(), in
  // the order sent (calls made while opening included).
  const std::vector<OutputEvent>& outputEvents() const { return outputEvents_; }
  void clearOutputEvents() { outputEvents_.clear(); }
  // What HC_IS_PIN_CONNECTED answers for a given DSP pin from now on.
  void setConnected(int32_t dspPin, bool connected);
  // A status arriving over a wire at `at` (not before clock()): sets the
  // host's value of an input that is not audio and delivers EVT_PIN_STATUS
  // `status` at `at`, splitting the block there; buffers are left alone.
  void scheduleWireStatus(uint32_t at, int32_t dspPin, int32_t status, const ResolvedValue& value);
  // Before the first block: the initial status of an input that is not MIDI
  // becomes `status` with `value` (for an audio input the value is its buffer).
  void setInitialStatus(int32_t dspPin, int32_t status, const ResolvedValue& value);
  // The value the module field of an output that is not audio holds now.
  ResolvedValue outputFieldValue(int32_t dspPin) const;
  // Makes room for recording every clock before `clocks`, so that blocks up
  // to there allocate nothing for it.
  void reserveRecording(uint32_t clocks) { ensureRecordingSize(clocks); }

  // ---- lower level: the module's record, and calls in orders the scheduler
  // does not make, for the validator and tests that drive a module oddly
  SEModuleRecord* record() { return record_; }
  // A request straight to the module's dispatcher.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // Starts the block at clock(): transport and GUI changes due, the transport
  // record, input buffers filled for the block from the queued changes. Returns the
  // block's first clock. runBlock() is beginBlock, the scheduler's calls and
  // endBlock.
  uint32_t beginBlock();
  // One per-block call (any count, 0 included), the sample clock at the
  // block start plus `bufferOffset`. Made even while the module sleeps.
  void processStretch(int32_t bufferOffset, int32_t sampleCount);
  // Delivers `event` now: current form through the event function with the
  // sample clock at its time stamp; older form through SE_OP_DELIVER_EVENT
  // with the sample clock at the block's first clock. Wakes the module (the
  // scheduler, not this call, sends an older-form module SE_OP_RESUME first).
  void deliverEvent(const SEEvent& event);
  // Sets an input's host value and delivers its EVT_PIN_STATUS at `clock`.
  // Audio buffers are left alone (write them through buffer()).
  void deliverStatus(int32_t dspPin, int32_t status, const PinValue& value, uint32_t clock);
  // Records the rest of the block and moves the clock past it.
  void endBlock();
  // The buffer of an audio pin (empty for other pins or before open).
  std::span<float> buffer(int32_t dspPin);
  std::span<float> buffer(std::string_view pin) { return buffer(this->pin(pin).dspIndex); }
  // Guard floats of every buffer that were overwritten; restoreGuards() resets them.
  std::vector<GuardViolation> checkGuards() const;
  void restoreGuards();
  // The host's transport record for the current block, or null (no transport).
  const SETimeInfo* transportInfo() const;
  SharedTables& sharedTables() { return *tables_; }

 private:
  struct DspPinState {
    size_t info = 0;  // index into pins_
    ResolvedValue value;
    GuardedBuffer buffer;
    bool connected = true;
    // Buffer filling: where it stands and the source of samples from there.
    uint32_t fillCursor = 0;
    float fillValue = 0.0f;
    std::shared_ptr<StreamSource> fillStream;
    uint32_t fillStreamStart = 0;
    uint64_t deliveredSource = 0;  // the last change delivered to the module
    // The initial status was STREAM_RUNNING: it stands for the stream that
    // starts at clock 0, whose own status is then not sent again.
    bool initialStandsForStream = false;
    int32_t recording = -1;  // index into recordings_, or -1
    // Patch wiring: an audio input's upstream buffer; an output whose calls
    // are kept in outputEvents_.
    const float* wireSource = nullptr;
    bool forwarded = false;
    // Older form, DT_STRING: the kit reads a text change through HC_PIN_TEXT
    // only when it takes the event from its queue, so the texts delivered
    // and not yet read wait here, in order; handedText is the one it has.
    std::deque<std::string> pendingTexts;
    std::string handedText;
  };
  struct Recording {
    int32_t pin = -1;
    std::vector<float> samples;
  };
  struct GuiEvent {
    uint32_t at = 0;
    std::string pin;
    PinValue value;
  };

  // The instance whose older-form object main is making: its calls come
  // before the host can set the record's hostValue.
  static thread_local Instance* beingMade_;

  static intptr_t SE_CALL hostCallback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                       intptr_t value, void* ptr, float opt);
  intptr_t onHostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  TraceEntry entry(Call call, int32_t pin = -1) const;
  intptr_t refuse(int32_t opcode, int32_t pin, const std::string& why);
  TraceValue outputValue(const PinInfo& pin) const;
  // A module field's value as read for the trace, as the host keeps values.
  static ResolvedValue resolvedOutputValue(const PinInfo& pin, const TraceValue& field);

  DspPinState& state(std::string_view name);
  void requireGiven(const PinInfo& pin, const char* key) const;
  void requireValuePin(const PinInfo& pin) const;
  void applyHostPins();
  ResolvedValue resolveFor(const PinInfo& pin, const PinValue& value);
  void requireOpen(const char* what) const;
  void requireNotBefore(uint32_t at) const;
  void afterModuleCall();
  void applyTransportChanges(uint32_t upTo);
  void applyGuiEvents(uint32_t upTo);
  void fillInputs();
  void fillPinTo(DspPinState& pin, uint32_t upTo);
  void deliverDue(uint32_t position);
  void runStretches(std::span<const int32_t> cuts);
  void deliverOlderEvents();
  void processAt(uint32_t clock, int32_t count);
  void deliverScheduled(const ScheduledEvent& event);
  bool isSuperseded(const ScheduledEvent& event) const;
  void deliverPinStatus(DspPinState& pin, int32_t status, uint32_t clock);
  bool streamStartsAtZero(int32_t pin) const;
  void wakeOlderForm();
  void recordUpTo(uint32_t clock);
  void ensureRecordingSize(uint32_t samples);

  std::shared_ptr<Library> library_;
  InstanceOptions options_;
  SharedTables* tables_;
  SEModuleRecord* record_ = nullptr;
  bool older_ = false;
  intptr_t olderQueueCapacity_ = 0;  // events the older kit's queue holds
  std::vector<PinInfo> pins_;
  std::vector<DspPinState> dsp_;
  int32_t given_ = 0;                 // the host's pin count: dsp_[0 .. given_) are given
  std::vector<int32_t> audioInputs_;  // the given audio inputs, filled every block (from open)
  std::vector<Recording> recordings_;
  std::vector<GuiPin> guiPins_;  // the GUI pins found when describing (InstanceOptions::gui)

  bool open_ = false;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 0;
  uint32_t clock_ = 0;
  uint32_t blockStart_ = 0;
  uint32_t nextBlock_ = 0;
  uint32_t recordedUpTo_ = 0;
  uint32_t recordingBase_ = 0;  // the clock of each recording's first sample
  bool inBlock_ = false;
  bool sleeping_ = false;
  uint64_t nextSource_ = 1;

  EventQueue queue_;
  // Every queued change of an audio input for a clock before this is in the
  // fill state of its pin (fillInputs).
  uint32_t filledUpTo_ = 0;
  std::vector<std::pair<uint32_t, TransportChange>> transportChanges_;
  std::vector<GuiEvent> guiEvents_;
  size_t transportHead_ = 0;
  size_t guiHead_ = 0;

  std::optional<Transport> transport_;
  SETimeInfo handedOut_{};       // the copy a module gets from HC_TIME_INFO
  bool timeInfoHanded_ = false;  // HC_TIME_INFO has given its address

  std::unique_ptr<GuiInstance> gui_;
  std::vector<std::pair<std::string, PinValue>> guiPatch_;

  Trace trace_;
  std::vector<MidiOutput> midiOut_;
  std::vector<OutputEvent> outputEvents_;
  std::vector<std::string> warnings_;
};

}  // namespace modhost
