/*
 * Turns the state of the motion monitor and the IMU into display texts and a small tilt picture.
 * headMotionValues reduces both inputs to one HeadMotionValues, and the card compares each new set
 * with the one it shows before it touches any widget. Changed texts and tilts go to the standing
 * widgets in place, while a caption that appears or disappears makes the card anew. The gauge
 * keeps its still dial as an image and draws only the horizon and the centre mark over it on each
 * paint.
 */
#include "ui/screens/measure/eeg_motion_card.h"

#include <QHBoxLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "features/imu/motion_monitor.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

constexpr LocalizedText kTitle{"Motion (IMU)", "움직임 (IMU)"};
constexpr LocalizedText kMoving{"Motion detected", "움직임 감지"};
constexpr LocalizedText kNoImu{"No IMU", "IMU 없음"};
constexpr LocalizedText kPitch{"Pitch", "앞뒤"};
constexpr LocalizedText kRoll{"Roll", "좌우"};
constexpr LocalizedText kEvents{"Motion events", "움직임 이벤트"};
constexpr LocalizedText kTime{"Motion time", "움직임 구간"};

constexpr int kGaugeSize = 70;
// A full tilt of 45° moves the horizon by 0.6 of the gauge's radius.
constexpr double kPitchFullDegrees = 45;
// With the 70-unit gauge the radius is 70 / 2 - 4 = 31, so the horizon's centre travels at most
// 0.6 x 31 = 18.6 units up or down and stays inside the dial.
constexpr double kPitchTravel = 0.6;

}  // namespace

// The sign is written apart from the magnitude because the minus shown is U+2212, not the hyphen
// that QString::number would put before a negative number. Zero takes the plus sign.
QString formatTiltDegrees(std::optional<double> degrees) {
  if (!degrees) return QStringLiteral("\u2014");
  const double v = *degrees;
  const QString sign = v < 0 ? QStringLiteral("\u2212") : QStringLiteral("+");
  return sign + QString::number(std::abs(v), 'f', 1) + QStringLiteral("°");
}

HeadMotionValues headMotionValues(const MotionMonitor* monitor,
                                  const std::optional<ImuDeviceInfo>& imuInfo,
                                  const AppL10n& l10n) {
  HeadMotionValues values;
  switch (eegImuStateOf(imuInfo)) {
    case EegImuState::none:
      values.subtitle = pickText(l10n, kNoImu);
      break;
    case EegImuState::error:
      // Dereferences imuInfo, so the error state may only be reported for info that holds a value.
      values.subtitle = QStringLiteral("IMU ") + eegImuProblemLabel(*imuInfo, l10n);
      break;
    case EegImuState::ok:
      // A head at rest leaves the subtitle empty, and setMotion takes that as a card without a
      // caption.
      if (monitor != nullptr && monitor->isMoving()) values.subtitle = pickText(l10n, kMoving);
      break;
  }
  // Without a monitor these defaults stand, so the statistics read "0" and "0.0%" while both tilts
  // stay unset and read as a dash.
  std::int64_t events = 0;
  double share = 0;
  if (monitor != nullptr) {
    const MotionDetector& detector = monitor->detector();
    values.pitchDegrees = detector.pitchDegrees();
    values.rollDegrees = detector.rollDegrees();
    events = detector.eventCount();
    // Before the first processed sample the division would be 0 / 0. Otherwise 250 moving samples
    // out of 2000 give 100 x 250 / 2000 = 12.5, shown as "12.5%".
    if (detector.processedSampleCount() > 0) {
      share = 100.0 * static_cast<double>(detector.movingSampleCount()) /
              static_cast<double>(detector.processedSampleCount());
    }
  }
  values.eventCount = QString::number(events);
  values.motionTime = QString::number(share, 'f', 1) + QStringLiteral("%");
  return values;
}

TiltGauge::TiltGauge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tilt-gauge"));
  setFixedSize(kGaugeSize, kGaugeSize);
  // Qt does not clear an opaque widget before painting, so paintEvent has to cover every pixel
  // itself; paintDial does so with its first fill.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void TiltGauge::setTilt(std::optional<double> pitchDegrees, std::optional<double> rollDegrees) {
  if (pitchDegrees == pitch_ && rollDegrees == roll_) return;
  pitch_ = pitchDegrees;
  roll_ = rollDegrees;
  update();
}

void TiltGauge::paintDial(QPainter& painter) const {
  // Covers the whole square, corners included. Both the opaque widget and the freshly made dial_
  // image, whose pixels start uninitialised, depend on this fill.
  painter.fillRect(rect(), SmColors::surface);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  const double radius = w / 2 - 4;
  painter.setPen(QPen(SmColors::outline, 1.5));
  painter.setBrush(SmTints::neutralSoft);
  painter.drawEllipse(QPointF(w / 2, h / 2), radius, radius);
}

void TiltGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The dial is kept as a picture in the pixel format of the image being painted, at whole
  // device pixels, so that laying it gives the very pixels drawing it there would.
  const QPaintDevice* target =
      painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  // The kept picture is used only for an image target at a whole-number pixel ratio. At a ratio
  // such as 1.5, or on another kind of paint device, the dial is drawn directly each time.
  if (target != nullptr && target->devType() == QInternal::Image && ratio == std::floor(ratio)) {
    const QImage::Format format = static_cast<const QImage*>(target)->format();
    // A resize or a new screen ratio changes the pixel size, and another target may change the
    // format; either one makes the picture again.
    if (dial_.size() != pixels || dial_.format() != format) {
      dial_ = QImage(pixels, format);
      // Set before the painter opens, so paintDial works in the same logical units on the image as
      // on the widget.
      dial_.setDevicePixelRatio(ratio);
      QPainter dial(&dial_);
      paintDial(dial);
    }
    painter.drawImage(QPoint(0, 0), dial_);
  } else {
    paintDial(painter);
  }
  // The direct route leaves paintDial's pen and brush on this painter and the image route leaves
  // its defaults, so the hint and brush are set here for both.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  const double w = width();
  const double h = height();
  const QPointF centre(w / 2, h / 2);
  const double radius = w / 2 - 4;

  // An unset pitch counts as level. A pitch of 22.5° gives v = 0.5 and a shift of 0.6 x 0.5 x 31 =
  // 9.3 units; beyond 45° either way the horizon stays at its limit. Since y grows downwards,
  // positive pitch lowers it.
  const double v = std::clamp(pitch_.value_or(0.0) / kPitchFullDegrees, -1.0, 1.0);
  painter.save();
  // Moving before turning keeps the shift vertical and turns the line about its own shifted
  // middle. Swapping the two would swing the shift round with the roll. QPainter turns clockwise
  // for positive angles, so a positive roll tips the horizon anticlockwise.
  painter.translate(w / 2, h / 2 + kPitchTravel * v * radius);
  painter.rotate(-roll_.value_or(0.0));
  QPen horizon(SmColors::brand, 2);
  horizon.setCapStyle(Qt::RoundCap);
  painter.setPen(horizon);
  painter.drawLine(QPointF(-radius + 4, 0), QPointF(radius - 4, 0));
  painter.restore();

  // Drawn after the restore, so this reference mark stays fixed while the horizon moves behind it.
  painter.setPen(QPen(SmColors::ink, 2));
  painter.drawLine(centre - QPointF(18, 0), centre - QPointF(6, 0));
  painter.drawLine(centre + QPointF(6, 0), centre + QPointF(18, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(SmColors::ink);
  painter.drawEllipse(centre, 3, 3);
}

HeadMotionCard::HeadMotionCard(const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), l10n_(l10n) {
  setObjectName(QStringLiteral("head-motion-card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // rebuild reads values_ and adds the card to this widget's layout, so both must exist before it
  // is called.
  values_ = headMotionValues(nullptr, std::nullopt, l10n_);
  rebuild();
}

namespace {
// The card shows tilts to a tenth of a degree, and a tenth of a degree moves the gauge's horizon
// by well under a pixel: readings that read the same leave the card as it is.
bool readsTheSame(const HeadMotionValues& a, const HeadMotionValues& b) {
  // The tilts are compared as printed: 1.52 and 1.54 both read "+1.5°" and count as equal. The
  // comparison is with the values last accepted, so a slow drift still gets through once its text
  // changes.
  return a.subtitle == b.subtitle && a.eventCount == b.eventCount && a.motionTime == b.motionTime &&
         formatTiltDegrees(a.pitchDegrees) == formatTiltDegrees(b.pitchDegrees) &&
         formatTiltDegrees(a.rollDegrees) == formatTiltDegrees(b.rollDegrees);
}
}  // namespace

void HeadMotionCard::setMotion(const MotionMonitor* monitor,
                               const std::optional<ImuDeviceInfo>& imuInfo) {
  HeadMotionValues next = headMotionValues(monitor, imuInfo, l10n_);
  if (readsTheSame(next, values_)) return;
  // Only the presence of a caption matters here: "No IMU" to "Motion detected" is a change of
  // text, but empty to "Motion detected" needs a new card.
  const bool subtitleShownChanged = next.subtitle.isEmpty() != values_.subtitle.isEmpty();
  // values_ takes the new set before rebuild runs, since rebuild reads it; the old set is kept to
  // tell which readouts changed.
  const HeadMotionValues shown = std::exchange(values_, std::move(next));
  if (subtitleShownChanged) {
    rebuild();
    return;
  }
  if (SmTextLine* caption = card_->captionLine()) caption->setText(values_.subtitle);
  gauge_->setTilt(values_.pitchDegrees, values_.rollDegrees);
  const QString pitch = formatTiltDegrees(values_.pitchDegrees);
  if (pitch != formatTiltDegrees(shown.pitchDegrees)) pitch_->setValue(pitch);
  const QString roll = formatTiltDegrees(values_.rollDegrees);
  if (roll != formatTiltDegrees(shown.rollDegrees)) roll_->setValue(roll);
  events_->valueLine()->setText(values_.eventCount);
  time_->valueLine()->setText(values_.motionTime);
}

// Every part pointer is assigned again below, so setMotion does not reach parts of the deleted
// card. On the first call card_ is null and the delete does nothing.
void HeadMotionCard::rebuild() {
  delete card_;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  gauge_ = new TiltGauge;
  gauge_->setTilt(values_.pitchDegrees, values_.rollDegrees);
  top->addWidget(gauge_, 0, Qt::AlignVCenter);
  auto* readouts = new QVBoxLayout;
  readouts->setSpacing(6);
  pitch_ = new SmReadout(pickText(l10n_, kPitch), formatTiltDegrees(values_.pitchDegrees));
  roll_ = new SmReadout(pickText(l10n_, kRoll), formatTiltDegrees(values_.rollDegrees));
  pitch_->setObjectName(QStringLiteral("motion-pitch"));
  roll_->setObjectName(QStringLiteral("motion-roll"));
  // Equal stretches above and below hold the two readouts at the middle of the gauge's height.
  readouts->addStretch(1);
  readouts->addWidget(pitch_);
  readouts->addWidget(roll_);
  readouts->addStretch(1);
  top->addLayout(readouts, 1);
  column->addLayout(top);
  auto* stats = new QHBoxLayout;
  stats->setSpacing(18);
  events_ = new SmStatusItem(
      {.label = pickText(l10n_, kEvents), .value = values_.eventCount, .tone = SmTone::motion});
  time_ = new SmStatusItem(
      {.label = pickText(l10n_, kTime), .value = values_.motionTime, .tone = SmTone::motion});
  events_->setObjectName(QStringLiteral("motion-events"));
  time_->setObjectName(QStringLiteral("motion-time"));
  stats->addWidget(events_);
  stats->addWidget(time_);
  stats->addStretch(1);
  column->addLayout(stats);
  card_ = new SmCard(body, {.title = pickText(l10n_, kTitle), .caption = values_.subtitle});
  layout()->addWidget(card_);
}

}  // namespace sm
