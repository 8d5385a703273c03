// Trimming of operator-typed UTF-8 text by the Unicode white-space set, not only ASCII blanks:
// keyboards and input methods produce no-break and ideographic spaces (U+00A0, U+3000) that look
// blank and must count as blank. Bytes that are not UTF-8 white space are never touched.
#pragma once

#include <cstddef>
#include <string_view>

namespace sm {

// Byte length of the white-space character that starts at `at` (0 when there is none): U+0009
// to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF.
inline std::size_t unicodeSpaceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at >= text.size()) return 0;
  const unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::size_t left = text.size() - at;
  if (c == 0xC2 && left >= 2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (left >= 3) {
    const unsigned char b1 = byte(at + 1);
    const unsigned char b2 = byte(at + 2);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    if (c == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  }
  return 0;
}

// The text without leading and trailing Unicode white space.
inline std::string_view trimUnicodeSpace(std::string_view text) {
  while (const std::size_t n = unicodeSpaceLength(text, 0)) text.remove_prefix(n);
  // Characters are only recognised going forwards, so the end is found in one forward pass.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = unicodeSpaceLength(text, i);
    if (n == 0) {
      end = ++i;
    } else {
      i += n;
    }
  }
  return text.substr(0, end);
}

}  // namespace sm
