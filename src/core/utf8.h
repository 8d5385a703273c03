// UTF-8 from outside bytes. Both functions follow one decoder: overlong forms, surrogates, code
// points above U+10FFFF and truncated sequences are ill-formed.
//   firstInvalidUtf8Offset  strict check: where the first ill-formed sequence starts.
//   decodeUtf8Lossy         replaces each maximal ill-formed subpart by U+FFFD (as Unicode
//                           recommends), so the result is always valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sm {

std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes);
inline bool isValidUtf8(std::string_view bytes) {
  return !firstInvalidUtf8Offset(bytes);
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace sm
