// Pin values: item lists, volt texts, and turning a value as a patch or a
// scenario gives it into what the host keeps for a pin of a given datatype.
// Free functions without host state, so they can be tested on their own.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace modhost {

// One item of a DT_CHOICE item list.
struct ChoiceItem {
  std::string text;  // display text, blanks and tabs around it trimmed
  int32_t value = 0;
  bool operator==(const ChoiceItem&) const = default;
};

// Parses a comma-separated item list. An item ending in '=' and an integer n
// has the value n (its text is the part before the '='); any other item has
// the value of the item before it plus one, the first such item 0. An empty or
// blank list has no items.
std::vector<ChoiceItem> parseItemList(std::string_view list);

// The first item whose text equals `text` (both trimmed), or null.
const ChoiceItem* findItem(const std::vector<ChoiceItem>& items, std::string_view text);
// The first item with `value`, or null.
const ChoiceItem* findItemByValue(const std::vector<ChoiceItem>& items, int32_t value);

// `text` without leading and trailing blanks, tabs and line breaks.
std::string_view trimBlanks(std::string_view text);

// A number written as text (decimal or exponent form), or "nan", "inf",
// "-inf"; blanks around it are allowed. nullopt for anything else.
std::optional<double> parseNumberText(std::string_view text);
// An integer written as text (or an integral number such as "5.0").
std::optional<int64_t> parseIntegerText(std::string_view text);

// The range text of a DT_FSAMPLE input, "upper,lower,upper,lower", in volts.
struct VoltRange {
  double upper = 0.0;
  double lower = 0.0;
  bool operator==(const VoltRange&) const = default;
};
std::optional<VoltRange> parseVoltRange(std::string_view text);

// Audio pins carry volts / 10 as their sample value.
inline float voltsToSample(double volts) { return static_cast<float>(volts / 10.0); }

// Whether `number` is infinite, NaN or rounds to a finite float: a finite
// number beyond (3.4028235e38 plus half a step) would become infinite.
inline bool fitsFloat(double number) {
  constexpr double kFirstBeyond = 0x1.ffffffp127;  // the largest float and half a step
  return !(number >= kFirstBeyond || number <= -kFirstBeyond) || !std::isfinite(number);
}

// A value as a patch or a scenario states it, before it meets a pin.
class PinValue {
 public:
  enum class Kind { number, text, boolean, volts };

  PinValue() = default;
  static PinValue number(double value) { return PinValue(Kind::number, value, {}); }
  static PinValue text(std::string value) { return PinValue(Kind::text, 0.0, std::move(value)); }
  static PinValue boolean(bool value) { return PinValue(Kind::boolean, value ? 1.0 : 0.0, {}); }
  static PinValue volts(double value) { return PinValue(Kind::volts, value, {}); }

  Kind kind() const { return kind_; }
  double asNumber() const { return number_; }  // number, volts; boolean as 0/1
  const std::string& asText() const { return text_; }
  bool asBool() const { return number_ != 0.0; }

  // The value as a scenario would write it, for messages: 0.5, "Khz", true,
  // {"volts": 5}.
  std::string describe() const;

  bool operator==(const PinValue& other) const;

 private:
  PinValue(Kind kind, double number, std::string text)
      : kind_(kind), number_(number), text_(std::move(text)) {}

  Kind kind_ = Kind::number;
  double number_ = 0.0;
  std::string text_;
};

// What the host keeps for a pin once a value has met its datatype.
struct ResolvedValue {
  int32_t integer = 0;  // DT_CHOICE item value, DT_BOOLEAN 0 or 1, DT_INT
  float real = 0.0f;    // DT_FSAMPLE sample value, DT_FLOAT
  std::string text;     // DT_STRING
  bool operator==(const ResolvedValue&) const = default;
};

// A value that does not suit a pin; what() says what was expected.
class PinValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Resolves `value` for a pin of `datatype` (DT_*) with item list `items`.
// Choice pins: a text is matched against the item texts exactly (trimmed), a
// number is an item value; a number outside the list is passed on as it
// stands and described in *warning (if given). Audio pins: a number is the
// sample value, volts are divided by 10. Floats may be "nan", "inf", "-inf".
// Throws PinValueError when the value cannot serve the pin.
ResolvedValue resolvePinValue(int32_t datatype, const std::vector<ChoiceItem>& items,
                              const PinValue& value, std::string* warning = nullptr);

// The value a default text stands for: a choice default is the item's value
// as a number, an audio default is in volts. nullopt if the text does not
// parse; a missing text (null) is the datatype's zero.
std::optional<PinValue> parseDefaultText(int32_t datatype, const char* text);

// The datatype's zero: 0, false, "", 0 volts.
PinValue zeroValue(int32_t datatype);

// The `value` field of an EVT_PIN_STATUS for the pin: the integer of a
// DT_CHOICE, DT_BOOLEAN or DT_INT pin, the bits of a DT_FLOAT pin, else 0.
int32_t statusEventValue(int32_t datatype, const ResolvedValue& value);

}  // namespace modhost
