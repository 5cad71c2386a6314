/*
 * Runs the validator on test modules and turns its results into text that tests can compare.
 * validateOne sets the search path through deliverablesFolder, loads the library and validates it;
 * unexpectedResults then holds each check against expectedStatus, which takes this build's
 * real-time support into account. The text helpers pick lines out of a printed report and remove
 * its run times. MODHOST_PATH is state of the whole process and stays set after the call that set
 * it.
 */
#include "validate_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/library.h"
#include "process_run.h"
#include "validate/validate_run.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace validate_test {
namespace fs = std::filesystem;

namespace {

int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

// Names look like prefix_4711_0: the process id keeps test executables running at once apart, the
// counter keeps folders within one process apart.
TempFolder::TempFolder(const std::string& prefix) {
  static int made = 0;
  path_ = fs::temp_directory_path() /
          (prefix + "_" + std::to_string(processId()) + "_" + std::to_string(made++));
  // Process ids are reused, so an earlier run that ended without its destructors may have left a
  // folder of this name.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string testModulePath(const std::string& name) {
  return se_test::systemPath((fs::path(SE_TEST_MODULE_DIR) / (name + SE_MODULE_SUFFIX)).string());
}

std::string deliverablesFolder() {
#if defined(_WIN32)
  _putenv_s("MODHOST_PATH", MODHOST_TEST_BIN_DIR);
#else
  // The 1 overwrites a MODHOST_PATH the caller's environment already has.
  setenv("MODHOST_PATH", MODHOST_TEST_BIN_DIR, 1);
#endif
  return MODHOST_TEST_BIN_DIR;
}

modhost::ModuleReport validateOne(const std::string& module, uint64_t seed,
                                  modhost::Effort effort) {
  // Has to come before the load, which may be given a bare deliverable name.
  deliverablesFolder();
  return modhost::validateModule(modhost::Library::load(module), seed, effort, {});
}

bool realTimeChecksRun() {
#if defined(_WIN32) || defined(SE_SANITIZER_BUILD) || defined(SE_TEST_WITHOUT_INTERPOSER)
  return false;
#else
  return true;
#endif
}

modhost::CheckStatus expectedStatus(const std::string& check, const std::string& failing) {
  // Tested before `failing`, so a real-time check named there is still expected to be skipped
  // where it cannot run. rfind from position 0 matches at the start only.
  if (check.rfind("realtime.", 0) == 0 && !realTimeChecksRun()) {
    return modhost::CheckStatus::skip;
  }
  return check == failing ? modhost::CheckStatus::fail : modhost::CheckStatus::pass;
}

std::string unexpectedResults(const modhost::ModuleReport& report, const std::string& failing,
                              const std::vector<std::string>& skipped) {
  std::string text;
  for (const modhost::CheckReport& check : report.checks) {
    // An entry in `skipped` wins over `failing`.
    const bool skip = std::find(skipped.begin(), skipped.end(), check.name) != skipped.end();
    const modhost::CheckStatus expected =
        skip ? modhost::CheckStatus::skip : expectedStatus(check.name, failing);
    if (check.status == expected) continue;
    text += check.name + ": " + modhost::statusLabel(check.status) + " (expected " +
            modhost::statusLabel(expected) + ") " + check.reason + "\n";
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lineStartingWith(const std::string& text, const std::string& prefix) {
  for (const std::string& line : linesOf(text)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

std::string withoutTimes(const std::string& text) {
  auto isNumber = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    // "(<number> s)", "<number> ms" and "<digits>.<digits> s", the number
    // starting a word.
    const bool opens = text[i] == '(';
    // Keeps digits inside a word or number from starting a match: in "v1.25 s" neither the 1 after
    // the v nor the 2 after the dot does.
    const bool wordStart =
        i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.');
    if (opens || (wordStart && std::isdigit(static_cast<unsigned char>(text[i])))) {
      const size_t first = opens ? i + 1 : i;
      size_t j = first;
      while (j < text.size() && isNumber(text[j])) ++j;
      const bool number = j > first && std::isdigit(static_cast<unsigned char>(text[first]));
      // compare below looks at two characters, so "3 skipped" would also match " s". Requiring a
      // dot leaves such counts alone.
      const bool fraction = number && text.find('.', first) < j;
      // For "(0.12 s)" at i = 0, j stops at 5 and i moves on to 8.
      if (number && opens && text.compare(j, 3, " s)") == 0) {
        result += "(t)";
        i = j + 3;
        continue;
      }
      if (number && !opens && text.compare(j, 3, " ms") == 0) {
        result += "t ms";
        i = j + 3;
        continue;
      }
      if (fraction && !opens && text.compare(j, 2, " s") == 0) {
        // A right-aligned time column pads by the number's width: the
        // padding goes with the number.
        const size_t padded = result.find_last_not_of(' ');
        // False at the start of a line or of the text, so indentation is kept.
        const bool columnPadding =
            padded != std::string::npos && padded + 1 < result.size() && result[padded] != '\n';
        // Leaves one space, so "a   9.50 s" and "a  10.25 s" both become "a t s".
        if (columnPadding) result.erase(padded + 2);
        result += "t s";
        i = j + 2;
        continue;
      }
    }
    result += text[i++];
  }
  return result;
}

ProcessResult runModhost(const std::vector<std::string>& args) {
#if !defined(MODHOST_EXE)
  ADD_FAILURE() << "the modhost executable is not built";
  return {};
#else
  ProcessResult result = se_test::runProcess(MODHOST_EXE, args);
  // Records the failure without stopping the test; the caller still gets the result.
  if (!result.error.empty()) ADD_FAILURE() << result.error;
  return result;
#endif
}

}  // namespace validate_test
