/*
 * Joins the check groups into one list, whose fixed order is also the order in which selected
 * checks run, and gives each status a label for the text report and a name for the JSON one.
 */
#include <vector>

#include "validate/checks/checks.h"
#include "validate/validate_check.h"

namespace modhost {

const char* statusLabel(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass:
      return "PASS";
    case CheckStatus::fail:
      return "FAIL";
    case CheckStatus::skip:
      return "SKIP";
  }
  return "?";
}

const char* statusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass:
      return "pass";
    case CheckStatus::fail:
      return "fail";
    case CheckStatus::skip:
      return "skip";
  }
  return "?";
}

std::span<const Check> checkRegistry() {
  // Built at the first call and kept until the program ends, so the span, and pointers to its
  // checks such as selectChecks returns, stay valid.
  static const std::vector<Check> registry = [] {
    std::vector<Check> all;
    for (std::span<const Check> group :
         {checks::descriptorChecks(), checks::creationChecks(), checks::pinChecks(),
          checks::lifecycleChecks(), checks::guiChecks(), checks::processingChecks(),
          checks::midiChecks(), checks::fpEnvironmentChecks(), checks::realTimeChecks(),
          checks::determinismChecks()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return registry;
}

}  // namespace modhost
