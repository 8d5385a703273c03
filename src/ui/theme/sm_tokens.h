// The visual vocabulary of the EEG pages: the palette by role, the two font families, the type
// scale and the six semantic tones. Every value is a constant; widgets take their colours and
// fonts from here rather than spelling them out.
//
// Fonts are asked for by family list: the sans text uses Noto Sans with Noto Sans CJK KR behind
// it for Hangul; the monospace readouts ask for IBM Plex Mono, bundled with the application
// (serme_assets.h) and loaded before the first mono font is made, and then the listed
// fallbacks, which serve when the bundled files do not load (Noto Sans Mono CJK KR on Debian).
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

namespace sm {

namespace SmColors {
inline const QColor ink{0x17, 0x20, 0x33};
inline const QColor muted{0x66, 0x70, 0x85};
inline const QColor subtle{0x8B, 0x95, 0xA7};
inline const QColor disabled{0x98, 0xA2, 0xB3};
inline const QColor page{0xF6, 0xF7, 0xFB};
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor outline{0xDD, 0xE3, 0xEE};
inline const QColor hairline{0xE9, 0xED, 0xF4};
inline const QColor brand{0x24, 0x30, 0x6B};
inline const QColor brandSoft{0xE9, 0xEC, 0xFA};
inline const QColor brandLine{0xC9, 0xD1, 0xF4};
inline const QColor brandBright{0x55, 0x72, 0xE8};
inline const QColor teal{0x0F, 0x9D, 0x8A};
inline const QColor tealInk{0x0F, 0x76, 0x6E};
inline const QColor amber{0xD9, 0x77, 0x06};
inline const QColor amberInk{0xB4, 0x53, 0x09};
inline const QColor red{0xC2, 0x41, 0x4D};
inline const QColor shadowInk{0x1D, 0x29, 0x42};
}  // namespace SmColors

// The tints of the tones: a soft background and a line of the tone's colour (the brand's pair
// is SmColors::brandSoft and SmColors::brandLine).
namespace SmTints {
inline const QColor neutralSoft{0xF0, 0xF3, 0xF8};
inline const QColor tealSoft{0xE4, 0xF7, 0xF3};
inline const QColor tealLine{0xBF, 0xE9, 0xDF};
inline const QColor amberSoft{0xFD, 0xF3, 0xE7};
inline const QColor amberLine{0xF3, 0xD9, 0xB8};
inline const QColor redSoft{0xFB, 0xEC, 0xEE};
inline const QColor redLine{0xF1, 0xC4, 0xC9};
}  // namespace SmTints

enum class SmFontFamily { sans, mono };

// The family lists that QFont::setFamilies receives (first present family wins, the rest
// serve glyphs the first one lacks).
QStringList smFamilies(SmFontFamily family);
// A font of the family at a pixel size and weight (100..900 as in CSS).
QFont smFont(SmFontFamily family, double pixelSize, int weight = 400, double letterSpacing = 0);

struct SmTextStyle {
  SmFontFamily family;
  double size;           // logical pixels
  int weight;            // 100..900
  double letterSpacing;  // logical pixels, added between characters
  double lineHeight;     // factor of the size
  QColor color;

  QFont font() const { return smFont(family, size, weight, letterSpacing); }
  SmTextStyle withSize(double px) const {
    SmTextStyle s = *this;
    s.size = px;
    return s;
  }
  SmTextStyle withColor(QColor c) const {
    SmTextStyle s = *this;
    s.color = c;
    return s;
  }
  bool operator==(const SmTextStyle&) const = default;
};

namespace SmText {
inline const SmTextStyle eyebrow{SmFontFamily::sans, 11, 800, 1.1, 1.2, SmColors::brand};
inline const SmTextStyle titleWide{SmFontFamily::sans, 26, 800, -0.9, 1.2, SmColors::ink};
inline const SmTextStyle titlePhone{SmFontFamily::sans, 20, 800, -0.6, 1.2, SmColors::ink};
inline const SmTextStyle headline{SmFontFamily::sans, 20, 700, 0, 1.25, SmColors::ink};
inline const SmTextStyle title{SmFontFamily::sans, 15, 700, 0, 1.3, SmColors::ink};
inline const SmTextStyle cardTitle{SmFontFamily::sans, 14, 700, 0, 1.3, SmColors::ink};
inline const SmTextStyle body{SmFontFamily::sans, 13, 400, 0, 1.4, SmColors::ink};
inline const SmTextStyle bodyStrong{SmFontFamily::sans, 13, 500, 0, 1.4, SmColors::ink};
inline const SmTextStyle small{SmFontFamily::sans, 12, 400, 0, 1.4, SmColors::muted};
inline const SmTextStyle label{SmFontFamily::sans, 12, 500, 0, 1.2, SmColors::ink};
inline const SmTextStyle caption{SmFontFamily::sans, 11, 400, 0, 1.4, SmColors::subtle};
inline const SmTextStyle monoSmall{SmFontFamily::mono, 11, 400, 0, 1.2, SmColors::muted};
inline const SmTextStyle mono{SmFontFamily::mono, 12, 400, 0, 1.2, SmColors::ink};
inline const SmTextStyle monoReadout{SmFontFamily::mono, 15, 400, 0, 1.1, SmColors::ink};
inline const SmTextStyle monoLarge{SmFontFamily::mono, 20, 400, 0, 1.1, SmColors::ink};
}  // namespace SmText

namespace SmInput {
// Numeric text fields: the mono style at 13 px with line height 1.4, made once and shared.
const SmTextStyle& mono();
}  // namespace SmInput

enum class SmTone { neutral, accent, ok, warn, danger, motion };

struct SmToneColors {
  QColor text;
  QColor background;
  QColor border;
  QColor dot;

  static SmToneColors of(SmTone tone);
  bool operator==(const SmToneColors&) const = default;
};

}  // namespace sm
