// pins.*: the pin descriptions.
#include <cstring>
#include <set>

#include "validate/checks/checks.h"
#include "validate/checks/raw_objects.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// Tests pin descriptions in two ways. describeEnd questions a raw object through its dispatcher,
// because the answering itself is under test: where the list stops, and whether a second pass
// agrees with the first. The other checks read the context's PinInfo list. All of them gather
// their problems into one text and fail at the end, so a report can show several at once.
bool describe(SEModuleRecord* record, int32_t index, SEPinProperties* properties) {
  // Cleared before each request, so a field the module leaves unset reads as zero or null and not
  // as the previous pin's value.
  std::memset(properties, 0, sizeof *properties);
  return record->dispatcher(record, SE_OP_DESCRIBE_PIN, index, 0, properties, 0.0f) != 0;
}

// Two nulls are equal, and null differs from an empty text. The null case has to be settled first,
// because strcmp must not be given null.
bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Texts are compared by content, since a module may return equal text at different addresses;
// comparing the raw bytes of the structs would report those as changes.
bool sameDescription(const SEPinProperties& a, const SEPinProperties& b) {
  return a.variable == b.variable && a.direction == b.direction && a.datatype == b.datatype &&
         sameText(a.name, b.name) && sameText(a.defaultValue, b.defaultValue) &&
         sameText(a.datatypeExtra, b.datatypeExtra) && a.flags == b.flags;
}

std::string pinLabel(const PinInfo& pin) {
  return "pin " + std::to_string(pin.describeIndex) + " \"" + pin.name + "\"";
}

void addProblem(std::string& problems, const std::string& text) {
  problems += (problems.empty() ? "" : "; ") + text;
}

// Walks the indices from 0 until the answer is 0, then asks past the end, below the start, and
// once more for every pin.
CheckResult describeEnd(ModuleContext& context) {
  RawObject object = RawObject::makeDsp(*context.library());
  if (object.record() == nullptr) return CheckResult::fail("the library made no DSP object");
  SEModuleRecord* record = object.record();

  std::vector<SEPinProperties> first;
  SEPinProperties properties;
  // The number of pins gathered so far is also the next index to ask for. The cap ends the loop
  // for a module that never answers 0.
  while (static_cast<int32_t>(first.size()) < kMaxDescribedPins &&
         describe(record, static_cast<int32_t>(first.size()), &properties)) {
    first.push_back(properties);
  }
  const auto count = static_cast<int32_t>(first.size());
  if (count == kMaxDescribedPins) {
    return CheckResult::fail("still answering at index " + std::to_string(kMaxDescribedPins) +
                             "; expected 0 past the last pin");
  }
  std::string problems;
  // The loop above ended on a first 0 for this index, so these are the second and third requests;
  // an end that is reported only once is caught here.
  for (int ask = 1; ask <= 2; ++ask) {
    if (describe(record, count, &properties)) {
      addProblem(problems, "index " + std::to_string(count) +
                               " (one past the last) answered 1 when asked " +
                               (ask == 1 ? "again" : "a second time"));
    }
  }
  if (describe(record, -1, &properties)) addProblem(problems, "index -1 answered 1");
  // Runs after the out-of-range requests, so it also shows whether those changed what the module
  // answers for its real pins.
  for (int32_t index = 0; index < count; ++index) {
    if (!describe(record, index, &properties)) {
      addProblem(problems, "pin " + std::to_string(index) + " answered 0 the second time");
    } else if (!sameDescription(first[static_cast<size_t>(index)], properties)) {
      addProblem(problems,
                 "pin " + std::to_string(index) + " was described differently the second time");
    }
  }
  if (!problems.empty()) return CheckResult::fail(problems);
  return CheckResult::pass(std::to_string(count) + " description(s); index " +
                           std::to_string(count) + " (asked twice) and -1 answered 0; " +
                           "a second pass gave the same descriptions");
}

// An empty name is a problem on any pin, but repeats are looked for among the DSP pins only; a pin
// elsewhere may share a name with one of them.
CheckResult names(ModuleContext& context) {
  const std::vector<PinInfo>& pins = context.pins();
  std::string problems;
  std::set<std::string> seen;
  int dsp = 0;
  for (const PinInfo& pin : pins) {
    if (pin.name.empty())
      addProblem(problems, "pin " + std::to_string(pin.describeIndex) + " has no name");
    // An unnamed pin has been reported already; without this, two of them would also be reported
    // as a repeated name.
    if (!pin.isDsp() || pin.name.empty()) continue;
    ++dsp;
    // insert() reports false when the name is already in the set, so a name used three times is
    // reported twice.
    if (!seen.insert(pin.name).second) {
      addProblem(problems, "\"" + pin.name + "\" names more than one DSP pin");
    }
  }
  if (!problems.empty()) return CheckResult::fail(problems);
  return CheckResult::pass(std::to_string(dsp) + " DSP pin name(s), none empty, none repeated");
}

// The codes are listed by hand: a new DT_ code has to be added here, or pins.types will fail
// modules that use it.
bool knownDatatype(int32_t datatype) {
  switch (datatype) {
    case DT_CHOICE:
    case DT_STRING:
    case DT_MIDI:
    case DT_BOOLEAN:
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_INT:
      return true;
    default:
      return false;
  }
}

CheckResult types(ModuleContext& context) {
  const std::vector<PinInfo>& pins = context.pins();
  std::string problems;
  int inputs = 0;
  int outputs = 0;
  for (const PinInfo& pin : pins) {
    if (!knownDatatype(pin.datatype)) {
      addProblem(problems, pinLabel(pin) + " has datatype " + std::to_string(pin.datatype) +
                               ", which is none of the DT_* codes");
    }
    if (pin.direction != DR_IN && pin.direction != DR_OUT) {
      addProblem(problems, pinLabel(pin) + " has direction " + std::to_string(pin.direction) +
                               ", expected 0 (in) or 1 (out)");
    }
    (pin.direction == DR_IN ? inputs : outputs) += 1;
  }
  // An unknown direction was counted as an output, but such a pin fails here, so the counts in the
  // pass text cover real inputs and outputs only.
  if (!problems.empty()) return CheckResult::fail(problems);
  return CheckResult::pass(std::to_string(inputs) + " input(s) and " + std::to_string(outputs) +
                           " output(s), every datatype and direction known");
}

// Does no parsing of its own: defaultParses, items and range already hold the outcome for each
// pin, and the check compares them with what the datatype calls for.
CheckResult defaults(ModuleContext& context) {
  const std::vector<PinInfo>& pins = context.pins();
  std::string problems;
  int choices = 0;
  int ranges = 0;
  for (const PinInfo& pin : pins) {
    if (!pin.defaultParses) {
      addProblem(problems, pinLabel(pin) + ": default \"" + pin.defaultText.value_or("") +
                               "\" does not parse as a " + datatypeName(pin.datatype) + " value");
    }
    if (pin.datatype == DT_CHOICE) {
      ++choices;
      // With no items there is nothing to look the default up in, so the rest of the pin's tests
      // are left out.
      if (pin.items.empty()) {
        addProblem(problems, pinLabel(pin) + ": a choice pin without items");
        continue;
      }
      for (const ChoiceItem& item : pin.items) {
        if (item.text.empty()) addProblem(problems, pinLabel(pin) + ": an item without text");
      }
      // A default that did not parse was reported above, and its value would mean nothing in the
      // lookup. With item values 0, 1 and 2, a default of 3 is reported.
      if (pin.defaultParses) {
        const auto value = static_cast<int32_t>(pin.defaultValue.asNumber());
        if (findItemByValue(pin.items, value) == nullptr) {
          addProblem(problems, pinLabel(pin) + ": default " + std::to_string(value) +
                                   " is none of the item values");
        }
      }
    }
    // A range text is optional: one that is absent or blank is passed over, and only one with
    // content must have given a range.
    if (pin.datatype == DT_FSAMPLE && pin.isInput() && pin.extraText &&
        !trimBlanks(*pin.extraText).empty()) {
      ++ranges;
      if (!pin.range) {
        addProblem(problems,
                   pinLabel(pin) + ": range \"" + *pin.extraText +
                       "\" does not parse; expected \"upper,lower,upper,lower\" in volts");
      }
    }
  }
  if (!problems.empty()) return CheckResult::fail(problems);
  return CheckResult::pass("every default parses; " + std::to_string(choices) +
                           " item list(s) parse and hold their default; " + std::to_string(ranges) +
                           " range text(s) parse");
}

constexpr Check kChecks[] = {
    {"pins.describe_end", kLevelStatic,
     "descriptions end with 0, one past the last is 0 again (asked twice), and repeat the same",
     &describeEnd},
    {"pins.names", kLevelStatic, "pin names are not empty and unique among the DSP pins", &names},
    {"pins.types", kLevelStatic, "datatypes are DT_* codes and directions are 0 or 1", &types},
    {"pins.defaults", kLevelStatic,
     "defaults, item lists and range texts parse; a choice default is a listed value", &defaults},
};

}  // namespace

std::span<const Check> pinChecks() { return kChecks; }

}  // namespace modhost::checks
