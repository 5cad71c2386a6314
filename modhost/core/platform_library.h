// The operating system's side of loading module libraries: one source file per
// platform (platform_library_posix.cpp, platform_library_win32.cpp).
#pragma once

#include <string>

namespace modhost::platform {

#ifdef _WIN32
inline constexpr const char* kLibrarySuffix = ".dll";
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr const char* kLibrarySuffix = ".so";
inline constexpr char kPathListSeparator = ':';
#endif

// An open library; null when none.
using LibraryHandle = void*;

// Opens the library at `path`, resolving all its symbols now. Returns null and
// sets *error to the system's reason on failure.
LibraryHandle openLibrary(const std::string& path, std::string* error);

// The address of `name` if the library itself exports it (a symbol that only
// one of its dependencies defines does not count), else null.
void* librarySymbol(LibraryHandle handle, const char* name);

void closeLibrary(LibraryHandle handle);

// The folder holding the running executable, or "" if it cannot be found.
std::string executableDirectory();

}  // namespace modhost::platform
