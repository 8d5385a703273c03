/*
 * Waits by running Qt's event queue on the calling thread, and saves widgets by grabbing them into
 * the same PNG path as ready-made images.
 */
#include "support/qt/qt_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace sm::testing {

bool spinUntil(const std::function<bool()>& predicate, int boundMs) {
  QElapsedTimer timer;
  timer.start();
  while (!predicate()) {
    // The predicate is checked before the clock, so a condition that already holds succeeds even
    // with a bound of 0.
    if (timer.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

QString saveScreenshotImage(const QImage& image, const QString& name) {
  const QString folder = QStringLiteral(SERMELIQUE_TEST_OUTPUT) + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  QString path = folder + "/" + name + ".png";
  image.save(path);
  return path;
}

QString saveScreenshot(QWidget* widget, const QString& name) {
  return saveScreenshotImage(widget->grab().toImage(), name);
}

}  // namespace sm::testing
