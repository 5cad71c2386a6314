// What a check gets to look at: the module under test, the run it is part
// of, the seed and effort, and the results that several checks share (the
// pin table, the randomised processing run), made once on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library.h"
#include "core/pin_info.h"
#include "validate/validate.h"
#include "validate/validate_random.h"
#include "validate/validate_stress.h"

namespace modhost {

// A module whose descriptor id must not repeat: one of the run's, or a
// deliverable found in the search folders.
struct KnownModule {
  std::string name;
  std::string path;
  std::string id;  // "" if the library gave no descriptor
};

class ModuleContext {
 public:
  ModuleContext(std::shared_ptr<Library> library, uint64_t seed, Effort effort,
                std::vector<KnownModule> others);

  const std::shared_ptr<Library>& library() const { return library_; }
  bool older() const { return library_->form() == LibraryForm::older; }
  uint64_t seed() const { return seed_; }
  Effort effort() const { return effort_; }
  const EffortLevel& level() const { return level_; }
  // Every other module of the run and every other deliverable.
  const std::vector<KnownModule>& others() const { return others_; }

  // Random numbers for one purpose (a check's name), from the run's seed.
  Random random(std::string_view purpose) const { return Random(deriveSeed(seed_, purpose)); }

  // The DSP side's pins, described once. Throws RunError if the library
  // makes no DSP object.
  const std::vector<PinInfo>& pins();
  // The randomised processing run, made once.
  const StressResult& stress();

 private:
  std::shared_ptr<Library> library_;
  uint64_t seed_;
  Effort effort_;
  EffortLevel level_;
  std::vector<KnownModule> others_;
  std::optional<std::vector<PinInfo>> pins_;
  std::optional<StressResult> stress_;
};

}  // namespace modhost
