// The application's entry: the Qt application, the runtime (event loop and executors), the known
// folders, the operating
// system's language for the locale controller, the main window (created hidden; the window
// set-up shows it), and the start steps. It takes no arguments of its own.
#include <QApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QWidget>
#include <memory>

#include "bluetooth/ble_platform.h"
#include "bluetooth/ble_transport.h"
#include "core/app_runtime.h"
#include "core/known_folders.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "l10n/app_locale_controller.h"
#include "platform/qt/desktop_window_manager.h"
#include "platform/qt/qt_ble_client.h"
#include "platform/qt/qt_desktop_window_manager.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_folder_opener.h"
#include "platform/qt/qt_known_folders.h"
#include "ui/screens/home/sensor_type_selection_screen.h"
#include "ui/shell/app_startup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(sm::kCompanyName);
  QApplication::setApplicationName(sm::kProductName);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Declared right after the application and so destroyed right before it: the executors are
  // joined and their last completions delivered while the loop and Qt are still there.
  sm::AppRuntime runtime(std::make_unique<sm::QtEventLoop>());
  sm::KnownFolders::install(std::make_shared<sm::QtKnownFolders>());
  sm::FolderOpener::install(std::make_shared<sm::QtFolderOpener>());
  sm::setSystemLanguageSource([] { return QLocale::system().name().toStdString(); });
  sm::PluginBleTransport::installPlatformClient(std::make_shared<sm::QtBleClient>());

  QWidget window;
  window.setObjectName(QStringLiteral("sermelique-main-window"));
  window.setWindowTitle(QStringLiteral("Sermelique"));
  sm::DesktopWindowManager::install(std::make_shared<sm::QtDesktopWindowManager>(&window));

  sm::AppStartupServices services;
  services.requestBleScanPermissions = [] { return sm::requestBleScanPermissions(); };
  services.makeHomePage = [](QWidget* parent) { return new sm::SensorTypeSelectionScreen(parent); };
  sm::startApplication(&window, services);
  const int code = QApplication::exec();
  runtime.shutdown();
  // The BLE client's Qt objects go while the loop and the application are still there.
  sm::PluginBleTransport::installPlatformClient(nullptr);
  sm::DesktopWindowManager::install(nullptr);
  sm::FolderOpener::install(nullptr);
  return code;
}
