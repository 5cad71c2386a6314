/*
 * Runs one check in a child process and turns whatever became of that process into a CheckReport.
 * The parent picks a temporary file name, passes it on the child's command line, and once the
 * child has ended reads the JSON found there. runCheckInChild sorts the outcome in a fixed order:
 * not started, timed out, crashed, ended without a result, result read. The report starts out as a
 * failure, and only the last of these outcomes replaces that status. repeatCommand stands apart:
 * it builds the text to type into a shell to run one check again.
 */
#include "validate/validate_isolation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "validate/child_process.h"

namespace modhost {
namespace fs = std::filesystem;
namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

// %g drops trailing zeros, so 30 reads "30" and 2.5 reads "2.5".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A file for the child's report, removed again by the destructor.
class ResultFile {
 public:
  // A file left under the same name could be taken for this child's result, so it is removed
  // first. The error_code overload keeps a failed removal from throwing.
  ResultFile() : path_(uniqueTempStem("modhost_check").string() + ".json") {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ~ResultFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // A copy's destructor would remove the file while the other object still names it.
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The last line the child wrote on stderr, shortened, as a clause of a
// reason; "" if it wrote nothing.
std::string lastErrorLine(const std::string& err) {
  // Trailing blanks and newlines are skipped first, or a final newline would make the last line
  // empty: for "a\nb\n", end is 2, start is 1 and the line is "b".
  size_t end = err.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const size_t start = err.rfind('\n', end);
  std::string line = err.substr(start == std::string::npos ? 0 : start + 1,
                                end + 1 - (start == std::string::npos ? 0 : start + 1));
  // 297 bytes and three dots make 300, the longest line passed on.
  if (line.size() > 300) line = line.substr(0, 297) + "...";
  return "; its last line on stderr: \"" + line + "\"";
}

// The child's report of `check`, read back into `report`; false if the file
// is missing or holds none (`problem` says why).
bool readResult(const fs::path& path, const std::string& check, CheckReport& report,
                std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "no result file";
    return false;
  }
  try {
    // A half-written file, a missing key or a value of the wrong type throws, here or in the
    // loops, and the catch turns that into `problem`.
    const nlohmann::json document = nlohmann::json::parse(in);
    for (const nlohmann::json& module : document.at("modules")) {
      for (const nlohmann::json& entry : module.at("checks")) {
        if (entry.at("name").get<std::string>() != check) continue;
        report = checkFromJson(entry);
        return true;
      }
    }
    problem = "the result file holds no result of " + check;
  } catch (const std::exception& error) {
    problem = std::string("the result file does not read: ") + error.what();
  }
  return false;
}

// A word a shell takes as it is, or quoted so that it does.
std::string shellWord(const std::string& word) {
#if defined(_WIN32)
  if (!word.empty() && word.find_first_of(" \t\"&|<>^") == std::string::npos) return word;
  return "\"" + word + "\"";
#else
  // An empty word is not plain: it becomes '', so that it still stands as an argument.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-./:=+,@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

}  // namespace

std::vector<std::string> childArguments(const IsolationSettings& settings,
                                        const std::string& libraryPath, const std::string& check,
                                        const std::string& resultFile) {
  // One element for each word and no shell quoting; shellWord serves only the text of
  // repeatCommand.
  std::vector<std::string> args = {"validate",     libraryPath,
                                   "--check",      check,
                                   "--seed",       std::to_string(settings.seed),
                                   "--effort",     effortName(settings.effort),
                                   "--in-process", "--child-result",
                                   resultFile};
  for (const std::string& peer : settings.peers) {
    args.push_back("--peer");
    args.push_back(peer);
  }
  return args;
}

std::string repeatCommand(const std::string& module, const std::string& check, uint64_t seed,
                          Effort effort, double timeoutSeconds) {
  std::string command = "modhost validate " + shellWord(module) + " --check " + check + " --seed " +
                        std::to_string(seed);
  if (effort == Effort::quick) command += " --quick";
  if (effort == Effort::thorough) command += " --effort thorough";
  // An exact comparison will do: an untouched timeout is a copy of the same constant.
  if (timeoutSeconds != kDefaultCheckTimeout) command += " --timeout " + number(timeoutSeconds);
  return command;
}

CheckReport runCheckInChild(const IsolationSettings& settings, const std::string& libraryPath,
                            const Check& check) {
  // Must live until readResult is done, since its destructor removes the file.
  const ResultFile resultFile;
  ChildOptions options;
  options.timeoutSeconds = settings.timeoutSeconds;
  const ChildResult child = runChildProcess(
      settings.program,
      childArguments(settings, libraryPath, std::string(check.name), resultFile.path().string()),
      options);

  CheckReport report;
  report.name = std::string(check.name);
  report.level = check.level;
  report.description = std::string(check.description);
  report.seconds = child.seconds;
  // Every early return below leaves this status standing.
  report.status = CheckStatus::fail;
  CheckProcessEnd& end = report.process;
  end.seconds = child.seconds;

  if (!child.error.empty()) {
    end.kind = CheckProcessEnd::Kind::noResult;
    report.reason = "the check's process could not be started: " + child.error;
    return report;
  }
  // Comes before the crash test: a child killed for its timeout can look like one ended by a
  // signal.
  if (child.timedOut) {
    end.kind = CheckProcessEnd::Kind::timedOut;
    end.seconds = settings.timeoutSeconds;
    report.reason = "no result within the timeout of " + number(settings.timeoutSeconds) +
                    " s: the check's process was killed" + lastErrorLine(child.err);
    return report;
  }

  CheckReport given;
  std::string problem;
  // Read before the crash is judged, because a process can give its result and crash afterwards,
  // and the reason then tells both.
  const bool read = readResult(resultFile.path(), report.name, given, problem);
#if defined(_WIN32)
  // abort() raises no exception on Windows: the child's handler ends it with
  // status 3, as the C runtime does (prepareChildForCrashes).
  const bool aborted = child.exited && child.exitStatus == 3 && !read;
#else
  const bool aborted = false;
#endif
  if (child.crashed || aborted) {
    end.kind = CheckProcessEnd::Kind::crashed;
    if (aborted) {
      end.signal = "SIGABRT";
      end.meaning = "abort() called, exit status 3";
    } else {
      (child.signal != 0 ? end.signal : end.exception) = child.crashName();
      end.meaning = child.crashDescription();
    }
    const std::string what = (!end.signal.empty() ? end.signal : "exception " + end.exception) +
                             (end.meaning.empty() ? "" : " (" + end.meaning + ")");
    // A result given before the crash does not save the check: its status appears in the text,
    // while report.status stays fail.
    report.reason = read ? "the check gave its result (" + std::string(statusName(given.status)) +
                               ": " + given.reason + "), then its process crashed: " + what
                         : "the check's process crashed: " + what + " after " +
                               seconds(child.seconds) + lastErrorLine(child.err);
    return report;
  }
  if (!read) {
    end.kind = CheckProcessEnd::Kind::noResult;
    end.exitStatus = child.exitStatus;
    report.reason = "the check's process exited with status " + std::to_string(child.exitStatus) +
                    " after " + seconds(child.seconds) + " and gave no result (" + problem + ")" +
                    lastErrorLine(child.err);
    return report;
  }
  // Once a result is read, the exit status plays no part. Only status and reason come from the
  // child; the name, level and description are the parent's, and the seconds are those of the
  // whole process.
  report.status = given.status;
  report.reason = given.reason;
  return report;
}

}  // namespace modhost
