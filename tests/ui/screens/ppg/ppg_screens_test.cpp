// The PPG connect and measure screens driven as a person uses them, against the simulated sensor
// of the simulated-device build (the headset set with its PPG sensor as the platform client), in
// virtual time on the manual loop; files go to a temporary documents folder.
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "platform/qt/desktop_window_manager.h"
#include "support/manual_event_loop.h"
#include "support/qt/qt_test_support.h"
#include "support/qt/recording_desktop_window_manager.h"
#include "support/simulated_headset_set.h"
#include "support/temp_dir.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_ui.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/ppg/ppg_connect_screen.h"
#include "ui/screens/ppg/ppg_line_chart.h"
#include "ui/screens/ppg/ppg_measure_screen.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/serme_theme.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BleOperation;
using testing::SimulatedHeadsetAdvert;
using testing::SimulatedHeadsetOptions;
using testing::SimulatedHeadsetSet;
using testing::SimulatedPpgSensor;
using testing::SimulatedPpgSensorOptions;

const AppL10n kEnglish(AppLanguage::en);
const AppL10n kKorean(AppLanguage::ko);

// A file that cannot be opened gives an empty list, because the first getline already fails;
// callers see no difference between a missing and an empty file.
std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The data rows of a PPG CSV: the lines after the column header.
std::size_t dataRowsOf(const fs::path& file) {
  // The header is taken to be the first line holding both "PPG" and a comma, so lines before it
  // are not counted. With the header at index 3 of 10 lines the result is 10 - 3 - 1 = 6. A file
  // without such a line gives 0, the same as a recording with no rows.
  const auto lines = linesOf(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("PPG") != std::string::npos && lines[i].find(',') != std::string::npos)
      return lines.size() - i - 1;
  }
  return 0;
}

// Puts the process-wide services (folders, IO executor, window manager, BLE client, application
// closer) on test doubles for the length of one test. The screens reach the simulated sensor
// through the installed platform client, and nothing moves in virtual time unless a test calls
// advance() or the destructor runs.
class PpgScreensTest : public ::testing::Test {
 protected:
  PpgScreensTest() {
    // A controller still registered from before would be found instead of one built on this test's
    // client.
    ServiceRegistry::instance().remove<BleController>();
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    // The tests read files right after moving virtual time, and a real worker thread would not
    // keep step with that.
    Executors::setIo(std::make_shared<InlineExecutor>());
    DesktopWindowManager::install(wm_);
    PluginBleTransport::installPlatformClient(set_);
    // Counts the requests instead of ending the test process. The lambda holds this, so the
    // destructor has to clear it.
    setPpgApplicationCloser([this] { ++closeRequests_; });
  }
  ~PpgScreensTest() override {
    // The order matters: the screens go first, while the controller and the sensor still exist.
    // The second of virtual time lets their pending work end before the controller is removed, and
    // the next one does the same for the controller's own work before the client is taken away.
    window_.reset();
    loop_.advanceBy(1s);
    setPpgApplicationCloser({});
    setFileFaultHook({});
    ServiceRegistry::instance().remove<BleController>();
    loop_.advanceBy(1s);
    PluginBleTransport::installPlatformClient(nullptr);
    DesktopWindowManager::install(nullptr);
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
  }

  // Builds a fresh window and returns the connect screen, which lives in the navigator's pages:
  // the pointer must not be used after window_ is reset. Language and theme are set on the window
  // before the pages are made, so that the pages find them from the start.
  BleDeviceScreenNew* openConnectScreen(const AppL10n& l10n, QSize size = {1440, 900}) {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("ppg-test-window"));
    setViewLanguage(window_.get(), l10n.language());
    applySermeTheme(window_.get(), buildSermeLightTheme());
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The plain widget is the root page, so the connect screen sits at depth 2 and the measure
    // screen at depth 3.
    navigator_ = new PageNavigator(new QWidget, window_.get());
    layout->addWidget(navigator_);
    auto* screen = new BleDeviceScreenNew(l10n);
    navigator_->push(screen);
    window_->resize(size);
    window_->show();
    settle();
    return screen;
  }
  // Widgets released with deleteLater() stay alive through processEvents() when no event loop is
  // running, so their deletion is sent by hand. The second pass handles what those deletions
  // posted in turn.
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  // Virtual time in small steps, with Qt's own events between them.
  void advance(Micros duration) {
    // One large jump would fire many timers with no layout, paint or queued call between them. The
    // last step is cut to what is left: 50 ms runs as 20, 20 and 10. A zero duration takes no step
    // but still settles.
    const Micros step = 20ms;
    for (Micros done{0}; done < duration; done += step) {
      loop_.advanceBy(std::min(step, duration - done));
      QCoreApplication::processEvents();
    }
    settle();
  }
  // The assertion leaves this helper and not the calling test, which goes on after a null widget
  // with a failure recorded. No virtual time passes here, so a test can look at the state between
  // a press and its result.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
    settle();
  }
  // Searches the whole tree below the window and gives null when no child has both this name and
  // the type T. It needs an open window.
  template <class T = QWidget>
  T* find(const QString& name) const {
    return window_->findChild<T*>(name);
  }
  // Null while another page is on top, which is how the tests tell that a connect has not led on
  // to the measure screen.
  PpgMeasureScreen* measureScreen() const {
    return qobject_cast<PpgMeasureScreen*>(navigator_->top());
  }
  // Connect screen → scan → the sensor → Connect → the measure screen.
  PpgMeasureScreen* openMeasureScreen(const AppL10n& l10n) {
    BleDeviceScreenNew* screen = openConnectScreen(l10n);
    click(screen->scanButton());
    advance(200ms);
    // Without this check a scan that found nothing would index an empty list. Callers assert on
    // the null, which also stands for a connect that did not finish within the second.
    if (screen->tiles().empty()) return nullptr;
    click(screen->tiles()[0]->connectButton());
    advance(1s);
    return measureScreen();
  }
  // An empty path stands for no folder, no CSV or more than one, so asserting that the result is
  // not empty also catches a stray second recording. The ".session.json" files beside the CSV have
  // the extension ".json" and are passed over.
  fs::path onlyCsv() const {
    std::vector<fs::path> found;
    const fs::path folder = dir_.path() / "Documents" / "Sermelique" / "PPG-MOTION";
    if (!fs::exists(folder)) return {};
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".csv") found.push_back(entry.path());
    }
    return found.size() == 1 ? found[0] : fs::path();
  }
  // Empty when nothing is showing, so that the text of a message already gone is not taken for a
  // current one.
  QString messageText(SmMessenger* messenger) const {
    return messenger->isShowing() ? messenger->currentText() : QString();
  }

  // Declared first so that it is destroyed last, after the simulated devices and the window
  // manager.
  testing::ManualEventLoop loop_;
  testing::TempDir dir_;
  std::shared_ptr<testing::RecordingDesktopWindowManager> wm_ =
      std::make_shared<testing::RecordingDesktopWindowManager>();
  // The EEG headset is advertised next to the PPG sensor so that the scan test can show that the
  // list leaves it out.
  std::shared_ptr<SimulatedHeadsetSet> set_ = std::make_shared<SimulatedHeadsetSet>(
      SimulatedHeadsetOptions{},
      std::vector<SimulatedHeadsetAdvert>{{std::string("Sermelique EEG 01"), -52}},
      SimulatedPpgSensorOptions{});
  // Refers into the object held by set_, so it must stay declared after it.
  SimulatedPpgSensor& sensor_ = *set_->ppgSensor();
  std::unique_ptr<QWidget> window_;
  // Owned by the window through Qt's parent link. It dangles from window_.reset() until the next
  // openConnectScreen().
  PageNavigator* navigator_ = nullptr;
  int closeRequests_ = 0;
};

// The walk runs once per language against one sensor, so each pass must end with the sensor
// disconnected.
TEST_F(PpgScreensTest, ScanListsTheSensorOnceAndConnectOpensTheMeasureScreenOnTheSameController) {
  for (const AppL10n* l10n : {&kEnglish, &kKorean}) {
    const bool ko = l10n->isKorean();
    const QString lang = ko ? QStringLiteral("ko") : QStringLiteral("en");
    BleDeviceScreenNew* screen = openConnectScreen(*l10n);
    EXPECT_NE(find(QStringLiteral("ppg-device-empty")), nullptr) << "no device before a scan";
    testing::saveScreenshot(window_.get(), QStringLiteral("ppg-connect-empty-") + lang);

    // Makes the count of startScan calls below start from zero, without the scan of the previous
    // language.
    sensor_.clearCallLog();
    click(screen->scanButton());
    click(screen->scanButton());  // pressed again within the hold: no second scan
    EXPECT_EQ(screen->scanButton()->text(),
              ko ? QStringLiteral("검색 중…") : QStringLiteral("Scanning…"));
    EXPECT_FALSE(screen->scanButton()->isEnabled());
    advance(200ms);
    EXPECT_EQ(sensor_.callCount(BleOperation::startScan), 1);
    ASSERT_EQ(screen->tiles().size(), 1U) << "the EEG headset and unnamed devices stay out";
    EXPECT_EQ(screen->tiles()[0]->nameLabel()->text(), QStringLiteral("SERMELIQUE-PPG 01"));
    testing::saveScreenshot(window_.get(), QStringLiteral("ppg-connect-found-") + lang);
    // Together with the 200 ms above this is past the hold, which began at the first press.
    advance(kPpgScanButtonHold);
    EXPECT_TRUE(screen->scanButton()->isEnabled()) << "the button comes back after 4 s";
    EXPECT_TRUE(sensor_.isScanning()) << "while the scan goes on";

    click(screen->tiles()[0]->connectButton());
    // Checked before virtual time moves: the click has only run Qt events, so the connect is still
    // under way and both buttons must be locked.
    EXPECT_TRUE(screen->connecting());
    ASSERT_EQ(screen->tiles().size(), 1U);
    EXPECT_EQ(screen->tiles()[0]->connectButton()->text(),
              ko ? QStringLiteral("연결 중") : QStringLiteral("Connecting"));
    EXPECT_FALSE(screen->tiles()[0]->connectButton()->isEnabled());
    EXPECT_FALSE(screen->scanButton()->isEnabled());
    advance(1s);
    EXPECT_FALSE(screen->connecting());
    PpgMeasureScreen* measure = measureScreen();
    ASSERT_NE(measure, nullptr);
    EXPECT_EQ(navigator_->depth(), 3) << "the connect screen stays below";
    EXPECT_TRUE(sensor_.isConnected());
    // The registry must hold the very controller that made the link, or the measure screen would
    // get one that is not connected.
    EXPECT_EQ(screen->controller(), ServiceRegistry::instance().find<BleController>());
    EXPECT_TRUE(screen->controller()->isReady().get());

    // Leave for the next language: the link goes with the controller.
    window_.reset();
    ServiceRegistry::instance().remove<BleController>();
    advance(1s);
    // An assertion rather than an expectation, since a sensor still connected would spoil the next
    // pass.
    ASSERT_FALSE(sensor_.isConnected());
  }
}

TEST_F(PpgScreensTest, AFailedConnectShowsThePreparationMessageAndLeavesTheListUsable) {
  BleDeviceScreenNew* screen = openConnectScreen(kEnglish);
  click(screen->scanButton());
  advance(200ms);
  ASSERT_EQ(screen->tiles().size(), 1U);
  // Set after the scan, so the list fills normally. The second connect below succeeds without a
  // reset, so this failure has to cover the first attempt alone.
  sensor_.failCalls(BleOperation::connect,
                    BleError(BleErrorCode::connectFailed, std::string("Simulated failure")));
  click(screen->tiles()[0]->connectButton());
  advance(1s);
  EXPECT_EQ(messageText(screen->messenger()),
            QStringLiteral("Could not finish preparing the device connection. Check the device "
                           "and try again."));
  EXPECT_FALSE(screen->connecting());
  // The failed attempt must leave the connect screen on top, with its tile kept and usable without
  // a new scan.
  EXPECT_EQ(navigator_->top(), screen);
  ASSERT_EQ(screen->tiles().size(), 1U);
  EXPECT_TRUE(screen->tiles()[0]->connectButton()->isEnabled());
  EXPECT_EQ(screen->tiles()[0]->connectButton()->text(), QStringLiteral("Connect"));

  // Connect again: it works this time.
  click(screen->tiles()[0]->connectButton());
  advance(1s);
  EXPECT_NE(measureScreen(), nullptr);
}

TEST_F(PpgScreensTest, PanelsStandSideBySideFrom980AndATileKeepsItsButtonOnTheRowFrom460) {
  BleDeviceScreenNew* screen = openConnectScreen(kEnglish);
  auto* panels = find(QStringLiteral("ppg-connect-panels"));
  ASSERT_NE(panels, nullptr);
  // The widths go up and come down again, so the layout has to switch in both directions. The
  // expected side is worked out from the panels' own width, because the margins make that smaller
  // than the window's.
  for (int width : {700, 1000, 1100, 1440, 900}) {
    window_->resize(width, 900);
    settle();
    EXPECT_EQ(screen->panelsSideBySide(), panels->width() >= kPpgConnectWideLayoutWidth) << width;
  }
  window_->resize(1440, 900);
  settle();
  EXPECT_TRUE(screen->panelsSideBySide());

  // With both optional values missing the tile has no advertised name to show and must fall back
  // to the general one.
  PpgDeviceTile tile(kEnglish, PpgFoundDevice{"D0:0D:00:00:00:02", std::nullopt, std::nullopt},
                     false);
  EXPECT_EQ(tile.nameLabel()->text(), QStringLiteral("Unnamed Sermelique device"));
  tile.show();
  // 459 and 460 stand on either side of the limit; 300 then checks that a button already on the
  // row moves back below the texts.
  for (const auto& [width, beside] : {std::pair{459, false}, {460, true}, {300, false}}) {
    tile.resize(width, 130);
    settle();
    EXPECT_EQ(tile.buttonBesideTexts(), beside) << width;
  }
}

TEST_F(PpgScreensTest, MeasurePanelsStandSideBySideFrom980AndTheSelectorStandsUpForLargeText) {
  PpgMeasureScreen* screen = openMeasureScreen(kEnglish);
  ASSERT_NE(screen, nullptr);
  auto* motionPanel = find(QStringLiteral("motion-chart-panel"));
  ASSERT_NE(motionPanel, nullptr);
  for (int width : {1440, 700, 1100, 820}) {
    window_->resize(width, 900);
    settle();
    // Read again for each width: the chart panel itself is kept, but it moves to a different
    // parent when the layout changes between wide and stacked.
    QWidget* panels = motionPanel->parentWidget();
    EXPECT_EQ(screen->panelsSideBySide(), panels->width() >= kPpgMeasureWideLayoutWidth) << width;
    EXPECT_EQ(panels->objectName(), screen->panelsSideBySide()
                                        ? QStringLiteral("ppg-motion-wide-layout")
                                        : QStringLiteral("ppg-motion-stacked-layout"));
    // The selector goes by the width of its own panel less 44, not by the window. A narrower
    // window can therefore give it more room, once the stacked layout hands the panel the full
    // row.
    EXPECT_EQ(screen->selectorVertical(), motionPanel->width() - 44 < kPpgSelectorVerticalBelow)
        << width;
  }
  // Still lying flat at 820, so the upright selector below comes from the text size and not from
  // the width.
  EXPECT_FALSE(screen->selectorVertical());
  // Large text stands it upright at any width.
  setSermeTextScaleFactor(1.4);
  window_->resize(1440, 900);
  settle();
  EXPECT_TRUE(screen->selectorVertical());
  // The scale is not tied to this window and would carry over into later tests.
  setSermeTextScaleFactor(1);
  window_->resize(820, 900);
  settle();
  testing::saveScreenshot(window_.get(), QStringLiteral("ppg-measure-stacked-en"));
}

TEST_F(PpgScreensTest, ARecordingWritesEveryRowTheChartsAdvanceAndTheBatteryShows) {
  for (const AppL10n* l10n : {&kEnglish, &kKorean}) {
    const bool ko = l10n->isKorean();
    const QString lang = ko ? QStringLiteral("ko") : QStringLiteral("en");
    PpgMeasureScreen* screen = openMeasureScreen(*l10n);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->measureButton()->text(),
              ko ? QStringLiteral("측정 시작") : QStringLiteral("Start measurement"));
    testing::saveScreenshot(window_.get(), QStringLiteral("ppg-measure-idle-") + lang);

    // The sensor's total runs on across both languages, so the rows are compared with the
    // difference from here.
    const std::int64_t sentBefore = sensor_.samplesSent();
    click(screen->measureButton());
    EXPECT_TRUE(screen->busy());
    EXPECT_EQ(screen->measureButton()->text(),
              ko ? QStringLiteral("측정 준비 중…") : QStringLiteral("Preparing…"));
    // Covers the preparation and leaves enough of the pulse for a heart rate estimate.
    advance(5s);
    ASSERT_TRUE(screen->measuring());
    EXPECT_TRUE(sensor_.isStreaming());
    EXPECT_EQ(screen->measureButton()->text(),
              ko ? QStringLiteral("측정 종료") : QStringLiteral("Stop measurement"));
    EXPECT_GT(screen->heartRate(), 0) << "the sensor's pulse gives an estimate";
    const QImage first = window_->grab().toImage();
    testing::saveScreenshot(window_.get(), QStringLiteral("ppg-measure-recording-1-") + lang);
    advance(1s);
    const QImage second = window_->grab().toImage();
    testing::saveScreenshot(window_.get(), QStringLiteral("ppg-measure-recording-2-") + lang);
    EXPECT_NE(first, second) << "the charts advance";
    // The chart holds a fixed number of points from the start; new ones push out the oldest
    // instead of making the list longer.
    EXPECT_EQ(screen->ppgPoints().size(), static_cast<std::size_t>(kPpgChartPointCount));
    // Six seconds have passed since the press, so the newest point lies beyond 5 s even after the
    // time spent preparing.
    EXPECT_GT(screen->ppgPoints().back().elapsedTime, 5.0);
    EXPECT_EQ(screen->batteryPercent(), 0) << "no reading before the first 10 s tick";
    // Brings the time since the press to 11 s, just past the first battery tick. 87 / 5 = 17.4
    // rounds to 17, which gives 85.
    advance(5s);
    EXPECT_EQ(screen->batteryPercent(), 85) << "the sensor's 87 %, to the nearest 5";

    click(screen->measureButton());
    advance(1s);
    EXPECT_FALSE(screen->measuring());
    EXPECT_FALSE(screen->busy());
    EXPECT_FALSE(sensor_.isStreaming());
    EXPECT_EQ(screen->heartRate(), 0);
    EXPECT_EQ(screen->ppgPoints().back().elapsedTime, 0) << "back to zero points";
    const fs::path csv = onlyCsv();
    ASSERT_FALSE(csv.empty());
    // Every sample the sensor sent while streaming is a row (no gaps on this link).
    const std::int64_t sent = sensor_.samplesSent() - sentBefore;
    // Equality catches both lost and doubled rows, including those still waiting to be written
    // when the stop was pressed.
    EXPECT_EQ(static_cast<std::int64_t>(dataRowsOf(csv)), sent);
    // A floor of 500 rows, so that the equality above cannot pass on an empty or very short
    // recording.
    EXPECT_GT(sent, 10 * 50);
    EXPECT_TRUE(fs::exists(withSuffix(csv, ".session.json")));
    EXPECT_EQ(screen->batteryPercent(), 85) << "the badge keeps its value after the stop";

    window_.reset();
    ServiceRegistry::instance().remove<BleController>();
    advance(1s);
    // onlyCsv() gives an empty path when it finds two recordings, so this one must be gone before
    // the next language.
    fs::remove_all(dir_.path() / "Documents");
    sensor_.clearCallLog();
  }
}

TEST_F(PpgScreensTest, ExitDuringARecordingKeepsEveryRowReceivedBeforeTheExit) {
  PpgMeasureScreen* screen = openMeasureScreen(kEnglish);
  ASSERT_NE(screen, nullptr);
  click(screen->measureButton());
  advance(3s);
  ASSERT_TRUE(screen->measuring());

  // A back request opens the dialog; Cancel changes nothing.
  click(find(QStringLiteral("ppg-measure-back")));
  // The click has returned with the dialog still open, so the screen must show it without blocking
  // in a nested event loop; otherwise the test would hang here.
  ASSERT_NE(screen->exitDialog(), nullptr);
  testing::saveScreenshot(screen->exitDialog(), QStringLiteral("ppg-measure-exit-dialog-en"));
  click(screen->exitDialog()->findChild<QPushButton*>(QStringLiteral("ppg-exit-cancel")));
  advance(500ms);
  EXPECT_TRUE(screen->measuring());
  EXPECT_EQ(navigator_->top(), screen);
  EXPECT_EQ(closeRequests_, 0);

  // Pops from elsewhere are refused too: the app bar's back arrow is the page's own.
  click(find(QStringLiteral("ppg-measure-back")));
  ASSERT_NE(screen->exitDialog(), nullptr);
  // Taken before the confirming click. Samples may still arrive while the exit runs, so the row
  // count is checked as "at least" this many.
  const std::int64_t receivedBeforeExit = sensor_.samplesSent();
  click(screen->exitDialog()->findChild<QPushButton*>(QStringLiteral("ppg-exit-confirm")));
  advance(1s);
  EXPECT_EQ(closeRequests_, 1);
  // The closer of this fixture only counts, so the screen is still alive and its recorder can be
  // asked whether it finished.
  EXPECT_EQ(screen->recorder().state().get(), PpgCsvRecorderState::idle);
  const fs::path csv = onlyCsv();
  ASSERT_FALSE(csv.empty());
  EXPECT_GE(static_cast<std::int64_t>(dataRowsOf(csv)), receivedBeforeExit);
  EXPECT_TRUE(fs::exists(withSuffix(csv, ".session.json")));
  const auto& commands = sensor_.commandsReceived();
  // Guards the index below, since size() - 2 would wrap round on a shorter list. The stream must
  // be switched off before the reboot, and nothing may follow the reboot.
  ASSERT_GE(commands.size(), 2U);
  EXPECT_EQ(commands[commands.size() - 2], "set ppg_enable 0");
  EXPECT_EQ(commands.back(), "reboot");
}

TEST_F(PpgScreensTest, AFailedFileCloseShowsItsErrorAndLeavesTheScreenUsable) {
  PpgMeasureScreen* screen = openMeasureScreen(kEnglish);
  ASSERT_NE(screen, nullptr);
  click(screen->measureButton());
  advance(2s);
  ASSERT_TRUE(screen->measuring());
  // Installed once the recording runs, so that opening the file succeeds and the flush at the stop
  // fails. Other files, such as the session JSON, are still written.
  setFileFaultHook([](FileOperation operation, const fs::path& path) {
    if (operation == FileOperation::flush && path.string().ends_with(".csv"))
      throw FileSystemError("Disk full", path, ENOSPC);
  });
  click(screen->measureButton());
  advance(1s);
  EXPECT_FALSE(screen->busy());
  EXPECT_FALSE(screen->measuring());
  // Only the beginning is compared, because the rest is the text of the error itself.
  EXPECT_TRUE(messageText(screen->messenger())
                  .startsWith(QStringLiteral("Measurement stopped, but the recording file could "
                                             "not be saved completely: FileSystemException")))
      << messageText(screen->messenger()).toStdString();
  EXPECT_TRUE(screen->measureButton()->isEnabled());
  EXPECT_EQ(screen->measureButton()->text(), QStringLiteral("Start measurement"));

  // The next measurement starts afresh in a new file.
  setFileFaultHook({});
  // The hook has to be cleared before this press, or the new recording would meet the same error.
  // Reaching the recording state shows that the recorder is not stuck in its failed close.
  click(screen->measureButton());
  advance(1s);
  EXPECT_TRUE(screen->measuring());
  EXPECT_EQ(screen->recorder().state().get(), PpgCsvRecorderState::recording);
}

TEST_F(PpgScreensTest, AStartWithoutAReadySensorSaysWhyAndStaysIdle) {
  PpgMeasureScreen* screen = openMeasureScreen(kEnglish);
  ASSERT_NE(screen, nullptr);
  // The link drops after the measure screen has opened, so its button can still be pressed; the
  // 200 ms let the controller notice the loss first.
  sensor_.dropLink();
  advance(200ms);
  click(screen->measureButton());
  advance(1s);
  EXPECT_FALSE(screen->measuring());
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(
      messageText(screen->messenger()).startsWith(QStringLiteral("Could not start measurement: ")))
      << messageText(screen->messenger()).toStdString();
  EXPECT_EQ(screen->measureButton()->text(), QStringLiteral("Start measurement"));
}

TEST_F(PpgScreensTest, TheChartStepMovesAtMostThreeRowsAndKeepsTheBacklogAt25) {
  PpgMeasureScreen* screen = openMeasureScreen(kEnglish);
  ASSERT_NE(screen, nullptr);
  // With 40 rows waiting, the oldest 15 are dropped to keep 25, then 3 move to the chart and 22
  // are left. With 10 nothing is dropped and 7 are left; with 2 both move.
  struct Case {
    std::size_t waiting;
    std::size_t moved;
    std::size_t left;
  } cases[] = {{2, 2, 0}, {10, 3, 7}, {40, 3, 22}};
  for (const auto& c : cases) {
    // The screen's own queue, filled in place. No measurement is running, so the direct
    // chartStep() call below is what takes rows from it. Clearing removes what the previous case
    // left.
    std::vector<PpgResampledRow>& rows = screen->displayRows();
    rows.clear();
    for (std::size_t i = 0; i < c.waiting; ++i) {
      rows.push_back({static_cast<std::int64_t>(1000 + i), 1.5, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    }
    const double lastBefore = screen->ppgPoints().back().elapsedTime;
    screen->chartStep();
    EXPECT_EQ(rows.size(), c.left) << c.waiting;
    EXPECT_EQ(screen->ppgPoints().size(), static_cast<std::size_t>(kPpgChartPointCount));
    // The newest point is the last row moved: of the newest 25 when the backlog was cut.
    const std::size_t firstKept = c.waiting > kPpgChartBacklog ? c.waiting - kPpgChartBacklog : 0;
    // Row numbers count steps of 0.02 s. For 40 waiting rows the last one moved is 1000 + 15 + 3 -
    // 1 = 1017, at 20.34 s; for 2 it is 1001, at 20.02 s.
    EXPECT_DOUBLE_EQ(screen->ppgPoints().back().elapsedTime,
                     static_cast<double>(1000 + firstKept + c.moved - 1) * 0.02)
        << c.waiting << " after " << lastBefore;
  }
  // The motion chart follows the chosen sensor from the next row on.
  click(find(QStringLiteral("motion-signal-gyro")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("ppg-motion-title"))->text(),
            QStringLiteral("Gyroscope (°/s)"));
  // The newest motion point must take its x from the second triple, 4, now that the gyroscope is
  // chosen. The point before it came from the earlier rows and keeps the 1 of their first triple.
  screen->displayRows() = {{2000, 1.0, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  screen->chartStep();
  EXPECT_EQ(screen->motionPoints().back().x, 4);
  EXPECT_EQ(screen->motionPoints()[screen->motionPoints().size() - 2].x, 1) << "older points stay";
}

TEST(PpgBatteryBadgeTest, ReadingsRoundToFivesAndTheBarsFollowTheLevel) {
  // 42 and 43 lie on either side of the middle between 40 and 45. 2.5 is exactly halfway and goes
  // up to 5.
  for (const auto& [reading, shown] : {std::pair{42.0, 40}, {43.0, 45}, {100.0, 100}, {2.5, 5}}) {
    EXPECT_EQ(ppgBatteryBadgeValue(reading), shown) << reading;
  }
  // 20, 30 and 95 are the last values of their levels, with the next value one level higher. The
  // step from 20 to 21 goes from no bars straight to two.
  for (const auto& [percent, bars] :
       {std::pair{20, 0}, {21, 2}, {30, 2}, {31, 3}, {55, 4}, {80, 5}, {95, 6}, {96, 7}}) {
    EXPECT_EQ(ppgBatteryBars(percent), bars) << percent;
  }
}

TEST(PpgLineChartTest, TheNaturalSplinePassesThroughEveryPointAndIsStraightOnALine) {
  const std::vector<double> x{0, 1, 2, 3, 4};
  const std::vector<double> line{1, 3, 5, 7, 9};
  const auto straight = naturalSplinePoints(x, line, 4);
  // Five points have four gaps, each split into 4 parts, plus the closing point: 4 * 4 + 1 = 17.
  ASSERT_EQ(straight.size(), 17U);
  // Points on a line have no bend for the spline to follow, so the curve must stay on y = 1 + 2x
  // between them too.
  for (const QPointF& p : straight) EXPECT_NEAR(p.y(), 1 + 2 * p.x(), 1e-9);
  const std::vector<double> bumpy{0, 2, -1, 3, 0};
  const auto curve = naturalSplinePoints(x, bumpy, 4);
  // With 4 parts per gap, input point i comes out at index 4 * i.
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(curve[i * 4].x(), x[i], 1e-12);
    EXPECT_NEAR(curve[i * 4].y(), bumpy[i], 1e-9);
  }
  // Too few points, or x that does not increase, give the points themselves.
  EXPECT_EQ(naturalSplinePoints({0, 1}, {2, 3}, 4).size(), 2U);
  // Two equal x values make a gap of zero width, which a spline would have to divide by.
  EXPECT_EQ(naturalSplinePoints({0, 0, 1}, {2, 3, 4}, 4).size(), 3U);
}

}  // namespace
}  // namespace sm
