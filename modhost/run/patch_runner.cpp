// Binding a patch read as plain data: each instance's part of it is bound to
// the instance's pins as a scenario of its own is (scenario_binding.h), the
// wires are checked by the patch scheduler, and what only a patch can get
// wrong (a value or an event on a wired input, a recorded pin that is no
// audio or MIDI output) is checked here.
#include "run/patch_runner.h"

#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/patch_scheduler.h"
#include "run/run_sink.h"
#include "run/scenario_binding.h"

namespace modhost {
namespace {

// Control outputs do not qualify. The list of choices in recordedPin's message uses the same test,
// so it offers nothing that would be refused.
bool isRecordable(const PinInfo& pin) {
  return pin.isOutput() && (pin.isAudio() || pin.datatype == DT_MIDI);
}

// The constructor does all the binding, and either completes it or throws. Afterwards the
// scheduler holds wired instances that are not open yet.
class PatchBinding {
 public:
  explicit PatchBinding(const Patch& patch) : patch_(patch) {
    const size_t count = patch.instances.size();
    // The vectors get their full size before the first instance is bound. Growing scenarios_ later
    // would move its elements and leave the pointers in bound_ dangling.
    scenarios_.resize(count);
    bound_.resize(count);
    midiRecord_.resize(count);
    for (size_t i = 0; i < count; ++i) addInstance(i);
    // Waits until all instances exist, as a wire may lead to one further down the file. Connecting
    // in file order also keeps the scheduler's wire w the same as patch.wires[w], which wireText
    // depends on.
    for (const PatchWireSpec& wire : patch.wires) {
      const int32_t from = pinOf(wire.from);
      const int32_t to = pinOf(wire.to);
      scheduler_.connect(wire.from.instance, from, wire.to.instance, to);
    }
    // Needs the full set of wires, as any of them may end at the pin in question.
    for (size_t i = 0; i < count; ++i) checkWiredInputs(i);
    markRecorded();
    // A loop may close with the very last wire, so this waits for all of them.
    scheduler_.checkLoops();
  }

  PatchScheduler& scheduler() { return scheduler_; }
  const BoundScenario& bound(size_t instance) const { return bound_[instance]; }
  const std::vector<std::pair<int32_t, std::string>>& midiRecord(size_t instance) const {
    return midiRecord_[instance];
  }

 private:
  [[noreturn]] void fail(const std::string& key, const std::string& expected) const {
    throw UsageError(patch_.path, key, expected);
  }

  std::string instanceText(size_t index, const Instance& instance) const {
    return "instance " + quote(patch_.instances[index].name) + " (" + instance.library().name() +
           ")";
  }

  // Each instance's part of the patch, as the scenario that runs it alone:
  // its pins and host pins, its events, and the transport's.
  Scenario scenarioOf(size_t index) const {
    const PatchInstanceSpec& spec = patch_.instances[index];
    Scenario scenario;
    scenario.path = patch_.path;
    scenario.module = spec.module;
    scenario.moduleTarget = spec.moduleTarget;
    scenario.sampleRate = patch_.sampleRate;
    scenario.blockSize = patch_.blockSize;
    scenario.samples = patch_.samples;
    scenario.pins = spec.pins;
    scenario.unconnected = spec.unconnected;
    scenario.hostPinCount = spec.hostPinCount;
    scenario.transport = patch_.transport;
    for (const PatchEvent& event : patch_.events) {
      // A transport change has no instance and is copied into each one's scenario. From a value
      // for instance 0, a transport change and a value for instance 1, instance 0 gets the first
      // two and instance 1 the last two, in file order.
      if (!event.instance || *event.instance == index) scenario.events.push_back(event.event);
    }
    return scenario;
  }

  void addInstance(size_t index) {
    const PatchInstanceSpec& spec = patch_.instances[index];
    Scenario& scenario = scenarios_[index];
    // Filled in its place in scenarios_, not in a local, because the bound scenario keeps pointing
    // into it after this returns.
    scenario = scenarioOf(index);
    std::shared_ptr<Library> library;
    try {
      library = loadScenarioLibrary(scenario);
    } catch (const UsageError& error) {
      // The error is raised anew under the key of this instance's module, as the loading code
      // knows only a scenario.
      fail(spec.key + ".module", error.expected());
    }
    auto instance = std::make_unique<Instance>(library, scenarioInstanceOptions(scenario, 0));
    BoundScenario& bound = bound_[index];
    try {
      bound = bindScenario(scenario, *instance, spec.key,
                           "instance " + quote(spec.name) + " (" + library->name() + ")");
    } catch (const UsageError& error) {
      // An event's key names no instance; its message does.
      if (!error.key().starts_with("events[")) throw;
      fail(error.key(),
           "instance " + quote(spec.name) + " (" + library->name() + "): " + error.expected());
    }
    // How many DSP pins the host gives the instance; the indices below this number exist for the
    // patch. With hostPinCount 6 these are pins 0 to 5, and without it all pins the instance has.
    const int32_t given = bound.hostPinCount.value_or(instance->dspPinCount());
    std::vector<std::string> audio;
    // A record list is split by kind: audio outputs go to the instance as bound.record, MIDI
    // outputs are kept here for the sink. bound.record is set even if the list names no audio
    // output of this instance.
    if (patch_.record) {
      for (const PatchPinRef& ref : *patch_.record) {
        if (ref.instance != index) continue;
        const PinInfo& pin = recordedPin(ref, *instance, given);
        if (pin.isAudio()) {
          audio.push_back(pin.name);
        } else {
          midiRecord_[index].emplace_back(pin.dspIndex, pin.name);
        }
      }
      bound.record = audio;
    } else {
      // Without a list bound.record is left as the binding made it, and only the MIDI outputs are
      // gathered, from the pins the host gives.
      for (const PinInfo& pin : instance->pins()) {
        if (pin.isDsp() && pin.dspIndex < given && pin.isOutput() && pin.datatype == DT_MIDI)
          midiRecord_[index].emplace_back(pin.dspIndex, pin.name);
      }
    }
    // Comes after bound.record is settled and before the instance is handed over to the scheduler.
    applyBoundPins(*instance, bound);
    // Instances are added in file order, so an index into patch_.instances is also the scheduler's
    // index.
    scheduler_.add(spec.name, std::move(instance));
  }

  const PinInfo& recordedPin(const PatchPinRef& ref, const Instance& instance,
                             int32_t given) const {
    std::vector<std::string> outputs;
    for (const PinInfo& pin : instance.pins()) {
      if (pin.isDsp() && pin.dspIndex < given && isRecordable(pin)) outputs.push_back(pin.name);
    }
    const PinInfo* pin = instance.findPin(ref.pin);
    // The null test has to come first, as the other two read the pin. The message below tells the
    // same three cases apart in the same order.
    if (pin == nullptr || pin->dspIndex >= given || !isRecordable(*pin)) {
      const std::string what =
          pin == nullptr ? "has no pin " + quote(ref.pin)
          : pin->dspIndex >= given
              ? "has pin " + quote(ref.pin) + " beyond the host's " + std::to_string(given) +
                    " pins (hostPinCount)"
              : "has pin " + quote(ref.pin) + ", which is no audio or MIDI output";
      fail(ref.key, instanceText(ref.instance, instance) + " " + what + "; expected one of " +
                        quotedList(outputs));
    }
    // Refers to the instance's own description, so it is good only as long as the instance lives.
    return *pin;
  }

  // Turns a pin name into its DSP index for a wire. Unlike recordedPin it accepts every pin the
  // host gives, whatever its direction or type; connect gets the two ends as they are.
  int32_t pinOf(const PatchPinRef& ref) const {
    const Instance& instance = scheduler_.instance(ref.instance);
    const PinInfo* pin = instance.findPin(ref.pin);
    if (pin == nullptr || !instance.isGiven(pin->dspIndex)) {
      std::vector<std::string> names;
      // Lists only the pins the host gives, so that a choice from the message will be accepted.
      for (int32_t i = 0; i < instance.hostPinCount(); ++i)
        names.push_back(instance.dspPin(i).name);
      fail(ref.key, instanceText(ref.instance, instance) + " has no pin " + quote(ref.pin) +
                        (pin == nullptr ? "" : " among the host's pins (hostPinCount)") +
                        "; expected one of " + quotedList(names));
    }
    return pin->dspIndex;
  }

  // The wire into an input, or leaving an output, as "wires[k] (a -> b)".
  std::string wireText(size_t instance, int32_t pin) const {
    const std::vector<PatchWire>& wires = scheduler_.wires();
    for (size_t w = 0; w < wires.size(); ++w) {
      const bool into = wires[w].to == instance && wires[w].toPin == pin;
      const bool from = wires[w].from == instance && wires[w].fromPin == pin;
      // Returns the first wire touching the pin; a further one into the same input is not
      // mentioned. An empty result means that the pin has no wire, which is what checkWiredInputs
      // tests.
      if (into || from) return patch_.wires[w].key + " (" + scheduler_.describe(wires[w]) + ")";
    }
    return "";
  }

  // A wired input takes its value from the wire, so nothing else may set it;
  // a MIDI input takes events beside its wires.
  void checkWiredInputs(size_t index) const {
    const PatchInstanceSpec& spec = patch_.instances[index];
    const Instance& instance = scheduler_.instance(index);
    const BoundScenario& bound = bound_[index];
    const std::string expected = "; expected a pin without a wire";
    for (const auto& [pin, value] : bound.pins) {
      const std::string wire = wireText(index, pin);
      if (wire.empty()) continue;
      const std::string name = instance.dspPin(pin).name;
      fail(spec.key + ".pins[" + quote(name) + "]",
           "pin " + quote(name) + " has a wire, " + wire + ", which gives its value" + expected);
    }
    for (size_t k = 0; k < bound.unconnected.size(); ++k) {
      const int32_t pin = instance.pin(bound.unconnected[k]).dspIndex;
      const std::string wire = wireText(index, pin);
      if (wire.empty()) continue;
      fail(spec.key + ".unconnected[" + std::to_string(k) + "]",
           "pin " + quote(bound.unconnected[k]) + " has a wire, " + wire + expected);
    }
    // Only value and stream events set a pin's value. The other kinds are passed over and so may
    // occur beside a wire.
    for (const BoundEvent& event : bound.events) {
      if (event.kind != ScenarioEvent::Kind::value && event.kind != ScenarioEvent::Kind::stream)
        continue;
      const std::string wire = wireText(index, event.pin);
      if (wire.empty()) continue;
      fail(event.source->key + ".pin", quote(spec.name + "." + instance.dspPin(event.pin).name) +
                                           " has a wire, " + wire + ", which gives its value" +
                                           "; expected an input without a wire (MIDI inputs "
                                           "take events beside their wires)");
    }
  }

  // Recorded outputs count as wired to the host's recorder.
  void markRecorded() {
    for (size_t i = 0; i < patch_.instances.size(); ++i) {
      const Instance& instance = scheduler_.instance(i);
      // The instance's list covers both a patch with a record list and one without, so this has to
      // run after addInstance has applied the pins.
      for (const std::string& name : instance.recordedPins())
        scheduler_.markRecorded(i, instance.pin(name).dspIndex);
      for (const auto& [pin, name] : midiRecord_[i]) scheduler_.markRecorded(i, pin);
    }
  }

  // Held by reference: the patch must outlive the binding.
  const Patch& patch_;
  PatchScheduler scheduler_;
  std::vector<Scenario> scenarios_;  // each instance's part; bound_ points into them
  std::vector<BoundScenario> bound_;
  // Per instance, the DSP index and name of each MIDI output to record.
  std::vector<std::vector<std::pair<int32_t, std::string>>> midiRecord_;
};

// Binds everything before opening anything, so a mistake in the patch shows before a module is
// started. The sink sees start, then data, then finish, and it must get the shape first because
// the data refers to parts by index.
void run(const Patch& patch, RunSink& sink, const RunOptions& options) {
  PatchBinding binding(patch);
  PatchScheduler& scheduler = binding.scheduler();
  scheduler.open(patch.sampleRate, patch.blockSize);
  // Each instance gets its events, the shared transport changes included, after it is opened and
  // before the first block.
  for (size_t i = 0; i < scheduler.size(); ++i)
    scheduleBoundEvents(scheduler.instance(i), binding.bound(i));

  RunShape shape;
  shape.patch = true;
  shape.path = patch.path;
  shape.sampleRate = patch.sampleRate;
  shape.blockSize = patch.blockSize;
  shape.samples = patch.samples;
  shape.wires = scheduler.wires().size();
  // The order names the instances as they run, while the parts below stay in file order. For a
  // filter listed before the oscillator that feeds it, the two differ.
  for (size_t index : scheduler.order()) shape.order.push_back(scheduler.name(index));
  for (size_t i = 0; i < scheduler.size(); ++i) {
    const Instance& instance = scheduler.instance(i);
    RunPart& part = shape.parts.emplace_back();
    part.name = scheduler.name(i);
    part.module = instance.library().name();
    part.outputs = instance.recordedPins();
    part.recordedMidi = binding.midiRecord(i);
  }
  sink.start(shape);

  // The index passed to the sink is the part's index in the shape.
  auto drain = [&] {
    for (size_t i = 0; i < scheduler.size(); ++i)
      drainInstance(scheduler.instance(i), i, patch.samples, sink);
  };
  runBlocks(
      patch.samples, patch.blockSize, [&] { scheduler.runBlock(); }, drain, options);

  RunEnd end;
  end.warnings = patch.warnings;
  for (size_t i = 0; i < scheduler.size(); ++i) {
    Instance& instance = scheduler.instance(i);
    RunPartEnd& ended = end.parts.emplace_back();
    // Read before the scheduler closes the modules. Without a GUI object the list stays empty.
    if (instance.gui() != nullptr) ended.gui = instance.gui()->pins();
    // The binding's warnings name the file and the key already; the
    // instance's own (a value a wire forwarded) name the instance.
    ended.warnings = binding.bound(i).warnings;
    const std::string from = patch.path + ": " + patch.instances[i].key + ": instance " +
                             quote(scheduler.name(i)) + ": ";
    for (const std::string& warning : instance.warnings()) ended.warnings.push_back(from + warning);
    // A warning is kept with its part and repeated in the run's list, where the patch's own come
    // first.
    end.warnings.insert(end.warnings.end(), ended.warnings.begin(), ended.warnings.end());
  }
  scheduler.close();
  // Drained after close, so that calls made while closing are in the traces.
  drain();
  // Taken after the last drain, so queries made while closing are counted.
  for (size_t i = 0; i < scheduler.size(); ++i)
    end.parts[i].queries = scheduler.instance(i).queryCounts();
  sink.finish(end);
}

}  // namespace

void runPatch(const Patch& patch, RunSink& sink, const RunOptions& options) {
  try {
    run(patch, sink, options);
  } catch (const UsageError& error) {
    // An error that names a file already is passed on as it is, such as the one the file writer
    // throws about its output folder. One without a file came from code that does not know the
    // patch, and gets its path here.
    if (!error.file().empty()) throw;
    throw error.inFile(patch.path);
  }
}

// Runs into a sink that keeps everything in memory, then hands over what it collected.
PatchRunResult runPatch(const Patch& patch, const RunOptions& options) {
  RunCollector collector;
  runPatch(patch, collector, options);
  return collector.takePatch();
}

void checkPatchBinds(const Patch& patch) {
  try {
    // Being constructed is the whole check. The modules are loaded and instances are made, then
    // released again with the binding.
    PatchBinding binding(patch);
  } catch (const UsageError& error) {
    if (!error.file().empty()) throw;
    throw error.inFile(patch.path);
  }
}

}  // namespace modhost
