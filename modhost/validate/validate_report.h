// The validation report: per module, each check's result and reason; as
// text lines and as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "validate/validate.h"
#include "validate/validate_check.h"

namespace modhost {

// How the process of an isolated check ended when it gave no result of its
// own (or crashed after giving one).
struct CheckProcessEnd {
  enum class Kind {
    finished,  // it wrote its result and exited
    crashed,   // ended by a signal (POSIX) or an exception (Windows)
    timedOut,  // killed after the run's timeout
    noResult   // exited without a result, or could not be started
  };
  Kind kind = Kind::finished;
  std::string signal;     // crashed on POSIX: "SIGSEGV"
  std::string exception;  // crashed on Windows: "0xC0000005"
  std::string meaning;    // "segmentation fault", "access violation"; "" if unknown
  int exitStatus = -1;    // noResult: the exit status, -1 if it never ran
  double seconds = 0.0;   // how long it ran (timedOut: the timeout)
};

struct CheckReport {
  std::string name;
  int level = 0;
  std::string description;
  CheckStatus status = CheckStatus::pass;
  std::string reason;
  double seconds = 0.0;  // the check's time; isolated, its process's from start to end
  // A failed check's command that repeats it alone:
  // "modhost validate MODULE --check NAME --seed N" (and the effort and
  // timeout when not the default); "" for a check that did not fail.
  std::string repeat;
  CheckProcessEnd process;  // isolated checks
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
  bool isolated = false;  // each check in a process of its own
  double timeoutSeconds = kDefaultCheckTimeout;
  std::vector<std::string> selected;  // --check names; empty: every check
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
// "PASS  rate_info  descriptor.fields  <reason>"; a failure is followed by
// "      repeat: <command>".
std::string checkLine(const TextLayout& layout, const ModuleReport& module,
                      const CheckReport& check);
std::string moduleSummary(const ModuleReport& module);  // "rate_info: 21 passed, ... (0.4 s)"
// The table of modules (passed, failed, skipped, time) with each failed
// check's repeat command under its module, then the verdict.
std::string reportFooter(const ValidationReport& report);
// The whole text report (header, lines, summaries, footer).
std::string reportText(const ValidationReport& report);

nlohmann::ordered_json reportJson(const ValidationReport& report);
// The result of one check as reportJson writes it (name, result, reason,
// seconds); throws a std::exception for another shape.
CheckReport checkFromJson(const nlohmann::json& check);

}  // namespace modhost
