/*
 * Draws a rounded pill that shows a boolean and sizes it to its label. The constructor and
 * setValue keep value_ and the button's checked state equal, and paintEvent takes the colours from
 * lookOf(value_). A tap only runs the action, so the pill changes when the caller answers with
 * setValue.
 */
#include "ui/kit/measure_toggle.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr int kHeight = 30;
constexpr double kRadius = 10;
constexpr int kSideInset = 12;
// Room for the painter's metrics to run a pixel or two past the measured width.
constexpr int kTextSlack = 2;

SmTextStyle labelStyle(const QColor& color) {
  return SmText::small.withColor(color);
}
}  // namespace

MeasureToggle::Look MeasureToggle::lookOf(bool value) {
  if (value) return {SmColors::brandSoft, SmColors::brandLine, SmColors::brand};
  return {QColor(Qt::transparent), SmColors::outline, SmColors::muted};
}

MeasureToggle::MeasureToggle(const QString& label, bool value, SmAction onTap, QWidget* parent)
    : SmPressable(parent), label_(label), value_(value) {
  setCheckable(true);
  setChecked(value_);
  setText(label_);
  setAccessibleName(label_);
  setFont(labelStyle(SmColors::muted).font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onTap));
}

void MeasureToggle::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setText(label_);
  setAccessibleName(label_);
  updateGeometry();
  update();
}

void MeasureToggle::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  setChecked(value_);
  update();
}

QSize MeasureToggle::sizeHint() const {
  // The insets are 12 px a side plus 2 px of slack, so a label 40 px wide asks for 66 by 30.
  // paintEvent takes off just the side insets, which leaves the slack to the text.
  return {smTextWidth(labelStyle(SmColors::muted), label_) + kTextSlack + 2 * kSideInset, kHeight};
}

void MeasureToggle::paintEvent(QPaintEvent* /*event*/) {
  const Look look = lookOf(value_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1 px border on whole pixels; without it the line would blur
  // and be cut off at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  if (look.fill.alpha() != 0) painter.fillPath(shape, look.fill);
  paintStateOverlay(painter, shape, look.text);
  painter.setPen(QPen(look.border, 1));
  painter.drawPath(shape);
  const SmTextStyle style = labelStyle(look.text);
  painter.setFont(style.font());
  painter.setPen(look.text);
  const QRectF textBox = QRectF(rect()).adjusted(kSideInset, 0, -kSideInset, 0);
  painter.drawText(
      textBox, Qt::AlignCenter | Qt::TextSingleLine,
      painter.fontMetrics().elidedText(label_, Qt::ElideRight, static_cast<int>(textBox.width())));
}

}  // namespace sm
