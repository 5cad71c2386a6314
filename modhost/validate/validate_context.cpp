/*
 * Makes the pin table and the stress run when a check first asks for them and keeps them for the
 * checks that follow.
 */
#include "validate/validate_context.h"

namespace modhost {

ModuleContext::ModuleContext(std::shared_ptr<Library> library, uint64_t seed, Effort effort,
                             std::vector<KnownModule> others)
    : library_(std::move(library)),
      seed_(seed),
      effort_(effort),
      level_(effortLevel(effort)),
      others_(std::move(others)) {}

const std::vector<PinInfo>& ModuleContext::pins() {
  if (!pins_) pins_ = describeLibraryPins(*library_);
  return *pins_;
}

const StressResult& ModuleContext::stress() {
  if (!stress_) {
    std::vector<PinInfo> described;
    try {
      described = pins();
    } catch (const std::exception& error) {
      // The failure is kept as a result holding the error text, so stress() does not throw for it
      // and later calls do not describe the pins again.
      StressResult failed;
      failed.error = error.what();
      stress_ = std::move(failed);
      return *stress_;
    }
    stress_ = runStress(library_, deriveSeed(seed_, "processing"), level_, described);
  }
  return *stress_;
}

}  // namespace modhost
