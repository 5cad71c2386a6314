// `modhost validate`: runs the battery and prints the report, line by line
// as the checks finish (text) or as one document at the end (--json). The
// process of one isolated check (--child-result) prints nothing: it writes
// its report to the file, and a crash ends it plainly for the parent to see.
#include "validate/validate.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "core/errors.h"
#include "validate/child_process.h"
#include "validate/validate_report.h"
#include "validate/validate_run.h"

#if !defined(_WIN32) && !defined(SE_SANITIZER_BUILD)
#include <signal.h>
#include <unistd.h>
#define SE_CRASH_REPORT 1
#endif

namespace modhost {
namespace {

#if defined(SE_CRASH_REPORT)
void writeText(int fd, const char* text) {
  ssize_t ignored = write(fd, text, std::strlen(text));
  (void)ignored;
}

// A module that crashes takes the process with it; the report says which
// module and check it was, rather than nothing.
extern "C" void reportCrash(int signal) {
  const char* name = signal == SIGSEGV   ? "SIGSEGV"
                     : signal == SIGBUS  ? "SIGBUS"
                     : signal == SIGFPE  ? "SIGFPE"
                     : signal == SIGILL  ? "SIGILL"
                     : signal == SIGABRT ? "SIGABRT"
                                         : "a signal";
  writeText(STDOUT_FILENO, "FAIL  ");
  writeText(STDOUT_FILENO, runningModule());
  writeText(STDOUT_FILENO, "  ");
  writeText(STDOUT_FILENO, runningCheck());
  writeText(STDOUT_FILENO, "  the module crashed (");
  writeText(STDOUT_FILENO, name);
  writeText(STDOUT_FILENO, ")\n");
  writeText(STDERR_FILENO, "modhost: validate: module \"");
  writeText(STDERR_FILENO, runningModule());
  writeText(STDERR_FILENO, "\" crashed in check ");
  writeText(STDERR_FILENO, runningCheck());
  writeText(STDERR_FILENO, "\n");
  _exit(kExitFailure);
}

void installCrashReport() {
  struct sigaction action {};
  action.sa_handler = &reportCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
}
#else
void installCrashReport() {}
#endif

}  // namespace

int runValidateCommand(const ValidateOptions& options) {
  if (!options.childResult.empty()) {
    prepareChildForCrashes();
    const ValidationReport report = runValidation(options);
    return report.passed() ? kExitSuccess : kExitFailure;
  }
  // Isolated, only loading the libraries and reading their descriptors runs
  // module code in this process.
  installCrashReport();
  RunListener listener;
  std::shared_ptr<TextLayout> layout = std::make_shared<TextLayout>();
  if (!options.json) {
    listener.start = [layout](const ValidationReport& report,
                              const std::vector<std::shared_ptr<Library>>& libraries) {
      std::vector<std::string> names;
      for (const auto& library : libraries) names.push_back(library->name());
      *layout = textLayout(names);
      std::fputs(reportHeader(report, libraries.size()).c_str(), stdout);
      std::fflush(stdout);
    };
    listener.check = [layout](const ModuleReport& module, const CheckReport& check) {
      std::fputs(checkLine(*layout, module, check).c_str(), stdout);
      std::fflush(stdout);
    };
    listener.module = [](const ModuleReport& module) {
      std::fputs(moduleSummary(module).c_str(), stdout);
      std::fflush(stdout);
    };
  }
  const ValidationReport report = runValidation(options, listener);
  if (options.json) {
    std::cout << reportJson(report).dump(2) << "\n";
  } else {
    std::fputs(reportFooter(report).c_str(), stdout);
  }
  std::fflush(stdout);
  return report.passed() ? kExitSuccess : kExitFailure;
}

}  // namespace modhost
