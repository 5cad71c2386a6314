/*
 * Runs the registered checks over a set of loaded modules and collects the results. runValidation
 * settles effort and modules first, then lists the known ids and hands each library in turn to
 * validateModule, which times every check and reports it to the listener as soon as it is done.
 * Two static buffers name the module and check at work; they are shared by the whole process, so
 * runs at the same time would overwrite each other's names.
 */
#include "validate_run.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>

#include "errors.h"
#include "validate_fp_env.h"

namespace modhost {
namespace {

char runningModuleText[256] = "";
char runningCheckText[64] = "";

// A text that does not fit is cut: 70 characters in the 64-byte buffer leave 63 and the
// terminator. The last byte of a buffer never receives anything but zero, so a reader that
// interrupts the copy still finds an end. The size must be at least 1.
void setRunning(char* target, size_t size, const std::string& text) {
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CheckResult runGuarded(const Check& check, ModuleContext& context) {
  const FpEnvironment environment = readFpEnvironment();
  CheckResult result;
  try {
    result = check.run(context);
  } catch (const std::exception& error) {
    result = CheckResult::fail(std::string("the check stopped: ") + error.what());
  } catch (...) {
    result = CheckResult::fail("the check stopped with an unknown exception");
  }
  // Placed after the handlers, so the environment comes back for a check that threw as well as for
  // one that returned.
  restoreFpEnvironment(environment);
  return result;
}

}  // namespace

const char* effortName(Effort effort) {
  switch (effort) {
    case Effort::quick:
      return "quick";
    case Effort::normal:
      return "normal";
    case Effort::thorough:
      return "thorough";
  }
  return "?";
}

const char* runningModule() { return runningModuleText; }
const char* runningCheck() { return runningCheckText; }

std::vector<std::shared_ptr<Library>> resolveModules(const std::vector<std::string>& modules) {
  std::vector<std::shared_ptr<Library>> libraries;
  if (modules.empty()) {
    for (const Deliverable& deliverable : findDeliverables())
      libraries.push_back(deliverable.library);
    if (libraries.empty()) {
      std::string folders;
      for (const std::string& folder : moduleSearchFolders()) {
        folders += (folders.empty() ? "" : ", ") + folder;
      }
      throw UsageError("", "modules",
                       "no deliverables found in " + (folders.empty() ? "(no folder)" : folders) +
                           "; expected module libraries there, or names or paths of modules");
    }
    return libraries;
  }
  std::set<std::string> seen;
  for (const std::string& module : modules) {
    // Duplicates are told by path after loading, so a module given once by name and once by path
    // runs once, at its first place in the list.
    std::shared_ptr<Library> library = Library::load(module);
    if (seen.insert(library->path()).second) libraries.push_back(std::move(library));
  }
  return libraries;
}

Effort resolveEffort(const ValidateOptions& options) {
  // The option is tested before the variable is read, so an unknown value there raises no error
  // with --quick.
  if (options.quick) return Effort::quick;
  const char* text = std::getenv("MODHOST_VALIDATE_EFFORT");
  if (text == nullptr || *text == '\0') return Effort::normal;
  const std::string value(text);
  if (value == "quick") return Effort::quick;
  if (value == "normal") return Effort::normal;
  if (value == "thorough") return Effort::thorough;
  throw UsageError("", "MODHOST_VALIDATE_EFFORT",
                   "\"" + value + "\"; expected quick, normal or thorough");
}

ModuleReport validateModule(const std::shared_ptr<Library>& library, uint64_t seed, Effort effort,
                            std::vector<KnownModule> others, const CheckListener& listener) {
  const auto start = std::chrono::steady_clock::now();
  ModuleReport report;
  report.module = library->name();
  report.path = library->path();
  report.form = formName(library->form());
  report.id = library->descriptor().valid ? library->descriptor().id : "";
  // One context serves all checks of the module, so whatever a check leaves in it is there for the
  // later ones.
  ModuleContext context(library, seed, effort, std::move(others));
  setRunning(runningModuleText, sizeof runningModuleText, report.module);
  for (const Check& check : checkRegistry()) {
    setRunning(runningCheckText, sizeof runningCheckText, std::string(check.name));
    const auto checkStart = std::chrono::steady_clock::now();
    const CheckResult result = runGuarded(check, context);
    CheckReport line;
    line.name = std::string(check.name);
    line.level = check.level;
    line.description = std::string(check.description);
    line.status = result.status;
    line.reason = result.reason;
    line.seconds = secondsSince(checkStart);
    report.checks.push_back(std::move(line));
    // The listener sees the lines so far, while the module's total time is still 0. It should not
    // keep the reference to the line: the next push_back can move the vector.
    if (listener) listener(report, report.checks.back());
  }
  setRunning(runningCheckText, sizeof runningCheckText, "");
  report.seconds = secondsSince(start);
  return report;
}

ValidationReport runValidation(const ValidateOptions& options, const RunListener& listener) {
  ValidationReport report;
  report.seed = options.seed;
  report.seedGiven = options.seedGiven;
  report.effort = resolveEffort(options);
  const std::vector<std::shared_ptr<Library>> libraries = resolveModules(options.modules);

  // Ids must be unique among the run's modules and every deliverable.
  std::vector<KnownModule> known;
  std::set<std::string> paths;
  auto addKnown = [&](const Library& library) {
    if (!paths.insert(library.path()).second) return;
    known.push_back({library.name(), library.path(),
                     library.descriptor().valid ? library.descriptor().id : ""});
  };
  // The run's own modules go in first; a deliverable that is also one of them is then dropped by
  // its path.
  for (const std::shared_ptr<Library>& library : libraries) addKnown(*library);
  for (const Deliverable& deliverable : findDeliverables()) addKnown(*deliverable.library);

  // report.modules is still empty here, but seed and effort are already set.
  if (listener.start) listener.start(report, libraries);
  for (const std::shared_ptr<Library>& library : libraries) {
    std::vector<KnownModule> others;
    for (const KnownModule& module : known) {
      // Compared by path, not id: another file with the same id must stay in the list for the
      // repeat to be noticed.
      if (module.path != library->path()) others.push_back(module);
    }
    report.modules.push_back(
        validateModule(library, options.seed, report.effort, std::move(others), listener.check));
    if (listener.module) listener.module(report.modules.back());
  }
  return report;
}

}  // namespace modhost
