// A patch: module instances, the wires between their pins, external events
// and the outputs to record (the JSON format of docs/patch.md), read into
// plain data. The reader checks the file's form, its numbers, the instance
// names and the files it names; pin names and values meet the modules when
// the patch is bound (patch_runner.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pin_values.h"
#include "core/transport.h"
#include "run/scenario.h"

namespace modhost {

// "instance.pin" as written, split at the first '.'.
struct PatchPinRef {
  std::string key;      // where it is in the file, e.g. "wires[2].to"
  std::string text;     // as written
  size_t instance = 0;  // index into Patch::instances
  std::string pin;      // the pin's name
};

struct PatchInstanceSpec {
  std::string key;  // "instances[1]"
  std::string name;
  std::string module;        // deliverable name or library path, as written
  std::string moduleTarget;  // what is loaded: the name, or the path from the patch's folder
  std::vector<std::pair<std::string, PinValue>> pins;  // patch values, in file order
  std::vector<std::string> unconnected;
  std::optional<int32_t> hostPinCount;
};

struct PatchWireSpec {
  std::string key;  // "wires[2]"
  PatchPinRef from;
  PatchPinRef to;
};

struct PatchEvent {
  // The instance it is for; nullopt for a transport change, which is every
  // instance's.
  std::optional<size_t> instance;
  std::string pinText;  // the pin as written ("osc1.Pitch"), "" for events without one
  ScenarioEvent event;  // with `pin` the pin's name within the instance
};

struct Patch {
  std::string path;  // the file, for messages
  float sampleRate = 44100.0f;
  int32_t blockSize = 64;
  uint32_t samples = 4096;
  std::optional<TransportState> transport = TransportState{};  // nullopt: "transport": null
  std::vector<PatchInstanceSpec> instances;
  std::vector<PatchWireSpec> wires;
  std::vector<PatchEvent> events;  // in file order (a MIDI file's messages in place)
  // nullopt: every audio and every MIDI output of every instance.
  std::optional<std::vector<PatchPinRef>> record;
  std::vector<std::string> warnings;
};

// Reads a patch file into plain data, without loading any module. Throws
// UsageError naming the file, the key and what was expected.
Patch readPatch(const std::string& path);
Patch parsePatch(std::string_view text, const std::string& path);
// With the run settings given on the command line (scenario.h).
Patch parsePatch(std::string_view text, const std::string& path,
                 const RunSettingsOverride& override);

// Whether a file's text is a patch: a JSON object with the key "instances"
// (a scenario has "module" instead). Text that is no JSON object is no patch.
bool isPatchText(std::string_view text);

}  // namespace modhost
