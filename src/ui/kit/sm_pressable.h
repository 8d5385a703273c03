// What every tappable design component shares: an action (none: the control ignores clicks and
// keys), keyboard focus (Tab reaches it; Space, Enter and Return press it), the hover, pressed
// and focused states its painter reads, and the overlay colour those states give. The focus look
// follows the keyboard: a control focused by a click or by the window's activation shows none
// until a key is used on it.
//
// SmWidthWatcher tells a component when the width class of its window changes, so components
// whose look depends on the width (key caps, headers, bars) follow a resized window.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <functional>

#include "ui/theme/sm_layout.h"

class QPainter;
class QPainterPath;

namespace sm {

using SmAction = std::function<void()>;

class SmPressable : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SmPressable(QWidget* parent = nullptr);

  // Replaces the action; without one the control is disabled and ignores clicks and keys.
  void setAction(SmAction action);
  bool hasAction() const { return static_cast<bool>(action_); }
  bool isHovered() const { return hovered_; }
  // The focus look shows for focus from the keyboard or the program, not after a click.
  bool showsFocus() const { return hasFocus() && focusVisible_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Paints the state overlay (pressed, then focused, then hovered) inside the path.
  void paintStateOverlay(QPainter& painter, const QPainterPath& shape,
                         const QColor& contentColor) const;

 private:
  SmAction action_;
  bool hovered_ = false;
  bool focusVisible_ = false;
};

// The overlay of a control's state: pressed gives the content colour at 12 %, hover at 6 %;
// keyboard focus adds brand at 20 %. Transparent when the control is idle or disabled.
QColor smPressedOverlay(const QColor& contentColor);
QColor smHoverOverlay(const QColor& contentColor);
QColor smFocusOverlay();

class SmWidthWatcher : public QObject {
  Q_OBJECT
 public:
  // Calls onChange with the new class whenever the class of the widget's window changes.
  SmWidthWatcher(QWidget* widget, std::function<void(SmWidthClass)> onChange);
  SmWidthClass widthClass() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  void recheck();
  QWidget* widget_;
  QPointer<QWidget> window_;
  std::function<void(SmWidthClass)> onChange_;
  SmWidthClass current_;
};

}  // namespace sm
