// lifecycle.*: objects made, opened and closed many times, and many alive
// at once.
#include <memory>

#include "checks/checks.h"
#include "instance.h"
#include "validate_context.h"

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

// One pair of helpers serves both checks below, so each opening gets its own rate from 8000 to
// 192000 and its own block size from 1 to 4096.
float randomRate(Random& random) { return static_cast<float>(random.between(8000, 192000)); }
int32_t randomBlockSize(Random& random) { return static_cast<int32_t>(random.logUniform(1, 4096)); }

// Every cycle makes a new Instance on the same context.library(), so objects are what is repeated
// here. The first bad cycle ends the check, and its number, counted from 1, starts the message.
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
        // With 12 cycles, cycles 5 and 10 run a block and the pass text says 2; with fewer than 5
        // cycles none does.
        instance.runBlock();
        ++blocks;
      }
      const std::string refusal = firstRefusal(instance);
      if (!refusal.empty()) {
        return CheckResult::fail("cycle " + std::to_string(cycle) +
                                 ": the host refused a call: " + refusal);
      }
      // Closed by hand inside the try, so that an exception from closing is reported with its
      // cycle number.
      instance.close();
    } catch (const std::exception& error) {
      return CheckResult::fail("cycle " + std::to_string(cycle) + ": " + error.what());
    }
  }
  return CheckResult::pass(std::to_string(cycles) + " objects made, opened and closed (" +
                           std::to_string(blocks) + " of them ran a block)");
}

CheckResult manyInstances(ModuleContext& context) {
  Random random = context.random("lifecycle.many_instances");
  const int count = context.level().liveInstances;
  std::vector<std::unique_ptr<Instance>> live;
  // Names the phase for the catch below: a throw while the third of 8 is opened reads "making 8
  // instances: ...".
  std::string step = "making";
  try {
    for (int i = 0; i < count; ++i) {
      InstanceOptions options;
      // Held by pointer, so each Instance stays at its address while the vector grows.
      live.push_back(std::make_unique<Instance>(context.library(), options));
      live.back()->open(randomRate(random), randomBlockSize(random));
    }
    step = "running";
    // Interleaved, as a host runs the modules of one patch.
    for (int block = 0; block < context.level().liveBlocks; ++block) {
      // With 3 instances and 2 blocks the order is 1 2 3 1 2 3, so every module meets the others'
      // work between its own blocks.
      for (std::unique_ptr<Instance>& instance : live) instance->runBlock();
    }
    // The traces are read before closing, since reset() below destroys the instances that hold
    // them.
    for (size_t i = 0; i < live.size(); ++i) {
      const std::string refusal = firstRefusal(*live[i]);
      if (!refusal.empty()) {
        return CheckResult::fail("instance " + std::to_string(i + 1) +
                                 ": the host refused a call: " + refusal);
      }
    }
    step = "closing";
    std::vector<size_t> order(live.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indexes are shuffled, not the instances: order 2, 0, 1 destroys the third, the first, then
    // the second, and leaves null slots in live.
    random.shuffle(order);
    for (size_t index : order) live[index].reset();
  } catch (const std::exception& error) {
    return CheckResult::fail(step + " " + std::to_string(count) + " instances: " + error.what());
  }
  return CheckResult::pass(std::to_string(count) + " live instances opened at random rates and " +
                           "block sizes, " + std::to_string(context.level().liveBlocks) +
                           " blocks each, closed in shuffled order");
}

constexpr Check kChecks[] = {
    {"lifecycle.open_close", kLevelLifecycle,
     "objects are made, opened (random rate and block size) and closed many times", &openClose},
    {"lifecycle.many_instances", kLevelLifecycle,
     "many objects live at once run interleaved blocks and close in shuffled order",
     &manyInstances},
};

}  // namespace

std::span<const Check> lifecycleChecks() { return kChecks; }

}  // namespace modhost::checks
