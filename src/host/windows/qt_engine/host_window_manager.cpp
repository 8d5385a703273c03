/*
 * Carries out each window request at once through Win32, so the futures returned are already
 * complete and a missing window throws StateError straight from the call. Requests find the
 * top-level window through target(), and sizes and positions are converted between logical and
 * physical pixels with that window's current DPI. The minimum size is only stored here; it takes
 * effect when the view controller answers WM_GETMINMAXINFO with minimumTrackSize(). Full screen is
 * a state kept in this object together with the placement and style needed to undo it.
 */
#include "host_window_manager.h"

#include "core/errors.h"

namespace sm::host {

namespace {

constexpr double kBaseDpi = 96.0;
constexpr UINT kMoveWithoutOtherChanges = SWP_NOZORDER | SWP_NOACTIVATE;

// The casts drop the fraction, so a round trip can lose a pixel: at scale 1.25, 101 logical
// becomes 126 physical, and 126 physical becomes 100 logical.
int toPhysical(int logical, double scale) {
  return static_cast<int>(logical * scale);
}
int toLogical(int physical, double scale) {
  return static_cast<int>(physical / scale);
}

}  // namespace

HostWindowManager::HostWindowManager(HWND view) : view_(view) {
  // GetWindowPlacement and SetWindowPlacement need the structure's length filled in beforehand.
  beforeFullScreen_.length = sizeof(beforeFullScreen_);
}

// Looked up on every call: the host embeds the view after the plug-ins are registered.
HWND HostWindowManager::target() const {
  HWND window = IsWindow(view_) != 0 ? GetAncestor(view_, GA_ROOT) : nullptr;
  // GA_ROOT gives the view itself while it has no parent, so this also rejects a view that is not
  // embedded yet; otherwise the view would be styled and moved in place of the host's window.
  if (window == nullptr || window == view_) throw StateError("The main window is gone");
  return window;
}

// Read afresh each time, because the DPI can change when the window moves to another monitor; 144
// DPI gives 1.5.
double HostWindowManager::scale() const {
  return GetDpiForWindow(target()) / kBaseDpi;
}

void HostWindowManager::setStyleBit(LONG_PTR bit, bool on) {
  HWND window = target();
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR changed = on ? (style | bit) : (style & ~bit);
  if (changed == style) return;
  SetWindowLongPtrW(window, GWL_STYLE, changed);
  // Windows caches the frame's metrics, so a style change shows fully only after SWP_FRAMECHANGED;
  // the zeros are ignored because of the no-move and no-size flags.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED | kMoveWithoutOtherChanges);
}

SIZE HostWindowManager::minimumTrackSize() const {
  // A size with either side zero or less counts as no minimum, and the controller then leaves the
  // system's limits alone.
  if (minimumSize_.isEmpty()) return SIZE{0, 0};
  const double s = scale();
  return SIZE{toPhysical(minimumSize_.width(), s), toPhysical(minimumSize_.height(), s)};
}

Future<void> HostWindowManager::ensureInitialized() {
  return Future<void>::ready();
}

// The host's window exists before the application starts; there is nothing to wait for.
Future<void> HostWindowManager::waitUntilReadyToShow() {
  target();
  return Future<void>::ready();
}

Future<void> HostWindowManager::setTitleBarStyle(TitleBarStyle style, bool windowButtonsVisible) {
  const bool normal = style == TitleBarStyle::normal;
  setStyleBit(WS_CAPTION, normal);
  setStyleBit(WS_SYSMENU, normal);
  // Without the normal title bar the minimize box goes whatever windowButtonsVisible says; the
  // maximize box is left to setMaximizable.
  setStyleBit(WS_MINIMIZEBOX, normal && windowButtonsVisible);
  return Future<void>::ready();
}

Future<bool> HostWindowManager::isFullScreen() {
  target();
  return Future<bool>::ready(fullScreen_);
}

Future<void> HostWindowManager::setFullScreen(bool fullScreen) {
  HWND window = target();
  // Entering twice must not get past here, or the saved style would be replaced by the frameless
  // one and leaving could not bring the frame back.
  if (fullScreen == fullScreen_) return Future<void>::ready();
  if (fullScreen) {
    GetWindowPlacement(window, &beforeFullScreen_);
    styleBeforeFullScreen_ = GetWindowLongPtrW(window, GWL_STYLE);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE, styleBeforeFullScreen_ & ~WS_OVERLAPPEDWINDOW);
    // rcMonitor includes the taskbar's area, unlike rcWork. A second monitor spanning 1920 to 3840
    // gives left 1920 and width 1920.
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    // The style goes back before the placement, so the saved rectangle is applied to a framed
    // window; the last call only has the frame recalculated.
    SetWindowLongPtrW(window, GWL_STYLE, styleBeforeFullScreen_);
    SetWindowPlacement(window, &beforeFullScreen_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED | kMoveWithoutOtherChanges);
  }
  // Set before the signal, so a listener that calls isFullScreen() gets the new state.
  fullScreen_ = fullScreen;
  fullScreenChanges().emit(fullScreen);
  return Future<void>::ready();
}

Future<bool> HostWindowManager::isMaximized() {
  return Future<bool>::ready(IsZoomed(target()) != 0);
}
Future<void> HostWindowManager::unmaximize() {
  HWND window = target();
  // The check matters because SW_RESTORE would also bring back a minimized window.
  if (IsZoomed(window) != 0) ShowWindow(window, SW_RESTORE);
  return Future<void>::ready();
}
Future<bool> HostWindowManager::isMinimized() {
  return Future<bool>::ready(IsIconic(target()) != 0);
}
Future<void> HostWindowManager::restore() {
  HWND window = target();
  if (IsIconic(window) != 0) ShowWindow(window, SW_RESTORE);
  return Future<void>::ready();
}

Future<QRect> HostWindowManager::cursorDisplayWorkArea() {
  POINT cursor{};
  GetCursorPos(&cursor);
  // The primary display when the cursor is on none.
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info) == 0) throw StateError("No display is attached");
  const double s = scale();
  const RECT& area = info.rcWork;
  // Uses the same scale as setPosition, so a point taken from this rectangle leads back to its
  // place on screen, apart from rounding. At 1.5, a left edge of 1920 becomes 1280.
  return Future<QRect>::ready(QRect(toLogical(area.left, s), toLogical(area.top, s),
                                    toLogical(area.right - area.left, s),
                                    toLogical(area.bottom - area.top, s)));
}

Future<void> HostWindowManager::setSize(QSize size) {
  const double s = scale();
  SetWindowPos(target(), nullptr, 0, 0, toPhysical(size.width(), s), toPhysical(size.height(), s),
               SWP_NOMOVE | kMoveWithoutOtherChanges);
  return Future<void>::ready();
}
Future<void> HostWindowManager::setPosition(QPoint topLeft) {
  const double s = scale();
  SetWindowPos(target(), nullptr, toPhysical(topLeft.x(), s), toPhysical(topLeft.y(), s), 0, 0,
               SWP_NOSIZE | kMoveWithoutOtherChanges);
  return Future<void>::ready();
}
Future<void> HostWindowManager::setMinimumSize(QSize size) {
  target();
  // The window is not resized here, even when it is smaller than the new minimum.
  minimumSize_ = size;
  return Future<void>::ready();
}
// The view paints the whole client area; the host's window class has no background brush, so a
// transparent background needs nothing here.
Future<void> HostWindowManager::setBackgroundColor(QColor) {
  target();
  return Future<void>::ready();
}
Future<void> HostWindowManager::setSkipTaskbar(bool skip) {
  HWND window = target();
  LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
  // A tool window has no taskbar button and is also left out of Alt+Tab.
  extended = skip ? (extended | WS_EX_TOOLWINDOW) : (extended & ~WS_EX_TOOLWINDOW);
  SetWindowLongPtrW(window, GWL_EXSTYLE, extended);
  return Future<void>::ready();
}
Future<void> HostWindowManager::setResizable(bool resizable) {
  setStyleBit(WS_THICKFRAME, resizable);
  return Future<void>::ready();
}
Future<void> HostWindowManager::setMaximizable(bool maximizable) {
  setStyleBit(WS_MAXIMIZEBOX, maximizable);
  return Future<void>::ready();
}
Future<void> HostWindowManager::show() {
  ShowWindow(target(), SW_SHOW);
  return Future<void>::ready();
}
Future<void> HostWindowManager::focus() {
  HWND window = target();
  SetForegroundWindow(window);
  SetFocus(window);
  return Future<void>::ready();
}

}  // namespace sm::host
