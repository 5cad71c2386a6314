/*
 * Turns texts and scenario values into what a pin of a given datatype holds. Default texts go
 * through parseDefaultText and come out as a PinValue; resolvePinValue then checks a PinValue
 * against the datatype and fills the matching field of a ResolvedValue, from which
 * statusEventValue takes the event's integer. The parsers report bad text with nullopt, while
 * resolving throws PinValueError with a message built from PinValue::describe. Audio values stay
 * in volts as PinValue and become samples only when resolved.
 */
#include "core/pin_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "se_abi.h"

namespace modhost {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A strict decimal integer: optional sign, then digits only.
std::optional<int64_t> parseStrictInteger(std::string_view text) {
  text = trimBlanks(text);
  // from_chars accepts a leading '-' but not a '+', so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "12a" is refused, as is a number beyond 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string numberText(double value) {
  // to_chars below gives the shortest text that reads back as the same double, such as 0.1. NaN
  // and the infinities are quoted because a scenario states them as texts.
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string itemTexts(const std::vector<ChoiceItem>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + items[i].text + "\"";
  }
  return text;
}

// A float from a number, or from the texts "nan", "inf", "-inf".
// A finite number a float cannot hold (1e39) is refused, not made infinite.
float toFloat(double number, const PinValue& value, const char* expected) {
  if (!fitsFloat(number)) {
    throw PinValueError(std::string("expected ") + expected + ", not " + value.describe() +
                        ", which is beyond a float's range (about 3.4e38 either side of 0)");
  }
  return static_cast<float>(number);
}

float realFrom(const PinValue& value, const char* expected) {
  if (value.kind() == PinValue::Kind::number) return toFloat(value.asNumber(), value, expected);
  if (value.kind() == PinValue::Kind::text) {
    const std::string_view text = trimBlanks(value.asText());
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<float>::infinity();
    if (text == "-inf") return -std::numeric_limits<float>::infinity();
  }
  // Booleans, volts and other texts end here, so {"volts": 5} is refused for a DT_FLOAT pin.
  throw PinValueError(std::string("expected ") + expected + ", not " + value.describe());
}

int32_t integerFrom(const PinValue& value, const char* expected) {
  const double number = value.asNumber();
  // The checks come before the cast because casting a double outside int32_t's range is undefined.
  // NaN fails the floor comparison, since it is unequal to itself; the infinities pass that one
  // and fail the range test.
  if (value.kind() != PinValue::Kind::number || std::floor(number) != number ||
      number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max()) {
    throw PinValueError(std::string("expected ") + expected + ", not " + value.describe());
  }
  return static_cast<int32_t>(number);
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<ChoiceItem> parseItemList(std::string_view list) {
  std::vector<ChoiceItem> items;
  if (trimBlanks(list).empty()) return items;
  // The value the next item gets if it states none. "Off, Low=5, High" gives Off 0, Low 5 and High
  // 6. An empty item between commas still counts: "a,,b" has three items, the middle one with
  // empty text and value 1.
  int32_t next = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string_view raw = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string_view item = trimBlanks(raw);
    ChoiceItem parsed{std::string(item), next};
    // The last '=' is the one that counts, so "a=b=3" is the text "a=b" with value 3. If no
    // integer follows it, the whole item stays as text: "x=y" keeps its '=' and takes the running
    // value.
    if (const size_t equals = item.rfind('='); equals != std::string_view::npos) {
      if (const auto value = parseStrictInteger(item.substr(equals + 1))) {
        parsed.text = std::string(trimBlanks(item.substr(0, equals)));
        parsed.value = static_cast<int32_t>(*value);
      }
    }
    next = parsed.value + 1;
    items.push_back(std::move(parsed));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// The comparison is case-sensitive. The result points into `items`, so it is valid only while that
// vector is left unchanged.
const ChoiceItem* findItem(const std::vector<ChoiceItem>& items, std::string_view text) {
  text = trimBlanks(text);
  for (const ChoiceItem& item : items) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

const ChoiceItem* findItemByValue(const std::vector<ChoiceItem>& items, int32_t value) {
  for (const ChoiceItem& item : items) {
    if (item.value == value) return &item;
  }
  return nullptr;
}

std::optional<double> parseNumberText(std::string_view text) {
  text = trimBlanks(text);
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars itself also reads spellings such as "INF" or "infinity". Dropping non-finite
  // results here leaves the three exact lower-case texts above as the only way to get them.
  if (error != std::errc() || end != text.data() + text.size() || std::isnan(value) ||
      std::isinf(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<int64_t> parseIntegerText(std::string_view text) {
  // Tried first so that large integers keep their exact digits; the detour through double would
  // round some of those beyond 2^53.
  if (auto value = parseStrictInteger(text)) return value;
  const auto number = parseNumberText(text);
  // The floor test refuses 5.5 and NaN, and the size limit refuses infinity. The limit lies just
  // under 2^53, where a double still holds every integer exactly.
  if (!number || std::floor(*number) != *number || std::fabs(*number) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*number);
}

std::optional<VoltRange> parseVoltRange(std::string_view text) {
  double numbers[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    // A comma must follow each of the first three numbers and none may follow the fourth, so three
    // or five numbers are refused.
    if ((i < 3) == (comma == std::string_view::npos)) return std::nullopt;
    // For the fourth number `comma` is npos; the count is then huge and substr cuts it at the end
    // of the text.
    const auto number = parseNumberText(text.substr(start, comma - start));
    if (!number || std::isnan(*number)) return std::nullopt;
    numbers[i] = *number;
    start = comma + 1;
  }
  // The second pair has to parse but is not kept: "10,-10,5,-5" gives upper 10 and lower -10.
  return VoltRange{numbers[0], numbers[1]};
}

std::string PinValue::describe() const {
  switch (kind_) {
    case Kind::number:
      return numberText(number_);
    case Kind::text:
      return "\"" + text_ + "\"";
    case Kind::boolean:
      return number_ != 0.0 ? "true" : "false";
    case Kind::volts:
      return "{\"volts\": " + numberText(number_) + "}";
  }
  return "?";
}

bool PinValue::operator==(const PinValue& other) const {
  if (kind_ != other.kind_ || text_ != other.text_) return false;
  // NaN counts as equal to NaN here, so a value always equals its own copy. The kinds must match
  // too: the number 1 differs from true.
  return number_ == other.number_ || (std::isnan(number_) && std::isnan(other.number_));
}

ResolvedValue resolvePinValue(int32_t datatype, const std::vector<ChoiceItem>& items,
                              const PinValue& value, std::string* warning) {
  // A branch fills just the field its datatype uses; the others keep their zeros.
  ResolvedValue resolved;
  switch (datatype) {
    case DT_CHOICE: {
      if (value.kind() == PinValue::Kind::text) {
        // A text is looked up only among the item texts, so "3" does not select the item with
        // value 3; the number 3 does.
        const ChoiceItem* item = findItem(items, value.asText());
        if (item == nullptr) {
          throw PinValueError("unknown item " + value.describe() + "; expected one of " +
                              itemTexts(items) + " or an item value");
        }
        resolved.integer = item->value;
        return resolved;
      }
      resolved.integer = integerFrom(value, "an item text or an integer item value");
      // *warning is written only in this case and otherwise left as it was, so a caller reusing
      // the string must clear it.
      if (findItemByValue(items, resolved.integer) == nullptr && warning != nullptr) {
        *warning = "value " + std::to_string(resolved.integer) +
                   " is not in the item list; passed on as it stands";
      }
      return resolved;
    }
    case DT_BOOLEAN:
      if (value.kind() == PinValue::Kind::boolean ||
          (value.kind() == PinValue::Kind::number &&
           (value.asNumber() == 0.0 || value.asNumber() == 1.0))) {
        resolved.integer = value.asBool() ? 1 : 0;
        return resolved;
      }
      throw PinValueError("expected true, false, 0 or 1, not " + value.describe());
    case DT_INT:
      resolved.integer = integerFrom(value, "an integer");
      return resolved;
    case DT_FLOAT:
      resolved.real = realFrom(value, "a number, \"nan\", \"inf\" or \"-inf\"");
      return resolved;
    case DT_FSAMPLE:
      if (value.kind() == PinValue::Kind::volts) {
        // 5 volts become 0.5. The range check sees the divided number, so 1e39 volts still pass,
        // as 1e38.
        resolved.real = toFloat(value.asNumber() / 10.0, value,
                                "a sample value, {\"volts\": v}, \"nan\", \"inf\" or \"-inf\"");
        return resolved;
      }
      // A plain number is already a sample value and is not divided: 5 here equals 50 volts.
      resolved.real =
          realFrom(value, "a sample value, {\"volts\": v}, \"nan\", \"inf\" or \"-inf\"");
      return resolved;
    case DT_STRING:
      if (value.kind() != PinValue::Kind::text) {
        throw PinValueError("expected a text, not " + value.describe());
      }
      resolved.text = value.asText();
      return resolved;
    case DT_MIDI:
      throw PinValueError("a MIDI pin takes \"midi\" or \"midiFile\" events, not a value");
    default:
      throw PinValueError("the pin's datatype " + std::to_string(datatype) + " takes no value");
  }
}

PinValue zeroValue(int32_t datatype) {
  switch (datatype) {
    case DT_STRING:
      return PinValue::text("");
    case DT_BOOLEAN:
      return PinValue::boolean(false);
    case DT_FSAMPLE:
      return PinValue::volts(0.0);
    default:
      return PinValue::number(0.0);
  }
}

std::optional<PinValue> parseDefaultText(int32_t datatype, const char* text) {
  if (text == nullptr) return zeroValue(datatype);
  const std::string_view view(text, std::strlen(text));
  switch (datatype) {
    // Kept untrimmed, unlike the other datatypes: blanks are part of a string default.
    case DT_STRING:
      return PinValue::text(std::string(view));
    case DT_CHOICE:
    case DT_INT:
      if (trimBlanks(view).empty()) return zeroValue(datatype);
      // A choice default must be a number; an item's text such as "Low" is not looked up and
      // yields nullopt.
      if (const auto value = parseIntegerText(view)) return PinValue::number(double(*value));
      return std::nullopt;
    case DT_BOOLEAN: {
      const std::string_view trimmed = trimBlanks(view);
      if (trimmed.empty() || trimmed == "false") return PinValue::boolean(false);
      if (trimmed == "true") return PinValue::boolean(true);
      // Any non-zero integer is true here, "2" included, whereas resolvePinValue accepts only the
      // numbers 0 and 1.
      if (const auto value = parseIntegerText(trimmed)) return PinValue::boolean(*value != 0);
      return std::nullopt;
    }
    case DT_FLOAT:
      if (trimBlanks(view).empty()) return zeroValue(datatype);
      if (const auto value = parseNumberText(view)) return PinValue::number(*value);
      return std::nullopt;
    case DT_FSAMPLE:
      if (trimBlanks(view).empty()) return zeroValue(datatype);
      // Tagged as volts so that resolving divides it by 10: a default of "5" ends up as the sample
      // 0.5.
      if (const auto value = parseNumberText(view)) return PinValue::volts(*value);
      return std::nullopt;
    // The text is ignored for MIDI and unknown datatypes, so it never counts as unparsable.
    default:
      return zeroValue(datatype);
  }
}

int32_t statusEventValue(int32_t datatype, const ResolvedValue& value) {
  switch (datatype) {
    case DT_CHOICE:
    case DT_BOOLEAN:
    case DT_INT:
      return value.integer;
    case DT_FLOAT: {
      int32_t bits = 0;
      // Copies the bit pattern instead of converting: 1.0f becomes 0x3f800000, not 1.
      std::memcpy(&bits, &value.real, sizeof bits);
      return bits;
    }
    default:
      return 0;
  }
}

}  // namespace modhost
