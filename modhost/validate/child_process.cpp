/*
 * Runs a program to its end and reports how it ended and what it wrote. runChildProcess, written
 * once per platform, sends the child's output to two temporary files, starts it with an adjusted
 * environment, kills it if the time limit passes, and reads the files back before they are
 * removed. Its result carries an error if the start failed, and otherwise at most one of exited,
 * crashed and timed out; the crash texts are derived from that result. prepareChildForCrashes
 * belongs to the other side: called inside the child, it shapes how a crash there shows to the
 * parent.
 */
#include "validate/child_process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;
#endif

namespace modhost {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two files the child's standard output and error go to, removed again by
// the destructor.
class CaptureFiles {
 public:
  // Only the names are made here; the files themselves are created when runChildProcess opens them
  // for the child.
  CaptureFiles() {
    const fs::path stem = uniqueTempStem("modhost_child");
    out = stem.string() + ".out";
    err = stem.string() + ".err";
  }
  // The error-code overloads keep the destructor from throwing when a file was never created, as
  // after a failed start.
  ~CaptureFiles() {
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
  }
  // A copy would remove the same two files a second time, perhaps while the other object still
  // needs them.
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;

  fs::path out;
  fs::path err;
};

struct Meaning {
  uint32_t code;
  const char* name;
};

// The exception codes a crashing Windows process ends with.
constexpr Meaning kExceptionCodes[] = {
    {0x80000002u, "misaligned data access"},
    {0x80000003u, "breakpoint"},
    {0x80000004u, "single step"},
    {0xC0000005u, "access violation"},
    {0xC0000006u, "in-page error"},
    {0xC0000008u, "invalid handle"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000025u, "non-continuable exception"},
    {0xC0000026u, "invalid disposition"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Du, "floating-point denormal operand"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC000008Fu, "floating-point inexact result"},
    {0xC0000090u, "floating-point invalid operation"},
    {0xC0000091u, "floating-point overflow"},
    {0xC0000092u, "floating-point stack check"},
    {0xC0000093u, "floating-point underflow"},
    {0xC0000094u, "integer divide by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000135u, "a DLL was not found"},
    {0xC0000139u, "an entry point was not found"},
    {0xC0000142u, "a DLL failed to initialise"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun or fast fail"},
    {0xC0000417u, "invalid C runtime parameter"},
    {0xE06D7363u, "C++ exception (Visual C++)"},
};

#if defined(_WIN32)

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. Because the length is passed explicitly, no terminating null is
  // counted, and the string gets exactly the converted characters.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted
// if it is empty or holds blanks or quotes; backslashes doubled where they
// precede a quote.
std::wstring quotedArgument(const std::wstring& arg) {
  // Backslashes alone need no quoting: the parser treats them specially only before a quote, so
  // C:\dir passes unchanged.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: the pairs read back as n and the odd one escapes
    // the quote. So a\"b, with one backslash, is written with three. Before any other character
    // they are copied as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// This process's environment with `environment` set over it, as the block
// CreateProcessW takes (NAME=value entries, each ended by a null, then a
// null). Names compare without regard to case, as Windows does.
std::wstring environmentBlock(const std::map<std::string, std::string>& environment) {
  std::vector<std::wstring> names;
  for (const auto& [name, value] : environment) names.push_back(widen(name));
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at index 1 because the per-drive entries begin with an equals sign:
    // "=C:=C:\work" gives the name "=C:", where a search from 0 would give an empty one.
    const std::wstring name = text.substr(0, text.find(L'=', 1));  // "=C:=..." entries too
    bool replaced = false;
    for (const std::wstring& given : names) replaced |= _wcsicmp(given.c_str(), name.c_str()) == 0;
    // Inherited entries that are overridden are left out here and added below with their new
    // value, so the override does not compete with an older entry.
    if (!replaced) block += text + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : environment) block += widen(name + "=" + value) + L'\0';
  return block + L'\0';
}

// Drops a carriage return only when a line feed follows at once; a lone one, as in a progress
// display, stays.
std::string withUnixLineEnds(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

HANDLE inheritableFile(const fs::path& path, DWORD access, DWORD creation) {
  // TRUE makes the handle inheritable, which CreateProcessW needs to pass it on as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One job for every child: closed when this process ends, however it ends,
// which kills the children still in it.
HANDLE childJob() {
  // The static is initialised once, even with several threads calling. The handle is deliberately
  // left open: closing it earlier would kill the children in the job. Null means that no job could
  // be set up, and callers then go without one.
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
        0) {
      CloseHandle(made);
      return HANDLE{nullptr};
    }
    return made;
  }();
  return job;
}

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
  // Passing on the exception code as the exit code is what lets runChildProcess tell a crash from
  // an ordinary exit.
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The parent sees status 3 as an ordinary exit, not as a crash.
extern "C" void endAborted(int) { TerminateProcess(GetCurrentProcess(), 3); }

#else

// The result points into the strings of `texts`, so that vector must outlive it and stay
// unchanged. The null at the end is the terminator posix_spawn expects for both argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Waits for `pid` until `deadline` (none if `limited` is false); true once
// it has ended, with its wait status in `status`.
bool waitUntil(pid_t pid, bool limited, Clock::time_point deadline, int& status) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // A process descriptor becomes readable when the process ends, so poll can sleep until then.
  // Where the kernel refuses the call, the polling loop further down takes over.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    for (;;) {
      int wait = -1;
      if (limited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops the fraction of a millisecond, so one is added: with 2.7 ms left it waits
        // 3, not 2, and does not wake just short of the deadline. A deadline already past still
        // gives a wait of 1.
        wait = static_cast<int>(std::max<long long>(0, left) + 1);
      }
      pollfd ready{pidfd, POLLIN, 0};
      const int polled = poll(&ready, 1, wait);
      if (polled > 0 || (polled < 0 && errno != EINTR)) break;
      // An interrupted poll, or a timeout reported before the deadline, goes round again with the
      // remaining time worked out afresh.
      if (polled == 0 && Clock::now() >= deadline) {
        close(pidfd);
        return false;
      }
    }
    close(pidfd);
    // poll only tells that the child ended; waitpid collects its status and frees its process
    // entry.
    return waitpid(pid, &status, 0) == pid;
  }
#endif
  // Without a process descriptor: look, sleeping a little longer each time.
  auto nap = std::chrono::microseconds(100);
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0 && errno != EINTR) return true;
    if (limited && Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(nap);
    // The naps run 100, 200, 400 and so on up to 3200 microseconds, then stay at 5000: a short run
    // is noticed quickly, and a long one costs little processor time.
    nap = std::min(nap * 2, std::chrono::microseconds(5000));
  }
}

#endif  // _WIN32

}  // namespace

fs::path uniqueTempStem(const std::string& prefix) {
  // The process id separates processes and the counter separates calls within one; being atomic,
  // it gives each thread its own number. The first call with "modhost_child" in process 4120 ends
  // in modhost_child_4120_0.
  static std::atomic<unsigned> made{0};
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const long process = static_cast<long>(getpid());
#endif
  std::error_code ignored;
  return fs::temp_directory_path(ignored) /
         (prefix + "_" + std::to_string(process) + "_" + std::to_string(made++));
}

std::string signalName(int signal) {
#if !defined(_WIN32)
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      break;
  }
#endif
  // Reached for signals not listed above, and for every number on Windows, where the switch is
  // left out.
  return "signal " + std::to_string(signal);
}

std::string exceptionCodeText(uint32_t code) {
  // The text takes ten characters and a null, which fits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// runChildProcess on Windows also uses this as a test: a code below 0xC0000000 counts as a crash
// only if the table has it, so changing the table changes that decision too.
std::string exceptionDescription(uint32_t code) {
  for (const Meaning& meaning : kExceptionCodes) {
    if (meaning.code == code) return meaning.name;
  }
  return "";
}

std::string ChildResult::crashName() const {
  if (!crashed) return "";
  // Signal numbers start at 1, so 0 means that the crash came with an exception code instead.
  return signal != 0 ? signalName(signal) : exceptionCodeText(exceptionCode);
}

std::string ChildResult::crashDescription() const {
  if (!crashed) return "";
  if (signal == 0) return exceptionDescription(exceptionCode);
#if !defined(_WIN32)
  const char* text = strsignal(signal);
  if (text != nullptr) {
    std::string description(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : description) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return description;
  }
#endif
  return "";
}

// Asks the system first and falls back to argv0, which is only as good as what the caller passed.
std::string ownExecutablePath(const std::string& argv0) {
  std::error_code error;
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A length equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and so on, until the path fits.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).string();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  const fs::path own = fs::read_symlink("/proc/self/exe", error);
  // Without a /proc the link cannot be read, and a replaced or deleted executable leaves a link to
  // no file; both go on to argv0.
  if (!error && fs::is_regular_file(own, error)) return own.string();
#endif
  if (argv0.empty()) return "";
  const fs::path given(argv0);
  // A name with a folder part, such as ./modhost, is resolved against the working folder and is
  // not looked up in PATH, as a shell does it.
  if (given.has_parent_path()) {
    const fs::path found = fs::absolute(given, error);
    return !error && fs::is_regular_file(found, error) ? found.string() : "";
  }
  // A bare name was found through PATH.
  const char* path = std::getenv("PATH");
#if defined(_WIN32)
  const char separator = ';';
#else
  const char separator = ':';
#endif
  // An unset PATH gives an empty stream, so the loop does not run and the result is "".
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, separator);) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / given;
    if (fs::is_regular_file(candidate, error)) return fs::absolute(candidate, error).string();
  }
  return "";
}

void prepareChildForCrashes() {
#if defined(_WIN32)
  // No error box for a crash or a missing file; the exception code becomes
  // the exit code, so that neither a dialog nor a debugger (wine's winedbg
  // through the AeDebug key) is asked for.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&endWithExceptionCode);
  std::signal(SIGABRT, &endAborted);
#else
  // A limit of zero stops core files from being written; the signal still ends the process and
  // reaches the parent.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#if defined(__linux__)
  // Linux ties this to the thread that created the process, and runChildProcess stays in that
  // thread until the child has ended.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
#endif
}

#if defined(_WIN32)

ChildResult runChildProcess(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options) {
  ChildResult result;
  // Its destructor removes the files on every return, so the output has to be read into the result
  // before then.
  const CaptureFiles capture;
  const std::wstring application = widen(program);
  // The command line repeats the program as its first argument, which the child sees as argv[0].
  // It is not const because CreateProcessW may write to the buffer.
  std::wstring commandLine = quotedArgument(application);
  for (const std::string& arg : args) commandLine += L" " + quotedArgument(widen(arg));
  std::wstring block = environmentBlock(options.environment);

  HANDLE input = inheritableFile(options.inputFile.empty() ? L"NUL" : widen(options.inputFile),
                                 GENERIC_READ, OPEN_EXISTING);
  HANDLE output = inheritableFile(capture.out, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = inheritableFile(capture.err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const auto start = Clock::now();
  // Started suspended, so that the child is in the job before it runs any code of its own.
  const bool started =
      input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
      error != INVALID_HANDLE_VALUE &&
      CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, block.data(),
                     nullptr, &startup, &process) != 0;
  const DWORD startError = GetLastError();
  // The child holds its own inherited copies, so this process closes its handles whether or not
  // the start succeeded.
  for (HANDLE handle : {input, output, error}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) {
    result.error = "cannot start " + program + ": Windows error " + std::to_string(startError);
    return result;
  }
  // The job is a safeguard, not a condition: if it is missing or the assignment fails, the child
  // still runs.
  if (HANDLE job = childJob(); job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  const DWORD wait =
      options.timeoutSeconds > 0.0 ? static_cast<DWORD>(options.timeoutSeconds * 1000.0) : INFINITE;
  if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess returns before the process is gone; this wait makes sure it has ended
    // before its output is read.
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timedOut = true;
  }
  result.seconds = secondsSince(start);
  DWORD code = 0;
  // A timed-out child has the exit code given to TerminateProcess, which says nothing about the
  // program, so neither exited nor crashed is set.
  if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code) != 0) {
    // A crash ends the process with an NTSTATUS code (0x8... or 0xC...), not
    // an exit status.
    if (code >= 0xC0000000u || !exceptionDescription(code).empty()) {
      result.crashed = true;
      result.exceptionCode = code;
    } else {
      result.exited = true;
      result.exitStatus = static_cast<int>(code);
    }
  }
  CloseHandle(process.hProcess);
  result.out = withUnixLineEnds(readFile(capture.out));
  result.err = withUnixLineEnds(readFile(capture.err));
  return result;
}

#else

ChildResult runChildProcess(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options) {
  ChildResult result;
  const CaptureFiles capture;

  // argText and envText own the characters that argv and envp point to, so they are filled
  // completely before pointers() is called and are not touched afterwards.
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argText);

  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Overridden names are skipped here and added below, so that each appears with the new value
    // only. Unlike on Windows, the comparison is case-sensitive.
    if (options.environment.count(text.substr(0, text.find('='))) == 0) envText.push_back(text);
  }
  for (const auto& [name, value] : options.environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp = pointers(envText);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child, so this process's own standard streams stay as they are.
  posix_spawn_file_actions_addopen(
      &actions, 0, options.inputFile.empty() ? "/dev/null" : options.inputFile.c_str(), O_RDONLY,
      0);
  posix_spawn_file_actions_addopen(&actions, 1, capture.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, capture.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror gets that value and not errno.
  if (spawned != 0) {
    result.error = "cannot start " + program + ": " + std::strerror(spawned);
    return result;
  }
  const bool limited = options.timeoutSeconds > 0.0;
  // Without a limit the deadline equals the start time, and waitUntil does not consult it.
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(limited ? options.timeoutSeconds : 0.0));
  int status = 0;
  if (!waitUntil(pid, limited, deadline, status)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait ends soon; it also reaps the child, which would
    // otherwise remain as a zombie.
    waitpid(pid, &status, 0);
    result.timedOut = true;
  }
  result.seconds = secondsSince(start);
  if (!result.timedOut) {
    // The macros unpack the wait status: exit(2) gives exited with status 2, while a death by
    // SIGSEGV gives crashed with that signal number.
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.crashed = true;
      result.signal = WTERMSIG(status);
    }
  }
  result.out = readFile(capture.out);
  result.err = readFile(capture.err);
  return result;
}

#endif

}  // namespace modhost
