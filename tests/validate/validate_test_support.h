// Helpers of the validator's suites: the test module libraries, running the
// battery on one module, and running the modhost executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process_run.h"
#include "validate/validate.h"
#include "validate/validate_report.h"

namespace validate_test {

// SE_TEST_MODULE_DIR/<name>.so (or .dll), in the system's form
// (se_test::systemPath).
std::string testModulePath(const std::string& name);
// The deliverables folder (MODHOST_TEST_BIN_DIR); also made the search path
// (MODHOST_PATH), so that deliverables are found by name.
std::string deliverablesFolder();

// The battery on one module (a deliverable name or a library path).
modhost::ModuleReport validateOne(const std::string& module, uint64_t seed = modhost::kDefaultSeed,
                                  modhost::Effort effort = modhost::Effort::normal);

// "name: STATUS reason" for every check whose status is not the one
// expectedStatus(name, failing) gives, one per line; "" if all are as
// expected. Checks in `skipped` are expected to be skipped.
std::string unexpectedResults(const modhost::ModuleReport& report, const std::string& failing = "",
                              const std::vector<std::string>& skipped = {});

// A new empty folder under the system's temporary folder, removed again by
// the destructor.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether the real-time checks (allocation, locks) run in this executable:
// not in the Windows and sanitizer builds, where nothing is interposed by
// design, nor in one built without the interposer (SE_TEST_WITHOUT_INTERPOSER).
bool realTimeChecksRun();

// What a check on a well-behaved module gives here: pass, but skip for the
// real-time checks where they do not run, and fail for `failing`.
modhost::CheckStatus expectedStatus(const std::string& check, const std::string& failing = "");

// The lines of `text`, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// The first line that starts with `prefix`, or "" if none does.
std::string lineStartingWith(const std::string& text, const std::string& prefix);
// `text` with every time "(<number> s)" replaced by "(t)", every other
// "<digits>.<digits> s" by "t s", and every "<number> ms" by "t ms".
std::string withoutTimes(const std::string& text);

using se_test::ProcessResult;
// Runs the modhost executable with `args`.
ProcessResult runModhost(const std::vector<std::string>& args);

}  // namespace validate_test
