// The counters of the allocator and lock interposer (modhost_rt_probe), as
// the validator's real-time checks read them. The interposer counts a call
// only while the calling thread's counters are armed and the thread is not
// inside a host callback (modhost::insideHostCallback()), so that the host's
// own work during a module call is not blamed on the module.
#pragma once

#include <cstdint>

extern "C" {

struct SeRtProbeCounters {
  int32_t armed;                // count while non-zero
  uint64_t allocations;         // malloc, calloc, realloc, the aligned forms, operator new
  uint64_t releases;            // free and operator delete of a non-null address
  uint64_t locks;               // mutex, read-write lock, spin lock and semaphore waits
  const char* firstAllocation;  // the function of the first allocation or release counted
  const char* firstLock;        // the function of the first lock counted
};

// The calling thread's counters. Defined only where the interposer is linked
// in (the modhost executable, the validator's tests).
SeRtProbeCounters* se_rt_probe_counters(void);
}
