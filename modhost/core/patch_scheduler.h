// Several instances wired output to input and run on one sample clock, the
// way the synthesizer host runs a patch:
//
//   modhost::PatchScheduler patch;
//   size_t osc = patch.add("osc", std::make_unique<modhost::Instance>(oscLibrary));
//   size_t filter = patch.add("filter", std::make_unique<modhost::Instance>(filterLibrary));
//   patch.connect(osc, oscOut, filter, filterIn);   // DSP pin indices
//   patch.open(48000.0f, 64);
//   patch.run(96000);
//
// In each block the instances run in wire order (upstream before downstream,
// ties in the order added). Before an instance's block, what its upstreams
// did in the same block crosses each wire into it: a wired audio input's
// buffer holds the upstream output buffer's samples of the block, each status
// the upstream set on a wired output arrives as the input's EVT_PIN_STATUS at
// the same clock (with the value of an output that is not audio), and MIDI
// arrives at its clock, in the block that holds that clock. An input's
// initial status follows its upstream: the last status the upstream set for
// clock 0 (while opening or in the first block), or STREAM_ONE_CHANGE with
// the output's value at clock 0. Outputs with no wire that the caller did
// not mark as recorded are reported as not connected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/transport.h"

namespace modhost {

struct PatchWire {
  size_t from = 0;       // instance index
  int32_t fromPin = -1;  // DSP index of an output
  size_t to = 0;
  int32_t toPin = -1;  // DSP index of an input
};

class PatchScheduler {
 public:
  PatchScheduler() = default;
  ~PatchScheduler();  // closes the instances
  PatchScheduler(const PatchScheduler&) = delete;
  PatchScheduler& operator=(const PatchScheduler&) = delete;

  // ---- building, before open
  // Adds an instance that is not open yet under `name`; returns its index.
  // Throws UsageError (key "instances") for a name given twice.
  size_t add(std::string name, std::unique_ptr<Instance> instance);
  // Wire number size(wires()): from an output to an input. Throws UsageError,
  // key "wires[i]", naming the wires concerned: an unknown instance or pin,
  // a wire from an input or to an output, pins of different datatypes, a
  // second wire into an input that is not MIDI. Loops are refused by open().
  void connect(size_t from, int32_t fromPin, size_t to, int32_t toPin);
  // An output the host records: reported as connected although no wire
  // leaves it.
  void markRecorded(size_t instance, int32_t pin);

  // Throws UsageError, key "wires", naming the wires of a loop if there is one.
  void checkLoops() const;
  // Puts the instances in wire order (refusing a loop as checkLoops does),
  // tells each instance its wires, and opens them in that order.
  void open(float sampleRate, int32_t blockSize);
  void close();

  // ---- running
  // A transport change for every instance (they share one transport).
  void scheduleTransport(uint32_t at, const TransportChange& change);
  // One block of every instance, in wire order.
  void runBlock();
  // Whole blocks until at least `samples` more samples are done;
  // `progress` hears (samples done, samples asked) after each block.
  void run(uint32_t samples, const std::function<void(uint32_t, uint32_t)>& progress = {});
  // The first clock of the next block.
  uint32_t clock() const { return clock_; }

  // ---- the patch
  size_t size() const { return nodes_.size(); }
  Instance& instance(size_t index) { return *nodes_.at(index).instance; }
  const Instance& instance(size_t index) const { return *nodes_.at(index).instance; }
  const std::string& name(size_t index) const { return nodes_.at(index).name; }
  // The index of the instance of that name, or size() if there is none.
  size_t find(std::string_view name) const;
  const std::vector<PatchWire>& wires() const { return wires_; }
  // Instance indices in the order they run (after open).
  const std::vector<size_t>& order() const { return order_; }
  // The wire into an input, or nullptr.
  const PatchWire* wireInto(size_t instance, int32_t pin) const;
  // Whether any wire leaves an output.
  bool isWiredOutput(size_t instance, int32_t pin) const;
  // "osc.Out -> filter.In"
  std::string describe(const PatchWire& wire) const;

 private:
  // What crosses a wire: the events the upstream sent for a clock past the
  // block they were sent in wait here for their block.
  struct WireState {
    std::vector<OutputEvent> waiting;
  };
  struct Node {
    std::string name;
    std::unique_ptr<Instance> instance;
    std::vector<size_t> incoming;   // wire indices, in wire order
    std::vector<int32_t> recorded;  // outputs marked recorded
  };

  std::string pinText(size_t instance, int32_t pin) const;
  void requireNotOpen(const char* what) const;
  std::vector<size_t> wireOrder() const;
  std::string loopText(const std::vector<size_t>& left) const;
  void setInitialStatuses(const Node& node);
  void forward(size_t wireIndex, uint32_t start, uint32_t end);
  void deliver(const PatchWire& wire, const OutputEvent& event, uint32_t start);

  std::vector<Node> nodes_;
  std::vector<PatchWire> wires_;
  std::vector<WireState> wireStates_;
  std::vector<size_t> order_;
  bool open_ = false;
  int32_t blockSize_ = 0;
  uint32_t clock_ = 0;
};

}  // namespace modhost
