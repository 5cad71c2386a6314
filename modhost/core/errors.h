// The two kinds of failure modhost reports, and their exit statuses.
#pragma once

#include <stdexcept>
#include <string>

namespace modhost {

// Bad usage or unreadable input (exit status 2). Carries the file, the key (a
// JSON path such as `events[3].pin`) and what was expected; what() joins the
// parts that are set with ": ".
class UsageError : public std::runtime_error {
 public:
  UsageError(std::string file, std::string key, std::string expected);

  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }
  const std::string& expected() const { return expected_; }

  // The same error, attributed to another file (keeps key and text).
  UsageError inFile(std::string file) const { return UsageError(std::move(file), key_, expected_); }

 private:
  std::string file_;
  std::string key_;
  std::string expected_;
};

// A run that could not be carried out, e.g. a module that would not create an
// object (exit status 1).
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// A run stopped by SIGINT or SIGTERM (128 + SIGINT, as a shell reports it).
inline constexpr int kExitInterrupted = 130;

}  // namespace modhost
