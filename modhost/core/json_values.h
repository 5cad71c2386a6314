// Small helpers for reading JSON values and reporting what they are.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modhost {

// "text" with the quotes, and "a", "b", "c" (or "(none)").
std::string quote(const std::string& text);
std::string quotedList(const std::vector<std::string>& names);

// What a value is, for messages: "a number", "a text", "an array", ...
const char* typeName(const nlohmann::ordered_json& value);

// An integral number (also one written as 5.0), or nullopt.
std::optional<int64_t> integralValue(const nlohmann::ordered_json& value);

// A float given as a number or as "nan", "inf", "-inf", or nullopt.
std::optional<double> floatValue(const nlohmann::ordered_json& value);

// "line L, column C: what went wrong" for a JSON parse error in `text`.
std::string parseErrorText(const nlohmann::ordered_json::parse_error& error, std::string_view text);

}  // namespace modhost
