#include "run/scenario_runner.h"

#include <algorithm>

#include "core/errors.h"
#include "run/scenario_binding.h"

namespace modhost {
namespace {

RunResult run(const Scenario& scenario, const RunOptions& options) {
  std::shared_ptr<Library> library = loadScenarioLibrary(scenario);
  Instance instance(library, scenarioInstanceOptions(scenario, options.extraRepeatingPins));
  const BoundScenario bound = bindScenario(scenario, instance);
  applyBoundPins(instance, bound);
  instance.open(scenario.sampleRate, scenario.blockSize);
  scheduleBoundEvents(instance, bound);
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
  result.warnings.insert(result.warnings.end(), bound.warnings.begin(), bound.warnings.end());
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
