// JSON documents keep their keys in insertion order. Stored documents are written either in the
// compact form or in the two-space pretty form, with invalid UTF-8 replaced rather than thrown.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

using Json = nlohmann::ordered_json;

std::string toCompactJson(const Json& document);
// Two spaces per level, no trailing newline.
std::string toPrettyJson(const Json& document);
// Parses text; nullopt when it is not valid JSON.
std::optional<Json> parseJson(const std::string& text);
// Parses text; a malformed document (invalid UTF-8 included) throws FormatError with the
// decoder's description of the first problem.
Json decodeJson(std::string_view text);

// Reads a number that must be a whole integer (1.5 or "1" are refused).
std::optional<long long> jsonInteger(const Json& value);
// A value as it reads in a message: a string without quotes, null as "null", an integer plainly,
// a floating-point number in its shortest form ("2.0", "1.5"), anything else in compact JSON.
std::string jsonDisplayText(const Json& value);

// Reads any finite number.
std::optional<double> jsonNumber(const Json& value);

}  // namespace sm
