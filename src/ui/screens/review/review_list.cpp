/*
 * Paints the recordings as rows and builds the list around them: the search slot, the column
 * header or selection bar, and the scrolling body. ReviewListPane::rebuild() reads the screen's
 * state and replaces bar and body as a whole, so checks and selection live in the screen and the
 * widgets only show them. What a row can do is decided by the callbacks buildBody() gives it:
 * without a tap action its check box is disabled, without a swipe action it cannot be swiped. Taps
 * and swipes go back to the screen through guarded pointers, since a row may be replaced while its
 * own action runs.
 */
#include "ui/screens/review/review_list.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/call_outcome.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/eeg_review_screen.h"
#include "ui/screens/review/review_texts.h"

namespace sm {

namespace {

// Used by the rows and by the bar above them, so that the column titles stand over the columns.
constexpr int kRowInset = 16;
// Room kept for the check box in front of the date. It is a fixed width, while the box itself
// takes its own size hint, so a wider box would run into the date.
constexpr int kCheckWidth = 30;
constexpr int kDurationWidth = 58;
constexpr int kListRadius = 18;
// A swipe past this share of the row's width asks for the deletion.
constexpr double kSwipeShare = 0.35;
// In pixels. Smaller movements to the left still count as part of a tap.
constexpr double kSwipeStart = 8;

// The width is held at zero or above, because in a narrow row a wide badge can leave the name less
// than nothing.
QString elided(const QFont& font, const QString& text, int width) {
  return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(width, 0));
}

QLabel* centredText(const QString& text, QWidget* parent) {
  auto* label = smWrappingLabel(text, SmText::body.withColor(SmColors::muted), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(16, 32, 16, 32);
  return label;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Row

ReviewRecordingRow::ReviewRecordingRow(ReviewRecordingFacts facts,
                                       ReviewRecordingRowOptions options, QWidget* parent)
    : SmPressable(parent), facts_(std::move(facts)), options_(std::move(options)) {
  // Carries the full path of the file, which tells apart recordings that share a display name.
  setObjectName(QStringLiteral("review-row-") +
                QString::fromStdString(facts_.entry().file.string()));
  // The row's texts are painted, so this is what assistive technology reads.
  setAccessibleName(facts_.displayName() + QStringLiteral(", ") + facts_.fileName());
  setCheckable(false);
  setFixedHeight(kReviewRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Empty for the running recording while selecting, which also disables the check box below.
  setAction(options_.onTap);
  // The presence of the optional decides whether there is a box, its value whether the box is
  // ticked: false gives an empty box, no value gives none.
  if (options_.checked) {
    check_ = new QCheckBox(this);
    check_->setObjectName(QStringLiteral("review-row-check-") + facts_.fileName());
    check_->setChecked(*options_.checked);
    check_->setEnabled(static_cast<bool>(options_.onTap));
    check_->setAccessibleName(facts_.fileName());
    // Connected to clicked, which setChecked() does not emit, so setting the state from code never
    // triggers a tap.
    QObject::connect(check_, &QCheckBox::clicked, this, [this] {
      if (options_.onTap) {
        const SmAction tap = options_.onTap;  // the tap rebuilds the list and this row with it
        tap();
      }
    });
  }
}

// Live outranks the stored status. A complete recording yields an empty text, and paintEvent()
// then draws no badge and leaves its room to the name.
QString ReviewRecordingRow::badgeText() const {
  if (options_.live) return pickText(l10nOf(this), review_texts::kRecordingNow);
  if (facts_.entry().status == EegRecordingCatalogStatus::complete) return {};
  return facts_.stateLabel();
}

// A complete recording would get the warning tone here, but it has no badge text and its tone is
// never asked for. Keep the two methods in step when adding a status.
SmTone ReviewRecordingRow::badgeTone() const {
  if (options_.live) return SmTone::accent;
  return facts_.entry().status == EegRecordingCatalogStatus::corrupt ? SmTone::danger
                                                                     : SmTone::warn;
}

QSize ReviewRecordingRow::sizeHint() const {
  return {360, kReviewRowHeight};
}

// The box is placed by hand as the row has no layout. A box 18 px high in a row of 64 px would sit
// at y = (64 - 18) / 2 = 23.
void ReviewRecordingRow::resizeEvent(QResizeEvent* event) {
  SmPressable::resizeEvent(event);
  if (check_ != nullptr) {
    const QSize hint = check_->sizeHint();
    check_->setGeometry(kRowInset, (height() - hint.height()) / 2, hint.width(), hint.height());
  }
}

// Works from both ends towards the middle: check box room and date from the left, duration and
// badge from the right. The names get what is left and are painted last for that reason.
void ReviewRecordingRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF full = rect();
  const bool tinted = options_.selected || options_.checked.value_or(false);
  // The delete background is painted before the painter is shifted, so it stays in place while the
  // row slides off it. At an offset of -100 the last 100 px of it are uncovered.
  if (offset_ < 0) {
    // The swipe's background: the delete action at the end, in the danger colour.
    painter.fillRect(full, SmTints::redSoft);
    const SmTextStyle style = SmText::label.withColor(SmColors::red);
    painter.setFont(style.font());
    painter.setPen(style.color);
    painter.drawText(full.adjusted(0, 0, -kRowInset, 0), Qt::AlignRight | Qt::AlignVCenter,
                     pickText(l10nOf(this), review_texts::kDelete));
    // Moves everything painted from here on, the divider included.
    painter.translate(offset_, 0);
  }
  painter.fillRect(full, tinted ? SmColors::brandSoft : SmColors::surface);
  // Comes after the fill and before the texts, so the hover or press tint lies on the background
  // and does not cover the writing.
  paintStateOverlay(
      painter,
      [&] {
        QPainterPath path;
        path.addRect(full);
        return path;
      }(),
      SmColors::ink);

  // Marks the left edge of the next column and moves on after the date.
  int x = kRowInset + (check_ != nullptr ? kCheckWidth : 0);
  const int mid = height() / 2;
  // Date column: day over time.
  painter.setFont(SmText::mono.font());
  painter.setPen(SmColors::ink);
  const UtcTime started = facts_.entry().startedAtUtc;
  // The day ends at the middle line and the time starts 2 px below it, so the pair stays centred
  // whatever the row's height.
  painter.drawText(QRect(x, mid - 18, kReviewDateColumnWidth, 18), Qt::AlignLeft | Qt::AlignBottom,
                   ReviewRecordingFacts::formatDay(started));
  painter.setFont(SmText::monoSmall.font());
  painter.setPen(SmColors::muted);
  painter.drawText(QRect(x, mid + 2, kReviewDateColumnWidth, 16), Qt::AlignLeft | Qt::AlignTop,
                   ReviewRecordingFacts::formatTime(started));
  x += kReviewDateColumnWidth;

  // Duration at the end.
  const int durationLeft = width() - kRowInset - kDurationWidth;
  painter.setFont(SmText::mono.font());
  painter.setPen(SmColors::ink);
  painter.drawText(QRect(durationLeft, 0, kDurationWidth, height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   ReviewRecordingFacts::formatDuration(facts_.entry().durationMicroseconds));

  // The state badge before the duration.
  int nameRight = durationLeft - 8;
  // An empty text skips the pill, and the name then reaches up to 8 px before the duration.
  const QString badge = badgeText();
  if (!badge.isEmpty()) {
    const QFont font = SmText::label.font();
    // The 16 px are 8 px of padding on each side. In a row of 360 px the duration starts at 286
    // and the pill ends at 278; with a text of 44 px it is 60 px wide, starts at 218, and the name
    // ends at 210.
    const int w = smTextWidth(SmText::label, badge) + 16;
    const QRectF pill(nameRight - w, mid - 11, w, 22);
    const SmToneColors tone = SmToneColors::of(badgeTone());
    painter.setPen(QPen(tone.border, 1));
    painter.setBrush(tone.background);
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    painter.setFont(font);
    painter.setPen(tone.text);
    painter.drawText(pill, Qt::AlignCenter, badge);
    nameRight = static_cast<int>(pill.left()) - 8;
  }

  // Name over file name, each one line with an ellipsis.
  const int nameWidth = nameRight - x;
  const QFont nameFont = SmText::bodyStrong.font();
  painter.setFont(nameFont);
  painter.setPen(SmColors::ink);
  painter.drawText(QRect(x, mid - 20, nameWidth, 20), Qt::AlignLeft | Qt::AlignBottom,
                   elided(nameFont, facts_.displayName(), nameWidth));
  const QFont fileFont = SmText::small.font();
  painter.setFont(fileFont);
  painter.setPen(SmColors::muted);
  painter.drawText(QRect(x, mid + 1, nameWidth, 18), Qt::AlignLeft | Qt::AlignTop,
                   elided(fileFont, facts_.fileName(), nameWidth));

  // Half a pixel above the lower edge, so the line fills exactly the last pixel row.
  painter.setPen(QPen(SmColors::hairline, 1));
  painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// The start is noted only when a swipe action exists, so the live row and rows in selection mode
// never begin a swipe. The base class gets the press in either case, since it may still become a
// tap.
void ReviewRecordingRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && options_.onSwipeDelete) pressX_ = event->position().x();
  SmPressable::mousePressEvent(event);
}

// Once a swipe has begun it stays one until the release, even if the pointer returns. Pressed at
// 300, a move to 295 still goes to the base class; a move to 290 starts the swipe with an offset
// of -10.
void ReviewRecordingRow::mouseMoveEvent(QMouseEvent* event) {
  if (pressX_) {
    const double dx = event->position().x() - *pressX_;
    if (!swiping_ && dx < -kSwipeStart) {
      swiping_ = true;
      setDown(false);  // a swipe is no tap
    }
    if (swiping_) {
      offset_ = std::min(0.0, dx);  // only from the end towards the start
      update();
      // The base class sees no moves during a swipe, so it cannot take the press up again as a
      // tap.
      return;
    }
  }
  SmPressable::mouseMoveEvent(event);
}

// The press state is cleared first, so the next press starts anew on either path. After a swipe
// the base class is not told of the release, and thus no tap fires.
void ReviewRecordingRow::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasSwiping = swiping_;
  pressX_.reset();
  swiping_ = false;
  if (!wasSwiping) {
    SmPressable::mouseReleaseEvent(event);
    return;
  }
  // In a row of 360 px the limit is 0.35 * 360 = 126 px: a release at -130 asks for the deletion,
  // one at -120 lets the row spring back.
  if (offset_ <= -kSwipeShare * width()) {
    askSwipeDelete();
  } else {
    offset_ = 0;
    update();
  }
}

// Must only be called with a swipe action set; mousePressEvent() sees to that. The row stays at
// its swiped offset until the answer is there.
Future<void> ReviewRecordingRow::askSwipeDelete() {
  // The list may be rebuilt while the question is open, which deletes this row; after the await
  // nothing of it may be touched without this test.
  QPointer<ReviewRecordingRow> alive(this);
  // Turns the result into an outcome that can be inspected, so a failed deletion is handled like a
  // declined one and the row returns to its place.
  auto asking = settleOutcome(options_.onSwipeDelete());
  const auto answered = co_await asking;
  // A deleted row goes with the next rebuild of the list; a declined one springs back.
  if (!alive || (answered.ok() && *answered.value)) co_return;
  offset_ = 0;
  update();
}

// ------------------------------------------------------------------------------------------------
// List pane

ReviewListPane::ReviewListPane(EegReviewScreen* screen, QWidget* parent)
    : QWidget(parent),
      screen_(screen),
      layout_(new QVBoxLayout(this)),
      searchSlot_(new QWidget(this)),
      scroll_(new QScrollArea(this)) {
  setObjectName(QStringLiteral("review-list-card"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  auto* slotLayout = new QVBoxLayout(searchSlot_);
  slotLayout->setContentsMargins(12, 12, 12, 4);
  // Shown only once setSearchField() has been given a field, so an unused slot takes no height.
  searchSlot_->hide();
  layout_->addWidget(searchSlot_);
  scroll_->setObjectName(QStringLiteral("review-list"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  // The slot is at index 0 and the list at 1. rebuild() inserts the bar at 1 and so between them;
  // the stretch gives the remaining height to the list.
  layout_->addWidget(scroll_, 1);
}

// Adding the field to the slot's layout also makes it a child of the slot. Null merely hides the
// slot and does not take out a field given before.
void ReviewListPane::setSearchField(QWidget* field) {
  if (field != nullptr) {
    searchSlot_->layout()->addWidget(field);
    searchSlot_->show();
  } else {
    searchSlot_->hide();
  }
}

// The card's fill and border. On a phone the corners are square; elsewhere they are rounded.
void ReviewListPane::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const bool phone = smIsPhoneWidth(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, phone ? 0 : kListRadius, phone ? 0 : kListRadius);
  painter.fillPath(path, SmColors::surface);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawPath(path);
}

// Looks only at the body now in the scroll area. Rows of a replaced body may still exist until
// their deferred deletion but are not returned, and before the first rebuild the list is empty.
QList<ReviewRecordingRow*> ReviewListPane::rows() const {
  if (scroll_->widget() == nullptr) return {};
  return scroll_->widget()->findChildren<ReviewRecordingRow*>(QString(),
                                                              Qt::FindDirectChildrenOnly);
}

void ReviewListPane::rebuild() {
  // Read before the body is exchanged, which changes the scroll range, and put back at the end,
  // where the scroll bar limits it to the new length.
  const int scrolled = scroll_->verticalScrollBar()->value();
  if (top_ != nullptr) {
    // The bar may hold the control whose click got here: it goes after this event.
    layout_->removeWidget(top_);
    // Hidden and detached at once, so the old bar is neither seen nor found by its name while it
    // waits for its deletion.
    top_->hide();
    top_->setParent(nullptr);
    top_->deleteLater();
  }
  top_ = buildTop();
  layout_->insertWidget(1, top_);
  // Taken out before setWidget(), which would otherwise delete it immediately, possibly along with
  // the row whose click led here.
  QWidget* old = scroll_->takeWidget();
  body_ = buildBody();
  scroll_->setWidget(body_);
  body_->setAutoFillBackground(false);  // setWidget turns it on: the card shows through
  if (old != nullptr) old->deleteLater();
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Returns the column header, or in selection mode the bar with select all, count, cancel and
// delete. Both are built from the screen's state at this moment and never updated afterwards.
QWidget* ReviewListPane::buildTop() {
  const AppL10n& l10n = screen_->l10n();
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(kRowInset, 10, kRowInset, 10);
  row->setSpacing(8);
  if (!screen_->selecting()) {
    bar->setObjectName(QStringLiteral("review-column-header"));
    const SmTextStyle style = SmText::caption.withColor(SmColors::muted);
    auto* date = new SmTextLine(pickText(l10n, review_texts::kDate), style, bar);
    // The same width the rows give their date, so the next title starts where the names do outside
    // selection mode.
    date->setFixedWidth(kReviewDateColumnWidth);
    row->addWidget(date);
    row->addWidget(new SmTextLine(pickText(l10n, review_texts::kParticipantAge), style, bar), 1);
    auto* duration = new SmTextLine(pickText(l10n, review_texts::kDuration), style, bar);
    duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration->setShrinks(false);
    row->addWidget(duration);
    return bar;
  }

  bar->setObjectName(QStringLiteral("review-selection-bar"));
  const auto visible = screen_->visibleEntries();
  // Starts as false for an empty list, which would otherwise count as fully checked. The live
  // recording is passed over because it cannot be checked: with three visible, one live and the
  // other two checked, the box is ticked.
  bool allChecked = !visible.empty();
  for (const auto* entry : visible) {
    if (!screen_->isLive(*entry) && !screen_->checkedPaths().contains(entry->file))
      allChecked = false;
  }
  auto* all = new QCheckBox(bar);
  all->setObjectName(QStringLiteral("review-select-all"));
  all->setChecked(allChecked);
  all->setEnabled(!visible.empty());
  QPointer<EegReviewScreen> screen(screen_);
  QObject::connect(all, &QCheckBox::clicked, bar, [screen] {
    if (screen) screen->toggleSelectAll();
  });
  row->addWidget(all);
  // Counts the screen's whole checked set and does not filter it by the search.
  const auto k = static_cast<int>(screen_->checkedPaths().size());
  QString label;
  if (k > 0) {
    label =
        l10n.isKorean() ? QStringLiteral("%1개 선택").arg(k) : QStringLiteral("%1 selected").arg(k);
  } else {
    label = pickText(l10n, review_texts::kSelectAll);
  }
  auto* count = new SmTextLine(label, SmText::label, bar);
  count->setObjectName(QStringLiteral("review-selection-label"));
  row->addWidget(count, 1);
  const bool deleting = screen_->deleting();
  // While a deletion runs, neither this button nor the delete button has an action, so the
  // selection cannot be dropped or deleted a second time from here.
  auto* cancel = new SmButton({.label = pickText(l10n, review_texts::kCancel),
                               .onPressed = deleting ? SmAction{} : SmAction{[screen] {
                                 if (screen) screen->toggleSelecting();
                               }},
                               .variant = SmButtonVariant::secondary,
                               .size = SmButtonSize::compact},
                              bar);
  cancel->setObjectName(QStringLiteral("review-selection-cancel"));
  row->addWidget(cancel);
  // Needs at least one checked recording; with none the button stays in place without an action.
  auto* remove = new SmButton({.label = l10n.isKorean() ? QStringLiteral("%1개 삭제").arg(k)
                                                        : QStringLiteral("Delete %1").arg(k),
                               .onPressed = (k > 0 && !deleting) ? SmAction{[screen] {
                                 if (screen) screen->deleteChecked();
                               }}
                                                                 : SmAction{},
                               .variant = SmButtonVariant::danger,
                               .size = SmButtonSize::compact},
                              bar);
  remove->setObjectName(QStringLiteral("review-delete-selected"));
  row->addWidget(remove);
  return bar;
}

// Shows exactly one of loading, error, rows or empty text, tested in that order, and returns a
// widget without a parent that the scroll area takes over.
QWidget* ReviewListPane::buildBody() {
  const AppL10n& l10n = screen_->l10n();
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto visible = screen_->visibleEntries();
  const QString loadError = screen_->loadError().value_or(QString());
  // The loading text appears only when there is nothing to show yet; a rescan leaves the present
  // rows in place.
  if (screen_->loading() && screen_->entries().empty()) {
    column->addWidget(centredText(pickText(l10n, review_texts::kLoading), body));
  } else if (!loadError.isEmpty()) {
    QPointer<EegReviewScreen> screen(screen_);
    auto* retry = new SmButton({.label = pickText(l10n, review_texts::kRetry),
                                .onPressed =
                                    [screen] {
                                      if (screen) screen->refresh();
                                    },
                                .variant = SmButtonVariant::secondary,
                                .size = SmButtonSize::compact});
    auto* notice =
        new SmNotice({.title = pickText(l10n, review_texts::kError),
                      .message = pickText(l10n, review_texts::kFolderUnreadable) + loadError,
                      .tone = SmTone::danger,
                      .actions = {retry}},
                     body);
    notice->setObjectName(QStringLiteral("review-load-error"));
    // Margins for the notice alone; the rows run from edge to edge.
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(notice);
  } else if (!visible.empty()) {
    QPointer<EegReviewScreen> screen(screen_);
    for (const auto* entry : visible) {
      // Copied for the lambdas, which outlive this loop, while the entry pointers belong to the
      // screen's present list.
      const std::filesystem::path path = entry->file;
      const bool live = screen_->isLive(*entry);
      ReviewRecordingRowOptions options;
      options.live = live;
      if (screen_->selecting()) {
        const bool checked = screen_->checkedPaths().contains(path);
        // In selection mode the tint follows the check and not the recording open in the detail
        // pane.
        options.checked = checked;
        options.selected = checked;
        // The running recording cannot be checked for deletion.
        if (!live) {
          options.onTap = [screen, path] {
            if (screen) screen->toggleChecked(path);
          };
        }
      } else {
        options.selected = screen_->selectedPath() == path;
        // Set for the live recording too: it can be opened, just not deleted.
        options.onTap = [screen, path] {
          if (screen) screen->select(path);
        };
        // Without this callback the row ignores swipes, which keeps the running recording's file
        // out of reach of deletion here.
        if (!live) {
          const EegRecordingCatalogEntry copy = *entry;
          options.onSwipeDelete = [screen, copy]() -> Future<bool> {
            // With the screen gone the answer is no, as nothing was deleted.
            if (!screen) return Future<bool>::ready(false);
            return screen->deleteEntry(copy);
          };
        }
      }
      column->addWidget(
          new ReviewRecordingRow(ReviewRecordingFacts(*entry, l10n), std::move(options), body));
    }
  } else {
    // Tells an empty folder from a search without hits by looking at all entries and not just the
    // visible ones.
    column->addWidget(
        centredText(pickText(l10n, screen_->entries().empty() ? review_texts::kNoRecordings
                                                              : review_texts::kNoMatch),
                    body));
    // The text just added is the only label in the body, so the first one found is the right one.
    body->findChild<QLabel*>()->setObjectName(QStringLiteral("review-empty"));
  }
  // Keeps a few rows together at the top when the list is taller than they are.
  column->addStretch(1);
  return body;
}

}  // namespace sm
