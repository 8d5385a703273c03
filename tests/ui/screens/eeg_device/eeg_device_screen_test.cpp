// The EEG device screen against simulated headsets behind the real EegBleController, on the
// manual loop in virtual time: the scan button's busy time, the tiles in the controller's order,
// connect and the prepare route, failures, Bluetooth off, the controller borrowed or owned, the
// stage labels, and the screen at two desktop sizes in both languages.
#include "ui/screens/eeg_device/eeg_device_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "support/eeg_controller_doubles.h"
#include "support/manual_event_loop.h"
#include "support/qt/qt_test_support.h"
#include "support/simulated_headset_set.h"
#include "ui/kit/eeg_ble_stage_label.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/eeg_device/eeg_device_parts.h"
#include "ui/shell/eeg_screen_routes.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/serme_theme.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedHeadsetAdvert;
using testing::SimulatedHeadsetOptions;
using testing::SimulatedHeadsetSet;

const char* const kConnectFailed =
    "EEG device connection failed. Check the device power and other BLE app connections.";
const char* const kConnectFailedKo =
    "EEG 장비 연결에 실패했습니다. 장비 전원과 다른 BLE 앱의 연결을 확인해 주세요.";

// A window with a page navigator, three simulated headsets behind a transport of their own, and
// the recording doubles for the objects the controller builds beside itself. The prepare route
// opens a page that records what it was handed.
class EegDeviceScreenTest : public ::testing::Test {
 protected:
  EegDeviceScreenTest() {
    ServiceRegistry::instance().remove<EegBleController>();
    applySermeTheme(&window_, buildSermeLightTheme());  // as the root view does
    previousSink_ = setLogSink([this](const std::string& line) { logs_.push_back(line); });
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new PageNavigator(new QWidget, &window_);
    layout->addWidget(navigator_);
    setEegScreenFactory(EegScreenKind::prepare,
                        [this](const EegScreenArgs& args, QWidget* context) {
                          prepareArgs_.push_back({args.controller.get(), args.draft.get()});
                          auto* page = new QWidget(context);
                          page->setObjectName(QStringLiteral("test-prepare-page"));
                          return page;
                        });
  }
  ~EegDeviceScreenTest() override {
    closeScreen();
    window_.hide();
    loop_.advanceBy(60s);
    ServiceRegistry::instance().remove<EegBleController>();
    loop_.advanceBy(60s);
    setEegScreenFactory(EegScreenKind::prepare, {});
    setLogSink(previousSink_);
  }

  EegBleController::Collaborators collaborators() {
    auto c = doubles_.collaborators(transport_);
    c.language = {};  // the screen's own language
    return c;
  }

  EegDeviceScreen* open(AppLanguage language = AppLanguage::en, QSize size = QSize(1440, 900)) {
    setViewLanguage(&window_, language);
    window_.resize(size);
    window_.show();
    screen_ = new EegDeviceScreen(collaborators());
    navigator_->push(screen_);
    settle();
    return screen_;
  }
  void closeScreen() {
    if (screen_ == nullptr) return;
    navigator_->popPage(screen_);
    settle();
    screen_ = nullptr;
  }
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  void advance(Micros by) {
    loop_.advanceBy(by);
    settle();
  }

  DeviceScreenButton* scanButton() const {
    return screen_->findChild<DeviceScreenButton*>(QStringLiteral("eeg-scan-button"));
  }
  void clickScan() {
    QTest::mouseClick(scanButton(), Qt::LeftButton);
    loop_.runUntilIdle();
  }
  std::vector<EegDeviceTile*> tiles() const {
    auto found = screen_->findChildren<EegDeviceTile*>();
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) {
      return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    return {found.begin(), found.end()};
  }
  static QString textOf(QWidget* tile, const char* key) {
    return tile->findChild<QLabel*>(QLatin1String(key))->text();
  }
  // Scans for the whole scan period, then connects the tile of this headset.
  void scanAndConnect(std::size_t headset) {
    clickScan();
    advance(10s);
    const QString key = QStringLiteral("eeg-connect-") +
                        QString::fromStdString(headsets_->headset(headset).deviceId());
    auto* connect = screen_->findChild<DeviceScreenButton*>(key);
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    loop_.runUntilIdle();
  }

  testing::ManualEventLoop loop_;
  testing::EegControllerDoubles doubles_;
  std::shared_ptr<SimulatedHeadsetSet> headsets_ = std::make_shared<SimulatedHeadsetSet>(
      SimulatedHeadsetOptions{},
      std::vector<SimulatedHeadsetAdvert>{{std::string("Sermelique EEG 01"), -61},
                                          {std::string("  Sermelique EEG 02 "), -52},
                                          {std::string("Sermelique EEG 03"), std::nullopt}});
  std::shared_ptr<PluginBleTransport> transport_ = std::make_shared<PluginBleTransport>(headsets_);
  QWidget window_;
  PageNavigator* navigator_;
  EegDeviceScreen* screen_ = nullptr;
  // What each prepare route was handed (not held: the screen decides how long those live).
  struct Handed {
    EegBleController* controller;
    EegSessionDraft* draft;
  };
  std::vector<Handed> prepareArgs_;
  std::vector<std::string> logs_;
  LogSink previousSink_;
};

TEST_F(EegDeviceScreenTest, ScanStaysBusyForTheWholeScanAndListsTheHeadsetsStrongestFirst) {
  open();
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scan for devices"));
  EXPECT_NE(screen_->findChild<QWidget*>(QStringLiteral("eeg-device-empty-state")), nullptr);

  clickScan();
  loop_.advanceBy(50ms);  // the adapter's state is read first
  EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::scanning);
  // Nothing found yet: the empty state's "Scan again" is enabled but starts nothing.
  auto* again = screen_->findChild<DeviceScreenButton*>(QStringLiteral("eeg-scan-again-button"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isEnabled());
  QTest::mouseClick(again, Qt::LeftButton);
  loop_.runUntilIdle();
  for (Micros step : {0s, 4s, 5s}) {  // at about 0, 4 and 9 s of the 10 s scan
    advance(step);
    EXPECT_EQ(scanButton()->label(), QStringLiteral("Scanning…")) << step.count();
    EXPECT_FALSE(scanButton()->isEnabled()) << step.count();
  }
  advance(1050ms);  // the scan period has passed
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scan for devices"));
  EXPECT_TRUE(scanButton()->isEnabled());

  // Tiles in the controller's order: strongest first, a headset without RSSI last; the
  // foreign devices of the adapter are not headsets and are not listed.
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 3U);
  const struct {
    const char* name;
    const char* detail;
  } expected[] = {{"Sermelique EEG 02", "C0:FF:EE:00:00:02 · RSSI -52"},
                  {"Sermelique EEG 01", "C0:FF:EE:00:00:01 · RSSI -61"},
                  {"Sermelique EEG 03", "C0:FF:EE:00:00:03 · RSSI -"}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(textOf(shown[i], "eeg-device-name"), QString::fromUtf8(expected[i].name)) << i;
    EXPECT_EQ(textOf(shown[i], "eeg-device-detail"), QString::fromUtf8(expected[i].detail)) << i;
    EXPECT_EQ(shown[i]->connectButton()->label(), QStringLiteral("Connect"));
    EXPECT_TRUE(shown[i]->connectButton()->isEnabled());
    EXPECT_TRUE(shown[i]->buttonBesideTexts()) << shown[i]->width();
  }
  EXPECT_EQ(screen_->findChild<QWidget*>(QStringLiteral("eeg-device-empty-state")), nullptr);
}

TEST(EegDeviceTileTextTest, NamesFallBackWhenBlankAndAMissingRssiReadsDash) {
  const struct {
    std::optional<std::string> name;
    std::optional<int> rssi;
    AppLanguage language;
    const char* shownName;
    const char* detail;
  } cases[] = {
      {std::string("Sermelique EEG 01"), -52, AppLanguage::en, "Sermelique EEG 01",
       "AA · RSSI -52"},
      {std::string("  Headset  "), 0, AppLanguage::en, "Headset", "AA · RSSI 0"},
      {std::string("   "), std::nullopt, AppLanguage::en, "Unnamed EEG device", "AA · RSSI -"},
      {std::nullopt, -90, AppLanguage::en, "Unnamed EEG device", "AA · RSSI -90"},
      {std::nullopt, std::nullopt, AppLanguage::ko, "이름 없는 EEG 장비", "AA · RSSI -"},
  };
  for (const auto& c : cases) {
    const BleDiscoveredDevice device{"AA", c.name, c.rssi};
    EXPECT_EQ(eegDeviceTileName(device, AppL10n::of(c.language)), QString::fromUtf8(c.shownName));
    EXPECT_EQ(eegDeviceTileDetail(device), QString::fromUtf8(c.detail));
  }
}

TEST_F(EegDeviceScreenTest, WithBluetoothOffTheScanShowsNoMessageAndHoldsTheButtonFourSeconds) {
  headsets_->setAvailability(BleAvailability::poweredOff);
  open();
  loop_.runUntilIdle();
  clickScan();
  loop_.advanceBy(50ms);
  EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::error);
  EXPECT_FALSE(screen_->controller()->errorMessage().get().empty());
  EXPECT_FALSE(screen_->messenger()->isShowing());
  EXPECT_NE(screen_->findChild<QWidget*>(QStringLiteral("eeg-device-empty-state")), nullptr);
  advance(3850ms);
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scanning…"));
  EXPECT_FALSE(scanButton()->isEnabled());
  advance(150ms);
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scan for devices"));
  EXPECT_TRUE(scanButton()->isEnabled());

  // The error stage allows a scan: once Bluetooth is back, the next request scans.
  headsets_->setAvailability(BleAvailability::poweredOn);
  loop_.runUntilIdle();
  clickScan();
  loop_.advanceBy(50ms);
  EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::scanning);
  EXPECT_FALSE(screen_->messenger()->isShowing());
}

TEST_F(EegDeviceScreenTest, ConnectPushesThePrepareRouteWithTheControllerAndTheOneDraft) {
  open();
  scanAndConnect(1);
  for (EegDeviceTile* tile : tiles()) {
    EXPECT_EQ(tile->connectButton()->label(), QStringLiteral("Connecting"));
    EXPECT_FALSE(tile->connectButton()->isEnabled());
  }
  advance(5s);
  EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::ready);
  ASSERT_EQ(navigator_->depth(), 3);
  EXPECT_NE(navigator_->top()->findChild<QWidget*>(QStringLiteral("test-prepare-page")), nullptr);
  ASSERT_EQ(prepareArgs_.size(), 1U);
  EXPECT_EQ(prepareArgs_[0].controller, screen_->controller().get());
  EXPECT_EQ(prepareArgs_[0].draft, screen_->draft().get());
  EXPECT_TRUE(headsets_->headset(1).isConnected());
  // The prepare screen is on the stack: no scan or second connect starts from here.
  EXPECT_TRUE(screen_->isConnecting());
  EXPECT_FALSE(scanButton()->isEnabled());

  // Back on the device screen the headset stays connected; Connect on any tile opens the
  // prepare screen again for it, with the same draft.
  navigator_->pop();
  advance(0s);
  EXPECT_FALSE(screen_->isConnecting());
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scan for devices"));
  EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::ready);
  QTest::mouseClick(tiles()[2]->connectButton(), Qt::LeftButton);
  advance(1s);
  ASSERT_EQ(navigator_->depth(), 3);
  ASSERT_EQ(prepareArgs_.size(), 2U);
  EXPECT_EQ(prepareArgs_[1].draft, prepareArgs_[0].draft);
  EXPECT_EQ(screen_->controller()->selectedDevice().get()->deviceId,
            headsets_->headset(1).deviceId());
}

TEST_F(EegDeviceScreenTest, AConnectFailingThreeTimesShowsTheControllersSentenceAndCause) {
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    SCOPED_TRACE(language == AppLanguage::en ? "English" : "Korean");
    headsets_->headset(0).failCalls(
        testing::BleOperation::connect,
        BleError(BleErrorCode::connectFailed, std::string("Simulated connection failure")), 3);
    open(language);
    scanAndConnect(0);
    for (int step = 0; step < 100 && screen_->isConnecting(); ++step) advance(100ms);
    EXPECT_EQ(screen_->controller()->stage().get(), EegBleStage::error);
    EXPECT_EQ(navigator_->depth(), 2);  // no prepare route
    ASSERT_TRUE(screen_->messenger()->isShowing());
    const QString text = screen_->messenger()->currentText();
    const QString sentence =
        QString::fromUtf8(language == AppLanguage::en ? kConnectFailed : kConnectFailedKo);
    EXPECT_TRUE(text.startsWith(sentence + QStringLiteral("\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Simulated connection failure")))
        << text.toStdString();
    EXPECT_FALSE(screen_->isConnecting());
    for (EegDeviceTile* tile : tiles()) EXPECT_TRUE(tile->connectButton()->isEnabled());
    closeScreen();
    loop_.advanceBy(30s);
  }
  EXPECT_TRUE(prepareArgs_.empty());
}

TEST_F(EegDeviceScreenTest, ABorrowedControllerSurvivesTheScreenAndAnOwnedOneIsShutDownAndRemoved) {
  // Owned: built and registered by the screen; closing the screen disconnects the headset and
  // takes the controller out of the registry. A scan hold still running finds no screen.
  open();
  EXPECT_TRUE(screen_->ownsController());
  EXPECT_EQ(ServiceRegistry::instance().find<EegBleController>(), screen_->controller());
  scanAndConnect(0);
  advance(5s);
  navigator_->pop();  // leave the prepare page
  advance(0s);
  ASSERT_TRUE(headsets_->headset(0).isConnected());
  clickScan();  // nothing to scan while connected, but the button holds its 4 s
  EXPECT_EQ(scanButton()->label(), QStringLiteral("Scanning…"));
  std::weak_ptr<EegBleController> owned = screen_->controller();
  closeScreen();
  EXPECT_EQ(ServiceRegistry::instance().find<EegBleController>(), nullptr);
  advance(30s);
  EXPECT_FALSE(headsets_->headset(0).isConnected());
  EXPECT_TRUE(owned.expired());

  // Borrowed: the registered controller stays registered and connected.
  auto registered = EegBleController::create(doubles_.collaborators(transport_));
  ServiceRegistry::instance().put(registered);
  open();
  EXPECT_FALSE(screen_->ownsController());
  EXPECT_EQ(screen_->controller(), registered);
  scanAndConnect(2);
  advance(5s);
  ASSERT_TRUE(headsets_->headset(2).isConnected());
  closeScreen();
  advance(30s);
  EXPECT_EQ(ServiceRegistry::instance().find<EegBleController>(), registered);
  EXPECT_TRUE(headsets_->headset(2).isConnected());
  EXPECT_EQ(registered->stage().get(), EegBleStage::ready);
}

TEST(EegBleStageLabelTest, EveryStageHasItsLabelInBothLanguages) {
  const struct {
    EegBleStage stage;
    const char* en;
    const char* ko;
  } cases[] = {
      {EegBleStage::idle, "Waiting", "대기"},
      {EegBleStage::scanning, "Scanning", "검색 중"},
      {EegBleStage::connecting, "Connecting", "연결 중"},
      {EegBleStage::discovering, "Checking services", "서비스 확인"},
      {EegBleStage::subscribing, "Subscribing", "구독 중"},
      {EegBleStage::ready, "Connected", "연결됨"},
      {EegBleStage::starting, "Starting stream", "수신 시작"},
      {EegBleStage::streaming, "Streaming", "수신 중"},
      {EegBleStage::stopping, "Stopping", "중지 중"},
      {EegBleStage::disconnecting, "Disconnecting", "연결 해제 중"},
      {EegBleStage::reconnecting, "Reconnecting", "다시 연결 중"},
      {EegBleStage::stalled, "No data", "수신 없음"},
      {EegBleStage::error, "Error", "오류"},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kEegBleStageCount));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].stage), i);  // in the declared order
    EXPECT_EQ(eegBleStageLabel(cases[i].stage, AppL10n::of(AppLanguage::en)),
              QString::fromUtf8(cases[i].en));
    EXPECT_EQ(eegBleStageLabel(cases[i].stage, AppL10n::of(AppLanguage::ko)),
              QString::fromUtf8(cases[i].ko));
  }
}

class EegDeviceScreenShotTest : public EegDeviceScreenTest,
                                public ::testing::WithParamInterface<AppLanguage> {};

TEST_P(EegDeviceScreenShotTest, ThreeHeadsetsAtTwoDesktopSizes) {
  const bool korean = GetParam() == AppLanguage::ko;
  for (QSize size : {QSize(1440, 900), QSize(1280, 720)}) {
    open(GetParam(), size);
    clickScan();
    advance(10500ms);  // the whole scan
    ASSERT_EQ(tiles().size(), 3U);
    EXPECT_TRUE(screen_->panelsSideBySide()) << size.width();
    auto* devicePanel = screen_->findChild<QWidget*>(QStringLiteral("eeg-device-panel"));
    auto* guidePanel = screen_->findChild<QWidget*>(QStringLiteral("eeg-guide-panel"));
    EXPECT_NEAR(static_cast<double>(devicePanel->width()) / guidePanel->width(), 7.0 / 4.0, 0.05);
    EXPECT_EQ(scanButton()->label(),
              korean ? QStringLiteral("장비 검색") : QStringLiteral("Scan for devices"));
    testing::saveScreenshot(&window_, QStringLiteral("eeg-device-%1-%2x%3")
                                          .arg(korean ? QStringLiteral("ko") : QStringLiteral("en"))
                                          .arg(size.width())
                                          .arg(size.height()));
    closeScreen();
    loop_.advanceBy(30s);
  }
  // Narrower than the side-by-side width the guide panel stands below the device panel, and a
  // narrow tile puts its button under the texts.
  open(GetParam(), QSize(900, 900));
  clickScan();
  advance(10500ms);
  EXPECT_FALSE(screen_->panelsSideBySide());
  testing::saveScreenshot(&window_, QStringLiteral("eeg-device-%1-900x900")
                                        .arg(korean ? QStringLiteral("ko") : QStringLiteral("en")));
  window_.resize(480, 900);
  settle();
  ASSERT_FALSE(tiles().empty());
  EXPECT_LT(tiles()[0]->width(), kEegDeviceTileRowMinWidth);
  EXPECT_FALSE(tiles()[0]->buttonBesideTexts());
}

INSTANTIATE_TEST_SUITE_P(Languages, EegDeviceScreenShotTest,
                         ::testing::Values(AppLanguage::en, AppLanguage::ko), [](const auto& info) {
                           return info.param == AppLanguage::en ? "English" : "Korean";
                         });

}  // namespace
}  // namespace sm
