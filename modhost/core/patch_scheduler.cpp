/*
 * Checks and stores a graph of instances and wires, then runs it block by block on one shared
 * clock. While the patch is not open, instances and wires are added and named by index; open()
 * refuses loops, fixes the running order and tells the instances about their wires. Each block
 * then visits the instances in that order, moving the upstream's output events across the incoming
 * wires before the instance itself runs. Events for a later block wait in the wire's own state.
 * The events of all instances are cleared only once the whole block is done, because several wires
 * may read the same ones.
 */
#include "core/patch_scheduler.h"

#include <algorithm>

#include "core/errors.h"

namespace modhost {
namespace {

std::string wireKey(size_t index) { return "wires[" + std::to_string(index) + "]"; }

}  // namespace

PatchScheduler::~PatchScheduler() { close(); }

// Guards the building calls: the running order and the connections are worked out once in open(),
// so a later change would not reach them.
void PatchScheduler::requireNotOpen(const char* what) const {
  if (open_) throw RunError(std::string(what) + ": the patch is open already");
}

// Takes ownership of the instance. The returned index stays valid because nodes are never removed,
// and wires refer to instances by it.
size_t PatchScheduler::add(std::string name, std::unique_ptr<Instance> instance) {
  requireNotOpen("add");
  if (instance == nullptr) throw RunError("add: no instance");
  if (find(name) != size()) {
    throw UsageError("", "instances",
                     "instance name \"" + name + "\" twice; expected each name once");
  }
  nodes_.push_back(Node{std::move(name), std::move(instance), {}, {}});
  return nodes_.size() - 1;
}

// A linear search; size() stands for "not found", which add() relies on to refuse a second use of
// a name.
size_t PatchScheduler::find(std::string_view name) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].name == name) return i;
  }
  return nodes_.size();
}

// Does not check its arguments: the instance index must be in range and the pin one the instance
// has. connect() calls it only after testing both.
std::string PatchScheduler::pinText(size_t instance, int32_t pin) const {
  return nodes_[instance].name + "." + nodes_[instance].instance->dspPin(pin).name;
}

std::string PatchScheduler::describe(const PatchWire& wire) const {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about the one
  // expression of '+'.
  std::string text = "\"";
  text += pinText(wire.from, wire.fromPin);
  text += "\" -> \"";
  text += pinText(wire.to, wire.toPin);
  text += '"';
  return text;
}

// Returns the first match, which matters for a MIDI input, as it may have several wires. The
// pointer goes into wires_, so a later connect() can invalidate it.
const PatchWire* PatchScheduler::wireInto(size_t instance, int32_t pin) const {
  for (const PatchWire& wire : wires_) {
    if (wire.to == instance && wire.toPin == pin) return &wire;
  }
  return nullptr;
}

bool PatchScheduler::isWiredOutput(size_t instance, int32_t pin) const {
  return std::any_of(wires_.begin(), wires_.end(), [&](const PatchWire& wire) {
    return wire.from == instance && wire.fromPin == pin;
  });
}

// Makes all checks before changing anything, so a refused wire leaves the patch as it was.
void PatchScheduler::connect(size_t from, int32_t fromPin, size_t to, int32_t toPin) {
  requireNotOpen("connect");
  // The new wire's number is the current count, so errors name the wire by its place in the list:
  // the third one is "wires[2]".
  const size_t index = wires_.size();
  const std::string key = wireKey(index);
  // Each end: an instance, a pin the host gives it, the right direction.
  auto end = [&](size_t instance, int32_t pin, const char* side, bool output) -> const PinInfo& {
    const std::string endKey = key + "." + side;
    // The index is tested before the pin, because looking at the pin needs the instance.
    if (instance >= nodes_.size()) {
      throw UsageError("", endKey, "no instance " + std::to_string(instance));
    }
    const Instance& inst = *nodes_[instance].instance;
    if (!inst.isGiven(pin)) {
      throw UsageError("", endKey,
                       "instance \"" + nodes_[instance].name + "\" has no DSP pin " +
                           std::to_string(pin) + " (the host gives it " +
                           std::to_string(inst.hostPinCount()) + ")");
    }
    const PinInfo& info = inst.dspPin(pin);
    if (info.isOutput() != output) {
      throw UsageError("", endKey,
                       "\"" + pinText(instance, pin) + "\" is an " + (output ? "input" : "output") +
                           "; expected an " +
                           (output ? "output to wire from" : "input to wire to"));
    }
    return info;
  };
  const PinInfo& out = end(from, fromPin, "from", true);
  const PinInfo& in = end(to, toPin, "to", false);
  const PatchWire wire{from, fromPin, to, toPin};
  // Events and buffers cross a wire without conversion, so both ends must hold the same datatype.
  if (out.datatype != in.datatype) {
    throw UsageError("", key,
                     describe(wire) + " joins a " + datatypeName(out.datatype) + " output to a " +
                         datatypeName(in.datatype) + " input; expected pins of one datatype");
  }
  // MIDI messages from several wires can be merged by clock, but other inputs have one value or
  // buffer at a time and so take one wire.
  if (in.datatype != DT_MIDI) {
    for (size_t other = 0; other < wires_.size(); ++other) {
      if (wires_[other].to != to || wires_[other].toPin != toPin) continue;
      throw UsageError("", key,
                       describe(wire) + ": \"" + pinText(to, toPin) + "\" has a wire already (" +
                           wireKey(other) + ", " + describe(wires_[other]) +
                           "); expected one wire into an input that is not MIDI");
    }
  }
  wires_.push_back(wire);
  // Kept parallel to wires_: forward() uses the same index for both.
  wireStates_.emplace_back();
  nodes_[to].incoming.push_back(index);
}

// An index out of range throws std::out_of_range through at(). The pin is stored unchecked and
// only has an effect in open() if it is an output.
void PatchScheduler::markRecorded(size_t instance, int32_t pin) {
  requireNotOpen("markRecorded");
  nodes_.at(instance).recorded.push_back(pin);
}

// A topological order of the wires: each time, the first instance (in the
// order added) whose upstreams have all been placed. Instances in or behind a
// loop are never placed.
std::vector<size_t> PatchScheduler::wireOrder() const {
  std::vector<size_t> order;
  std::vector<bool> placed(nodes_.size(), false);
  while (order.size() < nodes_.size()) {
    // nodes_.size() means that no instance is ready yet. The scan restarts at the first instance
    // each time, which settles ties by the order added: with a, b, c and a wire from c to a, the
    // result is b, c, a.
    size_t next = nodes_.size();
    for (size_t i = 0; i < nodes_.size() && next == nodes_.size(); ++i) {
      if (placed[i]) continue;
      // all_of is true for an empty list, so instances without incoming wires are ready at once.
      const bool ready = std::all_of(nodes_[i].incoming.begin(), nodes_[i].incoming.end(),
                                     [&](size_t wire) { return placed[wires_[wire].from]; });
      if (ready) next = i;
    }
    // Nothing more can be placed, so the result is shorter than nodes_; checkLoops() recognises a
    // loop by that.
    if (next == nodes_.size()) break;
    placed[next] = true;
    order.push_back(next);
  }
  return order;
}

// Every instance left unplaced has a wire from another unplaced one, so
// walking such wires upstream from any of them comes round to an instance
// met before: the wires from there on are a loop.
std::string PatchScheduler::loopText(const std::vector<size_t>& order) const {
  std::vector<bool> placed(nodes_.size(), false);
  for (size_t i : order) placed[i] = true;
  // Needs at least one unplaced instance, or this search would run past the end. checkLoops()
  // calls in only when the order is short.
  size_t at = 0;
  while (placed[at]) ++at;
  std::vector<size_t> visited;  // instances walked, each with the wire into it that was taken
  std::vector<size_t> taken;
  // visited[k] and taken[k] belong together: taken[k] is the wire into visited[k]. Take a to b as
  // wire 0, b to c as wire 1 and c to b as wire 2. Only a is placed, so the walk starts at b,
  // skips wire 0, takes wire 2 to c and wire 1 back to b, and reports wires 1 and 2.
  while (std::find(visited.begin(), visited.end(), at) == visited.end()) {
    visited.push_back(at);
    for (size_t wire : nodes_[at].incoming) {
      if (placed[wires_[wire].from]) continue;
      taken.push_back(wire);
      at = wires_[wire].from;
      break;
    }
  }
  // The walk may start at an instance that is only behind the loop. Cutting off what came before
  // the first visit to `at` leaves the loop's own wires.
  const auto first = std::find(visited.begin(), visited.end(), at) - visited.begin();
  std::vector<size_t> loop(taken.begin() + first, taken.end());
  // The walk collects wires against their direction; sorting lists them by number instead.
  std::sort(loop.begin(), loop.end());
  std::string text;
  for (size_t i = 0; i < loop.size(); ++i) {
    if (i > 0) text += i + 1 == loop.size() ? " and " : ", ";
    text += wireKey(loop[i]) + " (" + describe(wires_[loop[i]]) + ")";
  }
  return text + (loop.size() == 1 ? " makes a loop" : " make a loop");
}

void PatchScheduler::checkLoops() const {
  const std::vector<size_t> order = wireOrder();
  if (order.size() < nodes_.size()) {
    throw UsageError("", "wires", loopText(order) + "; expected wires without a loop");
  }
}

// The order of steps matters: loops are refused before any instance is touched, outputs get their
// connection state before the instances open, and buffers are joined once all are open.
void PatchScheduler::open(float sampleRate, int32_t blockSize) {
  requireNotOpen("open");
  checkLoops();
  order_ = wireOrder();
  for (size_t i = 0; i < nodes_.size(); ++i) {
    Instance& instance = *nodes_[i].instance;
    for (int32_t pin = 0; pin < instance.hostPinCount(); ++pin) {
      if (!instance.dspPin(pin).isOutput()) continue;
      const auto& recorded = nodes_[i].recorded;
      // A wired output must pass its events on, so forwarding is turned on for it. One with
      // neither a wire nor a recording mark is reported as not connected; a recorded one without a
      // wire keeps its state.
      if (isWiredOutput(i, pin)) {
        instance.forwardOutput(pin);
      } else if (std::find(recorded.begin(), recorded.end(), pin) == recorded.end()) {
        instance.setConnected(pin, false);
      }
    }
  }
  for (size_t i : order_) nodes_[i].instance->open(sampleRate, blockSize);
  for (size_t w = 0; w < wires_.size(); ++w) {
    const PatchWire& wire = wires_[w];
    Instance& upstream = *nodes_[wire.from].instance;
    // The downstream gets the address of the upstream's buffer, so that buffer must stay in place
    // while the patch is open. Pins that are not audio carry their values in events instead.
    if (upstream.dspPin(wire.fromPin).isAudio()) {
      nodes_[wire.to].instance->wireInput(wire.toPin, upstream.buffer(wire.fromPin).data());
    }
    // Room set aside ahead, so that holding a few events back need not allocate during a run.
    wireStates_[w].waiting.reserve(64);
  }
  blockSize_ = blockSize;
  // Clock 0 also marks the first block, in which runBlock() sets the initial statuses.
  clock_ = 0;
  open_ = true;
}

// Also reached from the destructor for a patch that was never opened. Afterwards the building
// calls are accepted again.
void PatchScheduler::close() {
  for (Node& node : nodes_) node.instance->close();
  open_ = false;
}

void PatchScheduler::scheduleTransport(uint32_t at, const TransportChange& change) {
  for (Node& node : nodes_) node.instance->scheduleTransport(at, change);
}

// Called in the first block just before the node runs. Its upstreams have run that block by then,
// so their events for clock 0, including those sent while opening, can be read here.
void PatchScheduler::setInitialStatuses(const Node& node) {
  Instance& downstream = *node.instance;
  for (size_t w : node.incoming) {
    const PatchWire& wire = wires_[w];
    if (downstream.dspPin(wire.toPin).datatype == DT_MIDI) continue;
    const Instance& upstream = *nodes_[wire.from].instance;
    int32_t status = -1;
    ResolvedValue value;
    // No early exit: later events overwrite earlier ones, so the last status for clock 0 wins.
    for (const OutputEvent& sent : upstream.outputEvents()) {
      if (sent.midi || sent.pin != wire.fromPin || sent.clock != 0) continue;
      status = sent.status;
      value = sent.value;
    }
    // -1 still standing means that the upstream set no status for clock 0. An audio output has no
    // single value to read, so `value` stays at its default for it.
    if (status < 0) {
      status = STREAM_ONE_CHANGE;
      if (!upstream.dspPin(wire.fromPin).isAudio()) value = upstream.outputFieldValue(wire.fromPin);
    }
    downstream.setInitialStatus(wire.toPin, status, value);
  }
}

// Hands one event to the downstream as MIDI or as a pin status. With a block starting at 128, an
// event for clock 120 arrives at 128 and one for 140 at 140.
void PatchScheduler::deliver(const PatchWire& wire, const OutputEvent& event, uint32_t start) {
  Instance& downstream = *nodes_[wire.to].instance;
  // A call for a clock before the block (one the upstream's host refused)
  // arrives at the block's first clock.
  const uint32_t at = std::max(event.clock, start);
  if (event.midi) {
    downstream.scheduleMidi(at, wire.toPin, event.message);
  } else {
    downstream.scheduleWireStatus(at, wire.toPin, event.status, event.value);
  }
}

// Brings over what belongs to the clocks from `start` up to but not including `end`. It must run
// after the upstream's block and before the downstream's.
void PatchScheduler::forward(size_t wireIndex, uint32_t start, uint32_t end) {
  const PatchWire& wire = wires_[wireIndex];
  std::vector<OutputEvent>& waiting = wireStates_[wireIndex].waiting;
  // What was sent earlier for this block first, in the order sent.
  size_t kept = 0;
  for (OutputEvent& event : waiting) {
    if (event.clock < end) {
      deliver(wire, event, start);
    } else {
      waiting[kept++] = std::move(event);
    }
  }
  waiting.resize(kept);
  const Instance& upstream = *nodes_[wire.from].instance;
  const bool midiWire = upstream.dspPin(wire.fromPin).datatype == DT_MIDI;
  for (const OutputEvent& event : upstream.outputEvents()) {
    // The upstream keeps one list for all its outputs, so each wire picks out its own pin's
    // events, and of those only the kind that fits the pin.
    if (event.pin != wire.fromPin || event.midi != midiWire) continue;
    // The statuses for clock 0 made the input's initial status.
    if (start == 0 && !event.midi && event.clock == 0) continue;
    // Too late for this block. With blocks of 64, an event sent in 64 to 127 for clock 130 waits
    // and is delivered in the block starting at 128.
    if (event.clock >= end) {
      waiting.push_back(event);
    } else {
      deliver(wire, event, start);
    }
  }
}

void PatchScheduler::runBlock() {
  if (!open_) throw RunError("runBlock: the patch is not open");
  const uint32_t start = clock_;
  const uint32_t end = start + static_cast<uint32_t>(blockSize_);
  // Follows order_, not the order added, so each upstream's buffer and events for this block are
  // ready when a downstream needs them.
  for (size_t index : order_) {
    Node& node = nodes_[index];
    if (start == 0) setInitialStatuses(node);
    for (size_t wire : node.incoming) forward(wire, start, end);
    node.instance->runBlock();
  }
  // Every downstream has taken what its upstreams sent in this block.
  for (Node& node : nodes_) node.instance->clearOutputEvents();
  clock_ = end;
}

// Runs whole blocks, so the clock may end past the samples asked for. The next call carries on
// from there.
void PatchScheduler::run(uint32_t samples,
                         const std::function<void(uint32_t, uint32_t)>& progress) {
  if (!open_) throw RunError("run: the patch is not open");
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  // Rounds up in 64 bits, so the sum cannot wrap: 100 samples in blocks of 64 make (100 + 63) / 64
  // = 2 blocks, ending 128 clocks on. The end is then tested before clock_, which has only 32
  // bits, could overflow.
  const uint64_t blocks = (uint64_t{samples} + size - 1) / size;
  const uint64_t last = uint64_t{clock_} + blocks * size;
  if (last > UINT32_MAX) {
    throw UsageError("", "samples", "the run goes past the last sample clock (2^32 - 1)");
  }
  // Room for the whole recording is asked for up to the final clock, not just for this run's
  // samples.
  for (Node& node : nodes_) node.instance->reserveRecording(static_cast<uint32_t>(last));
  const uint32_t begin = clock_;
  while (clock_ < last) {
    runBlock();
    // Capped at the number asked for: with 100 samples in blocks of 64 the caller hears 64, then
    // 100 instead of 128.
    if (progress) progress(std::min(clock_ - begin, samples), samples);
  }
}

}  // namespace modhost
