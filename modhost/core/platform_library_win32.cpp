// Library loading with LoadLibrary/GetProcAddress.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "core/platform_library.h"

namespace modhost::platform {

LibraryHandle openLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  // GetLastError has to be read before another system call can overwrite the code.
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<LibraryHandle>(module);
}

void* librarySymbol(LibraryHandle handle, const char* name) {
  // GetProcAddress looks at the module's own export table only.
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(LibraryHandle handle) {
  // Lowers the module's load count; once it reaches zero, addresses obtained from librarySymbol
  // are no longer valid.
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

std::string executableDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // 0 means failure and MAX_PATH means the path was cut short; either way no folder is reported.
  if (length == 0 || length == MAX_PATH) return {};
  std::string text(path, length);
  // Accepts both separators and drops the last one: "C:\host\run.exe" gives "C:\host".
  const size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace modhost::platform
#endif  // _WIN32
