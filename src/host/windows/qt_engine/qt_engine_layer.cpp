// The engine layer of Sermelique.exe: the Qt application, started inside the host's window. The
// view is the application's main widget, a native child of the host's top-level window; the
// window-manager plug-in drives that top-level window (HostWindowManager), so the application
// sets it up and shows it exactly as it does its own window elsewhere. The project's data folder
// holds the Qt runtime's plug-ins (a missing folder means the application cannot start).
#include <windows.h>

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_platform.h"
#include "bluetooth/ble_transport.h"
#include "core/app_runtime.h"
#include "core/known_folders.h"
#include "engine_layer.h"
#include "host_window_manager.h"
#include "l10n/app_locale_controller.h"
#include "platform/qt/qt_ble_client.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_known_folders.h"
#include "ui/screens/home/sensor_type_selection_screen.h"
#include "ui/shell/app_startup.h"

namespace sm::host {

// A plug-in's registrar: the running application it registers with.
class PluginRegistrar {
 public:
  HWND view = nullptr;
  std::shared_ptr<HostWindowManager>* windowManager = nullptr;
};

namespace {

std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// QApplication keeps references to argc and argv for its whole life.
struct QtArguments {
  explicit QtArguments(const std::vector<std::string>& entryArguments)
      : texts{std::string("Sermelique")} {
    texts.insert(texts.end(), entryArguments.begin(), entryArguments.end());
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(texts.size());
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  int count = 0;
};

class QtEngine : public Engine {
 public:
  PluginRegistrar* registrarForPlugin(const char*) override { return &registrar; }
  // Qt follows WM_FONTCHANGE through its own windows.
  void reloadSystemFonts() override {}
  void setNextFrameCallback(std::function<void()> callback) override {
    if (callback) QMetaObject::invokeMethod(qApp, std::move(callback), Qt::QueuedConnection);
  }

  PluginRegistrar registrar;
};

class QtView : public EngineView {
 public:
  explicit QtView(QWidget* widget) : widget_(widget) {}
  // A child window from here on: the host makes its top-level window the parent.
  HWND nativeWindow() const override {
    HWND window = reinterpret_cast<HWND>(widget_->winId());
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, (style & ~(WS_POPUP | WS_OVERLAPPEDWINDOW)) | WS_CHILD);
    return window;
  }
  void forceRedraw() override { widget_->repaint(); }

 private:
  QWidget* widget_;
};

class QtViewController : public EngineViewController {
 public:
  QtViewController(int width, int height, const EngineProject& project)
      : arguments_(project.entryArguments) {
    QApplication::addLibraryPath(QString::fromStdWString(folderOf(project.applicationPath)));
    application_ = std::make_unique<QApplication>(arguments_.count, arguments_.pointers.data());
    QApplication::setOrganizationName(sm::kCompanyName);
    QApplication::setApplicationName(sm::kProductName);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    runtime_ = std::make_unique<AppRuntime>(std::make_unique<QtEventLoop>());
    KnownFolders::install(std::make_shared<QtKnownFolders>());
    setSystemLanguageSource([] { return QLocale::system().name().toStdString(); });

    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("sermelique-main-window"));
    window_->setAttribute(Qt::WA_NativeWindow);
    window_->resize(width, height);
    engine_.registrar.view = reinterpret_cast<HWND>(window_->winId());
    engine_.registrar.windowManager = &windowManager_;
    view_ = std::make_unique<QtView>(window_.get());
  }

  ~QtViewController() override {
    runtime_->shutdown();
    PluginBleTransport::installPlatformClient(nullptr);
    DesktopWindowManager::install(nullptr);
    view_.reset();
    window_.reset();
    runtime_.reset();
    application_.reset();
  }
  QtViewController(const QtViewController&) = delete;
  QtViewController& operator=(const QtViewController&) = delete;

  Engine* engine() override { return &engine_; }
  EngineView* view() override { return view_.get(); }

  std::optional<LRESULT> handleTopLevelWindowMessage(HWND, UINT message, WPARAM,
                                                     LPARAM lParam) override {
    if (message == WM_GETMINMAXINFO && windowManager_ != nullptr) {
      const SIZE minimum = windowManager_->minimumTrackSize();
      if (minimum.cx > 0) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
        return 0;
      }
    }
    return std::nullopt;
  }

  // Starts the application once the window-manager plug-in is there (the last one registered).
  void start() {
    AppStartupServices services;
    services.requestBleScanPermissions = [] { return requestBleScanPermissions(); };
    services.makeHomePage = [](QWidget* parent) { return new SensorTypeSelectionScreen(parent); };
    startApplication(window_.get(), services);
  }

 private:
  QtArguments arguments_;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<AppRuntime> runtime_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<QtView> view_;
  std::shared_ptr<HostWindowManager> windowManager_;
  QtEngine engine_;
};

QtViewController* running = nullptr;

}  // namespace

std::unique_ptr<EngineViewController> createEngineViewController(int width, int height,
                                                                 const EngineProject& project) {
  const std::wstring dataFolder = folderOf(project.applicationPath);
  if (GetFileAttributesW(dataFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::cerr << "The application's data folder is missing" << std::endl;
    return nullptr;
  }
  auto controller = std::make_unique<QtViewController>(width, height, project);
  running = controller.get();
  return controller;
}

UINT engineDpiForMonitor(HMONITOR monitor) {
  UINT dpiX = 96;
  UINT dpiY = 96;
  // Shcore's GetDpiForMonitor (Windows 8.1 and later), loaded by name for older systems.
  if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto query = reinterpret_cast<GetDpiForMonitor>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    if (query != nullptr) query(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY);
    FreeLibrary(shcore);
  }
  return dpiX;
}

void engineResyncOutputStreams() {
  std::cout.clear();
  std::cerr.clear();
}

// On Windows the scan needs no permission: the application's request completes at once.
void registerPermissionServicePlugin(PluginRegistrar*) {}
// The window manager answers the screen questions (work area under the cursor).
void registerScreenInformationPlugin(PluginRegistrar*) {}
void registerBleClientPlugin(PluginRegistrar*) {
  PluginBleTransport::installPlatformClient(std::make_shared<QtBleClient>());
}
void registerWindowManagerPlugin(PluginRegistrar* registrar) {
  auto manager = std::make_shared<HostWindowManager>(registrar->view);
  *registrar->windowManager = manager;
  DesktopWindowManager::install(manager);
  running->start();
}

}  // namespace sm::host
