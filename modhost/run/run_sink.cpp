/*
 * Drives a run block by block and moves what each instance produced into a sink, here one that
 * keeps it all in memory. runBlocks alternates running a block with draining it, and drainInstance
 * passes an instance's samples, calls and MIDI on before clearing them. RunCollector builds its
 * result's skeleton in start, appends to it by part and output index, and adds the closing data in
 * finish. The take methods then move the result out, so they come last.
 */
#include "run/run_sink.h"

#include <algorithm>

namespace modhost {

void RunCollector::start(const RunShape& shape) {
  result_ = PatchRunResult{};
  result_.path = shape.path;
  result_.sampleRate = shape.sampleRate;
  result_.blockSize = shape.blockSize;
  result_.samples = shape.samples;
  result_.wires = shape.wires;
  result_.order = shape.order;
  for (const RunPart& part : shape.parts) {
    PatchInstanceResult& instance = result_.instances.emplace_back();
    instance.name = part.name;
    instance.recordedMidi = part.recordedMidi;
    RunResult& run = instance.run;
    run.module = part.module;
    run.sampleRate = shape.sampleRate;
    run.blockSize = shape.blockSize;
    run.samples = shape.samples;
    for (const std::string& pin : part.outputs) {
      RecordedOutput& output = run.outputs.emplace_back();
      output.pin = pin;
      // Every sample of the run is kept: one allocation, not a doubling series.
      output.samples.reserve(shape.samples);
    }
  }
}

// The span is copied, since drainInstance makes the instance forget its recording right after. An
// index that start did not set up throws std::out_of_range.
void RunCollector::samples(size_t part, size_t output, std::span<const float> samples) {
  std::vector<float>& kept = result_.instances.at(part).run.outputs.at(output).samples;
  kept.insert(kept.end(), samples.begin(), samples.end());
}

void RunCollector::calls(size_t part, std::span<const TraceEntry> calls) {
  std::vector<TraceEntry>& kept = result_.instances.at(part).run.calls;
  kept.insert(kept.end(), calls.begin(), calls.end());
}

void RunCollector::midi(size_t part, std::span<const MidiOutput> midi) {
  std::vector<MidiOutput>& kept = result_.instances.at(part).run.midi;
  kept.insert(kept.end(), midi.begin(), midi.end());
}

void RunCollector::finish(const RunEnd& end) {
  for (size_t i = 0; i < result_.instances.size() && i < end.parts.size(); ++i) {
    RunResult& run = result_.instances[i].run;
    run.gui = end.parts[i].gui;
    run.queries = end.parts[i].queries;
    run.warnings = end.parts[i].warnings;
  }
  result_.warnings = end.warnings;
}

RunResult RunCollector::takeScenario() {
  RunResult result = std::move(result_.instances.at(0).run);
  // The run-wide list replaces the part's own warnings, which finish stored.
  result.warnings = std::move(result_.warnings);
  return result;
}

PatchRunResult RunCollector::takePatch() { return std::move(result_); }

void runBlocks(uint32_t samples, int32_t blockSize, const std::function<void()>& runBlock,
               const std::function<void()>& drain, const RunOptions& options) {
  const auto size = static_cast<uint64_t>(blockSize);
  // Rounds up to whole blocks: 1000 samples in blocks of 256 give 4 blocks, 1024 clocks. blockSize
  // must be above zero.
  const uint64_t blocks = (uint64_t{samples} + size - 1) / size;
  // Tests the rounded-up total, so a count that itself fits in 32 bits can still be refused.
  if (blocks * size > UINT32_MAX) {
    throw UsageError("", "samples", "the run goes past the last sample clock (2^32 - 1)");
  }
  uint64_t done = 0;
  for (uint64_t block = 0; block < blocks; ++block) {
    runBlock();
    drain();
    done += size;
    if (options.progress)
      options.progress(static_cast<uint32_t>(std::min<uint64_t>(done, samples)), samples);
    // Looked at after the last block too, so a stop set then still throws.
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
      throw RunInterrupted();
  }
}

void drainInstance(Instance& instance, size_t part, uint32_t samples, RunSink& sink) {
  const uint32_t from = instance.recordedFrom();
  const size_t recordings = instance.recordingCount();
  // Once `from` reaches `samples`, the unsigned subtraction below would wrap; calls and MIDI are
  // still handed on.
  for (size_t i = 0; i < recordings && from < samples; ++i) {
    const std::span<const float> recorded = instance.recordingView(i);
    // Cuts the last block's excess: with 1000 samples and `from` at 768, 232 of 256 are kept.
    sink.samples(part, i, recorded.first(std::min<size_t>(recorded.size(), samples - from)));
  }
  instance.forgetRecorded();
  if (!instance.trace().empty()) sink.calls(part, instance.trace());
  instance.forgetCalls();
  if (!instance.midiOut().empty()) sink.midi(part, instance.midiOut());
  instance.clearMidiOut();
}

}  // namespace modhost
