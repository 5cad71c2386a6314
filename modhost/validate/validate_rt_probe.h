// The validator's side of the allocator and lock interposer: whether it is
// there, and its counters.
#pragma once

#include <string>

#include "validate/checks/realtime_probe.h"

namespace modhost {

// The calling thread's interposer counters, or null (with the reason in
// *whyNot) where nothing is interposed: sanitizer builds, Windows, or an
// executable that was not linked with modhost_rt_probe.
SeRtProbeCounters* realTimeProbe(std::string* whyNot = nullptr);

}  // namespace modhost
