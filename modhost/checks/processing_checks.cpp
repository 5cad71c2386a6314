// process.*, buffers.*, outputs.*: what the randomised processing run saw.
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
};

}  // namespace

std::span<const Check> processingChecks() { return kChecks; }

}  // namespace modhost::checks
