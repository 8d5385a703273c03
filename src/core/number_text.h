// Number text for files and wire formats. Locale-independent, built on std::to_chars.
//
//   formatFixed(v, d)   exactly d decimals; "NaN", "Infinity", "-Infinity"; magnitudes from 1e21
//                       on in the shortest exponent form ("1e+21"); -0.0 keeps its sign.
//   formatShortest(v)   the shortest text that reads back as v, always with a fraction or an
//                       exponent ("250.0", "0.1", "1e+21", "1e-7", "-0.0").
//   formatReal(v)       an integer when v is whole ("250"), else formatShortest(v) ("250.5").
//   parseDecimal(text)  a decimal number with optional surrounding blanks, sign and exponent;
//                       "NaN", "Infinity" and "-Infinity" are accepted as such.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

std::string formatFixed(double value, int decimals);
// formatFixed's text appended to out.
void appendFixed(std::string& out, double value, int decimals);
// The room putFixed may need after `at` for up to nine decimals: a sign, 21 integer digits, the
// point and the decimals, or the longest exponent or named form.
inline constexpr std::size_t kFixedTextRoom = 48;
// formatFixed's text written at `at` (0...9 decimals, kFixedTextRoom bytes of room); returns the
// end of the text. The recordings' row encoders build each row in place with it.
char* putFixed(char* at, double value, int decimals);
std::string formatShortest(double value);
std::string formatReal(double value);
std::optional<double> parseDecimal(std::string_view text);
// A decimal integer with optional blanks and sign; nullopt for anything else or on overflow.
std::optional<long long> parseInteger(std::string_view text);

std::string_view trimBlanks(std::string_view text);

}  // namespace sm
