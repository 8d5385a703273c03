/*
 * Implements the engine layer the host links against, with a plain window as the view and one
 * global state that takes settings in and records calls. The host's call to
 * createEngineViewController stores the project and size, then builds the engine and view, or
 * leaves them null on failure. A message posted to the new view waits for the host's loop; in the
 * probe program it records the visible windows and starts the close. Without a record file, the
 * same code only fills the state that tests read.
 */
#include "test_engine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace sm::host {

// The test engine's registrar: the plug-in's registrar name.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(std::string name) : name(std::move(name)) {}
  std::string name;
};

namespace testing {

namespace {

constexpr const wchar_t* kViewClassName = L"SERMELIQUE_TEST_ENGINE_VIEW";
// Posted to the view at its creation; it arrives once the host's message loop runs.
constexpr UINT kLoopRunningMessage = WM_APP + 1;

TestEngineState state;

// The file the probe program reports to; none when the engine runs inside a test program.
const char* recordPath() {
  return std::getenv("SERMELIQUE_TEST_ENGINE_RECORD");
}

// Opens and closes the file for each line, so lines already written survive if the process ends
// abruptly. Does nothing when no record file is named.
void record(const std::string& line) {
  const char* path = recordPath();
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// The count travels as a pointer in the LPARAM. Returning TRUE keeps the enumeration going through
// the thread's remaining windows.
BOOL CALLBACK countVisible(HWND window, LPARAM count) {
  if (IsWindowVisible(window)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

void recordVisibleWindows() {
  int visible = 0;
  EnumThreadWindows(GetCurrentThreadId(), &countVisible, reinterpret_cast<LPARAM>(&visible));
  record("visible-windows " + std::to_string(visible));
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that values from 0x80 up give valid digit indexes: 0xEC
  // gives e, then c.
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Inside a test program there is no record path, so the message falls through to the default
  // procedure and the window stays open.
  if (message == kLoopRunningMessage && recordPath() != nullptr) {
    recordVisibleWindows();
    // Closing as the user would: the host's loop should end and the program return 0.
    PostMessageW(GetAncestor(window, GA_ROOT), WM_CLOSE, 0, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND createView(int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW viewClass{};
    viewClass.cbSize = sizeof(viewClass);
    viewClass.lpfnWndProc = &viewProcedure;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = kViewClassName;
    registered = RegisterClassExW(&viewClass) != 0;
  }
  // A child window needs a parent at creation, and the host's window is not known here. The
  // message-only parent holds the view until the host embeds it.
  return CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                         HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class TestEngine : public Engine {
 public:
  PluginRegistrar* registrarForPlugin(const char* registrarName) override {
    state.registrarsAsked.emplace_back(registrarName);
    // Registrars are held by pointer, so those already handed out stay valid when the vector
    // grows. They live as long as the engine.
    registrars_.push_back(std::make_unique<PluginRegistrar>(registrarName));
    return registrars_.back().get();
  }
  void reloadSystemFonts() override { ++state.fontReloads; }
  // Notes whether a callback was given but does not keep or call it.
  void setNextFrameCallback(std::function<void()> callback) override {
    state.nextFrameCallbackSet = static_cast<bool>(callback);
  }

 private:
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
};

class TestView : public EngineView {
 public:
  explicit TestView(HWND window) : window_(window) {}
  // If the host window went first, the system has already destroyed this child, and the call
  // merely fails.
  ~TestView() override { DestroyWindow(window_); }
  TestView(const TestView&) = delete;
  TestView& operator=(const TestView&) = delete;
  HWND nativeWindow() const override { return window_; }
  void forceRedraw() override { ++state.redraws; }

 private:
  HWND window_;
};

class TestViewController : public EngineViewController {
 public:
  TestViewController(std::unique_ptr<TestEngine> engine, std::unique_ptr<TestView> view)
      : engine_(std::move(engine)), view_(std::move(view)) {
    ++state.controllersAlive;
  }
  ~TestViewController() override { --state.controllersAlive; }
  TestViewController(const TestViewController&) = delete;
  TestViewController& operator=(const TestViewController&) = delete;

  Engine* engine() override { return engine_.get(); }
  EngineView* view() override { return view_.get(); }
  std::optional<LRESULT> handleTopLevelWindowMessage(HWND, UINT message, WPARAM, LPARAM) override {
    state.messagesOffered.push_back(message);
    // An empty hookedMessage equals no message, so nothing is claimed by default. The message has
    // been recorded by then, claimed or not.
    if (state.hookedMessage == message) return state.hookResult;
    return std::nullopt;
  }

 private:
  std::unique_ptr<TestEngine> engine_;
  // Declared after the engine, so it is destroyed before it.
  std::unique_ptr<TestView> view_;
};

void registered(PluginRegistrar* registrar, const char* plugin) {
  state.pluginsRegistered.push_back(std::string(plugin) + "@" +
                                    (registrar != nullptr ? registrar->name : "none"));
}

}  // namespace

TestEngineState& testEngine() {
  return state;
}
// Call it while no controller is alive: a later destructor would take the new count from 0 to -1.
void resetTestEngine() {
  state = TestEngineState{};
}

}  // namespace testing

using testing::state;

// Returns a controller even on failure, with a null engine or view inside, so the caller has to
// check both. What was asked for is recorded first and can be read after a failed create too.
std::unique_ptr<EngineViewController> createEngineViewController(int width, int height,
                                                                 const EngineProject& project) {
  state.project = project;
  state.viewWidth = width;
  state.viewHeight = height;
  for (const std::string& argument : project.entryArguments) {
    testing::record("argument " + testing::hex(argument));
  }
  // Like the real engine, no engine without the compiled application.
  const bool applicationFound =
      GetFileAttributesW(project.applicationPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  std::unique_ptr<testing::TestEngine> engine;
  if (applicationFound && !state.failEngine) engine = std::make_unique<testing::TestEngine>();
  std::unique_ptr<testing::TestView> view;
  if (engine != nullptr && !state.failView) {
    HWND window = testing::createView(width, height);
    if (window != nullptr) {
      view = std::make_unique<testing::TestView>(window);
      state.view = window;
      PostMessageW(window, testing::kLoopRunningMessage, 0, 0);
    }
  }
  // Without a view no message can arrive to report from the loop, so the visible windows are
  // recorded here.
  if (view == nullptr) {
    testing::record("no-view");
    testing::recordVisibleWindows();
  }
  return std::make_unique<testing::TestViewController>(std::move(engine), std::move(view));
}

// Gives the same value for all monitors.
UINT engineDpiForMonitor(HMONITOR) {
  return state.monitorDpi;
}

void engineResyncOutputStreams() {}

void registerPermissionServicePlugin(PluginRegistrar* registrar) {
  testing::registered(registrar, "permission");
}
void registerScreenInformationPlugin(PluginRegistrar* registrar) {
  testing::registered(registrar, "screen");
}
void registerBleClientPlugin(PluginRegistrar* registrar) {
  testing::registered(registrar, "ble");
}
void registerWindowManagerPlugin(PluginRegistrar* registrar) {
  testing::registered(registrar, "window");
}

}  // namespace sm::host
