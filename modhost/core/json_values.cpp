// Small helpers for reading JSON values and reporting what they are.
#include "core/json_values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pin_values.h"

namespace modhost {

using json = nlohmann::ordered_json;

// Characters inside `text`, quotes included, are kept as they are.
std::string quote(const std::string& text) { return "\"" + text + "\""; }

std::string quotedList(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote(names[i]);
  }
  // Empty text can only mean an empty list, because even an empty name adds its two quotes.
  return text.empty() ? std::string("(none)") : text;
}

const char* typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a text";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "a value";
  }
}

std::optional<int64_t> integralValue(const json& value) {
  // Unsigned is tested first because is_number_integer() is also true for unsigned values. One
  // above 2^63 - 1 has no int64_t form and gives nullopt instead of a wrapped negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Only whole floats pass: 5.0 gives 5, while 5.5 fails the floor test. NaN equals nothing and
    // infinity fails the size limit, so both give nullopt. The limit lies just below 2^53, so the
    // double is still exact to the unit and the cast cannot overflow.
    if (std::floor(number) == number && std::fabs(number) < 9.0e15) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

// A float given as a number or as "nan", "inf", "-inf".
std::optional<double> floatValue(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Only these three spellings are taken as text; a string such as "1.5" gives nullopt.
    if (text == "nan" || text == "inf" || text == "-inf") return parseNumberText(text);
  }
  return std::nullopt;
}

// "line L, column C: what" from a parse error, whatever the library version
// puts around it.
std::string parseErrorText(const json::parse_error& error, std::string_view text) {
  std::string what = error.what();
  const size_t at = what.find("parse error at line ");
  // Only "parse error at " is skipped, so the result still starts with the word "line".
  if (at != std::string::npos) return what.substr(at + std::strlen("parse error at "));
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i + 1 < error.byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  const size_t colon = what.find(": ");
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         (colon == std::string::npos ? what : what.substr(colon + 2));
}

}  // namespace modhost
