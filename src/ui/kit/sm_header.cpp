/*
 * Arranges a page header as one of three layouts: a wide row, a phone row with the actions beside
 * the title, or a phone column with the actions wrapping below. The title block is built once and
 * reused, while relayout() replaces the outer layout and the action container around it. It runs
 * when the width class or parent changes and when the header is shown, and does nothing if phone
 * width and inline mark are as before. The action widgets outlive each container, so they are
 * moved out before it is deleted.
 */
#include "ui/kit/sm_header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariant>

#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_inline_header.h"
#include "ui/kit/sm_pressable.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_wrap_row.h"

namespace sm {

namespace {
constexpr const char* kInlineHeaderProperty = "smInlineHeader";
constexpr int kEyebrowGap = 4;
constexpr int kBadgeGap = 8;
constexpr int kSubtitleGap = 4;
constexpr int kActionGap = 8;
constexpr int kWideActionsGap = 16;
constexpr int kInlineTitleMinHeight = 40;
const QMargins kWideInsets{20, 16, 20, 8};
constexpr int kPhoneInlineLeft = 12;
constexpr int kPhoneLeft = 16;
constexpr int kPhoneTop = 12;
constexpr int kPhoneRight = 16;
constexpr int kPhoneBottom = 8;
}  // namespace

// Marking starts no relayout by itself; a header already inside the row notices at its next parent
// change, show or width class change.
void SmInlineHeader::mark(QWidget* row) {
  row->setProperty(kInlineHeaderProperty, true);
}

// The search includes the widget itself and climbs to the top; an unset property reads as false,
// and a null widget gives false.
bool SmInlineHeader::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->property(kInlineHeaderProperty).toBool()) return true;
  }
  return false;
}

SmHeader::SmHeader(SmHeaderOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  setAccessibleName(options_.title);
  titleBlock_ = new QWidget(this);
  titleBlock_->setObjectName(QStringLiteral("sm-header-title-block"));
  auto* column = new QVBoxLayout(titleBlock_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  eyebrow_ = new SmTextLine(options_.eyebrow, SmText::eyebrow, titleBlock_);
  eyebrow_->setObjectName(QStringLiteral("sm-header-eyebrow"));
  column->addWidget(eyebrow_);
  column->addSpacing(kEyebrowGap);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(0);
  title_ = new SmTextLine(options_.title, SmText::titleWide, titleBlock_);
  title_->setObjectName(QStringLiteral("sm-header-title"));
  titleRow->addWidget(title_, 0);
  if (options_.badge != nullptr) {
    titleRow->addSpacing(kBadgeGap);
    titleRow->addWidget(options_.badge, 0, Qt::AlignVCenter);
  }
  // Takes up the spare width, so the badge stays next to the title.
  titleRow->addStretch(1);
  column->addLayout(titleRow);
  if (!options_.subtitle.isEmpty()) {
    column->addSpacing(kSubtitleGap);
    subtitle_ =
        new SmTextLine(options_.subtitle, SmText::body.withColor(SmColors::muted), titleBlock_);
    subtitle_->setObjectName(QStringLiteral("sm-header-subtitle"));
    column->addWidget(subtitle_);
  }
  for (QWidget* action : options_.actions) action->setParent(this);
  widthWatcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { relayout(false); });
  // Forced, because no arrangement exists yet to compare with.
  relayout(true);
}

bool SmHeader::event(QEvent* event) {
  // The inline mark comes from the row the shell puts the header in.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) relayout(false);
  return QWidget::event(event);
}

void SmHeader::relayout(bool force) {
  const bool phone = smIsPhoneWidth(this);
  // The mark counts at phone width only; a wide header in a marked row is laid out like any other.
  const bool inl = phone && SmInlineHeader::of(this);
  if (!force && laidOut_ && phone == phone_ && inl == inline_) return;
  phone_ = phone;
  inline_ = inl;
  laidOut_ = true;

  // A widget holds one layout at a time, so the old one must go before a new one is installed;
  // deleting it leaves its widgets alive.
  delete layout();
  // The actions are children of the old container, and deleting that first would destroy them too.
  for (QWidget* action : options_.actions) action->setParent(this);
  delete actions_;
  actions_ = nullptr;

  title_->setStyle(phone ? SmText::titlePhone : SmText::titleWide);
  // On a phone the block may shrink below the requested minimum, so that a long title does not
  // force the header wider than the screen.
  titleBlock_->setMinimumWidth(phone ? 0 : options_.titleMinWidth);
  titleBlock_->setMinimumHeight(inl ? kInlineTitleMinHeight : 0);
  // The block is reused, so the other case has to reset the alignment or centring would outlast
  // the inline row.
  titleBlock_->layout()->setAlignment(inl ? Qt::AlignVCenter : Qt::Alignment());

  const bool hasActions = !options_.actions.isEmpty();
  auto makeActionRow = [this] {
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(kActionGap);
    // Adding an action to the box makes it a child of the row.
    for (QWidget* action : options_.actions) box->addWidget(action);
    return row;
  };

  if (!phone) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kWideInsets);
    row->setSpacing(0);
    row->addWidget(titleBlock_, 1, Qt::AlignBottom);
    if (hasActions) {
      row->addSpacing(kWideActionsGap);
      actions_ = makeActionRow();
      row->addWidget(actions_, 0, Qt::AlignBottom);
    }
  } else if (options_.inlineActions && hasActions) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inl ? kPhoneInlineLeft : kPhoneLeft, kPhoneTop, kPhoneRight,
                            kPhoneBottom);
    row->setSpacing(0);
    // In an inline row title and actions share a middle line; otherwise their bottom edges line
    // up.
    const Qt::Alignment align = inl ? Qt::AlignVCenter : Qt::AlignBottom;
    row->addWidget(titleBlock_, 1, align);
    row->addSpacing(kActionGap);
    actions_ = makeActionRow();
    row->addWidget(actions_, 0, align);
  } else {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inl ? kPhoneInlineLeft : kPhoneLeft, kPhoneTop, kPhoneRight,
                               kPhoneBottom);
    column->setSpacing(0);
    column->addWidget(titleBlock_);
    if (hasActions) {
      column->addSpacing(kActionGap);
      actions_ = new SmWrapRow(options_.actions, kActionGap, this);
      column->addWidget(actions_);
    }
  }
  if (actions_ != nullptr) actions_->setObjectName(QStringLiteral("sm-header-actions"));
  // Changing a widget's parent hides it, so a header already on screen must show its actions and
  // their new container again. One not yet visible brings them up when it is shown.
  if (isVisible()) {
    for (QWidget* action : options_.actions) action->show();
    if (actions_ != nullptr) actions_->show();
  }
  // The arrangements differ in height and insets, so the surrounding layout has to ask for the
  // size again.
  updateGeometry();
}

}  // namespace sm
