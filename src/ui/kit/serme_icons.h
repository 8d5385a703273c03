// The icons of the panel-kit screens, drawn from small SVG outlines in one colour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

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
};

// A pixmap of the icon at a logical size in the colour, at the device pixel ratio given.
QPixmap sermeIconPixmap(SermeIcon icon, const QColor& color, int logicalSize,
                        qreal devicePixelRatio = 2);
QIcon sermeIcon(SermeIcon icon, const QColor& color, int logicalSize = 20);

}  // namespace sm
