#include "core/json.h"

#include <charconv>
#include <cmath>
#include <regex>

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

// Calls visit(text, i) at each byte outside string literals (skipping the escaped characters
// inside them); visit returns the offset to go on from, past whatever it consumed.
template <class Visit>
void walkOutsideStrings(std::string_view text, Visit visit) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      ++i;
    } else if (c == '"') {
      inString = true;
      ++i;
    } else {
      i = visit(text, i);
    }
  }
}

// The offset of the first bracket that opens level kJsonMaxDepth + 1. Brackets in a malformed
// document are counted the same way: the parser rejects such a document anyway.
std::optional<std::size_t> tooDeepOffset(std::string_view text) {
  int depth = 0;
  std::optional<std::size_t> offset;
  walkOutsideStrings(text, [&](std::string_view bytes, std::size_t i) {
    const char c = bytes[i];
    if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) {
        offset = i;
        return bytes.size();
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    return i + 1;
  });
  return offset;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberByte(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when the token is a well-formed JSON number that the decoder refuses as too large for a
// double. std::from_chars reports overflow and underflow alike, and the decoder takes an
// underflow as zero, so a well-formed token that from_chars finds out of range is handed to the
// decoder, which refuses only the overflow.
bool overflowsDouble(std::string_view token) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc::result_out_of_range || end != token.data() + token.size()) return false;
  static const std::regex kNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
  return std::regex_match(token.begin(), token.end(), kNumber) &&
         !Json::accept(token.begin(), token.end());
}

// The text with every number too large for a double replaced by null, padded with spaces so the
// offsets of any later problem stay those of the original text. Such a token has at least five
// bytes ("1e309"), so "null" always fits.
std::string overflowingNumbersAsNull(std::string_view text) {
  std::string result(text);
  walkOutsideStrings(text, [&](std::string_view bytes, std::size_t i) {
    if (!isDigit(bytes[i]) && bytes[i] != '-') return i + 1;
    std::size_t end = i;
    while (end < bytes.size() && isNumberByte(bytes[end])) ++end;
    if (overflowsDouble(bytes.substr(i, end - i))) {
      result.replace(i, end - i, std::string("null").append(end - i - 4, ' '));
    }
    return end;
  });
  return result;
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

Json decodeJson(std::string_view text, JsonNumberOverflow overflow) {
  if (const auto offset = tooDeepOffset(text))
    throw FormatError("JSON nests deeper than " + std::to_string(kJsonMaxDepth) +
                      " levels (at offset " + std::to_string(*offset) + ")");
  try {
    if (overflow == JsonNumberOverflow::readAsNull) {
      const std::string lenient = overflowingNumbersAsNull(text);
      return Json::parse(lenient.begin(), lenient.end());
    }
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
