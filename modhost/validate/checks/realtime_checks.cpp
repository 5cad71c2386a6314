// realtime.*: heap and lock use inside per-block, event and resume calls.
#include "validate/checks/checks.h"
#include "validate/validate_context.h"
#include "validate/validate_rt_probe.h"

namespace modhost::checks {
namespace {

// The check's result from one kind of finding, or a skip where nothing is
// counted.
CheckResult fromFindings(ModuleContext& context, const Findings CallFindings::*kind,
                         const char* what, const char* none) {
  std::string whyNot;
  // The guards run from the most basic reason to the most specific. Without them an empty findings
  // list would read as a pass even when the probe was absent, the run broke off or nothing was
  // counted.
  if (realTimeProbe(&whyNot) == nullptr) return CheckResult::skip(whyNot);
  const StressResult& stress = context.stress();
  if (!stress.completed) {
    return CheckResult::skip("the processing run did not complete (see process.random)");
  }
  if (!stress.realTimeCounted)
    return CheckResult::skip("nothing was counted in the processing run");
  // The member pointer picks the allocation or the lock findings, so both checks share the same
  // skip rules and differ only in this list and their wording.
  const Findings& found = stress.findings.*kind;
  if (!found.empty()) return CheckResult::fail(found.summary(what));
  return CheckResult::pass(std::to_string(stress.findings.realTimeCalls) +
                           " per-block, event and resume calls: " + none);
}

CheckResult allocation(ModuleContext& context) {
  return fromFindings(context, &CallFindings::allocations, "call(s) used the heap",
                      "no heap allocation or release");
}

CheckResult locks(ModuleContext& context) {
  return fromFindings(context, &CallFindings::locks, "call(s) took a lock",
                      "no mutex, read-write lock, spin lock or semaphore wait");
}

constexpr Check kChecks[] = {
    {"realtime.allocation", kLevelProcessing,
     "per-block, event and resume calls allocate and release no heap memory", &allocation},
    {"realtime.locks", kLevelProcessing, "per-block, event and resume calls take no lock", &locks},
};

}  // namespace

// The span points into the constexpr array, which lives as long as the program. An entry added to
// kChecks is included without a change here.
std::span<const Check> realTimeChecks() { return kChecks; }

}  // namespace modhost::checks
