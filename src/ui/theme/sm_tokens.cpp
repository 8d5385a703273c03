#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
QFont::Weight qtWeight(int weight) {
  return static_cast<QFont::Weight>(std::clamp(weight, 100, 900));
}
}  // namespace

QStringList smFamilies(SmFontFamily family) {
  if (family == SmFontFamily::mono) {
    return {QStringLiteral("IBM Plex Mono"),  QStringLiteral("Consolas"),
            QStringLiteral("Cascadia Mono"),  QStringLiteral("Courier New"),
            QStringLiteral("Noto Sans Mono"), QStringLiteral("Noto Sans Mono CJK KR"),
            QStringLiteral("Noto Sans"),      QStringLiteral("Noto Sans CJK KR"),
            QStringLiteral("monospace")};
  }
  return {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK KR")};
}

QFont smFont(SmFontFamily family, double pixelSize, int weight, double letterSpacing) {
  QFont font;
  font.setFamilies(smFamilies(family));
  if (family == SmFontFamily::mono) font.setStyleHint(QFont::Monospace);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(qtWeight(weight));
  if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return font;
}

const SmTextStyle& SmInput::mono() {
  static const SmTextStyle style = [] {
    SmTextStyle s = SmText::mono.withSize(13);
    s.lineHeight = 1.4;
    return s;
  }();
  return style;
}

SmToneColors SmToneColors::of(SmTone tone) {
  switch (tone) {
    case SmTone::neutral:
      return {QColor(0x667085), QColor(0xF0F3F8), QColor(0xDDE3EE), QColor(0x667085)};
    case SmTone::accent:
      return {QColor(0x24306B), QColor(0xE9ECFA), QColor(0xC9D1F4), QColor(0x24306B)};
    case SmTone::ok:
      return {QColor(0x0F766E), QColor(0xE4F7F3), QColor(0xBFE9DF), QColor(0x0F9D8A)};
    case SmTone::warn:
    case SmTone::motion:  // motion shares the warn colours; callers still tell them apart
      return {QColor(0xB45309), QColor(0xFDF3E7), QColor(0xF3D9B8), QColor(0xD97706)};
    case SmTone::danger:
      return {QColor(0xC2414D), QColor(0xFBECEE), QColor(0xF1C4C9), QColor(0xC2414D)};
  }
  return of(SmTone::neutral);
}

}  // namespace sm
