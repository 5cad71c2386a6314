// The randomised processing run behind the processing, buffer, output,
// floating-point and real-time checks: a series of episodes, each one
// instance opened at some sample rate and block size and driven through the
// host's scheduler for a number of blocks with random stretch cuts
// (sampleCount 0 included), status events with random values on every
// input, streams, MIDI on MIDI inputs, resume requests and transport
// changes, under a CallMonitor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "core/pin_info.h"
#include "validate/validate.h"
#include "validate/validate_call_monitor.h"

namespace modhost {

// How much the randomised checks do, by effort.
struct EffortLevel {
  int episodes = 0;              // processing episodes
  uint32_t episodeSamples = 0;   // samples an episode runs, about
  int minBlocks = 0;             // blocks per episode, at least ...
  int maxBlocks = 0;             // ... and at most
  int maxEventsPerBlock = 0;     // random events per block, at most
  int determinismEpisodes = 0;   // episodes run twice by determinism.same_seed
  int determinismBlocks = 0;     // their blocks, at most
  int openCloseCycles = 0;       // lifecycle.open_close
  int liveInstances = 0;         // lifecycle.many_instances ...
  int liveBlocks = 0;            // ... and the blocks each runs
  int independentInstances = 0;  // determinism.independent_instances ...
  int independentBlocks = 0;     // ... and the blocks each runs, at most
  int hostPinBlocks = 0;         // process.fewer_host_pins: blocks at each pin count
  int unwiredBlocks = 0;         // process.unwired_pins: blocks with each pin unwired
  int extremeEpisodes = 0;       // process.extremes: episodes at extreme rates and block sizes
  uint32_t longRunSamples = 0;   // process.extremes: the run without events
};

EffortLevel effortLevel(Effort effort);

struct EpisodePlan {
  uint64_t seed = 0;
  float sampleRate = 44100.0f;
  int32_t blockSize = 64;
  int32_t blocks = 1;
  // Blocks are cut at random points beyond their event clocks, now and then
  // at one twice (a call with sampleCount 0); false: the scheduler's own
  // stretches only, as in a run.
  bool randomCuts = true;
  bool damaged = false;  // inputs also carry NaN and infinities
  // Audio inputs that declare a range keep to it (half the episodes of a
  // module that has such inputs), so that what a module promises within its
  // ranges is looked at in long runs too.
  bool withinRanges = false;
  int maxEventsPerBlock = 4;
  std::optional<TransportState> transport;
  std::vector<std::string> unconnected;
  std::optional<int32_t> hostPinCount;  // InstanceOptions::hostPinCount
  bool recordOutputs = true;            // false: the host records no output (a long run)

  std::string describe() const;  // "44100 Hz, 20 blocks of 64, random cuts"
};

// The episodes of one run: the edges of the sample-rate and block-size
// ranges first, then random ones, a damaged one last.
std::vector<EpisodePlan> planEpisodes(uint64_t seed, const EffortLevel& effort,
                                      const std::vector<PinInfo>& pins);

// What the host saw of one episode, to compare two runs.
struct EpisodeRecord {
  std::vector<TraceEntry> trace;
  QueryCounts queries;
  std::vector<std::pair<std::string, std::vector<float>>> outputs;  // recorded audio outputs
  std::vector<MidiOutput> midi;
};

// "" if the records are the same (samples compared by their bits), else the
// first difference in words.
std::string firstDifference(const EpisodeRecord& a, const EpisodeRecord& b);

struct DriveCounts {
  uint64_t episodes = 0;
  uint64_t blocks = 0;
  uint64_t cutBlocks = 0;  // blocks run with cuts beyond the scheduler's own
  uint64_t samples = 0;
  uint64_t statusEvents = 0;
  uint64_t streams = 0;
  uint64_t midiEvents = 0;
  uint64_t resumes = 0;
  uint64_t transportChanges = 0;
  void merge(const DriveCounts& other);
};

struct EpisodeOutcome {
  EpisodeRecord record;
  CallFindings findings;
  DriveCounts counts;
  Findings hostErrors;       // calls the host refused ("error" trace entries)
  Findings transportWrites;  // the module wrote into the host's time information
  uint64_t unknownHostCalls = 0;
};

// One episode run a step at a time, so that several can run interleaved:
// open(), then step() until it returns false, then finish(). Each throws what
// Instance throws (RunError, UsageError).
class SteppedEpisode {
 public:
  // Makes the object (not yet open) with the monitor in its record.
  SteppedEpisode(const std::shared_ptr<Library>& library, const EpisodePlan& plan);
  ~SteppedEpisode();
  SteppedEpisode(const SteppedEpisode&) = delete;
  SteppedEpisode& operator=(const SteppedEpisode&) = delete;

  // Sets the patch values and opens the object.
  void open();
  // Runs the next block; false, doing nothing, once the plan's blocks have run.
  bool step();
  // Closes the object; what the host saw of the episode.
  EpisodeOutcome finish();
  const Instance& instance() const;
  // What the monitor found so far.
  const CallFindings& findings() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs one episode. Throws what Instance throws (RunError, UsageError).
EpisodeOutcome runEpisode(const std::shared_ptr<Library>& library, const EpisodePlan& plan);

struct StressResult {
  bool completed = false;
  std::string error;  // what stopped the run, with the episode
  std::vector<EpisodePlan> episodes;
  CallFindings findings;
  DriveCounts counts;
  Findings hostErrors;
  Findings transportWrites;
  uint64_t unknownHostCalls = 0;
  bool realTimeCounted = false;  // the interposer counted heap and lock use
};

StressResult runStress(const std::shared_ptr<Library>& library, uint64_t seed,
                       const EffortLevel& effort, const std::vector<PinInfo>& pins);

}  // namespace modhost
