#include "ui/shell/desktop_window_controller.h"

#include <memory>

#include "core/errors.h"
#include "core/log.h"
#include "platform/qt/desktop_window_manager.h"
#include "platform/qt/window_placement.h"

namespace sm {

namespace {

constexpr const char* kConfigureFailure = "Unable to configure the desktop window: ";
constexpr const char* kShowFailure = "Unable to show the desktop window: ";

// Every set-up option before showing, in order; throws at the first failing step.
Future<void> configure(std::shared_ptr<DesktopWindowManager> wm) {
  co_await wm->waitUntilReadyToShow();
  co_await wm->setTitleBarStyle(TitleBarStyle::normal, true);
  // A previous run may have ended in full screen, maximised or minimised.
  if (co_await wm->isFullScreen()) co_await wm->setFullScreen(false);
  if (co_await wm->isMaximized()) co_await wm->unmaximize();
  if (co_await wm->isMinimized()) co_await wm->restore();
  const WindowPlacement placement = placeWindow(co_await wm->cursorDisplayWorkArea());
  co_await wm->setSize(placement.size);
  co_await wm->setPosition(placement.topLeft);
  co_await wm->setMinimumSize(placement.minimumSize);
  co_await wm->setBackgroundColor(QColor(Qt::transparent));
  co_await wm->setSkipTaskbar(false);
}

// Runs one step and logs its failure with the given prefix; returns whether it succeeded.
Future<bool> attempt(Future<void> step, const char* failurePrefix) {
  bool ok = true;
  try {
    co_await step;
  } catch (...) {
    ok = false;
    logLine(failurePrefix + errorText(std::current_exception()));
  }
  co_return ok;
}

// Starts a manager call, turning a synchronous throw into a failed future.
template <class Call>
Future<void> call(Call&& start) {
  try {
    return start();
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

Future<void> showAndFocus(std::shared_ptr<DesktopWindowManager> wm) {
  if (co_await attempt(call([&] { return wm->show(); }), kShowFailure)) {
    co_await attempt(call([&] { return wm->focus(); }), kShowFailure);
  }
}

// Resizable and maximisable, then shown and focused. Each step's failure is logged on its own
// so that a refused option never leaves the window hidden.
Future<void> whenReady(std::shared_ptr<DesktopWindowManager> wm) {
  co_await attempt(call([&] { return wm->setResizable(true); }), kConfigureFailure);
  co_await attempt(call([&] { return wm->setMaximizable(true); }), kConfigureFailure);
  co_await showAndFocus(wm);
}

}  // namespace

Future<void> DesktopWindowController::initialize() {
  co_await DesktopWindowManager::current().ensureInitialized();
  showWhenReady();  // not awaited: the first frame can be built meanwhile
}

Future<void> DesktopWindowController::showWhenReady() {
  std::shared_ptr<DesktopWindowManager> wm;
  try {
    wm = DesktopWindowManager::currentShared();
  } catch (...) {
    logLine(kConfigureFailure + errorText(std::current_exception()));
  }
  if (!wm) co_return;
  const bool configured = co_await attempt(configure(wm), kConfigureFailure);
  if (configured) {
    co_await whenReady(wm);
  } else {
    co_await showAndFocus(wm);
  }
}

Future<bool> DesktopWindowController::isFullScreen() {
  bool fullScreen = false;
  try {
    fullScreen = co_await DesktopWindowManager::current().isFullScreen();
  } catch (...) {
    logLine("Unable to read desktop fullscreen state: " + errorText(std::current_exception()));
    fullScreen = false;
  }
  co_return fullScreen;
}

Future<void> DesktopWindowController::toggleFullScreen() {
  try {
    auto& wm = DesktopWindowManager::current();
    const bool fullScreen = co_await wm.isFullScreen();
    co_await wm.setFullScreen(!fullScreen);
  } catch (...) {
    logLine("Unable to toggle desktop fullscreen state: " + errorText(std::current_exception()));
  }
}

}  // namespace sm
