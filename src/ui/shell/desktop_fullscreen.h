// Full screen from anywhere: DesktopFullscreenShortcut wraps a page so that F11 (without
// Control, Shift, Alt or Meta; every key repeat counts) toggles full screen, and
// DesktopFullscreenButton is the icon button of the home, device and PPG title rows. The button
// follows every full-screen change the window manager announces, so all buttons on a stack of
// pages switch icon and tooltip together. One shortcut wrapper per window: the root view puts
// it around the page navigator (two F11 shortcuts in one window would be ambiguous to Qt).
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "core/event_stream.h"

class QShortcut;

namespace sm {

class DesktopFullscreenShortcut : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopFullscreenShortcut(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  QShortcut* shortcut() const { return shortcut_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* child_;
  QShortcut* shortcut_;
};

class DesktopFullscreenButton : public QToolButton {
  Q_OBJECT
 public:
  explicit DesktopFullscreenButton(QWidget* parent = nullptr);
  ~DesktopFullscreenButton() override;
  bool showsFullScreen() const { return fullScreen_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setFullScreenFlag(bool fullScreen);
  void refreshLook();
  void toggleFullScreen();
  void refreshFullScreenState();

  bool fullScreen_ = false;
  Subscription changes_;
  // Shared with running coroutines so they can tell whether the button still exists.
  std::shared_ptr<QPointer<DesktopFullscreenButton>> self_;
};

}  // namespace sm
