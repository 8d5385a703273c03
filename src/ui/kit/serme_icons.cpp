#include "ui/kit/serme_icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace sm {

namespace {

// Paths on a 24 x 24 grid; %1 is replaced by the colour.
QString svgOf(SermeIcon icon) {
  const QString filled = QStringLiteral(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='%1' d='%2'/></svg>");
  switch (icon) {
    case SermeIcon::fullscreen:
      return filled.arg(
          "%1", "M7 14H5v5h5v-2H7v-3zm-2-4h2V7h3V5H5v5zm12 7h-3v2h5v-5h-2v3zM14 5v2h3v3h2V5h-5z");
    case SermeIcon::fullscreenExit:
      return filled.arg(
          "%1", "M5 16h3v3h2v-5H5v2zm3-8H5v2h5V5H8v3zm6 11h2v-3h3v-2h-5v5zm2-11V5h-2v5h5V8h-3z");
    case SermeIcon::heart:
      return filled.arg("%1",
                        "M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 "
                        "3.41.81 4.5 2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 "
                        "3.78-3.4 6.86-8.55 11.54L12 21.35z");
    case SermeIcon::equalizer:
      return filled.arg("%1", "M10 20h4V4h-4v16zm-6 0h4v-8H4v8zM16 9v11h4V9h-4z");
    case SermeIcon::arrowForward:
      return filled.arg("%1", "M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z");
    case SermeIcon::arrowBack:
      return filled.arg("%1", "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z");
    case SermeIcon::shield:
      return filled.arg("%1",
                        "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4zm-2 "
                        "16l-4-4 1.41-1.41L10 14.17l6.59-6.59L18 9l-8 8z");
    case SermeIcon::bluetoothSearching:
      return filled.arg(
          "%1",
          "M14.24 12.01l2.32 2.32c.28-.72.44-1.51.44-2.33 0-.82-.16-1.59-.43-2.31l-2.33 "
          "2.32zm5.29-5.3l-1.26 1.26c.63 1.21.98 2.57.98 4.02s-.36 2.82-.98 4.02l1.2 "
          "1.2c.97-1.54 1.54-3.36 1.54-5.31-.01-1.89-.55-3.67-1.48-5.19zm-3.82 1L10 "
          "2H9v7.59L4.41 5 3 6.41 8.59 12 3 17.59 4.41 19 9 14.41V22h1l5.71-5.71-4.3-4.29 "
          "4.3-4.29zM11 5.83l1.88 1.88L11 9.59V5.83zm1.88 10.46L11 18.17v-3.76l1.88 1.88z");
    case SermeIcon::language:
      return QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-width='1.8'><circle cx='12' cy='12' r='9'/><ellipse cx='12' cy='12' rx='4' "
          "ry='9'/><path d='M3 12h18M4.6 7.5h14.8M4.6 16.5h14.8'/></svg>");
  }
  return {};
}

}  // namespace

QPixmap sermeIconPixmap(SermeIcon icon, const QColor& color, int logicalSize, qreal ratio) {
  const int device = std::max(1, static_cast<int>(std::lround(logicalSize * ratio)));
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(svgOf(icon).arg(color.name(QColor::HexRgb)).toUtf8());
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, device, device));
  painter.end();
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon sermeIcon(SermeIcon icon, const QColor& color, int logicalSize) {
  QIcon result;
  result.addPixmap(sermeIconPixmap(icon, color, logicalSize, 1));
  result.addPixmap(sermeIconPixmap(icon, color, logicalSize, 2));
  return result;
}

}  // namespace sm
