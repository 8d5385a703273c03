// A desktop window manager for tests: records every call in order ("setSize 1440x900"), keeps
// the full-screen, maximised and minimised states, and fails chosen steps on request (a failed
// future, or a synchronous throw), so tests can show the set-up order and its fallbacks.
#pragma once

#include <QRect>
#include <set>
#include <string>
#include <vector>

#include "platform/qt/desktop_window_manager.h"

namespace sm::testing {

class RecordingDesktopWindowManager final : public DesktopWindowManager {
 public:
  std::vector<std::string> calls;
  std::set<std::string> failing;   // step names whose future fails
  std::set<std::string> throwing;  // step names that throw when called
  bool fullScreen = false;
  bool maximized = false;
  bool minimized = false;
  QRect workArea{0, 0, 1920, 1040};
  // When set, waitUntilReadyToShow() waits for readyGate to be completed by the test.
  bool holdReady = false;
  Promise<void> readyGate;

  // The call names after the given position, for order checks.
  std::vector<std::string> callsFrom(std::size_t start = 0) const {
    return {calls.begin() + static_cast<std::ptrdiff_t>(start), calls.end()};
  }
  bool called(const std::string& prefix) const;

  Future<void> ensureInitialized() override { return step("ensureInitialized"); }
  Future<void> waitUntilReadyToShow() override {
    auto result = step("waitUntilReadyToShow");
    return holdReady ? readyGate.future() : result;
  }
  Future<void> setTitleBarStyle(TitleBarStyle style, bool buttons) override;
  Future<bool> isFullScreen() override;
  Future<void> setFullScreen(bool value) override;
  Future<bool> isMaximized() override;
  Future<void> unmaximize() override;
  Future<bool> isMinimized() override;
  Future<void> restore() override;
  Future<QRect> cursorDisplayWorkArea() override;
  Future<void> setSize(QSize size) override;
  Future<void> setPosition(QPoint topLeft) override;
  Future<void> setMinimumSize(QSize size) override;
  Future<void> setBackgroundColor(QColor color) override;
  Future<void> setSkipTaskbar(bool skip) override;
  Future<void> setResizable(bool resizable) override;
  Future<void> setMaximizable(bool maximizable) override;
  Future<void> show() override { return step("show"); }
  Future<void> focus() override { return step("focus"); }

 private:
  // Records the call; returns a failed future / throws when the step's name is marked.
  void record(const std::string& name, const std::string& detail = {});
  bool fails(const std::string& name) const { return failing.count(name) != 0; }
  Future<void> step(const std::string& name, const std::string& detail = {});
  template <class T>
  Future<T> answer(const std::string& name, T value);
};

}  // namespace sm::testing
