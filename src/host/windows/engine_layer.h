// The engine layer: what the Windows host program needs of the user-interface engine that runs the
// application inside the host's window. The host relies only on what is declared here; one engine
// layer is linked into each program (the Qt application in Sermelique.exe, a recording test
// engine in the host's test programs), so the functions at the end are defined by that layer.
//
// Everything here is called on the process's main thread, the one that runs the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sm::host {

// What the engine runs. The paths stay relative to the program's working folder; the engine
// resolves them.
struct EngineProject {
  std::wstring assetsPath;                  // the folder of the compiled resources
  std::wstring icuDataPath;                 // the ICU data file
  std::wstring applicationPath;             // the compiled application
  std::vector<std::string> entryArguments;  // UTF-8, without the program name

  // The project of the given data folder ("data" for the program).
  static EngineProject forDataFolder(const std::wstring& dataFolder);
};

// A plug-in's handle on the engine, handed to the plug-in's registration function. Opaque to the
// host: each engine layer defines it.
class PluginRegistrar;

class Engine {
 public:
  virtual ~Engine() = default;
  // The registrar under a plug-in's registrar name; none when the engine offers no such plug-in.
  virtual PluginRegistrar* registrarForPlugin(const char* registrarName) = 0;
  virtual void reloadSystemFonts() = 0;
  // Called once after the engine's next frame is drawn.
  virtual void setNextFrameCallback(std::function<void()> callback) = 0;
};

// The engine's view and its window, a child window once the host embeds it.
class EngineView {
 public:
  virtual ~EngineView() = default;
  virtual HWND nativeWindow() const = 0;
  virtual void forceRedraw() = 0;
};

// Owns the running engine and its view; releasing it ends both.
class EngineViewController {
 public:
  virtual ~EngineViewController() = default;
  // None when the engine could not start (for example when the application's files are missing).
  virtual Engine* engine() = 0;
  // None when the view could not be created.
  virtual EngineView* view() = 0;
  // Offered every message of the top-level window first; a result means the engine handled it.
  virtual std::optional<LRESULT> handleTopLevelWindowMessage(HWND window, UINT message,
                                                             WPARAM wParam, LPARAM lParam) = 0;
};

// Defined by the engine layer linked into the program.

// Starts the engine for the project with a view of the given size in physical pixels. The
// controller may come back without an engine or without a view; the caller checks both.
std::unique_ptr<EngineViewController> createEngineViewController(int width, int height,
                                                                 const EngineProject& project);
// The DPI of a monitor as the engine scales for it.
UINT engineDpiForMonitor(HMONITOR monitor);
// Makes the engine's own output streams follow a console attached after start.
void engineResyncOutputStreams();

// The registration functions of the four native plug-ins, in the order the host registers them.
void registerPermissionServicePlugin(PluginRegistrar* registrar);
void registerScreenInformationPlugin(PluginRegistrar* registrar);
void registerBleClientPlugin(PluginRegistrar* registrar);
void registerWindowManagerPlugin(PluginRegistrar* registrar);

}  // namespace sm::host
