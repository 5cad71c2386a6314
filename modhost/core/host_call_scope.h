// Marks host code that runs inside a module's call: the host callbacks. An
// allocator or lock interposer uses insideHostCallback() to tell the host's
// own allocations (trace entries, say) from the module's.
#pragma once

namespace modhost {

// True while the current thread runs a host callback.
bool insideHostCallback();

class HostCallScope {
 public:
  HostCallScope();
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

}  // namespace modhost
