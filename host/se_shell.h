// The shell around a module: its exported entry points, its descriptor and
// the objects makeModule creates. A module's shell file names its classes
// and descriptor and expands one of the export macros below.
#pragma once

#include <cstdint>
#include <new>

#include "se_abi.h"

#if defined(_WIN32)
#define SE_EXPORT extern "C" __declspec(dllexport)
#else
#define SE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace se_shell {

// The texts and version of a module descriptor; the texts are module-wide
// constants.
struct Descriptor {
  const char* name;
  const char* id;
  const char* about;
  int32_t sdkVersion;
};

// Fills name, id, about and SDK version; flags and GUI flags stay as the host
// passed them.
inline void fillDescriptor(SEModuleInfo* info, const Descriptor& descriptor) {
  info->name = descriptor.name;
  info->id = descriptor.id;
  info->about = descriptor.about;
  info->sdkVersion = descriptor.sdkVersion;
}

// getModuleProperties: a non-zero flag, or no record, returns 0 untouched.
template <void (*fill)(SEModuleInfo*)>
int32_t moduleProperties(int32_t flag, SEModuleInfo* info) {
  if (flag != 0 || info == nullptr) return 0;
  fill(info);
  return 1;
}

template <class Object>
SEModuleRecord* create(SEHostCallback host, void* hostValue) {
  auto* object = new (std::nothrow) Object(host, hostValue);
  return object != nullptr ? object->record() : nullptr;
}

// makeModule: type 1 the DSP object, type 2 the GUI-side object; any other
// type, a non-zero flag or a failed allocation give null.
template <class Dsp, class Gui>
SEModuleRecord* makeModule(int32_t flag, int32_t type, SEHostCallback host, void* hostValue) {
  if (flag != 0) return nullptr;
  switch (type) {
    case SE_TYPE_DSP:
      return create<Dsp>(host, hostValue);
    case SE_TYPE_GUI:
      return create<Gui>(host, hostValue);
    default:
      return nullptr;
  }
}

// The library's instance handle, kept by the library entry point: on Windows
// the module handle, elsewhere the library's load address.
extern void* libraryInstance;

}  // namespace se_shell

#if defined(_WIN32)
#define SE_LIBRARY_ENTRY_POINT()                                                                   \
  extern "C" int __stdcall DllMain(void* instance, unsigned long /*reason*/, void* /*reserved*/) { \
    se_shell::libraryInstance = instance;                                                          \
    return 1;                                                                                      \
  }
#else
#define SE_LIBRARY_ENTRY_POINT()                                                     \
  namespace {                                                                        \
  [[gnu::constructor]] void seLibraryLoaded() {                                      \
    se_shell::libraryInstance = se_shell::loadAddressOf(&se_shell::libraryInstance); \
  }                                                                                  \
  }
namespace se_shell {
void* loadAddressOf(const void* symbol);
}
#endif

// The current form's exports: getModuleProperties filled by `fillFunction`
// (void(SEModuleInfo*)), makeModule creating `DspClass` or `GuiClass`, and the
// library entry point.
#define SE_MODULE_EXPORTS(DspClass, GuiClass, fillFunction)                                     \
  SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t flag, SEModuleInfo* info) {             \
    return se_shell::moduleProperties<fillFunction>(flag, info);                                \
  }                                                                                             \
  SE_EXPORT SEModuleRecord* SE_CALL makeModule(int32_t flag, int32_t type, SEHostCallback host, \
                                               void* hostValue) {                               \
    return se_shell::makeModule<DspClass, GuiClass>(flag, type, host, hostValue);               \
  }                                                                                             \
  SE_LIBRARY_ENTRY_POINT()

// The older form's single export `main`. A C++ function may not carry that
// name, so the entry point is defined under another one and exported as
// `main`: by an assembler alias here, by the library's .def file on Windows.
#if defined(_WIN32)
#define SE_OLDER_MAIN_ALIAS()
#else
#define SE_OLDER_MAIN_ALIAS()   \
  __asm__(                      \
      ".globl main\n"           \
      ".type main, @function\n" \
      ".set main, seOlderFormMain\n");
#endif

#define SE_OLDER_FORM_EXPORT(DspClass)                                      \
  extern "C" SEModuleRecord* SE_CALL seOlderFormMain(SEHostCallback host) { \
    auto* module = new (std::nothrow) DspClass(host);                       \
    return module != nullptr ? module->record() : nullptr;                  \
  }                                                                         \
  SE_OLDER_MAIN_ALIAS()
