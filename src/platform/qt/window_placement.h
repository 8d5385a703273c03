// Where the main window goes: the work area of the display under the cursor (the primary
// display when the cursor is on none), and the window's size, position and minimum size in it.
// The window keeps its designed size when the work area is large enough and is centred in it;
// on a smaller work area the size and the minimum size shrink to the work area, so the title bar
// never starts above or left of the visible area.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

namespace sm {

inline constexpr QSize kDesktopWindowSize{1440, 900};
inline constexpr QSize kDesktopWindowMinimumSize{1280, 720};

// Index of the display whose geometry holds the cursor; else the primary index.
std::size_t displayIndexUnderCursor(const std::vector<QRect>& displayGeometries, QPoint cursor,
                                    std::size_t primaryIndex);

struct WindowPlacement {
  QSize size;
  QPoint topLeft;
  QSize minimumSize;
  bool operator==(const WindowPlacement&) const = default;
};

WindowPlacement placeWindow(const QRect& workArea, QSize size = kDesktopWindowSize,
                            QSize minimumSize = kDesktopWindowMinimumSize);

}  // namespace sm
