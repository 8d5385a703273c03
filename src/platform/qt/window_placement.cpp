/*
 * Pure geometry on rectangles: one function picks a display index, the other fits and centres a
 * window in a work area.
 */
#include "platform/qt/window_placement.h"

#include <algorithm>

namespace sm {

std::size_t displayIndexUnderCursor(const std::vector<QRect>& displays, QPoint cursor,
                                    std::size_t primaryIndex) {
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].contains(cursor)) return i;
  }
  return primaryIndex;
}

WindowPlacement placeWindow(const QRect& workArea, QSize size, QSize minimumSize) {
  if (workArea.isEmpty()) return {size, workArea.topLeft(), minimumSize};
  const QSize fitted(std::min(size.width(), workArea.width()),
                     std::min(size.height(), workArea.height()));
  // Bounded by the fitted size, so the minimum never exceeds it: a 1200x700 work area turns
  // 1280x720 into 1200x700.
  const QSize minimum(std::min(minimumSize.width(), fitted.width()),
                      std::min(minimumSize.height(), fitted.height()));
  // Half the spare space goes before the window: 1920 wide less 1440 leaves 480, so it starts 240
  // in.
  const QPoint topLeft(workArea.left() + (workArea.width() - fitted.width()) / 2,
                       workArea.top() + (workArea.height() - fitted.height()) / 2);
  return {fitted, topLeft, minimum};
}

}  // namespace sm
