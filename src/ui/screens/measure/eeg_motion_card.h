// The head-motion card: a tilt gauge (horizon moved by pitch, turned by roll) beside the pitch
// and roll readouts, and the motion statistics of the session's detector (closed episodes and
// the share of IMU samples inside them). The subtitle tells whether the head moves now or why
// there is no IMU. Rebuilt by the measure screen on every change of the motion monitor.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "features/imu/protocol/imu_device_info.h"
#include "l10n/app_l10n.h"

namespace sm {

class MotionMonitor;
class SmCard;
class SmReadout;
class SmStatusItem;

// "+1.5°", "−3.1°"; "—" for none.
QString formatTiltDegrees(std::optional<double> degrees);

struct HeadMotionValues {
  QString subtitle;  // empty: none
  std::optional<double> pitchDegrees;
  std::optional<double> rollDegrees;
  QString eventCount;
  QString motionTime;  // "12.5%"

  bool operator==(const HeadMotionValues&) const = default;
};
// monitor may be null (no headset yet): no tilt and no motion.
HeadMotionValues headMotionValues(const MotionMonitor* monitor,
                                  const std::optional<ImuDeviceInfo>& imuInfo, const AppL10n& l10n);

// Stands on a card's surface and paints that surface under itself (it is opaque), so a new tilt
// repaints the gauge alone. Its dial, which no tilt moves, is drawn once into a kept picture.
class TiltGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TiltGauge(QWidget* parent = nullptr);
  void setTilt(std::optional<double> pitchDegrees, std::optional<double> rollDegrees);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The card's surface and the dial's disc and rim.
  void paintDial(QPainter& painter) const;

  std::optional<double> pitch_;
  std::optional<double> roll_;
  QImage dial_;
};

class HeadMotionCard : public QWidget {
  Q_OBJECT
 public:
  explicit HeadMotionCard(const AppL10n& l10n, QWidget* parent = nullptr);
  void setMotion(const MotionMonitor* monitor, const std::optional<ImuDeviceInfo>& imuInfo);
  const HeadMotionValues& values() const { return values_; }
  SmCard* card() const { return card_; }

 private:
  void rebuild();

  const AppL10n& l10n_;
  HeadMotionValues values_;
  SmCard* card_ = nullptr;
  TiltGauge* gauge_ = nullptr;
  SmReadout* pitch_ = nullptr;
  SmReadout* roll_ = nullptr;
  SmStatusItem* events_ = nullptr;
  SmStatusItem* time_ = nullptr;
};

}  // namespace sm
