// Watches every call the host makes into one module object. The monitor
// puts its own functions into the object's record (dispatcher, per-block
// function, event function); each calls the module's own and looks at what
// the call did:
//   - buffers: output samples written outside [bufferOffset, bufferOffset +
//     sampleCount), guard floats overwritten, input buffers changed;
//   - outputs: NaN or infinity written into a per-block call's stretch;
//   - outputs the host reports as not wired: every call that changes them
//     (the monitor fills them with a marker value once they exist);
//   - the floating-point environment, before and after every call;
//   - heap allocations and locks inside per-block, event and resume calls
//     (with the interposer of validate_rt_probe.h);
//   - what the module says of its outputs against what it does: samples it
//     must write, held outputs, sleep, subnormal and out-of-range samples,
//     MIDI (validate_output_watch.h).
// The host's own work in between (filling buffers, queueing, tracing) is not
// inside any call and is never looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/instance.h"
#include "validate/checks/realtime_probe.h"
#include "validate/validate_fp_env.h"
#include "validate/validate_output_watch.h"

namespace modhost {

// Findings of one kind: how many, and the first few in words.
struct Findings {
  static constexpr size_t kKept = 3;

  uint64_t count = 0;
  std::vector<std::string> first;

  void add(std::string text);
  void merge(const Findings& other);
  bool empty() const { return count == 0; }
  // "<count> <what>; first: <text>; <text>"
  std::string summary(const std::string& what) const;
};

struct CallFindings {
  Findings writeRange;      // output samples outside the stretch, damaged guards
  Findings guards;          // the damaged guards alone (also in writeRange)
  Findings inputWrites;     // input buffers changed by a call
  Findings nonFinite;       // NaN or infinity in an output's stretch
  Findings fpEnvironment;   // calls that left the environment changed
  Findings allocations;     // heap use inside real-time calls
  Findings locks;           // locks inside real-time calls
  Findings unwritten;       // samples a module had to write, left unwritten
  Findings heldChanged;     // outputs reported static whose samples changed
  Findings asleepChanging;  // output buffers of more than one value at a sleep request
  Findings subnormal;       // subnormal samples in an output's stretch
  Findings outOfRange;      // finite samples beyond an output's declared range
  Findings midiBytes;       // messages that are no short message
  Findings midiClocks;      // message clocks that go back or leave the block
  Findings unwiredWrites;   // calls that changed the buffer of an output reported not wired

  uint64_t calls = 0;
  uint64_t processCalls = 0;
  uint64_t zeroLengthCalls = 0;
  uint64_t eventCalls = 0;
  uint64_t realTimeCalls = 0;
  uint64_t finiteUnchecked = 0;  // per-block calls while inputs carried non-finite values
  uint64_t obligedSamples = 0;   // samples filled as ones to write, and looked at
  uint64_t heldSamples = 0;      // samples looked at under a static report
  uint64_t sleepRequests = 0;    // calls in which the module asked to sleep
  uint64_t asleepBuffers = 0;    // wired output buffers looked at on those
  uint64_t samplesLooked = 0;    // stretch samples of wired outputs looked at
  uint64_t rangedSamples = 0;    // of those, samples of outputs with a declared range
  uint64_t midiMessages = 0;     // MIDI messages the module sent

  void merge(const CallFindings& other);
};

// What the monitor writes into the buffer of an output reported as not
// wired, so that a call that writes there shows even when it writes zeros:
// finite, normal and well within any output's range.
inline constexpr float kUnwiredOutputFill = 0.03125f;

// One call into the module, as the monitor describes it.
struct ModuleCall {
  enum class Kind { dispatch, process, event };
  Kind kind = Kind::dispatch;
  int32_t opcode = 0;              // dispatch
  intptr_t value = 0;              // dispatch
  const void* ptr = nullptr;       // dispatch
  int32_t bufferOffset = 0;        // process
  int32_t sampleCount = 0;         // process
  const SEEvent* event = nullptr;  // event
};

class CallMonitor {
 public:
  // Puts the monitor into the record of `instance` (made, not yet open).
  // Findings are added to `findings`, which must outlive the monitor.
  CallMonitor(Instance& instance, CallFindings& findings);
  // Gives the record its own functions back, unless the object is closed.
  ~CallMonitor();
  CallMonitor(const CallMonitor&) = delete;
  CallMonitor& operator=(const CallMonitor&) = delete;

  // After open, when the buffers exist: makes the snapshot storage and fills
  // the outputs reported as not wired with kUnwiredOutputFill.
  void buffersReady();
  // Off while the inputs carry NaN or infinity: outputs may follow them.
  void requireFiniteOutputs(bool required) { requireFinite_ = required; }
  // Whether heap and lock use can be counted (the interposer is linked in).
  bool countsRealTime() const { return probe_ != nullptr; }

  // Called by the record's functions around the module's own.
  void before(const ModuleCall& call);
  void after(const ModuleCall& call);

 private:
  struct Buffer {
    int32_t pin = -1;
    std::string name;
    bool input = false;
    bool unwired = false;  // an output HC_IS_PIN_CONNECTED reports as not wired
    std::vector<float> snapshot;
  };

  static bool watched(const Buffer& buffer, bool process);
  std::string describe(const ModuleCall& call) const;
  bool isRealTime(const ModuleCall& call) const;
  void checkBuffers(const ModuleCall& call, const std::string& label);
  void checkFinite(const ModuleCall& call, const std::string& label);

  Instance& instance_;
  CallFindings& findings_;
  SeRtProbeCounters* probe_ = nullptr;
  std::vector<Buffer> buffers_;
  bool requireFinite_ = true;
  bool snapshotTaken_ = false;
  FpEnvironment fpBefore_;
  OutputWatch watch_;
};

}  // namespace modhost
