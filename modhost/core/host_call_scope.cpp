/*
 * Counts open callback scopes per thread, so a nested callback ends without clearing the outer
 * one's mark.
 */
#include "core/host_call_scope.h"

namespace modhost {
namespace {
thread_local int hostCallDepth = 0;
}

bool insideHostCallback() { return hostCallDepth > 0; }

HostCallScope::HostCallScope() { ++hostCallDepth; }

HostCallScope::~HostCallScope() { --hostCallDepth; }

}  // namespace modhost
