// What the host knows of a module's pins: the descriptions, copied out of the
// module, with their texts parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/pin_values.h"
#include "se_abi.h"

namespace modhost {

// At most this many descriptions are asked for, so that a module that never
// answers 0 cannot hang the host.
inline constexpr int32_t kMaxDescribedPins = 4096;

struct PinInfo {
  int32_t describeIndex = -1;  // index given to SE_OP_DESCRIBE_PIN; -1 for a host-added copy
  int32_t dspIndex = -1;       // index on the DSP side; -1 for a GUI-only description
  std::string name;
  int32_t direction = DR_IN;
  int32_t datatype = DT_MIDI;
  int32_t flags = 0;
  std::optional<std::string> defaultText;  // null in the description: nullopt
  std::optional<std::string> extraText;
  std::vector<ChoiceItem> items;   // DT_CHOICE: the parsed item list
  std::optional<VoltRange> range;  // DT_FSAMPLE: the parsed range text, if it parses
  bool defaultParses = true;       // false if the default text does not parse
  PinValue defaultValue;           // the parsed default (the datatype's zero if it does not parse)
  void* variable = nullptr;        // the module field bound to the pin, or null
  bool repeatedCopy = false;       // a copy of a last IO_REPEATING pin added by the host

  bool isInput() const { return direction == DR_IN; }
  bool isOutput() const { return direction == DR_OUT; }
  bool isAudio() const { return datatype == DT_FSAMPLE; }
  bool isDsp() const { return dspIndex >= 0; }
};

// A GUI-only description: IO_UI_COMMUNICATION without IO_DSP_SHADOW. Such a
// pin gets no DSP index (current form only; the older form numbers every
// description).
bool isGuiOnlyDescription(int32_t flags, LibraryForm form);

// Describes pins 0, 1, 2, ... of a DSP object, each with a cleared record,
// until the module answers 0 (or kMaxDescribedPins), and numbers the DSP pins.
// If `extraRepeats` > 0 and the last description is a DSP pin flagged IO_REPEATING, that
// many copies of it (same datatype and direction, no variable) are added,
// named "<name>#1", "<name>#2", ...
std::vector<PinInfo> describePins(SEModuleRecord* record, LibraryForm form, int32_t extraRepeats);

// Makes a DSP object of `library`, describes its pins and closes it. Throws
// RunError if the library makes no object.
std::vector<PinInfo> describeLibraryPins(const Library& library, int32_t extraRepeats = 0);

// Text forms used in listings and traces.
const char* datatypeName(int32_t datatype);    // "DT_FSAMPLE", ... or "DT_?"
const char* directionName(int32_t direction);  // "in" / "out"
const char* statusName(int32_t status);        // "STREAM_ONE_CHANGE", ... or "STREAM_?"

}  // namespace modhost
