/*
 * Checks how malformed UTF-8 is replaced when decoded, and how argument errors word their text.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8.h"

namespace sm {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";

TEST(Utf8TextTest, ReplacesEachMalformedSubpart) {
  // The number of marks is the point: a cut-off but so far valid start such as E2 82 counts once,
  // while bytes that can never join up count one by one.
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

TEST(ErrorTextTest, RangeAndUnnamedArgumentErrors) {
  // The value comes first, then the inclusive limits. The text puts name and message ahead of
  // them, while name() and message() return the bare parts.
  const RangeError range = RangeError::range(9, 1, 8, "number", "must be small");
  EXPECT_EQ(range.text(), "RangeError (number): must be small: Not in inclusive range 1..8: 9");
  EXPECT_EQ(range.name(), "number");
  EXPECT_EQ(range.message(), "must be small");
  EXPECT_EQ(ArgumentError::unnamed("both or neither.").text(),
            "Invalid argument(s): both or neither.");
}

}  // namespace
}  // namespace sm
