// The validation report: per module, each check's result and reason; as
// text lines and as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "validate.h"
#include "validate_check.h"

namespace modhost {

struct CheckReport {
  std::string name;
  int level = 0;
  std::string description;
  CheckStatus status = CheckStatus::pass;
  std::string reason;
  double seconds = 0.0;
};

struct ModuleReport {
  std::string module;  // the library's name (file name without suffix)
  std::string path;
  std::string form;  // "current" / "older"
  std::string id;    // the descriptor's id, "" if none
  std::vector<CheckReport> checks;
  double seconds = 0.0;

  int count(CheckStatus status) const;
  bool passed() const { return count(CheckStatus::fail) == 0; }
  const CheckReport* find(const std::string& check) const;
};

struct ValidationReport {
  uint64_t seed = kDefaultSeed;
  bool seedGiven = false;
  Effort effort = Effort::normal;
  std::vector<ModuleReport> modules;

  bool passed() const;
};

// Column widths of the text report, so that lines printed one by one line up.
struct TextLayout {
  size_t module = 0;
  size_t check = 0;
};
TextLayout textLayout(const std::vector<std::string>& modules);

std::string reportHeader(const ValidationReport& report, size_t moduleCount);
// "PASS  rate_info  descriptor.fields  <reason>"
std::string checkLine(const TextLayout& layout, const ModuleReport& module,
                      const CheckReport& check);
std::string moduleSummary(const ModuleReport& module);  // "rate_info: 21 passed, ... (0.4 s)"
std::string reportFooter(const ValidationReport& report);
// The whole text report (header, lines, summaries, footer).
std::string reportText(const ValidationReport& report);

nlohmann::ordered_json reportJson(const ValidationReport& report);

}  // namespace modhost
