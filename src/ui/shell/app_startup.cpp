#include "ui/shell/app_startup.h"

#include <QVBoxLayout>

#include "core/errors.h"
#include "core/log.h"
#include "l10n/app_locale_preferences.h"
#include "ui/shell/desktop_window_controller.h"
#include "ui/shell/my_app.h"
#include "ui/theme/serme_assets.h"

namespace sm {

namespace {
Future<void> noPermissionsToAsk() {
  return Future<void>::ready();
}

// A failure of the window manager's initialisation is logged; the start goes on without it.
Future<void> initializeWindow() {
  try {
    co_await DesktopWindowController::initialize();
  } catch (...) {
    logLine("Unable to configure the desktop window: " + errorText(std::current_exception()));
  }
}
}  // namespace

Future<MyApp*> startApplication(QWidget* window, AppStartupServices services) {
  QPointer<QWidget> target(window);
  ensureSermeFontsLoaded();  // a bundled font that fails is logged once, at start-up
  co_await initializeWindow();
  // A named future: GCC 12 mishandles co_await on a conditional expression of temporaries.
  Future<void> permissions = services.requestBleScanPermissions
                                 ? services.requestBleScanPermissions()
                                 : noPermissionsToAsk();
  co_await permissions;
  const std::optional<AppLanguage> locale = co_await AppLocalePreferences::load();
  if (!target) co_return nullptr;
  auto* layout = qobject_cast<QVBoxLayout*>(target->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(target);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  auto* app = new MyApp(locale, services.makeHomePage, target);
  layout->addWidget(app);
  if (target->isVisible()) app->show();
  co_return app;
}

}  // namespace sm
