/*
 * Walks the bytes once, copying well-formed sequences unchanged and writing U+FFFD in place of the
 * others. The string_view overload only views its bytes as unsigned and forwards to the span
 * overload.
 */
#include "core/utf8_text.h"

namespace sm {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
      // A stray continuation byte or a lead of 0xF8 and above costs one replacement per byte.
      text.append(kReplacement);
      ++i;
      continue;
    }
    // Consume the longest valid-looking prefix so one bad sequence yields one replacement.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size() && isContinuation(bytes[i + taken])) {
      value = (value << 6) | (bytes[i + taken] & 0x3F);
      ++taken;
    }
    // Length alone is not enough: C0 80 is complete but gives 0, below the minimum 0x80, and ED A0
    // 80 gives 0xD800, a surrogate.
    const bool valid = taken == length && value >= minimum && value <= 0x10FFFF &&
                       !(value >= 0xD800 && value <= 0xDFFF);
    if (valid) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      text.append(kReplacement);
    }
    // The byte that broke a sequence is not consumed: E2 82 41 gives U+FFFD, then 'A'.
    i += taken;
  }
  return text;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  return decodeUtf8Lossy(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace sm
