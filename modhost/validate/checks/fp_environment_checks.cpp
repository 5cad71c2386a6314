// fpenv.*: the floating-point environment across module calls.
#include "validate/checks/checks.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// Turns what the shared processing run recorded about the floating-point environment into one
// verdict: a skip if the run did not complete, a failure if it holds findings, otherwise a pass
// that states how many calls were covered.
CheckResult unchanged(ModuleContext& context) {
  const StressResult& stress = context.stress();
  // Comes before the findings are read, because an empty list from a run that stopped early says
  // nothing about the calls it never reached.
  if (!stress.completed) {
    return CheckResult::skip("the processing run did not complete (see process.random)");
  }
  const Findings& found = stress.findings.fpEnvironment;
  if (!found.empty()) {
    return CheckResult::fail(found.summary("call(s) left the floating-point environment changed"));
  }
  return CheckResult::pass(
      std::to_string(stress.findings.calls) +
      " calls (open, status, MIDI, per-block, resume, close) left the rounding "
      "mode, x87 control word and MXCSR as they were");
}

constexpr Check kChecks[] = {
    {"fpenv.unchanged", kLevelProcessing,
     "every call leaves the rounding mode, the x87 control word and MXCSR as it found them",
     &unchanged},
};

}  // namespace

std::span<const Check> fpEnvironmentChecks() { return kChecks; }

}  // namespace modhost::checks
