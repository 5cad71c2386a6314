/*
 * Replaces the MIDI files and WAV streams of a scenario or patch with the messages and samples
 * they were read as, and checks the result by reading it again. Both kinds take the same path: the
 * text is parsed into events and, separately, into ordered JSON, and the two are joined through
 * each event's key, "events[i]". The JSON copy is edited, turned into text and parsed as if it
 * stood at the destination. Its events must then match the original's one by one, in order, or a
 * RunError is thrown instead of a result being returned.
 */
#include "run/scenario_resolve.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/library.h"
#include "run/patch.h"
#include "run/patch_runner.h"
#include "run/scenario.h"
#include "run/scenario_binding.h"

namespace modhost {
namespace {

namespace fs = std::filesystem;

// The library path `module`, relative to the scenario at `path` as the
// reader takes it, made relative to the folder of `destination` instead.
std::string moveModulePath(const std::string& module, const std::string& path,
                           const std::string& destination) {
  // With the current folder /w, module "lib/a.so" of "s/x.json" and destination "out/y.json", the
  // library is /w/s/lib/a.so, the folder to start from is /w/out, and the result is
  // "../s/lib/a.so". Deliverable names and absolute paths do not depend on a folder and pass
  // unchanged.
  if (!isLibraryPath(module) || fs::path(module).is_absolute()) return module;
  const fs::path scenarioFolder = fs::path(path).parent_path();
  const fs::path library =
      fs::absolute(scenarioFolder.empty() ? fs::path(module) : scenarioFolder / module)
          .lexically_normal();
  // A destination without a folder part, the empty one included, counts as standing in the current
  // folder.
  const fs::path destinationFolder = fs::path(destination).parent_path();
  const fs::path from = fs::absolute(destinationFolder.empty() ? fs::path(".") : destinationFolder)
                            .lexically_normal();
  // Works on the path text alone: symbolic links are not followed and neither path has to exist.
  const fs::path moved = library.lexically_relative(from);
  // Empty when no relative path joins the two, as between two drives on Windows; the absolute path
  // is then the one that still leads there.
  if (moved.empty()) return library.string();
  // "lib.so" alone would be read as a deliverable name.
  return isLibraryPath(moved.string()) ? moved.string() : (fs::path(".") / moved).string();
}

// `pin` as the file wrote it (a patch's "instance.pin").
OrderedJson midiEventJson(const ScenarioEvent& event, const OrderedJson& pin) {
  // The keys are written in the order they are set here, since OrderedJson keeps insertion order.
  OrderedJson json;
  json["at"] = event.at;
  json["pin"] = pin;
  OrderedJson bytes = OrderedJson::array();
  for (uint8_t byte : midiBytes(event.message)) bytes.push_back(byte);
  json["midi"] = std::move(bytes);
  return json;
}

// Goes through floatJson so that each finite sample reads back as the same float; NaN and
// infinities, which JSON numbers cannot hold, become strings.
OrderedJson samplesJson(const std::vector<float>& samples) {
  OrderedJson json = OrderedJson::array();
  for (float sample : samples) json.push_back(floatJson(sample));
  return json;
}

// Compares two ramps by their parameters and any other pair by the samples they produce, so a WAV
// stream can equal the array that replaced it.
bool sameSamples(const ScenarioStream& original, const ScenarioStream& resolved) {
  if (original.length() != resolved.length()) return false;
  // A ramp is written as it stands; it reads back as the same numbers.
  const auto* ramp = std::get_if<StreamRamp>(&original.form);
  const auto* rampBack = std::get_if<StreamRamp>(&resolved.form);
  if (ramp != nullptr && rampBack != nullptr) return *ramp == *rampBack;
  const std::vector<float> a = streamSamples(original);
  const std::vector<float> b = streamSamples(resolved);
  // The lengths were found equal above, so an index into `a` is valid for `b`. Finite samples are
  // compared by their bits because == would take -0.0 and 0.0 for the same number.
  for (size_t i = 0; i < a.size(); ++i) {
    // A NaN is written as "nan": its payload does not survive, its NaN-ness does.
    const bool same = std::isnan(a[i])
                          ? std::isnan(b[i])
                          : std::bit_cast<uint32_t>(a[i]) == std::bit_cast<uint32_t>(b[i]);
    if (!same) return false;
  }
  return true;
}

// What differs between two events read, or "" when nothing does.
std::string eventDifference(const ScenarioEvent& original, const ScenarioEvent& resolved) {
  // The first difference found is the one reported. Keys are left out on purpose: a MIDI file of 3
  // messages at events[0] moves the entry after it from events[1] to events[3].
  if (original.kind != resolved.kind) return "another kind of event";
  if (original.at != resolved.at)
    return "at " + std::to_string(resolved.at) + ", not " + std::to_string(original.at);
  if (original.pin != resolved.pin) return "for pin " + quote(resolved.pin);
  if (original.message != resolved.message) return "another MIDI message";
  if (!sameSamples(original.stream, resolved.stream)) return "other samples";
  if (!(original.value == resolved.value) || original.resume != resolved.resume)
    return "another value";
  return "";
}

// The resolved file must read as the events the original is read as.
// `original` and `resolved` are the events of both, with a text for each
// that tells what else an event is bound to (a patch's instance).
struct ReadEvent {
  // Points into the events of the Scenario or Patch that was read, which must outlive the list and
  // not be changed meanwhile.
  const ScenarioEvent* event = nullptr;
  std::string target;
};

void checkReadsTheSame(const std::vector<ReadEvent>& original,
                       const std::vector<ReadEvent>& resolved, const std::string& path,
                       const char* kind) {
  const std::string what = std::string("the ") + kind + " resolved from " + path;
  // The common part is compared before the counts, so an event lost or added in the middle is
  // reported where the two lists first part. With 5 events against 4, the first 4 are compared and
  // then the count is reported.
  const size_t count = std::min(original.size(), resolved.size());
  for (size_t i = 0; i < count; ++i) {
    std::string difference = eventDifference(*original[i].event, *resolved[i].event);
    if (difference.empty() && original[i].target != resolved[i].target)
      difference = "for " + resolved[i].target;
    // Names both keys, since the same event can stand at another index in the resolved file.
    if (!difference.empty()) {
      throw RunError(what + " reads differently: its " + resolved[i].event->key +
                     " (from the original's " + original[i].event->key + ") is " + difference);
    }
  }
  if (original.size() != resolved.size()) {
    throw RunError(what + " reads as " + std::to_string(resolved.size()) +
                   " events, the original as " + std::to_string(original.size()));
  }
}

std::vector<ReadEvent> readEvents(const Scenario& scenario) {
  std::vector<ReadEvent> events;
  for (const ScenarioEvent& event : scenario.events) events.push_back({&event, ""});
  return events;
}

std::vector<ReadEvent> readEvents(const Patch& patch) {
  std::vector<ReadEvent> events;
  for (const PatchEvent& event : patch.events) {
    // An event's instance is an index into patch.instances; the name is used so that the text can
    // stand in an error message. An event without an instance is told apart by its pin text alone.
    std::string target =
        event.instance ? "instance " + quote(patch.instances[*event.instance].name) : "";
    if (!event.pinText.empty()) target += " pin " + quote(event.pinText);
    events.push_back({&event.event, std::move(target)});
  }
  return events;
}

// The "events" of a file with each MIDI file and WAV stream written inline;
// `read` holds the events each of them was read as, by key.
OrderedJson resolvedEvents(const OrderedJson& given,
                           std::map<std::string, std::vector<const ScenarioEvent*>>& read,
                           ResolvedScenario& resolved) {
  OrderedJson events = OrderedJson::array();
  for (size_t i = 0; i < given.size(); ++i) {
    const OrderedJson& event = given[i];
    // operator[] adds an empty list for an entry that no event was read from, which is why `read`
    // is not const. References into a std::map stay valid when other keys are added.
    const std::vector<const ScenarioEvent*>& of = read["events[" + std::to_string(i) + "]"];
    // A MIDI file without messages still counts as a file, but leaves no entry in the result.
    if (event.contains("midiFile")) {
      ++resolved.midiFiles;
      resolved.midiMessages += of.size();
      for (size_t m = 0; m < of.size(); ++m) {
        OrderedJson midi = midiEventJson(*of[m], event["pin"]);
        // Only the first message tells where the group came from. A comment "intro" on a file of 3
        // messages becomes "intro (from ..., 3 messages)".
        if (m == 0) {
          const std::string from = "from " + quote(event["midiFile"].get<std::string>()) + ", " +
                                   std::to_string(of.size()) + " messages";
          if (!event.contains("comment")) {
            midi["comment"] = from;
          } else if (event["comment"].is_string()) {
            midi["comment"] = event["comment"].get<std::string>() + " (" + from + ")";
          } else {
            // A comment that is not a string cannot be extended, so it is kept as it is, without
            // the origin.
            midi["comment"] = event["comment"];
          }
        }
        events.push_back(std::move(midi));
      }
    } else if (event.contains("stream") && event["stream"].is_object() &&
               event["stream"].contains("wav") && of.size() == 1) {
      ++resolved.wavStreams;
      const std::vector<float> samples = streamSamples(of.front()->stream);
      resolved.wavSamples += samples.size();
      // Copying the whole event first keeps its other keys and their order; only the value of
      // "stream" is then replaced.
      OrderedJson stream = event;
      stream["stream"] = samplesJson(samples);
      // Unlike with MIDI files, a comment already there is left alone and the origin is not added.
      if (!stream.contains("comment")) {
        stream["comment"] = "from " + quote(event["stream"]["wav"].get<std::string>()) + ", " +
                            std::to_string(samples.size()) + " samples";
      }
      events.push_back(std::move(stream));
    } else {
      // Everything else is copied as written, ramps and sample arrays included.
      events.push_back(event);
    }
  }
  return events;
}

}  // namespace

ResolvedScenario resolveScenario(const std::string& path, const std::string& destination) {
  return resolveScenarioText(readScenarioText(path), path, destination);
}

ResolvedScenario resolveScenarioText(const std::string& text, const std::string& path,
                                     const std::string& destination) {
  // Errors in the given text or its binding leave from here, before any JSON is built. The
  // resolved text is later parsed, but not put through the binding check again.
  const Scenario scenario = parseScenario(text, path);
  checkScenarioBinds(scenario);
  // parseScenario accepted the text: it is a JSON object without duplicate keys.
  const OrderedJson original = OrderedJson::parse(text);

  // One key can have many events, as all messages of one MIDI file share their entry's key; they
  // stay in the order of scenario.events. The pointers go into `scenario`, which is const and
  // lives until the return.
  std::map<std::string, std::vector<const ScenarioEvent*>> eventsOf;
  for (const ScenarioEvent& event : scenario.events) eventsOf[event.key].push_back(&event);

  ResolvedScenario resolved;
  resolved.warnings = scenario.warnings;
  // Starting from a copy keeps the keys that are not resolved, and the order of all of them.
  resolved.json = original;
  resolved.json["module"] = moveModulePath(scenario.module, path, destination);
  if (original.contains("events"))
    resolved.json["events"] = resolvedEvents(original["events"], eventsOf, resolved);

  // Parsing under the destination's name makes the relative module path start from the folder it
  // was rewritten for. The name used for an empty destination has no folder part, which matches
  // the current folder taken by moveModulePath.
  const std::string name = destination.empty() ? "(resolved scenario)" : destination;
  Scenario readBack;
  // A UsageError here concerns text made by this function and not the user's file, so it is passed
  // on as a RunError.
  try {
    readBack = parseScenario(resolvedScenarioText(resolved), name);
  } catch (const UsageError& error) {
    throw RunError("the scenario resolved from " + path + " does not read back: " + error.what());
  }
  checkReadsTheSame(readEvents(scenario), readEvents(readBack), path, "scenario");
  return resolved;
}

ResolvedScenario resolvePatch(const std::string& path, const std::string& destination) {
  return resolvePatchText(readScenarioText(path), path, destination);
}

ResolvedScenario resolvePatchText(const std::string& text, const std::string& path,
                                  const std::string& destination) {
  const Patch patch = parsePatch(text, path);
  checkPatchBinds(patch);
  const OrderedJson original = OrderedJson::parse(text);

  std::map<std::string, std::vector<const ScenarioEvent*>> eventsOf;
  // A PatchEvent wraps the ScenarioEvent that resolvedEvents needs; the pointers go to that inner
  // event, inside `patch`.
  for (const PatchEvent& event : patch.events) eventsOf[event.event.key].push_back(&event.event);

  ResolvedScenario resolved;
  resolved.warnings = patch.warnings;
  resolved.json = original;
  // Relies on patch.instances[i] having been read from entry i of the "instances" array.
  for (size_t i = 0; i < patch.instances.size(); ++i) {
    resolved.json["instances"][i]["module"] =
        moveModulePath(patch.instances[i].module, path, destination);
  }
  if (original.contains("events"))
    resolved.json["events"] = resolvedEvents(original["events"], eventsOf, resolved);

  const std::string name = destination.empty() ? "(resolved patch)" : destination;
  Patch readBack;
  try {
    readBack = parsePatch(resolvedScenarioText(resolved), name);
  } catch (const UsageError& error) {
    throw RunError("the patch resolved from " + path + " does not read back: " + error.what());
  }
  checkReadsTheSame(readEvents(patch), readEvents(readBack), path, "patch");
  return resolved;
}

// The read-back checks parse this same text, so a change of layout or number format is covered by
// them.
std::string resolvedScenarioText(const ResolvedScenario& resolved) {
  return traceJsonText(resolved.json);
}

}  // namespace modhost
