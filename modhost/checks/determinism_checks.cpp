// determinism.*: the same seed gives the same run.
#include <algorithm>

#include "checks/checks.h"
#include "validate_context.h"

namespace modhost::checks {
namespace {

// Plays each planned episode three times and compares the last two runs. The first difference or
// exception ends the check, with a message giving the episode's number, counted from 1, and its
// plan.
CheckResult sameSeed(ModuleContext& context) {
  const EffortLevel& level = context.level();
  std::vector<EpisodePlan> plans =
      planEpisodes(deriveSeed(context.seed(), "determinism.same_seed"), level, context.pins());
  // Only ever shortens the list: with 10 plans a limit of 4 keeps 4, while 3 plans stay 3.
  plans.resize(std::min<size_t>(plans.size(), static_cast<size_t>(level.determinismEpisodes)));
  size_t entries = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    EpisodePlan& plan = plans[i];
    plan.blocks = std::min(plan.blocks, level.determinismBlocks);
    // Set before the first run, like the block limit, so that all three runs use one and the same
    // plan.
    plan.damaged = false;
    try {
      // A first run leaves the library's own state (tables built for the
      // episode's rate, say) as the two compared runs will leave it.
      runEpisode(context.library(), plan);
      const EpisodeOutcome first = runEpisode(context.library(), plan);
      const EpisodeOutcome second = runEpisode(context.library(), plan);
      const std::string difference = firstDifference(first.record, second.record);
      // An empty text means that no difference was found.
      if (!difference.empty()) {
        return CheckResult::fail("episode " + std::to_string(i + 1) + " (" + plan.describe() +
                                 ") run twice: " + difference);
      }
      // Counting the first run's entries is enough, because both runs have matched by this point.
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

constexpr Check kChecks[] = {
    {"determinism.same_seed", kLevelProcessing,
     "the same random run, made twice, gives the same trace, outputs and MIDI", &sameSeed},
};

}  // namespace

std::span<const Check> determinismChecks() { return kChecks; }

}  // namespace modhost::checks
