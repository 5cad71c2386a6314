// bool_gate: a float-to-boolean converter that works on the host's GUI side
// (see gate_gui.h). The DSP object has no pins and only asks to sleep.
#pragma once

#include <cstdint>

#include "se_module_base.h"

namespace bool_gate {

// The module descriptor, as getModuleProperties gives it. The id is formatted
// into a module-wide buffer at every call.
void fillDescriptor(SEModuleInfo* info);

// The DSP object: the kit's describePin (no pins), one per-block function.
class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onOpen() override;

  // Asks to sleep and writes nothing: there is no DSP-side work.
  void processSleep(int32_t bufferOffset, int32_t sampleCount);
};

}  // namespace bool_gate
