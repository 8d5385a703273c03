// Navigation tabs, bottom bar, top bar and status line: tap routing with and without the lock,
// and the layouts that switch with the width class.
#include "ui/kit/sm_nav.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// Collects what the callbacks of one bar report: the tapped indexes in order, and how often a
// locked tap was refused. The lambdas made by options() hold it by reference, so it has to stay
// alive for as long as taps can arrive.
struct Taps {
  std::vector<int> selected;
  int locked = 0;
};

// Index 1 starts selected, which leaves 0, 2 and 3 to tap. With withOnSelected false the select
// callback stays empty, for the case where a tap leads nowhere.
SmNavOptions options(Taps& taps, bool locked, bool withOnSelected = true) {
  SmNavOptions s;
  s.items = {{QStringLiteral("Prepare"), SermeIcon::checklist},
             {QStringLiteral("Measure"), SermeIcon::lineChart},
             {QStringLiteral("Recordings"), SermeIcon::folderOutline},
             {QStringLiteral("Settings"), SermeIcon::gearOutline}};
  s.selectedIndex = 1;
  if (withOnSelected) s.onSelected = [&taps](int i) { taps.selected.push_back(i); };
  s.locked = locked;
  s.onLockedTap = [&taps] { ++taps.locked; };
  s.semanticLabel = QStringLiteral("Session steps");
  return s;
}

enum class Bar { tabs, bottom };

class SmNavRoutingTest : public ::testing::TestWithParam<Bar> {
 protected:
  // The bar is a child of window_, which deletes it. Tabs take the size they ask for, while the
  // bottom bar gets a fixed 480 x 64. The window is shown because keyboard focus takes effect on
  // visible widgets.
  SmNavBar* make(SmNavOptions s) {
    SmNavBar* bar = GetParam() == Bar::tabs ? static_cast<SmNavBar*>(new SmNavTabs(s, &window_))
                                            : new SmBottomNav(s, &window_);
    bar->resize(GetParam() == Bar::tabs ? bar->sizeHint() : QSize(480, 64));
    window_.resize(1100, 300);
    window_.show();
    return bar;
  }
  QWidget window_;
};

TEST_P(SmNavRoutingTest, LockedTapsGoToTheRefusalAndNeverSelect) {
  Taps taps;
  SmNavBar* bar = make(options(taps, true));
  QTest::mouseClick(bar->item(1), Qt::LeftButton);  // the selected item does nothing
  EXPECT_EQ(taps.locked, 0);
  QTest::mouseClick(bar->item(2), Qt::LeftButton);
  EXPECT_EQ(taps.locked, 1);
  // The same refusal by keyboard: Space on a focused item raises the count from 1 to 2.
  bar->item(3)->setFocus();
  QTest::keyClick(bar->item(3), Qt::Key_Space);
  EXPECT_EQ(taps.locked, 2);
  EXPECT_TRUE(taps.selected.empty());
  // QColor ignores the alpha byte of a plain number, so this literal stands for an opaque colour.
  EXPECT_EQ(bar->item(2)->contentColor(), QColor(0x98A2B3));
  EXPECT_TRUE(bar->item(2)->state().dimmed);
  EXPECT_FALSE(bar->item(1)->state().dimmed);
  EXPECT_TRUE(bar->item(1)->isChecked());
  EXPECT_EQ(bar->accessibleName(), QStringLiteral("Session steps"));
  // Announced: the dimmed item as disabled, the selected one as checked, each as a button.
  QAccessibleInterface* dimmed = QAccessible::queryAccessibleInterface(bar->item(2));
  QAccessibleInterface* selected = QAccessible::queryAccessibleInterface(bar->item(1));
  ASSERT_NE(dimmed, nullptr);
  EXPECT_EQ(dimmed->role(), QAccessible::Button);
  EXPECT_TRUE(dimmed->state().disabled);
  EXPECT_EQ(dimmed->text(QAccessible::Name), QStringLiteral("Recordings"));
  EXPECT_FALSE(selected->state().disabled);
  EXPECT_TRUE(selected->state().checked);
}

TEST_P(SmNavRoutingTest, UnlockedTapsSelectByIndex) {
  Taps taps;
  SmNavBar* bar = make(options(taps, false));
  QTest::mouseClick(bar->item(1), Qt::LeftButton);
  QTest::mouseClick(bar->item(2), Qt::LeftButton);
  bar->item(0)->setFocus();
  QTest::keyClick(bar->item(0), Qt::Key_Return);
  // Item 1 is selected already, so its click reports nothing; the click on 2 and Return on 0 leave
  // {2, 0}.
  EXPECT_EQ(taps.selected, (std::vector<int>{2, 0}));
  EXPECT_EQ(taps.locked, 0);
  // Item 2 was tapped but is still drawn muted: a tap is reported, and the selection moves when
  // the caller hands in new options.
  EXPECT_EQ(bar->item(2)->contentColor(), SmColors::muted);

  // A new options moves the selection; the old selected item now selects.
  SmNavOptions next = options(taps, false);
  next.selectedIndex = 2;
  bar->setOptions(next);
  QTest::mouseClick(bar->item(1), Qt::LeftButton);
  EXPECT_EQ(taps.selected.back(), 1);
  EXPECT_TRUE(bar->item(2)->isChecked());
  EXPECT_FALSE(bar->item(1)->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Bars, SmNavRoutingTest, ::testing::Values(Bar::tabs, Bar::bottom),
                         [](const auto& info) {
                           // The returned word ends the test's name, so it has to be unique in the
                           // suite and made of letters, digits or underscores.
                           return info.param == Bar::tabs ? "Tabs" : "BottomNav";
                         });

// The rules in order of strength: the selected item does nothing and is not dimmed, locked or not;
// any other item is dimmed and refuses while locked; unlocked, it selects if there is a callback
// and otherwise does nothing, still undimmed.
TEST(SmNavItemStateTest, TableOfTheRouting) {
  Taps taps;
  const SmNavOptions unlocked = options(taps, false);
  const SmNavOptions locked = options(taps, true);
  const SmNavOptions noCallback = options(taps, false, false);
  EXPECT_EQ(smNavItemState(1, unlocked), (SmNavItemState{true, false, SmNavTap::none}));
  EXPECT_EQ(smNavItemState(2, unlocked), (SmNavItemState{false, false, SmNavTap::select}));
  EXPECT_EQ(smNavItemState(1, locked), (SmNavItemState{true, false, SmNavTap::none}));
  EXPECT_EQ(smNavItemState(0, locked), (SmNavItemState{false, true, SmNavTap::locked}));
  EXPECT_EQ(smNavItemState(3, noCallback), (SmNavItemState{false, false, SmNavTap::none}));
}

// The window has no layout, so nothing outside the bar stretches it and the 4 px are its own
// choice.
TEST(SmTopBarTest, PhoneWidthWithoutBackOrTabsIsAFourPixelGap) {
  QWidget window;
  window.resize(900, 600);
  auto* bar = new SmTopBar({}, AppL10n::of(AppLanguage::en), &window);
  window.show();
  EXPECT_TRUE(bar->phoneLayout());
  EXPECT_EQ(bar->width(), 4);
  EXPECT_EQ(bar->backButton(), nullptr);
}

TEST(SmTopBarTest, TheBackButtonSaysBackInTheLanguageHandedIn) {
  for (auto [language, label] : {std::pair{AppLanguage::en, "Back"}, {AppLanguage::ko, "뒤로"}}) {
    QWidget window;
    window.resize(900, 600);
    int backs = 0;
    auto* bar = new SmTopBar({.onBack = [&] { ++backs; }}, AppL10n::of(language), &window);
    window.show();
    ASSERT_NE(bar->backButton(), nullptr);
    EXPECT_EQ(bar->backButton()->text(), QString::fromUtf8(label));
    EXPECT_EQ(bar->backButton()->accessibleName(), QString::fromUtf8(label));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
  }
  // A label passed in takes the place of the translated one, here under Korean.
  SmBackButton named([] {}, AppL10n::of(AppLanguage::ko), QStringLiteral("Home"));
  EXPECT_EQ(named.text(), QStringLiteral("Home"));
}

TEST(SmTopBarTest, AtDesktopWidthTheTabsStayCentredWithOrWithoutBack) {
  Taps taps;
  for (bool withBack : {false, true}) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new SmTopBar({.onBack = withBack ? SmAction([] {}) : SmAction(),
                              .tabs = new SmNavTabs(options(taps, false))},
                             AppL10n::of(AppLanguage::en));
    layout->addWidget(bar);
    layout->addStretch();
    window.resize(1400, 600);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->phoneLayout());
    EXPECT_EQ(bar->height(), 68);
    // The tolerance covers whole-pixel rounding: tabs 400 px wide, centred in 1400, run from 500
    // to 899, and QRect::center() gives 699 where half the bar is 700.
    EXPECT_NEAR(bar->tabs()->geometry().center().x(), bar->width() / 2.0, 1) << withBack;
  }
}

// A motion tone paints label and value alike; with no tone given they differ, the label muted and
// the value in ink.
TEST(SmStatusItemTest, ToneColoursLabelAndValue) {
  SmStatusItem motion(
      {.label = QStringLiteral("Motion"), .value = QStringLiteral("high"), .tone = SmTone::motion});
  EXPECT_EQ(motion.labelLine()->style().color, QColor(0xB45309));
  EXPECT_EQ(motion.valueLine()->style().color, QColor(0xB45309));
  SmStatusItem plain({.label = QStringLiteral("Rate"), .value = QStringLiteral("250 Hz")});
  EXPECT_EQ(plain.labelLine()->style().color, SmColors::muted);
  EXPECT_EQ(plain.valueLine()->style().color, SmColors::ink);
}

TEST(SmStatusLineTest, ScrollsSidewaysOnlyAtPhoneWidth) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QList<QWidget*> items;
  // Twelve items are wider together than the 700 px window, which gives the scroll bar a range to
  // check.
  for (int i = 0; i < 12; ++i)
    items << new SmStatusItem({.label = QStringLiteral("Channel %1 contact").arg(i + 1),
                               .value = QStringLiteral("good")});
  auto* line = new SmStatusLine(items);
  layout->addWidget(line);
  window.resize(700, 300);
  window.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(line->scrolls());
  EXPECT_EQ(line->height(), 34);
  EXPECT_GT(line->scrollArea()->horizontalScrollBar()->maximum(), 0);
  // The layout is chosen again on each resize, in both directions: 700 scrolls, 1100 does not, 800
  // scrolls again. The switch therefore lies above 800 and at or below 1100.
  window.resize(1100, 300);
  QCoreApplication::processEvents();
  EXPECT_FALSE(line->scrolls());
  window.resize(800, 300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(line->scrolls());
}

}  // namespace
}  // namespace sm
