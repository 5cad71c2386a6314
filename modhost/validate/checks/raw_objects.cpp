/*
 * Makes module objects straight from a library's entry points and ties each one to a move-only
 * holder, whose close() sends the closing opcode at most once per record.
 */
#include "validate/checks/raw_objects.h"

namespace modhost::checks {
namespace {
int hostValueTarget = 0;
}

intptr_t SE_CALL quietHost(SEModuleRecord*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

// Only the address matters: it is non-null, and nothing here reads the integer behind it.
void* rawHostValue() { return &hostValueTarget; }

RawObject& RawObject::operator=(RawObject&& other) noexcept {
  if (this != &other) {
    close();
    record_ = other.release();
  }
  return *this;
}

RawObject RawObject::make(const Library& library, int32_t flag, int32_t type) {
  if (library.makeModule() == nullptr) return RawObject();
  return RawObject(library.makeModule()(flag, type, &quietHost, rawHostValue()));
}

RawObject RawObject::makeDsp(const Library& library) {
  if (library.form() == LibraryForm::older) return RawObject(library.olderMain()(&quietHost));
  return make(library, 0, SE_TYPE_DSP);
}

void RawObject::close() {
  // release() empties the holder first, so a second close(), or the destructor after it, finds
  // null and returns.
  SEModuleRecord* record = release();
  if (record == nullptr || record->dispatcher == nullptr) return;
  // Both close codes are 1; the names differ by side.
  const int32_t opcode =
      record->form == SE_FORM_GUI ? int32_t{SE_GUI_OP_CLOSE} : int32_t{SE_OP_CLOSE};
  record->dispatcher(record, opcode, 0, 0, nullptr, 0.0f);
}

}  // namespace modhost::checks
