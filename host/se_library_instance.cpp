/*
 * Off Windows, dladdr turns a symbol into its library's base address, or null on failure.
 */
#include "se_shell.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace se_shell {

void* libraryInstance = nullptr;

#if !defined(_WIN32)
void* loadAddressOf(const void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) != 0 ? info.dli_fbase : nullptr;
}
#endif

}  // namespace se_shell
