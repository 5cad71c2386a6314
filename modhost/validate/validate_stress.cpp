#include "validate/validate_stress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "validate/validate_fp_env.h"
#include "validate/validate_random.h"
#include "validate/validate_rt_probe.h"
#include "validate/validate_values.h"

namespace modhost {
namespace {

constexpr float kLowestRate = 8000.0f;
constexpr float kHighestRate = 192000.0f;
constexpr int32_t kLargestBlock = 4096;

bool takesValue(const PinInfo& pin) {
  switch (pin.datatype) {
    case DT_CHOICE:
    case DT_STRING:
    case DT_BOOLEAN:
    case DT_FLOAT:
    case DT_INT:
      return true;
    default:
      return false;
  }
}

// Drives one episode: each block's random events go into the host's queue
// (Instance::schedule*), and the block runs through the host's scheduler with
// the plan's random cuts, so that filling the input buffers, stream ends,
// waking an older-form module and sleep are the scheduler's, as in a run.
class EpisodeDriver {
 public:
  EpisodeDriver(Instance& instance, CallMonitor& monitor, const EpisodePlan& plan,
                EpisodeOutcome& outcome)
      : instance_(instance),
        monitor_(monitor),
        plan_(plan),
        outcome_(outcome),
        random_(plan.seed),
        older_(instance.library().form() == LibraryForm::older) {
    // Only the pins the host gives the module take events.
    for (int32_t pin = 0; pin < instance.hostPinCount(); ++pin) {
      const PinInfo& info = instance.dspPin(pin);
      if (!info.isInput()) continue;
      if (info.isAudio()) {
        audio_.push_back(&info);
      } else if (info.datatype == DT_MIDI) {
        midi_.push_back(&info);
      } else if (takesValue(info)) {
        values_.push_back(&info);
      }
    }
  }

  void open() {
    setPatchValues();
    instance_.open(plan_.sampleRate, plan_.blockSize);
    monitor_.buffersReady();
  }

  // The next block; false once the plan's blocks have all run.
  bool step() {
    if (block_ >= plan_.blocks) return false;
    const uint32_t start = instance_.clock();
    const int32_t size = instance_.blockSize();
    std::vector<int32_t> cuts;
    // The first block brings the initial statuses alone, as a patch starts.
    if (block_ > 0) {
      // The block's boundaries the driver knows of: its ends and its events' offsets.
      std::vector<int32_t> boundaries = {0, size};
      const int64_t events = random_.between(0, plan_.maxEventsPerBlock);
      for (int64_t i = 0; i < events; ++i) {
        if (const std::optional<int32_t> offset = scheduleRandomEvent(start, size)) {
          boundaries.push_back(*offset);
        }
      }
      if (plan_.randomCuts) cuts = planCuts(size, std::move(boundaries));
    }
    instance_.runBlock(cuts);
    ++outcome_.counts.blocks;
    if (!cuts.empty()) ++outcome_.counts.cutBlocks;
    outcome_.counts.samples += static_cast<uint64_t>(size);
    scanTrace();
    ++block_;
    return true;
  }

  // Takes the recordings and closes the object.
  void finish() {
    outcome_.record.outputs.clear();
    for (const std::string& name : instance_.recordedPins()) {
      outcome_.record.outputs.emplace_back(name, instance_.recorded(name));
    }
    instance_.close();
    scanTrace();
    outcome_.record.trace = instance_.trace();
    outcome_.record.queries = instance_.queryCounts();
    outcome_.record.midi = instance_.midiOut();
  }

 private:
  void setPatchValues() {
    for (const PinInfo* info : values_) {
      if (random_.chance(0.7)) {
        instance_.setPin(info->name, noted(randomInputValue(random_, *info, plan_.damaged), *info));
      }
    }
    for (const PinInfo* info : audio_) {
      if (random_.chance(0.7)) {
        instance_.setPin(info->name, PinValue::number(randomAudioSample(*info)));
      }
    }
  }

  // Host-refused calls and writes into the time information, from the trace
  // entries made since the last look.
  void scanTrace() {
    const std::vector<TraceEntry>& trace = instance_.trace();
    for (; traceSeen_ < trace.size(); ++traceSeen_) {
      const TraceEntry& entry = trace[traceSeen_];
      switch (entry.call) {
        case Call::error:
          outcome_.hostErrors.add("clock " + std::to_string(entry.hostClock) + ": " + entry.text);
          break;
        case Call::transportWritten:
          outcome_.transportWrites.add("clock " + std::to_string(entry.hostClock));
          break;
        case Call::unknown:
          ++outcome_.unknownHostCalls;
          break;
        default:
          break;
      }
    }
  }

  // Schedules one random event at a random clock of the block starting at
  // `start`; its block offset, or none for a transport change (which takes
  // effect at a block start, splitting no block).
  std::optional<int32_t> scheduleRandomEvent(uint32_t start, int32_t size) {
    const auto offset = static_cast<int32_t>(random_.between(0, size - 1));
    const uint32_t at = start + static_cast<uint32_t>(offset);
    switch (randomKind(plan_.transport.has_value())) {
      case EventKind::value: {
        const PinInfo& info = *random_.pick(values_);
        instance_.schedule(at, info.name,
                           noted(randomInputValue(random_, info, plan_.damaged), info));
        ++outcome_.counts.statusEvents;
        break;
      }
      case EventKind::audio: {
        const PinInfo& info = *random_.pick(audio_);
        if (random_.chance(0.4)) {
          // Short streams: some end in this block, some run on into later
          // ones, where a later change may replace their end.
          const auto length = static_cast<size_t>(random_.logUniform(1, 2 * int64_t{size} + 1));
          std::vector<float> samples = randomStream(random_, info, length, plan_.damaged);
          for (float& sample : samples) noted(sample = bounded(sample, info), info);
          instance_.scheduleStream(at, info.name, std::move(samples));
          ++outcome_.counts.streams;
        } else if (random_.chance(0.3)) {
          instance_.schedule(at, info.name, PinValue::volts(10.0 * randomAudioSample(info)));
        } else {
          instance_.schedule(at, info.name, PinValue::number(randomAudioSample(info)));
        }
        ++outcome_.counts.statusEvents;
        break;
      }
      case EventKind::midi:
        instance_.scheduleMidi(at, random_.pick(midi_)->name, randomMidiMessage(random_));
        ++outcome_.counts.midiEvents;
        break;
      case EventKind::transport: {
        TransportChange change;
        change.playing = random_.chance(0.6);
        if (random_.chance(0.3)) change.tempo = random_.real(30.0, 300.0);
        if (random_.chance(0.2)) change.ppq = random_.real(0.0, 64.0);
        instance_.scheduleTransport(at, change);
        ++outcome_.counts.transportChanges;
        return std::nullopt;
      }
      case EventKind::resume:
        instance_.scheduleResume(at, static_cast<int32_t>(random_.between(0, 1)));
        ++outcome_.counts.resumes;
        break;
    }
    return offset;
  }

  // The kind of a random event, among those the module has inputs for:
  // values 4, audio 3, MIDI 3, transport 1 (with a transport), resume 1.
  enum class EventKind { value, audio, midi, transport, resume };
  EventKind randomKind(bool transport) {
    const int64_t values = values_.empty() ? 0 : 4;
    const int64_t audio = audio_.empty() ? 0 : 3;
    const int64_t midi = midi_.empty() ? 0 : 3;
    const int64_t changes = transport ? 1 : 0;
    int64_t pick = random_.between(0, values + audio + midi + changes);
    if ((pick -= values) < 0) return EventKind::value;
    if ((pick -= audio) < 0) return EventKind::audio;
    if ((pick -= midi) < 0) return EventKind::midi;
    if ((pick -= changes) < 0) return EventKind::transport;
    return EventKind::resume;
  }

  // Cuts beyond the scheduler's own: up to three random points, and now and
  // then one boundary twice (a per-block call with sampleCount 0 there),
  // picked among the block's ends, its events' offsets and those points. The
  // older form's calls are cut at the events' offsets too, so that its kit
  // also finds events due at a call's first sample.
  std::vector<int32_t> planCuts(int32_t size, std::vector<int32_t> boundaries) {
    std::vector<int32_t> cuts;
    if (older_) {
      for (int32_t offset : boundaries) {
        if (offset > 0 && offset < size) cuts.push_back(offset);
      }
    }
    const int64_t extra = random_.between(0, 3);
    for (int64_t i = 0; i < extra; ++i)
      cuts.push_back(static_cast<int32_t>(random_.between(0, size)));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (random_.chance(0.3)) {
      boundaries.insert(boundaries.end(), cuts.begin(), cuts.end());
      std::sort(boundaries.begin(), boundaries.end());
      boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
      const int32_t twice = random_.pick(boundaries);
      // A cut given once falls on the boundary; once more is the call of length 0.
      const auto position = std::lower_bound(cuts.begin(), cuts.end(), twice);
      const bool cutThere = position != cuts.end() && *position == twice;
      cuts.insert(position, cutThere ? size_t{1} : size_t{2}, twice);
    }
    return cuts;
  }

  // A sample drawn for an audio input, as the episode keeps to ranges, noted.
  float randomAudioSample(const PinInfo& pin) {
    return noted(bounded(randomSample(random_, pin, plan_.damaged), pin), pin);
  }

  // Outputs need not be finite once an input carried NaN or an infinity, or
  // an audio input a value beyond the range its pin declares (the values it
  // expects: a filter driven past its stable band may grow without bound).
  float noted(float sample, const PinInfo& pin) {
    if (!std::isfinite(sample) || beyondRange(sample, pin)) monitor_.requireFiniteOutputs(false);
    return sample;
  }
  PinValue noted(PinValue value, const PinInfo& pin) {
    if (value.kind() != PinValue::Kind::text && value.kind() != PinValue::Kind::boolean) {
      noted(static_cast<float>(value.asNumber()), pin);
    }
    return value;
  }
  // A sample drawn for an audio input, kept to the input's declared range in
  // an episode that keeps to ranges (the draws stay the same either way).
  float bounded(float sample, const PinInfo& pin) const {
    if (!plan_.withinRanges || !pin.isAudio() || !pin.range || !std::isfinite(sample)) {
      return sample;
    }
    const auto low = static_cast<float>(std::min(pin.range->lower, pin.range->upper) / 10.0);
    const auto high = static_cast<float>(std::max(pin.range->lower, pin.range->upper) / 10.0);
    return std::clamp(sample, low, high);
  }
  static bool beyondRange(float sample, const PinInfo& pin) {
    if (!pin.isAudio() || !pin.range) return false;
    const auto low = static_cast<float>(std::min(pin.range->lower, pin.range->upper) / 10.0);
    const auto high = static_cast<float>(std::max(pin.range->lower, pin.range->upper) / 10.0);
    return sample < low || sample > high;
  }

  Instance& instance_;
  CallMonitor& monitor_;
  const EpisodePlan& plan_;
  EpisodeOutcome& outcome_;
  Random random_;
  bool older_;
  std::vector<const PinInfo*> audio_;
  std::vector<const PinInfo*> values_;
  std::vector<const PinInfo*> midi_;
  size_t traceSeen_ = 0;
  int32_t block_ = 0;  // blocks run
};

std::string rateText(float rate) {
  const auto whole = static_cast<int64_t>(rate);
  if (static_cast<float>(whole) == rate) return std::to_string(whole);
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(rate));
  return text;
}

}  // namespace

EffortLevel effortLevel(Effort effort) {
  switch (effort) {
    case Effort::quick:
      return {8, 4000, 6, 48, 4, 2, 16, 50, 20, 3, 3, 24, 3, 4, 6, 10'000'000};
    case Effort::normal:
      return {32, 48000, 8, 480, 6, 6, 64, 50, 20, 4, 4, 160, 6, 8, 12, 10'000'000};
    case Effort::thorough:
      return {64, 128000, 12, 1500, 8, 8, 160, 200, 40, 8, 6, 480, 12, 16, 24, 10'000'000};
  }
  return {};
}

std::string EpisodePlan::describe() const {
  std::string text = rateText(sampleRate) + " Hz, " + std::to_string(blocks) + " blocks of " +
                     std::to_string(blockSize) + ", " +
                     (randomCuts ? "random cuts" : "no extra cuts");
  if (damaged) text += ", non-finite inputs";
  if (withinRanges) text += ", inputs within their ranges";
  if (hostPinCount) text += ", " + std::to_string(*hostPinCount) + " host pins";
  return text;
}

std::vector<EpisodePlan> planEpisodes(uint64_t seed, const EffortLevel& effort,
                                      const std::vector<PinInfo>& pins) {
  Random random(seed);
  std::vector<EpisodePlan> plans;
  const bool rangedAudioInputs = std::any_of(pins.begin(), pins.end(), [](const PinInfo& pin) {
    return pin.isAudio() && pin.direction == DR_IN && pin.range.has_value();
  });
  auto randomRate = [&random]() {
    static const std::vector<float> common = {11025.0f, 22050.0f, 44100.0f, 48000.0f,
                                              88200.0f, 96000.0f, 176400.0f};
    return random.chance(0.5) ? random.pick(common)
                              : static_cast<float>(random.between(8000, 192000));
  };
  auto randomBlock = [&random]() {
    return static_cast<int32_t>(random.logUniform(1, kLargestBlock));
  };
  for (int i = 0; i < effort.episodes; ++i) {
    EpisodePlan plan;
    plan.seed = random.next();
    plan.maxEventsPerBlock = effort.maxEventsPerBlock;
    // The edges first: lowest and highest rate, smallest and largest block.
    plan.sampleRate = i == 0 ? kLowestRate : i == 1 ? kHighestRate : randomRate();
    plan.blockSize = i == 2 ? 1 : i == 3 ? kLargestBlock : randomBlock();
    if (i == 3 || (i > 3 && random.chance(1.0 / 3.0))) plan.randomCuts = false;
    plan.damaged = i == effort.episodes - 1 && effort.episodes > 4;
    plan.withinRanges = rangedAudioInputs && !plan.damaged && i % 2 == 1;
    const uint32_t wanted = (effort.episodeSamples + static_cast<uint32_t>(plan.blockSize) - 1) /
                            static_cast<uint32_t>(plan.blockSize);
    plan.blocks =
        static_cast<int32_t>(std::clamp<int64_t>(wanted, effort.minBlocks, effort.maxBlocks));
    if (random.chance(0.8)) {
      TransportState transport;
      transport.playing = random.chance(0.5);
      transport.tempo = random.real(40.0, 240.0);
      transport.numerator = static_cast<int32_t>(random.between(2, 7));
      transport.denominator = random.chance(0.7) ? 4 : 8;
      transport.ppq = random.chance(0.5) ? 0.0 : random.real(0.0, 512.0);
      plan.transport = transport;
    }
    for (const PinInfo& pin : pins) {
      if (pin.isDsp() && !pin.repeatedCopy && random.chance(0.1))
        plan.unconnected.push_back(pin.name);
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::string firstDifference(const EpisodeRecord& a, const EpisodeRecord& b) {
  const size_t calls = std::min(a.trace.size(), b.trace.size());
  for (size_t i = 0; i < calls; ++i) {
    if (a.trace[i] == b.trace[i]) continue;
    return "trace entry " + std::to_string(i) + " differs (" + callName(a.trace[i].call) +
           " at clock " + std::to_string(a.trace[i].hostClock) + " vs " +
           callName(b.trace[i].call) + " at clock " + std::to_string(b.trace[i].hostClock) + ")";
  }
  if (a.trace.size() != b.trace.size()) {
    return "the traces hold " + std::to_string(a.trace.size()) + " and " +
           std::to_string(b.trace.size()) + " entries";
  }
  if (!(a.queries == b.queries)) return "the counted queries differ";
  if (a.outputs.size() != b.outputs.size()) return "different outputs were recorded";
  for (size_t pin = 0; pin < a.outputs.size(); ++pin) {
    const auto& [name, samples] = a.outputs[pin];
    const std::vector<float>& other = b.outputs[pin].second;
    if (samples.size() != other.size()) {
      return "output \"" + name + "\" has " + std::to_string(samples.size()) + " and " +
             std::to_string(other.size()) + " samples";
    }
    for (size_t i = 0; i < samples.size(); ++i) {
      if (std::memcmp(&samples[i], &other[i], sizeof(float)) != 0) {
        return "output \"" + name + "\" differs at clock " + std::to_string(i) + " (" +
               std::to_string(samples[i]) + " vs " + std::to_string(other[i]) + ")";
      }
    }
  }
  if (a.midi != b.midi) return "the MIDI output differs";
  return {};
}

void DriveCounts::merge(const DriveCounts& other) {
  episodes += other.episodes;
  blocks += other.blocks;
  cutBlocks += other.cutBlocks;
  samples += other.samples;
  statusEvents += other.statusEvents;
  streams += other.streams;
  midiEvents += other.midiEvents;
  resumes += other.resumes;
  transportChanges += other.transportChanges;
}

struct SteppedEpisode::State {
  EpisodePlan plan;
  EpisodeOutcome outcome;
  std::optional<Instance> instance;
  std::optional<CallMonitor> monitor;
  std::optional<EpisodeDriver> driver;
};

SteppedEpisode::SteppedEpisode(const std::shared_ptr<Library>& library, const EpisodePlan& plan)
    : state_(std::make_unique<State>()) {
  state_->plan = plan;
  // The process-wide tables, as in a real host: a module keeps pointers into
  // them as long as its library is loaded, which outlives any one episode.
  InstanceOptions options;
  options.transport = plan.transport;
  options.unconnected = plan.unconnected;
  options.hostPinCount = plan.hostPinCount;
  if (!plan.recordOutputs) options.record = std::vector<std::string>{};

  // Making the object and describing its pins happen before the monitor can
  // sit in the record: their environment is compared as a whole.
  const FpEnvironment before = readFpEnvironment();
  state_->instance.emplace(library, options);
  const FpEnvironment after = readFpEnvironment();
  if (!sameFpEnvironment(before, after)) {
    state_->outcome.findings.fpEnvironment.add("makeModule and the pin descriptions: " +
                                               describeFpChange(before, after));
    restoreFpEnvironment(before);
  }
  state_->monitor.emplace(*state_->instance, state_->outcome.findings);
  state_->driver.emplace(*state_->instance, *state_->monitor, state_->plan, state_->outcome);
}

SteppedEpisode::~SteppedEpisode() = default;

void SteppedEpisode::open() { state_->driver->open(); }

bool SteppedEpisode::step() { return state_->driver->step(); }

EpisodeOutcome SteppedEpisode::finish() {
  state_->driver->finish();
  state_->outcome.counts.episodes = 1;
  return std::move(state_->outcome);
}

const Instance& SteppedEpisode::instance() const { return *state_->instance; }

const CallFindings& SteppedEpisode::findings() const { return state_->outcome.findings; }

EpisodeOutcome runEpisode(const std::shared_ptr<Library>& library, const EpisodePlan& plan) {
  SteppedEpisode episode(library, plan);
  episode.open();
  while (episode.step()) {
  }
  return episode.finish();
}

StressResult runStress(const std::shared_ptr<Library>& library, uint64_t seed,
                       const EffortLevel& effort, const std::vector<PinInfo>& pins) {
  StressResult result;
  result.episodes = planEpisodes(seed, effort, pins);
  result.realTimeCounted = realTimeProbe() != nullptr;
  for (size_t i = 0; i < result.episodes.size(); ++i) {
    const EpisodePlan& plan = result.episodes[i];
    try {
      EpisodeOutcome outcome = runEpisode(library, plan);
      result.findings.merge(outcome.findings);
      result.counts.merge(outcome.counts);
      result.hostErrors.merge(outcome.hostErrors);
      result.transportWrites.merge(outcome.transportWrites);
      result.unknownHostCalls += outcome.unknownHostCalls;
    } catch (const std::exception& error) {
      result.error =
          "episode " + std::to_string(i + 1) + " (" + plan.describe() + "): " + error.what();
      return result;
    }
  }
  result.completed = true;
  return result;
}

}  // namespace modhost
