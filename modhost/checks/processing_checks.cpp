// process.*, buffers.*, outputs.*: what the randomised processing run saw,
// and the module driven by a host that gives fewer pins.
#include <algorithm>
#include <string_view>
#include <vector>

#include "checks/checks.h"
#include "validate_context.h"

namespace modhost::checks {
namespace {

// The skip reason of the checks that only read the stress result. Of those, process.random alone
// turns an incomplete run into a failure, so one broken run shows as one failure and several
// skips. The text holds that check's name and has to follow it if it changes.
constexpr const char* kIncomplete = "the processing run did not complete (see process.random)";

std::string callsLookedAt(const CallFindings& findings) {
  return std::to_string(findings.calls) + " calls looked at";
}

// Judges the run as a whole, while the checks below each read one list of findings from the same
// StressResult. The order matters for the message: a run that broke off is reported with its own
// error, before refused calls and writes into the time information, and only the first of these is
// shown.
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
  // The pass text states how much was driven, so that a reader can see whether a pass rests on
  // many blocks and events or on few. The rate and block ranges are written out by hand here and
  // do not follow from the counts.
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
  // Unknown codes are only noted: they lengthen the pass text and never fail the check.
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
  // The finding list alone decides. An empty one is a pass, and the number of calls in the text
  // tells how much was looked at.
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) outside the stretch"));
  return CheckResult::pass(
      callsLookedAt(stress.findings) +
      ": no output sample written outside its stretch, no guard float touched");
}

CheckResult inputsUntouched(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.inputWrites;
  // Works as writeRange does, on the list of input writes.
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) into input buffers"));
  return CheckResult::pass(callsLookedAt(stress.findings) +
                           ": every input buffer left as the host wrote it");
}

CheckResult finiteOutputs(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  // Only the recorded stretches decide. Calls that were left out for their NaN or infinite inputs
  // cannot fail the check, and are taken out of the count below instead.
  const Findings& found = stress.findings.nonFinite;
  if (!found.empty()) return CheckResult::fail(found.summary("non-finite stretch(es)"));
  // With 1000 per-block calls of which 40 were not looked at, the text claims 960 and names the 40
  // apart. Both counts are taken to cover the same calls: the subtraction is unsigned, so
  // finiteUnchecked must not exceed processCalls.
  const uint64_t looked = stress.findings.processCalls - stress.findings.finiteUnchecked;
  std::string text = std::to_string(looked) + " per-block calls wrote finite samples only";
  if (stress.findings.finiteUnchecked > 0) {
    text += " (" + std::to_string(stress.findings.finiteUnchecked) +
            " calls with NaN or infinite inputs not looked at)";
  }
  return CheckResult::pass(text);
}

CheckResult outputsWritten(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  // A failure is any stretch on the unwritten list. On a pass, obligedSamples shows how many
  // samples the module had to write; 0 there means the run gave it nothing to prove.
  if (!findings.unwritten.empty()) {
    return CheckResult::fail(
        findings.unwritten.summary("output stretch(es) with samples to write left unwritten"));
  }
  return CheckResult::pass(
      std::to_string(findings.obligedSamples) +
      " samples to write (every stretch of a running output, the block from each single "
      "change) filled with a marker before the call and written; " +
      std::to_string(findings.sleepRequests) + " call(s) that asked to sleep left alone");
}

CheckResult heldUnchanged(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  // Each finding is one static report, not one sample, so an output that drifts through many
  // samples after a report is counted by report. heldSamples in the pass text counts samples.
  if (!findings.heldChanged.empty()) {
    return CheckResult::fail(findings.heldChanged.summary(
        "static report(s) whose output changed before the next report"));
  }
  return CheckResult::pass(std::to_string(findings.heldSamples) +
                           " samples of outputs reported STREAM_ONE_CHANGE or STREAM_IDLE, each "
                           "equal to the first after its report");
}

CheckResult staticAsleep(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  // Looked at before the number of requests, so a recorded finding fails the check whatever the
  // counters say.
  if (!findings.asleepChanging.empty()) {
    return CheckResult::fail(
        findings.asleepChanging.summary("buffer(s) of more than one value at a sleep request"));
  }
  // A module that never sleeps passes with words of its own, since "0 sleep request(s)" with 0
  // buffers would read like a measurement.
  if (findings.sleepRequests == 0) return CheckResult::pass("the module never asked to sleep");
  return CheckResult::pass(std::to_string(findings.sleepRequests) +
                           " sleep request(s): " + std::to_string(findings.asleepBuffers) +
                           " wired output buffer(s) looked at, each holding one value");
}

CheckResult noSubnormals(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  // Findings count stretches, while the pass text counts samples, so the two numbers are not to be
  // compared.
  if (!findings.subnormal.empty()) {
    return CheckResult::fail(
        findings.subnormal.summary("output stretch(es) with subnormal samples"));
  }
  return CheckResult::pass(std::to_string(findings.samplesLooked) +
                           " samples of wired outputs looked at, none subnormal");
}

// The pins are read before the stress result. A module without a parsed range on an audio output
// therefore passes even when the processing run did not complete, because there is no bound to
// hold it to.
CheckResult declaredRange(ModuleContext& context) {
  const std::vector<PinInfo>& pins = context.pins();
  std::vector<std::string> ranged;
  std::string unparsed;
  for (const PinInfo& pin : pins) {
    // Range texts on inputs, on outputs that are not audio and on pins that are not DSP pins are
    // passed over without a note.
    if (!pin.isDsp() || !pin.isOutput() || !pin.isAudio()) continue;
    if (pin.range) {
      ranged.push_back("\"" + pin.name + "\"");
    } else if (pin.extraText && !trimBlanks(*pin.extraText).empty()) {
      // Text that is there but gave no range is no failure: the pin is left unbounded and a note
      // is added to the pass text, both when other pins do have a range and when none has. Blank
      // text counts as no text and gives no note.
      unparsed += "; note: \"" + pin.name + "\" has the range text \"" + *pin.extraText +
                  "\", which is no \"upper,lower,upper,lower\": no bound";
    }
  }
  if (ranged.empty()) {
    // The notes go out here too, so a module whose only range text could not be read is told why
    // nothing was checked.
    return CheckResult::pass("no audio output declares a range: no bound to hold" + unparsed);
  }
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.outOfRange.empty()) {
    return CheckResult::fail(
        findings.outOfRange.summary("output stretch(es) beyond the declared range"));
  }
  std::string names;
  // The separator goes before every name but the first: the quoted names "L" and "R" become "L",
  // "R".
  for (const std::string& name : ranged) names += (names.empty() ? "" : ", ") + name;
  return CheckResult::pass(std::to_string(findings.rangedSamples) + " samples of " + names +
                           " looked at, every finite one within the declared range" + unparsed);
}

// The plan for one host pin count: a short episode of its own, the
// unconnected pins among those given.
EpisodePlan hostPinPlan(const EpisodePlan& base, Random& random, const EffortLevel& level,
                        const std::vector<PinInfo>& pins, int32_t given) {
  // Starts as a copy, so whatever is not set below, such as the unconnected pins, comes from the
  // base episode.
  EpisodePlan plan = base;
  // The caller's one Random serves all pin counts in turn. Another draw here, or a changed order,
  // alters the plans of this count and of all later ones.
  plan.seed = random.next();
  plan.sampleRate = static_cast<float>(random.between(8000, 192000));
  plan.blockSize = static_cast<int32_t>(random.logUniform(1, 4096));
  plan.blocks = level.hostPinBlocks;
  plan.damaged = false;
  plan.hostPinCount = given;
  // A name stays only if a DSP pin of that name lies below the given count. With 2 pins given, an
  // unconnected pin at index 1 stays in the list and one at index 3 is dropped, since the host
  // does not give it at all. With 0 given, the list ends up empty.
  std::erase_if(plan.unconnected, [&](const std::string& name) {
    return std::none_of(pins.begin(), pins.end(), [&](const PinInfo& pin) {
      return pin.name == name && pin.isDsp() && pin.dspIndex < given;
    });
  });
  return plan;
}

// Runs one short episode for each pin count and stops at the first that throws, makes a refused
// call about a pin not given, or touches a guard float. The episodes are its own, so it does not
// depend on the stress result and is never skipped.
CheckResult fewerHostPins(ModuleContext& context) {
  constexpr std::string_view kName = "process.fewer_host_pins";
  const std::vector<PinInfo>& pins = context.pins();
  // Counts DSP pins only, since the host pin count and dspIndex refer to those.
  const auto full = static_cast<int32_t>(
      std::count_if(pins.begin(), pins.end(), [](const PinInfo& pin) { return pin.isDsp(); }));
  Random random = context.random(kName);
  // The seed is derived from the run's seed and the check's name, so these base episodes do not
  // have to be the ones the stress run uses.
  const std::vector<EpisodePlan> bases =
      planEpisodes(deriveSeed(context.seed(), kName), context.level(), pins);
  uint64_t blocks = 0, events = 0;
  // Both ends are included: a module with 4 DSP pins gets 5 episodes, the first with no pins and
  // the last with all of them.
  for (int32_t given = 0; given <= full; ++given) {
    // The bases are reused in turn: with 3 of them, counts 0 to 4 take bases 0, 1, 2, 0, 1. The
    // list must not be empty, or the remainder would divide by zero.
    const EpisodePlan plan = hostPinPlan(bases[static_cast<size_t>(given) % bases.size()], random,
                                         context.level(), pins, given);
    EpisodePlan described = plan;
    // The message already says how many pins were given, so the count is taken out of the copy
    // that describes the episode. The plan that runs keeps it.
    described.hostPinCount.reset();
    const std::string where = "with the host giving " + std::to_string(given) + " of " +
                              std::to_string(full) + " pins (" + described.describe() + ")";
    // Declared outside the try because the trace and the findings are read after it.
    EpisodeOutcome outcome;
    try {
      outcome = runEpisode(context.library(), plan);
    } catch (const std::exception& error) {
      return CheckResult::fail(where + ": " + error.what());
    }
    Findings notGiven;
    for (const TraceEntry& entry : outcome.record.trace) {
      // Only refusals about pins the module has but was not given count here. With 4 of 6 given,
      // those are pins 4 and 5; at the full count the range is empty and nothing can match.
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
    // Reached only by episodes without a finding, so on a pass the totals cover every pin count.
    blocks += outcome.counts.blocks;
    events += outcome.counts.statusEvents + outcome.counts.midiEvents;
  }
  return CheckResult::pass("opened with every host pin count from 0 to " + std::to_string(full) +
                           " (" + std::to_string(blocks) + " blocks, " + std::to_string(events) +
                           " events on the pins given): no call about a pin not given, no guard "
                           "float touched, nothing thrown");
}

// The first field is the name a check is reported by, and it is also used in texts above:
// "process.random" in kIncomplete, "process.fewer_host_pins" as the seed name in fewerHostPins. A
// renamed check has to change in both places.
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
    {"outputs.written", kLevelProcessing,
     "every sample a module must write (running outputs, the block after a single change) is "
     "written",
     &outputsWritten},
    {"outputs.held_unchanged", kLevelProcessing,
     "an output reported STREAM_ONE_CHANGE or STREAM_IDLE keeps its value until reported again",
     &heldUnchanged},
    {"outputs.static_asleep", kLevelProcessing,
     "when the module asks to sleep, each wired output buffer holds one value", &staticAsleep},
    {"outputs.no_subnormals", kLevelProcessing, "per-block calls write no subnormal samples",
     &noSubnormals},
    {"outputs.declared_range", kLevelProcessing,
     "an output that declares a range text writes no finite sample beyond it", &declaredRange},
    {"process.fewer_host_pins", kLevelProcessing,
     "with every host pin count from 0 to the module's, the module runs without a call about a "
     "pin it was not given",
     &fewerHostPins},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const Check> processingChecks() { return kChecks; }

}  // namespace modhost::checks
