/*
 * Checks a strict UTF-8 validator, and a CRC-32 accumulator that can take in a block by its
 * finished CRC and length instead of its bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crc32.h"
#include "core/utf8.h"

namespace sm {
namespace {

TEST(Utf8Test, FindsTheFirstByteAStrictDecoderRefuses) {
  // The offset names the start of the bad sequence, not the byte where decoding fails: eight
  // letters and a cut-off E2 82 give 8, not 10.
  struct Case {
    std::string text;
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

TEST(Crc32Test, AddingAKnownCrcEqualsAddingTheBytes) {
  const std::string first = "# sample_rate=250;\n";
  const std::string second(100000, 'x');
  Crc32Accumulator direct;
  direct.add(first);
  direct.add(second);
  Crc32Accumulator combined;
  combined.add(first);
  // The length is needed beside the CRC, because the effect of the earlier bytes depends on how
  // many follow them.
  combined.addKnown(crc32Of(second), second.size());
  EXPECT_EQ(combined.value(), direct.value());
  EXPECT_EQ(direct.value(), crc32Of(first + second));
}

}  // namespace
}  // namespace sm
