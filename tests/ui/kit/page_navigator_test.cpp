#include "ui/kit/page_navigator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "support/qt/qt_test_support.h"

namespace sm {
namespace {

// A page built on the one below it (the measure screen on the device screen's controller) must
// be gone before the page below shuts down and reports its last changes, so the pages go from
// the top down, and none of them is shown again on the way.
TEST(PageNavigatorTest, PagesGoFromTheTopDownWithoutShowingAgain) {
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  auto* home = new QWidget;
  auto* navigator = new PageNavigator(home, window.get());
  layout->addWidget(navigator);
  window->resize(400, 300);
  window->show();
  QCoreApplication::processEvents();

  std::vector<QString> gone;
  int shownWhileGoing = 0;
  const auto page = [&](const QString& name) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    QObject::connect(widget, &QObject::destroyed, [&gone, name] { gone.push_back(name); });
    return widget;
  };
  QWidget* lower = page(QStringLiteral("lower"));
  navigator->push(lower);
  navigator->push(page(QStringLiteral("upper")));
  home->setObjectName(QStringLiteral("home"));
  QObject::connect(home, &QObject::destroyed, [&gone] { gone.push_back(QStringLiteral("home")); });
  QCoreApplication::processEvents();
  ASSERT_EQ(navigator->depth(), 3);

  QObject::connect(navigator, &PageNavigator::topChanged,
                   [&shownWhileGoing] { ++shownWhileGoing; });
  window.reset();
  EXPECT_EQ(gone, (std::vector<QString>{QStringLiteral("upper"), QStringLiteral("lower"),
                                        QStringLiteral("home")}));
  EXPECT_EQ(shownWhileGoing, 0);
}

}  // namespace
}  // namespace sm
