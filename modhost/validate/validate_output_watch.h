// What a module tells the host about its outputs, held against what it does,
// around every call the CallMonitor sees:
//   - samples it must write: before a per-block call, the samples of its
//     stretch that a wired audio output must write are filled with a NaN of
//     the watch's own payload, and any still holding it afterwards were not
//     written (they get the host's samples back);
//   - held outputs: from a STREAM_ONE_CHANGE or STREAM_IDLE report on, the
//     samples stay equal until the output is reported again;
//   - sleep: when the module asks to sleep, each wired output buffer holds one
//     value, since the host goes on presenting it unchanged;
//   - subnormal samples, and samples beyond the range an output declares;
//   - MIDI: every message a short message, at clocks that never go back on
//     a pin and lie within the current block.
//
// Which samples must be written, from the output's last report:
//   - STREAM_RUNNING: every sample of every stretch;
//   - STREAM_ONE_CHANGE at clock c: the samples from c to c + block size, so
//     that every position of the buffer holds the new value;
//   - STREAM_IDLE, and an output not reported yet (the host's buffer holds
//     one value, 0, and the host has been told of no change): none.
// Left alone, as a host leaves them: outputs the host reports as not wired;
// every sample of a call in which the module asks to sleep (a single change
// it was still writing ends there; the sleep check looks at the buffers);
// and the sample before the stretch, where a module finds its last output
// (inside the stretch only when the stretch is the whole block, at its last
// position). A report made inside a per-block call (the older form's kit
// delivers the block's events there) marks samples from the next call on:
// the host cannot fill samples before it knows they are to be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"

namespace modhost {

struct CallFindings;
struct ModuleCall;

// The bits of the NaN the watch fills samples with: a quiet NaN whose
// mantissa no arithmetic produces (the default NaN has none).
inline constexpr uint32_t kUnwrittenBits = 0x7FC0'0000u | 0x0013'A5E7u;

class OutputWatch {
 public:
  // `instance` made, not yet open; findings go to `findings`.
  OutputWatch(Instance& instance, CallFindings& findings);

  // After open, when the buffers exist.
  void buffersReady() { ready_ = true; }
  // Just before the module's call, after the monitor's snapshot.
  void before(const ModuleCall& call);
  // Just after it, before the monitor compares the buffers; `label` names the call.
  void after(const ModuleCall& call, const std::string& label);

 private:
  // A status the module reported on an output, and what it binds.
  struct Report {
    uint32_t clock = 0;
    int32_t status = STREAM_IDLE;
    uint32_t until = 0;  // STREAM_ONE_CHANGE: samples up to here must be written
    bool referenced = false;
    uint32_t reference = 0;  // a held report: the bits of its first sample looked at
    uint32_t referenceClock = 0;
    bool changed = false;  // a held report whose samples changed (found once)
  };
  struct Output {
    int32_t pin = -1;
    std::string name;
    bool wired = true;
    std::optional<std::pair<float, float>> bound;  // the declared range, as samples
    std::vector<Report> reports;                   // by clock; reports at one clock in order
    // This call: the positions filled with the payload, and the host's bits under them.
    std::vector<std::pair<int32_t, int32_t>> filled;
    std::vector<uint32_t> saved;
  };
  struct MidiPin {
    bool sent = false;
    uint32_t last = 0;
  };

  // Calls f(report, from, to) for each clock range of [from, to) over which
  // one report stands (null before the first).
  template <class F>
  static void forEachSegment(Output& output, uint32_t from, uint32_t to, F f);
  // The end of the samples `report` binds within [from, to): from if none.
  static uint32_t obligedUntil(const Report* report, uint32_t from, uint32_t to);

  void addReport(Output& output, uint32_t clock, int32_t status);
  void fill(const ModuleCall& call);
  void checkWritten(const std::string& label, bool slept);
  void checkStretch(const ModuleCall& call, const std::string& label);
  void checkAsleep(const std::string& label);
  void checkMidi(const TraceEntry& entry, const std::string& label);
  void endSingleChanges(uint32_t clock);

  Instance& instance_;
  CallFindings& findings_;
  std::vector<Output> outputs_;
  std::vector<int32_t> outputOfPin_;  // DSP pin -> index into outputs_, or -1
  std::vector<MidiPin> midi_;         // by DSP pin
  size_t traceMark_ = 0;              // the trace's size when the call began
  bool ready_ = false;
};

}  // namespace modhost
