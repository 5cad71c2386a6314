// The groups of the validation battery; validate_registry.cpp lists them in
// report order. Each group's table is in the file of the same name.
#pragma once

#include <span>

#include "validate/validate_check.h"

namespace modhost::checks {

std::span<const Check> descriptorChecks();     // descriptor_checks.cpp
std::span<const Check> creationChecks();       // creation_checks.cpp
std::span<const Check> pinChecks();            // pin_checks.cpp
std::span<const Check> lifecycleChecks();      // lifecycle_checks.cpp
std::span<const Check> guiChecks();            // gui_checks.cpp
std::span<const Check> processingChecks();     // processing_checks.cpp
std::span<const Check> midiChecks();           // midi_checks.cpp
std::span<const Check> fpEnvironmentChecks();  // fp_environment_checks.cpp
std::span<const Check> realTimeChecks();       // realtime_checks.cpp
std::span<const Check> determinismChecks();    // determinism_checks.cpp

}  // namespace modhost::checks
