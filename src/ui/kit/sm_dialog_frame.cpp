/*
 * Covers a window with a child widget that paints a translucent barrier and centres a panel on it.
 * open() sizes, shows and focuses the frame; later window resizes arrive through the event filter,
 * whose setGeometry() leads to resizeEvent() and place(). A barrier tap or Escape only calls the
 * dismiss callback, while finish() is what hides the frame and schedules its deletion.
 */
#include "ui/kit/sm_dialog_frame.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace sm {

namespace {
const QColor kBarrier(0x05, 0x08, 0x10, 0xA3);
constexpr int kEdge = 24;
}  // namespace

SmDialogFrame::SmDialogFrame(QWidget* context, int maxWidth)
    : QWidget(context->window()), maxWidth_(maxWidth), panel_(new QWidget(this)) {
  setObjectName(QStringLiteral("sm-dialog"));
  setAttribute(Qt::WA_StyledBackground, false);
  panel_->setObjectName(QStringLiteral("sm-dialog-panel"));
  panel_->setAutoFillBackground(true);
  QPalette palette = panel_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  panel_->setPalette(palette);
  layout_ = new QVBoxLayout(panel_);
  layout_->setContentsMargins(24, 22, 24, 18);
  layout_->setSpacing(14);
  parentWidget()->installEventFilter(this);
  hide();
}

void SmDialogFrame::open() {
  setGeometry(parentWidget()->rect());
  place();
  show();
  raise();
  // Key events go to the focused widget, so Escape depends on this.
  setFocus(Qt::PopupFocusReason);
}

void SmDialogFrame::finish() {
  if (finished_) return;
  finished_ = true;
  hide();
  // Deferred deletion lets the dismiss callback call finish() while this frame's own mouse or key
  // handler is still running.
  deleteLater();
}

void SmDialogFrame::place() {
  // With a maximum of 480 in a 400 px window the panel gets 400 - 48 = 352 px and starts at x =
  // 24.
  const int width = std::max(0, std::min(maxWidth_, this->width() - 2 * kEdge));
  panel_->setFixedWidth(width);
  // heightForWidth() is negative when the content's height does not depend on its width; the size
  // hint serves then.
  const int height = std::min(panel_->heightForWidth(width) > 0 ? panel_->heightForWidth(width)
                                                                : panel_->sizeHint().height(),
                              this->height() - 2 * kEdge);
  panel_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void SmDialogFrame::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), kBarrier);
}

void SmDialogFrame::mousePressEvent(QMouseEvent* event) {
  // Press and release must both fall outside the panel, so a drag that starts in the panel and
  // ends on the barrier does not dismiss.
  pressedOnBarrier_ = !panel_->geometry().contains(event->position().toPoint());
  event->accept();
}

void SmDialogFrame::mouseReleaseEvent(QMouseEvent* event) {
  if (pressedOnBarrier_ && !panel_->geometry().contains(event->position().toPoint()))
    if (!finished_ && onDismiss_) onDismiss_();
  pressedOnBarrier_ = false;
}

void SmDialogFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (!finished_ && onDismiss_) onDismiss_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SmDialogFrame::resizeEvent(QResizeEvent*) {
  place();
}

bool SmDialogFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace sm
