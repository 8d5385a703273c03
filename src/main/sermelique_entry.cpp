#include "main/sermelique_entry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QStyleFactory>
#include <QTimer>

#include "bluetooth/ble_platform.h"
#include "bluetooth/ble_transport.h"
#include "core/app_runtime.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/settings/sm_settings_store.h"
#include "l10n/app_locale_controller.h"
#include "main/eeg_device_collaborators.h"
#include "platform/qt/desktop_window_manager.h"
#include "platform/qt/qt_ble_client.h"
#include "platform/qt/qt_desktop_window_manager.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_folder_opener.h"
#include "platform/qt/qt_known_folders.h"
#include "ui/screens/eeg_device/eeg_device_screen.h"
#include "ui/screens/home/sensor_flow_pages.h"
#include "ui/screens/home/sensor_type_selection_screen.h"
#include "ui/screens/measure/eeg_measure_screen.h"
#include "ui/screens/ppg/ppg_connect_screen.h"
#include "ui/screens/prepare/eeg_prepare_screen.h"
#include "ui/screens/review/eeg_review_factory.h"
#include "ui/screens/settings/eeg_analysis_method_screen.h"
#include "ui/screens/settings/eeg_settings_screen.h"
#include "ui/shell/app_startup.h"
#include "ui/shell/eeg_screen_routes.h"

namespace sm {

SermeliquePlatform qtSermeliquePlatform() {
  SermeliquePlatform platform;
  platform.makeBleClient = [] { return std::make_shared<QtBleClient>(); };
  return platform;
}

Future<MyApp*> startSermeliqueWindow(QWidget& window) {
  window.setObjectName(QStringLiteral("sermelique-main-window"));
  window.setWindowTitle(QStringLiteral("Sermelique"));
  DesktopWindowManager::install(std::make_shared<QtDesktopWindowManager>(&window));
  setEegScreenFactory(EegScreenKind::prepare, [](const EegScreenArgs& args, QWidget* context) {
    return new EegPrepareScreen(args, context);
  });
  setEegScreenFactory(EegScreenKind::measure, [](const EegScreenArgs& args, QWidget* context) {
    return new EegMeasureScreen(args, context);
  });
  setEegScreenFactory(EegScreenKind::review, makeEegReviewScreen);
  setSensorFlowPageFactory(SensorType::ppg, [] { return new BleDeviceScreenNew(appL10n()); });
  setSensorFlowPageFactory(SensorType::eeg,
                           [] { return new EegDeviceScreen(eegDeviceCollaborators()); });
  setEegScreenFactory(EegScreenKind::settings, [](const EegScreenArgs& args, QWidget* context) {
    return new EegSettingsScreen(smSettingsStoreOf(args.settings), context);
  });
  setEegScreenFactory(EegScreenKind::analysisMethod, [](const EegScreenArgs&, QWidget* context) {
    return new EegAnalysisMethodScreen(context);
  });

  AppStartupServices services;
  services.requestBleScanPermissions = [] { return requestBleScanPermissions(); };
  services.makeHomePage = [](QWidget* parent) { return new SensorTypeSelectionScreen(parent); };
  return startApplication(&window, services);
}

int runSermelique(int argc, char** argv, const SermeliquePlatform& platform) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(kCompanyName);
  QApplication::setApplicationName(kProductName);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Declared right after the application and so destroyed right before it: the executors are
  // joined and their last completions delivered while the loop and Qt are still there.
  AppRuntime runtime(std::make_unique<QtEventLoop>());
  KnownFolders::install(std::make_shared<QtKnownFolders>());
  FolderOpener::install(std::make_shared<QtFolderOpener>());
  setSystemLanguageSource([] { return QLocale::system().name().toStdString(); });
  PluginBleTransport::installPlatformClient(platform.makeBleClient());

  auto window = std::make_unique<QWidget>();
  Future<MyApp*> started = startSermeliqueWindow(*window);
  if (platform.onStarting) platform.onStarting(*window, started);
  const int code = QApplication::exec();
  // The pages go while the loop still runs: an EEG device screen that owns its controller starts
  // that controller's shutdown as it goes, and the loop runs (bounded by the BLE calls' own
  // bound) until the controller is released, so no shutdown is cut off with the loop.
  const std::weak_ptr<EegBleController> owned =
      ServiceRegistry::instance().find<EegBleController>();
  window.reset();
  QDeadlineTimer deadline(std::chrono::seconds(25));
  // The loop waits for the shutdown's events instead of polling for them without pause; the
  // ticker ends each wait in time to look at the deadline.
  QTimer ticker;
  ticker.start(20);
  while (!owned.expired() && !deadline.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  ticker.stop();
  runtime.shutdown();
  // The BLE client's Qt objects go while the loop and the application are still there.
  PluginBleTransport::installPlatformClient(nullptr);
  DesktopWindowManager::install(nullptr);
  FolderOpener::install(nullptr);
  return code;
}

}  // namespace sm
