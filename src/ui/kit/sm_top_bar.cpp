/*
 * Arranges the controls at the top of a page and paints a back button and a floating action. The
 * bar builds its back button and a holder for the actions once; relayout then puts these same
 * widgets and the caller's tabs into a compact column at phone width or a full-width bar above it,
 * first from the constructor and later from a width watcher. Both buttons take their action and
 * state overlay from SmPressable and draw themselves. Their sizeHint adds up the insets and gaps
 * that paintEvent steps through, so the two must change together.
 */
#include "ui/kit/sm_top_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_shadow_underlay.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {
constexpr LocalizedText kBack{"Back", "뒤로"};

constexpr int kBackHeight = 40;
constexpr double kBackRadius = 12;
constexpr int kBackLeftInset = 10;
constexpr int kBackRightInset = 14;
constexpr int kBackIcon = 16;
constexpr int kBackGap = 8;

constexpr int kBarHeight = 68;
constexpr int kBarSideInset = 20;
constexpr int kPhoneEmptyWidth = 4;
constexpr int kPhoneLeft = 16;
constexpr int kPhoneTop = 12;
constexpr int kPhoneTabsGap = 12;
constexpr int kActionGap = 8;

constexpr int kFabHeight = 52;
constexpr double kFabRadius = 16;
constexpr int kFabLeftInset = 16;
constexpr int kFabRightInset = 18;
constexpr int kFabIcon = 20;
constexpr int kFabGap = 8;
constexpr int kFabShadowAlpha = 0x40;
constexpr int kFabShadowBlur = 12;  // elevation 6
constexpr int kFabShadowOffset = 3;
constexpr double kChipRadius = 5;
constexpr int kChipSideInset = 6;
constexpr int kChipVerticalInset = 2;
constexpr int kChipAlpha = 0x2E;
const SmTextStyle kFabLabel{SmFontFamily::sans, 15, 700, 0, 1.2, SmColors::surface};
}  // namespace

// ---- SmBackButton ----

QString SmBackButton::defaultLabel(const AppL10n& l10n) {
  return pickText(l10n, kBack);
}

SmBackButton::SmBackButton(SmAction onPressed, const AppL10n& l10n, const QString& label,
                           QWidget* parent)
    : SmPressable(parent) {
  // An empty label means the localized default. The result is kept as the button's text, which
  // sizeHint measures and paintEvent draws.
  const QString shown = label.isEmpty() ? defaultLabel(l10n) : label;
  setText(shown);
  setAccessibleName(shown);
  setObjectName(QStringLiteral("sm-back-button"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onPressed));
}

QSize SmBackButton::sizeHint() const {
  // Insets, icon and gap take 48 px, so a text 40 px wide gives a button of 88 by 40.
  return {kBackLeftInset + kBackIcon + kBackGap + smTextWidth(SmText::bodyStrong, text()) +
              kBackRightInset,
          kBackHeight};
}

void SmBackButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half pixel inset puts the 1 px outline wholly inside the widget and on whole pixels; on
  // the bare rect its outer half would be cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBackRadius, kBackRadius);
  painter.fillPath(shape, SmColors::surface);
  // The overlay goes on before the outline, icon and text, so a hover or press tints the surface
  // alone.
  paintStateOverlay(painter, shape, SmColors::ink);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawPath(shape);
  drawSermeIcon(painter, SermeIcon::arrowBack,
                QRectF(kBackLeftInset, (height() - kBackIcon) / 2.0, kBackIcon, kBackIcon),
                SmColors::ink);
  painter.setFont(SmText::bodyStrong.font());
  painter.setPen(SmText::bodyStrong.color);
  const int x = kBackLeftInset + kBackIcon + kBackGap;
  // At the hinted width the text box is the measured width plus 2 px borrowed from the right inset
  // (88 - 34 - 14 + 2 = 42 for a text of 40), so a glyph reaching slightly past its measure is not
  // cut.
  painter.drawText(QRect(x, 0, width() - x - kBackRightInset + 2, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- SmTopBar ----

SmTopBar::SmTopBar(SmTopBarOptions options, const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("sm-top-bar"));
  // Without an action there is no back button at all: back_ stays null, and relayout tests for
  // that.
  if (options_.onBack) back_ = new SmBackButton(options_.onBack, l10n, options_.backLabel, this);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kActionGap);
  for (QWidget* action : options_.actions) row->addWidget(action);
  // The bar takes ownership of the tabs here; relayout only places them.
  if (options_.tabs != nullptr) options_.tabs->setParent(this);
  new SmWidthWatcher(this, [this](SmWidthClass) { relayout(false); });
  relayout(true);
}

void SmTopBar::relayout(bool force) {
  const bool phone = smIsPhoneWidth(this);
  // Rebuilds only when the phone answer changes, not at every change of width class.
  if (!force && laidOut_ && phone == phone_) return;
  phone_ = phone;
  laidOut_ = true;
  // This deletes the nested layouts too but not the widgets, which stay children of the bar and
  // are placed afresh below.
  delete layout();
  // Lifts the fixed width of 4 px or the fixed height of 68 px that an earlier run may have set;
  // it would otherwise still bind the new layout.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

  if (phone) {
    if (back_ == nullptr && options_.tabs == nullptr) {
      // Only a gap: the inline header then starts 4 px from the edge.
      setFixedWidth(kPhoneEmptyWidth);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      // This case leaves the bar without a layout, so the actions have nowhere to go and are
      // hidden even when there are some.
      actions_->hide();
      return;
    }
    // The bar grows no larger than its contents ask for in either direction, unlike the wide form,
    // which fills the width.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPhoneLeft, kPhoneTop, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(kActionGap);
    if (back_ != nullptr) row->addWidget(back_);
    row->addWidget(actions_);
    row->addStretch(1);
    column->addLayout(row);
    if (options_.tabs != nullptr) {
      column->addSpacing(kPhoneTabsGap);
      column->addWidget(options_.tabs, 0, Qt::AlignLeft);  // squeezed to the width, never grown
    }
  } else {
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kBarSideInset, 0, kBarSideInset, 0);
    row->setSpacing(0);
    // Two equal halves of the width the tabs leave keep the tabs centred.
    auto* left = new QHBoxLayout;
    if (back_ != nullptr) left->addWidget(back_, 0, Qt::AlignVCenter);
    left->addStretch(1);
    // With a bar of 1000 px and tabs of 300, the insets leave 960 and each half gets 330, so the
    // tabs run from 350 to 650. This holds while neither side needs more than its half.
    row->addLayout(left, 1);
    if (options_.tabs != nullptr) row->addWidget(options_.tabs, 0, Qt::AlignVCenter);
    auto* right = new QHBoxLayout;
    right->addStretch(1);
    right->addWidget(actions_, 0, Qt::AlignVCenter);
    row->addLayout(right, 1);
  }
  // Brings the actions back after the empty phone case hid them. An empty holder stays hidden, so
  // the layout gives it no room or spacing.
  actions_->setVisible(!options_.actions.isEmpty());
}

// ---- SmFloatingAction ----

SmFloatingAction::SmFloatingAction(const QString& label, SermeIcon icon, SmAction onPressed,
                                   const QString& shortcut, QWidget* parent)
    : SmPressable(parent), icon_(icon), shortcut_(shortcut) {
  setText(label);
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onPressed));
  // The action floats over views that repaint often (the live lanes): its shadow lies under it
  // as a kept picture, so that each of their frames repaints the action alone rather than the
  // action, everything inside it and a blurred shadow made from them.
  new SmShadowUnderlay(this, {.color = withAlpha(SmColors::brand, kFabShadowAlpha),
                              .offset = QPointF(0, kFabShadowOffset),
                              .blurRadius = kFabShadowBlur,
                              .cornerRadius = kFabRadius});
}

namespace {
// Shared by sizeHint and paintEvent, so the room reserved for the chip is the size it is drawn at.
QSize chipSize(const QString& shortcut) {
  return {smTextWidth(SmText::monoSmall, shortcut) + 2 * kChipSideInset,
          smLineHeight(SmText::monoSmall) + 2 * kChipVerticalInset};
}
}  // namespace

QSize SmFloatingAction::sizeHint() const {
  // Insets, icon and gap take 62 px: a label of 80 gives 142, and a chip of 30 with its gap brings
  // that to 180.
  int width = kFabLeftInset + kFabIcon + kFabGap + smTextWidth(kFabLabel, text()) + kFabRightInset;
  if (!shortcut_.isEmpty()) width += kFabGap + chipSize(shortcut_).width();
  return {width, kFabHeight};
}

void SmFloatingAction::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // There is no outline, so the shape fills the whole rect. Its radius must match the one given to
  // the shadow underlay, which leaves out the area it expects this shape to cover.
  shape.addRoundedRect(QRectF(rect()), kFabRadius, kFabRadius);
  painter.fillPath(shape, SmColors::brand);
  // Painted between the fill and the contents, so the state does not tint the icon, label or chip.
  paintStateOverlay(painter, shape, SmColors::surface);
  double x = kFabLeftInset;
  drawSermeIcon(painter, icon_, QRectF(x, (height() - kFabIcon) / 2.0, kFabIcon, kFabIcon),
                SmColors::surface);
  x += kFabIcon + kFabGap;
  // The label's weight of 700 makes this width include the slack for heavy glyphs, the same as in
  // sizeHint. With a label of 80 it runs from 44 to 124 and the chip starts at 132.
  const int labelWidth = smTextWidth(kFabLabel, text());
  painter.setFont(kFabLabel.font());
  painter.setPen(kFabLabel.color);
  painter.drawText(QRectF(x, 0, labelWidth, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  if (shortcut_.isEmpty()) return;
  x += labelWidth + kFabGap;
  const QSize chip = chipSize(shortcut_);
  const QRectF chipBox(x, (height() - chip.height()) / 2.0, chip.width(), chip.height());
  // The pen still holds the label's colour and would outline the chip; it is set again below for
  // the shortcut text.
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(SmColors::surface, kChipAlpha));
  painter.drawRoundedRect(chipBox, kChipRadius, kChipRadius);
  painter.setFont(SmText::monoSmall.font());
  painter.setPen(SmColors::surface);
  painter.drawText(chipBox, Qt::AlignCenter | Qt::TextSingleLine, shortcut_);
}

}  // namespace sm
