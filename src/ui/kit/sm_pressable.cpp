/*
 * Gives buttons a common press behaviour and tint, and tells widgets when their window changes
 * width class. SmPressable runs its stored action on a click and is enabled exactly when setAction
 * last received one; its event handlers track hover and keyboard focus, which paintStateOverlay
 * turns into tints for subclasses to draw inside their own shape. SmWidthWatcher filters the
 * events of its widget and of the window around it, and calls back only when the class differs
 * from the last one.
 */
#include "ui/kit/sm_pressable.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {
constexpr double kPressedOpacity = 0.12;
constexpr double kHoverOpacity = 0.06;
constexpr double kFocusOpacity = 0.20;
}  // namespace

QColor smPressedOverlay(const QColor& contentColor) {
  return withOpacity(contentColor, kPressedOpacity);
}
QColor smHoverOverlay(const QColor& contentColor) {
  return withOpacity(contentColor, kHoverOpacity);
}
QColor smFocusOverlay() {
  return withOpacity(SmColors::brand, kFocusOpacity);
}

SmPressable::SmPressable(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Without an action there is nothing to press; setAction enables the button.
  setEnabled(false);
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) {
      const SmAction action = action_;  // the action may replace itself
      action();
    }
  });
}

void SmPressable::setAction(SmAction action) {
  action_ = std::move(action);
  setEnabled(static_cast<bool>(action_));
  update();
}

void SmPressable::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SmPressable::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SmPressable::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // A focus that came with a mouse click shows no ring; one from Tab, a shortcut or a setFocus()
  // call without a reason does.
  focusVisible_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                  reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
  QAbstractButton::focusInEvent(event);
}

void SmPressable::focusOutEvent(QFocusEvent* event) {
  focusVisible_ = false;
  QAbstractButton::focusOutEvent(event);
}

void SmPressable::keyPressEvent(QKeyEvent* event) {
  // After a mouse click the first key press brings the ring out, since the user has moved to the
  // keyboard.
  if (!focusVisible_) {
    focusVisible_ = true;
    update();
  }
  // Enter on the number pad carries KeypadModifier, so that flag is masked out. With Ctrl, Shift
  // or Alt held the key goes to the base class instead.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (isEnabled()) click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SmPressable::changeEvent(QEvent* event) {
  // A button disabled while held down would otherwise keep its pressed state.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) setDown(false);
  QAbstractButton::changeEvent(event);
}

// Call it after filling the background and before drawing the content. The focus tint combines
// with one of the other two, and pressed wins over hover.
void SmPressable::paintStateOverlay(QPainter& painter, const QPainterPath& shape,
                                    const QColor& contentColor) const {
  if (!isEnabled()) return;
  if (showsFocus()) painter.fillPath(shape, smFocusOverlay());
  if (isDown()) {
    painter.fillPath(shape, smPressedOverlay(contentColor));
  } else if (hovered_) {
    painter.fillPath(shape, smHoverOverlay(contentColor));
  }
}

SmWidthWatcher::SmWidthWatcher(QWidget* widget, std::function<void(SmWidthClass)> onChange)
    : QObject(widget),
      widget_(widget),
      onChange_(std::move(onChange)),
      current_(smWidthClassOf(widget)) {
  widget_->installEventFilter(this);
  watchWindow();
}

// Moves the event filter to the current top-level window. When the widget is its own window, the
// filter from the constructor already serves, so it is neither added again nor removed here.
void SmWidthWatcher::watchWindow() {
  QWidget* window = widget_->window();
  if (window == window_) return;
  if (window_ != nullptr && window_ != widget_) window_->removeEventFilter(this);
  window_ = window;
  if (window_ != nullptr && window_ != widget_) window_->installEventFilter(this);
}

void SmWidthWatcher::recheck() {
  const SmWidthClass next = smWidthClassOf(widget_);
  if (next == current_) return;
  // Stored before the callback, so a resize that the callback causes within the same class does
  // not call it again.
  current_ = next;
  onChange_(next);
}

bool SmWidthWatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    // ParentChange reaches only the widget that was itself moved. If an ancestor moves to another
    // window, the next Show is the moment to catch up.
    case QEvent::Show:
      if (watched == widget_) {
        watchWindow();
        recheck();
      }
      break;
    case QEvent::Resize:
      if (watched == window_) recheck();
      break;
    default:
      break;
  }
  // The filter only observes; returning true would keep the event from the widget or window.
  return false;
}

}  // namespace sm
