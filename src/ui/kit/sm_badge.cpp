/*
 * Paints two small marks from values held in the widget: a tone-coloured text pill and a
 * contact-state ring. The pill measures its label in the same text style it paints with, so a
 * change of font has to reach both sizeHint() and paintEvent(). The ring's size is fixed at
 * construction, while its colour, stroke and text come from static functions of the state, usable
 * without a ring.
 */
#include "ui/kit/sm_badge.h"

#include <QPainter>

#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"

namespace sm {

namespace {
constexpr double kBadgeRadius = 10;
constexpr int kFixedHeightSideInset = 12;
constexpr int kSideInset = 9;
constexpr int kVerticalInset = 4;
constexpr double kWaitingRingWidth = 1.5;
constexpr double kRingWidth = 2.5;

constexpr LocalizedText kStable{"Good", "정상"};
constexpr LocalizedText kUnstable{"Weak", "약함"};
constexpr LocalizedText kCheck{"Not attached", "부착 안됨"};
constexpr LocalizedText kWaiting{"Waiting", "대기"};
}  // namespace

SmBadge::SmBadge(const QString& label, SmTone tone, std::optional<int> height, QWidget* parent)
    : QWidget(parent), label_(label), tone_(tone), height_(height) {
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An equal label costs nothing. Otherwise updateGeometry() makes the layout read sizeHint() again,
// since the Fixed policy ties the pill to that size, and update() repaints even if the width stays
// the same.
void SmBadge::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

// A text 40 wide gives 40 + 2 * 12 = 64 with a given height, and 40 + 2 * 9 = 58 without one.
QSize SmBadge::sizeHint() const {
  const int text = smTextWidth(SmText::label, label_);
  if (height_) return {text + 2 * kFixedHeightSideInset, *height_};
  return {text + 2 * kSideInset, smLineHeight(SmText::label) + 2 * kVerticalInset};
}

void SmBadge::paintEvent(QPaintEvent*) {
  const SmToneColors colors = SmToneColors::of(tone_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colors.border, 1));
  painter.setBrush(colors.background);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBadgeRadius,
                          kBadgeRadius);
  painter.setFont(SmText::label.font());
  painter.setPen(colors.text);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

SmContactRing::SmContactRing(SmContactState state, int diameter, const AppL10n& l10n,
                             QWidget* parent)
    : QWidget(parent), state_(state), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  setAccessibleName(labelOf(state, l10n));
}

QString SmContactRing::labelOf(SmContactState state, const AppL10n& l10n) {
  switch (state) {
    case SmContactState::stable:
      return pickText(l10n, kStable);
    case SmContactState::unstable:
      return pickText(l10n, kUnstable);
    case SmContactState::check:
      return pickText(l10n, kCheck);
    case SmContactState::waiting:
      return pickText(l10n, kWaiting);
  }
  // The switch has no default, so a compiler can warn about a new state without a case; this
  // return only serves values outside the enumerators.
  return {};
}

QColor SmContactRing::ringColorOf(SmContactState state) {
  switch (state) {
    case SmContactState::stable:
      return SmColors::teal;
    case SmContactState::unstable:
      return SmColors::amber;
    case SmContactState::check:
      return SmColors::red;
    case SmContactState::waiting:
      return SmColors::brandLine;
  }
  return SmColors::brandLine;
}

double SmContactRing::ringWidthOf(SmContactState state) {
  return state == SmContactState::waiting ? kWaitingRingWidth : kRingWidth;
}

void SmContactRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double stroke = ringWidthOf(state_);
  painter.setPen(QPen(ringColorOf(state_), stroke));
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the outline, so an inset of half the stroke (1.25, or 0.75 while
  // waiting) keeps the ring inside the widget.
  const double half = stroke / 2;
  painter.drawEllipse(QRectF(rect()).adjusted(half, half, -half, -half));
}

}  // namespace sm
