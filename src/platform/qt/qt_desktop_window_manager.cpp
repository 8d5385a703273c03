/*
 * Carries out window commands directly on one QWidget and hands back futures that are already
 * complete, so nothing here waits. Commands reach the widget through target(), which throws
 * straight to the caller, not through the future, once the widget is gone. Changes of window flags
 * need care because Qt hides the window on each one, and setTitleBarStyle replaces the whole set:
 * call it before setSkipTaskbar and setMaximizable, whose flags it would otherwise wipe. In the
 * other direction, an event filter on the widget turns state changes into full-screen
 * announcements.
 */
#include "platform/qt/qt_desktop_window_manager.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <vector>

#include "core/errors.h"
#include "platform/qt/window_placement.h"

namespace sm {

QtDesktopWindowManager::QtDesktopWindowManager(QWidget* window) : window_(window) {
  if (window_) {
    // Seeds the comparison in eventFilter, so a window that is already full screen announces
    // nothing until it leaves that state.
    wasFullScreen_ = window_->isFullScreen();
    window_->installEventFilter(this);
  }
}

QWidget& QtDesktopWindowManager::target() {
  if (!window_) throw StateError("The main window is gone");
  return *window_;
}

bool QtDesktopWindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const bool now = window_->isFullScreen();
    // Minimizing and maximizing raise the same event type. Going from normal to maximized gives
    // false against a stored false, so nothing is emitted.
    if (now != wasFullScreen_) {
      wasFullScreen_ = now;
      fullScreenChanges().emit(now);
    }
  }
  // The base filter returns false, so the window still handles the event itself.
  return QObject::eventFilter(watched, event);
}

void QtDesktopWindowManager::setFlag(Qt::WindowType flag, bool on) {
  QWidget& w = target();
  // Read before the flags change, since afterwards the window is always hidden and could not be
  // told from one never shown.
  const bool visible = w.isVisible();
  Qt::WindowFlags flags = w.windowFlags();
  // An unchanged flag must not cost a hide and show.
  if (flags.testFlag(flag) == on) return;
  flags.setFlag(flag, on);
  w.setWindowFlags(flags);  // hides the window
  if (visible) w.show();
}

Future<void> QtDesktopWindowManager::ensureInitialized() {
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::waitUntilReadyToShow() {
  target();
  return Future<void>::ready();
}

Future<void> QtDesktopWindowManager::setTitleBarStyle(TitleBarStyle style, bool buttons) {
  QWidget& w = target();
  // Built from scratch rather than from the current flags; with a hidden title bar the buttons
  // argument has no effect.
  Qt::WindowFlags flags = Qt::Window;
  if (style == TitleBarStyle::hidden) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (buttons) flags |= Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
  }
  if (w.windowFlags() != flags) {
    const bool visible = w.isVisible();
    w.setWindowFlags(flags);
    if (visible) w.show();
  }
  return Future<void>::ready();
}

Future<bool> QtDesktopWindowManager::isFullScreen() {
  return Future<bool>::ready(target().isFullScreen());
}

Future<void> QtDesktopWindowManager::setFullScreen(bool fullScreen) {
  QWidget& w = target();
  Qt::WindowStates states = w.windowState();
  states.setFlag(Qt::WindowFullScreen, fullScreen);
  w.setWindowState(states);
  return Future<void>::ready();
}

Future<bool> QtDesktopWindowManager::isMaximized() {
  return Future<bool>::ready(target().isMaximized());
}
Future<void> QtDesktopWindowManager::unmaximize() {
  QWidget& w = target();
  // Clears one bit only, so a window that is also minimized stays so.
  w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
  return Future<void>::ready();
}
Future<bool> QtDesktopWindowManager::isMinimized() {
  return Future<bool>::ready(target().isMinimized());
}
Future<void> QtDesktopWindowManager::restore() {
  QWidget& w = target();
  // A window both maximized and minimized comes back maximized.
  w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  return Future<void>::ready();
}

Future<QRect> QtDesktopWindowManager::cursorDisplayWorkArea() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) throw StateError("No display is attached");
  std::vector<QRect> geometries;
  std::size_t primary = 0;
  // Both lists share one order, so the index chosen from the geometries also picks the screen. If
  // the third screen is primary, primary becomes 2.
  for (qsizetype i = 0; i < screens.size(); ++i) {
    geometries.push_back(screens[i]->geometry());
    if (screens[i] == QGuiApplication::primaryScreen()) primary = static_cast<std::size_t>(i);
  }
  const std::size_t index = displayIndexUnderCursor(geometries, QCursor::pos(), primary);
  // The cursor is matched against full screen areas, but the result leaves out space reserved by
  // taskbars or docks.
  return Future<QRect>::ready(screens[static_cast<qsizetype>(index)]->availableGeometry());
}

Future<void> QtDesktopWindowManager::setSize(QSize size) {
  target().resize(size);
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setPosition(QPoint topLeft) {
  target().move(topLeft);  // the frame's top-left, so the title bar lands inside the work area
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setMinimumSize(QSize size) {
  target().setMinimumSize(size);
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setBackgroundColor(QColor color) {
  // Qt cannot make an already created native window translucent; the root view paints the
  // page colour over the whole client area, so a transparent background means "do not fill".
  QWidget& w = target();
  // Only alpha 0 turns filling off; alpha 1 already fills.
  w.setAutoFillBackground(color.alpha() != 0);
  if (color.alpha() != 0) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, color);
    w.setPalette(p);
  }
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setSkipTaskbar(bool skip) {
  setFlag(Qt::Tool, skip);
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setResizable(bool resizable) {
  QWidget& w = target();
  if (resizable) {
    w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    // Pins the size of this moment, so call setSize before locking.
    w.setFixedSize(w.size());
  }
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::setMaximizable(bool maximizable) {
  setFlag(Qt::WindowMaximizeButtonHint, maximizable);
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::show() {
  target().show();
  return Future<void>::ready();
}
Future<void> QtDesktopWindowManager::focus() {
  QWidget& w = target();
  w.raise();
  w.activateWindow();
  return Future<void>::ready();
}

}  // namespace sm
