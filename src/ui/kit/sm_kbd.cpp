/*
 * Measures and paints a key cap through two free functions that need no widget, so another control
 * can draw the same cap in its own paint event. SmKbd keeps just a label and a flag and hands its
 * rect to the painting function. Both functions use one text style, so a box of the measured size
 * has room for the label.
 */
#include "ui/kit/sm_kbd.h"

#include <QPainter>

#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr int kSideInset = 5;
constexpr int kVerticalInset = 1;
constexpr double kRadius = 4;
}  // namespace

QSize smKbdSize(const QString& label) {
  return {smTextWidth(SmText::monoSmall, label) + 2 * kSideInset,
          smLineHeight(SmText::monoSmall) + 2 * kVerticalInset};
}

void paintSmKbd(QPainter& painter, const QRectF& box, const QString& label, bool inverted) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (inverted) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(SmColors::brandBright);
    painter.drawRoundedRect(box, kRadius, kRadius);
  } else {
    painter.setPen(QPen(SmColors::hairline, 1));
    painter.setBrush(SmColors::page);
    // A 1 px pen straddles its path, so the half-pixel inset keeps the border inside the box: 20
    // px wide, it strokes along 0.5 and 19.5.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }
  painter.setFont(SmText::monoSmall.font());
  painter.setPen(inverted ? SmColors::brandSoft : SmText::monoSmall.color);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label);
  painter.restore();
}

SmKbd::SmKbd(const QString& label, bool inverted, QWidget* parent)
    : QWidget(parent), label_(label), inverted_(inverted) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void SmKbd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSmKbd(painter, QRectF(rect()), label_, inverted_);
}

}  // namespace sm
