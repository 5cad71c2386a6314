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

struct ValidateOptions {
  std::vector<std::string> modules;  // deliverable names or library paths; empty: every deliverable
  uint64_t seed = kDefaultSeed;      // for the random parts
  bool seedGiven = false;            // --seed was on the command line
  bool json = false;                 // report as JSON
  // --quick; without it the environment variable MODHOST_VALIDATE_EFFORT
  // (quick, normal or thorough) sets the effort, else it is normal.
  bool quick = false;
};

// Runs the battery and reports on stdout. Returns the exit status: 0 when
// every check passed (or was skipped), 1 when one failed. Throws UsageError
// for a module that cannot be loaded, before any check runs.
int runValidateCommand(const ValidateOptions& options);

}  // namespace modhost
