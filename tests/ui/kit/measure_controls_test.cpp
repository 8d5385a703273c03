// The toolbar controls shared by the measure screen, the analysis view and the channel card:
// the toggle pill reports taps and shows the value it is given (colours and checked state), the
// drop-down lists its options in order, reports every choice, also of the shown value, and
// shows a value that is not among its options by its own text.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include "support/qt/qt_test_support.h"
#include "ui/kit/measure_dropdown.h"
#include "ui/kit/measure_toggle.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// Tests the toolbar's toggle and drop-down by clicking and typing on them and by reading their
// painted pixels. Colours are compared channel by channel within a tolerance, leaving alpha out.
// The fixture puts each control into a themed window that is really on screen, and can render one
// control alone into an image. The controls report through callbacks that the tests record, while
// the shown value moves only when a test calls setValue, so the two are checked apart.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether any pixel of the image is within a small distance of the colour.
bool shows(const QImage& image, const QColor& colour) {
  // A single match is enough: smoothed text blends most of its pixels with the background, and few
  // carry the full colour.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(image.pixelColor(x, y), colour, 12)) return true;
  return false;
}

class MeasureControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applySmTheme(&window_);
    window_.resize(600, 200);
    column_ = new QVBoxLayout(&window_);
  }
  void TearDown() override {
    // Closing one popup can leave another active, so the active one is asked for again until there
    // is none. Tests may end with a menu open, which would otherwise take the input meant for the
    // next test.
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;
         popup = QApplication::activePopupWidget())
      popup->close();
  }
  template <typename W>
  W* add(W* widget) {
    column_->addWidget(widget, 0, Qt::AlignLeft);
    window_.show();
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    return widget;
  }
  QImage painted(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    // Only the widget and its children are drawn, without the window background, so this fill
    // shows wherever they leave the image unpainted.
    image.fill(SmColors::page);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  QWidget window_;
  QVBoxLayout* column_ = nullptr;
};

TEST_F(MeasureControlsTest, TheToggleReportsTapsAndShowsOnlyTheValueItIsGiven) {
  int taps = 0;
  auto* toggle = add(new MeasureToggle(QStringLiteral("Auto per channel"), false, [&] { ++taps; }));
  EXPECT_EQ(toggle->height(), 30);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Auto per channel"));

  struct Shown {
    bool value;
    QColor fill, border, text;
  };
  // Fill, border and text colour for each value; the on row comes last, so the toggle is on when
  // the taps below begin.
  const Shown cases[] = {
      {false, SmColors::page, QColor(0xDD, 0xE3, 0xEE), QColor(0x66, 0x70, 0x85)},
      {true, QColor(0xE9, 0xEC, 0xFA), QColor(0xC9, 0xD1, 0xF4), QColor(0x24, 0x30, 0x6B)},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.value ? "on" : "off");
    toggle->setValue(c.value);
    const QImage image = painted(toggle);
    // Row 4 of the 30 lies between the border and the label, so it samples the plain fill.
    EXPECT_TRUE(near(image.pixelColor(toggle->width() / 2, 4), c.fill));
    // Row 0 is the edge itself; the tolerance of 24 leaves room for a line blended with its
    // surroundings.
    EXPECT_TRUE(near(image.pixelColor(toggle->width() / 2, 0), c.border, 24));
    EXPECT_TRUE(shows(image, c.text)) << "the label is drawn in the value's text colour";
    EXPECT_EQ(toggle->isChecked(), c.value);
    EXPECT_EQ(accessible->state().checkable, 1u);
    EXPECT_EQ(accessible->state().checked, c.value ? 1u : 0u);
  }

  // A tap (mouse or key) calls back and leaves the value to the caller.
  QTest::mouseClick(toggle, Qt::LeftButton);
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  // One for the click and one for the space key; the two setValue calls in the loop added none.
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(toggle->value());
  EXPECT_TRUE(toggle->isChecked()) << "the checked state follows the value, not the taps";
  testing::saveScreenshot(&window_, QStringLiteral("kit-measure-toggle"));
}

TEST_F(MeasureControlsTest, TheDropdownListsItsOptionsInOrderAndReportsEveryChoice) {
  std::vector<int> chosen;
  // The options are out of numeric order on purpose, so a menu that sorted them would fail, and
  // the current value 10 sits last, at index 2.
  auto* dropdown = add(new MeasureDropdown<int>(
      QStringLiteral("Time"), 10,
      {{20, QStringLiteral("20 s")}, {5, QStringLiteral("5 s")}, {10, QStringLiteral("10 s")}},
      [&](const int& value) { chosen.push_back(value); }));
  EXPECT_EQ(dropdown->shownText(), QStringLiteral("10 s"));
  EXPECT_EQ(dropdown->face()->toolTip(), QStringLiteral("Time"));
  EXPECT_EQ(dropdown->face()->height(), 30);

  // The click returns while the menu is still open, so the test can inspect it and then choose
  // from it.
  QTest::mouseClick(dropdown->face(), Qt::LeftButton);
  QMenu* menu = dropdown->openMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  QStringList texts;
  for (QAction* action : menu->actions()) {
    texts << action->text();
    EXPECT_EQ(menu->actionGeometry(action).height(), MeasureDropdownView::kItemHeight);
  }
  EXPECT_EQ(texts, (QStringList{"20 s", "5 s", "10 s"})) << "the options' own order";
  EXPECT_EQ(menu->font().pixelSize(), 12);
  EXPECT_EQ(menu->activeAction(), menu->actions()[2]) << "the current value is highlighted";
  testing::saveScreenshot(menu, QStringLiteral("kit-measure-dropdown-menu"));

  // Choosing the shown value reports it as well; the face keeps what the caller set.
  QTest::keyClick(menu, Qt::Key_Return);
  // Return takes the highlighted entry, which is the current 10, and it is reported although
  // nothing changes.
  EXPECT_EQ(chosen, std::vector<int>{10});
  QTest::mouseClick(dropdown->face(), Qt::LeftButton);
  // Asked for again, as the menu of the first opening need not be the one shown now.
  menu = dropdown->openMenu();
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
  EXPECT_EQ(chosen, (std::vector<int>{10, 20}));
  // 20 was reported but the face still says 10 s: the caller decides, and setValue below is what
  // moves it.
  EXPECT_EQ(dropdown->shownText(), QStringLiteral("10 s"));
  dropdown->setValue(20);
  EXPECT_EQ(dropdown->shownText(), QStringLiteral("20 s"));

  // The keyboard opens it too.
  dropdown->face()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(dropdown->face(), Qt::Key_Space);
  EXPECT_NE(dropdown->openMenu(), nullptr);
}

TEST_F(MeasureControlsTest, AValueMissingFromTheOptionsShowsItsOwnText) {
  // 75 matches no option, so the face writes the number itself, without decimals. The callback may
  // be left empty, as nothing is chosen here.
  auto* range = add(new MeasureDropdown<double>(QStringLiteral("Range"), 75.0,
                                                {{50.0, QStringLiteral("±50 μV")}}, {}));
  EXPECT_EQ(range->shownText(), QStringLiteral("75"));
  range->setValue(50.0);
  EXPECT_EQ(range->shownText(), QStringLiteral("±50 μV"));

  QStringList chosen;
  auto* preset = add(new MeasureDropdown<QString>(
      QStringLiteral("Preset"), QStringLiteral("Lab B"),
      {{QString(), QStringLiteral("Default 8 channels")}, {"Lab A", "Lab A"}},
      [&](const QString& value) { chosen << value; }));
  EXPECT_EQ(preset->shownText(), QStringLiteral("Lab B"));
  preset->popUp();
  ASSERT_NE(preset->openMenu(), nullptr);
  // "Lab B" is not in the list, so no entry is marked as current, unlike the menu of the test
  // above.
  EXPECT_EQ(preset->openMenu()->activeAction(), nullptr) << "nothing to highlight";
  // trigger() chooses the entry without pointer or key, and the callback gets the option's value,
  // not its label.
  preset->openMenu()->actions()[0]->trigger();
  EXPECT_EQ(chosen, QStringList{QString()});
  QCoreApplication::processEvents();  // the faces take their new widths
  // The range's text grew from "75" to the longer label, so a face that kept its first width would
  // be too narrow.
  EXPECT_GE(range->face()->width(), range->face()->sizeHint().width()) << "no text is cut";
  EXPECT_GE(preset->face()->width(), preset->face()->sizeHint().width());
  testing::saveScreenshot(&window_, QStringLiteral("kit-measure-dropdowns"));
}

}  // namespace
}  // namespace sm
