// main() of the Qt test binary: an offscreen QApplication (also when ctest discovers the tests,
// which runs the binary without the test environment) and the runtime over the Qt event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "core/app_runtime.h"
#include "core/known_folders.h"
#include "platform/qt/qt_event_loop.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("QT_LOGGING_RULES") == nullptr)
    setenv("QT_LOGGING_RULES", "qt.bluetooth*=false", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QApplication::setOrganizationName(sm::kCompanyName);
  QApplication::setApplicationName(sm::kProductName);
  sm::AppRuntime runtime(std::make_unique<sm::QtEventLoop>());
  return RUN_ALL_TESTS();
}
