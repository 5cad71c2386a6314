// Running the battery: the modules of a run, each check of the registry (or
// those chosen) on each, one after the other. Isolated, each check runs in a
// process of its own (validate_isolation.h); in this process, every check is
// guarded so that one that throws fails alone and one that changes the
// floating-point environment leaves it behind for no other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/library.h"
#include "validate/validate.h"
#include "validate/validate_context.h"
#include "validate/validate_report.h"

namespace modhost {

// The libraries named (deliverable names or paths), or every deliverable if
// none is. Throws UsageError for one that cannot be loaded, or if there are
// no deliverables at all.
std::vector<std::shared_ptr<Library>> resolveModules(const std::vector<std::string>& modules);

// --quick, else the environment variable MODHOST_VALIDATE_EFFORT, else
// normal. Throws UsageError for a value of the variable it does not know.
Effort resolveEffort(const ValidateOptions& options);

// The checks of the registry with the names given, in registry order; every
// check if none is given. Throws UsageError for a name the registry does
// not have, listing those it has.
std::vector<const Check*> selectChecks(const std::vector<std::string>& names);

// Hears every check as it is done (the text report prints as it goes).
using CheckListener = std::function<void(const ModuleReport&, const CheckReport&)>;

struct RunListener {
  // Once the modules are known, before the first check.
  std::function<void(const ValidationReport&, const std::vector<std::shared_ptr<Library>>&)> start;
  CheckListener check;
  std::function<void(const ModuleReport&)> module;  // after a module's last check
};

// Every check (or those of `checks`, if not empty) on one module, in this
// process. `others`: the modules whose ids this one's must not repeat.
ModuleReport validateModule(const std::shared_ptr<Library>& library, uint64_t seed, Effort effort,
                            std::vector<KnownModule> others, const CheckListener& listener = {},
                            std::span<const Check* const> checks = {});

// The whole battery on the modules of `options`: in this process, or each
// check in a process of its own (options.isolated). Every failed check
// carries the command that repeats it. Throws UsageError as resolveModules,
// resolveEffort and selectChecks do, before any check runs, and RunError if
// the program to start for isolated checks cannot be found.
ValidationReport runValidation(const ValidateOptions& options, const RunListener& listener = {});

// The module and check running now ("" between checks), for a crash report
// made from a signal handler: fixed buffers, always terminated.
const char* runningModule();
const char* runningCheck();

}  // namespace modhost
