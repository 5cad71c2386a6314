// determinism.*: the same seed gives the same run.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "validate/checks/checks.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

CheckResult sameSeed(ModuleContext& context) {
  const EffortLevel& level = context.level();
  std::vector<EpisodePlan> plans =
      planEpisodes(deriveSeed(context.seed(), "determinism.same_seed"), level, context.pins());
  plans.resize(std::min<size_t>(plans.size(), static_cast<size_t>(level.determinismEpisodes)));
  size_t entries = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    EpisodePlan& plan = plans[i];
    plan.blocks = std::min(plan.blocks, level.determinismBlocks);
    plan.damaged = false;
    try {
      // A first run leaves the library's own state (tables built for the
      // episode's rate, say) as the two compared runs will leave it.
      runEpisode(context.library(), plan);
      const EpisodeOutcome first = runEpisode(context.library(), plan);
      const EpisodeOutcome second = runEpisode(context.library(), plan);
      const std::string difference = firstDifference(first.record, second.record);
      if (!difference.empty()) {
        return CheckResult::fail("episode " + std::to_string(i + 1) + " (" + plan.describe() +
                                 ") run twice: " + difference);
      }
      entries += first.record.trace.size();
    } catch (const std::exception& error) {
      return CheckResult::fail("episode " + std::to_string(i + 1) + " (" + plan.describe() +
                               "): " + error.what());
    }
  }
  return CheckResult::pass(std::to_string(plans.size()) +
                           " episodes run twice gave the same trace (" + std::to_string(entries) +
                           " entries), recorded outputs and MIDI");
}

// Sample rates for instances that run side by side, each at least 5 % away
// from every other, so that what one instance leaves behind for its rate
// shows in the others.
std::vector<float> distinctRates(Random& random, size_t count) {
  static const std::vector<float> common = {8000.0f,  11025.0f, 22050.0f, 32000.0f,  44100.0f,
                                            48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};
  std::vector<float> rates;
  while (rates.size() < count) {
    const float rate =
        random.chance(0.5) ? random.pick(common) : static_cast<float>(random.between(8000, 192000));
    const bool apart = std::all_of(rates.begin(), rates.end(), [rate](float other) {
      return std::max(rate, other) >= 1.05f * std::min(rate, other);
    });
    if (apart) rates.push_back(rate);
  }
  return rates;
}

std::string instanceName(size_t index, size_t count, const EpisodePlan& plan) {
  return "instance " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" +
         plan.describe() + ")";
}

// The record without its shared-table requests. Whether a named table exists
// already, and so whether a module asks for it again, depends on what else
// the process opened before: the tables are shared by design, and asking is
// not part of what an instance plays.
EpisodeRecord withoutSharedTableRequests(EpisodeRecord record) {
  std::erase_if(record.trace,
                [](const TraceEntry& entry) { return entry.call == Call::sharedTable; });
  return record;
}

CheckResult independentInstances(ModuleContext& context) {
  constexpr std::string_view kName = "determinism.independent_instances";
  const EffortLevel& level = context.level();
  Random random = context.random(kName);
  std::vector<EpisodePlan> plans =
      planEpisodes(deriveSeed(context.seed(), kName), level, context.pins());
  plans.resize(std::min<size_t>(plans.size(), static_cast<size_t>(level.independentInstances)));
  const size_t count = plans.size();
  const std::vector<float> rates = distinctRates(random, count);
  for (size_t i = 0; i < count; ++i) {
    EpisodePlan& plan = plans[i];
    plan.sampleRate = rates[i];
    plan.blockSize = static_cast<int32_t>(random.logUniform(1, 4096));
    const auto wanted =
        static_cast<int64_t>(level.episodeSamples / 2 / static_cast<uint32_t>(plan.blockSize)) + 1;
    plan.blocks =
        static_cast<int32_t>(std::clamp<int64_t>(wanted, level.minBlocks, level.independentBlocks));
    plan.damaged = false;
  }

  // Each alone, after a first run that leaves the library's own state (tables
  // built for the instance's rate, say) as it will be in the run together.
  std::vector<EpisodeRecord> alone;
  for (size_t i = 0; i < count; ++i) {
    try {
      runEpisode(context.library(), plans[i]);
      alone.push_back(runEpisode(context.library(), plans[i]).record);
    } catch (const std::exception& error) {
      return CheckResult::fail(instanceName(i, count, plans[i]) + ", alone: " + error.what());
    }
  }

  // Together: all but the last opened one after another, then a block of
  // each in turn; the last opens once the others have run some blocks. An
  // instance closes when its blocks are done, while the others go on.
  const size_t late = count - 1;
  int32_t fewestBlocks = level.independentBlocks;
  for (size_t i = 0; i < late; ++i) fewestBlocks = std::min(fewestBlocks, plans[i].blocks);
  const auto lateRound = static_cast<int32_t>(random.between(1, std::max(1, fewestBlocks - 1)));
  std::vector<std::unique_ptr<SteppedEpisode>> running(count);
  std::vector<EpisodeRecord> together(count);
  size_t current = 0;
  try {
    for (current = 0; current < late; ++current) {
      running[current] = std::make_unique<SteppedEpisode>(context.library(), plans[current]);
      running[current]->open();
    }
    size_t finished = 0;
    for (int32_t round = 0; finished < count; ++round) {
      if (round == lateRound) {
        current = late;
        running[late] = std::make_unique<SteppedEpisode>(context.library(), plans[late]);
        running[late]->open();
      }
      for (current = 0; current < count; ++current) {
        if (running[current] == nullptr || running[current]->step()) continue;
        together[current] = running[current]->finish().record;
        running[current].reset();
        ++finished;
      }
    }
  } catch (const std::exception& error) {
    return CheckResult::fail(instanceName(current, count, plans[current]) +
                             ", run among the others: " + error.what());
  }

  size_t entries = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string difference = firstDifference(withoutSharedTableRequests(alone[i]),
                                                   withoutSharedTableRequests(together[i]));
    if (!difference.empty()) {
      return CheckResult::fail(
          instanceName(i, count, plans[i]) +
          (i == late ? ", opened after the others had run " + std::to_string(lateRound) + " blocks"
                     : std::string()) +
          ": run among the others it differs from its run alone (alone vs among them): " +
          difference);
    }
    entries += alone[i].trace.size();
  }
  const auto [lowest, highest] = std::minmax_element(rates.begin(), rates.end());
  return CheckResult::pass(
      std::to_string(count) + " instances at " + std::to_string(static_cast<int64_t>(*lowest)) +
      " to " + std::to_string(static_cast<int64_t>(*highest)) +
      " Hz, opened one after another (the last after " + std::to_string(lateRound) +
      " blocks of the others) and run interleaved, each gave the trace (" +
      std::to_string(entries) +
      " entries in all, shared-table requests aside), outputs and MIDI it gave alone");
}

constexpr Check kChecks[] = {
    {"determinism.same_seed", kLevelProcessing,
     "the same random run, made twice, gives the same trace, outputs and MIDI", &sameSeed},
    {"determinism.independent_instances", kLevelProcessing,
     "instances at different rates and block sizes, opened and run interleaved, each give the "
     "trace (shared-table requests aside), outputs and MIDI they give alone",
     &independentInstances},
};

}  // namespace

std::span<const Check> determinismChecks() { return kChecks; }

}  // namespace modhost::checks
