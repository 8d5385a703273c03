#include "core/json.h"

#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"

namespace sm {

std::string toCompactJson(const Json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string toPrettyJson(const Json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The offset of the first bracket that opens level kJsonMaxDepth + 1, found by one pass over the
// bytes that skips strings (and the escaped characters inside them). Brackets in a malformed
// document are counted the same way: the parser rejects such a document anyway.
std::optional<std::size_t> tooDeepOffset(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) {
  if (tooDeepOffset(text)) return std::nullopt;
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Json decodeJson(std::string_view text) {
  if (const auto offset = tooDeepOffset(text))
    throw FormatError("JSON nests deeper than " + std::to_string(kJsonMaxDepth) +
                      " levels (at offset " + std::to_string(*offset) + ")");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    std::string message = error.what();
    if (!message.empty() && message.front() == '[') {
      const auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    throw FormatError(message);
  }
}

std::optional<long long> jsonInteger(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
      return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::string jsonDisplayText(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return formatShortest(value.get<double>());
  return toCompactJson(value);
}

std::optional<double> jsonNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace sm
