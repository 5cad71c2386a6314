// Module objects made straight through the exports, without an Instance,
// for the checks that look at what makeModule and main give: a host
// callback that answers nothing, and a holder that closes the object.
#pragma once

#include <string>

#include "core/library.h"
#include "se_abi.h"

namespace modhost::checks {

// The host callback of raw objects: every call answered with 0.
intptr_t SE_CALL quietHost(SEModuleRecord* record, int32_t opcode, int32_t index, intptr_t value,
                           void* ptr, float opt);
// The host value raw objects are made with.
void* rawHostValue();

// Owns a record and closes it (SE_OP_CLOSE or SE_GUI_OP_CLOSE, by its form).
class RawObject {
 public:
  RawObject() = default;
  explicit RawObject(SEModuleRecord* record) : record_(record) {}
  ~RawObject() { close(); }
  RawObject(RawObject&& other) noexcept : record_(other.release()) {}
  RawObject& operator=(RawObject&& other) noexcept;
  RawObject(const RawObject&) = delete;
  RawObject& operator=(const RawObject&) = delete;

  // makeModule(flag, type, quietHost, rawHostValue()).
  static RawObject make(const Library& library, int32_t flag, int32_t type);
  // The DSP object of either form (makeModule(0, 1, ...) or main).
  static RawObject makeDsp(const Library& library);

  SEModuleRecord* record() const { return record_; }
  SEModuleRecord* release() {
    SEModuleRecord* record = record_;
    record_ = nullptr;
    return record;
  }
  void close();

 private:
  SEModuleRecord* record_ = nullptr;
};

}  // namespace modhost::checks
