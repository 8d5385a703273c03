/*
 * Makes copies of a colour with another alpha, and turns colours into text for Qt style sheets.
 */
#include "ui/theme/theme_colors.h"

namespace sm {

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

QColor withAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

QString cssColor(const QColor& color) {
  if (color.alpha() == 255) return color.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

QString labelColorStyle(const QColor& color) {
  // HexArgb writes the alpha first, so opaque red becomes #ffff0000.
  return QStringLiteral("color:%1;background:transparent;").arg(color.name(QColor::HexArgb));
}

}  // namespace sm
