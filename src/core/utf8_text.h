// Text from outside bytes: decodes UTF-8 and replaces every malformed sequence (bad lead byte,
// missing continuation, overlong form, surrogate, value beyond U+10FFFF) by U+FFFD, one
// replacement per maximal ill-formed subpart as Unicode recommends, so the result is always
// valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sm {

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace sm
