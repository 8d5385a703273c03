// Helpers for widget tests: spin the Qt loop until a condition holds (bounded), and save a
// screenshot under the build folder so a person can look at it.
#pragma once

#include <QString>
#include <functional>

class QImage;
class QWidget;

namespace sm::testing {

// Processes Qt events until the predicate holds or the bound (real milliseconds) passes.
bool spinUntil(const std::function<bool()>& predicate, int boundMs = 5000);
// Saves widget->grab() as <build>/test-output/screenshots/<name>.png; returns the path.
QString saveScreenshot(QWidget* widget, const QString& name);
// Saves an image composed by a test the same way.
QString saveScreenshotImage(const QImage& image, const QString& name);

}  // namespace sm::testing
