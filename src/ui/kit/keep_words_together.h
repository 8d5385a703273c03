// Joins the characters of every word with U+2060 (word joiner) so that text breaks only at its
// spaces, also in Korean, which may otherwise break between any two syllables. The text is split
// at every single space and joined again with single spaces; an empty text stays empty and a
// one-character word is unchanged. Works on UTF-8 code points.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace sm {

std::string keepWordsTogether(std::string_view utf8);
QString keepWordsTogether(const QString& text);

}  // namespace sm
