#include "ui/kit/keep_words_together.h"

namespace sm {

namespace {
constexpr std::string_view kWordJoiner = "\xE2\x81\xA0";

// Length of the UTF-8 sequence that starts with this byte (1 for a stray continuation byte, so
// malformed input is passed through byte by byte instead of being cut).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}
}  // namespace

std::string keepWordsTogether(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  bool wordHasCharacter = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      out += ' ';
      wordHasCharacter = false;
      ++i;
      continue;
    }
    const std::size_t length =
        std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    if (wordHasCharacter) out += kWordJoiner;
    out.append(text.substr(i, length));
    wordHasCharacter = true;
    i += length;
  }
  return out;
}

QString keepWordsTogether(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string joined =
      keepWordsTogether(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  return QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size()));
}

}  // namespace sm
