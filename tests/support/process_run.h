// Running a program to its end with its standard output and error captured,
// the same way on POSIX (posix_spawn) and Windows (CreateProcessW): how the
// command-line suites start modhost. A thin layer over modhost's own
// runner (modhost/child_process.h), which the validator starts its checks
// with.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace se_test {

struct ProcessResult {
  int status = -1;    // the exit status, or -1 if the process did not exit normally
  std::string out;    // standard output; on Windows with "\r\n" read as "\n"
  std::string err;    // standard error, likewise
  std::string error;  // why the process could not be started; "" if it was
};

// Runs `program` with `args` (each passed as one argument, blanks and quotes
// included) and waits for it. `environment` entries are set over this
// process's own environment for the child only. Standard input is empty, or
// the file `inputFile` names.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& inputFile = "");

// `path` in the form the system's programs take: as it is on POSIX; on
// Windows absolute, with a drive and backslashes (a leading '/' reads as an
// option to a Windows command line).
std::string systemPath(const std::string& path);

// The separator of folder lists such as MODHOST_PATH: ':', or ';' on Windows.
#if defined(_WIN32)
inline constexpr const char* kPathListSeparator = ";";
#else
inline constexpr const char* kPathListSeparator = ":";
#endif

}  // namespace se_test
