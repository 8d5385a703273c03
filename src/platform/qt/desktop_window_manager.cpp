/*
 * Keeps the process-wide manager in one shared slot, which install() replaces or, given null,
 * empties.
 */
#include "platform/qt/desktop_window_manager.h"

#include "core/errors.h"

namespace sm {

namespace {
std::shared_ptr<DesktopWindowManager>& slot() {
  static std::shared_ptr<DesktopWindowManager> manager;
  return manager;
}
}  // namespace

DesktopWindowManager& DesktopWindowManager::current() {
  if (!slot()) throw StateError("No desktop window manager is installed");
  return *slot();
}

// Shares ownership, so the manager outlives a later install(); the plain reference from current()
// does not ensure that.
std::shared_ptr<DesktopWindowManager> DesktopWindowManager::currentShared() {
  if (!slot()) throw StateError("No desktop window manager is installed");
  return slot();
}

void DesktopWindowManager::install(std::shared_ptr<DesktopWindowManager> manager) {
  slot() = std::move(manager);
}

}  // namespace sm
