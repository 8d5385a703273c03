// PpgMeasureScreen: the live page of the PPG path. One button starts and stops a measurement: the
// start sends the sensor's start commands, drains its queues onto the 50 Hz grid, draws the PPG
// and motion charts, writes the CSV file, keeps the heart-rate estimate and shows the battery;
// the stop sends the stop commands and closes the file. The page cannot be popped: a back
// request asks whether to exit the application, and leaving during a measurement first closes
// the file (bounded), so every row received before the exit is on disk.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"
#include "features/ppg/ppg_ble_controller.h"
#include "features/ppg/ppg_csv_recorder.h"
#include "features/ppg/ppg_heart_rate.h"
#include "features/ppg/ppg_live_drain.h"
#include "l10n/app_l10n.h"

class QButtonGroup;
class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

namespace sm {

class PpgLineChart;
class SmMessenger;

inline constexpr int kPpgChartPointCount = 100;
inline constexpr std::size_t kPpgChartBacklog = 25;
inline constexpr std::size_t kPpgChartRowsPerTick = 3;
inline constexpr Micros kPpgChartPeriod = std::chrono::milliseconds(50);
inline constexpr Micros kPpgBatteryPeriod = std::chrono::seconds(10);
inline constexpr Micros kPpgCommandGap = std::chrono::milliseconds(100);
// How long an exit waits for the file to be closed before the application goes anyway.
inline constexpr Micros kPpgExitCloseBound = std::chrono::seconds(2);
inline constexpr int kPpgMeasureWideLayoutWidth = 980;
inline constexpr int kPpgSelectorVerticalBelow = 260;

enum class PpgMotionSensor { acc, gyro, mag };

// The badge's value of a battery reading: the nearest multiple of 5 (halves away from zero).
int ppgBatteryBadgeValue(double reading);
// The badge's bars: 0 is the alert (20 or less), 2 to 6 bars, 7 a full battery (96 or more).
int ppgBatteryBars(int percent);

// How the application is closed at an exit (the Qt application's quit by default).
void setPpgApplicationCloser(std::function<void()> close);

struct PpgChartPoint {
  double elapsedTime = 0;
  double value = 0;
};
struct PpgAxisPoint {
  double elapsedTime = 0;
  double x = 0;
  double y = 0;
  double z = 0;
};

class PpgMeasureScreen : public QWidget {
  Q_OBJECT
 public:
  PpgMeasureScreen(const AppL10n& l10n, std::shared_ptr<BleController> controller,
                   QWidget* parent = nullptr);
  ~PpgMeasureScreen() override;

  bool measuring() const { return measuring_; }
  bool busy() const { return busy_; }
  int batteryPercent() const { return batteryPercent_; }
  double heartRate() const { return heartRate_.heartRate().get(); }
  const std::deque<PpgChartPoint>& ppgPoints() const { return ppgPoints_; }
  const std::deque<PpgAxisPoint>& motionPoints() const { return motionPoints_; }
  std::vector<PpgResampledRow>& displayRows() { return displayRows_; }
  PpgCsvRecorder& recorder() { return *recorder_; }
  const PpgLiveDrain& drain() const { return drain_; }
  PpgMotionSensor motionSensor() const { return motionSensor_; }
  QString motionTitle() const;
  QPushButton* measureButton() const { return measureButton_; }
  QDialog* exitDialog() const { return exitDialog_; }
  SmMessenger* messenger() const { return messenger_; }
  bool panelsSideBySide() const { return sideBySide_; }
  bool selectorVertical() const { return selectorVertical_; }

  void toggleMeasurement();
  void selectMotionSensor(PpgMotionSensor sensor);
  // The back request: opens the exit dialog.
  void requestExit();
  // One chart step and one battery step, as their timers run them.
  void chartStep();
  void batteryStep();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend Future<void> runPpgStart(QPointer<PpgMeasureScreen> screen);
  friend Future<void> runPpgStop(QPointer<PpgMeasureScreen> screen);
  friend Future<void> runPpgExit(QPointer<PpgMeasureScreen> screen);
  friend Future<void> runPpgFilePreparation(QPointer<PpgMeasureScreen> screen);

  QWidget* buildPpgPanel();
  QWidget* buildMotionPanel();
  QWidget* buildBatteryBadge();
  void drainStep();
  void startTimers();
  void cancelTimers();
  void resetData();
  void resetCharts();
  void refresh(std::string_view id);
  void refreshButton();
  void refreshHeartRate();
  void refreshBattery();
  void showMessage(const QString& text);
  void placeLayouts();
  void placeMeasureButton();
  Future<void> closeFile();

  const AppL10n& l10n_;
  std::shared_ptr<BleController> controller_;
  std::shared_ptr<PpgCsvRecorder> recorder_ = PpgCsvRecorder::create();
  PpgLiveDrain drain_;
  PpgHeartRateEstimator heartRate_;
  std::vector<PpgResampledRow> displayRows_;
  std::deque<PpgChartPoint> ppgPoints_;
  std::deque<PpgAxisPoint> motionPoints_;
  std::optional<Future<void>> filePreparation_;
  bool measuring_ = false;
  bool busy_ = false;
  bool exiting_ = false;
  int batteryPercent_ = 0;
  PpgMotionSensor motionSensor_ = PpgMotionSensor::acc;
  TimerHandle drainTimer_;
  TimerHandle chartTimer_;
  TimerHandle batteryTimer_;
  Subscription heartRateSub_;

  PpgLineChart* ppgChart_ = nullptr;
  PpgLineChart* motionChart_ = nullptr;
  QLabel* motionHeading_ = nullptr;
  QLabel* heartRateLabel_ = nullptr;
  QLabel* batteryText_ = nullptr;
  QWidget* batteryBadge_ = nullptr;
  QWidget* motionPanel_ = nullptr;
  QWidget* selector_ = nullptr;
  QBoxLayout* selectorLayout_ = nullptr;
  QButtonGroup* selectorGroup_ = nullptr;
  QWidget* panels_ = nullptr;
  QBoxLayout* panelsLayout_ = nullptr;
  QPushButton* measureButton_ = nullptr;
  QDialog* exitDialog_ = nullptr;
  SmMessenger* messenger_ = nullptr;
  bool sideBySide_ = false;
  bool selectorVertical_ = false;
};

}  // namespace sm
