// The application's icons, drawn from small SVG outlines in one colour. drawSermeIcon renders
// the outline straight into a painter, so an icon stays sharp at every scale factor; the pixmap
// and QIcon forms serve Qt's stock buttons.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace sm {

enum class SermeIcon {
  fullscreen,
  fullscreenExit,
  language,
  heart,
  equalizer,
  arrowForward,
  arrowBack,
  shield,
  bluetoothSearching,
  check,
  exclamation,
  moreHoriz,
  flagOutline,
  checklist,
  lineChart,
  folderOutline,
  gearOutline,
  radar,
  hourglass,
  refresh,
  power,
  bluetoothConnected,
  head,
  gridView,
  // The measure screen's transport.
  eye,
  eyeOff,
  pause,
  play,
  recordDot,
  stopSquare,
  close,
  // The pop-up choices' faces.
  expandMore,
};

// Renders the icon as vectors into the rectangle (the icon's 24 x 24 grid scaled to it).
void drawSermeIcon(QPainter& painter, SermeIcon icon, const QRectF& rect, const QColor& color);

// A pixmap of the icon at a logical size in the colour, at the device pixel ratio given.
QPixmap sermeIconPixmap(SermeIcon icon, const QColor& color, int logicalSize,
                        qreal devicePixelRatio = 2);
QIcon sermeIcon(SermeIcon icon, const QColor& color, int logicalSize = 20);

}  // namespace sm
