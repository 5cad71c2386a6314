#include "run/scenario_runner.h"

#include <algorithm>

#include "core/errors.h"

namespace modhost {
namespace {

void scheduleEvent(Instance& instance, const ScenarioEvent& event) {
  switch (event.kind) {
    case ScenarioEvent::Kind::value:
      instance.schedule(event.at, event.pin, event.value);
      return;
    case ScenarioEvent::Kind::stream:
      instance.scheduleStream(event.at, event.pin, event.stream);
      return;
    case ScenarioEvent::Kind::midi:
      instance.scheduleMidi(event.at, event.pin, event.message);
      return;
    case ScenarioEvent::Kind::transport:
      instance.scheduleTransport(event.at, event.transport);
      return;
    case ScenarioEvent::Kind::resume:
      instance.scheduleResume(event.at, event.resume);
      return;
    case ScenarioEvent::Kind::gui:
      for (const auto& [pin, value] : event.gui) instance.scheduleGui(event.at, pin, value);
      return;
  }
}

RunResult run(const Scenario& scenario, const RunOptions& options) {
  std::shared_ptr<Library> library =
      scenario.library != nullptr ? scenario.library : Library::load(scenario.module);
  InstanceOptions instanceOptions;
  instanceOptions.extraRepeatingPins = options.extraRepeatingPins;
  instanceOptions.unconnected = scenario.unconnected;
  instanceOptions.hostPinCount = scenario.hostPinCount;
  instanceOptions.record = scenario.record;
  instanceOptions.transport = scenario.transport;
  instanceOptions.gui = true;

  Instance instance(library, instanceOptions);
  for (const auto& [pin, value] : scenario.pins) instance.setPin(pin, value);
  instance.open(scenario.sampleRate, scenario.blockSize);
  for (const ScenarioEvent& event : scenario.events) {
    try {
      scheduleEvent(instance, event);
    } catch (const UsageError& error) {
      throw UsageError("", event.key + "." + error.key(), error.expected());
    }
  }
  instance.run(scenario.samples, options.progress);

  RunResult result;
  result.module = library->name();
  result.sampleRate = scenario.sampleRate;
  result.blockSize = scenario.blockSize;
  result.samples = scenario.samples;
  for (const std::string& pin : instance.recordedPins()) {
    std::vector<float> samples = instance.recorded(pin);
    samples.resize(std::min<size_t>(samples.size(), scenario.samples));
    result.outputs.push_back({pin, std::move(samples)});
  }
  if (instance.gui() != nullptr) result.gui = instance.gui()->pins();
  instance.close();
  // Taken after close, so that calls made while closing are in the trace.
  result.calls = instance.trace();
  result.queries = instance.queryCounts();
  result.midi = instance.midiOut();
  result.warnings = scenario.warnings;
  for (const std::string& warning : instance.warnings()) result.warnings.push_back(warning);
  return result;
}

}  // namespace

RunResult runScenario(const Scenario& scenario, const RunOptions& options) {
  try {
    return run(scenario, options);
  } catch (const UsageError& error) {
    if (!error.file().empty()) throw;
    throw error.inFile(scenario.path);
  }
}

}  // namespace modhost
