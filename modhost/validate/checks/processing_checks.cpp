// process.*, buffers.*, outputs.*: what the randomised processing run saw;
// the module driven by a host that gives fewer pins, with each pin unwired in
// turn, and at extreme sample rates, block sizes and lengths.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "validate/checks/checks.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// Shared skip reason of the checks that read the shared run. An incomplete run is failed once, by
// randomProcessing with the run's own error; the others skip, so that one stop does not show up as
// many failures.
constexpr const char* kIncomplete = "the processing run did not complete (see process.random)";

std::string callsLookedAt(const CallFindings& findings) {
  return std::to_string(findings.calls) + " calls looked at";
}

// The only check here that fails on an incomplete shared run. It looks for completion, then
// refused calls, then writes into the time information, and reports the first that applies, so a
// failure text names one kind even when the run showed both.
CheckResult randomProcessing(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::fail(stress.error);
  if (!stress.hostErrors.empty()) {
    return CheckResult::fail(stress.hostErrors.summary("call(s) the host refused"));
  }
  if (!stress.transportWrites.empty()) {
    return CheckResult::fail(
        stress.transportWrites.summary("write(s) into the host's time information"));
  }
  const DriveCounts& counts = stress.counts;
  const CallFindings& findings = stress.findings;
  std::string text =
      std::to_string(counts.episodes) + " episodes (8000 to 192000 Hz, blocks of 1 to 4096), " +
      std::to_string(counts.blocks) + " blocks (" + std::to_string(counts.cutBlocks) +
      " with extra cuts), " + std::to_string(counts.samples) + " samples, " +
      std::to_string(findings.processCalls) + " per-block calls (" +
      std::to_string(findings.zeroLengthCalls) + " with sampleCount 0), " +
      std::to_string(counts.statusEvents) + " status events (" + std::to_string(counts.streams) +
      " streams), " + std::to_string(counts.midiEvents) + " MIDI events, " +
      std::to_string(counts.resumes) + " resume requests, " +
      std::to_string(counts.transportChanges) + " transport changes";
  // Unknown host codes never fail the check: they only add a note to the text of a pass, and
  // nothing when there were none.
  if (stress.unknownHostCalls > 0) {
    text +=
        "; note: " + std::to_string(stress.unknownHostCalls) + " host call(s) with unknown codes";
  }
  return CheckResult::pass(text);
}

CheckResult writeRange(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.writeRange;
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) outside the stretch"));
  return CheckResult::pass(
      callsLookedAt(stress.findings) +
      ": no output sample written outside its stretch, no guard float touched");
}

CheckResult inputsUntouched(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.inputWrites;
  if (!found.empty()) return CheckResult::fail(found.summary("write(s) into input buffers"));
  return CheckResult::pass(callsLookedAt(stress.findings) +
                           ": every input buffer left as the host wrote it");
}

CheckResult finiteOutputs(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const Findings& found = stress.findings.nonFinite;
  if (!found.empty()) return CheckResult::fail(found.summary("non-finite stretch(es)"));
  // The subtraction is unsigned, so it relies on finiteUnchecked counting a subset of
  // processCalls. With 1000 per-block calls of which 40 were not looked at, the text claims 960
  // calls, not 1000.
  const uint64_t looked = stress.findings.processCalls - stress.findings.finiteUnchecked;
  std::string text = std::to_string(looked) + " per-block calls wrote finite samples only";
  if (stress.findings.finiteUnchecked > 0) {
    text += " (" + std::to_string(stress.findings.finiteUnchecked) +
            " calls after NaN, infinite or out-of-range inputs not looked at)";
  }
  return CheckResult::pass(text);
}

CheckResult outputsWritten(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.unwritten.empty()) {
    return CheckResult::fail(
        findings.unwritten.summary("output stretch(es) with samples to write left unwritten"));
  }
  return CheckResult::pass(
      std::to_string(findings.obligedSamples) +
      " samples to write (every stretch of a running output, the block from each single "
      "change) filled with a marker before the call and written; " +
      std::to_string(findings.sleepRequests) + " call(s) that asked to sleep left alone");
}

CheckResult heldUnchanged(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.heldChanged.empty()) {
    return CheckResult::fail(findings.heldChanged.summary(
        "static report(s) whose output changed before the next report"));
  }
  return CheckResult::pass(std::to_string(findings.heldSamples) +
                           " samples of outputs reported STREAM_ONE_CHANGE or STREAM_IDLE, each "
                           "equal to the first after its report");
}

CheckResult staticAsleep(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.asleepChanging.empty()) {
    return CheckResult::fail(
        findings.asleepChanging.summary("buffer(s) of more than one value at a sleep request"));
  }
  // Without a sleep request no buffer was looked at, so the pass says just that instead of a count
  // of 0 buffers each holding one value.
  if (findings.sleepRequests == 0) return CheckResult::pass("the module never asked to sleep");
  return CheckResult::pass(std::to_string(findings.sleepRequests) +
                           " sleep request(s): " + std::to_string(findings.asleepBuffers) +
                           " wired output buffer(s) looked at, each holding one value");
}

CheckResult noSubnormals(ModuleContext& context) {
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.subnormal.empty()) {
    return CheckResult::fail(
        findings.subnormal.summary("output stretch(es) with subnormal samples"));
  }
  return CheckResult::pass(std::to_string(findings.samplesLooked) +
                           " samples of wired outputs looked at, none subnormal");
}

// Goes through the pins before it asks for the shared run: a module whose audio outputs declare no
// range passes even where the run is incomplete, since there is no bound a run could have broken.
CheckResult declaredRange(ModuleContext& context) {
  const std::vector<PinInfo>& pins = context.pins();
  std::vector<std::string> ranged;
  std::string unparsed;
  for (const PinInfo& pin : pins) {
    if (!pin.isDsp() || !pin.isOutput() || !pin.isAudio()) continue;
    // A parsed range makes the pin one of the names in the final text. A text that is present but
    // did not parse sets no bound and only adds a note; a missing or blank text is passed over
    // without one.
    if (pin.range) {
      ranged.push_back("\"" + pin.name + "\"");
    } else if (pin.extraText && !trimBlanks(*pin.extraText).empty()) {
      unparsed += "; note: \"" + pin.name + "\" has the range text \"" + *pin.extraText +
                  "\", which is no \"upper,lower,upper,lower\": no bound";
    }
  }
  if (ranged.empty()) {
    return CheckResult::pass("no audio output declares a range: no bound to hold" + unparsed);
  }
  const StressResult& stress = context.stress();
  if (!stress.completed) return CheckResult::skip(kIncomplete);
  const CallFindings& findings = stress.findings;
  if (!findings.outOfRange.empty()) {
    return CheckResult::fail(
        findings.outOfRange.summary("output stretch(es) beyond the declared range"));
  }
  std::string names;
  // The separator is chosen while names still lacks the new entry, so the first name gets none:
  // "L" and "R" give "L", "R" with their quotes, which were added when ranged was filled.
  for (const std::string& name : ranged) names += (names.empty() ? "" : ", ") + name;
  return CheckResult::pass(std::to_string(findings.rangedSamples) + " samples of " + names +
                           " looked at, every finite one within the declared range" + unparsed);
}

// The plan for one host pin count: a short episode of its own, the
// unconnected pins among those given.
EpisodePlan hostPinPlan(const EpisodePlan& base, Random& random, const EffortLevel& level,
                        const std::vector<PinInfo>& pins, int32_t given) {
  EpisodePlan plan = base;
  // The draws come in a fixed order (seed, rate, block size) from the caller's generator, so one
  // more draw, or a changed order, alters this plan and those of all later pin counts.
  plan.seed = random.next();
  plan.sampleRate = static_cast<float>(random.between(8000, 192000));
  plan.blockSize = static_cast<int32_t>(random.logUniform(1, 4096));
  plan.blocks = level.hostPinBlocks;
  plan.damaged = false;
  plan.hostPinCount = given;
  // Keeps a name only if some DSP pin of that name has an index below given. With given = 2, a
  // name at index 1 stays and one at index 3 goes; with given = 0 the list ends up empty. Where
  // several pins share a name, one of them below given is enough to keep it.
  std::erase_if(plan.unconnected, [&](const std::string& name) {
    return std::none_of(pins.begin(), pins.end(), [&](const PinInfo& pin) {
      return pin.name == name && pin.isDsp() && pin.dspIndex < given;
    });
  });
  return plan;
}

CheckResult fewerHostPins(ModuleContext& context) {
  constexpr std::string_view kName = "process.fewer_host_pins";
  const std::vector<PinInfo>& pins = context.pins();
  // DSP pins only, since these are the ones dspIndex numbers. The comparisons below take their
  // indices to run from 0 to full - 1.
  const auto full = static_cast<int32_t>(
      std::count_if(pins.begin(), pins.end(), [](const PinInfo& pin) { return pin.isDsp(); }));
  Random random = context.random(kName);
  const std::vector<EpisodePlan> bases =
      planEpisodes(deriveSeed(context.seed(), kName), context.level(), pins);
  uint64_t blocks = 0, events = 0;
  // Both ends are included, so 3 DSP pins make 4 episodes, from a host that gives no pin to one
  // that gives all. The base plans are used in rotation when there are fewer of them than counts,
  // which needs at least one base.
  for (int32_t given = 0; given <= full; ++given) {
    const EpisodePlan plan = hostPinPlan(bases[static_cast<size_t>(given) % bases.size()], random,
                                         context.level(), pins, given);
    // A copy for the text alone: the pin count already stands in the sentence, so it is taken out
    // of the description. The episode itself runs with plan, which keeps it.
    EpisodePlan described = plan;
    described.hostPinCount.reset();
    const std::string where = "with the host giving " + std::to_string(given) + " of " +
                              std::to_string(full) + " pins (" + described.describe() + ")";
    EpisodeOutcome outcome;
    // An exception always fails this check, whatever the shared run did. The other two checks with
    // episodes of their own ask ExtraEpisodeFaults first whose fault it is.
    try {
      outcome = runEpisode(context.library(), plan);
    } catch (const std::exception& error) {
      return CheckResult::fail(where + ": " + error.what());
    }
    Findings notGiven;
    for (const TraceEntry& entry : outcome.record.trace) {
      // Counts only errors about pins the module has but the host did not give. With full = 5 and
      // given = 2 those are pins 2, 3 and 4; an error about pin 7, or about pin 1, is not a
      // finding of this check.
      if (entry.call == Call::error && entry.pin >= given && entry.pin < full) {
        notGiven.add("clock " + std::to_string(entry.hostClock) + ": " + entry.text);
      }
    }
    if (!notGiven.empty()) {
      return CheckResult::fail(where + ": " + notGiven.summary("call(s) about a pin not given"));
    }
    // At the full count the buffers are buffers.write_range's.
    if (given < full && !outcome.findings.guards.empty()) {
      return CheckResult::fail(where + ": " + outcome.findings.guards.summary("guard write(s)"));
    }
    blocks += outcome.counts.blocks;
    events += outcome.counts.statusEvents + outcome.counts.midiEvents;
  }
  return CheckResult::pass("opened with every host pin count from 0 to " + std::to_string(full) +
                           " (" + std::to_string(blocks) + " blocks, " + std::to_string(events) +
                           " events on the pins given): no call about a pin not given, no guard "
                           "float touched, nothing thrown");
}

// ------------------------------------------- faults of extra episodes ---

// The kinds of fault an episode can show whatever the module is, each with
// the check of the shared run that fails it, in a fixed order.
struct FaultKind {
  // Name of the check as it is registered. verdict() quotes it to send the reader there, so a
  // renamed check needs its new name here too.
  const char* owner;
  // The wording handed to Findings::summary when the fault is blamed on the extra episodes instead
  // of the owner.
  const char* what;
};
// Rows are tied by position to the pointers faultsOf returns and to sharedShows_. A new kind needs
// a row here and its pointer at the same place there; a swap would blame the wrong check. The
// order also decides which fault is reported when an episode shows several.
constexpr FaultKind kFaultKinds[] = {
    {"process.random", "call(s) the host refused"},
    {"process.random", "write(s) into the host's time information"},
    {"buffers.write_range", "write(s) outside the stretch"},
    {"buffers.inputs_untouched", "write(s) into input buffers"},
    {"outputs.finite", "non-finite stretch(es)"},
    {"outputs.written", "sample(s) to write left unwritten"},
    {"outputs.held_unchanged", "output(s) reported static whose samples changed"},
    {"outputs.static_asleep", "sleep request(s) with an output buffer of more than one value"},
    {"outputs.no_subnormals", "subnormal sample(s) in an output"},
    {"outputs.declared_range", "sample(s) beyond an output's declared range"},
    {"midi.short_messages", "MIDI message(s) that are no short message"},
    {"midi.clocks", "MIDI clock(s) that go back or leave the block"},
    {"fpenv.unchanged", "call(s) that left the floating-point environment changed"},
    {"realtime.allocation", "real-time call(s) that used the heap"},
    {"realtime.locks", "real-time call(s) that took a lock"},
};

// The findings of each kind of kFaultKinds, in its order, of an episode's
// outcome or of the shared run.
template <class Outcome>
std::array<const Findings*, std::size(kFaultKinds)> faultsOf(const Outcome& outcome) {
  // Works for both result types because each has hostErrors, transportWrites and findings. The
  // array points into the outcome, so the outcome must outlive it. One pointer too few would still
  // compile and leave a null at the end, which the loops over the kinds dereference; one too many
  // does not compile.
  const CallFindings& found = outcome.findings;
  return {&outcome.hostErrors,  &outcome.transportWrites, &found.writeRange,  &found.inputWrites,
          &found.nonFinite,     &found.unwritten,         &found.heldChanged, &found.asleepChanging,
          &found.subnormal,     &found.outOfRange,        &found.midiBytes,   &found.midiClocks,
          &found.fpEnvironment, &found.allocations,       &found.locks};
}

// Faults of the episodes a check runs beyond the shared run. Each fault is
// blamed on one check: a kind the shared run showed as well belongs to the
// shared run's check, and is only named; a kind it did not show (and an
// exception, where the shared run completed) is this check's.
class ExtraEpisodeFaults {
 public:
  // Notes once which kinds the shared run showed, before any extra episode is judged. Completion
  // is not asked here: what an incomplete run had recorded by its stop counts as shown.
  explicit ExtraEpisodeFaults(ModuleContext& context) : shared_(context.stress()) {
    const auto kinds = faultsOf(shared_);
    for (size_t i = 0; i < kinds.size(); ++i) sharedShows_[i] = !kinds[i]->empty();
  }

  // This check's fault in `outcome`, in words, or "".
  std::string own(const EpisodeOutcome& outcome) {
    const auto kinds = faultsOf(outcome);
    // Stops at the first kind that is new. If an episode shows non-finite and subnormal samples
    // and the shared run only the former, outputs.finite is noted as an owner and the subnormal
    // summary is returned. Kinds after that stay unseen, which does no harm because the callers
    // fail at once on a text that is not empty.
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i]->empty()) continue;
      if (!sharedShows_[i]) return kinds[i]->summary(kFaultKinds[i].what);
      noteShared(kFaultKinds[i].owner);
    }
    return {};
  }
  // Whether an exception in an episode is this check's to fail.
  bool ownsExceptions() {
    // When the shared run did not complete, process.random already fails, so an exception here is
    // only noted under that name. The callers then leave out the episode, or the long run, and go
    // on.
    if (shared_.completed) return true;
    noteShared("process.random");
    return false;
  }
  // What the episodes showed, for the reason of a pass: "no refused call,
  // no finding of the monitor", or which checks of the shared run own the
  // faults they showed.
  std::string verdict() const {
    // Sums up what own() and ownsExceptions() noted so far, so it is to be asked after the last
    // episode. No owners means that nothing was passed over as a fault of the shared run.
    if (owners_.empty()) return "no refused call, no finding of the monitor";
    std::string text = "no fault the shared run did not show (its faults showed here too: see ";
    for (size_t i = 0; i < owners_.size(); ++i) text += (i == 0 ? "" : ", ") + owners_[i];
    return text + ")";
  }

 private:
  void noteShared(const std::string& owner) {
    // Keeps each owner once, in the order first seen. Repeats are normal: process.random owns two
    // kinds as well as the exceptions, and later episodes tend to show the same fault again.
    if (std::find(owners_.begin(), owners_.end(), owner) == owners_.end()) owners_.push_back(owner);
  }

  // A reference to the result held by the context, which must therefore outlive this object.
  const StressResult& shared_;
  // Indexed like kFaultKinds; true where the shared run had at least one finding of that kind.
  std::array<bool, std::size(kFaultKinds)> sharedShows_{};
  std::vector<std::string> owners_;
};

// ------------------------------------------------------ unwired pins ---

// What the module said of one pin in an episode: whether it asked if the pin
// is wired, and whether it reported a status on it.
struct PinTalk {
  bool asked = false;
  bool reported = false;
};

// Only whether each call occurs counts, not the order: a status reported before the module asked
// about the wiring sets reported just as one sent afterwards does.
PinTalk talkAbout(const std::vector<TraceEntry>& trace, int32_t pin) {
  PinTalk talk;
  for (const TraceEntry& entry : trace) {
    if (entry.pin != pin) continue;
    if (entry.call == Call::isConnected) talk.asked = true;
    if (entry.call == Call::sendStatus) talk.reported = true;
  }
  return talk;
}

std::string nameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

// Each DSP pin in turn reported as not wired, from open on, in an episode of
// its own. A module that asked whether an output is wired, heard that it is
// not, and never reported a status on it has told the host it does no work
// there: it must leave that output's buffer alone. A module that never asked
// treats the output as wired, and one that reported a status on it says it
// works there; either may write the buffer.
CheckResult unwiredPins(ModuleContext& context) {
  constexpr std::string_view kName = "process.unwired_pins";
  const std::vector<PinInfo>& pins = context.pins();
  Random random = context.random(kName);
  const std::vector<EpisodePlan> bases =
      planEpisodes(deriveSeed(context.seed(), kName), context.level(), pins);
  ExtraEpisodeFaults faults(context);
  uint64_t episodes = 0, blocks = 0, events = 0;
  // Each audio output whose episode passes lands in exactly one of these lists, which only feed
  // the text of a pass.
  std::vector<std::string> untouched, reported, unasked;
  for (const PinInfo& pin : pins) {
    if (!pin.isDsp() || pin.repeatedCopy) continue;
    // episodes counts finished episodes only, so after one left out because of an exception the
    // next pin takes the same base again, with a seed, rate and block size of its own.
    EpisodePlan plan = bases[episodes % bases.size()];
    plan.seed = random.next();
    plan.sampleRate = static_cast<float>(random.between(8000, 192000));
    plan.blockSize = static_cast<int32_t>(random.logUniform(1, 4096));
    plan.blocks = context.level().unwiredBlocks;
    plan.damaged = false;
    // Replaces whatever the base left unconnected, so that this pin is the only unwired one and a
    // fault in the episode can be put down to it.
    plan.unconnected = {pin.name};
    const std::string where = "with \"" + pin.name + "\" not wired (" + plan.describe() + ")";
    EpisodeOutcome outcome;
    try {
      outcome = runEpisode(context.library(), plan);
    } catch (const std::exception& error) {
      if (faults.ownsExceptions()) return CheckResult::fail(where + ": " + error.what());
      continue;
    }
    // The general faults come before the question of the unwired buffer, so an episode that shows
    // both is reported by its general fault.
    if (const std::string fault = faults.own(outcome); !fault.empty()) {
      return CheckResult::fail(where + ": " + fault);
    }
    if (pin.isOutput() && pin.isAudio()) {
      // Sorts the output by what the module said and did. No write goes to untouched. A write with
      // a status reported goes to reported, asked or not. A write after asking without a report
      // has failed by then, so what remains for unasked are outputs the module neither asked about
      // nor reported on.
      const PinTalk talk = talkAbout(outcome.record.trace, pin.dspIndex);
      const Findings& writes = outcome.findings.unwiredWrites;
      if (talk.asked && !talk.reported && !writes.empty()) {
        return CheckResult::fail(
            where +
            ": the module asked whether it is wired, heard it is not and reported no status on "
            "it, so does no work there, yet " +
            writes.summary("call(s) wrote its buffer"));
      }
      (writes.empty() ? untouched : talk.reported ? reported : unasked).push_back(pin.name);
    }
    ++episodes;
    blocks += outcome.counts.blocks;
    events += outcome.counts.statusEvents + outcome.counts.midiEvents + outcome.counts.resumes;
  }
  if (episodes == 0) return CheckResult::pass("the module has no DSP pin to leave unwired");
  std::string text = std::to_string(episodes) + " pins not wired in turn (" +
                     std::to_string(blocks) + " blocks, " + std::to_string(events) +
                     " events): " + faults.verdict();
  if (!untouched.empty()) text += "; unwired outputs left untouched: " + nameList(untouched);
  if (!reported.empty()) {
    text += "; unwired outputs written with a status reported: " + nameList(reported);
  }
  if (!unasked.empty()) {
    text += "; unwired outputs written, their wiring never asked: " + nameList(unasked);
  }
  return CheckResult::pass(text);
}

// ---------------------------------------------------------- extremes ---

constexpr float kLowestExtremeRate = 1000.0f;
// The limits also stand as plain numbers in extremeRate, in the pass text of extremes and in its
// entry in kChecks. Whoever changes one of these constants must change those as well, or the texts
// claim a range that was not run.
constexpr float kHighestExtremeRate = 768000.0f;
constexpr int32_t kLargestExtremeBlock = 16384;

float extremeRate(Random& random) {
  static const std::vector<float> picks = {1000.0f,   2000.0f,   4000.0f,   7999.9f,  44100.5f,
                                           352800.0f, 384000.0f, 705600.0f, 768000.0f};
  // About three in ten rates come from the fixed list, which holds the two ends and values such as
  // 7999.9, just under the 8000 Hz at which the other episodes here begin.
  if (random.chance(0.3)) return random.pick(picks);
  // Whole rates over the octaves, half of them with a fraction.
  double rate = static_cast<double>(random.logUniform(1000, 767999));
  // The whole part ends at 767999 to leave room for the fraction below the highest rate. The sum
  // is made in double and then rounded to float, whose steps are 0.0625 at this height: 700000.3
  // becomes 700000.3125.
  if (random.chance(0.5)) rate += random.unit();
  return static_cast<float>(rate);
}

// The episodes at the edges first (the lowest and highest rate, fractional
// rates, the smallest and largest block), then random ones over the whole
// range.
std::vector<EpisodePlan> extremePlans(ModuleContext& context, Random& random) {
  const EffortLevel& level = context.level();
  const std::vector<EpisodePlan> bases =
      planEpisodes(deriveSeed(context.seed(), "process.extremes"), level, context.pins());
  // Two of the block sizes are drawn while the list is built, ahead of the seeds below. The order
  // matters at low effort: with extremeEpisodes = 2 only the first two pairs run, slowest rate
  // with smallest block and highest rate with largest block.
  const std::vector<std::pair<float, int32_t>> edges = {
      {kLowestExtremeRate, 1},
      {kHighestExtremeRate, kLargestExtremeBlock},
      {44100.5f, static_cast<int32_t>(random.between(4097, kLargestExtremeBlock))},
      {7999.9f, static_cast<int32_t>(random.logUniform(1, kLargestExtremeBlock))},
      {kHighestExtremeRate, 1},
      {kLowestExtremeRate, kLargestExtremeBlock}};
  std::vector<EpisodePlan> plans;
  for (int i = 0; i < level.extremeEpisodes; ++i) {
    EpisodePlan plan = bases[static_cast<size_t>(i) % bases.size()];
    plan.seed = random.next();
    if (static_cast<size_t>(i) < edges.size()) {
      std::tie(plan.sampleRate, plan.blockSize) = edges[static_cast<size_t>(i)];
    } else {
      plan.sampleRate = extremeRate(random);
      plan.blockSize = static_cast<int32_t>(random.logUniform(1, kLargestExtremeBlock));
    }
    // Rounds up so that the blocks cover at least episodeSamples. If that were 48000, blocks of
    // 16384 would give (48000 + 16383) / 16384 = 3, which is 49152 samples. The sum is made in 64
    // bits so that it cannot overflow.
    const int64_t wanted =
        (static_cast<int64_t>(level.episodeSamples) + plan.blockSize - 1) / plan.blockSize;
    // The bounds win over the wanted length: an episode with blocks of 1 sample may stop short of
    // episodeSamples at maxBlocks, and one with huge blocks may run past it to reach minBlocks.
    // minBlocks must not exceed maxBlocks, which std::clamp requires.
    plan.blocks =
        static_cast<int32_t>(std::clamp<int64_t>(wanted, level.minBlocks, level.maxBlocks));
    plan.damaged = false;
    plan.unconnected.clear();
    plans.push_back(std::move(plan));
  }
  return plans;
}

// One long run without an event after the initial statuses: blocks as a run
// makes them (no extra cuts), nothing recorded. What it saw of sleep.
struct LongRun {
  EpisodePlan plan;
  EpisodeOutcome outcome;
  uint64_t processCalls = 0;
  std::optional<uint32_t> asleepFrom;  // the clock of the sleep request it kept to the end
  uint64_t selfWakes = 0;              // woken by calls it queued for itself
  // Holds the first such call only; empty when there was none.
  std::string fault;                   // a call made while it slept, with no event
};

// Steps the episode itself instead of using runEpisode, because it has to compare the call counts
// between steps. An exception passes through to extremes, which decides whose fault it is.
LongRun longRun(ModuleContext& context, Random& random) {
  LongRun run;
  const EffortLevel& level = context.level();
  run.plan =
      planEpisodes(deriveSeed(context.seed(), "process.extremes long run"), level, context.pins())
          .front();
  EpisodePlan& plan = run.plan;
  plan.seed = random.next();
  plan.sampleRate = extremeRate(random);
  plan.blockSize = static_cast<int32_t>(random.logUniform(256, kLargestExtremeBlock));
  // Rounded up like the plans above but without a clamp, since the length is the point of this
  // run: 10000000 samples in blocks of 256 make 39063 blocks.
  plan.blocks = static_cast<int32_t>(
      (static_cast<int64_t>(level.longRunSamples) + plan.blockSize - 1) / plan.blockSize);
  plan.randomCuts = false;
  // With no events drawn by the host, a rise in event calls during sleep can only stem from what
  // the module queued itself. That is what lets the loop below count it as a self-made wake.
  plan.maxEventsPerBlock = 0;
  plan.damaged = false;
  plan.unconnected.clear();
  // Turns off the record of output samples only; the trace is still read below to find the sleep
  // request.
  plan.recordOutputs = false;

  SteppedEpisode episode(context.library(), plan);
  episode.open();
  // While it sleeps with no event, the host makes no call: the per-block
  // calls stand while the event calls stand.
  bool asleep = false;
  // The call counts when the present sleep was first seen. They mean something only while asleep
  // is true and are taken anew for every sleep.
  uint64_t callsAsleep = 0, eventsAsleep = 0;
  while (episode.step()) {
    const Instance& instance = episode.instance();
    const CallFindings& findings = episode.findings();
    const bool sleeping = instance.sleeping();
    // Must come before the test for per-block calls, because an event call makes later per-block
    // calls legitimate. Say sleep began at 120 per-block and 7 event calls: a step that ends at
    // 123 and 8 is a wake, while one that ends at 121 and 7 is a fault.
    if (asleep && findings.eventCalls != eventsAsleep) {
      ++run.selfWakes;
      asleep = false;
    }
    if (asleep && findings.processCalls != callsAsleep && run.fault.empty()) {
      run.fault = "per-block calls while it slept, with no event, by clock " +
                  std::to_string(instance.clock());
    }
    // Also reached in the step that counted a wake, if the module is asleep again by its end. The
    // counts and the clock are then those of the new sleep.
    if (sleeping && !asleep) {
      asleep = true;
      callsAsleep = findings.processCalls;
      eventsAsleep = findings.eventCalls;
      const std::vector<TraceEntry>& trace = instance.trace();
      // Searches from the back for the newest request, as the trace may hold those of earlier
      // sleeps. Its own clock is more exact than the instance's after the step, which serves only
      // when the trace holds no request.
      const auto request = std::find_if(trace.rbegin(), trace.rend(), [](const TraceEntry& entry) {
        return entry.call == Call::requestSleep;
      });
      run.asleepFrom = request != trace.rend() ? request->hostClock : instance.clock();
    }
    // Covers a module that is awake again without a change in the event calls, so that it does not
    // count as asleep at the end.
    if (!sleeping) asleep = false;
  }
  run.processCalls = episode.findings().processCalls;
  // A sleep that did not last leaves its clock behind, so it is dropped here. asleepFrom then has
  // a value exactly when the module slept at the last step, which is what the text of extremes
  // relies on.
  if (!asleep) run.asleepFrom.reset();
  run.outcome = episode.finish();
  return run;
}

CheckResult extremes(ModuleContext& context) {
  // One generator serves the plans and then the long run, so the number of extreme episodes also
  // decides what seed, rate and block size the long run draws.
  Random random = context.random("process.extremes");
  const std::vector<EpisodePlan> plans = extremePlans(context, random);
  ExtraEpisodeFaults faults(context);
  uint64_t blocks = 0, samples = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const std::string where = "episode " + std::to_string(i + 1) + " of " +
                              std::to_string(plans.size()) + " (" + plans[i].describe() + ")";
    EpisodeOutcome outcome;
    try {
      outcome = runEpisode(context.library(), plans[i]);
    } catch (const std::exception& error) {
      if (faults.ownsExceptions()) return CheckResult::fail(where + ": " + error.what());
      continue;
    }
    if (const std::string fault = faults.own(outcome); !fault.empty()) {
      return CheckResult::fail(where + ": " + fault);
    }
    blocks += outcome.counts.blocks;
    samples += outcome.counts.samples;
  }

  const uint32_t longSamples = context.level().longRunSamples;
  std::string text = std::to_string(plans.size()) + " episodes at 1000 to 768000 Hz (" +
                     "fractional rates among them) in blocks of 1 to 16384 (" +
                     std::to_string(blocks) + " blocks, " + std::to_string(samples) +
                     " samples), then " + std::to_string(longSamples) + " samples without an event";
  LongRun run;
  try {
    run = longRun(context, random);
  } catch (const std::exception& error) {
    if (faults.ownsExceptions()) {
      return CheckResult::fail("the run of " + std::to_string(longSamples) +
                               " samples without an event: " + error.what());
    }
    // ownsExceptions has just noted process.random, so the verdict names that check. The two calls
    // must keep this order.
    return CheckResult::pass(text + ", which stopped as the shared run did: " + faults.verdict());
  }
  const std::string where = "the run of " + std::to_string(longSamples) +
                            " samples without an event (" + run.plan.describe() + ")";
  // Faults of the general kinds go first; the call made during sleep is reported only if there is
  // none new among them.
  if (const std::string fault = faults.own(run.outcome); !fault.empty()) {
    return CheckResult::fail(where + ": " + fault);
  }
  if (!run.fault.empty()) return CheckResult::fail(where + ": " + run.fault);

  text += " at " + run.plan.describe() + ": ";
  if (run.asleepFrom) {
    text += "asleep from clock " + std::to_string(*run.asleepFrom) + " to the end, after " +
            std::to_string(run.processCalls) + " per-block calls";
  } else {
    text += "awake throughout, " + std::to_string(run.processCalls) + " per-block calls";
  }
  if (run.selfWakes > 0) {
    text += " (woken " + std::to_string(run.selfWakes) + " times by calls it queued itself)";
  }
  return CheckResult::pass(text + "; " + faults.verdict());
}

// The names here are repeated in kFaultKinds, in kIncomplete and in the strings that seed the
// random plans, so a rename has to reach those places too. A changed seed string also changes the
// episodes drawn.
constexpr Check kChecks[] = {
    {"process.random", kLevelProcessing,
     "random rates, block sizes, stretch splits, status events, MIDI and resumes run without a "
     "refused host call",
     &randomProcessing},
    {"buffers.write_range", kLevelProcessing,
     "no call writes an output outside [bufferOffset, bufferOffset + sampleCount) or a guard float",
     &writeRange},
    {"buffers.inputs_untouched", kLevelProcessing, "no call writes into an input buffer",
     &inputsUntouched},
    {"outputs.finite", kLevelProcessing,
     "per-block calls write no NaN or infinity while the inputs are finite", &finiteOutputs},
    {"outputs.written", kLevelProcessing,
     "every sample a module must write (running outputs, the block after a single change) is "
     "written",
     &outputsWritten},
    {"outputs.held_unchanged", kLevelProcessing,
     "an output reported STREAM_ONE_CHANGE or STREAM_IDLE keeps its value until reported again",
     &heldUnchanged},
    {"outputs.static_asleep", kLevelProcessing,
     "when the module asks to sleep, each wired output buffer holds one value", &staticAsleep},
    {"outputs.no_subnormals", kLevelProcessing, "per-block calls write no subnormal samples",
     &noSubnormals},
    {"outputs.declared_range", kLevelProcessing,
     "an output that declares a range text writes no finite sample beyond it", &declaredRange},
    {"process.fewer_host_pins", kLevelProcessing,
     "with every host pin count from 0 to the module's, the module runs without a call about a "
     "pin it was not given",
     &fewerHostPins},
    {"process.unwired_pins", kLevelProcessing,
     "with each pin in turn reported as not wired, the module runs cleanly and leaves alone an "
     "unwired output it asked about and reported no status on",
     &unwiredPins},
    {"process.extremes", kLevelProcessing,
     "sample rates of 1000 to 768000 Hz (fractional ones too), blocks of 1 to 16384 and a run "
     "of 10 million samples without an event run cleanly",
     &extremes},
};

}  // namespace

// The span refers to the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const Check> processingChecks() { return kChecks; }

}  // namespace modhost::checks
