// One check on one module in a process of its own: modhost starts itself as
// `modhost validate LIBRARY --check NAME --seed N --effort E --in-process
// --child-result FILE [--peer PATH]...`, the child runs that check alone and
// writes its report to FILE as JSON, and the parent reads it back. A child
// that crashes, hangs past the timeout (and is killed) or ends without a
// result fails the check, with the signal or exception code named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validate/validate.h"
#include "validate/validate_check.h"
#include "validate/validate_report.h"

namespace modhost {

struct IsolationSettings {
  std::string program;  // the modhost executable the children run
  uint64_t seed = kDefaultSeed;
  Effort effort = Effort::normal;
  double timeoutSeconds = kDefaultCheckTimeout;
  // The run's other modules (library paths), whose ids the module's must
  // not repeat.
  std::vector<std::string> peers;
};

// Runs `check` on the library at `libraryPath` in a child process.
CheckReport runCheckInChild(const IsolationSettings& settings, const std::string& libraryPath,
                            const Check& check);

// The arguments of that child's command line, after the program.
std::vector<std::string> childArguments(const IsolationSettings& settings,
                                        const std::string& libraryPath, const std::string& check,
                                        const std::string& resultFile);

// The command that repeats one check alone:
// "modhost validate MODULE --check NAME --seed N", with "--quick" or
// "--effort thorough" when the effort is not normal and "--timeout S" when
// the timeout is not the default. MODULE is quoted for a shell where it
// needs to be.
std::string repeatCommand(const std::string& module, const std::string& check, uint64_t seed,
                          Effort effort, double timeoutSeconds);

}  // namespace modhost
