/*
 * Checks two ways of handling malformed UTF-8: one reports where the first bad sequence starts,
 * the other replaces bad parts and keeps the rest.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crc32.h"
#include "core/errors.h"

namespace sm {
namespace {

TEST(Utf8Test, FindsTheFirstByteAStrictDecoderRefuses) {
  struct Case {
    std::string text;
    // Empty means the whole text is valid; otherwise it is the offset of the sequence's first
    // byte, even if a later byte is at fault.
    std::optional<std::size_t> bad;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain ascii, long enough for the eight-byte path", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80",
       std::nullopt},                      // é, Hangul, emoji
      {"\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
      {"abcdefghij\x80", 10},              // lone continuation
      {"ab\xC0\xAF", 2},                   // overlong "/"
      {"ab\xE0\x80\xAF", 2},               // overlong, 3 bytes
      {"ab\xED\xA0\x80", 2},               // surrogate
      {"ab\xF4\x90\x80\x80", 2},           // above U+10FFFF
      {"abcdefgh\xE2\x82", 8},             // cut short
      {"\xFF", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(firstInvalidUtf8Offset(c.text), c.bad) << c.text;
}

// U+FFFD, the replacement character, in UTF-8.
constexpr const char* kR = "\xEF\xBF\xBD";

TEST(Utf8TextTest, ReplacesEachMalformedSubpart) {
  // E2 82 could still begin a valid character, so both bytes share one mark. ED cannot be followed
  // by A0, so ED A0 80 gives three. The literal after FF is split because b would otherwise be
  // read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80", "caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       std::string("a") + kR + "b"},
      {"\xC0\xAF", std::string(kR) + kR},                    // overlong: C0 never leads
      {"\xE0\x80\x80", std::string(kR) + kR + kR},           // overlong three-byte form
      {"\xED\xA0\x80", std::string(kR) + kR + kR},           // surrogate
      {"\xF4\x90\x80\x80", std::string(kR) + kR + kR + kR},  // past U+10FFFF
      {"\xE2\x82", kR},                                      // cut short at the end
      {"\xE2\x82x", std::string(kR) + "x"},
      {"\x80\x80", std::string(kR) + kR},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decodeUtf8Lossy(std::string_view(in)), out);
}

}  // namespace
}  // namespace sm
