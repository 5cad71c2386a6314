#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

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

// A percentage on stderr, rewritten in place; only on a terminal, and only
// once a run has taken half a second.
class ProgressLine {
 public:
  explicit ProgressLine(std::string label)
      : label_(std::move(label)),
        enabled_(isatty(STDERR_FILENO) != 0),
        start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() { finish(); }

  void update(uint32_t done, uint32_t total) {
    if (!enabled_ || total == 0) return;
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500))
      return;
    const int percent = static_cast<int>(uint64_t{done} * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    shown_ = true;
    std::fprintf(stderr, "\rmodhost: running %s: %3d%%", label_.c_str(), percent);
    std::fflush(stderr);
  }

  void finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int runListCommand() {
  const std::vector<Deliverable> found = findDeliverables();
  if (found.empty()) {
    std::string folders;
    for (const std::string& folder : moduleSearchFolders()) folders += " " + folder;
    std::fprintf(stderr, "modhost: no deliverables found in:%s\n", folders.c_str());
    return 0;
  }
  size_t nameWidth = 4;
  size_t moduleWidth = 6;
  for (const Deliverable& deliverable : found) {
    nameWidth = std::max(nameWidth, deliverable.name.size());
    moduleWidth = std::max(moduleWidth, deliverable.library->descriptor().name.size());
  }
  for (const Deliverable& deliverable : found) {
    const ModuleDescriptor& descriptor = deliverable.library->descriptor();
    std::printf("%-*s  %-7s  %-*s  %s\n", static_cast<int>(nameWidth), deliverable.name.c_str(),
                formName(deliverable.library->form()), static_cast<int>(moduleWidth),
                descriptor.name.c_str(), deliverable.path.c_str());
  }
  return 0;
}

int runInfoCommand(const std::string& module, bool json) {
  const ModuleInfo info = readModuleInfo(module);
  if (json) {
    std::cout << moduleInfoJson(info).dump(2) << "\n";
  } else {
    std::cout << moduleInfoText(info);
  }
  return 0;
}

namespace {

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "modhost: warning: %s\n", warning.c_str());
  }
}

void printWrittenNotes(const WrittenFiles& written) {
  if (written.mediaFilesSkipped) {
    std::fprintf(stderr,
                 "modhost: this build writes no WAV or MIDI files; trace.json holds the run "
                 "(with --inline, every recorded sample)\n");
  }
  if (written.skippedMidi > 0) {
    const std::string files = !written.midi.empty()       ? written.midi
                              : written.midis.size() == 1 ? written.midis.front()
                                                          : "the MIDI files in " + written.folder;
    std::fprintf(stderr,
                 "modhost: warning: %d MIDI messages were no valid MIDI and are not in %s\n",
                 written.skippedMidi, files.c_str());
  }
}

const char* plural(size_t count) { return count == 1 ? "" : "s"; }

// SIGINT and SIGTERM set a flag the run looks at between blocks; a second
// one ends the process at once (the handler gives the signal back its default).
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
  stopRequested.store(true);
  std::signal(signal, SIG_DFL);
}

class StopSignals {
 public:
  StopSignals() {
    stopRequested.store(false);
    previousInterrupt_ = std::signal(SIGINT, onStopSignal);
    previousTerminate_ = std::signal(SIGTERM, onStopSignal);
  }
  ~StopSignals() {
    std::signal(SIGINT, previousInterrupt_);
    std::signal(SIGTERM, previousTerminate_);
  }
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
  runOptions.progress = [&progress](uint32_t done, uint32_t total) {
    progress.update(done, total);
  };
  return runOptions;
}

RunFileOptions fileOptions(const RunCommandOptions& options) {
  return {options.inlineSamples, options.noClobber, &stopRequested};
}

int runScenarioFile(const RunCommandOptions& options, const std::string& text,
                    const std::string& folder, ProgressLine& progress) {
  const Scenario scenario = parseScenario(text, options.scenario);
  RunFileWriter writer(folder, fileOptions(options));
  runScenario(scenario, writer, showingProgress(progress));
  progress.finish();

  const std::string& module = writer.shape().parts.at(0).module;
  std::fprintf(stderr, "modhost: scenario %s: module %s\n", options.scenario.c_str(),
               module.c_str());
  printWarnings(writer.end().warnings);
  const WrittenFiles& written = writer.written();
  printWrittenNotes(written);
  std::printf("%s: %u samples, %zu calls; wrote %s (%zu WAV%s%s)\n", module.c_str(),
              writer.shape().samples, written.calls, written.trace.c_str(), written.wavs.size(),
              plural(written.wavs.size()), written.midi.empty() ? "" : ", midi-out.mid");
  return 0;
}

int runPatchFile(const RunCommandOptions& options, const std::string& text,
                 const std::string& folder, ProgressLine& progress) {
  const Patch patch = parsePatch(text, options.scenario);
  RunFileWriter writer(folder, fileOptions(options));
  runPatch(patch, writer, showingProgress(progress));
  progress.finish();

  const RunShape& shape = writer.shape();
  std::fprintf(stderr, "modhost: patch %s: %zu instance%s, %zu wire%s\n", options.scenario.c_str(),
               shape.parts.size(), plural(shape.parts.size()), shape.wires, plural(shape.wires));
  printWarnings(writer.end().warnings);
  const WrittenFiles& written = writer.written();
  printWrittenNotes(written);
  std::printf(
      "patch %s: %u samples, %zu instance%s, %zu calls; wrote %s (%zu WAV%s, %zu MIDI "
      "file%s)\n",
      std::filesystem::path(options.scenario).stem().string().c_str(), shape.samples,
      shape.parts.size(), plural(shape.parts.size()), written.calls, written.trace.c_str(),
      written.wavs.size(), plural(written.wavs.size()), written.midis.size(),
      plural(written.midis.size()));
  return 0;
}

}  // namespace

int runRunCommand(const RunCommandOptions& options) {
  const StopSignals signals;
  const std::string text = readScenarioText(options.scenario);
  const std::string folder =
      !options.out.empty()
          ? options.out
          : (std::filesystem::path("out") / std::filesystem::path(options.scenario).stem())
                .string();
  ProgressLine progress(std::filesystem::path(options.scenario).filename().string());
  try {
    if (isPatchText(text)) return runPatchFile(options, text, folder, progress);
    return runScenarioFile(options, text, folder, progress);
  } catch (const RunInterrupted&) {
    progress.finish();
    std::fprintf(stderr, "modhost: %s: interrupted; the run's files in %s are removed\n",
                 options.scenario.c_str(), folder.c_str());
    return kExitInterrupted;
  }
}

int runResolveCommand(const ResolveCommandOptions& options) {
  // The folder comes first: the resolved scenario is read back from there.
  const std::filesystem::path folder = std::filesystem::path(options.out).parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error || (!folder.empty() && !std::filesystem::is_directory(folder))) {
    throw UsageError("", "--out",
                     "cannot make the folder \"" + folder.string() +
                         "\": " + (error ? error.message() : "not a folder"));
  }
  const ResolvedScenario resolved = isPatchText(readScenarioText(options.scenario))
                                        ? resolvePatch(options.scenario, options.out)
                                        : resolveScenario(options.scenario, options.out);
  for (const std::string& warning : resolved.warnings) {
    std::fprintf(stderr, "modhost: warning: %s\n", warning.c_str());
  }
  const std::string text = resolvedScenarioText(resolved);
  if (options.out.empty()) {
    std::cout << text << std::flush;
    return std::cout ? kExitSuccess : kExitFailure;
  }
  std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw RunError("cannot write \"" + options.out + "\"");
  std::printf("%s: %d MIDI file%s (%zu messages), %d WAV stream%s (%zu samples); wrote %s\n",
              options.scenario.c_str(), resolved.midiFiles, resolved.midiFiles == 1 ? "" : "s",
              resolved.midiMessages, resolved.wavStreams, resolved.wavStreams == 1 ? "" : "s",
              resolved.wavSamples, options.out.c_str());
  return kExitSuccess;
}

}  // namespace modhost
