// Starting a program as a child process with its standard output and error
// captured, waiting for it with a time limit, and telling how it ended: the
// same way on POSIX (posix_spawn, a signal) and Windows (CreateProcessW, an
// exception code). `modhost validate` runs each check in one; the
// command-line tests start modhost with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace modhost {

struct ChildOptions {
  // Set over this process's own environment, for the child only.
  std::map<std::string, std::string> environment;
  // Killed once it has run this long (POSIX SIGKILL, Windows
  // TerminateProcess); 0 waits for as long as it takes.
  double timeoutSeconds = 0.0;
  // A file the child reads as its standard input; "": none (empty input).
  std::string inputFile;
};

struct ChildResult {
  std::string error;    // why the process could not be started; "" if it was
  bool exited = false;  // it ended by itself with an exit status
  int exitStatus = -1;
  // It was ended by a signal (POSIX) or an exception (Windows: an NTSTATUS
  // code 0x8... or 0xC... as exit code).
  bool crashed = false;
  int signal = 0;              // POSIX: the signal
  uint32_t exceptionCode = 0;  // Windows: the code
  bool timedOut = false;       // killed after ChildOptions::timeoutSeconds
  double seconds = 0.0;        // from the start to its end
  std::string out;             // standard output; on Windows with "\r\n" read as "\n"
  std::string err;             // standard error, likewise

  // "SIGSEGV" or "0xC0000005"; "" unless crashed.
  std::string crashName() const;
  // "invalid memory access" or "access violation"; "" if unknown.
  std::string crashDescription() const;
};

// A path in the temporary folder no other call in any process makes:
// "<prefix>_<process id>_<n>", for the caller to add a suffix to.
std::filesystem::path uniqueTempStem(const std::string& prefix);

// Runs `program` with `args` (each passed as one argument, blanks and quotes
// included) and waits for it, standard input empty unless
// ChildOptions::inputFile names a file. A child that outlives
// this process is killed with it where the system allows (Linux: the parent
// death signal the child asks for; Windows: a job object).
ChildResult runChildProcess(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options = {});

// The running executable's own path (/proc/self/exe, GetModuleFileNameW);
// where that cannot be read, `argv0` resolved against the working folder or
// PATH. "" if neither gives a file.
std::string ownExecutablePath(const std::string& argv0 = "");

// "SIGSEGV", "SIGABRT", ... or "signal N".
std::string signalName(int signal);
// "0xC0000005" etc. (eight hex digits, upper case) and its meaning
// ("access violation", "stack overflow", ...; "" if unknown).
std::string exceptionCodeText(uint32_t code);
std::string exceptionDescription(uint32_t code);

// Makes this process end plainly when it crashes, for its parent to read:
// no core file, no error dialog or debugger (Windows: the exception code
// becomes the exit code; abort() ends it with status 3), and, on Linux,
// killed when the parent dies. Called by a child before it runs anything.
void prepareChildForCrashes();

}  // namespace modhost
