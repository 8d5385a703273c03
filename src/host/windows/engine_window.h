// The host's window: the top-level window with the engine's view as its content. Creating it
// starts the engine for the project, registers the native plug-ins with it and embeds its view;
// the window stays hidden until the application shows it. Destroying the window ends the view and
// the engine.
#pragma once

#include <memory>

#include "engine_layer.h"
#include "win32_window.h"

namespace sm::host {

class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(EngineProject project);
  ~EngineWindow() override;

  // The running engine's controller; none before afterCreate and after beforeDestroy.
  EngineViewController* viewController() const { return controller_.get(); }

 protected:
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool afterCreate() override;
  void beforeDestroy() override;

 private:
  EngineProject project_;
  std::unique_ptr<EngineViewController> controller_;
};

// Registers the four native plug-ins with the engine, in the order the application expects.
void registerNativePlugins(Engine& engine);

}  // namespace sm::host
