// Strict UTF-8 validation for bytes read from files: overlong forms, surrogates, code points
// above U+10FFFF and truncated sequences are all invalid, as a strict decoder sees them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sm {

// The offset of the first byte that does not begin or continue a valid sequence, or nullopt
// when the whole text is valid UTF-8.
std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes);
inline bool isValidUtf8(std::string_view bytes) { return !firstInvalidUtf8Offset(bytes); }

}  // namespace sm
