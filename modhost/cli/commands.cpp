/*
 * Carries out the list, info, run and resolve commands on options that are already parsed, and
 * gives back the exit status. A run reads its source as text, decides by that text whether it is a
 * patch or a scenario, and drives it into a RunFileWriter, while a progress line and a stop flag
 * set by signals are handed to the runner. Results and summaries go to standard output; progress,
 * notes and warnings go to standard error, so that output can be piped. Bad input and failed
 * writes leave as exceptions for the caller to turn into a status; only an interrupted run is
 * caught here.
 */
#include "cli/commands.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/errors.h"
#include "core/library.h"
#include "run/module_info.h"
#include "run/patch.h"
#include "run/patch_runner.h"
#include "run/run_output.h"
#include "run/run_sink.h"
#include "run/scenario.h"
#include "run/scenario_resolve.h"
#include "run/scenario_runner.h"

namespace modhost {
namespace {

// A percentage on stderr. On a terminal it is rewritten in place, once a
// run has taken half a second (at once with --progress); elsewhere it is
// shown only with --progress, as one line per tenth of the run.
class ProgressLine {
 public:
  // quiet wins over asked. Without a terminal the line is enabled only when asked for, and then
  // the delay is zero, so the half second matters on terminals alone.
  ProgressLine(std::string label, bool quiet, bool asked)
      : label_(std::move(label)),
        terminal_(isatty(STDERR_FILENO) != 0),
        enabled_(!quiet && (asked || terminal_)),
        delay_(asked ? std::chrono::milliseconds(0) : std::chrono::milliseconds(500)),
        start_(std::chrono::steady_clock::now()) {}
  // Clears the line also when an exception ends the run. Unwinding comes before the caller's
  // handler prints, so the error message does not land behind a percentage.
  ~ProgressLine() { finish(); }

  void update(uint32_t done, uint32_t total) {
    // A total of 0 would divide by zero below.
    if (!enabled_ || total == 0) return;
    // The delay holds back only the first line; once shown_ is set the clock is no longer asked.
    if (!shown_ && std::chrono::steady_clock::now() - start_ < delay_) return;
    // Widened before multiplying: 50 million samples times 100 is 5 billion, which does not fit in
    // 32 bits.
    const int percent = static_cast<int>(uint64_t{done} * 100 / total);
    if (!terminal_) {
      // Rounded down to a tenth, so 37 gives 30. A jump from 8 to 34 percent prints 30 only, and 0
      // is never printed because lastPercent_ starts there.
      const int step = percent / 10 * 10;
      if (step <= lastPercent_) return;
      lastPercent_ = step;
      std::fprintf(stderr, "modhost: running %s: %d%%\n", label_.c_str(), step);
      std::fflush(stderr);
      return;
    }
    // Rewrites only when the whole number changes, however often the run reports.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    shown_ = true;
    std::fprintf(stderr, "\rmodhost: running %s: %3d%%", label_.c_str(), percent);
    std::fflush(stderr);
  }

  void finish() {
    if (!shown_) return;
    // Goes back to the first column and erases to the end of the line.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    // Makes a second call do nothing, so the destructor may follow an explicit finish().
    shown_ = false;
  }

 private:
  std::string label_;
  // Must stay declared before enabled_, whose initializer reads it: members are initialized in
  // order of declaration, not in the order of the constructor's list.
  bool terminal_;
  bool enabled_;
  bool shown_ = false;  // a line on the terminal to clear
  int lastPercent_ = 0;
  std::chrono::steady_clock::duration delay_;
  std::chrono::steady_clock::time_point start_;
};

// All of standard input.
std::string readStandardInput() {
  std::ostringstream text;
  text << std::cin.rdbuf();
  // Empty input is no error here; it gives an empty text, and the parsers decide about that.
  if (std::cin.bad()) throw UsageError(kStandardInputName, "", "cannot read standard input");
  return text.str();
}

// Memory a file asks for and the machine does not have is bad input of
// that file, not a failure of modhost.
template <typename Work>
int namingMemory(const std::string& file, Work work) {
  // Gives back what work returns. Only the two exceptions below are turned into a UsageError that
  // names the file; all others pass through unchanged.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    throw UsageError(file, "",
                     "not enough memory for what the file asks for; expected a smaller run "
                     "(fewer samples, events or instances, smaller blocks)");
  } catch (const std::length_error&) {
    // Containers throw length_error for a size beyond their limit, without trying to allocate, so
    // it needs a handler beside bad_alloc.
    throw UsageError(file, "",
                     "more memory than one block of it can hold for what the file asks for; "
                     "expected a smaller run (fewer samples, events or instances, smaller blocks)");
  }
}

}  // namespace

int runListCommand(bool json) {
  const std::vector<Deliverable> found = findDeliverables();
  if (json) {
    // The ordered kind keeps the keys as they are written below: name, form, module, path. With
    // nothing found it prints an empty array and no note, so a reader of the JSON always gets
    // valid JSON.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Deliverable& deliverable : found) {
      list.push_back({{"name", deliverable.name},
                      {"form", formName(deliverable.library->form())},
                      {"module", deliverable.library->descriptor().name},
                      {"path", deliverable.path}});
    }
    std::cout << list.dump(2) << "\n";
    return 0;
  }
  // Finding nothing is no failure: the note names the folders searched, and the status is still 0.
  if (found.empty()) {
    std::string folders;
    for (const std::string& folder : moduleSearchFolders()) folders += " " + folder;
    std::fprintf(stderr, "modhost: no deliverables found in:%s\n", folders.c_str());
    return 0;
  }
  // The least widths of the name and module columns. Longer entries widen them: names of 4 and 11
  // characters give a column of 11.
  size_t nameWidth = 4;
  size_t moduleWidth = 6;
  for (const Deliverable& deliverable : found) {
    nameWidth = std::max(nameWidth, deliverable.name.size());
    moduleWidth = std::max(moduleWidth, deliverable.library->descriptor().name.size());
  }
  for (const Deliverable& deliverable : found) {
    const ModuleDescriptor& descriptor = deliverable.library->descriptor();
    // The * widths are read as int, which is why the size_t values are cast. The path comes last
    // and is not padded, as its length varies most freely.
    std::printf("%-*s  %-7s  %-*s  %s\n", static_cast<int>(nameWidth), deliverable.name.c_str(),
                formName(deliverable.library->form()), static_cast<int>(moduleWidth),
                descriptor.name.c_str(), deliverable.path.c_str());
  }
  return 0;
}

namespace {

// The width of the terminal standard output goes to; 100 where it is none.
size_t outputWidth() {
#if defined(_WIN32)
  // Left and Right are both visible columns, so 0 and 79 make a width of 80.
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console) != 0)
    return static_cast<size_t>(console.srWindow.Right - console.srWindow.Left + 1);
#else
  winsize size{};
  // A terminal may report 0 columns when it does not know its size; that is treated like no
  // terminal and gives 100.
  if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
#endif
  return 100;
}

}  // namespace

int runInfoCommand(const std::string& module, bool json) {
  const ModuleInfo info = readModuleInfo(module);
  if (json) {
    std::cout << moduleInfoJson(info).dump(2) << "\n";
  } else {
    // The width shapes the text form only; the JSON above is the same wherever it goes.
    std::cout << moduleInfoText(info, outputWidth());
  }
  return 0;
}

namespace {

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "modhost: warning: %s\n", warning.c_str());
  }
}

void printWrittenNotes(const WrittenFiles& written, bool quiet) {
  if (written.mediaFilesSkipped && !quiet) {
    std::fprintf(stderr,
                 "modhost: this build writes no WAV or MIDI files; trace.json holds the run "
                 "(with --inline, every recorded sample)\n");
  }
  // Unlike the note above, this ignores quiet, because it tells of messages that are missing from
  // the output.
  if (written.skippedMidi > 0) {
    // Names the one file where there is one, either the single MIDI output or the only entry of
    // the list. With two or more files it names the folder, since the count does not say which
    // file lost messages.
    const std::string files = !written.midi.empty()       ? written.midi
                              : written.midis.size() == 1 ? written.midis.front()
                                                          : "the MIDI files in " + written.folder;
    std::fprintf(stderr,
                 "modhost: warning: %d MIDI messages were no valid MIDI and are not in %s\n",
                 written.skippedMidi, files.c_str());
  }
}

// Zero takes the plural too: "0 wires".
const char* plural(size_t count) { return count == 1 ? "" : "s"; }

// SIGINT and SIGTERM set a flag the run looks at between blocks; a second
// one ends the process at once (the handler gives the signal back its default).
std::atomic<bool> stopRequested{false};
// A signal handler may use an atomic only if it is lock-free, so a platform where it is not fails
// to build.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
  stopRequested.store(true);
  std::signal(signal, SIG_DFL);
}

class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers are set. The other way round, a signal arriving between the two
    // steps would be wiped out.
    stopRequested.store(false);
    previousInterrupt_ = std::signal(SIGINT, onStopSignal);
    previousTerminate_ = std::signal(SIGTERM, onStopSignal);
  }
  ~StopSignals() {
    // Puts back whatever was set before, also undoing the default that onStopSignal may have left.
    std::signal(SIGINT, previousInterrupt_);
    std::signal(SIGTERM, previousTerminate_);
  }
  // A copy would restore the old handlers a second time, and possibly while the first object still
  // needs its own.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*previousInterrupt_)(int) = SIG_DFL;
  void (*previousTerminate_)(int) = SIG_DFL;
};

// A run that shows its progress on `progress`.
RunOptions showingProgress(ProgressLine& progress) {
  RunOptions runOptions;
  runOptions.stop = &stopRequested;
  // Holds a reference to the progress line, which must therefore outlive the returned options.
  runOptions.progress = [&progress](uint32_t done, uint32_t total) {
    progress.update(done, total);
  };
  return runOptions;
}

// The file as messages name it and as it was read.
struct ScenarioSource {
  std::string name;  // the path, or "<stdin>"
  std::string text;
};

RunFileOptions fileOptions(const RunCommandOptions& options) {
  // The writer gets the same stop flag as the runner, so both see one request to stop.
  return {options.inlineSamples, options.noClobber, &stopRequested};
}

int runScenarioFile(const RunCommandOptions& options, const ScenarioSource& source,
                    const std::string& folder, ProgressLine& progress) {
  // The --samples and --rate texts go in as they were given; an empty one leaves the file's own
  // value.
  const Scenario scenario =
      parseScenario(source.text, source.name, {options.samples, options.sampleRate});
  RunFileWriter writer(folder, fileOptions(options));
  runScenario(scenario, writer, showingProgress(progress));
  // Clears the percentage before the messages below go to the same terminal.
  progress.finish();

  // A scenario drives a single module, so its name is that of the first part. at() throws rather
  // than reading past the end if there is none.
  const std::string& module = writer.shape().parts.at(0).module;
  if (!options.quiet) {
    std::fprintf(stderr, "modhost: scenario %s: module %s\n", source.name.c_str(), module.c_str());
  }
  // Printed before the return for quiet, so that warnings are shown in either case.
  printWarnings(writer.end().warnings);
  const WrittenFiles& written = writer.written();
  printWrittenNotes(written, options.quiet);
  if (options.quiet) return 0;
  std::printf("%s: %u samples, %zu calls; wrote %s (%zu WAV%s%s)\n", module.c_str(),
              writer.shape().samples, written.calls, written.trace.c_str(), written.wavs.size(),
              plural(written.wavs.size()), written.midi.empty() ? "" : ", midi-out.mid");
  return 0;
}

// Takes the same steps as runScenarioFile, with a patch's instances and wires in the messages and
// a count of MIDI files instead of one fixed name.
int runPatchFile(const RunCommandOptions& options, const ScenarioSource& source,
                 const std::string& folder, ProgressLine& progress) {
  const Patch patch = parsePatch(source.text, source.name, {options.samples, options.sampleRate});
  RunFileWriter writer(folder, fileOptions(options));
  runPatch(patch, writer, showingProgress(progress));
  progress.finish();

  const RunShape& shape = writer.shape();
  if (!options.quiet) {
    std::fprintf(stderr, "modhost: patch %s: %zu instance%s, %zu wire%s\n", source.name.c_str(),
                 shape.parts.size(), plural(shape.parts.size()), shape.wires, plural(shape.wires));
  }
  printWarnings(writer.end().warnings);
  const WrittenFiles& written = writer.written();
  printWrittenNotes(written, options.quiet);
  if (options.quiet) return 0;
  // The path is cut to its stem: "songs/duo.json" is shown as "duo", while "<stdin>" has no
  // extension and stays as it is.
  std::printf(
      "patch %s: %u samples, %zu instance%s, %zu calls; wrote %s (%zu WAV%s, %zu MIDI "
      "file%s)\n",
      std::filesystem::path(source.name).stem().string().c_str(), shape.samples, shape.parts.size(),
      plural(shape.parts.size()), written.calls, written.trace.c_str(), written.wavs.size(),
      plural(written.wavs.size()), written.midis.size(), plural(written.midis.size()));
  return 0;
}

ScenarioSource readSource(const std::string& scenario) {
  // Only the name used in messages changes for "-"; from here on both kinds of source are handled
  // alike.
  if (scenario == "-") return {kStandardInputName, readStandardInput()};
  return {scenario, readScenarioText(scenario)};
}

}  // namespace

int runRunCommand(const RunCommandOptions& options) {
  // Lives for the whole command, so the earlier signal handling comes back however the function is
  // left.
  const StopSignals signals;
  const ScenarioSource source = readSource(options.scenario);
  const bool fromInput = options.scenario == "-";
  // An explicit --out wins. Otherwise "songs/duo.json" goes to out/duo, so two files of the same
  // name in different folders share one output folder.
  const std::string folder =
      !options.out.empty() ? options.out
      : fromInput          ? (std::filesystem::path("out") / "stdin").string()
                  : (std::filesystem::path("out") / std::filesystem::path(options.scenario).stem())
                        .string();
  // Made outside the try, because the handler below still has to clear its line.
  ProgressLine progress(
      fromInput ? source.name : std::filesystem::path(options.scenario).filename().string(),
      options.quiet, options.progress);
  try {
    return namingMemory(source.name, [&] {
      // The text decides, not the file name, which standard input would not have.
      if (isPatchText(source.text)) return runPatchFile(options, source, folder, progress);
      return runScenarioFile(options, source, folder, progress);
    });
  } catch (const RunInterrupted&) {
    // The progress line has to go before the message is written to the same stream.
    progress.finish();
    std::fprintf(stderr, "modhost: %s: interrupted; the run's files in %s are removed\n",
                 source.name.c_str(), folder.c_str());
    return kExitInterrupted;
  }
}

int runResolveCommand(const ResolveCommandOptions& options) {
  // The folder comes first: the resolved scenario is read back from there.
  const std::filesystem::path folder = std::filesystem::path(options.out).parent_path();
  std::error_code error;
  // A bare file name such as "resolved.json" has an empty parent path; then nothing is made and
  // the current folder is used.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  // The second test catches a path that exists but is something other than a folder; error is then
  // empty, and the message says so in words of its own.
  if (error || (!folder.empty() && !std::filesystem::is_directory(folder))) {
    throw UsageError("", "--out",
                     "cannot make the folder \"" + folder.string() +
                         "\": " + (error ? error.message() : "not a folder"));
  }
  const ScenarioSource source = readSource(options.scenario);
  ResolvedScenario resolved;
  namingMemory(source.name, [&] {
    // The output path goes along with the text, so that the result can be written to suit the
    // place it will be read from. An empty one stands for standard output.
    resolved = isPatchText(source.text)
                   ? resolvePatchText(source.text, source.name, options.out)
                   : resolveScenarioText(source.text, source.name, options.out);
    return 0;
  });
  for (const std::string& warning : resolved.warnings) {
    std::fprintf(stderr, "modhost: warning: %s\n", warning.c_str());
  }
  const std::string text = resolvedScenarioText(resolved);
  if (options.out.empty()) {
    // The resolved text goes out alone, with the warnings already on standard error, so it can be
    // piped straight into another command.
    std::cout << text << std::flush;
    // Tested after the flush above, when a full disk or a closed pipe shows in the stream's state.
    return std::cout ? kExitSuccess : kExitFailure;
  }
  std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
  file << text;
  // Closed before the test below, since the last buffered bytes are written only here and a
  // failure would otherwise go unseen. A failed open is caught by the same test.
  file.close();
  if (!file) throw RunError("cannot write \"" + options.out + "\"");
  // Printed only when a file was written; without --out it would mix with the resolved text.
  std::printf("%s: %d MIDI file%s (%zu messages), %d WAV stream%s (%zu samples); wrote %s\n",
              source.name.c_str(), resolved.midiFiles, resolved.midiFiles == 1 ? "" : "s",
              resolved.midiMessages, resolved.wavStreams, resolved.wavStreams == 1 ? "" : "s",
              resolved.wavSamples, options.out.c_str());
  return kExitSuccess;
}

}  // namespace modhost
