/*
 * Looks up the interposer's counters and, where there are none, says why; the build type decides
 * which branch is compiled.
 */
#include "validate/validate_rt_probe.h"

#if !defined(SE_SANITIZER_BUILD) && !defined(_WIN32)
// Weak, so that modhost_lib links without the interposer; the address is null
// then.
extern "C" SeRtProbeCounters* se_rt_probe_counters(void) __attribute__((weak));
#endif

namespace modhost {

SeRtProbeCounters* realTimeProbe(std::string* whyNot) {
  std::string reason;
#if defined(SE_SANITIZER_BUILD)
  reason = "sanitizer build: the sanitizers' allocator cannot be interposed";
#elif defined(_WIN32)
  reason = "Windows build: libraries bind their imports themselves, nothing is interposed";
#else
  // A weak function that was not linked has a null address, so this test must come before the
  // call. A null result from the call falls through to the same reason.
  if (se_rt_probe_counters != nullptr) {
    if (SeRtProbeCounters* counters = se_rt_probe_counters()) return counters;
  }
  reason = "allocator not interposed (this executable does not link modhost_rt_probe)";
#endif
  if (whyNot != nullptr) *whyNot = reason;
  return nullptr;
}

}  // namespace modhost
