/*
 * Builds the text of a usage error from whichever of its three parts are set, so that an empty
 * part leaves no stray separator.
 */
#include "core/errors.h"

namespace modhost {
namespace {

std::string joinParts(const std::string& file, const std::string& key,
                      const std::string& expected) {
  std::string text;
  for (const std::string* part : {&file, &key, &expected}) {
    // With an empty file, "pins" and "bad value" give "pins: bad value".
    if (part->empty()) continue;
    if (!text.empty()) text += ": ";
    text += *part;
  }
  return text;
}

}  // namespace

UsageError::UsageError(std::string file, std::string key, std::string expected)
    : std::runtime_error(joinParts(file, key, expected)),
      file_(std::move(file)),
      key_(std::move(key)),
      expected_(std::move(expected)) {}

}  // namespace modhost
