// process.*, buffers.*, outputs.*: what the randomised processing run saw,
// and the module driven by a host that gives fewer pins.
#include <algorithm>
#include <string_view>
#include <vector>

#include "checks/checks.h"
#include "validate_context.h"

namespace modhost::checks {
namespace {

constexpr const char* kIncomplete = "the processing run did not complete (see process.random)";

std::string callsLookedAt(const CallFindings& findings) {
  return std::to_string(findings.calls) + " calls looked at";
}

CheckResult randomProcessing(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::fail(stress.error);
  if (!stress.hostErrors.empty()) {
    return CheckResult::fail(stress.hostErrors.summary("call(s) the host refused"));
  }
  if (!stress.transportWrites.empty()) {
    return CheckResult::fail(
        stress.transportWrites.summary("write(s) into the host's time information"));
  }
  const DriveCounts& counts = stress.counts;
  const CallFindings& findings = stress.findings;
  std::string text =
      std::to_string(counts.episodes) + " episodes (8000 to 192000 Hz, blocks of 1 to 4096), " +
      std::to_string(counts.blocks) + " blocks (" + std::to_string(counts.scheduledBlocks) +
      " through the scheduler), " + std::to_string(counts.samples) + " samples, " +
      std::to_string(findings.processCalls) + " per-block calls (" +
      std::to_string(findings.zeroLengthCalls) + " with sampleCount 0), " +
      std::to_string(counts.statusEvents) + " status events (" + std::to_string(counts.streams) +
      " streams), " + std::to_string(counts.midiEvents) + " MIDI events, " +
      std::to_string(counts.resumes) + " resume requests, " +
      std::to_string(counts.transportChanges) + " transport changes";
  if (stress.unknownHostCalls > 0) {
    text +=
        "; note: " + std::to_string(stress.unknownHostCalls) + " host call(s) with unknown codes";
  }
  return CheckResult::pass(text);
}

CheckResult writeRange(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.writeRange;
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) outside the stretch"));
  return CheckResult::pass(
      callsLookedAt(stress.findings) +
      ": no output sample written outside its stretch, no guard float touched");
}

CheckResult inputsUntouched(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.inputWrites;
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) into input buffers"));
  return CheckResult::pass(callsLookedAt(stress.findings) +
                           ": every input buffer left as the host wrote it");
}

CheckResult finiteOutputs(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.nonFinite;
  if (!found.empty()) return CheckResult::fail(found.summary("non-finite stretch(es)"));
  const uint64_t looked = stress.findings.processCalls - stress.findings.finiteUnchecked;
  std::string text = std::to_string(looked) + " per-block calls wrote finite samples only";
  if (stress.findings.finiteUnchecked > 0) {
    text += " (" + std::to_string(stress.findings.finiteUnchecked) +
            " calls with NaN or infinite inputs not looked at)";
  }
  return CheckResult::pass(text);
}

// The plan for one host pin count: a short episode of its own, the
// unconnected pins among those given.
EpisodePlan hostPinPlan(const EpisodePlan& base, Random& random, const EffortLevel& level,
                        const std::vector<PinInfo>& pins, int32_t given) {
  EpisodePlan plan = base;
  plan.seed = random.next();
  plan.sampleRate = static_cast<float>(random.between(8000, 192000));
  plan.blockSize = static_cast<int32_t>(random.logUniform(1, 4096));
  plan.blocks = level.hostPinBlocks;
  plan.damaged = false;
  plan.hostPinCount = given;
  std::erase_if(plan.unconnected, [&](const std::string& name) {
    return std::none_of(pins.begin(), pins.end(), [&](const PinInfo& pin) {
      return pin.name == name && pin.isDsp() && pin.dspIndex < given;
    });
  });
  return plan;
}

CheckResult fewerHostPins(ModuleContext& context) {
  constexpr std::string_view kName = "process.fewer_host_pins";
  const std::vector<PinInfo>& pins = context.pins();
  const auto full = static_cast<int32_t>(
      std::count_if(pins.begin(), pins.end(), [](const PinInfo& pin) { return pin.isDsp(); }));
  Random random = context.random(kName);
  const std::vector<EpisodePlan> bases =
      planEpisodes(deriveSeed(context.seed(), kName), context.level(), pins);
  uint64_t blocks = 0, events = 0;
  for (int32_t given = 0; given <= full; ++given) {
    const EpisodePlan plan = hostPinPlan(bases[static_cast<size_t>(given) % bases.size()], random,
                                         context.level(), pins, given);
    EpisodePlan described = plan;
    described.hostPinCount.reset();
    const std::string where = "with the host giving " + std::to_string(given) + " of " +
                              std::to_string(full) + " pins (" + described.describe() + ")";
    EpisodeOutcome outcome;
    try {
      outcome = runEpisode(context.library(), plan);
    } catch (const std::exception& error) {
      return CheckResult::fail(where + ": " + error.what());
    }
    Findings notGiven;
    for (const TraceEntry& entry : outcome.record.trace) {
      if (entry.call == Call::error && entry.pin >= given && entry.pin < full) {
        notGiven.add("clock " + std::to_string(entry.hostClock) + ": " + entry.text);
      }
    }
    if (!notGiven.empty()) {
      return CheckResult::fail(where + ": " + notGiven.summary("call(s) about a pin not given"));
    }
    // At the full count the buffers are buffers.write_range's.
    if (given < full && !outcome.findings.guards.empty()) {
      return CheckResult::fail(where + ": " + outcome.findings.guards.summary("guard write(s)"));
    }
    blocks += outcome.counts.blocks;
    events += outcome.counts.statusEvents + outcome.counts.midiEvents;
  }
  return CheckResult::pass("opened with every host pin count from 0 to " + std::to_string(full) +
                           " (" + std::to_string(blocks) + " blocks, " + std::to_string(events) +
                           " events on the pins given): no call about a pin not given, no guard "
                           "float touched, nothing thrown");
}

constexpr Check kChecks[] = {
    {"process.random", kLevelProcessing,
     "random rates, block sizes, stretch splits, status events, MIDI and resumes run without a "
     "refused host call",
     &randomProcessing},
    {"buffers.write_range", kLevelProcessing,
     "no call writes an output outside [bufferOffset, bufferOffset + sampleCount) or a guard float",
     &writeRange},
    {"buffers.inputs_untouched", kLevelProcessing, "no call writes into an input buffer",
     &inputsUntouched},
    {"outputs.finite", kLevelProcessing,
     "per-block calls write no NaN or infinity while the inputs are finite", &finiteOutputs},
    {"process.fewer_host_pins", kLevelProcessing,
     "with every host pin count from 0 to the module's, the module runs without a call about a "
     "pin it was not given",
     &fewerHostPins},
};

}  // namespace

std::span<const Check> processingChecks() { return kChecks; }

}  // namespace modhost::checks
