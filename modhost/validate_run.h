// Running the battery: the modules of a run, each check of the registry on
// each, one after the other, every check guarded so that one that throws
// fails alone and one that changes the floating-point environment leaves it
// behind for no other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library.h"
#include "validate.h"
#include "validate_context.h"
#include "validate_report.h"

namespace modhost {

// The libraries named (deliverable names or paths), or every deliverable if
// none is. Throws UsageError for one that cannot be loaded, or if there are
// no deliverables at all.
std::vector<std::shared_ptr<Library>> resolveModules(const std::vector<std::string>& modules);

// --quick, else the environment variable MODHOST_VALIDATE_EFFORT, else
// normal. Throws UsageError for a value of the variable it does not know.
Effort resolveEffort(const ValidateOptions& options);

// Hears every check as it is done (the text report prints as it goes).
using CheckListener = std::function<void(const ModuleReport&, const CheckReport&)>;

struct RunListener {
  // Once the modules are known, before the first check.
  std::function<void(const ValidationReport&, const std::vector<std::shared_ptr<Library>>&)> start;
  CheckListener check;
  std::function<void(const ModuleReport&)> module;  // after a module's last check
};

// Every check on one module. `others`: the modules whose ids this one's must
// not repeat.
ModuleReport validateModule(const std::shared_ptr<Library>& library, uint64_t seed, Effort effort,
                            std::vector<KnownModule> others, const CheckListener& listener = {});

// The whole battery on the modules of `options`. Throws UsageError as
// resolveModules and resolveEffort do, before any check runs.
ValidationReport runValidation(const ValidateOptions& options, const RunListener& listener = {});

// The module and check running now ("" between checks), for a crash report
// made from a signal handler: fixed buffers, always terminated.
const char* runningModule();
const char* runningCheck();

}  // namespace modhost
