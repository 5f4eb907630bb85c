// Messages of the JSON reader, in one wording everywhere: what was found and
// what was expected ("invalid type: string \"2\", expected f64").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tav {

// How a JSON value is named in a message: "string \"2\"", "integer `1`",
// "floating point `0.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Expectation names of the reader.
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// "invalid type: <found>, expected <expected>"
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "missing field `<key>`"
std::string missing_field_message(std::string_view key);

}  // namespace tav
