/*
 * Takes one scenario from loading its module to closing the instance, handing what it produces to
 * a RunSink. The bound pin values are applied before the instance is opened and the events
 * scheduled after it. The sink hears start, then the drained output, then finish. The overload
 * that returns a RunResult is the same run with a RunCollector as its sink.
 */
#include "run/scenario_runner.h"

#include "core/errors.h"
#include "run/run_sink.h"
#include "run/scenario_binding.h"

namespace modhost {
namespace {

void run(const Scenario& scenario, RunSink& sink, const RunOptions& options) {
  std::shared_ptr<Library> library = loadScenarioLibrary(scenario);
  Instance instance(library, scenarioInstanceOptions(scenario, options.extraRepeatingPins));
  const BoundScenario bound = bindScenario(scenario, instance);
  applyBoundPins(instance, bound);
  instance.open(scenario.sampleRate, scenario.blockSize);
  scheduleBoundEvents(instance, bound);

  RunShape shape;
  shape.path = scenario.path;
  shape.sampleRate = scenario.sampleRate;
  shape.blockSize = scenario.blockSize;
  shape.samples = scenario.samples;
  // The run has this one part; drainInstance names it by its index, 0.
  RunPart& part = shape.parts.emplace_back();
  part.module = library->name();
  part.outputs = instance.recordedPins();
  sink.start(shape);

  runBlocks(
      scenario.samples, scenario.blockSize, [&] { instance.runBlock(); },
      [&] { drainInstance(instance, 0, scenario.samples, sink); }, options);

  RunEnd end;
  RunPartEnd& ended = end.parts.emplace_back();
  // The GUI pins are read while the instance is still open.
  if (instance.gui() != nullptr) ended.gui = instance.gui()->pins();
  instance.close();
  // Drained after close, so that calls made while closing are in the trace.
  drainInstance(instance, 0, scenario.samples, sink);
  ended.queries = instance.queryCounts();
  end.warnings = scenario.warnings;
  end.warnings.insert(end.warnings.end(), bound.warnings.begin(), bound.warnings.end());
  for (const std::string& warning : instance.warnings()) end.warnings.push_back(warning);
  // The run and its only part report the same list: warnings of reading, then of binding, then of
  // the instance.
  ended.warnings = end.warnings;
  sink.finish(end);
}

}  // namespace

void runScenario(const Scenario& scenario, RunSink& sink, const RunOptions& options) {
  try {
    run(scenario, sink, options);
  } catch (const UsageError& error) {
    // An error that already names a file keeps it; the others are given the scenario's path.
    if (!error.file().empty()) throw;
    throw error.inFile(scenario.path);
  }
}

RunResult runScenario(const Scenario& scenario, const RunOptions& options) {
  RunCollector collector;
  runScenario(scenario, collector, options);
  return collector.takeScenario();
}

}  // namespace modhost
