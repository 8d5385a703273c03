// JSON documents keep their keys in insertion order. Stored documents are written either in the
// compact form or in the two-space pretty form, with invalid UTF-8 replaced rather than thrown.
//
// Every JSON document that comes from a file or a device is read through decodeJson (or
// parseJson): it refuses nesting deeper than kJsonMaxDepth before building anything, because
// copying, comparing and writing a document recurse once per level and a hostile file of a few
// hundred kilobytes of "[" would otherwise overflow the stack far from the read.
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
// Deepest nesting of arrays and objects a document read from outside may have. What this system
// writes nests a handful of levels.
inline constexpr int kJsonMaxDepth = 256;

// Parses text; nullopt when it is not valid JSON or nests deeper than kJsonMaxDepth.
std::optional<Json> parseJson(std::string_view text);
// What decodeJson does with a number too large for a double (1e400): fail the document, or read
// it as null, so a lenient reader gives that one field its default and keeps the rest.
enum class JsonNumberOverflow { fail, readAsNull };

// Parses text; a malformed document (invalid UTF-8 included) throws FormatError with the
// decoder's description of the first problem, and one nested deeper than kJsonMaxDepth throws
// FormatError "JSON nests deeper than 256 levels (at offset N)" with N the offset of the bracket
// that goes one level too deep.
Json decodeJson(std::string_view text, JsonNumberOverflow overflow = JsonNumberOverflow::fail);

// Reads a number that must be a whole integer (1.5 or "1" are refused).
std::optional<long long> jsonInteger(const Json& value);
// A value as it reads in a message: a string without quotes, null as "null", an integer plainly,
// a floating-point number in its shortest form ("2.0", "1.5"), anything else in compact JSON.
std::string jsonDisplayText(const Json& value);

// Reads any finite number.
std::optional<double> jsonNumber(const Json& value);

}  // namespace sm
