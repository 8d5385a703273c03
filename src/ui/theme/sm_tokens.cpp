/*
 * Makes the fonts and tone colours behind the constants of the EEG pages. Text styles call
 * smFont(), which loads the bundled fonts when mono is asked for, then sets families, size, weight
 * and spacing.
 */
#include "ui/theme/sm_tokens.h"

#include "ui/theme/serme_assets.h"

namespace sm {

namespace {
// Out-of-range weights are pulled to the nearest end: 0 becomes 100 and 950 becomes 900.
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
  if (family == SmFontFamily::mono) ensureSermeFontsLoaded();  // the bundled IBM Plex Mono
  QFont font;
  font.setFamilies(smFamilies(family));
  if (family == SmFontFamily::mono) font.setStyleHint(QFont::Monospace);
  // QFont takes whole pixel sizes above zero: 12.5 rounds to 13, and 0.3 rounds to 0 and is raised
  // to 1.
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
  using namespace SmColors;
  switch (tone) {
    case SmTone::neutral:
      return {muted, SmTints::neutralSoft, outline, muted};
    case SmTone::accent:
      return {brand, brandSoft, brandLine, brand};
    case SmTone::ok:
      return {tealInk, SmTints::tealSoft, SmTints::tealLine, teal};
    case SmTone::warn:
    case SmTone::motion:  // motion shares the warn colours; callers still tell them apart
      return {amberInk, SmTints::amberSoft, SmTints::amberLine, amber};
    case SmTone::danger:
      return {red, SmTints::redSoft, SmTints::redLine, red};
  }
  // Reached just for a value outside the enum; the call ends at once because neutral has its own
  // case.
  return of(SmTone::neutral);
}

}  // namespace sm
