/*
 * Runs the selected checks over the selected libraries and collects a report. runValidation
 * settles effort, checks and modules first, then takes each module in turn, either calling
 * validateModule in this process or running each check in a child process; listeners hear of
 * results as they come. A run with childResult set does its checks in this process and writes its
 * report as JSON to that file. The names of the running module and check sit in static buffers
 * shared by the whole process, so they can describe only one validation at a time.
 */
#include "validate/validate_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>

#include "core/errors.h"
#include "validate/child_process.h"
#include "validate/validate_fp_env.h"
#include "validate/validate_isolation.h"

namespace modhost {
namespace {

// Fixed arrays rather than strings, so reading them through runningModule and runningCheck needs
// no allocation and the pointers stay valid.
char runningModuleText[256] = "";
char runningCheckText[64] = "";

void setRunning(char* target, size_t size, const std::string& text) {
  // Leaves room for the terminator: a 70-character name in the 64-byte check buffer keeps its
  // first 63. The size must be at least 1, since size - 1 would wrap at 0.
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CheckResult runGuarded(const Check& check, ModuleContext& context) {
  // Saved before the check and put back after it, even when it threw, so that a check that changes
  // the floating-point state does not affect the next one.
  const FpEnvironment environment = readFpEnvironment();
  CheckResult result;
  try {
    result = check.run(context);
  } catch (const std::exception& error) {
    result = CheckResult::fail(std::string("the check stopped: ") + error.what());
  } catch (...) {
    result = CheckResult::fail("the check stopped with an unknown exception");
  }
  restoreFpEnvironment(environment);
  return result;
}

// A module of the run: its library and how the command line named it.
struct RunModule {
  std::shared_ptr<Library> library;
  std::string given;  // as named, or the library's path when none was
};

std::vector<RunModule> resolveRunModules(const std::vector<std::string>& modules) {
  std::vector<RunModule> run;
  if (modules.empty()) {
    for (const Deliverable& deliverable : findDeliverables())
      run.push_back({deliverable.library, deliverable.library->path()});
    // Finding nothing is an error rather than an empty run, because a report without modules would
    // count as passed.
    if (run.empty()) {
      std::string folders;
      for (const std::string& folder : moduleSearchFolders()) {
        folders += (folders.empty() ? "" : ", ") + folder;
      }
      throw UsageError("", "modules",
                       "no deliverables found in " + (folders.empty() ? "(no folder)" : folders) +
                           "; expected module libraries there, or names or paths of modules");
    }
    return run;
  }
  std::set<std::string> seen;
  for (const std::string& module : modules) {
    std::shared_ptr<Library> library = Library::load(module);
    // Keeps the first mention of each library path, so a module named twice runs once, under the
    // name given first. The path is read before the move, which leaves library empty.
    if (seen.insert(library->path()).second) run.push_back({std::move(library), module});
  }
  return run;
}

Effort effortNamed(const std::string& value, const char* key) {
  if (value == "quick") return Effort::quick;
  if (value == "normal") return Effort::normal;
  if (value == "thorough") return Effort::thorough;
  throw UsageError("", key, "\"" + value + "\"; expected quick, normal or thorough");
}

ModuleReport moduleReportOf(const Library& library) {
  ModuleReport report;
  report.module = library.name();
  report.path = library.path();
  report.form = formName(library.form());
  report.id = library.descriptor().valid ? library.descriptor().id : "";
  return report;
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
  for (RunModule& module : resolveRunModules(modules))
    libraries.push_back(std::move(module.library));
  return libraries;
}

Effort resolveEffort(const ValidateOptions& options) {
  // The quick flag comes first, then the effort option, the environment variable and finally
  // normal. With quick set, a misspelt effort is not looked at; an empty environment variable
  // counts as unset.
  if (options.quick) return Effort::quick;
  if (!options.effort.empty()) return effortNamed(options.effort, "--effort");
  const char* text = std::getenv("MODHOST_VALIDATE_EFFORT");
  if (text == nullptr || *text == '\0') return Effort::normal;
  return effortNamed(text, "MODHOST_VALIDATE_EFFORT");
}

// All names are checked before any check is selected, so one unknown name stops the run. The
// result follows registry order and holds each check once: asking for B, A, A gives A, B when A is
// registered first.
std::vector<const Check*> selectChecks(const std::vector<std::string>& names) {
  const std::span<const Check> registry = checkRegistry();
  std::vector<const Check*> selected;
  for (const std::string& name : names) {
    const bool known = std::any_of(registry.begin(), registry.end(),
                                   [&](const Check& check) { return check.name == name; });
    if (known) continue;
    std::string all;
    for (const Check& check : registry) all += (all.empty() ? "" : ", ") + std::string(check.name);
    throw UsageError("", "--check", "unknown check \"" + name + "\"; expected one of " + all);
  }
  for (const Check& check : registry) {
    if (names.empty() || std::find(names.begin(), names.end(), check.name) != names.end())
      selected.push_back(&check);
  }
  return selected;
}

ModuleReport validateModule(const std::shared_ptr<Library>& library, uint64_t seed, Effort effort,
                            std::vector<KnownModule> others, const CheckListener& listener,
                            std::span<const Check* const> checks) {
  const auto start = std::chrono::steady_clock::now();
  ModuleReport report = moduleReportOf(*library);
  ModuleContext context(library, seed, effort, std::move(others));
  // Declared outside the if because checks is only a view: the vector must live until the loop
  // ends.
  std::vector<const Check*> every;
  if (checks.empty()) {
    every = selectChecks({});
    checks = every;
  }
  setRunning(runningModuleText, sizeof runningModuleText, report.module);
  for (const Check* check : checks) {
    setRunning(runningCheckText, sizeof runningCheckText, std::string(check->name));
    const auto checkStart = std::chrono::steady_clock::now();
    const CheckResult result = runGuarded(*check, context);
    CheckReport line;
    line.name = std::string(check->name);
    line.level = check->level;
    line.description = std::string(check->description);
    line.status = result.status;
    line.reason = result.reason;
    line.seconds = secondsSince(checkStart);
    report.checks.push_back(std::move(line));
    // The listener sees the report as filled so far; its reference to the new entry may dangle
    // after the next push_back, so it must not be kept.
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
  // A run that has a result file to write does its checks itself, or it would start further
  // processes in turn.
  report.isolated = options.isolated && options.childResult.empty();
  report.timeoutSeconds = options.timeoutSeconds;
  // Comes before the modules are resolved, so a misspelt check name is reported without loading
  // the named libraries.
  const std::vector<const Check*> checks = selectChecks(options.checks);
  if (!options.checks.empty()) {
    for (const Check* check : checks) report.selected.emplace_back(check->name);
  }
  const std::vector<RunModule> run = resolveRunModules(options.modules);

  // Ids must be unique among the run's modules and every deliverable. The
  // process of an isolated check is told the run's other modules (peers).
  std::vector<KnownModule> known;
  std::set<std::string> paths;
  auto addKnown = [&](const Library& library) {
    // Libraries are told apart by path, so a module of the run that is also a peer or a
    // deliverable is listed once.
    if (!paths.insert(library.path()).second) return;
    known.push_back({library.name(), library.path(),
                     library.descriptor().valid ? library.descriptor().id : ""});
  };
  for (const RunModule& module : run) addKnown(*module.library);
  for (const std::string& peer : options.peers) addKnown(*Library::load(peer));
  for (const Deliverable& deliverable : findDeliverables()) addKnown(*deliverable.library);

  IsolationSettings isolation;
  if (report.isolated) {
    isolation.program =
        !options.childProgram.empty() ? options.childProgram : ownExecutablePath(options.invokedAs);
    if (isolation.program.empty()) {
      throw RunError("validate: cannot find modhost's own executable to run the checks in (" +
                     (options.invokedAs.empty() ? std::string("no argv[0]") : options.invokedAs) +
                     "); --in-process runs them in this process");
    }
    isolation.seed = options.seed;
    isolation.effort = report.effort;
    isolation.timeoutSeconds = options.timeoutSeconds;
  }

  std::vector<std::shared_ptr<Library>> libraries;
  for (const RunModule& module : run) libraries.push_back(module.library);
  if (listener.start) listener.start(report, libraries);
  for (const RunModule& module : run) {
    const std::shared_ptr<Library>& library = module.library;
    // Each failure says how to repeat it alone.
    auto withRepeat = [&](CheckReport& check) {
      // Left empty when this run writes a child result; the run that started it adds the command,
      // using the name the module was given there.
      if (check.status == CheckStatus::fail && options.childResult.empty()) {
        check.repeat = repeatCommand(module.given, check.name, options.seed, report.effort,
                                     options.timeoutSeconds);
      }
    };
    ModuleReport moduleReport;
    if (report.isolated) {
      const auto start = std::chrono::steady_clock::now();
      moduleReport = moduleReportOf(*library);
      // The settings are reused for each module, so the peers are rebuilt: with modules A, B and
      // C, the checks of B get A and C.
      isolation.peers.clear();
      for (const RunModule& other : run) {
        if (other.library != library) isolation.peers.push_back(other.library->path());
      }
      for (const Check* check : checks) {
        moduleReport.checks.push_back(runCheckInChild(isolation, library->path(), *check));
        withRepeat(moduleReport.checks.back());
        if (listener.check) listener.check(moduleReport, moduleReport.checks.back());
      }
      moduleReport.seconds = secondsSince(start);
    } else {
      std::vector<KnownModule> others;
      for (const KnownModule& known_module : known) {
        // Leaves out the module itself, whose own id would otherwise look like a duplicate.
        if (known_module.path != library->path()) others.push_back(known_module);
      }
      CheckListener heard = [&](const ModuleReport& partial, const CheckReport& check) {
        // validateModule does not set repeat commands, so the listener is given a copy with one
        // added; the entry inside partial still lacks it.
        CheckReport repeated = check;
        withRepeat(repeated);
        if (listener.check) listener.check(partial, repeated);
      };
      moduleReport =
          validateModule(library, options.seed, report.effort, std::move(others), heard, checks);
      // Adds the commands to the returned report itself, as heard changed only copies.
      for (CheckReport& check : moduleReport.checks) withRepeat(check);
    }
    report.modules.push_back(std::move(moduleReport));
    if (listener.module) listener.module(report.modules.back());
  }

  if (!options.childResult.empty()) {
    std::ofstream out(options.childResult, std::ios::binary | std::ios::trunc);
    out << reportJson(report).dump() << "\n";
    // Flushing before the test brings out buffered write errors; a file that could not be opened
    // fails here too.
    if (!out.flush()) {
      throw RunError("validate: cannot write the check's result to " + options.childResult);
    }
  }
  return report;
}

}  // namespace modhost
