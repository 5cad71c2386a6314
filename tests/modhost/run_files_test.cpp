// The files of `modhost run` written as the run goes: the streamed trace is
// the text of the whole run's JSON, byte for byte; files are whole or absent
// (a failed, interrupted or refused run leaves the folder as it found it);
// an earlier run's files that the new run does not write are removed, and
// only those; --no-clobber refuses; --inline that cannot fit is refused
// before the run; and a long run costs no more memory than a short one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"
#include "modhost_test_support.h"
#include "run/patch.h"
#include "run/patch_runner.h"
#include "run/run_output.h"
#include "run/run_sink.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"
#include "run/trace_json.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;
using modhost_test::filesIn;
using modhost_test::PrintTo;
using modhost_test::quoted;
using modhost_test::readFile;
using modhost_test::TempFolder;

// The probe: five audio outputs, every event echoed as MIDI.
std::string probeScenario(uint32_t samples, const std::string& extra = "") {
  // `extra` goes in right after the events array, so it must be empty or begin with a comma. The
  // stream holds values that a careless rendering would lose: a negative zero, a NaN and 16777216,
  // the last point up to which floats hold every integer. The events at 3 and 20 fall in the first
  // block of 64, the one at 150 in the third.
  return R"({
    "module": )" +
         quoted(modhost_test::testModulePath("probe")) + R"(,
    "sampleRate": 48000, "blockSize": 64, "samples": )" +
         std::to_string(samples) + R"(,
    "events": [
      { "at": 3, "pin": "In", "stream": [0.1, 0.333333343, -0.0, "nan", 16777216.0] },
      { "at": 20, "pin": "MIDI In", "midi": [144, 60, 100] },
      { "at": 150, "pin": "MIDI In", "midi": [176, 7, 64] }
    ])" + extra +
         "}";
}

// Two instances wired; the probe first in the file, run second.
std::string probePatch(uint32_t samples) {
  // The wire makes "probe" depend on "truth", which is what turns the file's order round. The
  // event at 20 falls in the first block and the one at 300 in the fifth (256 to 319), so the run
  // has to be long enough to reach it.
  return R"({
    "sampleRate": 48000, "blockSize": 64, "samples": )" +
         std::to_string(samples) + R"(,
    "instances": [
      { "name": "probe", "module": )" +
         quoted(modhost_test::testModulePath("probe")) + R"( },
      { "name": "truth", "module": )" +
         quoted(modhost_test::testModulePath("truthful")) + R"(,
        "pins": { "In": { "volts": 5 } } }
    ],
    "wires": [ { "from": "truth.Out", "to": "probe.In" } ],
    "events": [ { "at": 20, "pin": "probe.MIDI In", "midi": [144, 60, 100] },
                { "at": 300, "pin": "probe.MIDI In", "midi": [144, 62, 90] } ]
  })";
}

// Every file of a folder and its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  // Two of these maps are equal only if names and bytes both match, which is how the tests show
  // that a folder was left alone. Use it on folders without subfolders: filesIn() lists those as
  // well, and they cannot be read as files.
  std::map<std::string, std::string> contents;
  for (const std::string& name : filesIn(folder.string()))
    contents[name] = readFile((folder / name).string());
  return contents;
}

// Renders calls kept in memory as the array that a trace holds under "calls", so that the two can
// be compared as JSON.
OrderedJson callsJson(const std::vector<modhost::TraceEntry>& calls) {
  OrderedJson json = OrderedJson::array();
  for (const modhost::TraceEntry& entry : calls) json.push_back(modhost::traceEntryJson(entry));
  return json;
}

// ---- the streamed trace

struct StreamCase {
  const char* name;
  bool patch;
  // Whether the trace itself holds the samples, as with --inline.
  bool inlineSamples;
  uint32_t samples;
};

class StreamedTrace : public testing::TestWithParam<StreamCase> {};

// The trace written block by block reads as the renderer of a whole trace
// writes it (same keys, order, layout, to the byte), and holds every call
// and sample of the same run kept in memory.
TEST_P(StreamedTrace, IsTheTextOfTheWholeRunsJson) {
  // Each row is run twice in this process, first through the file writer and then into memory; the
  // rest of the test holds the files against the results in memory.
  const StreamCase& row = GetParam();
  TempFolder folder;
  const std::string file =
      folder.write("run.json", row.patch ? probePatch(row.samples) : probeScenario(row.samples));
  const std::string out = folder.file("out");
  modhost::RunFileWriter writer(out, {row.inlineSamples, false, nullptr});
  std::vector<modhost::RunResult> kept;
  if (row.patch) {
    const modhost::Patch patch = modhost::readPatch(file);
    modhost::runPatch(patch, writer);
    modhost::PatchRunResult result = modhost::runPatch(patch);
    // Collected in the order of result.instances. The comparison below pairs them by index with
    // the trace's instances, so both must list the instances in the same order.
    for (modhost::PatchInstanceResult& instance : result.instances)
      kept.push_back(std::move(instance.run));
  } else {
    const modhost::Scenario scenario = modhost::readScenario(file);
    modhost::runScenario(scenario, writer);
    kept.push_back(modhost::runScenario(scenario));
  }

  const std::string text = readFile(out + "/trace.json");
  const OrderedJson trace = OrderedJson::parse(text);
  // Rendering the parsed text again must give the same bytes, which checks key order, layout and
  // number forms at once. It needs the ordered JSON type: the plain one sorts its keys, and the
  // text would differ.
  EXPECT_EQ(modhost::traceJsonText(trace, row.patch ? 4 : 2), text);

  std::vector<const OrderedJson*> runs;
  if (row.patch) {
    EXPECT_EQ(trace["order"], OrderedJson({"truth", "probe"}));
    // These are pointers into `trace`, which therefore must not be changed while they are in use.
    for (const auto& [name, run] : trace["instances"].items()) runs.push_back(&run);
  } else {
    runs.push_back(&trace);
  }
  // The loops below index both lists with the same i, so a difference in size has to end the test
  // here.
  ASSERT_EQ(runs.size(), kept.size());
  size_t calls = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const OrderedJson& run = *runs[i];
    // The same process ran both, so only the first made the shared tables.
    OrderedJson written = run["calls"];
    OrderedJson expected = callsJson(kept[i].calls);
    // Both lists are copies, so `trace` keeps its fields. Erasing a key that a call does not have
    // does nothing.
    for (OrderedJson* list : {&written, &expected}) {
      for (OrderedJson& call : *list) call.erase("created");
    }
    EXPECT_EQ(written, expected) << "run " << i;
    calls += kept[i].calls.size();
    // Equal counts, together with the lookup by pin name below, rule out an output that only the
    // trace has.
    ASSERT_EQ(run["outputs"].size(), kept[i].outputs.size());
    for (const modhost::RecordedOutput& output : kept[i].outputs) {
      const OrderedJson& written = run["outputs"][output.pin];
      EXPECT_EQ(written.contains("samples"), row.inlineSamples) << output.pin;
      if (!row.inlineSamples) continue;
      ASSERT_EQ(written["samples"].size(), row.samples) << output.pin;
      OrderedJson expected = OrderedJson::array();
      // Compared in rendered form, because a NaN compared as a float is not equal even to itself.
      for (float sample : output.samples) expected.push_back(modhost::floatJson(sample));
      EXPECT_EQ(written["samples"], expected) << output.pin;
    }
  }
  // Without this, two empty call lists would satisfy the comparisons above.
  EXPECT_GT(calls, 10u) << "the runs make calls in several blocks";
  // The writer counts over all instances, hence the sum.
  EXPECT_EQ(writer.written().calls, calls);
#if SE_HAVE_MEDIA_FILES
  for (size_t i = 0; i < kept.size(); ++i) {
    for (const modhost::RecordedOutput& output : kept[i].outputs) {
      const std::string wav = (*runs[i])["outputs"][output.pin]["wav"];
      const std::vector<float> samples = modhost_test::readWavFile(out + "/" + wav).samples;
      // memcmp() below reads this many floats from both buffers, so the sizes must agree first.
      ASSERT_EQ(samples.size(), output.samples.size()) << wav;
      // Bytes instead of float values: this tells -0.0 from 0.0 and lets a NaN match itself.
      EXPECT_EQ(std::memcmp(samples.data(), output.samples.data(), samples.size() * sizeof(float)),
                0)
          << wav << ": the same bits";
    }
  }
#endif
  // `writer` is still alive here, so the temporaries must be gone once the run has finished, not
  // only after its destructor.
  for (const std::string& name : filesIn(out))
    EXPECT_FALSE(name.ends_with(".partial")) << name << " left in the folder";
}

// No row's length is a multiple of the block size: 1000 samples are 15 blocks of 64 and 40 over,
// 130 are two blocks and 2 over. The last, shorter block is thus part of each case.
INSTANTIATE_TEST_SUITE_P(RunFiles, StreamedTrace,
                         testing::Values(StreamCase{"Scenario", false, false, 1000},
                                         StreamCase{"ScenarioInline", false, true, 1000},
                                         StreamCase{"Patch", true, false, 1000},
                                         StreamCase{"PatchInline", true, true, 1000},
                                         StreamCase{"PartBlock", false, true, 130}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- whole or absent, through the C++ API

// Passes everything on to a writer, and fails with the block `failAt`.
class FailingSink : public modhost::RunSink {
 public:
  // Keeps only a reference, so the writer has to outlive this sink.
  FailingSink(modhost::RunSink& writer, int failAt) : writer_(writer), failAt_(failAt) {}
  void start(const modhost::RunShape& shape) override { writer_.start(shape); }
  void samples(size_t part, size_t output, std::span<const float> samples) override {
    // Blocks are counted by their first output; the other outputs do not raise the count. The
    // throw comes before the samples are passed on, so with `failAt` 10 the writer has the samples
    // of nine blocks.
    if (output == 0 && ++blocks_ == failAt_) throw modhost::RunError("injected failure");
    writer_.samples(part, output, samples);
  }
  void calls(size_t part, std::span<const modhost::TraceEntry> calls) override {
    writer_.calls(part, calls);
  }
  void midi(size_t part, std::span<const modhost::MidiOutput> midi) override {
    writer_.midi(part, midi);
  }
  void finish(const modhost::RunEnd& end) override { writer_.finish(end); }

 private:
  modhost::RunSink& writer_;
  int failAt_;
  int blocks_ = 0;
};

// Ends a run early in three ways over a folder that already holds a finished run: by an exception
// from the sink, by a stop during the run and by a stop at its end. Each writer has a scope of its
// own, so its destructor has run before the folder is compared.
TEST(RunFiles, AFailedOrStoppedRunLeavesTheFolderAsItWas) {
  TempFolder folder;
  const std::string out = folder.file("out");
  const modhost::Scenario earlier =
      modhost::readScenario(folder.write("a.json", probeScenario(500)));
  {
    modhost::RunFileWriter writer(out);
    modhost::runScenario(earlier, writer);
  }
  // Written before the snapshot, so the comparisons also show that cleaning up spares a file no
  // run wrote.
  folder.write("out/notes.txt", "the user's own\n");
  const std::map<std::string, std::string> before = contentsOf(out);
  // Without an earlier trace in the folder there would be nothing that a failed run could wrongly
  // replace.
  ASSERT_TRUE(before.count("trace.json"));

  // Longer than the earlier run and recording a single output, so any of its files moved into
  // place would change the folder's contents.
  const modhost::Scenario scenario =
      modhost::readScenario(folder.write("b.json", probeScenario(5000, R"(, "record": ["Copy"])")));
  {
    modhost::RunFileWriter writer(out);
    // 5000 samples make 79 blocks, so block 10 fails well inside the run, with output already
    // written.
    FailingSink failing(writer, 10);
    EXPECT_THROW(modhost::runScenario(scenario, failing), modhost::RunError);
  }
  EXPECT_EQ(contentsOf(out), before) << "the failed run's temporaries removed, nothing replaced";

  std::atomic<bool> stop{false};
  modhost::RunOptions options;
  options.stop = &stop;
  // Progress counts samples, so the flag goes up after ten blocks of 64 and the run has to notice
  // it before its end.
  options.progress = [&stop](uint32_t done, uint32_t) { stop.store(done >= 640); };
  {
    modhost::RunFileWriter writer(out);
    EXPECT_THROW(modhost::runScenario(scenario, writer, options), modhost::RunInterrupted);
  }
  EXPECT_EQ(contentsOf(out), before) << "the stopped run's temporaries removed";

  // Stopped once every block ran: the files are complete but not moved in.
  std::atomic<bool> late{true};
  {
    // The flag is up from the start but is given to the writer alone; the run gets no options, so
    // nothing stops its blocks.
    modhost::RunFileWriter writer(out, {false, false, &late});
    EXPECT_THROW(modhost::runScenario(scenario, writer), modhost::RunInterrupted);
  }
  EXPECT_EQ(contentsOf(out), before);
}

// ---- an earlier run's files

#if SE_HAVE_MEDIA_FILES
const std::set<std::string> kProbeFiles = {"trace.json",        "Copy.wav",
                                           "Stretch_Clock.wav", "Stretch_Length.wav",
                                           "Quarter_Notes.wav", "Sample_Position.wav",
                                           "midi-out.mid"};

// Describes the folder that a second run finds: the files of a first probe run, with its trace
// kept or replaced by `trace`.
struct EarlierCase {
  const char* name;
  std::string trace;           // "": the earlier run's own
  bool again;                  // the same run again; else rate_info recording "Pi"
  std::set<std::string> left;  // of the earlier run's files, besides what the new run writes
};

class EarlierRun : public testing::TestWithParam<EarlierCase> {};

// Runs the probe, may swap its trace for the row's, adds files that no run wrote, then runs again
// into the same folder. Both the names left and the bytes of the added files are checked, since a
// file could also be lost by being overwritten.
TEST_P(EarlierRun, OnlyFilesItsTraceNamesAreRemoved) {
  const EarlierCase& row = GetParam();
  TempFolder folder;
  const std::string out = folder.file("out");
  const std::string probe = folder.write("probe.json", probeScenario(300));
  ASSERT_EQ(modhost_test::runModhost({"run", probe, "--out", out}).status, 0);
  // The rows' `left` sets are parts of this set, so it has to be exact before anything is removed.
  ASSERT_EQ(filesIn(out), kProbeFiles);
  // This is the trace that the second run finds, so it alone decides which files count as the
  // earlier run's.
  if (!row.trace.empty()) folder.write("out/trace.json", row.trace);
  folder.write("out/notes.txt", "mine\n");
  // Has the extension of a run's file but is named by none of the traces, so the extension alone
  // must not be enough to remove it.
  folder.write("out/mine.wav", "not a WAV file\n");
  folder.write("outside.wav", "beside the folder\n");
  fs::create_directory(folder.path() / "out" / "sub");
  folder.write("out/sub/x.wav", "in a folder below\n");

  const std::string rate = folder.write("rate.json", R"({
    "module": )" + quoted(modhost_test::rateInfoPath()) + R"(,
    "sampleRate": 48000, "blockSize": 64, "samples": 300, "record": ["Pi"] })");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", row.again ? probe : rate, "--out", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // What may remain is the row's leftovers, the files added by hand and the new run's own.
  // filesIn() lists "sub" by name but not what is in it, so x.wav is read separately below.
  std::set<std::string> expected = row.left;
  expected.insert({"trace.json", "notes.txt", "mine.wav", "sub"});
  if (row.again) {
    expected.insert(kProbeFiles.begin(), kProbeFiles.end());
  } else {
    expected.insert("Pi.wav");
  }
  EXPECT_EQ(filesIn(out), expected);
  EXPECT_EQ(readFile(folder.file("outside.wav")), "beside the folder\n");
  EXPECT_EQ(readFile(folder.file("out/sub/x.wav")), "in a folder below\n");
  EXPECT_EQ(readFile(folder.file("out/mine.wav")), "not a WAV file\n");
  EXPECT_EQ(readFile(folder.file("out/notes.txt")), "mine\n");
  EXPECT_EQ(modhost_test::readWavFile(folder.file(row.again ? "out/Copy.wav" : "out/Pi.wav"))
                .samples.size(),
            300u)
      << "the new run's file";
}

INSTANTIATE_TEST_SUITE_P(
    RunFiles, EarlierRun,
    testing::Values(
        EarlierCase{"ItsOwnTrace", "", false, {}}, EarlierCase{"SameRunAgain", "", true, {}},
        // The user's JSON named trace.json: no modhost trace, nothing removed.
        EarlierCase{"NotATrace", R"({"outputs": {"x": {"wav": "Copy.wav"}}})", false, kProbeFiles},
        EarlierCase{"NotJson", "{ half", false, kProbeFiles},
        // A trace naming files outside the folder or of other kinds: only
        // the WAV and MIDI files in the folder itself go.
        EarlierCase{"NamesOutsideOrForeign",
                    R"({"module": "probe", "calls": [], "outputs": {
                          "a": {"wav": "../outside.wav"}, "b": {"wav": "sub/x.wav"},
                          "c": {"wav": "notes.txt"}, "d": {"wav": "Quarter_Notes.wav"}},
                        "midiOut": "midi-out.mid", "gui": null, "validation": null})",
                    false,
                    {"Copy.wav", "Stretch_Clock.wav", "Stretch_Length.wav", "Sample_Position.wav"}},
        // A patch's trace: each instance's files.
        EarlierCase{"PatchTrace",
                    R"({"sampleRate": 48000, "blockSize": 64, "samples": 1, "order": ["a", "b"],
                        "instances": {
                          "a": {"module": "m", "calls": [], "outputs": {"Out": {"wav": "Copy.wav"}},
                                "gui": null, "validation": null},
                          "b": {"module": "m", "calls": [], "outputs": {},
                                "midiOut": {"MIDI Out": "midi-out.mid"},
                                "gui": null, "validation": null}}})",
                    false,
                    {"Stretch_Clock.wav", "Stretch_Length.wav", "Quarter_Notes.wav",
                     "Sample_Position.wav"}}),
    [](const testing::TestParamInfo<EarlierCase>& info) { return std::string(info.param.name); });
#endif

struct ClobberCase {
  const char* name;
  std::string file;  // put in the folder first; "" for none
  // Whether the run must refuse; if not, it has to succeed with the file still in the folder.
  bool refused;
};

class NoClobber : public testing::TestWithParam<ClobberCase> {};

// A row puts at most one file in the folder, so the message can be compared whole, with the name
// of that file in it.
TEST_P(NoClobber, RefusesAFolderHoldingWhatTheRunWrites) {
  const ClobberCase& row = GetParam();
  TempFolder folder;
  const std::string out = folder.file("out");
  // Made for every row, so the "Empty" row shows that a folder which merely exists is no reason to
  // refuse.
  fs::create_directory(out);
  if (!row.file.empty()) folder.write("out/" + row.file, "before\n");
  const std::map<std::string, std::string> before = contentsOf(out);
  const std::string scenario = folder.write("s.json", probeScenario(200));
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out, "--no-clobber"});
  if (!row.refused) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(out + "/trace.json"));
    return;
  }
  EXPECT_EQ(run.status, 2) << run.err;
  // The file holds only "before", yet trace.json is reported as an earlier run's trace: here the
  // name decides, not the content.
  EXPECT_EQ(run.err,
            "modhost: " + out + ": --no-clobber: the folder holds \"" + row.file + "\", " +
                (row.file == "trace.json" ? "an earlier run's trace" : "a file this run writes") +
                "; expected a folder without it, or a run without --no-clobber\n");
  EXPECT_EQ(contentsOf(out), before);
}

INSTANTIATE_TEST_SUITE_P(
    RunFiles, NoClobber,
    testing::Values(ClobberCase{"Empty", "", false}, ClobberCase{"OtherFiles", "notes.txt", false},
                    ClobberCase{"Trace", "trace.json", true}
#if SE_HAVE_MEDIA_FILES
                    ,
                    ClobberCase{"Wav", "Copy.wav", true}, ClobberCase{"Midi", "midi-out.mid", true}
#endif
                    ),
    [](const testing::TestParamInfo<ClobberCase>& info) { return std::string(info.param.name); });

// Five outputs of 2147483647 samples are over ten thousand million numbers, so the refusal must
// come from an estimate made beforehand; a run that started would not end in reasonable time.
TEST(RunFiles, InlineThatCannotFitIsRefusedBeforeTheRun) {
  TempFolder folder;
  const std::string scenario = folder.write("huge.json", probeScenario(2147483647));
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out, "--inline"});
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string start =
      "modhost: " + scenario +
      ": samples: 2147483647 samples of 5 recorded outputs with --inline need about ";
  // The comparison stops before the estimated size, so a change in how it is worked out does not
  // break the test.
  EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
  EXPECT_NE(run.err.find("a run without --inline"), std::string::npos) << run.err;
  // The test does not create this folder, so finding it would mean that the run had begun to
  // write.
  EXPECT_FALSE(fs::exists(out)) << "refused before anything is written";
}

// ---- child processes: signals, a full disk, memory

#if !defined(_WIN32)
struct Child {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  long maxRssKb = 0;
  std::string err;
};

// Runs modhost with `args`, its stderr into a file; `limitBytes` (if > 0)
// caps the size of any file it writes, as a full disk would (SIGXFSZ
// ignored, so the write fails with EFBIG); `whileRunning` is called with the
// child's pid until it returns false.
Child runChild(const std::vector<std::string>& args, const TempFolder& folder,
               rlim_t limitBytes = 0, const std::function<bool(pid_t)>& whileRunning = nullptr) {
  // Lies in the test's own folder beside the run's output folder, so it does not show up when that
  // one is listed.
  const std::string errFile = folder.file("stderr.txt");
  const pid_t pid = fork();
  // Only the child comes in here. It changes its own streams and limits, while those of the test
  // process stay as they are.
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (limitBytes > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Both the limit and the ignored signal carry over through execv(), so they apply to modhost
      // itself. The limit holds for each file separately, not for their sum.
      const rlimit limit{limitBytes, limitBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    // execv() takes pointers to writable characters, so the program name and arguments are copied
    // into strings that live until the call. The list has to end with a null pointer.
    std::string program = MODHOST_EXE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv() failed. _exit() skips the exit handlers and stream buffers copied
    // from the test process, which would otherwise run or be written twice. The parent sees 127 as
    // the exit status.
    _exit(127);
  }
  Child child;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return child;
  }
  int status = 0;
  rusage usage{};
  if (whileRunning) {
    // With WNOHANG the call returns 0 while the child runs. Once it has ended, the call returns
    // its pid, fills in `status` and `usage`, and the loop ends.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      if (!whileRunning(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // If the loop has already collected the child, this call fails and leaves `status` and `usage`
  // as the loop's wait set them. With no callback, or after one that returned false, this is the
  // call that waits for the child's end.
  if (wait4(pid, &status, 0, &usage) < 0 && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    ADD_FAILURE() << "wait4 failed";
  }
  // The exit code means something only for a child that exited, and the signal number only for one
  // that a signal ended, so each has a value for the other case.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  child.maxRssKb = usage.ru_maxrss;
  child.err = readFile(errFile);
  fs::remove(errFile);
  return child;
}

class StopSignal : public testing::TestWithParam<int> {};

// The callback watches for the temporary trace, sends the signal once and then keeps polling until
// the child ends.
TEST_P(StopSignal, StopsTheRunRemovesItsFilesAndExits130) {
  TempFolder folder;
  // Long enough that it is still running when the signal comes.
  const std::string scenario = folder.write("long.json", probeScenario(2000000000));
  const std::string out = folder.file("out");
  bool sent = false;
  const auto started = std::chrono::steady_clock::now();
  const Child child = runChild({"run", scenario, "--out", out}, folder, 0, [&](pid_t pid) {
    // The temporary trace shows that the run has opened its files; a signal sent earlier could
    // find nothing to clean up. The pause lets some blocks be written first.
    if (!sent && fs::exists(out + "/.trace.json.partial")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, GetParam());
      sent = true;
    }
    // A run that ignores the signal would hang the test. SIGKILL cannot be ignored, and returning
    // false leaves the last wait to runChild().
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the run did not stop";
      return false;
    }
    return true;
  });
  // False if the child ended before its temporary trace was seen; the checks below would then say
  // nothing about signals.
  ASSERT_TRUE(sent);
  // The same status for both signals, and an exit of the program's own: a child killed by the
  // signal would show -1 here and the signal's number in the message.
  EXPECT_EQ(child.status, 130) << child.err << " signal " << child.signal;
  EXPECT_EQ(child.err,
            "modhost: " + scenario + ": interrupted; the run's files in " + out + " are removed\n");
  EXPECT_EQ(filesIn(out), std::set<std::string>{}) << "no file, no temporary";
}

INSTANTIATE_TEST_SUITE_P(RunFiles, StopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

#if SE_HAVE_MEDIA_FILES
struct FullDiskCase {
  const char* name;
  bool inlineSamples;
  // In bytes, for each file the child writes.
  rlim_t limit;
  const char* failing;  // the file named
};

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

// A WAV file that cannot grow (the samples of 20000 clocks are 80 kB), or a
// trace that cannot (with --inline it is several times the WAV files).
TEST_P(FullDisk, FailsNamingTheFileAndLeavesNothing) {
  const FullDiskCase& row = GetParam();
  TempFolder folder;
  const std::string scenario = folder.write("s.json", probeScenario(20000));
  const std::string out = folder.file("out");
  fs::create_directory(out);
  // Put there before the run, so that the last check tells removing the run's files from emptying
  // the folder.
  folder.write("out/notes.txt", "mine\n");
  std::vector<std::string> args = {"run", scenario, "--out", out};
  if (row.inlineSamples) args.push_back("--inline");
  const Child child = runChild(args, folder, row.limit);
  EXPECT_EQ(child.status, 1) << child.err;
  const std::string named = "modhost: cannot write \"" + out + "/" + row.failing + "\": ";
  // Only the start is fixed, up to the file's name; the system's reason follows and is looked for
  // separately.
  EXPECT_EQ(child.err.substr(0, named.size()), named) << child.err;
  EXPECT_NE(child.err.find("File too large"), std::string::npos) << child.err;
  EXPECT_EQ(filesIn(out), std::set<std::string>{"notes.txt"});
}

// A WAV file here has 80000 bytes of samples, so a limit of 40000 stops it half way. At 120000 the
// WAV files fit, but the trace with --inline has to hold 100000 numbers, which take at least
// 200000 bytes with their separators.
INSTANTIATE_TEST_SUITE_P(RunFiles, FullDisk,
                         testing::Values(FullDiskCase{"Wav", false, 40000, "Stretch_Clock.wav"},
                                         FullDiskCase{"Trace", true, 120000, "trace.json"}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) {
                           return std::string(info.param.name);
                         });
#endif

// Every output of the probe recorded for three minutes at 48 kHz, against
// one second of the same: the peak resident memory stays that of the short
// run (within 1.2x and 4 MB), while the files grow.
TEST(RunFiles, ALongRunCostsTheMemoryOfAShortOne) {
  // The two runs differ only in length, 48000 samples against 8640000, so more memory in the
  // second can come only from something that grows with the run.
  TempFolder folder;
  const std::string shortRun = folder.write("short.json", probeScenario(48000));
  const std::string longRun = folder.write("long.json", probeScenario(3 * 60 * 48000));
  const Child small = runChild({"run", shortRun, "--out", folder.file("short")}, folder);
  ASSERT_EQ(small.status, 0) << small.err;
  const Child large = runChild({"run", longRun, "--out", folder.file("long")}, folder);
  ASSERT_EQ(large.status, 0) << large.err;
#if SE_HAVE_MEDIA_FILES
  // Four bytes a sample and 80 bytes besides: 34560080 in all.
  EXPECT_EQ(fs::file_size(folder.file("long/Copy.wav")), 3u * 60 * 48000 * 4 + 80)
      << "every sample written";
#endif
  // A short run of 20000 kB allows 28096 kB for the long one. The fixed 4096 kB absorbs small
  // variations between processes, while keeping the five outputs in memory would add over 170000
  // kB and fail clearly.
  EXPECT_LE(large.maxRssKb, small.maxRssKb * 12 / 10 + 4096)
      << "peak resident memory, kB: " << large.maxRssKb << " against " << small.maxRssKb;
  fs::remove_all(folder.file("long"));
}
#endif

}  // namespace
