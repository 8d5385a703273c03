/*
 * Shows one message at a time as a bar floating over its parent and takes it away after a delay.
 * showMessage clears the old message, starts a timer, then measures, places and raises the bar;
 * hideMessage ends it early or when the timer fires. Both raise a counter that ties each timer to
 * its message, so a late callback can't hide a newer one.
 */
#include "ui/kit/sm_messenger.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
// The floating message bar: margins around it inside the page, its inner insets and corners.
constexpr int kMessageLeft = 16;
constexpr int kMessageTop = 8;
constexpr int kMessageRight = 16;
constexpr int kMessageBottom = 92;
constexpr int kMessageSideInset = 16;
constexpr int kMessageVerticalInset = 14;
constexpr double kMessageRadius = 12;

SmTextStyle messageStyle() {
  return SmText::body.withColor(SmColors::surface);
}
}  // namespace

// ---- SmMessenger ----

SmMessenger::SmMessenger(QWidget* scope) : QWidget(scope) {
  setObjectName(QStringLiteral("sm-message"));
  setFont(messageStyle().font());
  hide();
}

SmMessenger::~SmMessenger() {
  hideTimer_.cancel();
}

void SmMessenger::showMessage(const QString& text) {
  hideMessage();
  text_ = text;
  setAccessibleName(text);
  const std::uint64_t generation = ++generation_;
  // The callback tests this guarded pointer first, because the counter can be read only while the
  // widget exists.
  QPointer<SmMessenger> self(this);
  hideTimer_ = EventLoop::current().startTimer(kSmMessageDuration, [self, generation] {
    if (self && self->generation_ == generation) self->hideMessage();
  });
  // place() measures text_, so the new text must be set before this call.
  if (parentWidget() != nullptr) place(parentWidget()->rect());
  show();
  raise();
  update();
}

void SmMessenger::hideMessage() {
  hideTimer_.cancel();
  ++generation_;
  text_.clear();
  hide();
}

SmMessenger* SmMessenger::of(const QWidget* widget) {
  // Starts at the widget itself and looks only at direct children on each level, so a messenger
  // deeper in a neighbouring branch is not picked up.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* area = w->findChild<SmMessenger*>(QString(), Qt::FindDirectChildrenOnly)) return area;
  }
  return nullptr;
}

void SmMessenger::place(const QRect& area) {
  const int width = std::max(0, area.width() - kMessageLeft - kMessageRight);
  const int textWidth = std::max(1, width - 2 * kMessageSideInset);
  // The message wraps; the bar grows with its lines.
  const QRect textBox = QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 10000),
                                                          Qt::TextWordWrap | Qt::AlignLeft, text_);
  const int height =
      std::max(smLineHeight(messageStyle()), textBox.height()) + 2 * kMessageVerticalInset;
  // QRect::bottom() is top + height - 1, hence the + 1. In an area 600 px high starting at 0, a 48
  // px bar gets 600 - 92 - 48 = 460; in one of 120 px that gives -20, so the top margin wins and
  // the bar sits at 8.
  const int top = std::max(area.top() + kMessageTop, area.bottom() + 1 - kMessageBottom - height);
  setGeometry(area.left() + kMessageLeft, top, width, height);
}

void SmMessenger::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(SmColors::ink);
  painter.drawRoundedRect(QRectF(rect()), kMessageRadius, kMessageRadius);
  painter.setFont(font());
  painter.setPen(messageStyle().color);
  painter.drawText(rect().adjusted(kMessageSideInset, kMessageVerticalInset, -kMessageSideInset,
                                   -kMessageVerticalInset),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace sm
