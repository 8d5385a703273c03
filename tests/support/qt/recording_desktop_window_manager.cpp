/*
 * Commands go through step() and queries through answer(), which returns the field a test has set.
 * Both call record() first, and it logs before it may throw, so a refused call still shows in the
 * list. A name marked both throwing and failing throws, because the failed future is made only
 * afterwards.
 */
#include "support/qt/recording_desktop_window_manager.h"

#include "core/errors.h"

namespace sm::testing {

namespace {
std::string sizeText(QSize s) {
  return std::to_string(s.width()) + "x" + std::to_string(s.height());
}
}  // namespace

// Matches only at the start of an entry: "setSize" finds "setSize 1440x900", and "setM" would find
// both setMinimumSize and setMaximizable.
bool RecordingDesktopWindowManager::called(const std::string& prefix) const {
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

void RecordingDesktopWindowManager::record(const std::string& name, const std::string& detail) {
  calls.push_back(detail.empty() ? name : name + " " + detail);
  if (throwing.count(name) != 0) throw StateError(name + " refused");
}

Future<void> RecordingDesktopWindowManager::step(const std::string& name,
                                                 const std::string& detail) {
  record(name, detail);
  if (fails(name)) return Future<void>::failedWith(StateError(name + " failed"));
  return Future<void>::ready();
}

template <class T>
Future<T> RecordingDesktopWindowManager::answer(const std::string& name, T value) {
  record(name);
  if (fails(name)) return Future<T>::failedWith(StateError(name + " failed"));
  return Future<T>::ready(value);
}

Future<void> RecordingDesktopWindowManager::setTitleBarStyle(TitleBarStyle style, bool buttons) {
  return step("setTitleBarStyle",
              std::string(style == TitleBarStyle::normal ? "normal" : "hidden") +
                  (buttons ? " buttons" : ""));
}
Future<bool> RecordingDesktopWindowManager::isFullScreen() {
  return answer("isFullScreen", fullScreen);
}
Future<void> RecordingDesktopWindowManager::setFullScreen(bool value) {
  // Runs before the state changes, so a throw leaves fullScreen alone. Listeners hear only real
  // changes, and before the caller gets the future: setting true twice emits once.
  auto result = step("setFullScreen", value ? "true" : "false");
  if (!fails("setFullScreen") && value != fullScreen) {
    fullScreen = value;
    fullScreenChanges().emit(value);
  }
  return result;
}
Future<bool> RecordingDesktopWindowManager::isMaximized() {
  return answer("isMaximized", maximized);
}
Future<void> RecordingDesktopWindowManager::unmaximize() {
  // Cleared before the step, so the flag drops even when the step fails or throws, unlike in
  // setFullScreen().
  maximized = false;
  return step("unmaximize");
}
Future<bool> RecordingDesktopWindowManager::isMinimized() {
  return answer("isMinimized", minimized);
}
Future<void> RecordingDesktopWindowManager::restore() {
  minimized = false;
  return step("restore");
}
Future<QRect> RecordingDesktopWindowManager::cursorDisplayWorkArea() {
  return answer("cursorDisplayWorkArea", workArea);
}
Future<void> RecordingDesktopWindowManager::setSize(QSize size) {
  return step("setSize", sizeText(size));
}
Future<void> RecordingDesktopWindowManager::setPosition(QPoint p) {
  return step("setPosition", std::to_string(p.x()) + "," + std::to_string(p.y()));
}
Future<void> RecordingDesktopWindowManager::setMinimumSize(QSize size) {
  return step("setMinimumSize", sizeText(size));
}
Future<void> RecordingDesktopWindowManager::setBackgroundColor(QColor color) {
  // QColor::name() gives only "#rrggbb", so full transparency needs its own word; a partly
  // transparent colour is logged without its alpha.
  return step("setBackgroundColor",
              color.alpha() == 0 ? "transparent" : color.name().toStdString());
}
Future<void> RecordingDesktopWindowManager::setSkipTaskbar(bool skip) {
  return step("setSkipTaskbar", skip ? "true" : "false");
}
Future<void> RecordingDesktopWindowManager::setResizable(bool resizable) {
  return step("setResizable", resizable ? "true" : "false");
}
Future<void> RecordingDesktopWindowManager::setMaximizable(bool maximizable) {
  return step("setMaximizable", maximizable ? "true" : "false");
}

}  // namespace sm::testing
