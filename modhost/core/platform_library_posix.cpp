// Library loading with dlopen/dlsym.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/platform_library.h"

namespace modhost::platform {

LibraryHandle openLibrary(const std::string& path, std::string* error) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot be loaded";
  }
  return handle;
}

void* librarySymbol(LibraryHandle handle, const char* name) {
  if (handle == nullptr) return nullptr;
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) return nullptr;
  // dlsym also searches the library's dependencies; only the library's own
  // definition counts (a library without `main` must not be taken for the
  // older form because some dependency defines one).
  link_map* map = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  if (map->l_name == nullptr || std::strcmp(map->l_name, info.dli_fname) != 0) return nullptr;
  return address;
}

void closeLibrary(LibraryHandle handle) {
  if (handle != nullptr) dlclose(handle);
}

std::string executableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace modhost::platform
