// The Windows program's entry: prepares the process (diagnostic console, COM), creates the hidden
// host window running the application, and runs the message loop until the window is closed.
// Exit code 0 after a normal close, 1 when the window or the engine's view cannot be created.
#include <windows.h>
// After windows.h, which the system headers below build on.
#include <objbase.h>

#include <memory>

#include "debug_console.h"
#include "engine_window.h"
#include "host_text.h"

namespace {

constexpr const wchar_t* kDataFolder = L"data";
constexpr const wchar_t* kWindowTitle = L"Sermelique";
constexpr sm::host::Point kWindowOrigin{10, 10};
constexpr sm::host::Size kWindowSize{1360, 820};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  sm::host::connectDiagnosticConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  sm::host::EngineProject project = sm::host::EngineProject::forDataFolder(kDataFolder);
  project.entryArguments = sm::host::commandLineArguments();

  auto window = std::make_unique<sm::host::EngineWindow>(project);
  if (!window->create(kWindowTitle, kWindowOrigin, kWindowSize)) {
    window.reset();
    return EXIT_FAILURE;
  }
  window->quitWhenClosed(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  window.reset();
  return EXIT_SUCCESS;
}
