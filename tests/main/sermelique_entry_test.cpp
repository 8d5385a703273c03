// The application's root view built by the shared entry, in process, with simulated headsets as
// the platform BLE client: the road the GUI tests drive, on the real Qt loop and in real time.
#include "main/sermelique_entry.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/executor.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/ppg/ppg_ble_controller.h"
#include "l10n/app_locale_controller.h"
#include "platform/qt/desktop_window_manager.h"
#include "support/qt/qt_test_support.h"
#include "support/simulated_headset_set.h"
#include "support/temp_dir.h"
#include "ui/screens/eeg_device/eeg_device_screen.h"
#include "ui/screens/home/sensor_flow_pages.h"
#include "ui/screens/ppg/ppg_connect_screen.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedHeadsetAdvert;
using testing::SimulatedHeadsetOptions;
using testing::SimulatedHeadsetSet;

// A temporary application-support folder, an English system and two simulated headsets as the
// platform client; the window manager, the client and the locale controller go afterwards.
class SermeliqueEntryTest : public ::testing::Test {
 protected:
  // All of this is in place before start() builds the window. The locale controller goes first so
  // that none left by an earlier test decides the language.
  SermeliqueEntryTest() {
    ServiceRegistry::instance().remove<AppLocaleController>();
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
    setSystemLanguageSource([] { return std::string("en_US"); });
    PluginBleTransport::installPlatformClient(headsets_);
  }
  ~SermeliqueEntryTest() override {
    // An EEG device screen left open owns its controller: its shutdown ends on the Qt loop
    // before the next test takes the loop.
    std::weak_ptr<EegBleController> controller =
        ServiceRegistry::instance().find<EegBleController>();
    // Destroying the window releases the screen and its controller while the client and executor
    // are still installed. The weak pointer does not keep the controller alive; it is also empty,
    // and so already expired, when no EEG controller was registered.
    window_.reset();
    EXPECT_TRUE(testing::spinUntil([&] { return controller.expired(); }, 30000));
    setSensorFlowPageFactory(SensorType::eeg, {});
    ServiceRegistry::instance().remove<BleController>();
    PluginBleTransport::installPlatformClient(nullptr);
    DesktopWindowManager::install(nullptr);
    setSystemLanguageSource({});
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
    ServiceRegistry::instance().remove<AppLocaleController>();
  }

  // Runs the loop until the start has finished and the window is visible. The fatal ASSERT macros
  // cannot be used in a function that returns a value, so a start that does not finish gives null,
  // which the tests check themselves.
  MyApp* start() {
    window_ = std::make_unique<QWidget>();
    Future<MyApp*> started = startSermeliqueWindow(*window_);
    EXPECT_TRUE(testing::spinUntil([&] { return started.isDone(); }));
    MyApp* app = started.isDone() ? started.value() : nullptr;
    EXPECT_TRUE(testing::spinUntil([&] { return window_->isVisible(); }));
    return app;
  }

  testing::TempDir dir_;
  // The order here fixes the indexes: headset(0) advertises at -52 and is the stronger, headset(1)
  // at -61. The set also holds a PPG sensor.
  std::shared_ptr<SimulatedHeadsetSet> headsets_ = std::make_shared<SimulatedHeadsetSet>(
      SimulatedHeadsetOptions{},
      std::vector<SimulatedHeadsetAdvert>{{std::string("Sermelique EEG 01"), -52},
                                          {std::string("Sermelique EEG 02"), -61}},
      testing::SimulatedPpgSensorOptions{});
  std::unique_ptr<QWidget> window_;
};

TEST_F(SermeliqueEntryTest, TheHomeScreenShowsAndTheEegCardOpensTheEegRoute) {
  MyApp* app = start();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(window_->objectName(), QStringLiteral("sermelique-main-window"));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Sermelique"));
  // The en ending follows from the en_US system language and the fresh support folder, which holds
  // no stored choice.
  EXPECT_EQ(app->rootKey(), QStringLiteral("sermelique-app-en"));
  auto* title = app->root()->findChild<QLabel*>(QStringLiteral("serme-page-header-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Choose a signal to measure"));
  EXPECT_EQ(&PluginBleTransport::instance()->client(), headsets_.get());

  auto* card = app->root()->findChild<QWidget*>(QStringLiteral("select-eeg"));
  ASSERT_NE(card, nullptr);
  // The click lands in the middle of the card's width, 20 pixels above its bottom edge: on a card
  // 300 high, at y 280.
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier,
                    QPoint(card->width() / 2, card->height() - 20));
  ASSERT_TRUE(testing::spinUntil([&] { return app->navigator()->depth() == 2; }));
  EXPECT_EQ(app->navigator()->top()->objectName(), QStringLiteral("eeg-device-screen"));
  testing::saveScreenshot(window_.get(), QStringLiteral("simulated-build-eeg-route"));
}

TEST_F(SermeliqueEntryTest, TheEegCardAndScanForDevicesListTheSimulatedHeadsetsStrongestFirst) {
  MyApp* app = start();
  ASSERT_NE(app, nullptr);
  window_->resize(1440, 900);
  auto* card = app->root()->findChild<QWidget*>(QStringLiteral("select-eeg"));
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier,
                    QPoint(card->width() / 2, card->height() - 20));
  ASSERT_TRUE(testing::spinUntil([&] { return app->navigator()->depth() == 2; }));
  auto* screen = qobject_cast<EegDeviceScreen*>(app->navigator()->top());
  ASSERT_NE(screen, nullptr);
  // Ownership matters to the teardown: once the window is gone, the fixture waits for this
  // controller to expire.
  EXPECT_TRUE(screen->ownsController());
  EXPECT_EQ(ServiceRegistry::instance().find<EegBleController>(), screen->controller());

  auto* scan = screen->findChild<QPushButton*>(QStringLiteral("eeg-scan-button"));
  ASSERT_NE(scan, nullptr);
  QTest::mouseClick(scan, Qt::LeftButton);
  // Looked up again on every call, because the tiles appear only as the scan finds headsets; until
  // then this gives null, hence the checks before isVisible().
  auto tile = [&](const std::string& id) {
    return screen->findChild<QWidget*>(QStringLiteral("eeg-device-tile-") +
                                       QString::fromStdString(id));
  };
  const std::string first = headsets_->headset(0).deviceId();
  const std::string second = headsets_->headset(1).deviceId();
  ASSERT_TRUE(testing::spinUntil([&] {
    return tile(first) && tile(second) && tile(first)->isVisible() && tile(second)->isVisible();
  }));
  QCoreApplication::processEvents();  // the list's layout
  // Both tops are mapped to the screen, so the comparison holds whatever parents the tiles have. A
  // smaller y is higher up: the headset at -52 must stand above the one at -61.
  EXPECT_LT(tile(first)->mapTo(screen, QPoint()).y(), tile(second)->mapTo(screen, QPoint()).y());
  EXPECT_FALSE(scan->isEnabled());  // the scan runs on
  testing::saveScreenshot(window_.get(), QStringLiteral("simulated-build-eeg-scan"));
}

TEST_F(SermeliqueEntryTest, TheSimulatedHeadsetsScanConnectAndStreamOnTheQtLoop) {
  ASSERT_NE(start(), nullptr);
  auto transport = PluginBleTransport::instance();
  std::vector<std::string> found;
  Subscription scans = transport->scanResults().listen([&](const BleDiscoveredDevice& device) {
    // A device may be reported more than once or without a name, so each name is kept once.
    if (device.name && std::find(found.begin(), found.end(), *device.name) == found.end()) {
      found.push_back(*device.name);
    }
  });
  std::size_t txBytes = 0;
  Subscription values = transport->valueChanges().listen([&](const BleValueEvent& event) {
    // The identifier is lowered before comparing, so its letter case does not matter. Bytes from
    // other characteristics are not counted.
    if (bleLowerCase(event.characteristicId) == EegDeviceProfile::dataCharacteristicUuid) {
      txBytes += event.value.size();
    }
  });
  std::vector<std::size_t> starts;
  // Records the index of each headset that starts streaming, to show which one the command
  // reached.
  Subscription startsSub =
      headsets_->streamingStarts().listen([&](std::size_t index) { starts.push_back(index); });

  Future<void> scan = transport->startScan(this);
  // Three different names: the two EEG headsets and the PPG sensor.
  EXPECT_TRUE(testing::spinUntil([&] { return found.size() >= 3; }));
  EXPECT_TRUE(std::find(found.begin(), found.end(), "Sermelique EEG 02") != found.end());
  transport->stopScan(this);

  const std::string id = headsets_->headset(1).deviceId();
  const std::string uart(EegDeviceProfile::uartServiceUuid);
  // Builds the condition for spinUntil(); the inner lambda keeps its own copy of the future.
  auto done = [](const auto& future) { return [future] { return future.isDone(); }; };
  Future<void> connected = transport->connect(id, 5s);
  ASSERT_TRUE(testing::spinUntil(done(connected)));
  ASSERT_FALSE(connected.hasError());
  // Notifications are switched on before the start command is written, so the stream has a
  // subscriber from its first frame.
  Future<void> subscribed = transport->enableNotifications(
      id, uart, std::string(EegDeviceProfile::dataCharacteristicUuid),
      BleNotificationMode::notification);
  ASSERT_TRUE(testing::spinUntil(done(subscribed)));
  transport->write(id, uart, std::string(EegDeviceProfile::commandCharacteristicUuid),
                   {EegDeviceProfile::startStreamingCommand}, BleWriteType::withoutResponse);
  // Frames come on the loop's real timers: a handful of notifications' worth.
  constexpr std::size_t kSomeFrames = 50 * 33;
  // The threshold is 50 * 33 = 1650 bytes, summed over events, so it does not matter how the data
  // is split among them.
  EXPECT_TRUE(testing::spinUntil([&] { return txBytes >= kSomeFrames; }));
  // Only headset(1) was connected and sent the command, so exactly one start, with index 1, is
  // expected.
  EXPECT_EQ(starts, std::vector<std::size_t>{1});
  Future<void> disconnected = transport->disconnect(id);
  EXPECT_TRUE(testing::spinUntil(done(disconnected)));
}

TEST_F(SermeliqueEntryTest, ThePpgCardOpensThePpgConnectScreen) {
  MyApp* app = start();
  ASSERT_NE(app, nullptr);
  auto* card = app->root()->findChild<QWidget*>(QStringLiteral("select-ppg"));
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier,
                    QPoint(card->width() / 2, card->height() - 20));
  ASSERT_TRUE(testing::spinUntil([&] { return app->navigator()->depth() == 2; }));
  // The cast gives null for any other screen type. Opening the screen must also have registered a
  // BleController, which the fixture's destructor removes.
  EXPECT_NE(qobject_cast<BleDeviceScreenNew*>(app->navigator()->top()), nullptr);
  EXPECT_EQ(app->navigator()->top()->objectName(), QStringLiteral("ppg-connect-screen"));
  EXPECT_NE(ServiceRegistry::instance().find<BleController>(), nullptr);
}

// The PPG controller finds its device through the same process-wide transport as the EEG one.
TEST_F(SermeliqueEntryTest, ThePpgControllerReachesTheSimulatedSensorThroughTheSharedTransport) {
  ASSERT_NE(start(), nullptr);
  auto controller = BleController::create();
  controller->onInit();
  Future<void> scan = controller->startScan();
  ASSERT_TRUE(testing::spinUntil([&] { return !controller->devices().get().empty(); }));
  // Of the three simulated devices only the PPG sensor may be listed; the EEG headsets advertise
  // through the same client and must be left out.
  ASSERT_EQ(controller->devices().get().size(), 1U);
  EXPECT_EQ(controller->devices().get()[0].deviceId, headsets_->ppgSensor()->deviceId());

  Future<void> connected = controller->connectToDevice(controller->devices().get()[0]);
  // The wait is on isReady(), not on the connect future: the link is checked once the controller
  // reports itself ready.
  ASSERT_TRUE(testing::spinUntil([&] { return controller->isReady().get(); }));
  EXPECT_TRUE(headsets_->ppgSensor()->isConnected());
  // Closing is asynchronous, so the loop has to run until it is done; only then must the sensor
  // see the link gone.
  Future<void> closed = controller->shutdown();
  EXPECT_TRUE(testing::spinUntil([&] { return closed.isDone(); }));
  EXPECT_FALSE(headsets_->ppgSensor()->isConnected());
}

}  // namespace
}  // namespace sm
