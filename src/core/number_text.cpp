#include "core/number_text.h"

#include <algorithm>
#include <bit>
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
// arbitrary-precision path: at most nine decimals and |value| x 10^decimals below 2^63. The
// value is mantissa x 2^exponent exactly, so value x 10^decimals = (mantissa x 5^decimals) x
// 2^(exponent + decimals), which fits in 128 bits and needs only shifts. It is rounded half to
// even, as std::to_chars rounds, to one integer whose digits are the whole text once the point
// is put in, so no part of the value is converted twice.
constexpr int kFastFixedMaxDecimals = 9;
constexpr std::uint64_t kPowersOfFive[kFastFixedMaxDecimals + 1] = {
    1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
// 2^(63 - b) where 10^decimals <= 2^b: below it the scaled value stays below 2^63.
constexpr double kFastFixedLimits[kFastFixedMaxDecimals + 1] = {
    0x1p63, 0x1p59, 0x1p56, 0x1p53, 0x1p49, 0x1p46, 0x1p43, 0x1p39, 0x1p36, 0x1p33};
constexpr std::uint64_t kPowersOfTen[20] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// round(magnitude x 10^Decimals), ties to even; magnitude finite, not negative, below the limit.
template <int Decimals>
std::uint64_t scaledUnits(double magnitude) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;  // subnormal or zero
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  __extension__ typedef unsigned __int128 U128;
  const U128 scaled = static_cast<U128>(mantissa) * kPowersOfFive[Decimals];
  const int shift = exponent + Decimals;
  if (shift >= 0) return static_cast<std::uint64_t>(scaled << shift);
  const int k = -shift;
  if (k < 64) {
    // The usual case (magnitudes from about 2^-30 up), in 64-bit halves: the dropped part is
    // below 2^k, and with half a unit less one and the kept part's lowest bit added it carries
    // into the kept part exactly when it is above half, or half with the kept part odd.
    const auto low = static_cast<std::uint64_t>(scaled);
    const auto high = static_cast<std::uint64_t>(scaled >> 64);
    const std::uint64_t kept = (low >> k) | (high << (64 - k));
    const std::uint64_t dropped = low & ((std::uint64_t{1} << k) - 1);
    const std::uint64_t halfLessOne = (std::uint64_t{1} << (k - 1)) - 1;
    return kept + ((dropped + halfLessOne + (kept & 1)) >> k);
  }
  if (k >= 128) return 0;  // far below half a unit
  auto units = static_cast<std::uint64_t>(scaled >> k);
  const U128 remainder = scaled & ((U128{1} << k) - 1);
  const U128 half = U128{1} << (k - 1);
  if (remainder > half || (remainder == half && (units & 1) != 0)) ++units;
  return units;
}

// Decimal digits of n (1 for 0).
int digitCount(std::uint64_t n) {
  // floor(log10(2) x bit length) is the count or one below it.
  n |= 1;  // the same count, and 0 has one digit
  const int bitLength = 64 - __builtin_clzll(n);
  const int guess = (bitLength * 1233) >> 12;
  return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

// Writes the digits of n (below 10^Count, Count even and at most 8) zero-padded to Count, two
// per step and front to back: n / 10^(Count - 2) as a fixed-point number with 57 fraction bits,
// whose integer part is the next two digits each time the fraction is multiplied by 100. The
// constant is rounded up, and its error stays far below one step for every n in range.
template <int Count>
char* putDigitPairs(char* at, std::uint32_t n) {
  static_assert(Count % 2 == 0 && Count <= 8);
  if constexpr (Count > 0) {
    constexpr int kFractionBits = 57;
    constexpr std::uint64_t kMask = (std::uint64_t{1} << kFractionBits) - 1;
    constexpr std::uint64_t kScale =
        (std::uint64_t{1} << kFractionBits) / kPowersOfTen[Count - 2] + 1;
    std::uint64_t y = n * kScale;
    for (int pair = 0; pair < Count / 2; ++pair) {
      std::memcpy(at, kDigitPairs + 2 * (y >> kFractionBits), 2);
      at += 2;
      y = (y & kMask) * 100;
    }
  }
  return at;
}

// Writes n (below 10^8) as exactly eight digits with one store: the halves, quarters and single
// digits are split apart in lanes of one 64-bit word (a divide by 100 or by 10 as a multiply and
// shift, exact over the lanes' ranges), then turned into characters together. Little-endian only:
// the first digit is the lowest byte.
char* putEightDigits(char* at, std::uint32_t n) {
  std::uint64_t x = (n / 10000) | (static_cast<std::uint64_t>(n % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  x = hundreds | ((x - hundreds * 100) << 16);
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
  x = tens | ((x - tens * 10) << 8);
  x |= 0x3030303030303030ull;
  std::memcpy(at, &x, sizeof x);
  return at + sizeof x;
}

template <int Decimals>
char* putFixedFast(char* at, double value) {
  if (std::signbit(value)) *at++ = '-';
  const std::uint64_t units = scaledUnits<Decimals>(std::fabs(value));
  // The integer and the decimals are cut apart by constants, so both are a multiply away.
  std::uint64_t whole = units / kPowersOfTen[Decimals];
  char* digit = at + digitCount(whole);
  at = digit;
  while (whole >= 100) {
    digit -= 2;
    std::memcpy(digit, kDigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (whole >= 10) {
    std::memcpy(digit - 2, kDigitPairs + 2 * whole, 2);
  } else {
    digit[-1] = static_cast<char>('0' + whole);
  }
  if constexpr (Decimals > 0) {
    *at++ = '.';
    auto fraction = static_cast<std::uint32_t>(units % kPowersOfTen[Decimals]);
    if constexpr (Decimals % 2 == 1) {
      constexpr auto kLeading = static_cast<std::uint32_t>(kPowersOfTen[Decimals - 1]);
      *at++ = static_cast<char>('0' + fraction / kLeading);
      fraction %= kLeading;
    }
    if constexpr (Decimals >= 8 && std::endian::native == std::endian::little) {
      at = putEightDigits(at, fraction);
    } else {
      at = putDigitPairs<Decimals - Decimals % 2>(at, fraction);
    }
  }
  return at;
}

// nullptr when the value is outside the fast range (the caller takes the general path).
char* putFixedFast(char* at, double value, int decimals) {
  if (decimals < 0 || decimals > kFastFixedMaxDecimals ||
      !(std::fabs(value) < kFastFixedLimits[decimals])) {
    return nullptr;
  }
  // The decimal count picks a copy with its constants folded in, each its own small function so
  // that the call is a single jump through the table.
  using Put = char* (*)(char*, double);
  static constexpr Put kPutters[kFastFixedMaxDecimals + 1] = {
      putFixedFast<0>, putFixedFast<1>, putFixedFast<2>, putFixedFast<3>, putFixedFast<4>,
      putFixedFast<5>, putFixedFast<6>, putFixedFast<7>, putFixedFast<8>, putFixedFast<9>};
  return kPutters[decimals](at, value);
}
#else
char* putFixedFast(char*, double, int) {
  return nullptr;
}
#endif

}  // namespace

void appendFixed(std::string& out, double value, int decimals) {
  char buffer[kFixedTextRoom];
  char* end = putFixedFast(buffer, value, decimals);
  if (end) {
    out.append(buffer, end);
    return;
  }
  std::string special;
  if (nonFiniteText(value, special)) {
    out += special;
    return;
  }
  if (std::fabs(value) >= 1e21) {
    out += formatShortest(value);
    return;
  }
  char text[512];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

namespace {

// Kept out of putFixed so that the usual call sets up no frame for it.
[[gnu::noinline]] char* putFixedGeneral(char* at, double value, int decimals) {
  std::string text;
  appendFixed(text, value, decimals);
  return std::copy(text.begin(), text.end(), at);
}

}  // namespace

char* putFixed(char* at, double value, int decimals) {
  if (char* end = putFixedFast(at, value, decimals)) return end;
  return putFixedGeneral(at, value, decimals);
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
