/*
 * Turns a validation report into text and JSON. A report holds modules and each module holds its
 * checks; counts and verdicts are worked out from the check statuses at every call, not stored.
 * The line functions work one at a time, so a report can be printed while it grows, provided the
 * column widths are taken first. reportText strings the same functions together for a complete
 * report: header, then each module's lines and summary, then footer.
 */
#include "validate_report.h"

#include <algorithm>
#include <cstdio>

namespace modhost {
namespace {

// A text at or over the width comes back whole, never cut. The test also keeps the unsigned
// subtraction from wrapping to a huge count. With width 6, "abc" gains three blanks.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

// Zero takes the plural too: "0 modules", "1 module", "2 modules".
std::string plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

int ModuleReport::count(CheckStatus status) const {
  return static_cast<int>(std::count_if(
      checks.begin(), checks.end(), [status](const CheckReport& c) { return c.status == status; }));
}

// The first check of that name wins. The pointer leads into `checks`, so adding to that vector or
// destroying the report can leave it dangling; null means no such check.
const CheckReport* ModuleReport::find(const std::string& check) const {
  for (const CheckReport& candidate : checks) {
    if (candidate.name == check) return &candidate;
  }
  return nullptr;
}

// True for a report without modules. Skipped checks do not count against a module, since its
// verdict looks at failures alone.
bool ValidationReport::passed() const {
  return std::all_of(modules.begin(), modules.end(),
                     [](const ModuleReport& module) { return module.passed(); });
}

TextLayout textLayout(const std::vector<std::string>& modules) {
  TextLayout layout;
  for (const std::string& module : modules) layout.module = std::max(layout.module, module.size());
  // The width covers the whole registry, not the results so far, so the layout is ready before any
  // check has run.
  for (const Check& check : checkRegistry())
    layout.check = std::max(layout.check, check.name.size());
  return layout;
}

// The count is a parameter because a header written at the start of a run meets a report whose
// modules are still empty.
std::string reportHeader(const ValidationReport& report, size_t moduleCount) {
  return "modhost validate: seed " + std::to_string(report.seed) +
         (report.seedGiven ? "" : " (default)") + ", effort " + effortName(report.effort) + ", " +
         plural(moduleCount, "module") + "\n";
}

std::string checkLine(const TextLayout& layout, const ModuleReport& module,
                      const CheckReport& check) {
  return std::string(statusLabel(check.status)) + "  " + padded(module.module, layout.module) +
         "  " + padded(check.name, layout.check) + "  " + check.reason + "\n";
}

std::string moduleSummary(const ModuleReport& module) {
  return module.module + ": " + std::to_string(module.count(CheckStatus::pass)) + " passed, " +
         std::to_string(module.count(CheckStatus::fail)) + " failed, " +
         std::to_string(module.count(CheckStatus::skip)) + " skipped (" + seconds(module.seconds) +
         ")\n";
}

std::string reportFooter(const ValidationReport& report) {
  std::vector<std::string> failed;
  for (const ModuleReport& module : report.modules) {
    if (!module.passed()) failed.push_back(module.module);
  }
  if (failed.empty()) return "all " + plural(report.modules.size(), "module") + " passed\n";
  std::string names;
  for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
  return "FAILED: " + std::to_string(failed.size()) + " of " +
         plural(report.modules.size(), "module") + " (" + names + ")\n";
}

std::string reportText(const ValidationReport& report) {
  std::vector<std::string> names;
  for (const ModuleReport& module : report.modules) names.push_back(module.module);
  // All names must be known before the first line, or a later, longer one would need wider columns
  // than those already written.
  const TextLayout layout = textLayout(names);
  std::string text = reportHeader(report, report.modules.size());
  for (const ModuleReport& module : report.modules) {
    for (const CheckReport& check : module.checks) text += checkLine(layout, module, check);
    text += moduleSummary(module);
  }
  return text + reportFooter(report);
}

nlohmann::ordered_json reportJson(const ValidationReport& report) {
  // array() makes an empty list come out as [] instead of null; ordered_json keeps the keys below
  // in the order written.
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const ModuleReport& module : report.modules) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const CheckReport& check : module.checks) {
      checks.push_back({{"name", check.name},
                        {"level", check.level},
                        {"description", check.description},
                        {"result", statusName(check.status)},
                        {"reason", check.reason},
                        {"seconds", check.seconds}});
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
                       {"checks", std::move(checks)}});
  }
  return {{"seed", report.seed},
          {"seedGiven", report.seedGiven},
          {"effort", effortName(report.effort)},
          {"passed", report.passed()},
          {"modules", std::move(modules)}};
}

}  // namespace modhost
