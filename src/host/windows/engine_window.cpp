#include "engine_window.h"

#include <utility>

namespace sm::host {

namespace {

struct NativePlugin {
  const char* registrarName;
  void (*registerWith)(PluginRegistrar*);
};

// The permission service comes first: the application asks it before it scans.
constexpr NativePlugin kNativePlugins[] = {
    {"PermissionServicePlugin", &registerPermissionServicePlugin},
    {"ScreenInformationPlugin", &registerScreenInformationPlugin},
    {"BleClientPlugin", &registerBleClientPlugin},
    {"WindowManagerPlugin", &registerWindowManagerPlugin},
};

}  // namespace

void registerNativePlugins(Engine& engine) {
  for (const NativePlugin& plugin : kNativePlugins) {
    plugin.registerWith(engine.registrarForPlugin(plugin.registrarName));
  }
}

EngineProject EngineProject::forDataFolder(const std::wstring& dataFolder) {
  EngineProject project;
  project.assetsPath = dataFolder + L"\\assets";
  project.icuDataPath = dataFolder + L"\\icudtl.dat";
  project.applicationPath = dataFolder + L"\\app.so";
  return project;
}

EngineWindow::EngineWindow(EngineProject project) : project_(std::move(project)) {}

// The base destructor's destroy can no longer reach this class's beforeDestroy, so the view and
// the engine go here.
EngineWindow::~EngineWindow() {
  controller_.reset();
}

bool EngineWindow::afterCreate() {
  if (!Win32Window::afterCreate()) return false;
  const RECT area = clientRect();
  controller_ =
      createEngineViewController(area.right - area.left, area.bottom - area.top, project_);
  if (controller_ == nullptr || controller_->engine() == nullptr ||
      controller_->view() == nullptr) {
    return false;
  }
  registerNativePlugins(*controller_->engine());
  embedContent(controller_->view()->nativeWindow());
  // The application shows the window itself once it is set up; the first frame must not.
  controller_->engine()->setNextFrameCallback([] {});
  controller_->view()->forceRedraw();
  return true;
}

LRESULT EngineWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (controller_ != nullptr) {
    if (const auto handled =
            controller_->handleTopLevelWindowMessage(window, message, wParam, lParam)) {
      return *handled;
    }
  }
  if (message == WM_FONTCHANGE && controller_ != nullptr && controller_->engine() != nullptr) {
    controller_->engine()->reloadSystemFonts();
  }
  return Win32Window::handleMessage(window, message, wParam, lParam);
}

void EngineWindow::beforeDestroy() {
  controller_.reset();
  Win32Window::beforeDestroy();
}

}  // namespace sm::host
