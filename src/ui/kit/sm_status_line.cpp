/*
 * Builds a strip of status items and switches it between a fixed row and one that scrolls
 * sideways. The items sit in one inner row widget, and relayout moves that widget between a plain
 * layout and a scroll area instead of making the items again. The constructor runs relayout once,
 * and a width watcher runs it again when the window's width class changes. Items lay out their own
 * dot, label and value; the strip itself paints just the hairline.
 */
#include "ui/kit/sm_status_line.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/kit/sm_pressable.h"
#include "ui/kit/sm_text_line.h"

namespace sm {

namespace {
constexpr int kStripHeight = 34;
constexpr int kItemGap = 22;
constexpr int kPhoneSideInset = 16;
constexpr int kWideSideInset = 20;
constexpr int kDot = 7;
constexpr int kDotGap = 7;
constexpr int kValueGap = 5;

class StatusDot : public QWidget {
 public:
  StatusDot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(kDot, kDot);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor color_;
};
}  // namespace

SmStatusItem::SmStatusItem(SmStatusItemOptions options, QWidget* parent) : QWidget(parent) {
  // A tone colours label and value alike; without one the label is muted and the value ink.
  const QColor c = options.tone ? SmToneColors::of(*options.tone).text : SmColors::muted;
  setAccessibleName(options.value.isEmpty() ? options.label
                                            : options.label + QStringLiteral(" ") + options.value);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (options.dotColor) {
    row->addWidget(new StatusDot(*options.dotColor, this), 0, Qt::AlignVCenter);
    row->addSpacing(kDotGap);
  }
  label_ = new SmTextLine(options.label, SmText::small.withColor(c), this);
  label_->setObjectName(QStringLiteral("sm-status-label"));
  row->addWidget(label_, 1, Qt::AlignVCenter);
  if (!options.value.isEmpty()) {
    row->addSpacing(kValueGap);
    value_ = new SmTextLine(options.value, SmText::mono.withColor(options.tone ? c : SmColors::ink),
                            this);
    value_->setObjectName(QStringLiteral("sm-status-value"));
    // The value asks for its full width as its minimum, so in a short row the label is elided and
    // the reading stays whole.
    value_->setShrinks(false);
    row->addWidget(value_, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

SmStatusLine::SmStatusLine(QList<QWidget*> items, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sm-status-line"));
  setFixedHeight(kStripHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setSpacing(kItemGap);
  for (QWidget* item : items) row->addWidget(item, 0, Qt::AlignVCenter);
  row->addStretch(1);
  new SmWidthWatcher(this, [this](SmWidthClass) { relayout(false); });
  relayout(true);
}

void SmStatusLine::relayout(bool force) {
  const bool phone = smIsPhoneWidth(this);
  // A change of width class that leaves the phone answer as it was rebuilds nothing.
  if (!force && laidOut_ && phone == phone_) return;
  phone_ = phone;
  laidOut_ = true;
  // The row has to leave the scroll area before that is deleted, or it would be deleted with it,
  // items included. The old layout must go too, since a widget accepts a new one only when it has
  // none; deleting a layout leaves its widgets alive.
  if (scroll_ != nullptr) scroll_->takeWidget();
  row_->setParent(this);
  delete layout();
  delete scroll_;
  scroll_ = nullptr;
  auto* strip = new QHBoxLayout(this);
  strip->setContentsMargins(0, 0, 0, 1);  // the hairline below
  row_->layout()->setContentsMargins(phone ? kPhoneSideInset : kWideSideInset, 0,
                                     phone ? kPhoneSideInset : kWideSideInset, 0);
  if (phone) {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sm-status-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll_->viewport()->setAutoFillBackground(false);
    // The hint is read after the margins are set, so it includes them: items and gaps of 500 px
    // give a minimum of 532.
    row_->setMinimumWidth(row_->sizeHint().width());  // scrolls instead of squeezing
    scroll_->setWidget(row_);
    strip->addWidget(scroll_);
  } else {
    // Undoes the minimum of the phone layout, which would keep the labels from being elided.
    row_->setMinimumWidth(0);
    strip->addWidget(row_);
  }
  row_->setAutoFillBackground(
      false);  // a scroll area fills the widget it holds; the strip is clear
  // A change of parent hides a widget, so the row needs showing again after a move.
  row_->show();
}

void SmStatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Row 33 of the 34, which the layout's bottom margin of 1 keeps free of items.
  painter.fillRect(QRect(0, height() - 1, width(), 1), SmColors::hairline);
}

}  // namespace sm
