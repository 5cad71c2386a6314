#include "cli/version.h"

// Generated at every build (modhost/write_version.cmake); only this file
// includes it, so a new commit recompiles this file and relinks modhost.
#include "modhost_version.h"

namespace modhost {

std::string versionLine() {
  return std::string("modhost ") + MODHOST_VERSION + " (commit " + MODHOST_COMMIT + ")";
}

}  // namespace modhost
