/*
 * Turns check results into text and JSON. The text comes in pieces (header, check line, module
 * summary, footer) that a caller can print as results arrive; reportText joins the same pieces for
 * a whole report. Counts and verdicts are worked out from the stored check statuses each time, so
 * both forms agree. checkFromJson goes the other way for a single check entry, and relies on the
 * result words that statusName writes.
 */
#include "validate/validate_report.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace modhost {
namespace {

std::string padded(const std::string& text, size_t width) {
  // Longer text is returned whole rather than cut, so a name wider than the layout shifts its line
  // but stays readable.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

std::string plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

int ModuleReport::count(CheckStatus status) const {
  return static_cast<int>(std::count_if(
      checks.begin(), checks.end(), [status](const CheckReport& c) { return c.status == status; }));
}

// The result points into checks, so adding to that vector can invalidate it. Null means no match.
const CheckReport* ModuleReport::find(const std::string& check) const {
  for (const CheckReport& candidate : checks) {
    if (candidate.name == check) return &candidate;
  }
  return nullptr;
}

// Skipped checks do not count against a module, and a report with no modules passes because all_of
// is true for an empty list.
bool ValidationReport::passed() const {
  return std::all_of(modules.begin(), modules.end(),
                     [](const ModuleReport& module) { return module.passed(); });
}

// Measures the whole registry, not just the selected checks, so the reason column does not move
// with the selection.
TextLayout textLayout(const std::vector<std::string>& modules) {
  TextLayout layout;
  for (const std::string& module : modules) layout.module = std::max(layout.module, module.size());
  for (const Check& check : checkRegistry())
    layout.check = std::max(layout.check, check.name.size());
  return layout;
}

// The module count is passed in because the header can be wanted before report.modules is filled,
// as when runValidation calls its start listener.
std::string reportHeader(const ValidationReport& report, size_t moduleCount) {
  std::string text = "modhost validate: seed " + std::to_string(report.seed) +
                     (report.seedGiven ? "" : " (default)") + ", effort " +
                     effortName(report.effort) + ", " + plural(moduleCount, "module");
  if (!report.selected.empty()) {
    text += ", " + std::to_string(report.selected.size()) + " of " +
            plural(checkRegistry().size(), "check");
  }
  if (report.isolated) {
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%g", report.timeoutSeconds);
    text += ", each check in a process of its own (timeout " + std::string(timeout) + " s)";
  } else {
    text += ", every check in this process";
  }
  return text + "\n";
}

std::string checkLine(const TextLayout& layout, const ModuleReport& module,
                      const CheckReport& check) {
  std::string line = std::string(statusLabel(check.status)) + "  " +
                     padded(module.module, layout.module) + "  " +
                     padded(check.name, layout.check) + "  " + check.reason + "\n";
  if (!check.repeat.empty()) line += "      repeat: " + check.repeat + "\n";
  return line;
}

std::string moduleSummary(const ModuleReport& module) {
  return module.module + ": " + std::to_string(module.count(CheckStatus::pass)) + " passed, " +
         std::to_string(module.count(CheckStatus::fail)) + " failed, " +
         std::to_string(module.count(CheckStatus::skip)) + " skipped (" + seconds(module.seconds) +
         ")\n";
}

std::string reportFooter(const ValidationReport& report) {
  std::string text;
  if (!report.modules.empty()) {
    // Starting at the heading's own length keeps the columns lined up when all module names are
    // shorter than it.
    size_t width = 6;  // "module"
    for (const ModuleReport& module : report.modules) width = std::max(width, module.module.size());
    char row[160];
    std::snprintf(row, sizeof row, "%-*s  %6s  %6s  %7s  %9s\n", static_cast<int>(width), "module",
                  "passed", "failed", "skipped", "time");
    // Appended in two steps: "\n" + std::string(row) trips a false -Wrestrict
    // in g++ 12 at -O3 (the bench preset).
    text += '\n';
    text += row;
    for (const ModuleReport& module : report.modules) {
      std::snprintf(row, sizeof row, "%-*s  %6d  %6d  %7d  %9s\n", static_cast<int>(width),
                    module.module.c_str(), module.count(CheckStatus::pass),
                    module.count(CheckStatus::fail), module.count(CheckStatus::skip),
                    seconds(module.seconds).c_str());
      text += row;
      for (const CheckReport& check : module.checks) {
        if (check.status != CheckStatus::fail) continue;
        text += "  FAIL " + check.name + ": " +
                (check.repeat.empty() ? std::string("(no repeat command)") : check.repeat) + "\n";
      }
    }
  }
  // The verdict counts failed modules, not failed checks: three modules of which one has two
  // failures read "FAILED: 1 of 3 modules", with that module's name.
  std::vector<std::string> failed;
  for (const ModuleReport& module : report.modules) {
    if (!module.passed()) failed.push_back(module.module);
  }
  if (failed.empty()) return text + "all " + plural(report.modules.size(), "module") + " passed\n";
  std::string names;
  for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
  return text + "FAILED: " + std::to_string(failed.size()) + " of " +
         plural(report.modules.size(), "module") + " (" + names + ")\n";
}

std::string reportText(const ValidationReport& report) {
  // The layout needs all module names before the first line is made, hence this separate pass.
  std::vector<std::string> names;
  for (const ModuleReport& module : report.modules) names.push_back(module.module);
  const TextLayout layout = textLayout(names);
  std::string text = reportHeader(report, report.modules.size());
  for (const ModuleReport& module : report.modules) {
    for (const CheckReport& check : module.checks) text += checkLine(layout, module, check);
    text += moduleSummary(module);
  }
  return text + reportFooter(report);
}

namespace {

// Builds the details stored under the key that processEndKey chooses, so the two switches must
// treat the same kinds as abnormal. The fields differ by kind: a crash has whichever of signal and
// exception is filled in, a timeout only its seconds, and a missing result its exit status as
// well.
nlohmann::ordered_json processEndJson(const CheckProcessEnd& end) {
  switch (end.kind) {
    case CheckProcessEnd::Kind::crashed: {
      nlohmann::ordered_json crash = nlohmann::ordered_json::object();
      if (!end.signal.empty()) crash["signal"] = end.signal;
      if (!end.exception.empty()) crash["exception"] = end.exception;
      crash["meaning"] = end.meaning;
      crash["seconds"] = end.seconds;
      return crash;
    }
    case CheckProcessEnd::Kind::timedOut:
      return {{"seconds", end.seconds}};
    case CheckProcessEnd::Kind::noResult:
      return {{"exitStatus", end.exitStatus}, {"seconds", end.seconds}};
    case CheckProcessEnd::Kind::finished:
      break;
  }
  return nullptr;
}

// Null tells reportJson to add no process details. A check run in this process gets it too, since
// kind starts as finished.
const char* processEndKey(CheckProcessEnd::Kind kind) {
  switch (kind) {
    case CheckProcessEnd::Kind::crashed:
      return "crash";
    case CheckProcessEnd::Kind::timedOut:
      return "timeout";
    case CheckProcessEnd::Kind::noResult:
      return "noResult";
    case CheckProcessEnd::Kind::finished:
      break;
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json reportJson(const ValidationReport& report) {
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const ModuleReport& module : report.modules) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const CheckReport& check : module.checks) {
      nlohmann::ordered_json entry = {{"name", check.name},
                                      {"level", check.level},
                                      {"description", check.description},
                                      {"result", statusName(check.status)},
                                      {"reason", check.reason},
                                      {"seconds", check.seconds}};
      if (!check.repeat.empty()) entry["repeat"] = check.repeat;
      if (const char* key = processEndKey(check.process.kind)) {
        entry[key] = processEndJson(check.process);
      }
      checks.push_back(std::move(entry));
      if (check.status == CheckStatus::fail) {
        // A short list of the failures beside the full one. Here repeat is written even when
        // empty, unlike in the full entry.
        failed.push_back({{"check", check.name}, {"repeat", check.repeat}});
      }
    }
    modules.push_back({{"module", module.module},
                       {"path", module.path},
                       {"form", module.form},
                       {"id", module.id},
                       {"passed", module.passed()},
                       {"counts",
                        {{"pass", module.count(CheckStatus::pass)},
                         {"fail", module.count(CheckStatus::fail)},
                         {"skip", module.count(CheckStatus::skip)}}},
                       {"seconds", module.seconds},
                       {"failed", std::move(failed)},
                       {"checks", std::move(checks)}});
  }
  // Null means that no selection was made and the whole registry applied; otherwise this is the
  // array of chosen names.
  nlohmann::ordered_json selected = nullptr;
  if (!report.selected.empty()) selected = report.selected;
  // The timeout is null unless checks run in processes of their own, so a reader does not take the
  // stored value for a limit in force.
  return {{"seed", report.seed},
          {"seedGiven", report.seedGiven},
          {"effort", effortName(report.effort)},
          {"isolated", report.isolated},
          {"timeout", report.isolated ? nlohmann::ordered_json(report.timeoutSeconds) : nullptr},
          {"selectedChecks", std::move(selected)},
          {"passed", report.passed()},
          {"modules", std::move(modules)}};
}

// Does not restore repeat or the process details, which keep their defaults until the caller sets
// them. A missing key makes at() throw and a wrong type makes get() throw, so a malformed entry
// never yields a half-filled report.
CheckReport checkFromJson(const nlohmann::json& check) {
  CheckReport report;
  report.name = check.at("name").get<std::string>();
  report.level = check.at("level").get<int>();
  report.description = check.at("description").get<std::string>();
  const std::string result = check.at("result").get<std::string>();
  if (result == "pass") {
    report.status = CheckStatus::pass;
  } else if (result == "fail") {
    report.status = CheckStatus::fail;
  } else if (result == "skip") {
    report.status = CheckStatus::skip;
  } else {
    // The status starts as pass, so an unrecognised word has to throw here, or it would be read as
    // a passed check.
    throw std::runtime_error("unknown result \"" + result + "\"");
  }
  report.reason = check.at("reason").get<std::string>();
  report.seconds = check.at("seconds").get<double>();
  return report;
}

}  // namespace modhost
