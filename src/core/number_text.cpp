#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace sm {

namespace {

bool nonFiniteText(double value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-Infinity" : "Infinity";
    return true;
  }
  return false;
}

// Shortest round-trip digits and decimal exponent: value = 0.d1d2d3... x 10^(exponent+1).
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros, at least one digit
  int exponent = 0;    // scientific exponent of the first digit
};

ShortestDigits shortestDigits(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  ShortestDigits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto ePos = text.find('e');
  std::string_view mantissa = text.substr(0, ePos);
  std::string_view exponent = text.substr(ePos + 1);
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  int exp = 0;
  std::from_chars(exponent.data() + (exponent.front() == '+' ? 1 : 0),
                  exponent.data() + exponent.size(), exp);
  out.exponent = exp;
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string exponentForm(const ShortestDigits& d) {
  std::string text = d.negative ? "-" : "";
  text += d.digits.substr(0, 1);
  if (d.digits.size() > 1) {
    text += '.';
    text += d.digits.substr(1);
  }
  text += 'e';
  text += d.exponent >= 0 ? "+" : "-";
  text += std::to_string(std::abs(d.exponent));
  return text;
}

}  // namespace

namespace {

#if defined(__SIZEOF_INT128__)
// Exact fixed-decimal text for the values recordings are made of, without the general
// arbitrary-precision path: |value| below 2^50 and at most nine decimals. The fraction is
// mantissa x 2^exponent exactly, so fraction x 10^decimals = (mantissa x 5^decimals) x
// 2^(exponent + decimals), which fits in 128 bits and needs only shifts; it is rounded half to
// even, as std::to_chars rounds. Returns false when the value is outside that range (the caller
// takes the general path).
constexpr int kFastFixedMaxDecimals = 9;
constexpr double kFastFixedLimit = 1125899906842624.0;  // 2^50
constexpr std::uint64_t kPowersOfFive[kFastFixedMaxDecimals + 1] = {
    1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr std::uint64_t kPowersOfTen[kFastFixedMaxDecimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

bool appendFixedFast(std::string& out, double value, int decimals) {
  if (decimals < 0 || decimals > kFastFixedMaxDecimals || !(std::fabs(value) < kFastFixedLimit)) {
    return false;
  }
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  // Both parts are exact: the integer part fits in 64 bits and the subtraction loses no bit.
  auto integerPart = static_cast<std::uint64_t>(magnitude);
  const double fraction = magnitude - static_cast<double>(integerPart);
  std::uint64_t units = 0;  // round(fraction x 10^decimals), below 2^30
  if (fraction != 0) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &fraction, sizeof bits);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;  // subnormal
    if (biased != 0) {
      mantissa |= std::uint64_t{1} << 52;
      exponent = biased - 1075;
    }
    __extension__ typedef unsigned __int128 U128;
    const U128 scaled = static_cast<U128>(mantissa) * kPowersOfFive[decimals];
    const int k = -(exponent + decimals);  // fraction < 1, so k > 0
    if (k < 128) {
      units = static_cast<std::uint64_t>(scaled >> k);
      const U128 remainder = scaled & ((U128{1} << k) - 1);
      const U128 half = U128{1} << (k - 1);
      const bool odd = decimals == 0 ? (integerPart & 1) != 0 : (units & 1) != 0;
      if (remainder > half || (remainder == half && odd)) ++units;
    }
    if (units == kPowersOfTen[decimals]) {
      ++integerPart;
      units = 0;
    }
  }
  char buffer[48];
  char* at = buffer;
  if (negative) *at++ = '-';
  at = std::to_chars(at, buffer + sizeof buffer, integerPart).ptr;
  if (decimals > 0) {
    *at++ = '.';
    // Two digits at a time from the last: half the dependent divisions.
    char* digit = at + decimals;
    int left = decimals;
    for (; left >= 2; left -= 2) {
      digit -= 2;
      std::memcpy(digit, kDigitPairs + 2 * (units % 100), 2);
      units /= 100;
    }
    if (left == 1) *--digit = static_cast<char>('0' + units);
    at += decimals;
  }
  out.append(buffer, at);
  return true;
}
#else
bool appendFixedFast(std::string&, double, int) {
  return false;
}
#endif

}  // namespace

void appendFixed(std::string& out, double value, int decimals) {
  if (appendFixedFast(out, value, decimals)) return;
  std::string special;
  if (nonFiniteText(value, special)) {
    out += special;
    return;
  }
  if (std::fabs(value) >= 1e21) {
    out += formatShortest(value);
    return;
  }
  char buffer[512];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, result.ptr);
}

std::string formatFixed(double value, int decimals) {
  std::string text;
  appendFixed(text, value, decimals);
  return text;
}

std::string formatShortest(double value) {
  std::string special;
  if (nonFiniteText(value, special)) return special;
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const ShortestDigits d = shortestDigits(value);
  const double magnitude = std::fabs(value);
  if (magnitude < 1e-6 || magnitude >= 1e21) return exponentForm(d);
  std::string text = d.negative ? "-" : "";
  const int digitCount = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    text += d.digits;
  } else if (d.exponent + 1 >= digitCount) {
    text += d.digits;
    text.append(static_cast<std::size_t>(d.exponent + 1 - digitCount), '0');
    text += ".0";
  } else {
    const auto integerDigits = static_cast<std::size_t>(d.exponent) + 1;  // exponent >= 0 here
    text += d.digits.substr(0, integerDigits);
    text += '.';
    text += d.digits.substr(integerDigits);
  }
  return text;
}

std::string formatReal(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e21) {
    if (value == 0) return "0";
    std::string text = formatShortest(value);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
      text.resize(text.size() - 2);
    return text;
  }
  return formatShortest(value);
}

std::string_view trimBlanks(std::string_view text) {
  auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parseDecimal(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text == "NaN") return std::nan("");
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (body.empty()) return std::nullopt;
  bool sawDigit = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      sawDigit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return std::nullopt;
    }
  }
  if (!sawDigit || body.front() == '+' || body.front() == '-') return std::nullopt;
  double value = 0;
  auto result =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (result.ptr != body.data() + body.size()) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a decimal parser is expected to.
    const auto ePos = body.find_first_of("eE");
    const bool tiny =
        ePos != std::string_view::npos && ePos + 1 < body.size() && body[ePos + 1] == '-';
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<long long> parseInteger(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > 9223372036854775808ULL) return std::nullopt;
    return magnitude == 9223372036854775808ULL ? static_cast<long long>(-9223372036854775807LL - 1)
                                               : -static_cast<long long>(magnitude);
  }
  if (magnitude > 9223372036854775807ULL) return std::nullopt;
  return static_cast<long long>(magnitude);
}

}  // namespace sm
