// lifecycle.*: objects made, opened and closed many times, many alive at
// once, and each with its own per-block function.
#include <algorithm>
#include <memory>
#include <optional>

#include "core/instance.h"
#include "validate/checks/checks.h"
#include "validate/validate_context.h"
#include "validate/validate_values.h"

namespace modhost::checks {
namespace {

// The first call the host refused, in words, or "".
std::string firstRefusal(const Instance& instance) {
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call == Call::error) {
      return "clock " + std::to_string(entry.hostClock) + ": " + entry.text;
    }
  }
  return {};
}

float randomRate(Random& random) { return static_cast<float>(random.between(8000, 192000)); }
int32_t randomBlockSize(Random& random) { return static_cast<int32_t>(random.logUniform(1, 4096)); }

// Only one object is alive at a time, and the first failure ends the check with its cycle number.
// All cycles draw from one random stream, made before the loop, so the rate and block size are
// drawn afresh for each object.
CheckResult openClose(ModuleContext& context) {
  Random random = context.random("lifecycle.open_close");
  const int cycles = context.level().openCloseCycles;
  int blocks = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    try {
      InstanceOptions options;
      Instance instance(context.library(), options);
      instance.open(randomRate(random), randomBlockSize(random));
      // Now and then a block, so that closing also meets an object that ran.
      if (cycle % 5 == 0) {
        instance.runBlock();
        // Cycles count from 1, so the block runs in cycles 5, 10, 15 and so on; a level with 12
        // cycles runs two.
        ++blocks;
      }
      // A refused call leaves an error entry in the trace, so a cycle that raised no exception
      // still has to be searched.
      const std::string refusal = firstRefusal(instance);
      if (!refusal.empty()) {
        return CheckResult::fail("cycle " + std::to_string(cycle) +
                                 ": the host refused a call: " + refusal);
      }
      instance.close();
    } catch (const std::exception& error) {
      return CheckResult::fail("cycle " + std::to_string(cycle) + ": " + error.what());
    }
  }
  return CheckResult::pass(std::to_string(cycles) + " objects made, opened and closed (" +
                           std::to_string(blocks) + " of them ran a block)");
}

// Keeps all objects alive through making, running and closing. One catch serves the three phases,
// and step tells the failure text which of them was under way.
CheckResult manyInstances(ModuleContext& context) {
  Random random = context.random("lifecycle.many_instances");
  const int count = context.level().liveInstances;
  // Behind a unique_ptr an object keeps its address while the vector grows, and can be destroyed
  // on its own, in any order.
  std::vector<std::unique_ptr<Instance>> live;
  std::string step = "making";
  try {
    for (int i = 0; i < count; ++i) {
      InstanceOptions options;
      live.push_back(std::make_unique<Instance>(context.library(), options));
      live.back()->open(randomRate(random), randomBlockSize(random));
    }
    step = "running";
    // Interleaved, as a host runs the modules of one patch.
    for (int block = 0; block < context.level().liveBlocks; ++block) {
      for (std::unique_ptr<Instance>& instance : live) instance->runBlock();
    }
    // The traces belong to the objects, so they are searched before the closing phase destroys
    // them.
    for (size_t i = 0; i < live.size(); ++i) {
      const std::string refusal = firstRefusal(*live[i]);
      if (!refusal.empty()) {
        return CheckResult::fail("instance " + std::to_string(i + 1) +
                                 ": the host refused a call: " + refusal);
      }
    }
    step = "closing";
    // Shuffles positions and leaves the vector alone. With three objects the order may become 2,
    // 0, 1, and live[2] goes first. reset() leaves a null entry behind, so the other positions
    // stay valid.
    std::vector<size_t> order(live.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    random.shuffle(order);
    for (size_t index : order) live[index].reset();
  } catch (const std::exception& error) {
    return CheckResult::fail(step + " " + std::to_string(count) + " instances: " + error.what());
  }
  return CheckResult::pass(std::to_string(count) + " live instances opened at random rates and " +
                           "block sizes, " + std::to_string(context.level().liveBlocks) +
                           " blocks each, closed in shuffled order");
}

// The trace size at the first per-block call of the object under test, found
// by a function of the check's own in the object's record. The current form
// has its initial statuses before that call, the older form inside it (its
// kit delivers them from its queue): it counts up to the call's end.
struct FirstCall {
  // The function found in the record before the check put its own there; noteFirstCall passes
  // every call on to it, and the check puts it back afterwards.
  SEProcessFunction process = nullptr;
  // Not owned: it points at the Instance local to one open, and is set again for the next.
  const Instance* instance = nullptr;
  bool older = false;
  // Empty until the first per-block call has been seen, so it also serves as the marker for that.
  std::optional<size_t> traceSize;
};
// Global because the per-block function has a fixed signature with no room for the check's own
// data. Only one object can be observed at a time.
FirstCall firstCall;

// Whether this is the first call is settled before forwarding, since the older form writes the
// size only afterwards. Later calls are just passed on.
void SE_CALL noteFirstCall(SEModuleRecord* record, int32_t bufferOffset, int32_t sampleCount) {
  const bool first = !firstCall.traceSize.has_value();
  if (first && !firstCall.older) firstCall.traceSize = firstCall.instance->trace().size();
  firstCall.process(record, bufferOffset, sampleCount);
  if (first && firstCall.older) firstCall.traceSize = firstCall.instance->trace().size();
}

// Each open is judged by where the first setSubProcess lies in the object's trace. Three trace
// sizes mark the boundaries: after creation, after open() and at the first per-block call.
CheckResult processInstalled(ModuleContext& context) {
  constexpr int kOpens = 4;
  Random random = context.random("lifecycle.process_installed");
  int atCreation = 0, inOpen = 0, atStatuses = 0;
  for (int open = 1; open <= kOpens; ++open) {
    const float rate = randomRate(random);
    const int32_t blockSize = randomBlockSize(random);
    std::string where = "open " + std::to_string(open) + " of " + std::to_string(kOpens) + " (" +
                        std::to_string(static_cast<int64_t>(rate)) + " Hz, blocks of " +
                        std::to_string(blockSize) +
                        (open == 1 ? ", default values)" : ", random patch values)");
    try {
      Instance instance(context.library());
      // The first open with the defaults, the others with random patch values.
      for (int32_t pin = 0; open > 1 && pin < instance.dspPinCount(); ++pin) {
        const PinInfo& info = instance.dspPin(pin);
        // Only inputs that hold a value are set; outputs and MIDI inputs are passed over.
        if (!info.isInput() || info.datatype == DT_MIDI) continue;
        instance.setPin(info.name, info.isAudio()
                                       ? PinValue::number(randomSample(random, info, false))
                                       : randomInputValue(random, info, false));
      }
      // The record's function must be saved before it is replaced, otherwise noteFirstCall would
      // forward to itself. Both happen before open(), so that the first per-block call is caught.
      firstCall = FirstCall{instance.record()->process, &instance, context.older(), {}};
      instance.record()->process = &noteFirstCall;
      const size_t made = instance.trace().size();
      instance.open(rate, blockSize);
      const size_t opened = instance.trace().size();
      // Brings on the first per-block call, during which noteFirstCall records the trace size.
      instance.runBlock();
      instance.record()->process = firstCall.process;
      // If noteFirstCall was never reached, the whole trace is searched.
      const size_t limit = firstCall.traceSize.value_or(instance.trace().size());
      const std::vector<TraceEntry>& trace = instance.trace();
      const auto installed =
          std::find_if(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(limit),
                       [](const TraceEntry& entry) { return entry.call == Call::setSubProcess; });
      // The search stops at the limit, so a setSubProcess that came later is treated as missing.
      if (installed == trace.begin() + static_cast<std::ptrdiff_t>(limit)) {
        return CheckResult::fail(where +
                                 ": no setSubProcess by the end of the open and the initial "
                                 "statuses; the kit's no-op would run as the per-block function");
      }
      const auto position = static_cast<size_t>(installed - trace.begin());
      // With made 3, opened 8 and limit 12, an entry at position 2 counts as creation, 5 as open
      // and 10 as the initial statuses; one at 12 has already failed above.
      ++(position < made ? atCreation : position < opened ? inOpen : atStatuses);
    } catch (const std::exception& error) {
      return CheckResult::fail(where + ": " + error.what());
    }
  }
  return CheckResult::pass(std::to_string(kOpens) +
                           " opens (default, then random patch values) each installed a "
                           "per-block function (setSubProcess): " +
                           std::to_string(atCreation) + " at creation, " + std::to_string(inOpen) +
                           " in open, " + std::to_string(atStatuses) + " at the initial statuses");
}

constexpr Check kChecks[] = {
    {"lifecycle.open_close", kLevelLifecycle,
     "objects are made, opened (random rate and block size) and closed many times", &openClose},
    {"lifecycle.many_instances", kLevelLifecycle,
     "many objects live at once run interleaved blocks and close in shuffled order",
     &manyInstances},
    {"lifecycle.process_installed", kLevelLifecycle,
     "every object installs its per-block function (setSubProcess) by the end of its open and "
     "initial statuses",
     &processInstalled},
};

}  // namespace

std::span<const Check> lifecycleChecks() { return kChecks; }

}  // namespace modhost::checks
