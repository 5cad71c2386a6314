/*
 * Asks a module for its pin descriptions and turns the answers into PinInfo records with their own
 * copies of the texts. describeLibraryPins makes an object, passes it to describePins and closes
 * it afterwards. describePins queries the dispatcher index by index, and pinFromDescription copies
 * and parses one answer with the pin_values functions. A single counter numbers the DSP pins,
 * described ones first and host-added copies after them. The name functions at the end turn codes
 * into text.
 */
#include "core/pin_info.h"

#include "core/errors.h"

namespace modhost {
namespace {

std::optional<std::string> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

PinInfo pinFromDescription(const SEPinProperties& props, int32_t describeIndex) {
  PinInfo pin;
  pin.describeIndex = describeIndex;
  pin.name = props.name != nullptr ? props.name : "";
  pin.direction = props.direction;
  pin.datatype = props.datatype;
  pin.flags = props.flags;
  pin.defaultText = optionalText(props.defaultValue);
  pin.extraText = optionalText(props.datatypeExtra);
  pin.variable = props.variable;
  if (pin.datatype == DT_CHOICE && pin.extraText) pin.items = parseItemList(*pin.extraText);
  if (pin.datatype == DT_FSAMPLE && pin.extraText) pin.range = parseVoltRange(*pin.extraText);
  // The raw pointer is passed on, so a null default comes back as the datatype's zero and counts
  // as parsed; defaultParses turns false only for a text that is present but unreadable.
  const auto parsed = parseDefaultText(pin.datatype, props.defaultValue);
  pin.defaultParses = parsed.has_value();
  pin.defaultValue = parsed ? *parsed : zeroValue(pin.datatype);
  return pin;
}

// Stands in for the host while pins are only being listed: whatever the module requests, the
// answer is 0.
intptr_t SE_CALL quietCallback(SEModuleRecord*, int32_t, int32_t, intptr_t, void*, float) {
  return 0;
}

}  // namespace

bool isGuiOnlyDescription(int32_t flags, LibraryForm form) {
  return form == LibraryForm::current && (flags & IO_UI_COMMUNICATION) != 0 &&
         (flags & IO_DSP_SHADOW) == 0;
}

std::vector<PinInfo> describePins(SEModuleRecord* record, LibraryForm form, int32_t extraRepeats) {
  std::vector<PinInfo> pins;
  if (record == nullptr || record->dispatcher == nullptr) return pins;
  int32_t dspCount = 0;
  for (int32_t index = 0; index < kMaxDescribedPins; ++index) {
    // A fresh record for each index keeps a field the module leaves unset from showing the
    // previous pin's value.
    SEPinProperties props{};
    if (record->dispatcher(record, SE_OP_DESCRIBE_PIN, index, 0, &props, 0.0f) == 0) break;
    PinInfo pin = pinFromDescription(props, index);
    // The two indexes drift apart after a GUI-only pin: DSP, GUI-only, DSP in the current form get
    // dspIndex 0, -1, 1.
    if (!isGuiOnlyDescription(pin.flags, form)) pin.dspIndex = dspCount++;
    pins.push_back(std::move(pin));
  }
  if (extraRepeats > 0) {
    // As the kit does: only the last description, if it is a DSP pin.
    const PinInfo* last = pins.empty() ? nullptr : &pins.back();
    if (last != nullptr && last->isDsp() && (last->flags & IO_REPEATING) != 0) {
      // Copied by value because push_back below may reallocate the vector, which would leave
      // `last` dangling.
      const PinInfo model = *last;
      for (int32_t copy = 1; copy <= extraRepeats; ++copy) {
        PinInfo pin = model;
        pin.describeIndex = -1;
        // Copies continue the DSP numbering: after three DSP pins, two extra repeats get 3 and 4.
        pin.dspIndex = dspCount++;
        pin.name = model.name + "#" + std::to_string(copy);
        pin.variable = nullptr;
        pin.repeatedCopy = true;
        pins.push_back(std::move(pin));
      }
    }
  }
  return pins;
}

std::vector<PinInfo> describeLibraryPins(const Library& library, int32_t extraRepeats) {
  SEModuleRecord* record = library.form() == LibraryForm::current
                               ? library.makeModule()(0, SE_TYPE_DSP, &quietCallback, nullptr)
                               : library.olderMain()(&quietCallback);
  if (record == nullptr || record->dispatcher == nullptr) {
    throw RunError("module \"" + library.name() + "\" made no DSP object");
  }
  std::vector<PinInfo> pins = describePins(record, library.form(), extraRepeats);
  record->dispatcher(record, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);
  return pins;
}

const char* datatypeName(int32_t datatype) {
  switch (datatype) {
    case DT_CHOICE:
      return "DT_CHOICE";
    case DT_STRING:
      return "DT_STRING";
    case DT_MIDI:
      return "DT_MIDI";
    case DT_BOOLEAN:
      return "DT_BOOLEAN";
    case DT_FSAMPLE:
      return "DT_FSAMPLE";
    case DT_FLOAT:
      return "DT_FLOAT";
    case DT_INT:
      return "DT_INT";
    default:
      return "DT_?";
  }
}

// Any code other than DR_OUT reads as "in".
const char* directionName(int32_t direction) { return direction == DR_OUT ? "out" : "in"; }

const char* statusName(int32_t status) {
  switch (status) {
    case STREAM_IDLE:
      return "STREAM_IDLE";
    case STREAM_ONE_CHANGE:
      return "STREAM_ONE_CHANGE";
    case STREAM_RUNNING:
      return "STREAM_RUNNING";
    default:
      return "STREAM_?";
  }
}

}  // namespace modhost
