// midi.*: the MIDI messages a module sends, as the randomised processing run
// saw them.
#include "validate/checks/checks.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// Judges the MIDI a module sent from the records of the shared processing run. Both checks go
// through fromFindings and differ only in the list of findings they pick and in their wording. An
// incomplete run is a skip and any finding a failure. A module that sent nothing passes, with its
// number of MIDI outputs in the text to tell a silent module from one without such pins.
constexpr const char* kIncomplete = "the processing run did not complete (see process.random)";

// Used only for the wording of a pass, so the count has no say in the result.
int midiOutputs(ModuleContext& context) {
  int count = 0;
  for (const PinInfo& pin : context.pins()) {
    if (pin.isDsp() && pin.isOutput() && pin.datatype == DT_MIDI) ++count;
  }
  return count;
}

// The check's result from one kind of finding.
CheckResult fromFindings(ModuleContext& context, const Findings CallFindings::*kind,
                         const char* what, const char* none) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  // kind is a pointer to a member: given &CallFindings::midiClocks, this reads
  // stress.findings.midiClocks.
  const Findings& found = stress.findings.*kind;
  if (!found.empty()) return CheckResult::fail(found.summary(what));
  const uint64_t sent = stress.findings.midiMessages;
  if (sent == 0) {
    return CheckResult::pass("the module sent no MIDI (" + std::to_string(midiOutputs(context)) +
                             " MIDI output(s))");
  }
  // Reached only with no findings and at least one message, so the claim in none always rests on
  // something that was sent.
  return CheckResult::pass(std::to_string(sent) + " message(s) sent: " + none);
}

CheckResult shortMessages(ModuleContext& context) {
  return fromFindings(context, &CallFindings::midiBytes, "message(s) that are no short message",
                      "each a status byte with its data bytes (top bit clear), nothing beyond");
}

CheckResult clocks(ModuleContext& context) {
  return fromFindings(context, &CallFindings::midiClocks, "message(s) at a wrong clock",
                      "on each pin in clock order, none before the current sample clock or "
                      "past the block");
}

constexpr Check kChecks[] = {
    {"midi.short_messages", kLevelProcessing,
     "every MIDI message sent is a short message: a status byte, as many data bytes as it takes "
     "(top bit clear), the other bytes 0",
     &shortMessages},
    {"midi.clocks", kLevelProcessing,
     "MIDI clocks never go back on a pin and lie between the current sample clock and the "
     "block's end",
     &clocks},
};

}  // namespace

std::span<const Check> midiChecks() { return kChecks; }

}  // namespace modhost::checks
