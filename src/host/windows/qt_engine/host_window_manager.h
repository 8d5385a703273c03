// The desktop window manager of the Windows program: drives the host's top-level window (the one
// the host created hidden, holding the application's view) through Win32, in the logical pixels
// of the window's monitor. The application sets the window up and shows it through this object,
// as it does through the Qt one on other systems; the host never shows the window itself.
#pragma once

#include <windows.h>

#include "platform/qt/desktop_window_manager.h"

namespace sm::host {

class HostWindowManager final : public DesktopWindowManager {
 public:
  // The view's window; the manager drives the top-level window that holds it.
  explicit HostWindowManager(HWND view);
  HostWindowManager(const HostWindowManager&) = delete;
  HostWindowManager& operator=(const HostWindowManager&) = delete;

  Future<void> ensureInitialized() override;
  Future<void> waitUntilReadyToShow() override;
  Future<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonsVisible) override;
  Future<bool> isFullScreen() override;
  Future<void> setFullScreen(bool fullScreen) override;
  Future<bool> isMaximized() override;
  Future<void> unmaximize() override;
  Future<bool> isMinimized() override;
  Future<void> restore() override;
  Future<QRect> cursorDisplayWorkArea() override;
  Future<void> setSize(QSize size) override;
  Future<void> setPosition(QPoint topLeft) override;
  Future<void> setMinimumSize(QSize size) override;
  Future<void> setBackgroundColor(QColor color) override;
  Future<void> setSkipTaskbar(bool skip) override;
  Future<void> setResizable(bool resizable) override;
  Future<void> setMaximizable(bool maximizable) override;
  Future<void> show() override;
  Future<void> focus() override;

  // The smallest window size in physical pixels, for the host's WM_GETMINMAXINFO; zero when
  // none was set.
  SIZE minimumTrackSize() const;

 private:
  HWND target() const;
  double scale() const;
  void setStyleBit(LONG_PTR bit, bool on);

  HWND view_;
  QSize minimumSize_;  // logical pixels
  bool fullScreen_ = false;
  WINDOWPLACEMENT beforeFullScreen_{};  // restored when full screen ends
  LONG_PTR styleBeforeFullScreen_ = 0;
};

}  // namespace sm::host
