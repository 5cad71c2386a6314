// What `modhost --version` prints: the version and the commit modhost was
// built from.
#pragma once

#include <string>

namespace modhost {

// "modhost 0.2.0 (commit 94aab4f)"; "-dirty" after the hash when the tree had
// changes, "unknown" in place of it where the build had no git work tree.
std::string versionLine();

}  // namespace modhost
