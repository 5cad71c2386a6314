// `modhost validate`: the validation battery (docs/validate.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

// How hard the randomised checks drive a module. quick is for CI under
// emulation; thorough for a long local run.
enum class Effort { quick, normal, thorough };

const char* effortName(Effort effort);  // "quick", "normal", "thorough"

// The default seed: the report prints it, so any run can be repeated.
inline constexpr uint64_t kDefaultSeed = 1;

// How long an isolated check may run before its process is killed.
inline constexpr double kDefaultCheckTimeout = 60.0;

struct ValidateOptions {
  std::vector<std::string> modules;  // deliverable names or library paths; empty: every deliverable
  uint64_t seed = kDefaultSeed;      // for the random parts
  bool seedGiven = false;            // --seed was on the command line
  bool json = false;                 // report as JSON
  // --quick, else --effort (quick, normal or thorough), else the environment
  // variable MODHOST_VALIDATE_EFFORT, else normal.
  bool quick = false;
  std::string effort;
  // --check: only these checks (registry names), in registry order; empty:
  // every check.
  std::vector<std::string> checks;

  // Each check on each module in a process of its own (the command line
  // does this unless --in-process): a crash or a hang fails that check
  // alone. Off, every check runs in this process, one after the other.
  bool isolated = false;
  double timeoutSeconds = kDefaultCheckTimeout;  // --timeout, per isolated check
  // The program each isolated check runs in: "" is this executable (found
  // from /proc/self/exe, GetModuleFileNameW, or `invokedAs`, argv[0]).
  // Tests that drive the battery through this API name modhost here.
  std::string childProgram;
  std::string invokedAs;

  // Set in the process of one isolated check (hidden options): write the
  // report there as JSON, nothing on stdout; the run's other modules, whose
  // ids this one's must not repeat.
  std::string childResult;
  std::vector<std::string> peers;
};

// Runs the battery and reports on stdout. Returns the exit status: 0 when
// every check passed (or was skipped), 1 when one failed. Throws UsageError
// for a module that cannot be loaded, before any check runs.
int runValidateCommand(const ValidateOptions& options);

}  // namespace modhost
