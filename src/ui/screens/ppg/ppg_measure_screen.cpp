/*
 * Runs a PPG measurement, from the sensor commands to the live charts, heart rate and CSV
 * recording, and ends the application when the user leaves. Periodic timers drive the data: one
 * step drains the controller's samples into the display rows, the recorder and the heart-rate
 * part, another moves display rows into fixed-size windows that the charts copy. The start, stop
 * and exit coroutines share the flags busy_, measuring_ and exiting_, which also decide the
 * button's look. The page can vanish while a coroutine waits, so they hold a QPointer and test it
 * before using the page again.
 */
#include "ui/screens/ppg/ppg_measure_screen.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "core/errors.h"
#include "core/log.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/serme_ui.h"
#include "ui/screens/ppg/ppg_line_chart.h"
#include "ui/screens/ppg/ppg_screen_parts.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr LocalizedText kSubtitle{"Monitors pulse wave and motion data.",
                                  "맥파와 움직임 데이터를 모니터링합니다."};
constexpr LocalizedText kPpgWaveform{"PPG waveform", "PPG 파형"};
constexpr LocalizedText kLivePpg{"Live PPG signal", "실시간 광혈류 신호"};
constexpr LocalizedText kMotionSubtitle{"Accelerometer · gyroscope · magnetometer",
                                        "가속도·자이로·자기장 신호"};
constexpr LocalizedText kStart{"Start measurement", "측정 시작"};
constexpr LocalizedText kStop{"Stop measurement", "측정 종료"};
constexpr LocalizedText kPreparing{"Preparing…", "측정 준비 중…"};
constexpr LocalizedText kStopping{"Stopping…", "종료 중…"};
constexpr LocalizedText kExitTitle{"Exit the app?", "앱을 종료하시겠습니까?"};
constexpr LocalizedText kCancel{"Cancel", "취소"};
constexpr LocalizedText kExit{"Exit", "종료"};
constexpr LocalizedText kStartFailed{"Could not start measurement: ",
                                     "측정을 시작하지 못했습니다: "};
constexpr LocalizedText kFileNotPrepared{
    "Measurement continues, but the recording file could not be prepared: ",
    "측정은 계속되지만 저장 파일을 준비하지 못했습니다: "};
constexpr LocalizedText kStopNotConfirmed{
    "The device did not confirm the stop command, but local measurement was stopped: ",
    "장비의 종료 응답을 확인하지 못했지만 로컬 측정은 종료했습니다: "};
constexpr LocalizedText kFileNotClosed{
    "Measurement stopped, but the recording file could not be saved completely: ",
    "측정은 종료했지만 저장 파일을 완전히 저장하지 못했습니다: "};
constexpr LocalizedText kHeartRate{"Heart rate", "심박수"};

const QString kTitle = QStringLiteral("PPG & Motion");
constexpr int kMaxBodyWidth = 1280;
constexpr int kSelectorMaxWidth = 300;
constexpr int kSelectorVerticalHeight = 144;
constexpr int kPanelPadding = 22;     // the panel's inner margin on each side
constexpr int kButtonClearance = 96;  // space under the panels for the floating button
const QColor kAxisX{0x25, 0x63, 0xEB};
const QColor kAxisY{0x0F, 0x9D, 0x8A};
const QColor kAxisZ{0xDC, 0x26, 0x26};

// Holds the one function object that setPpgApplicationCloser replaces and closeApplication reads.
// A static inside a function is built on first use, so it does not depend on the start-up order of
// globals.
std::function<void()>& applicationCloser() {
  static std::function<void()> close;
  return close;
}

void closeApplication() {
  if (const auto& close = applicationCloser()) {
    close();
    return;
  }
  // Queued rather than called directly, so the coroutine that got here can finish its step before
  // the event loop handles the quit.
  QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
}

QString errorQText(const std::exception_ptr& error) {
  return QString::fromStdString(errorText(error));
}

// The battery badge: icon and "NN%" in a tinted pill, navy above 20 and red at 20 or less.
class BatteryBadge : public QWidget {
 public:
  explicit BatteryBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ppg-battery-badge"));
    setFixedSize(86, 34);
  }
  void setPercent(int percent) {
    // The badge paints its number itself and has no label child, so the accessible name is what
    // gives the value to assistive tools.
    percent_ = percent;
    setAccessibleName(QString::number(percent) + QStringLiteral("%"));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = percent_ <= 20 ? SmColors::red : SmColors::brand;
    // The half-pixel inset puts the 1 pixel outline on pixel centres and keeps it inside the
    // widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(color, 0.28), 1));
    painter.setBrush(withOpacity(color, 0.08));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // A battery lying on its side; bars from the left, or an exclamation for the alert.
    const QRectF body(12, 11, 20, 12);
    painter.setPen(QPen(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(QRectF(body.right() + 0.8, body.top() + 3.5, 2, 5));
    const int bars = ppgBatteryBars(percent_);
    // No bars is the alert at 20 or below, drawn as a stroke with a dot beneath it.
    if (bars == 0) {
      painter.drawRect(QRectF(body.center().x() - 1, body.top() + 2.5, 2, 4.5));
      painter.drawRect(QRectF(body.center().x() - 1, body.top() + 8, 2, 1.8));
    } else {
      // The bars form one continuous fill of the 16 pixel inner width: 50% gives 3 of 7 bars,
      // about 6.9 pixels.
      const double inner = body.width() - 4;
      painter.drawRect(
          QRectF(body.left() + 2, body.top() + 2, inner * bars / 7.0, body.height() - 4));
    }
    painter.setPen(color);
    painter.setFont(smFont(SmFontFamily::sans, 13, 800));
    painter.drawText(QRectF(38, 0, width() - 42, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::number(percent_) + QStringLiteral("%"));
  }

 private:
  int percent_ = 0;
};

}  // namespace

int ppgBatteryBadgeValue(double reading) {
  return static_cast<int>(std::round(reading / 5.0) * 5.0);
}

// Inclusive upper bounds tested in rising order, so their sequence matters. One bar is never
// returned: 20 gives the alert and 21 already gives two. For values in steps of 5, the full seven
// start at 100.
int ppgBatteryBars(int percent) {
  if (percent <= 20) return 0;
  if (percent <= 30) return 2;
  if (percent <= 50) return 3;
  if (percent <= 60) return 4;
  if (percent <= 80) return 5;
  if (percent <= 95) return 6;
  return 7;
}

// Passing an empty function brings back the default quit, because closeApplication tests the
// function before calling it.
void setPpgApplicationCloser(std::function<void()> close) {
  applicationCloser() = std::move(close);
}

// ---- the flows ----

Future<void> runPpgFilePreparation(QPointer<PpgMeasureScreen> screen) {
  // What is needed after a wait is taken out of the page first. The shared pointer keeps the
  // recorder alive if the page goes; the texts are only referenced, so they must outlive the flow.
  const AppL10n& l10n = screen->l10n_;
  std::shared_ptr<PpgCsvRecorder> recorder = screen->recorder_;
  try {
    co_await recorder->prepare();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (screen) screen->showMessage(ppgText(l10n, kFileNotPrepared) + errorQText(error));
    // Rethrown so that the future kept in filePreparation_ ends in failure too. runPpgStop awaits
    // it and ignores the error, as the message was already shown here.
    throw;
  }
  // The wait may have outlasted the page or the measurement; periodic work begun then would have
  // no run to belong to.
  if (!screen || !screen->measuring_) co_return;
  recorder->startPeriodicWrites();
  // The battery timer starts here and not in startTimers, so it runs only once the file is ready.
  // Its callback tests the pointer, so a tick after the page's end does nothing.
  screen->batteryTimer_.cancel();
  screen->batteryTimer_ = EventLoop::current().startPeriodic(kPpgBatteryPeriod, [screen] {
    if (screen) screen->batteryStep();
  });
}

// Waits for the controller, clears old data, starts the timers, sends three commands with gaps
// between them and only then marks the page as measuring. busy_ is set before the first wait, so
// toggleMeasurement refuses further clicks meanwhile. A failure at any step undoes timers and data
// and leaves measuring_ false, which brings the start button back.
Future<void> runPpgStart(QPointer<PpgMeasureScreen> screen) {
  const AppL10n& l10n = screen->l10n_;
  std::shared_ptr<BleController> controller = screen->controller_;
  screen->busy_ = true;
  screen->refreshButton();
  try {
    co_await controller->waitUntilReady();
    if (!screen) co_return;
    // The order matters: the timers stop before the data is reset, the queues are emptied so that
    // samples from before this start stay out of the new run, and the timers run again before the
    // sensor is enabled so that its first samples are drained.
    screen->cancelTimers();
    controller->sampleQueues().clear();
    screen->resetData();
    screen->startTimers();
    co_await controller->writeCMDChecked("\nset POWER_1V8 1\n");
    co_await delay(kPpgCommandGap);
    co_await controller->writeCMDChecked("\nset ppg_enable 1\n");
    co_await delay(kPpgCommandGap);
    co_await controller->writeCMDChecked("\nsetup ppg\n");
    if (!screen) co_return;
    // Must be set before the preparation begins, since that flow starts no periodic writes if it
    // finds the flag false after its wait.
    screen->measuring_ = true;
    // Kept instead of awaited, so the measurement goes on while the file is prepared; runPpgStop
    // awaits it later.
    screen->filePreparation_ = runPpgFilePreparation(screen);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (screen) {
      // The timers may already be running when a command fails, so they are stopped before the
      // data is reset.
      screen->cancelTimers();
      screen->resetData();
      screen->showMessage(ppgText(l10n, kStartFailed) + errorQText(error));
    }
  }
  if (!screen) co_return;
  screen->busy_ = false;
  screen->refreshButton();
}

// Gives an already completed future when the recorder is idle, so callers can await it in either
// case. The grid counts are taken from drain_ during the call, which is why it has to come before
// resetData.
Future<void> PpgMeasureScreen::closeFile() {
  // A preparation still running is waited for by the recorder itself; its failure was shown.
  if (recorder_->state().get() == PpgCsvRecorderState::idle) return Future<void>::ready();
  return recorder_->close(PpgCsvGridCounts::of(drain_.grid()));
}

// Ends the measurement locally even if the sensor does not answer. Failures are kept until the end
// so that none of them skips the clean-up. One message is shown at most: a command failure goes
// before a file failure, and the first file failure before a later one.
Future<void> runPpgStop(QPointer<PpgMeasureScreen> screen) {
  const AppL10n& l10n = screen->l10n_;
  std::shared_ptr<BleController> controller = screen->controller_;
  std::shared_ptr<PpgCsvRecorder> recorder = screen->recorder_;
  screen->busy_ = true;
  screen->refreshButton();
  std::exception_ptr commandFailure;
  try {
    co_await controller->writeCMDChecked("\nset ppg_enable 0\n");
    co_await delay(kPpgCommandGap);
    co_await controller->writeCMDChecked("\nsetup ppg\n");
  } catch (...) {
    commandFailure = std::current_exception();
  }
  if (!screen) co_return;
  // Takes in samples that arrived while the commands were under way, so that the last write below
  // includes them.
  screen->drainStep();
  // A stop soon after a start can find the file still being prepared. measuring_ is still true
  // here, so a preparation that now succeeds starts its periodic work, and cancelTimers has to
  // come after this wait to end it.
  if (screen->filePreparation_) {
    try {
      co_await *screen->filePreparation_;
    } catch (...) {
      // Shown when it failed; the measurement went on without a file.
    }
    if (!screen) co_return;
  }
  std::exception_ptr fileFailure;
  try {
    // Writes the remaining rows before the close, and only in the recording state. A failure is
    // kept and the close is still attempted.
    if (recorder->state().get() == PpgCsvRecorderState::recording) co_await recorder->writeRows();
  } catch (...) {
    fileFailure = std::current_exception();
  }
  if (!screen) co_return;
  screen->cancelTimers();
  try {
    co_await screen->closeFile();
  } catch (...) {
    // Keeps the earlier failure, as an error at the close may be no more than its consequence.
    if (!fileFailure) fileFailure = std::current_exception();
  }
  if (!screen) co_return;
  // Reset only now that closeFile has read the grid counts. busy_ falls after the data is clean,
  // so the button cannot begin a new run on old rows.
  screen->filePreparation_.reset();
  screen->measuring_ = false;
  screen->heartRate_.resetForStop();
  screen->resetData();
  screen->busy_ = false;
  screen->refreshButton();
  if (commandFailure) {
    screen->showMessage(ppgText(l10n, kStopNotConfirmed) + errorQText(commandFailure));
  } else if (fileFailure) {
    screen->showMessage(ppgText(l10n, kFileNotClosed) + errorQText(fileFailure));
  }
}

// Saves the recording, tells the sensor to stop and reboot, and closes the application. Nothing
// here clears exiting_, so the measure button and a second exit request stay locked. The
// controller is copied out because the last steps must work even if the page goes during a wait.
Future<void> runPpgExit(QPointer<PpgMeasureScreen> screen) {
  std::shared_ptr<BleController> controller = screen->controller_;
  screen->exiting_ = true;
  screen->refreshButton();
  // The rows already received go to the file before the sensor is told to stop.
  screen->drainStep();
  screen->cancelTimers();
  try {
    if (screen->recorder_->state().get() == PpgCsvRecorderState::recording) {
      // The write and the close each have their own time limit, so together they can take up to
      // twice kPpgExitCloseBound. A timeout or failure is only logged, so a stuck file cannot keep
      // the stop commands from being sent.
      co_await withTimeout(screen->recorder_->writeRows(), kPpgExitCloseBound, [] {
        return std::make_exception_ptr(TimeoutError("Timed out writing the PPG recording"));
      });
    }
    if (screen) {
      co_await withTimeout(screen->closeFile(), kPpgExitCloseBound, [] {
        return std::make_exception_ptr(TimeoutError("Timed out closing the PPG recording"));
      });
    }
  } catch (...) {
    logLine("The PPG recording could not be closed at the exit: " +
            errorText(std::current_exception()));
  }
  // Sent without waiting for a confirmation, unlike the checked writes in runPpgStop, so a silent
  // sensor cannot hold up the exit. Closing comes last because it ends the event loop that the
  // delay depends on.
  controller->writeCMDToDevice("\nset ppg_enable 0\n");
  co_await delay(kPpgCommandGap);
  controller->writeCMDToDevice("\nreboot\n");
  closeApplication();
}

// ---- PpgMeasureScreen ----

PpgMeasureScreen::PpgMeasureScreen(const AppL10n& l10n, std::shared_ptr<BleController> controller,
                                   QWidget* parent)
    : QWidget(parent), l10n_(l10n), controller_(std::move(controller)) {
  setObjectName(QStringLiteral("ppg-measure-screen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The page is never popped: the back arrow asks whether to exit the application.
  auto* back = new QPushButton(this);
  back->setObjectName(QStringLiteral("ppg-measure-back"));
  back->setProperty("sermeVariant", QStringLiteral("text"));
  back->setIcon(sermeIcon(SermeIcon::arrowBack, SmColors::ink, 22));
  back->setFixedSize(40, 40);
  back->setCursor(Qt::PointingHandCursor);
  QObject::connect(back, &QPushButton::clicked, this, [this] { requestExit(); });
  outer->addWidget(new SermeAppBar(kTitle, ppgText(l10n, kSubtitle),
                                   {new DesktopFullscreenButton(this), buildBatteryBadge()}, back));

  auto* body = new QWidget(this);
  outer->addWidget(body, 1);
  QVBoxLayout* column = ppgScrollingColumn(body, kMaxBodyWidth);
  panels_ = new QWidget;
  panels_->setObjectName(QStringLiteral("ppg-motion-stacked-layout"));
  // The panels sit in a column of limited width, so the page's own size does not tell their room;
  // their resize events do.
  panels_->installEventFilter(this);
  panelsLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, panels_);
  panelsLayout_->setContentsMargins(0, 0, 0, 0);
  panelsLayout_->setSpacing(20);
  panelsLayout_->addWidget(buildPpgPanel(), 1, Qt::AlignTop);
  panelsLayout_->addWidget(buildMotionPanel(), 1, Qt::AlignTop);
  column->addWidget(panels_);
  column->addSpacing(kButtonClearance);
  column->addStretch(1);

  // Belongs to no layout, so it floats over the panels and needs placeMeasureButton after each
  // resize and each change of its text.
  measureButton_ = new QPushButton(this);
  measureButton_->setObjectName(QStringLiteral("ppg-measure-button"));
  measureButton_->setCursor(Qt::PointingHandCursor);
  measureButton_->setMinimumHeight(52);
  QObject::connect(measureButton_, &QPushButton::clicked, this, [this] { toggleMeasurement(); });
  messenger_ = new SmMessenger(this);

  // From here on the calls use the label, charts, badge and button created above, so they have to
  // stay after the building steps.
  heartRateSub_ = heartRate_.heartRate().listen([this](double) { refreshHeartRate(); });
  resetCharts();
  refreshButton();
  refreshHeartRate();
  refreshBattery();
}

PpgMeasureScreen::~PpgMeasureScreen() {
  // Whatever the platform runs of the page's end: the rows received go to the file, which is
  // closed without waiting (the recorder lives on until it is done). No command is sent.
  drainStep();
  cancelTimers();
  // The futures of this write and of the close are dropped, since a destructor cannot await. The
  // counts that closeFile needs are still there, because members are destroyed only after this
  // body ends.
  if (recorder_->state().get() == PpgCsvRecorderState::recording) recorder_->writeRows();
  closeFile();
}

QWidget* PpgMeasureScreen::buildBatteryBadge() {
  batteryBadge_ = new BatteryBadge(this);
  return batteryBadge_;
}

QWidget* PpgMeasureScreen::buildPpgPanel() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(ppgLabel(QStringLiteral("PPG (a.u.)"), smFont(SmFontFamily::sans, 13, 700),
                             SmColors::muted, content));
  // The tooltip reads ppgPoints_ and not the chart's copy. Both have the same order, as refresh
  // copies the points right after they change, and the bounds check covers an index that no longer
  // fits.
  ppgChart_ = new PpgLineChart({QStringLiteral("Time (s)"), 0, false,
                                [this](std::size_t i) {
                                  if (i >= ppgPoints_.size()) return QString();
                                  return QStringLiteral("Time: %1s\nValue: %2")
                                      .arg(ppgPoints_[i].elapsedTime, 0, 'f', 2)
                                      .arg(ppgPoints_[i].value, 0, 'f', 3);
                                }},
                               content);
  ppgChart_->setObjectName(QStringLiteral("ppg-chart"));
  layout->addWidget(ppgChart_);
  heartRateLabel_ =
      ppgLabel(QString(), smFont(SmFontFamily::sans, 14, 800), SmColors::brand, nullptr);
  heartRateLabel_->setObjectName(QStringLiteral("ppg-heart-rate"));
  auto* panel = new SermePanel(ppgText(l10n_, kPpgWaveform), content, ppgText(l10n_, kLivePpg),
                               heartRateLabel_);
  panel->setObjectName(QStringLiteral("ppg-chart-panel"));
  return panel;
}

QWidget* PpgMeasureScreen::buildMotionPanel() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  motionHeading_ = new PpgElidedLabel(motionTitle(), smFont(SmFontFamily::sans, 13, 700),
                                      SmColors::muted, content);
  motionHeading_->setObjectName(QStringLiteral("ppg-motion-title"));
  layout->addWidget(motionHeading_);
  motionChart_ =
      new PpgLineChart({QStringLiteral("Time (s)"), 1, true,
                        [this](std::size_t i) {
                          if (i >= motionPoints_.size()) return QString();
                          const PpgAxisPoint& p = motionPoints_[i];
                          return QStringLiteral("Time: %1s\nX Value: %2\nY Value: %3\nZ Value: %4")
                              .arg(p.elapsedTime, 0, 'f', 2)
                              .arg(p.x, 0, 'f', 3)
                              .arg(p.y, 0, 'f', 3)
                              .arg(p.z, 0, 'f', 3);
                        }},
                       content);
  motionChart_->setObjectName(QStringLiteral("motion-chart"));
  layout->addWidget(motionChart_);

  selector_ = new QWidget;
  selector_->setObjectName(QStringLiteral("motion-signal-selector"));
  selector_->setMaximumWidth(kSelectorMaxWidth);
  selectorLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, selector_);
  selectorLayout_->setContentsMargins(0, 0, 0, 0);
  selectorLayout_->setSpacing(4);
  selectorGroup_ = new QButtonGroup(selector_);
  selectorGroup_->setExclusive(true);
  // The order here is the order on screen. The initially checked button is taken from
  // motionSensor_, so it matches the heading and the rows chartStep picks.
  struct Segment {
    const char* key;
    const char* label;
    PpgMotionSensor sensor;
  } segments[] = {{"motion-signal-acc", "Acc", PpgMotionSensor::acc},
                  {"motion-signal-gyro", "Gyro", PpgMotionSensor::gyro},
                  {"motion-signal-mag", "Mag", PpgMotionSensor::mag}};
  for (const Segment& segment : segments) {
    auto* button = ppgButton(QString::fromLatin1(segment.label), "outlined", selector_);
    button->setObjectName(QString::fromLatin1(segment.key));
    button->setCheckable(true);
    button->setChecked(segment.sensor == motionSensor_);
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral("QPushButton:checked{background:%1;color:%2;}")
                              .arg(cssColor(SmColors::brandSoft), cssColor(SmColors::brand)));
    selectorGroup_->addButton(button);
    selectorLayout_->addWidget(button);
    // The sensor is copied into the handler because the segments array ends with this function,
    // while the button lives on.
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, sensor = segment.sensor] { selectMotionSensor(sensor); });
  }
  auto* panel =
      new SermePanel(QStringLiteral("Motion"), content, ppgText(l10n_, kMotionSubtitle), selector_);
  panel->setObjectName(QStringLiteral("motion-chart-panel"));
  // eventFilter recognises the panel by this pointer, so it is stored before the filter is
  // installed.
  motionPanel_ = panel;
  panel->installEventFilter(this);
  return panel;
}

// The accelerometer leaves the switch for the final return, so there is a result on each path.
// Without a default label, a compiler that checks enum switches can point out a sensor added
// later.
QString PpgMeasureScreen::motionTitle() const {
  switch (motionSensor_) {
    case PpgMotionSensor::gyro:
      return QStringLiteral("Gyroscope (°/s)");
    case PpgMotionSensor::mag:
      return QStringLiteral("Magnetometer (μT)");
    case PpgMotionSensor::acc:
      break;
  }
  return QStringLiteral("Accelerometer (m/s²)");
}

// Only the heading changes at once. Points already in the window stay as they are, and chartStep
// uses the new sensor for the rows it moves from then on.
void PpgMeasureScreen::selectMotionSensor(PpgMotionSensor sensor) {
  motionSensor_ = sensor;
  motionHeading_->setText(motionTitle());
}

// Ignores clicks while a start, stop or exit is under way, so two flows never send commands in
// turn. The returned futures are dropped, as start and stop show their failures themselves.
void PpgMeasureScreen::toggleMeasurement() {
  if (busy_ || exiting_) return;
  if (measuring_) {
    runPpgStop(this);
  } else {
    runPpgStart(this);
  }
}

// Besides the timer, start, stop, exit and the destructor call this directly, so that samples
// received since the last tick are still taken in.
void PpgMeasureScreen::drainStep() {
  drain_.drainIncomingSamples(*controller_, {&displayRows_, recorder_.get(), &heartRate_});
}

void PpgMeasureScreen::startTimers() {
  // Ends earlier periodic work before the handles are replaced. The drain that follows handles
  // waiting samples at once instead of a full period later.
  cancelTimers();
  drainStep();
  QPointer<PpgMeasureScreen> self(this);
  drainTimer_ = EventLoop::current().startPeriodic(kPpgDrainPeriod, [self] {
    if (self) self->drainStep();
  });
  chartTimer_ = EventLoop::current().startPeriodic(kPpgChartPeriod, [self] {
    if (self) self->chartStep();
  });
  heartRate_.startAnalysis();
}

// The one place that ends all periodic work, including the battery timer and file writes that
// runPpgFilePreparation starts. It is also called with nothing running, as by startTimers on a
// first start, so each of these calls has to allow that.
void PpgMeasureScreen::cancelTimers() {
  drainTimer_.cancel();
  chartTimer_.cancel();
  batteryTimer_.cancel();
  heartRate_.stopAnalysis();
  recorder_->stopPeriodicWrites();
}

// Drops the rows not yet charted, the drain state and the plotted points. The controller's queues
// are left alone, which is why runPpgStart clears them itself.
void PpgMeasureScreen::resetData() {
  displayRows_.clear();
  drain_.reset();
  resetCharts();
}

// Fills both windows to full length, so new rows push the old points out one by one and the point
// count stays constant. The default points share one x, so naturalSplinePoints gives a plain
// polyline while two or more of them remain.
void PpgMeasureScreen::resetCharts() {
  ppgPoints_.assign(kPpgChartPointCount, PpgChartPoint{});
  motionPoints_.assign(kPpgChartPointCount, PpgAxisPoint{});
  refresh("chart");
  refresh("axis_chart");
}

void PpgMeasureScreen::chartStep() {
  // After a stall the oldest rows are dropped so that the chart catches up with the live signal.
  // The recording is not affected, because drainStep gives the recorder its rows separately.
  if (displayRows_.size() > kPpgChartBacklog) {
    displayRows_.erase(displayRows_.begin(),
                       displayRows_.end() - static_cast<std::ptrdiff_t>(kPpgChartBacklog));
  }
  if (displayRows_.empty()) return;
  // A limit per tick spreads a burst of rows over several repaints instead of making the curve
  // jump.
  const std::size_t count = std::min(kPpgChartRowsPerTick, displayRows_.size());
  // The explicit return type keeps this a reference; a deduced one would copy the vector for each
  // row.
  auto axis = [this](const PpgResampledRow& row) -> const std::vector<double>& {
    switch (motionSensor_) {
      case PpgMotionSensor::gyro:
        return row.gyro;
      case PpgMotionSensor::mag:
        return row.mag;
      case PpgMotionSensor::acc:
        break;
    }
    return row.acc;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const PpgResampledRow& row = displayRows_[i];
    // Time follows from the row's grid index and not from its arrival: row 10 lies ten intervals
    // from zero however late it is drawn.
    const double x = static_cast<double>(row.index) * kPpgGridIntervalSeconds;
    if (ppgPoints_.size() == kPpgChartPointCount) ppgPoints_.pop_front();
    ppgPoints_.push_back({x, row.ppg});
    const std::vector<double>& values = axis(row);
    // An axis missing from the row is drawn as 0, so a short vector still gives a full point.
    auto at = [&values](std::size_t k) { return k < values.size() ? values[k] : 0.0; };
    if (motionPoints_.size() == kPpgChartPointCount) motionPoints_.pop_front();
    motionPoints_.push_back({x, at(0), at(1), at(2)});
  }
  // Erased in one go after the loop, because the references used inside it point into
  // displayRows_.
  displayRows_.erase(displayRows_.begin(),
                     displayRows_.begin() + static_cast<std::ptrdiff_t>(count));
  refresh("chart");
  refresh("axis_chart");
}

// Rebuilds the complete series from the window and moves it into the chart, which then repaints.
// An id other than the two tested here does nothing.
void PpgMeasureScreen::refresh(std::string_view id) {
  if (id == "chart") {
    std::vector<double> x;
    PpgChartSeries series{QStringLiteral("PPG"), SmColors::brand, {}};
    for (const auto& p : ppgPoints_) {
      x.push_back(p.elapsedTime);
      series.values.push_back(p.value);
    }
    ppgChart_->setSeries(std::move(x), {std::move(series)});
  } else if (id == "axis_chart") {
    std::vector<double> x;
    PpgChartSeries sx{QStringLiteral("X Axis"), kAxisX, {}};
    PpgChartSeries sy{QStringLiteral("Y Axis"), kAxisY, {}};
    PpgChartSeries sz{QStringLiteral("Z Axis"), kAxisZ, {}};
    for (const auto& p : motionPoints_) {
      x.push_back(p.elapsedTime);
      sx.values.push_back(p.x);
      sy.values.push_back(p.y);
      sz.values.push_back(p.z);
    }
    motionChart_->setSeries(std::move(x), {std::move(sx), std::move(sy), std::move(sz)});
  }
}

void PpgMeasureScreen::batteryStep() {
  std::deque<double>& queue = controller_->batteryQueue();
  if (queue.empty()) return;
  // Only the newest reading counts and the older ones are dropped with it. When no reading has
  // come, the early return leaves the badge at its last value.
  batteryPercent_ = ppgBatteryBadgeValue(queue.back());
  queue.clear();
  refreshBattery();
}

void PpgMeasureScreen::refreshBattery() {
  // The cast holds because buildBatteryBadge creates this widget as a BatteryBadge, a type known
  // only inside this file.
  static_cast<BatteryBadge*>(batteryBadge_)->setPercent(batteryPercent_);
}

void PpgMeasureScreen::refreshHeartRate() {
  const double rate = heartRate_.heartRate().get();
  // A rate of zero or less appears as two dashes; others are rounded to whole beats, so 71.6 reads
  // 72.
  const QString value = rate > 0 ? QString::number(std::lround(rate)) : QStringLiteral("--");
  heartRateLabel_->setText(ppgText(l10n_, kHeartRate) + QStringLiteral("  ") + value +
                           QStringLiteral(" bpm"));
}

// Derives text, colour and enabled state from the flags, so it must run after each change to them.
// While busy_ is set, measuring_ tells the direction: false means a start is under way, true a
// stop.
void PpgMeasureScreen::refreshButton() {
  const LocalizedText& text =
      busy_ || exiting_ ? (measuring_ ? kStopping : kPreparing) : (measuring_ ? kStop : kStart);
  measureButton_->setText(ppgText(l10n_, text));
  const QColor fill = measuring_ ? SmColors::red : SmColors::brand;
  measureButton_->setStyleSheet(
      QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:16px;"
                     "padding:0 22px;font-weight:800;font-size:15px;}"
                     "QPushButton:disabled{background:%2;color:%3;}")
          .arg(cssColor(fill), cssColor(withOpacity(fill, 0.45)), cssColor(SmColors::surface)));
  measureButton_->setEnabled(!busy_ && !exiting_);
  // The text has just changed and with it the width needed, so the floating button is placed
  // again.
  placeMeasureButton();
}

void PpgMeasureScreen::showMessage(const QString& text) {
  messenger_->showMessage(text);
}

void PpgMeasureScreen::requestExit() {
  // Allows one dialog at a time, and none once the exit has begun.
  if (exitDialog_ != nullptr || exiting_) return;
  auto* dialog = new QDialog(this);
  exitDialog_ = dialog;
  dialog->setObjectName(QStringLiteral("ppg-exit-dialog"));
  dialog->setModal(true);
  dialog->setWindowTitle(kTitle);
  dialog->setStyleSheet(QStringLiteral("QDialog{background:%1;border-radius:20px;}")
                            .arg(cssColor(SmColors::surface)));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 22, 24, 18);
  layout->setSpacing(20);
  layout->addWidget(ppgLabel(ppgText(l10n_, kExitTitle), smFont(SmFontFamily::sans, 18, 800),
                             SmColors::ink, dialog, true));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = ppgButton(ppgText(l10n_, kCancel), "text", dialog);
  cancel->setObjectName(QStringLiteral("ppg-exit-cancel"));
  auto* exit = ppgButton(ppgText(l10n_, kExit), "filled", dialog);
  exit->setObjectName(QStringLiteral("ppg-exit-confirm"));
  exit->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;padding:0 18px;}")
                          .arg(cssColor(SmColors::red)));
  buttons->addWidget(cancel);
  buttons->addWidget(exit);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(exit, &QPushButton::clicked, dialog, &QDialog::accept);
  // Both buttons and the Escape key end in finished, so the pointer is cleared here for each of
  // them. Deletion is deferred because the dialog is still emitting this signal.
  QObject::connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
    exitDialog_ = nullptr;
    dialog->deleteLater();
    if (result == QDialog::Accepted) runPpgExit(this);
  });
  // Returns at once, so the measurement's timers go on in the same event loop while the question
  // is open.
  dialog->open();
}

void PpgMeasureScreen::placeLayouts() {
  const bool wide = panels_->width() >= kPpgMeasureWideLayoutWidth;
  // The layout is touched only when the width crosses the limit, not on each resize event.
  if (wide != sideBySide_) {
    sideBySide_ = wide;
    panelsLayout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panels_->setObjectName(wide ? QStringLiteral("ppg-motion-wide-layout")
                                : QStringLiteral("ppg-motion-stacked-layout"));
  }
}

void PpgMeasureScreen::placeMeasureButton() {
  measureButton_->adjustSize();
  // A hint of 150 gives 174 and is raised to the minimum of 200; in a page 1000 wide the left edge
  // is then at 1000 - 200 - 28 = 772.
  const QSize size(std::max(measureButton_->sizeHint().width() + 24, 200), 52);
  measureButton_->setGeometry(width() - size.width() - 28, height() - size.height() - 24,
                              size.width(), size.height());
  // Keeps the button above the scrolling body, which fills the same area.
  measureButton_->raise();
}

bool PpgMeasureScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == panels_) placeLayouts();
    if (watched == motionPanel_) {
      // The selector's room is the panel's inner width; squeezed below 260 it stands upright.
      const int available = motionPanel_->width() - 2 * kPanelPadding;
      // A panel 300 wide leaves 300 - 44 = 256 and turns the selector upright. Large text does the
      // same however wide the panel is.
      const bool vertical = available < kPpgSelectorVerticalBelow ||
                            sermeTextScaleFactor() > kSermeSubtitleMaxTextScale;
      // Acts only on a real change, since the new height can resize the panel and bring another
      // event here.
      if (vertical != selectorVertical_) {
        selectorVertical_ = vertical;
        selectorLayout_->setDirection(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        if (vertical) {
          // Room for three buttons of at least 36 pixels and two gaps of 4, which need 116.
          selector_->setFixedHeight(kSelectorVerticalHeight);
        } else {
          // A fixed height sets both the minimum and the maximum, so both have to be released when
          // the row lies flat again.
          selector_->setMinimumHeight(0);
          selector_->setMaximumHeight(QWIDGETSIZE_MAX);
        }
      }
    }
  }
  // Passed on to the base class, so the watched widgets still handle their own events.
  return QWidget::eventFilter(watched, event);
}

void PpgMeasureScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The button and the message lie outside the page's layout, so they have to be moved by hand;
  // the message only while it is showing.
  placeMeasureButton();
  if (messenger_->isShowing()) messenger_->place(rect());
}

}  // namespace sm
