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
constexpr int32_t kDropped = -2;  // PlannedEvent::pin of an event not to deliver
constexpr size_t kNotResumed = static_cast<size_t>(-1);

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

// One audio input as the direct driver keeps it: a held value, or a stream
// that started at some clock and ends with a static change to its last sample.
struct AudioInput {
  int32_t pin = -1;
  const PinInfo* info = nullptr;
  float value = 0.0f;
  std::vector<float> stream;
  uint32_t streamStart = 0;
  uint64_t streamId = 0;  // 0: no stream

  float at(uint32_t clock) const {
    if (streamId == 0) return value;
    const size_t k = std::min<size_t>(clock - streamStart, stream.size() - 1);
    return stream[k];
  }
  uint32_t streamEnd() const { return streamStart + static_cast<uint32_t>(stream.size()); }
};

// An event the direct driver delivers at a block offset.
struct PlannedEvent {
  enum class Kind { value, audioValue, streamStart, streamEnd, midi, resume };
  int32_t offset = 0;
  Kind kind = Kind::value;
  int32_t pin = -1;
  PinValue value;
  float sample = 0.0f;
  std::vector<float> stream;  // streamStart
  uint64_t streamId = 0;      // streamStart, streamEnd
  uint32_t message = 0;       // midi
  int32_t argument = 0;       // resume
};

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
        AudioInput input;
        input.pin = pin;
        input.info = &info;
        audio_.push_back(std::move(input));
      } else if (info.datatype == DT_MIDI) {
        midi_.push_back(pin);
      } else if (takesValue(info)) {
        values_.push_back(pin);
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
    if (block_ == 0) {
      // The first block through the host's scheduler: the initial statuses
      // arrive as a real host delivers them when a patch starts.
      scheduledBlock(false);
    } else {
      const bool callPending = callsQueued_ && latestCall_ >= scheduledEnd_;
      if (plan_.driving == EpisodePlan::Driving::scheduled || callPending || random_.chance(0.1)) {
        scheduledBlock(true);
      } else {
        directBlock();
      }
    }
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
    for (int32_t pin : values_) {
      if (random_.chance(0.7)) {
        const PinInfo& info = instance_.dspPin(pin);
        instance_.setPin(info.name, noted(randomInputValue(random_, info, plan_.damaged), info));
      }
    }
    for (AudioInput& input : audio_) {
      if (random_.chance(0.7)) {
        instance_.setPin(
            input.info->name,
            PinValue::number(
                noted(bounded(randomSample(random_, *input.info, plan_.damaged), *input.info),
                      *input.info)));
      }
      input.value = instance_.pinValue(input.info->name).real;
    }
  }

  // Host-refused calls, writes into the time information and calls the
  // module queued for later, from the trace entries made since the last look.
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
        case Call::addEvent:
          callsQueued_ = true;
          latestCall_ = std::max(latestCall_, entry.at);
          break;
        default:
          break;
      }
    }
  }

  void countBlock(bool scheduled) {
    ++outcome_.counts.blocks;
    if (scheduled) ++outcome_.counts.scheduledBlocks;
    outcome_.counts.samples += static_cast<uint64_t>(instance_.blockSize());
  }

  // ------------------------------------------------------- scheduled ---

  void scheduledBlock(bool withEvents) {
    const uint32_t start = instance_.clock();
    const auto size = static_cast<uint32_t>(instance_.blockSize());
    const uint32_t end = start + size;
    if (withEvents) {
      // Awake after a resume of the direct driver's: the host hears of it.
      if (instance_.sleeping() && !asleep()) instance_.scheduleResume(start, 0);
      // After direct blocks, the driver's audio values become the host's again.
      if (lastBlockDirect_) {
        for (AudioInput& input : audio_) {
          const float value = input.at(start);
          input.streamId = 0;
          input.value = value;
          instance_.schedule(start, input.info->name, PinValue::number(value));
        }
      }
      const int64_t events = random_.between(0, plan_.maxEventsPerBlock);
      for (int64_t i = 0; i < events; ++i) scheduleRandomEvent(start, end);
    }
    instance_.runBlock();
    lastBlockDirect_ = false;
    countBlock(true);
    scheduledEnd_ = end;
    scanTrace();
    for (AudioInput& input : audio_) {
      input.streamId = 0;
      input.value = instance_.pinValue(input.info->name).real;
    }
  }

  void scheduleRandomEvent(uint32_t start, uint32_t end) {
    const auto at = static_cast<uint32_t>(random_.between(start, end - 1));
    switch (randomKind(plan_.transport.has_value())) {
      case EventKind::value: {
        const PinInfo& info = instance_.dspPin(random_.pick(values_));
        instance_.schedule(at, info.name,
                           noted(randomInputValue(random_, info, plan_.damaged), info));
        ++outcome_.counts.statusEvents;
        return;
      }
      case EventKind::audio: {
        const AudioInput& input = random_.pick(audio_);
        // A stream ends within the block, so that the block leaves no stream behind.
        if (end - at >= 2 && random_.chance(0.5)) {
          const auto length = static_cast<size_t>(random_.between(1, end - at - 1));
          std::vector<float> samples = randomStream(random_, *input.info, length, plan_.damaged);
          for (float& sample : samples) noted(sample = bounded(sample, *input.info), *input.info);
          instance_.scheduleStream(at, input.info->name, std::move(samples));
          ++outcome_.counts.streams;
        } else if (random_.chance(0.3)) {
          const float sample = noted(
              bounded(randomSample(random_, *input.info, plan_.damaged), *input.info), *input.info);
          instance_.schedule(at, input.info->name, PinValue::volts(10.0 * sample));
        } else {
          const float sample = noted(
              bounded(randomSample(random_, *input.info, plan_.damaged), *input.info), *input.info);
          instance_.schedule(at, input.info->name, PinValue::number(sample));
        }
        ++outcome_.counts.statusEvents;
        return;
      }
      case EventKind::midi:
        instance_.scheduleMidi(at, instance_.dspPin(random_.pick(midi_)).name,
                               randomMidiMessage(random_));
        ++outcome_.counts.midiEvents;
        return;
      case EventKind::transport: {
        TransportChange change;
        change.playing = random_.chance(0.6);
        if (random_.chance(0.3)) change.tempo = random_.real(30.0, 300.0);
        if (random_.chance(0.2)) change.ppq = random_.real(0.0, 64.0);
        instance_.scheduleTransport(at, change);
        ++outcome_.counts.transportChanges;
        return;
      }
      case EventKind::resume:
        instance_.scheduleResume(at, static_cast<int32_t>(random_.between(0, 1)));
        ++outcome_.counts.resumes;
        return;
    }
  }

  // The kind of a random event, among those the module has inputs for:
  // values 4, audio 3, MIDI 3, transport 1 (scheduled blocks only), resume 1.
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

  // ---------------------------------------------------------- direct ---

  void directBlock() {
    const uint32_t start = instance_.beginBlock();
    const int32_t size = instance_.blockSize();
    std::vector<PlannedEvent> events = planEvents(start, size);
    fillAudioInputs(start, size, events);
    std::vector<int32_t> cuts = planCuts(size, events);

    if (older_) {
      olderDirectBlock(start, cuts, events);
    } else {
      size_t next = 0;
      for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        while (next < events.size() && events[next].offset <= cuts[i]) {
          deliver(events[next], start);
          ++next;
        }
        // A module that asked to sleep is not called until its next event.
        if (!asleep()) instance_.processStretch(cuts[i], cuts[i + 1] - cuts[i]);
      }
    }
    instance_.endBlock();
    lastBlockDirect_ = true;
    countBlock(false);
    scanTrace();
  }

  // The older form: the block's events all go to the kit's queue first, and
  // the kit splits the stretches at their stamps itself.
  void olderDirectBlock(uint32_t start, const std::vector<int32_t>& cuts,
                        std::vector<PlannedEvent>& events) {
    bool awake = !asleep();
    // Resume requests come first: the kit re-reads the clock (the block's start).
    for (const PlannedEvent& event : events) {
      if (event.kind == PlannedEvent::Kind::resume) {
        resume(event.argument);
        awake = true;
      }
    }
    const bool anyEvent = std::any_of(events.begin(), events.end(), [](const PlannedEvent& e) {
      return e.kind != PlannedEvent::Kind::resume;
    });
    if (!awake && anyEvent) {
      // As the host wakes it: its clock stood still while it slept.
      instance_.dispatch(SE_OP_RESUME, 0, 0);
      awake = true;
    }
    for (const PlannedEvent& event : events) {
      if (event.kind != PlannedEvent::Kind::resume) deliver(event, start);
    }
    if (!awake) return;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      instance_.processStretch(cuts[i], cuts[i + 1] - cuts[i]);
    }
  }

  std::vector<PlannedEvent> planEvents(uint32_t start, int32_t size) {
    std::vector<PlannedEvent> events;
    const uint32_t end = start + static_cast<uint32_t>(size);
    for (const AudioInput& input : audio_) {
      if (input.streamId != 0 && input.streamEnd() >= start && input.streamEnd() < end) {
        PlannedEvent ending;
        ending.offset = static_cast<int32_t>(input.streamEnd() - start);
        ending.kind = PlannedEvent::Kind::streamEnd;
        ending.pin = input.pin;
        ending.sample = input.stream.back();
        ending.streamId = input.streamId;
        events.push_back(std::move(ending));
      }
    }
    const int64_t count = random_.between(0, plan_.maxEventsPerBlock);
    for (int64_t i = 0; i < count; ++i) {
      PlannedEvent event;
      event.offset = static_cast<int32_t>(random_.between(0, size - 1));
      switch (randomKind(false)) {
        case EventKind::value:
          event.kind = PlannedEvent::Kind::value;
          event.pin = random_.pick(values_);
          event.value = noted(randomInputValue(random_, instance_.dspPin(event.pin), plan_.damaged),
                              instance_.dspPin(event.pin));
          break;
        case EventKind::audio: {
          const AudioInput& input = random_.pick(audio_);
          event.pin = input.pin;
          if (random_.chance(0.4)) {
            event.kind = PlannedEvent::Kind::streamStart;
            // Short streams: some end in this block, some run on into later ones.
            const auto length = static_cast<size_t>(random_.logUniform(1, 2 * size + 1));
            event.stream = randomStream(random_, *input.info, length, plan_.damaged);
            for (float& sample : event.stream) {
              noted(sample = bounded(sample, *input.info), *input.info);
            }
            event.streamId = nextStream_++;
          } else {
            event.kind = PlannedEvent::Kind::audioValue;
            event.sample =
                noted(bounded(randomSample(random_, *input.info, plan_.damaged), *input.info),
                      *input.info);
          }
          break;
        }
        case EventKind::midi:
          event.kind = PlannedEvent::Kind::midi;
          event.pin = random_.pick(midi_);
          event.message = randomMidiMessage(random_);
          break;
        case EventKind::transport:
        case EventKind::resume:
          event.kind = PlannedEvent::Kind::resume;
          event.argument = static_cast<int32_t>(random_.between(0, 1));
          break;
      }
      events.push_back(std::move(event));
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const PlannedEvent& a, const PlannedEvent& b) { return a.offset < b.offset; });
    return events;
  }

  // Writes every audio input's buffer for the whole block as the planned
  // events will change it, and drops the ends of streams a later change
  // replaces.
  void fillAudioInputs(uint32_t start, int32_t size, std::vector<PlannedEvent>& events) {
    for (AudioInput& input : audio_) {
      const std::span<float> buffer = instance_.buffer(input.pin);
      int32_t cursor = 0;
      auto fillTo = [&](int32_t offset) {
        for (; cursor < offset; ++cursor) {
          buffer[static_cast<size_t>(cursor)] = input.at(start + static_cast<uint32_t>(cursor));
        }
      };
      for (PlannedEvent& event : events) {
        if (event.pin != input.pin) continue;
        switch (event.kind) {
          case PlannedEvent::Kind::audioValue:
            fillTo(event.offset);
            input.streamId = 0;
            input.value = event.sample;
            break;
          case PlannedEvent::Kind::streamStart:
            fillTo(event.offset);
            input.stream = event.stream;
            input.streamStart = start + static_cast<uint32_t>(event.offset);
            input.streamId = event.streamId;
            break;
          case PlannedEvent::Kind::streamEnd:
            if (event.streamId != input.streamId) {
              event.pin = kDropped;  // a later change replaced the stream
              break;
            }
            fillTo(event.offset);
            input.streamId = 0;
            input.value = event.sample;
            break;
          default:
            break;
        }
      }
      fillTo(size);
    }
    // Stream ends that a later change superseded are not delivered.
    std::erase_if(events, [](const PlannedEvent& event) { return event.pin == kDropped; });
    // A stream that started and will end within this block gets its end
    // now, so that it is delivered too.
    for (AudioInput& input : audio_) {
      if (input.streamId == 0) continue;
      const uint32_t end = input.streamEnd();
      if (end < start + static_cast<uint32_t>(size)) {
        const bool planned =
            std::any_of(events.begin(), events.end(), [&](const PlannedEvent& event) {
              return event.kind == PlannedEvent::Kind::streamEnd &&
                     event.streamId == input.streamId;
            });
        if (planned) continue;
        PlannedEvent ending;
        ending.offset = static_cast<int32_t>(end - start);
        ending.kind = PlannedEvent::Kind::streamEnd;
        ending.pin = input.pin;
        ending.sample = input.stream.back();
        ending.streamId = input.streamId;
        const auto position = std::upper_bound(
            events.begin(), events.end(), ending.offset,
            [](int32_t offset, const PlannedEvent& e) { return offset < e.offset; });
        events.insert(position, std::move(ending));
        // The buffer already holds the last sample from `end` on (at() clamps).
        input.streamId = 0;
        input.value = input.stream.back();
      }
    }
  }

  // The stretch boundaries: the block's ends, every event's offset, a few
  // more cuts, and now and then a boundary twice (a call with sampleCount 0).
  std::vector<int32_t> planCuts(int32_t size, const std::vector<PlannedEvent>& events) {
    std::vector<int32_t> cuts = {0, size};
    for (const PlannedEvent& event : events) cuts.push_back(event.offset);
    const int64_t extra = random_.between(0, 3);
    for (int64_t i = 0; i < extra; ++i)
      cuts.push_back(static_cast<int32_t>(random_.between(0, size)));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (random_.chance(0.3)) {
      const size_t twice =
          static_cast<size_t>(random_.between(0, static_cast<int64_t>(cuts.size()) - 1));
      cuts.insert(cuts.begin() + static_cast<std::ptrdiff_t>(twice), cuts[twice]);
    }
    return cuts;
  }

  void deliver(const PlannedEvent& event, uint32_t start) {
    const uint32_t clock = start + static_cast<uint32_t>(event.offset);
    switch (event.kind) {
      case PlannedEvent::Kind::value:
        instance_.deliverStatus(event.pin, STREAM_ONE_CHANGE, event.value, clock);
        ++outcome_.counts.statusEvents;
        return;
      case PlannedEvent::Kind::audioValue:
      case PlannedEvent::Kind::streamEnd:
        instance_.deliverStatus(event.pin, STREAM_ONE_CHANGE, PinValue::number(event.sample),
                                clock);
        ++outcome_.counts.statusEvents;
        return;
      case PlannedEvent::Kind::streamStart:
        instance_.deliverStatus(event.pin, STREAM_RUNNING, PinValue::number(event.stream.front()),
                                clock);
        ++outcome_.counts.statusEvents;
        ++outcome_.counts.streams;
        return;
      case PlannedEvent::Kind::midi: {
        SEEvent midi{};
        midi.timeStamp = clock;
        midi.eventType = EVT_MIDI;
        midi.intParam1 = event.pin;
        midi.intParam2 = static_cast<int32_t>(event.message);
        instance_.deliverEvent(midi);
        ++outcome_.counts.midiEvents;
        return;
      }
      case PlannedEvent::Kind::resume:
        resume(event.argument);
        return;
    }
  }

  // A resume request wakes the module, as the host's does; the host's own
  // sleeping flag only hears of events, so the driver keeps track of it too.
  void resume(int32_t argument) {
    resumedAt_ = instance_.trace().size();
    instance_.dispatch(SE_OP_RESUME, 0, argument);
    ++outcome_.counts.resumes;
  }

  // Whether the module sleeps: it asked to, and no event or resume came since.
  bool asleep() {
    if (!instance_.sleeping()) {
      resumedAt_ = kNotResumed;
      return false;
    }
    if (resumedAt_ == kNotResumed) return true;
    const std::vector<TraceEntry>& trace = instance_.trace();
    for (; resumedAt_ < trace.size(); ++resumedAt_) {
      if (trace[resumedAt_].call == Call::requestSleep) {
        resumedAt_ = kNotResumed;
        return true;
      }
    }
    return false;
  }

  Instance& instance_;
  CallMonitor& monitor_;
  const EpisodePlan& plan_;
  EpisodeOutcome& outcome_;
  Random random_;
  bool older_;
  std::vector<AudioInput> audio_;
  std::vector<int32_t> values_;
  std::vector<int32_t> midi_;
  size_t traceSeen_ = 0;
  bool callsQueued_ = false;
  uint32_t latestCall_ = 0;
  uint32_t scheduledEnd_ = 0;
  uint64_t nextStream_ = 1;
  size_t resumedAt_ = kNotResumed;  // trace size at the last resume of the driver's
  bool lastBlockDirect_ = false;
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
                     (driving == Driving::direct ? "direct" : "scheduled");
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
    if (i == 3 || (i > 3 && random.chance(1.0 / 3.0)))
      plan.driving = EpisodePlan::Driving::scheduled;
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
  scheduledBlocks += other.scheduledBlocks;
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
