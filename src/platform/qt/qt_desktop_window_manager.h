// The desktop window manager over the application's main QWidget window. Qt needs no wait
// before showing, so the readiness steps complete at once; the window's state changes are
// watched to announce entering and leaving full screen.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/qt/desktop_window_manager.h"

namespace sm {

class QtDesktopWindowManager final : public QObject, public DesktopWindowManager {
  Q_OBJECT
 public:
  explicit QtDesktopWindowManager(QWidget* window);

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

  QWidget* window() const { return window_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& target();
  void setFlag(Qt::WindowType flag, bool on);

  QPointer<QWidget> window_;
  bool wasFullScreen_ = false;
};

}  // namespace sm
