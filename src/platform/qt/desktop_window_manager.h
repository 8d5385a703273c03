// The desktop window manager: the one process-wide object through which the application sizes,
// places, shows and switches its main window to full screen. Every operation is asynchronous
// and may fail; callers log failures and carry on. The Qt implementation drives the main
// QWidget window; tests install a recording fake.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>

#include "core/event_stream.h"
#include "core/future.h"

namespace sm {

enum class TitleBarStyle { normal, hidden };

class DesktopWindowManager {
 public:
  virtual ~DesktopWindowManager() = default;

  virtual Future<void> ensureInitialized() = 0;
  // Completes once the native window can be shown.
  virtual Future<void> waitUntilReadyToShow() = 0;
  virtual Future<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonsVisible) = 0;
  virtual Future<bool> isFullScreen() = 0;
  virtual Future<void> setFullScreen(bool fullScreen) = 0;
  virtual Future<bool> isMaximized() = 0;
  virtual Future<void> unmaximize() = 0;
  virtual Future<bool> isMinimized() = 0;
  virtual Future<void> restore() = 0;
  // The visible area (work area) of the display that holds the mouse cursor, or of the primary
  // display when none does, in logical pixels.
  virtual Future<QRect> cursorDisplayWorkArea() = 0;
  virtual Future<void> setSize(QSize size) = 0;
  virtual Future<void> setPosition(QPoint topLeft) = 0;
  virtual Future<void> setMinimumSize(QSize size) = 0;
  virtual Future<void> setBackgroundColor(QColor color) = 0;
  virtual Future<void> setSkipTaskbar(bool skip) = 0;
  virtual Future<void> setResizable(bool resizable) = 0;
  virtual Future<void> setMaximizable(bool maximizable) = 0;
  virtual Future<void> show() = 0;
  virtual Future<void> focus() = 0;

  // True when the window entered full screen, false when it left it.
  EventStream<bool>& fullScreenChanges() { return fullScreenChanges_; }

  // The process-wide manager; current() throws a StateError when none is installed.
  static DesktopWindowManager& current();
  static std::shared_ptr<DesktopWindowManager> currentShared();
  static void install(std::shared_ptr<DesktopWindowManager> manager);

 private:
  EventStream<bool> fullScreenChanges_;
};

}  // namespace sm
