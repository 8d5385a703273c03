/*
 * Turns a set of session options into a status line and a row of buttons. measureTransportStatus
 * first reduces the options to label, colour, busy flag and blocker text, and the constructor then
 * builds the widgets from that result and the options. A button whose action may not run is given
 * an empty action instead of the real one. After construction setElapsed changes the time text
 * alone; anything else that measureTransportSameBar compares calls for a new bar.
 */
#include "ui/screens/measure/measure_transport_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/sm_button.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kPause{"Pause", "일시정지"};
const LocalizedText kResume{"Resume", "재개"};
const LocalizedText kSignalPreview{"Signal preview", "신호 미리보기"};
const LocalizedText kStopPreview{"Stop signal preview", "신호 미리보기 끄기"};
const LocalizedText kReady{"Ready to record", "기록 가능"};
const LocalizedText kStarting{"Starting", "시작하는 중"};
const LocalizedText kRecording{"Recording", "기록 중"};
const LocalizedText kSaving{"Saving", "저장하는 중"};
const LocalizedText kComplete{"Recording complete", "기록 완료"};
const LocalizedText kCompleteLoss{"Recording complete · loss", "기록 완료 · 손실"};
const LocalizedText kError{"Recording error", "기록 오류"};
const LocalizedText kStartRecording{"Start recording", "기록 시작"};
const LocalizedText kStartingButton{"Starting…", "시작하는 중…"};
const LocalizedText kMarker{"Marker", "마커"};
const LocalizedText kStop{"Stop", "기록 종료"};
const LocalizedText kSavingButton{"Saving…", "저장하는 중…"};

const QColor kWarn{0xB4, 0x53, 0x09};
const QColor kAccent{0x24, 0x30, 0x6B};
const QColor kOk{0x0F, 0x76, 0x6E};
const QColor kDanger{0xC2, 0x41, 0x4D};

class StatusDot : public QWidget {
 public:
  StatusDot(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(10, 10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
  }

 private:
  QColor color_;
};
}  // namespace

// Pure mapping from options to what the bar displays. Each case replaces the whole struct, which
// puts unlisted fields back to their defaults; that is why busy is worked out first and carried
// through every assignment.
MeasureTransportStatus measureTransportStatus(const MeasureTransportOptions& o,
                                              const AppL10n& l10n) {
  MeasureTransportStatus s;
  // A request counts as busy through starting or stopping even before the session state itself has
  // changed.
  s.busy = o.state == EegSessionState::preparing || o.state == EegSessionState::stopping ||
           o.starting || o.stopping;
  switch (o.state) {
    case EegSessionState::idle:
      // The order sets the priority while idle: paused hides the preview, and the preview hides a
      // blocker. A blocker becomes the main label only when the bar is not busy, so a start under
      // way does not show a reason against starting.
      if (o.paused) {
        s = {pickText(l10n, kPause), kWarn, s.busy};
      } else if (o.previewActive) {
        s = {pickText(l10n, kSignalPreview), kAccent, s.busy};
      } else if (!o.startBlocker || s.busy) {
        s = {pickText(l10n, kReady), kOk, s.busy};
      } else {
        s = {*o.startBlocker, kWarn, s.busy};
      }
      break;
    case EegSessionState::preparing:
      s = {pickText(l10n, kStarting), kAccent, s.busy};
      break;
    case EegSessionState::recording:
      s = o.paused ? MeasureTransportStatus{pickText(l10n, kPause), kWarn, s.busy}
                   : MeasureTransportStatus{pickText(l10n, kRecording), kDanger, s.busy};
      // Must follow the assignment above, which resets showElapsed to false. It holds for a paused
      // recording too.
      s.showElapsed = true;
      break;
    case EegSessionState::stopping:
      s = {pickText(l10n, kSaving), kAccent, s.busy};
      break;
    case EegSessionState::completed:
      s = {pickText(l10n, kComplete), kOk, s.busy};
      break;
    case EegSessionState::completedWithLoss:
      s = {pickText(l10n, kCompleteLoss), kWarn, s.busy};
      break;
    case EegSessionState::error:
      s = {pickText(l10n, kError), kDanger, s.busy};
      break;
  }
  // Idle is left out because it already uses the blocker as its label. Preparing and stopping are
  // busy by definition, so in effect this adds the reason after a completed recording or an error,
  // as long as no preview is running.
  if (o.state != EegSessionState::idle && o.state != EegSessionState::recording && o.startBlocker &&
      !s.busy && !o.previewActive)
    s.trailingBlocker = *o.startBlocker;
  return s;
}

// Drops the fraction of a second and clamps negative times to zero, so 59.9 s reads 00:59. For
// 4507 s the hours are 1, the minutes 75 % 60 = 15 and the seconds 7, giving 1:15:07; the hours
// are not padded.
QString formatMeasureElapsed(Micros elapsed) {
  const auto total =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const auto hours = total / 3600;
  const auto minutes = (total / 60) % 60;
  const auto seconds = total % 60;
  if (hours == 0)
    return QStringLiteral("%1:%2")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3")
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'));
}

// A new option that affects the look of the bar has to be added here, or a change to it would
// count as the same bar. onMarker is compared by presence, because that decides whether the marker
// button exists.
bool measureTransportSameBar(const MeasureTransportOptions& a, const MeasureTransportOptions& b) {
  return a.state == b.state && a.paused == b.paused && a.canStart == b.canStart &&
         a.starting == b.starting && a.stopping == b.stopping && a.startBlocker == b.startBlocker &&
         static_cast<bool>(a.onMarker) == static_cast<bool>(b.onMarker) &&
         a.previewActive == b.previewActive && a.previewAvailable == b.previewAvailable &&
         a.showKeyHints == b.showKeyHints && a.compact == b.compact;
}

// Builds the bar once for the given options; no code here rebuilds it in place. The parameter has
// been moved from by the time the body runs, so everything below reads options_.
MeasureTransportBar::MeasureTransportBar(MeasureTransportOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("measure-transport-bar"));
  const AppL10n& l10n = l10nOf(parent);
  status_ = measureTransportStatus(options_, l10n);
  const bool recording = options_.state == EegSessionState::recording;
  const bool busy = status_.busy;
  // Passes the action on only when it may run, otherwise an empty one, so the conditions stay next
  // to the buttons they belong to.
  const auto when = [](bool enabled, const SmAction& action) {
    return enabled ? action : SmAction();
  };
  const auto hint = [this](const char* key) {
    return options_.showKeyHints ? QString::fromLatin1(key) : QString();
  };

  auto* status = new QWidget(this);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(8);
  statusRow->addWidget(new StatusDot(status_.color, status));
  auto* label = new SmTextLine(status_.label, SmText::bodyStrong.withColor(status_.color), status);
  label->setObjectName(QStringLiteral("measure-status-label"));
  statusRow->addWidget(label);
  // Outside a recording elapsed_ stays null, which setElapsed checks for.
  if (status_.showElapsed) {
    elapsed_ = new SmTextLine(formatMeasureElapsed(options_.elapsed),
                              SmText::monoReadout.withColor(status_.color), status);
    elapsed_->setObjectName(QStringLiteral("measure-elapsed"));
    elapsed_->setShrinks(false);
    statusRow->addWidget(elapsed_);
  }
  if (!status_.trailingBlocker.isEmpty())
    statusRow->addWidget(
        new SmTextLine(status_.trailingBlocker, SmText::small.withColor(kWarn), status));
  statusRow->addStretch(1);

  const SmButtonSize large = SmButtonSize::large;
  // Stays null during a recording, when there is no preview button; both layouts below test for
  // it.
  SmButton* preview = nullptr;
  if (!recording) {
    preview = new SmButton(
        {.label = pickText(l10n, options_.previewActive ? kStopPreview : kSignalPreview),
         .onPressed = when(options_.previewAvailable && !busy, options_.onPreview),
         .variant = SmButtonVariant::ghost,
         .size = options_.compact ? SmButtonSize::compact : large,
         .icon = options_.previewActive ? SermeIcon::eyeOff : SermeIcon::eye});
    preview->setObjectName(QStringLiteral("measure-preview-toggle"));
  }
  auto* pause = new SmButton({.label = pickText(l10n, options_.paused ? kResume : kPause),
                              .onPressed = when(!busy, options_.onPause),
                              .variant = SmButtonVariant::secondary,
                              .size = large,
                              .icon = options_.paused ? SermeIcon::play : SermeIcon::pause,
                              .shortcut = hint("Space"),
                              .expand = options_.compact});
  pause->setObjectName(QStringLiteral("measure-pause-button"));
  // Holds the buttons in display order from left to right. They are made without a parent and come
  // to belong to the bar when its layouts take them in.
  QList<SmButton*> buttons{pause};
  if (!recording) {
    auto* start = new SmButton(
        {.label = pickText(l10n, options_.starting ? kStartingButton : kStartRecording),
         .onPressed = when(options_.canStart && !busy, options_.onStart),
         .variant = SmButtonVariant::primary,
         .size = large,
         .icon = SermeIcon::recordDot,
         .shortcut = hint("R"),
         .expand = options_.compact});
    start->setObjectName(QStringLiteral("measure-start-button"));
    buttons << start;
  } else {
    // The marker button exists only if a handler was given. Unlike pause and stop, it keeps its
    // action while the bar is busy.
    if (options_.onMarker) {
      auto* marker = new SmButton({.label = pickText(l10n, kMarker),
                                   .onPressed = options_.onMarker,
                                   .variant = SmButtonVariant::secondary,
                                   .size = large,
                                   .icon = SermeIcon::flagOutline,
                                   .expand = options_.compact});
      marker->setObjectName(QStringLiteral("measure-marker-button"));
      buttons << marker;
    }
    auto* stop = new SmButton({.label = pickText(l10n, options_.stopping ? kSavingButton : kStop),
                               .onPressed = when(!busy, options_.onStop),
                               .variant = SmButtonVariant::danger,
                               .size = large,
                               .icon = SermeIcon::stopSquare,
                               .expand = options_.compact});
    stop->setObjectName(QStringLiteral("measure-stop-button"));
    buttons << stop;
  }

  // Wide form: a single row of fixed height in which the status takes the spare width and pushes
  // the buttons to the right.
  if (!options_.compact) {
    setFixedHeight(76);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    row->addWidget(status, 1);
    if (preview != nullptr) row->addWidget(preview);
    for (SmButton* button : buttons) row->addWidget(button);
    return;
  }
  // Compact form: status and preview on top, the main buttons below. The height is left to the
  // layout, and the equal stretch lets the lower buttons share the width.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(12);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  top->addWidget(status, 1);
  if (preview != nullptr) top->addWidget(preview);
  column->addLayout(top);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (SmButton* button : buttons) row->addWidget(button, 1);
  column->addLayout(row);
}

// Stores the time even when no elapsed line exists, so options() reports the latest value in every
// state.
void MeasureTransportBar::setElapsed(Micros elapsed) {
  options_.elapsed = elapsed;
  if (elapsed_ != nullptr) elapsed_->setText(formatMeasureElapsed(elapsed));
}

// Fills the background and draws a line along the top edge, which sets the bar off from the
// content above it.
void MeasureTransportBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SmColors::surface);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawLine(rect().topLeft(), rect().topRight());
}

}  // namespace sm
