/*
 * Builds the detail pane's whole content anew from the screen's current state and paints or places
 * its smaller parts, the metric tiles and the channel badges. rebuild() swaps the scroll area's
 * widget for the tree that build() returns; the pane itself remembers just the path it last
 * showed. build() reads the selection, the busy and live state and the timeline scan from the
 * screen, and asking for the scan is what starts it on first use. The buttons send their work back
 * to the screen through a guarded pointer and carry their own copy of the entry. Figures come from
 * the finished scan where there is one, otherwise from the recording's facts.
 */
#include "ui/screens/review/review_detail.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/eeg_review_screen.h"
#include "ui/screens/review/review_recording_facts.h"
#include "ui/screens/review/review_texts.h"
#include "ui/screens/review/review_timeline.h"
#include "ui/theme/sm_layout.h"

namespace sm {

namespace {

// Gap between columns and between rows alike. heightForWidth() and resizeEvent() both count with
// it, so a change reaches the reserved height and the placement together.
constexpr int kBadgeGap = 6;
constexpr int kBadgeHeight = 26;
// At 402 px four columns give badges of (402 - 18) / 4 = 96 px; at 401 px the two columns give
// (401 - 6) / 2 = 197 px.
constexpr int kFourColumnsFrom = 402;
// One fixed label width for the integrity rows, so that their values start at the same x.
constexpr int kIntegrityLabelWidth = 92;
// The timeline scan reports the loss itself only in the layouts that have no writer diagnostics.
constexpr std::int64_t kLastSchemaWithoutDiagnostics = 5;

// The corrupt case leaves the switch for the final return, which also catches a value outside the
// enumerators. Without a default label the compiler can still warn when a new status is not
// handled here.
SmTone toneOf(EegRecordingCatalogStatus status) {
  switch (status) {
    case EegRecordingCatalogStatus::complete:
      return SmTone::ok;
    case EegRecordingCatalogStatus::incomplete:
      return SmTone::warn;
    case EegRecordingCatalogStatus::corrupt:
      break;
  }
  return SmTone::danger;
}

// Stands in for the timeline while the file is read or when it has no samples. Both texts get the
// same fixed height, so the card does not change size between them.
QWidget* boxedText(const QString& text, const QString& name, QWidget* parent) {
  auto* label = smWrappingLabel(text, SmText::body.withColor(SmColors::muted), parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setFixedHeight(kReviewTimelineHeight);
  return label;
}

// The object name goes to the value label, not to the row, so a lookup by name finds the text
// itself. The key is aligned to the top and stays beside the first line when the value wraps.
QWidget* integrityRow(const QString& label, const QString& value, bool mono, const QString& name,
                      QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(8);
  auto* key = new SmTextLine(label, SmText::small, row);
  key->setFixedWidth(kIntegrityLabelWidth);
  layout->addWidget(key, 0, Qt::AlignTop);
  QLabel* text = smWrappingLabel(value, mono ? SmText::mono : SmText::body, row);
  text->setObjectName(name);
  layout->addWidget(text, 1);
  return row;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Tiles and badges

ReviewMetricTile::ReviewMetricTile(const QString& label, const QString& value,
                                   const QString& caption, const QColor& valueColor,
                                   QWidget* parent)
    : QWidget(parent), label_(label), value_(value), caption_(caption), valueColor_(valueColor) {
  // The texts are painted, not held in child labels, so assistive technology knows them only
  // through this name. The caption is not part of it.
  setAccessibleName(label + QStringLiteral(": ") + value);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height is fixed by the size policy, so 74 px must hold what paintEvent() places at absolute
// positions, down to the baseline at 56.
QSize ReviewMetricTile::sizeHint() const {
  return {160, 74};
}

// At 96 px the two insets of 14 leave 68 px for the label, which is elided beyond that.
QSize ReviewMetricTile::minimumSizeHint() const {
  return {96, 74};
}

// Draws box, label, value and caption in that order. Label and caption are elided to the room they
// have; the value is drawn in full, so the caption gives way to it.
void ReviewMetricTile::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Half a pixel inward on each side, so the one pixel border falls on whole pixels and is not cut
  // off at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(SmColors::hairline, 1));
  painter.setBrush(SmColors::surface);
  painter.drawRoundedRect(box, 12, 12);
  const int inset = 14;
  const int inner = width() - 2 * inset;
  const QFont labelFont = SmText::small.font();
  painter.setFont(labelFont);
  painter.setPen(SmColors::muted);
  painter.drawText(QRect(inset, 12, inner, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(labelFont).elidedText(label_, Qt::ElideRight, inner));
  const QFont valueFont = SmText::monoLarge.font();
  const QFontMetrics valueMetrics(valueFont);
  // Measured from the tile's top. drawText() with a point takes the baseline, which lets the large
  // value and the small caption stand on one line despite their different fonts.
  const int baseline = 56;
  painter.setFont(valueFont);
  painter.setPen(valueColor_);
  painter.drawText(QPoint(inset, baseline), value_);
  if (!caption_.isEmpty()) {
    // The caption follows the measured value. With a value 50 px wide it starts at 14 + 50 + 6 =
    // 70, and a tile of 160 px leaves it 160 - 14 - 70 = 76 px.
    const int left = inset + valueMetrics.horizontalAdvance(value_) + 6;
    const QFont captionFont = SmText::small.font();
    painter.setFont(captionFont);
    painter.setPen(SmColors::muted);
    painter.drawText(
        QPoint(left, baseline),
        QFontMetrics(captionFont).elidedText(caption_, Qt::ElideRight, width() - inset - left));
  }
}

// The badges are plain children without a layout: resizeEvent() sets their geometry and
// heightForWidth() reports the room they need. Both have to follow the same grid.
ReviewChannelBadges::ReviewChannelBadges(const QStringList& labels, QWidget* parent)
    : QWidget(parent) {
  for (const QString& label : labels) {
    auto* badge = new SmBadge(label, SmTone::neutral, kBadgeHeight, this);
    badge->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    badges_.push_back(badge);
  }
  // The height depends on how many columns fit, so the parent layout has to ask for it by width
  // and not rely on the size hint alone.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int ReviewChannelBadges::columnsFor(int width) {
  return width >= kFourColumnsFrom ? 4 : 2;
}

int ReviewChannelBadges::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  const auto count = static_cast<int>(badges_.size());
  // Rounds up to whole rows: five badges in four columns make (5 + 3) / 4 = 2 rows and 2 * 26 + 6
  // = 58 px; in two columns they make 3 rows and 90 px.
  const int rows = (count + columns - 1) / columns;
  // Without badges the formula would give one negative gap, -6, hence the separate zero.
  return rows == 0 ? 0 : rows * kBadgeHeight + (rows - 1) * kBadgeGap;
}

QSize ReviewChannelBadges::sizeHint() const {
  return {kFourColumnsFrom, heightForWidth(kFourColumnsFrom)};
}

void ReviewChannelBadges::resizeEvent(QResizeEvent* /*event*/) {
  const int columns = columnsFor(width());
  // The division drops the remainder, which stays free at the right: 404 px give four badges of 96
  // px and leave 2 px over.
  const int badgeWidth = (width() - (columns - 1) * kBadgeGap) / columns;
  for (int i = 0; i < badges_.size(); ++i) {
    const int column = i % columns;
    const int row = i / columns;
    badges_[i]->setGeometry(column * (badgeWidth + kBadgeGap), row * (kBadgeHeight + kBadgeGap),
                            badgeWidth, kBadgeHeight);
  }
}

// ------------------------------------------------------------------------------------------------
// The pane

ReviewDetailPane::ReviewDetailPane(EegReviewScreen* screen, QWidget* parent)
    : QScrollArea(parent), screen_(screen) {
  setObjectName(QStringLiteral("review-detail"));
  // The content follows the viewport's width. As the horizontal bar is off, whatever build() adds
  // has to wrap, elide or shrink to fit, or its end is out of reach.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
}

// Call it after any change of the screen's state that the pane shows; nothing here updates single
// widgets in place.
void ReviewDetailPane::rebuild() {
  const auto* entry = screen_->selected();
  const std::optional<std::filesystem::path> path =
      entry != nullptr ? std::optional(entry->file) : std::nullopt;
  // Read before the old content is taken out, as that changes the scroll range. The position is
  // kept for the same recording, for instance when its scan finishes, and another recording starts
  // at the top.
  const int scrolled = path == shownPath_ ? verticalScrollBar()->value() : 0;
  shownPath_ = path;
  // setWidget() would delete the previous widget at once, yet the click that led here may come
  // from a button inside it. Taking it out first and deleting it later lets that event finish.
  QWidget* old = takeWidget();
  setWidget(build());
  widget()->setAutoFillBackground(false);  // setWidget turns it on: the page shows through
  if (old != nullptr) old->deleteLater();
  // The scroll bar limits the value to its range, so shorter new content ends up at its own end.
  verticalScrollBar()->setValue(scrolled);
}

// Returns a widget without a parent, which setWidget() in rebuild() takes over. Without a
// selection it holds the prompt alone.
QWidget* ReviewDetailPane::build() {
  using namespace review_texts;
  const AppL10n& l10n = screen_->l10n();
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  const bool phone = smIsPhoneWidth(screen_);
  column->setContentsMargins(phone ? 12 : 4, 0, phone ? 12 : 4, 16);
  column->setSpacing(14);
  const EegRecordingCatalogEntry* selected = screen_->selected();
  if (selected == nullptr) {
    auto* prompt = smWrappingLabel(pickText(l10n, kSelectPrompt),
                                   SmText::body.withColor(SmColors::muted), content);
    prompt->setObjectName(QStringLiteral("review-detail-prompt"));
    prompt->setAlignment(Qt::AlignCenter);
    column->addWidget(prompt, 1);
    return content;
  }
  // A copy, because the button lambdas below capture it and may run when the screen's list has
  // already been replaced.
  const EegRecordingCatalogEntry entry = *selected;
  const ReviewRecordingFacts facts(entry, l10n);
  const bool busy = screen_->isBusy(entry.file);
  const bool live = screen_->isLive(entry);
  // Stays null for a recording that is not CSV. Every later use through scan must therefore come
  // after a test of isCsv() or of scan itself.
  const ReviewTimelineScan* scan = entry.isCsv() ? &screen_->timelineFor(entry) : nullptr;
  // Null while the scan runs and also when it failed, so the tiles then keep the values from the
  // facts.
  const EegRecordingTimeline* timeline =
      scan != nullptr && scan->done && scan->timeline ? scan->timeline.get() : nullptr;
  // Implies that timeline is set, which the loss figures below rely on. A finished scan of schema
  // 5 supplies the loss; with schema 6, or before the scan is done, it comes from the facts.
  const bool timelineLoss =
      timeline != nullptr && timeline->csvSchemaVersion <= kLastSchemaWithoutDiagnostics;

  // Header: title and state, start below; the recover and export actions beside it.
  auto* head = new QWidget(content);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(0, 0, 0, 0);
  headRow->setSpacing(8);
  auto* titleBlock = new QWidget(head);
  auto* titleColumn = new QVBoxLayout(titleBlock);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* title = new SmTextLine(facts.title(), SmText::headline, titleBlock);
  title->setObjectName(QStringLiteral("review-detail-title"));
  titleRow->addWidget(title, 0);
  // Shows the stored status of the file. The recording badge below is added beside it and does not
  // replace it.
  auto* state = new SmBadge(facts.stateLabel(), toneOf(entry.status), std::nullopt, titleBlock);
  state->setObjectName(QStringLiteral("review-detail-state"));
  titleRow->addWidget(state);
  if (live) {
    auto* recording =
        new SmBadge(pickText(l10n, kRecordingNow), SmTone::accent, std::nullopt, titleBlock);
    recording->setObjectName(QStringLiteral("review-detail-live"));
    titleRow->addWidget(recording);
  }
  titleRow->addStretch(1);
  titleColumn->addLayout(titleRow);
  titleColumn->addWidget(new SmTextLine(ReviewRecordingFacts::formatLongDate(entry.startedAtUtc),
                                        SmText::small, titleBlock));
  // The title block takes the spare width, which pushes the actions to the right end of the
  // header.
  headRow->addWidget(titleBlock, 1);

  // A press can arrive after the screen is gone; each action tests this pointer before it calls.
  QPointer<EegReviewScreen> screen(screen_);
  QList<QWidget*> actions;
  // A live file gets no recover button at all, while a busy one keeps the button with another
  // label and no action, so the same work cannot be started from it twice.
  if (entry.canRecover() && !live) {
    auto* recover = new SmButton({.label = pickText(l10n, busy ? kRecovering : kRecoverVerified),
                                  .onPressed = busy ? SmAction{} : SmAction{[screen, entry] {
                                    if (screen) screen->recover(entry);
                                  }}},
                                 head);
    recover->setObjectName(QStringLiteral("review-recover"));
    actions.push_back(recover);
  }
  // Depends on canExportCsv() alone; the live check is made for recovery above and for deletion
  // below.
  if (entry.canExportCsv()) {
    auto* exporting = new SmButton({.label = pickText(l10n, busy ? kExporting : kExportCsv),
                                    .onPressed = busy ? SmAction{} : SmAction{[screen, entry] {
                                      if (screen) screen->exportCsv(entry);
                                    }}},
                                   head);
    exporting->setObjectName(QStringLiteral("review-export"));
    actions.push_back(exporting);
  }
  for (QWidget* action : actions) headRow->addWidget(action, 0, Qt::AlignTop);
  column->addWidget(head);
  if (live) {
    auto* notice = new SmNotice({.title = pickText(l10n, kRecordingNow),
                                 .message = pickText(l10n, kLiveFileBusy),
                                 .tone = SmTone::warn,
                                 .showDot = true},
                                content);
    notice->setObjectName(QStringLiteral("review-detail-live-notice"));
    column->addWidget(notice);
  }

  // Tiles.
  const std::optional<double> motionFraction =
      timeline != nullptr ? std::optional(timeline->motionFraction()) : facts.movingFraction();
  // Taken from the same source as the motion fraction above, so share and count in one tile never
  // mix the scan with the side file.
  const std::optional<std::int64_t> motionEvents =
      timeline != nullptr
          ? std::optional<std::int64_t>(static_cast<std::int64_t>(timeline->motionSpans.size()))
          : facts.motionEventCount();
  // Follows timelineLoss and not the mere presence of a timeline, unlike the motion values: a
  // finished scan of a newer schema still leaves the loss to the facts.
  const std::int64_t lost = timelineLoss ? timeline->missingRowCount() : facts.missingSampleCount();
  const QString dash = QStringLiteral("—");
  QString motionCaption;
  // Tests whether a count is known, not whether it is above zero: zero events are shown as such,
  // an unknown count leaves the caption empty.
  if (motionEvents) {
    motionCaption = l10n.isKorean() ? QStringLiteral("· %1회").arg(*motionEvents)
                                    : QStringLiteral("· %1 events").arg(*motionEvents);
  }
  auto* tiles = new QWidget(content);
  tiles->setObjectName(QStringLiteral("review-tiles"));
  auto* tileGrid = new QGridLayout(tiles);
  tileGrid->setContentsMargins(0, 0, 0, 0);
  tileGrid->setSpacing(10);
  // The order here must match tileNames below and decides the grid position. A motion fraction of
  // 0.125 is shown as 12.5%; a dash stands for a value that is not known yet.
  ReviewMetricTile* made[] = {
      new ReviewMetricTile(pickText(l10n, kDuration),
                           ReviewRecordingFacts::formatDuration(entry.durationMicroseconds), {},
                           SmColors::ink, tiles),
      new ReviewMetricTile(pickText(l10n, kSampleLoss), QString::number(lost), {},
                           lost > 0 ? SmColors::amberInk : SmColors::ink, tiles),
      new ReviewMetricTile(
          pickText(l10n, kMotionTime),
          motionFraction ? QString::number(*motionFraction * 100.0, 'f', 1) + QStringLiteral("%")
                         : dash,
          motionCaption, motionFraction ? SmColors::amberInk : SmColors::muted, tiles),
      new ReviewMetricTile(pickText(l10n, kMarkers),
                           timeline != nullptr ? QString::number(timeline->markers.size()) : dash,
                           {}, SmColors::ink, tiles),
  };
  const char* tileNames[] = {"review-tile-duration", "review-tile-loss", "review-tile-motion",
                             "review-tile-markers"};
  for (int i = 0; i < 4; ++i) {
    made[i]->setObjectName(QString::fromLatin1(tileNames[i]));
    // On a phone the tiles form two rows of two, so tile 2 goes to row 1, column 0; otherwise all
    // four share one row.
    if (phone) {
      tileGrid->addWidget(made[i], i / 2, i % 2);
    } else {
      tileGrid->addWidget(made[i], 0, i);
    }
  }
  column->addWidget(tiles);

  // The full timeline.
  QWidget* timelineBody = nullptr;
  // The order of these cases matters. Raw files come first because scan is null for them, then the
  // unfinished scan, then the failed one; the last two read scan->timeline and so rely on a scan
  // that is done without an error having one.
  if (!entry.isCsv()) {
    timelineBody =
        smWrappingLabel(pickText(l10n, kRawHint), SmText::body.withColor(SmColors::muted), nullptr);
    timelineBody->setObjectName(QStringLiteral("review-timeline-raw"));
  } else if (!scan->done) {
    timelineBody =
        boxedText(pickText(l10n, kReadingFile), QStringLiteral("review-timeline-reading"), nullptr);
  } else if (scan->error) {
    timelineBody = new SmNotice({.title = pickText(l10n, kError),
                                 .message = pickText(l10n, kFileUnreadable) + *scan->error,
                                 .tone = SmTone::danger});
    timelineBody->setObjectName(QStringLiteral("review-timeline-error"));
  } else if (scan->timeline->rowCount == 0) {
    timelineBody =
        boxedText(pickText(l10n, kNoSamples), QStringLiteral("review-timeline-empty"), nullptr);
  } else {
    timelineBody = new ReviewTimeline(scan->timeline, l10n);
  }
  auto* timelineCard = new SmCard(timelineBody, {.title = pickText(l10n, kFullTimeline)}, content);
  timelineCard->setObjectName(QStringLiteral("review-timeline-card"));
  column->addWidget(timelineCard);

  // Data integrity.
  auto* integrity = new QWidget;
  auto* rows = new QVBoxLayout(integrity);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  // Valid and missing rows are taken from one source, so the two numbers in the text belong to the
  // same count.
  const QString samples =
      timelineLoss ? facts.samplesText(timeline->validRowCount(), timeline->missingRowCount())
                   : facts.samplesText(entry.sampleCount, facts.missingSampleCount());
  rows->addWidget(integrityRow(pickText(l10n, kSamples), samples, false,
                               QStringLiteral("review-integrity-samples"), integrity));
  rows->addWidget(integrityRow(pickText(l10n, kEnded), facts.terminationLabel(), false,
                               QStringLiteral("review-integrity-ended"), integrity));
  rows->addWidget(integrityRow(pickText(l10n, kBattery), facts.batteryText(), true,
                               QStringLiteral("review-integrity-battery"), integrity));
  rows->addSpacing(4);
  rows->addWidget(new SmTextLine(pickText(l10n, kChannelMapping), SmText::small, integrity));
  if (entry.channelLabels.empty()) {
    rows->addWidget(smWrappingLabel(pickText(l10n, kNoChannelMapping), SmText::body, integrity));
  } else {
    QStringList labels;
    // Channel 3 labelled Fz becomes "CH3 · Fz". The badges keep the order of the map they are read
    // from.
    for (const auto& [channel, label] : entry.channelLabels)
      labels.push_back(QStringLiteral("CH%1 · %2").arg(channel).arg(QString::fromStdString(label)));
    auto* badges = new ReviewChannelBadges(labels, integrity);
    badges->setObjectName(QStringLiteral("review-channel-badges"));
    rows->addWidget(badges);
  }
  // Heading and text are added together, so a recording without notes shows no empty section.
  if (const auto notes = facts.notes()) {
    rows->addSpacing(4);
    rows->addWidget(new SmTextLine(pickText(l10n, kNotes), SmText::small, integrity));
    rows->addWidget(smWrappingLabel(*notes, SmText::body, integrity));
  }
  auto* integrityCard = new SmCard(integrity, {.title = pickText(l10n, kDataIntegrity)}, content);
  integrityCard->setObjectName(QStringLiteral("review-integrity-card"));
  column->addWidget(integrityCard);

  // Left out for the live file rather than disabled: deleting it would take the recording from
  // under its writer.
  if (!live) {
    auto* remove = new SmButton({.label = pickText(l10n, kDelete),
                                 .onPressed = busy ? SmAction{} : SmAction{[screen, entry] {
                                   if (screen) screen->deleteEntry(entry);
                                 }},
                                 .variant = SmButtonVariant::danger,
                                 .expand = phone},
                                content);
    remove->setObjectName(QStringLiteral("review-detail-delete"));
    // An empty alignment lets the button fill the column on a phone; on wider screens it keeps its
    // own width at the right.
    column->addWidget(remove, 0, phone ? Qt::Alignment() : Qt::AlignRight);
  }
  // Takes up the spare height of a tall viewport, so the cards are not stretched.
  column->addStretch(1);
  return content;
}

}  // namespace sm
