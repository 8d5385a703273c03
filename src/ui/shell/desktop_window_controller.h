// Gives the main window its working size and shape once, shows it, and switches full screen.
// Holds no state: every operation goes through the installed DesktopWindowManager.
//
// initialize() completes as soon as the manager is initialised; the set-up goes on without being
// awaited. A failing set-up step is logged and the window is shown and focused all the same.
// Full-screen errors never reach the operator: the state reads as not full screen and the toggle
// does nothing but log.
#pragma once

#include "core/future.h"

namespace sm {

class DesktopWindowController {
 public:
  DesktopWindowController() = delete;

  static Future<void> initialize();
  static Future<bool> isFullScreen();
  static Future<void> toggleFullScreen();

  // The set-up itself (started by initialize); returns when the window was shown and focused.
  static Future<void> showWhenReady();
};

}  // namespace sm
