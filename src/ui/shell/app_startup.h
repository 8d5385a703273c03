// The application's start: window set-up (not awaited beyond the manager's initialisation), the
// BLE scan-permission request, the language file, then the root view in the main window.
// Nothing else is made here: every other service is created by the screen that needs it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/future.h"
#include "ui/shell/my_app.h"

namespace sm {

struct AppStartupServices {
  // Asks for the BLE scan permissions; on the desktop it completes at once. Empty: nothing asked.
  std::function<Future<void>()> requestBleScanPermissions;
  // Makes the home page's content (the sensor-type selection screen in the program).
  HomePageFactory makeHomePage;
};

// Runs the start steps in order and puts the root view into the window (which needs no layout
// of its own). Completes with the root view, or null when the window went away meanwhile.
Future<MyApp*> startApplication(QWidget* window, AppStartupServices services = {});

}  // namespace sm
