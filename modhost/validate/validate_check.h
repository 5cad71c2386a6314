// One check of the validation battery: a named entry with a level and a
// one-line description, whose run function looks at one module and says
// pass, fail or skip, with a reason. The registry (validate_registry.cpp)
// lists every check; adding a check is adding one entry to a group's table
// in checks/.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace modhost {

class ModuleContext;

enum class CheckStatus { pass, fail, skip };

const char* statusLabel(CheckStatus status);  // "PASS", "FAIL", "SKIP"
const char* statusName(CheckStatus status);   // "pass", "fail", "skip"

struct CheckResult {
  CheckStatus status = CheckStatus::pass;
  std::string reason;

  static CheckResult pass(std::string reason) { return {CheckStatus::pass, std::move(reason)}; }
  static CheckResult fail(std::string reason) { return {CheckStatus::fail, std::move(reason)}; }
  // The check does not apply, or cannot be made here; says why.
  static CheckResult skip(std::string reason) { return {CheckStatus::skip, std::move(reason)}; }
};

// Levels: what a check needs of the module.
enum CheckLevel : int {
  kLevelStatic = 1,     // exports, descriptor, pin descriptions
  kLevelLifecycle = 2,  // making, opening and closing objects
  kLevelProcessing = 3  // driving open objects with blocks and events
};

struct Check {
  std::string_view name;  // "group.aspect", e.g. "descriptor.flag_handling"
  int level;
  std::string_view description;
  CheckResult (*run)(ModuleContext& context);
};

// Every check, in the order the report lists them.
std::span<const Check> checkRegistry();

}  // namespace modhost
