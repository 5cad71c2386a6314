// `modhost run`: trace.json in the documented format, one 32-bit float WAV
// per recorded output (unsafe characters of the pin name replaced by '_'),
// midi-out.mid when the module sent MIDI, and --inline samples that read back
// exactly. A build without media files (SE_HAVE_MEDIA_FILES 0) writes
// trace.json alone, says so, and refuses WAV and MIDI inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "core/instance.h"
#include "modhost_test_support.h"

#if SE_HAVE_MEDIA_FILES
#include <smf.h>
#include <sndfile.h>
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using modhost_test::filesIn;
using modhost_test::PrintTo;
using modhost_test::quoted;
using modhost_test::readJson;
using modhost_test::TempFolder;
using modhost_test::withoutRunNote;

const std::map<std::string, std::string> kModulePath = {{"MODHOST_PATH", MODHOST_TEST_BIN_DIR}};

// A float as trace.json writes it: a number, or "nan", "inf", "-inf".
float floatOf(const Json& value) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<float>::infinity();
    if (text == "-inf") return -std::numeric_limits<float>::infinity();
    ADD_FAILURE() << "unexpected text " << text;
    return 0.0f;
  }
  return static_cast<float>(value.get<double>());
}

// Same float, bit for bit (any NaN matches any NaN).
bool sameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

void expectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                       const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_TRUE(sameFloat(actual[i], expected[i]))
        << what << " sample " << i << ": " << actual[i] << " vs " << expected[i];
  }
}

std::vector<float> inlineSamples(const Json& output) {
  std::vector<float> samples;
  for (const Json& sample : output.at("samples")) samples.push_back(floatOf(sample));
  return samples;
}

void appendLittleEndian(std::string& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendBigEndian(std::string& bytes, uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A mono 32-bit float WAV file, byte by byte (no library needed).
std::string floatWavBytes(const std::vector<float>& samples, uint32_t sampleRate) {
  const auto dataSize = static_cast<uint32_t>(4 * samples.size());
  std::string bytes = "RIFF";
  appendLittleEndian(bytes, 36 + dataSize, 4);
  bytes += "WAVEfmt ";
  appendLittleEndian(bytes, 16, 4);
  appendLittleEndian(bytes, 3, 2);  // IEEE float
  appendLittleEndian(bytes, 1, 2);  // channels
  appendLittleEndian(bytes, sampleRate, 4);
  appendLittleEndian(bytes, 4 * sampleRate, 4);  // bytes per second
  appendLittleEndian(bytes, 4, 2);               // bytes per frame
  appendLittleEndian(bytes, 32, 2);              // bits per sample
  bytes += "data";
  appendLittleEndian(bytes, dataSize, 4);
  for (float sample : samples) appendLittleEndian(bytes, std::bit_cast<uint32_t>(sample), 4);
  return bytes;
}

// A Standard MIDI File with one track (tempo 120, the default) holding
// three-byte channel messages at pulse positions given in order.
std::string midiFileBytes(uint32_t pulsesPerQuarter,
                          const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& messages) {
  std::string track;
  uint32_t last = 0;
  auto appendEvent = [&track, &last](uint32_t pulses, const std::vector<uint8_t>& event) {
    uint32_t delta = pulses - last;
    last = pulses;
    std::string quantity(1, static_cast<char>(delta & 0x7F));  // variable-length, last byte first
    while ((delta >>= 7) != 0) quantity.insert(0, 1, static_cast<char>(0x80 | (delta & 0x7F)));
    track += quantity;
    for (uint8_t byte : event) track += static_cast<char>(byte);
  };
  for (const auto& [pulses, message] : messages) appendEvent(pulses, message);
  appendEvent(last, {0xFF, 0x2F, 0x00});  // end of track
  std::string bytes = "MThd";
  appendBigEndian(bytes, 6, 4);
  appendBigEndian(bytes, 0, 2);  // format 0
  appendBigEndian(bytes, 1, 2);  // one track
  appendBigEndian(bytes, pulsesPerQuarter, 2);
  bytes += "MTrk";
  appendBigEndian(bytes, static_cast<uint32_t>(track.size()), 4);
  return bytes + track;
}

// The probe, with MIDI to echo and values that need every digit.
std::string probeScenario() {
  return R"({
    "module": )" +
         quoted(modhost_test::testModulePath("probe")) + R"(,
    "sampleRate": 48000, "blockSize": 64, "samples": 200,
    "pins": { "Choice": "Five" },
    "events": [
      { "at": 3, "pin": "In", "stream": [0.1, 0.333333343, 1.00000012, 3.40282347e38,
                                          1.4e-45, -0.0, 123456.789, "nan", "-inf", 16777216.0] },
      { "at": 20, "pin": "MIDI In", "midi": [144, 60, 100] },
      { "at": 150, "pin": "MIDI In", "midi": [176, 7, 64] }
    ]})";
}

TEST(RunCommand, WritesTraceWavsAndMidiFile) {
  TempFolder folder;
  const std::string scenario = folder.write("probe run.json", probeScenario());
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out, "--inline"}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one line: " << run.out;
  EXPECT_NE(run.out.find("probe"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("trace.json"), std::string::npos) << run.out;
  EXPECT_EQ(withoutRunNote(run.err, "modhost: scenario " + scenario + ": module probe"), "")
      << "nothing to warn about";

  const Json trace = readJson(out + "/trace.json");
  ASSERT_TRUE(trace.is_object());
  for (const char* key :
       {"module", "sampleRate", "blockSize", "samples", "calls", "outputs", "gui", "validation"}) {
    EXPECT_TRUE(trace.contains(key)) << key;
  }
  EXPECT_EQ(trace["module"], "probe");
  EXPECT_EQ(trace["sampleRate"], 48000);
  EXPECT_EQ(trace["blockSize"], 64);
  EXPECT_EQ(trace["samples"], 200);
  EXPECT_TRUE(trace["validation"].is_null());
  EXPECT_TRUE(trace["gui"].is_null()) << "the probe's GUI side declares no pins";

  // Calls: every entry has a clock and a call; statuses and MIDI their fields.
  ASSERT_TRUE(trace["calls"].is_array());
  std::vector<Json> midi;
  size_t statuses = 0;
  for (const Json& call : trace["calls"]) {
    ASSERT_TRUE(call.contains("clock") && call["clock"].is_number_unsigned()) << call;
    ASSERT_TRUE(call.contains("call") && call["call"].is_string()) << call;
    if (call["call"] == "sendStatus") {
      ++statuses;
      EXPECT_EQ(call["pin"], "Stretch Clock");
      EXPECT_EQ(call["status"], "STREAM_RUNNING");
      EXPECT_FALSE(call.contains("value")) << "an audio output has no value";
    }
    if (call["call"] == "sendMidi") {
      EXPECT_EQ(call["pin"], "MIDI Out");
      const auto message = call["message"].get<uint32_t>();
      ASSERT_EQ(call["bytes"].size(), 3u) << call;
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(call["bytes"][i], (message >> (8 * i)) & 0xFF);
      midi.push_back(call);
    }
  }
  EXPECT_EQ(statuses, 1u) << "the answer to Choice's initial status";
  // Initial statuses of In, Choice, Sleep; In's stream start and end; two messages.
  ASSERT_EQ(midi.size(), 7u);
  EXPECT_EQ(midi[5]["clock"], 20);
  EXPECT_EQ(midi[5]["bytes"], (Json{0x91, 3, 60}));
  EXPECT_EQ(midi[6]["clock"], 150);
  EXPECT_EQ(midi[6]["bytes"], (Json{0x91, 3, 7}));

  // Outputs: one WAV each, named after the pin, holding the inline samples
  // (without media files: the inline samples alone).
  const std::map<std::string, std::string> wavNames = {{"Stretch Clock", "Stretch_Clock.wav"},
                                                       {"Stretch Length", "Stretch_Length.wav"},
                                                       {"Copy", "Copy.wav"},
                                                       {"Quarter Notes", "Quarter_Notes.wav"},
                                                       {"Sample Position", "Sample_Position.wav"}};
  ASSERT_TRUE(trace["outputs"].is_object());
  EXPECT_EQ(trace["outputs"].size(), wavNames.size());
  for ([[maybe_unused]] const auto& [pin, wav] : wavNames) {
    ASSERT_TRUE(trace["outputs"].contains(pin)) << pin;
    const Json& output = trace["outputs"][pin];
    EXPECT_EQ(inlineSamples(output).size(), 200u) << pin;
#if SE_HAVE_MEDIA_FILES
    EXPECT_EQ(output["wav"], wav);
    const modhost_test::WavRead read = modhost_test::readWavFile(out + "/" + wav);
    EXPECT_EQ(read.channels, 1);
    EXPECT_EQ(read.sampleRate, 48000);
    EXPECT_EQ(read.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << "32-bit float WAV";
    expectSameSamples(read.samples, inlineSamples(output), pin);
#else
    EXPECT_FALSE(output.contains("wav")) << pin;
#endif
  }

  // The stream's values survive both files exactly.
  const std::vector<float> copy = inlineSamples(trace["outputs"]["Copy"]);
  const std::vector<float> stream = {0.1f,
                                     0.333333343f,
                                     1.00000012f,
                                     3.40282347e38f,
                                     1.4e-45f,
                                     -0.0f,
                                     123456.789f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::infinity(),
                                     16777216.0f};
  expectSameSamples(std::vector<float>(copy.begin() + 3, copy.begin() + 13), stream, "stream");
  EXPECT_EQ(trace["outputs"]["Copy"]["samples"][10], "nan");
  EXPECT_EQ(trace["outputs"]["Copy"]["samples"][11], "-inf");

#if SE_HAVE_MEDIA_FILES
  // midi-out.mid: one track at 960 pulses per quarter note holding the
  // messages of the trace, at their clocks' times.
  ASSERT_TRUE(fs::exists(out + "/midi-out.mid"));
  EXPECT_EQ(trace["midiOut"], "midi-out.mid");
  smf_t* smf = smf_load((out + "/midi-out.mid").c_str());
  ASSERT_NE(smf, nullptr);
  EXPECT_EQ(smf->format, 0);
  EXPECT_EQ(smf->number_of_tracks, 1);
  EXPECT_EQ(smf->ppqn, 960);
  smf_delete(smf);
  const std::vector<modhost_test::MidiRead> file =
      modhost_test::readMidiChannelMessages(out + "/midi-out.mid");
  ASSERT_EQ(file.size(), midi.size());
  for (size_t i = 0; i < file.size(); ++i) {
    std::vector<uint8_t> bytes;
    for (const Json& byte : midi[i]["bytes"]) bytes.push_back(byte.get<uint8_t>());
    EXPECT_EQ(file[i].bytes, bytes) << i;
    const double seconds = midi[i]["clock"].get<double>() / 48000.0;
    EXPECT_NEAR(file[i].seconds, seconds, 0.5 / 1920.0 + 1e-9) << i;
  }
#else
  EXPECT_FALSE(trace.contains("midiOut"));
  EXPECT_EQ(filesIn(out), std::set<std::string>{"trace.json"}) << "no WAV, no midi-out.mid";
#endif
}

// Without --inline the trace names the WAVs only; a fractional sample rate
// is kept in the trace and rounded for the WAV files.
TEST(RunCommand, WithoutInlineNoSamplesInTheTrace) {
  TempFolder folder;
  std::string text = probeScenario();
  text.replace(text.find("48000"), 5, "22050.6");
  const std::string scenario = folder.write("s.json", text);
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out")}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json trace = readJson(folder.file("out/trace.json"));
  EXPECT_EQ(static_cast<float>(trace["sampleRate"].get<double>()), 22050.6f);
  ASSERT_EQ(trace["outputs"].size(), 5u);
  for (const auto& [pin, output] : trace["outputs"].items()) {
    EXPECT_FALSE(output.contains("samples")) << pin;
#if SE_HAVE_MEDIA_FILES
    const std::string wav = folder.file("out/" + output["wav"].get<std::string>());
    ASSERT_TRUE(fs::exists(wav)) << pin;
    const modhost_test::WavRead read = modhost_test::readWavFile(wav);
    EXPECT_EQ(read.sampleRate, 22051) << pin;
    EXPECT_EQ(read.samples.size(), 200u) << pin;
#else
    EXPECT_FALSE(output.contains("wav")) << pin;
#endif
  }
#if !SE_HAVE_MEDIA_FILES
  EXPECT_EQ(withoutRunNote(run.err, "modhost: scenario " + scenario + ": module probe"), "");
  EXPECT_EQ(filesIn(folder.file("out")), std::set<std::string>{"trace.json"});
#endif
}

// trace.json holds one line per call and one per output.
TEST(RunCommand, TraceFileHasOneLinePerCallAndOutput) {
  TempFolder folder;
  const std::string scenario = folder.write("s.json", probeScenario());
  const modhost_test::ProcessResult run = modhost_test::runModhost(
      {"run", scenario, "--out", folder.file("out"), "--inline"}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = modhost_test::readFile(folder.file("out/trace.json"));
  const Json trace = Json::parse(text);

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto section = [&](const std::string& opening) {
    std::vector<Json> entries;
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& candidate) {
      return candidate.find(opening) != std::string::npos;
    });
    if (line == lines.end()) {
      ADD_FAILURE() << "no line with " << opening;
      return entries;
    }
    for (++line; line != lines.end(); ++line) {
      std::string entry = *line;
      entry.erase(0, entry.find_first_not_of(' '));
      if (entry.starts_with("]") || entry.starts_with("}")) break;
      if (entry.ends_with(",")) entry.pop_back();
      // An output's line is `"name": {...}`: make it an object to parse it.
      if (entry.starts_with("\"")) entry = "{" + entry + "}";
      try {
        entries.push_back(Json::parse(entry));
      } catch (const Json::parse_error&) {
        ADD_FAILURE() << "not one entry per line: " << *line;
        break;
      }
    }
    return entries;
  };
  const std::vector<Json> calls = section("\"calls\": [");
  ASSERT_EQ(calls.size(), trace["calls"].size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], trace["calls"][i]) << i;
  const std::vector<Json> outputs = section("\"outputs\": {");
  ASSERT_EQ(outputs.size(), trace["outputs"].size());
  for (const Json& output : outputs) {
    ASSERT_EQ(output.size(), 1u) << output;
    const auto entry = output.begin();  // (items() of a temporary would dangle)
    EXPECT_EQ(entry.value(), trace["outputs"][entry.key()]) << entry.key();
  }
}

// Warnings go to stderr and leave the exit status at 0.
TEST(RunCommand, WarningsKeepExitStatusZero) {
  TempFolder folder;
  const std::string scenario = folder.write("w.json", R"({
    "module": )" + quoted(modhost_test::testModulePath("probe")) +
                                                          R"(,
    "blockSize": 64, "samples": 100, "pins": { "Choice": 4 },
    "events": [ { "at": 127, "pin": "MIDI In", "midi": [144, 1, 1] },
                { "at": 128, "pin": "MIDI In", "midi": [144, 2, 1] } ] })");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", folder.file("out")}, kModulePath);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(
      withoutRunNote(run.err, "modhost: scenario " + scenario + ": module probe"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("modhost: warning: ")) << line;
  EXPECT_NE(run.err.find("Choice"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("events[1]"), std::string::npos) << "the event past the last block";
  EXPECT_EQ(run.err.find("events[0]"), std::string::npos) << "127 is in the last block";

  // The event in the last block (past "samples") was delivered, the later one not.
  const Json trace = readJson(folder.file("out/trace.json"));
  std::vector<uint32_t> echoed;
  for (const Json& call : trace["calls"]) {
    if (call["call"] == "sendMidi" && call["bytes"][0] == 0x91) echoed.push_back(call["clock"]);
  }
  EXPECT_EQ(echoed, (std::vector<uint32_t>{127}));
}

// MIDI that is no channel message stays in the trace but not in the MIDI
// file, with a warning; the run still succeeds.
TEST(RunCommand, MidiFileLeavesOutSystemMessages) {
  TempFolder folder;
  const std::string scenario = folder.write("older.json", R"({
    "module": )" + quoted(modhost_test::testModulePath("older_probe")) +
                                                              R"(,
    "sampleRate": 48000, "blockSize": 64, "samples": 128,
    "events": [ { "at": 10, "pin": "MIDI In", "midi": [248] },
                { "at": 90, "pin": "MIDI In", "midi": [144, 60, 100] } ] })");
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string err =
      withoutRunNote(run.err, "modhost: scenario " + scenario + ": module older_probe");
#if SE_HAVE_MEDIA_FILES
  EXPECT_TRUE(err.starts_with("modhost: warning: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
#else
  EXPECT_EQ(err, "") << "no MIDI file, so nothing is left out of one";
#endif

  const Json trace = readJson(out + "/trace.json");
  std::vector<Json> sent;
  for (const Json& call : trace["calls"]) {
    if (call["call"] == "sendMidi") sent.push_back(call["bytes"]);
  }
  // The answer to the text's initial status, the clock message, the note.
  EXPECT_EQ(sent, (std::vector<Json>{Json{0xB0, 0, 0}, Json{248}, Json{144, 60, 100}}));

#if !SE_HAVE_MEDIA_FILES
  EXPECT_FALSE(fs::exists(out + "/midi-out.mid"));
#else
  const std::vector<modhost_test::MidiRead> file =
      modhost_test::readMidiChannelMessages(out + "/midi-out.mid");
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].bytes, (std::vector<uint8_t>{0xB0, 0, 0}));
  EXPECT_EQ(file[1].bytes, (std::vector<uint8_t>{144, 60, 100}));
  EXPECT_NEAR(file[1].seconds, 90.0 / 48000.0, 0.5 / 1920.0 + 1e-9);
#endif
}

// rate_info by name: names with '/', '(' and blanks become safe file names;
// no MIDI, no midi-out.mid; the WAVs hold what an instance records.
TEST(RunCommand, SafeWavNamesAndSamplesOfADeliverable) {
  TempFolder folder;
  const std::string scenario = folder.write("rate.json", R"({
    "module": "rate_info", "sampleRate": 44100, "blockSize": 32, "samples": 100,
    "pins": { "Output Mode": "Khz" } })");
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out, "--inline"}, kModulePath);
  ASSERT_EQ(run.status, 0) << run.err;

  modhost::Instance instance(modhost::Library::load(modhost_test::rateInfoPath()));
  instance.setPin("Output Mode", modhost::PinValue::text("Khz"));
  instance.open(44100.0f, 32);
  instance.run(100);

  const Json trace = readJson(out + "/trace.json");
  const std::map<std::string, std::string> wavNames = {
      {"Sample Rate", "Sample_Rate.wav"},
      {"1/Sample Rate", "1_Sample_Rate.wav"},
      {"Pi/Sample Rate", "Pi_Sample_Rate.wav"},
      {"Nyquist", "Nyquist.wav"},
      {"1/Nyquist", "1_Nyquist.wav"},
      {"(2Pi/SR) Pi/Nyquist", "_2Pi_SR__Pi_Nyquist.wav"},
      {"Pi", "Pi.wav"}};
  EXPECT_EQ(trace["outputs"].size(), wavNames.size());
  const std::set<std::string> files = filesIn(out);
  for ([[maybe_unused]] const auto& [pin, wav] : wavNames) {
    std::vector<float> recorded = instance.recorded(pin);
    recorded.resize(100);
#if SE_HAVE_MEDIA_FILES
    EXPECT_EQ(trace["outputs"][pin]["wav"], wav) << pin;
    EXPECT_EQ(files.count(wav), 1u) << wav;
    const std::vector<float> inWav = modhost_test::readWavFile(out + "/" + wav).samples;
    expectSameSamples(inWav, recorded, pin);
#else
    EXPECT_FALSE(trace["outputs"][pin].contains("wav")) << pin;
#endif
    expectSameSamples(inlineSamples(trace["outputs"][pin]), recorded, pin);
  }
  EXPECT_EQ(files.count("midi-out.mid"), 0u) << "no MIDI was sent";
#if SE_HAVE_MEDIA_FILES
  EXPECT_EQ(files.size(), wavNames.size() + 1) << "the WAVs and trace.json";
#else
  EXPECT_EQ(files, std::set<std::string>{"trace.json"});
#endif
  EXPECT_FALSE(trace.contains("midiOut"));
}

// A scenario's relative paths (module, WAV) are taken from its own folder,
// not the working folder of modhost.
TEST(RunCommand, RelativePathsFromTheScenariosFolder) {
  TempFolder folder;
  fs::create_directories(folder.path() / "inputs");
  fs::create_directories(folder.path() / "lib");
  // A copy of the probe in the same folder tree, so that a relative path to
  // it exists on every system (on Windows none leads to another drive).
  const fs::path probe = modhost_test::testModulePath("probe");
  const fs::path library = folder.path() / "lib" / probe.filename();
  fs::copy_file(probe, library);
  const std::string module = fs::relative(library, folder.path() / "inputs").string();
  ASSERT_EQ(module.front(), '.') << module;
  folder.write("inputs/in.wav", floatWavBytes({0.25f, 0.5f, 0.75f}, 48000));
  const std::string scenario = folder.write("inputs/s.json", R"({
    "module": )" + quoted(module) + R"(,
    "blockSize": 8, "samples": 8, "record": ["Copy"],
    "events": [ { "at": 2, "pin": "In", "stream": { "wav": "in.wav" } } ] })");
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out}, kModulePath);
#if SE_HAVE_MEDIA_FILES
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(modhost_test::readWavFile(out + "/Copy.wav").samples,
            (std::vector<float>{0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 0.75f, 0.75f, 0.75f}));
#else
  // The module was found (else the message would be about "module"); the
  // WAV, refused by this build, is named by its path in the scenario's folder.
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(": events[0].stream.wav: "), std::string::npos) << run.err;
  bool named = false;
  for (size_t open = run.err.find('"'); open != std::string::npos;
       open = run.err.find('"', open + 1)) {
    const size_t close = run.err.find('"', open + 1);
    if (close == std::string::npos) break;
    std::error_code error;
    named |= fs::equivalent(run.err.substr(open + 1, close - open - 1),
                            folder.path() / "inputs" / "in.wav", error);
    open = close;
  }
  EXPECT_TRUE(named) << run.err;
#endif
}

// WAV and MIDI inputs, written byte by byte: read where modhost reads media
// files; elsewhere the run stops before it starts, with exit status 2 and
// one line naming the scenario, the key and the file and blaming the build.
struct MediaInputCase {
  const char* name;
  const char* file;
  std::string bytes;
  std::string event;  // the scenario's only event
  const char* key;
  // What the run must show where media files are read; `trace` holds the
  // recorded "Copy" output inline.
  std::function<void(const Json& trace)> check;
};

class MediaInput : public testing::TestWithParam<MediaInputCase> {};

TEST_P(MediaInput, ReadWhereMediaFilesAreElseRefusedNamingFileAndKey) {
  const MediaInputCase& row = GetParam();
  TempFolder folder;
  folder.write(row.file, row.bytes);
  const std::string scenario = folder.write("media input.json", R"({
    "module": )" + quoted(modhost_test::testModulePath("probe")) + R"(,
    "sampleRate": 1000, "blockSize": 16, "samples": 1100, "record": ["Copy"],
    "events": [ )" + row.event + R"( ] })");
  const std::string out = folder.file("out");
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"run", scenario, "--out", out, "--inline"}, kModulePath);
#if SE_HAVE_MEDIA_FILES
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "modhost: scenario " + scenario + ": module probe\n");
  row.check(readJson(out + "/trace.json"));
#else
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  for (const std::string& text : {scenario, ": " + std::string(row.key) + ": ",
                                  std::string(row.file), std::string("this build")}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << "names " << text << ": " << run.err;
  }
  EXPECT_FALSE(fs::exists(out + "/trace.json")) << "nothing is written for refused input";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    RunCommand, MediaInput,
    testing::Values(
        MediaInputCase{
            "WavStream", "in.wav", floatWavBytes({0.25f, -0.5f, 0.75f}, 1000),
            R"({ "at": 2, "pin": "In", "stream": { "wav": "in.wav" } })", "events[0].stream.wav",
            [](const Json& trace) {
              std::vector<float> copy = inlineSamples(trace["outputs"]["Copy"]);
              copy.resize(8);
              EXPECT_EQ(copy,
                        (std::vector<float>{0.0f, 0.0f, 0.25f, -0.5f, 0.75f, 0.75f, 0.75f, 0.75f}));
            }},
        // A note on and off half a second apart at 120 BPM, from clock 10.
        MediaInputCase{"MidiFile", "phrase.mid",
                       midiFileBytes(480, {{480, {0x90, 60, 100}}, {960, {0x80, 60, 0}}}),
                       R"({ "at": 10, "pin": "MIDI In", "midiFile": "phrase.mid" })",
                       "events[0].midiFile",
                       [](const Json& trace) {
                         std::vector<uint32_t> echoed;
                         for (const Json& call : trace["calls"]) {
                           if (call["call"] == "sendMidi" && call["bytes"] == Json{0x91, 3, 60}) {
                             echoed.push_back(call["clock"]);
                           }
                         }
                         EXPECT_EQ(echoed, (std::vector<uint32_t>{510, 1010}));
                       }}),
    [](const testing::TestParamInfo<MediaInputCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
