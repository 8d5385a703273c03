/*
 * Turns an icon name and a colour into SVG text and renders that text with Qt's SVG renderer.
 * svgOf picks the outline and leaves a colour marker in it, drawSermeIcon fills the marker and
 * paints into a rectangle, sermeIconPixmap wraps that in a transparent pixmap, and sermeIcon
 * collects two pixmaps into a QIcon. Nothing is kept between calls: the SVG is built and parsed
 * anew each time, so a caller that paints often may prefer to hold on to a pixmap.
 */
#include "ui/kit/serme_icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace sm {

namespace {

// Paths on a 24 x 24 grid; %1 is replaced by the colour.
QString svgOf(SermeIcon icon) {
  // This template is filled in two rounds. The two-argument arg() calls below put the path in %2
  // and the literal text "%1" in %1, so the colour marker survives for drawSermeIcon to replace.
  // The two-argument form substitutes both at once; chained single calls would replace the
  // restored %1 with the path.
  const QString filled = QStringLiteral(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='%1' d='%2'/></svg>");
  // There is no default case, so a compiler can warn when a new enumerator has no outline here.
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
    case SermeIcon::check:
      return filled.arg("%1", "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z");
    case SermeIcon::exclamation:
      return filled.arg("%1", "M10.25 3h3.5l-.5 11.5h-2.5zM12 17a2 2 0 1 1 0 4 2 2 0 0 1 0-4z");
    case SermeIcon::moreHoriz:
      // Three dots of radius 2. Each z returns the pen to the top of its dot, so the relative
      // moves start from there: x goes from 6 to 18 and then back to 12, with the centres at y 12.
      return filled.arg("%1",
                        "M6 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm12 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm-6 "
                        "0a2 2 0 1 0 0 4 2 2 0 0 0 0-4z");
    case SermeIcon::flagOutline:
      return filled.arg("%1", "M14 6l-1-2H5v17h2v-7h5l1 2h7V6h-6zm4 8h-4l-1-2H7V6h5l1 2h5v6z");
    case SermeIcon::checklist:
      return filled.arg("%1",
                        "M22 7h-9v2h9V7zm0 8h-9v2h9v-2zM5.54 11L2 7.46l1.41-1.41 2.12 2.12 "
                        "4.24-4.24 1.41 1.41L5.54 11zm0 8L2 15.46l1.41-1.41 2.12 2.12 4.24-4.24 "
                        "1.41 1.41L5.54 19z");
    case SermeIcon::lineChart:
      return filled.arg("%1", "M3.5 18.49l6-6.01 4 4L22 6.92l-1.41-1.41-7.09 7.97-4-4L2 16.99z");
    case SermeIcon::gridView:
      // Four outlined squares, two by two.
      return filled.arg("%1",
                        "M3 3v8h8V3H3zm6 6H5V5h4v4zm-6 4v8h8v-8H3zm6 6H5v-4h4v4zm4-16v8h8V3h-8zm6 "
                        "6h-4V5h4v4zm-6 4v8h8v-8h-8zm6 6h-4v-4h4v4z");
    case SermeIcon::folderOutline:
      // Under SVG's default fill rule the inner outline becomes a hole because it winds against
      // the outer one. Reversing either of them would fill the folder solid.
      return filled.arg("%1",
                        "M9.17 6l2 2H20v10H4V6h5.17M10 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 "
                        "2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z");
    case SermeIcon::eye:
      return filled.arg(
          "%1",
          "M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73"
          "-4.39-6-7.5-11-7.5zM12 17c-2.76 0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5"
          " 5zm0-8c-1.66 0-3 1.34-3 3s1.34 3 3 3 3-1.34 3-3-1.34-3-3-3z");
    case SermeIcon::eyeOff:
      return filled.arg(
          "%1",
          "M12 7c2.76 0 5 2.24 5 5 0 .65-.13 1.26-.36 1.83l2.92 2.92c1.51-1.26 2.7-2.89"
          " 3.43-4.75-1.73-4.39-6-7.5-11-7.5-1.4 0-2.74.25-3.98.7l2.16 2.16C10.74 7.13"
          " 11.35 7 12 7zM2 4.27l2.28 2.28.46.46C3.08 8.3 1.78 10.02 1 12c1.73 4.39 6"
          " 7.5 11 7.5 1.55 0 3.03-.3 4.38-.84l.42.42L19.73 22 21 20.73 3.27 3 2 4.27z"
          "M7.53 9.8l1.55 1.55c-.05.21-.08.43-.08.65 0 1.66 1.34 3 3 3 .22 0 .44-.03.65"
          "-.08l1.55 1.55c-.67.33-1.41.53-2.2.53-2.76 0-5-2.24-5-5 0-.79.2-1.53.53-2.2z");
    case SermeIcon::pause:
      return filled.arg("%1", "M6 19h4V5H6v14zm8-14v14h4V5h-4z");
    case SermeIcon::play:
      return filled.arg("%1", "M8 5v14l11-7z");
    case SermeIcon::recordDot:
      // The circle has radius 6 about (12, 12), so it spans 6 to 18 on both axes, the same extent
      // as the stop square below.
      return filled.arg("%1", "M12 6a6 6 0 1 0 0 12 6 6 0 1 0 0-12z");
    case SermeIcon::stopSquare:
      return filled.arg("%1", "M6 6h12v12H6z");
    case SermeIcon::close:
      return filled.arg("%1",
                        "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 "
                        "13.41 17.59 19 19 17.59 13.41 12z");
    case SermeIcon::expandMore:
      return filled.arg("%1", "M16.59 8.59L12 13.17 7.41 8.59 6 10l6 6 6-6z");
    case SermeIcon::gearOutline:
      // Line icons skip the filled template: the root sets no fill and strokes in the colour. The
      // stroke is in grid units, so 1.8 becomes 1.5 px at an icon size of 20.
      return QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-width='1.8' stroke-linejoin='round'><circle cx='12' cy='12' r='3'/><path "
          "d='M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 "
          "0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 "
          "1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 "
          "1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 "
          "0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 "
          "0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 "
          "1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 "
          "0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z'/></svg>");
    case SermeIcon::radar:
      // The marker appears twice, and arg() replaces every occurrence, so the centre dot, which
      // overrides the root's missing fill, gets the stroke's colour. The ray ends at (18.2, 5.8),
      // about 8.8 from the centre and just short of the outer circle's radius of 9.
      return QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-width='1.8' stroke-linecap='round'><circle cx='12' cy='12' r='9'/><circle "
          "cx='12' cy='12' r='5'/><path d='M12 12l6.2-6.2'/><circle cx='12' cy='12' r='1.3' "
          "fill='%1'/></svg>");
    case SermeIcon::hourglass:
      return filled.arg(
          "%1",
          "M6 2v6h.01L6 8.01 10 12l-4 4 .01.01H6V22h12v-5.99h-.01L18 16l-4-4 "
          "4-3.99-.01-.01H18V2H6zm10 14.5V20H8v-3.5l4-4 4 4zm-4-5l-4-4V4h8v3.5l-4 4z");
    case SermeIcon::refresh:
      return filled.arg("%1",
                        "M17.65 6.35A7.96 7.96 0 0 0 12 4a8 8 0 1 0 7.73 10h-2.08A6 6 0 1 1 12 "
                        "6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z");
    case SermeIcon::power:
      return filled.arg("%1",
                        "M13 3h-2v10h2V3zm4.83 2.17l-1.42 1.42A6.92 6.92 0 0 1 19 12a7 7 0 1 "
                        "1-11.42-5.42L6.17 5.17A8.93 8.93 0 0 0 3 12a9 9 0 0 0 18 0c0-2.74-1.23-"
                        "5.18-3.17-6.83z");
    case SermeIcon::bluetoothConnected:
      return filled.arg("%1",
                        "M7 12l-2-2-2 2 2 2 2-2zm10.71-4.29L12 2h-1v7.59L6.41 5 5 6.41 10.59 12 5 "
                        "17.59 6.41 19 11 14.41V22h1l5.71-5.71-4.3-4.29 4.3-4.29zM13 5.83l1.88 "
                        "1.88L13 9.59V5.83zm1.88 10.46L13 18.17v-3.76l1.88 1.88zM19 10l-2 2 2 2 "
                        "2-2-2-2z");
    case SermeIcon::head:
      // The outline has no closing z, so the neck stays open at the bottom between x 8 and x 15.
      return QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-width='1.8' stroke-linejoin='round' stroke-linecap='round'><path d='M8 21v-4.2"
          "A7 7 0 1 1 19 11l1.6 3.2-1.6.6V17a2 2 0 0 1-2 2h-2v2'/><path d='M11 7.5c1.5-.8 3.4-.4 "
          "4.3 1'/></svg>");
    case SermeIcon::language:
      return QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-width='1.8'><circle cx='12' cy='12' r='9'/><ellipse cx='12' cy='12' rx='4' "
          "ry='9'/><path d='M3 12h18M4.6 7.5h14.8M4.6 16.5h14.8'/></svg>");
  }
  // Reached only with a value outside the enumeration, since each enumerator returns above.
  return {};
}

}  // namespace

void drawSermeIcon(QPainter& painter, SermeIcon icon, const QRectF& rect, const QColor& color) {
  // HexRgb writes "#rrggbb" and drops the alpha, which is applied through the painter's opacity
  // below.
  QSvgRenderer renderer(svgOf(icon).arg(color.name(QColor::HexRgb)).toUtf8());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The colour's alpha multiplies the opacity already set: alpha 51 is 0.2, so a painter at 0.5
  // draws the icon at 0.1. The save and restore around it give the caller its own opacity and
  // hints back.
  if (color.alpha() != 255) painter.setOpacity(painter.opacity() * color.alphaF());
  // The 24 x 24 view box is stretched to the rectangle, so a rectangle that is not square distorts
  // the icon.
  renderer.render(&painter, rect);
  painter.restore();
}

QPixmap sermeIconPixmap(SermeIcon icon, const QColor& color, int logicalSize, qreal ratio) {
  // The size in device pixels, rounded and at least 1 so that the pixmap is never null for a zero
  // size: 20 at a ratio of 1.5 gives 30.
  const int device = std::max(1, static_cast<int>(std::lround(logicalSize * ratio)));
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  drawSermeIcon(painter, icon, QRectF(0, 0, device, device), color);
  painter.end();
  // The ratio is set after painting. Set earlier, it would make the painter work in logical units,
  // and the rectangle of device size would reach past the pixmap: at 20 and ratio 2, 40 units on a
  // surface 20 wide.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon sermeIcon(SermeIcon icon, const QColor& color, int logicalSize) {
  QIcon result;
  // Both pixmaps have the same logical size, for 20 one of 20 and one of 40 device pixels, and
  // QIcon picks the one that suits the screen.
  result.addPixmap(sermeIconPixmap(icon, color, logicalSize, 1));
  result.addPixmap(sermeIconPixmap(icon, color, logicalSize, 2));
  return result;
}

}  // namespace sm
