// What the bool_gate suites share: the library and the GUI calls of a trace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/trace.h"

namespace bool_gate_test {

inline std::shared_ptr<modhost::Library> boolGate() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/bool_gate" SE_MODULE_SUFFIX);
}

inline bool isGuiCall(modhost::Call call) {
  return call == modhost::Call::guiAddPin || call == modhost::Call::guiGetPinValue ||
         call == modhost::Call::guiSetPinValue;
}

// The entries a GUI-side object made, in order.
inline std::vector<modhost::TraceEntry> guiCalls(const std::vector<modhost::TraceEntry>& trace) {
  std::vector<modhost::TraceEntry> calls;
  for (const modhost::TraceEntry& entry : trace) {
    if (isGuiCall(entry.call)) calls.push_back(entry);
  }
  return calls;
}

}  // namespace bool_gate_test
