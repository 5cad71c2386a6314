/*
 * Adapts modhost's child runner to the suites: paths are converted on the way in, and the outcome
 * comes back as one plain struct.
 */
#include "process_run.h"

#include <filesystem>

#include "validate/child_process.h"

namespace se_test {
namespace fs = std::filesystem;

std::string systemPath(const std::string& path) {
#if defined(_WIN32)
  // A relative path is resolved against this process's current folder.
  return fs::absolute(fs::path(path)).make_preferred().string();
#else
  return path;
#endif
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment,
                         const std::string& inputFile) {
  modhost::ChildOptions options;
  options.environment = environment;
  // Empty means no input file, so it bypasses the path conversion.
  options.inputFile = inputFile.empty() ? "" : systemPath(inputFile);
  const modhost::ChildResult child = modhost::runChildProcess(systemPath(program), args, options);
  ProcessResult result;
  // -1 alone does not tell a failed start from an abnormal end; `error` does.
  result.status = child.exited ? child.exitStatus : -1;
  result.out = child.out;
  result.err = child.err;
  result.error = child.error;
  return result;
}

}  // namespace se_test
