#include "process_run.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace se_test {
namespace fs = std::filesystem;
namespace {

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
  CaptureFiles() {
    static std::atomic<unsigned> made{0};
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const long process = static_cast<long>(getpid());
#endif
    const std::string stem =
        "se_test_run_" + std::to_string(process) + "_" + std::to_string(made++);
    out = fs::temp_directory_path() / (stem + ".out");
    err = fs::temp_directory_path() / (stem + ".err");
  }
  ~CaptureFiles() {
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
  }
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;

  fs::path out;
  fs::path err;
};

#if defined(_WIN32)

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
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
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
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
    const std::wstring name = text.substr(0, text.find(L'=', 1));  // "=C:=..." entries too
    bool replaced = false;
    for (const std::wstring& given : names) replaced |= _wcsicmp(given.c_str(), name.c_str()) == 0;
    if (!replaced) block += text + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : environment) block += widen(name + "=" + value) + L'\0';
  return block + L'\0';
}

std::string withUnixLineEnds(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

HANDLE inheritableFile(const fs::path& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif  // _WIN32

}  // namespace

std::string systemPath(const std::string& path) {
#if defined(_WIN32)
  return fs::absolute(fs::path(path)).make_preferred().string();
#else
  return path;
#endif
}

#if defined(_WIN32)

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment) {
  ProcessResult result;
  const CaptureFiles capture;
  const std::wstring application = widen(systemPath(program));
  std::wstring commandLine = quotedArgument(application);
  for (const std::string& arg : args) commandLine += L" " + quotedArgument(widen(arg));
  std::wstring block = environmentBlock(environment);

  HANDLE input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = inheritableFile(capture.out, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = inheritableFile(capture.err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const bool started = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
                       error != INVALID_HANDLE_VALUE &&
                       CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                      block.data(), nullptr, &startup, &process) != 0;
  const DWORD startError = GetLastError();
  for (HANDLE handle : {input, output, error}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) {
    result.error = "cannot start " + program + ": Windows error " + std::to_string(startError);
    return result;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code) != 0) {
    // A crash ends the process with an NTSTATUS error code (0xC...), not an exit status.
    result.status = code >= 0xC0000000u ? -1 : static_cast<int>(code);
  }
  CloseHandle(process.hProcess);
  result.out = withUnixLineEnds(readFile(capture.out));
  result.err = withUnixLineEnds(readFile(capture.err));
  return result;
}

#else

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment) {
  ProcessResult result;
  const CaptureFiles capture;

  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (environment.count(text.substr(0, text.find('='))) == 0) envText.push_back(text);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, capture.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, capture.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.error = "cannot start " + program + ": " + std::strerror(spawned);
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = readFile(capture.out);
  result.err = readFile(capture.err);
  return result;
}

#endif

}  // namespace se_test
