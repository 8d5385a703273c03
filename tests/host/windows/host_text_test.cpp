/*
 * Checks the conversion of wide text to UTF-8, with null, empty and malformed input among the
 * cases.
 */
#include "host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sm::host {
namespace {

struct Utf8Case {
  const char* name;
  const wchar_t* text;
  std::string utf8;
};
void PrintTo(const Utf8Case& c, std::ostream* out) {
  *out << c.name;
}

class Utf8FromWideTest : public ::testing::TestWithParam<Utf8Case> {};

// Strict means all or nothing: one unpaired surrogate empties the whole result, so "a" followed by
// D800 gives "" and not "a". The pair D83D DE00 is one character, U+1F600, with four bytes.
TEST_P(Utf8FromWideTest, ConvertsStrictly) {
  EXPECT_EQ(utf8FromWide(GetParam().text), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8FromWideTest,
    ::testing::Values(Utf8Case{"None", nullptr, ""}, Utf8Case{"Empty", L"", ""},
                      Utf8Case{"Ascii", L"a b", "a b"},
                      Utf8Case{"Hangul", L"\uC138\uC158", "\xEC\x84\xB8\xEC\x85\x98"},
                      Utf8Case{"SurrogatePair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                      Utf8Case{"LoneHighSurrogate", L"a\xD800", ""},
                      Utf8Case{"LoneLowSurrogate", L"\xDC00z", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sm::host
