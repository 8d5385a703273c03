/*
 * Checks the design tokens that the UI reads its layout, colours and fonts from. Width classes are
 * tested first as plain numbers and then through a child widget whose top-level window is resized.
 * Tones, theme and input styles are compared by value, while the checkbox test applies the theme
 * to a real page and counts pixels in the rendered result. The widget tests need a running Qt
 * application object.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <cmath>

#include "ui/theme/sm_layout.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

TEST(SmWidthClassTest, BoundariesAndPredicates) {
  // Each lower bound is inclusive: 1024 is already tablet and 1280 already desktop, while 1023.5
  // must not round up. NaN compares false with every number, yet must still yield desktop.
  struct Case {
    double width;
    SmWidthClass expected;
  } cases[] = {{0, SmWidthClass::phone},       {779, SmWidthClass::phone},
               {1023.5, SmWidthClass::phone},  {1024, SmWidthClass::tablet},
               {1279.9, SmWidthClass::tablet}, {1280, SmWidthClass::desktop},
               {2560, SmWidthClass::desktop},  {std::nan(""), SmWidthClass::desktop}};
  for (const auto& c : cases) EXPECT_EQ(smWidthClassForWidth(c.width), c.expected) << c.width;

  EXPECT_EQ(SmColumn::sidebarFor(SmWidthClass::phone), 332);
  EXPECT_EQ(SmColumn::sidebarFor(SmWidthClass::tablet), 280);
  EXPECT_EQ(SmColumn::sidebarFor(SmWidthClass::desktop), 332);

  QWidget window;
  auto* child = new QWidget(&window);
  window.resize(1100, 700);
  EXPECT_TRUE(smIsTabletWidth(child));  // the window's width decides, not the child's
  EXPECT_TRUE(smShowsKeyboardHints(child));
  window.resize(900, 700);
  EXPECT_TRUE(smIsPhoneWidth(child));
  EXPECT_FALSE(smShowsKeyboardHints(child));
  window.resize(1280, 800);
  EXPECT_TRUE(smIsDesktopWidth(child));
}

TEST(SmToneTest, MotionSharesTheWarnColoursAndTonesDiffer) {
  EXPECT_EQ(SmToneColors::of(SmTone::motion), SmToneColors::of(SmTone::warn));
  EXPECT_EQ(SmToneColors::of(SmTone::ok).dot, QColor(0x0F9D8A));
  EXPECT_EQ(SmToneColors::of(SmTone::danger).background, QColor(0xFBECEE));
  EXPECT_NE(SmToneColors::of(SmTone::neutral), SmToneColors::of(SmTone::accent));
}

TEST(SmThemeTest, EveryBuildGivesAnEqualThemeAndTheMonoInputIsShared) {
  EXPECT_EQ(buildSmTheme(), buildSmTheme());
  EXPECT_EQ(buildSmTheme().scheme.primary, SmColors::brand);
  // Comparing addresses proves that both calls return the same object, not just equal ones.
  EXPECT_EQ(&SmInput::mono(), &SmInput::mono());
  EXPECT_EQ(SmInput::mono().size, 13);
  EXPECT_EQ(SmInput::mono().lineHeight, 1.4);
  EXPECT_EQ(SmInput::mono().family, SmFontFamily::mono);
}

TEST(SmThemeTest, ACheckedBoxIsFilledBrandWithAWhiteCheckMark) {
  QWidget page;
  applySmTheme(&page);
  auto* box = new QCheckBox(QStringLiteral("Checked"), &page);
  box->setChecked(true);
  page.resize(160, 40);
  page.show();
  QCoreApplication::processEvents();
  // The indicator sits at the left; the page around it is #F6F7FB, so only the mark is white.
  const QImage image = box->grab().toImage();
  int brand = 0;
  int white = 0;
  for (int y = 0; y < image.height(); ++y) {
    // Only the left 24 columns are scanned, which keeps most of the label out of the counts.
    for (int x = 0; x < std::min(image.width(), 24); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c == SmColors::brand) ++brand;
      // The page colour has red 246, below 250, so background pixels are not counted as white,
      // though their blue is 251.
      if (c.red() >= 250 && c.green() >= 250 && c.blue() >= 250) ++white;
    }
  }
  EXPECT_GT(brand, 60);
  EXPECT_GT(white, 6);
}

TEST(SmFontTest, FamiliesCoverHangulAndMonospaceFallbacks) {
  const QStringList sans = smFamilies(SmFontFamily::sans);
  EXPECT_EQ(sans.front(), QStringLiteral("Noto Sans"));
  EXPECT_TRUE(sans.contains(QStringLiteral("Noto Sans CJK KR")));
  const QStringList mono = smFamilies(SmFontFamily::mono);
  EXPECT_EQ(mono.front(), QStringLiteral("IBM Plex Mono"));
  EXPECT_LT(mono.indexOf(QStringLiteral("Consolas")), mono.indexOf(QStringLiteral("Courier New")));
  const QFont title = SmText::titleWide.font();
  EXPECT_EQ(title.pixelSize(), 26);
  EXPECT_EQ(title.weight(), QFont::ExtraBold);
  // -0.9 px is -57.6 steps of 1/64, so the stored value is off by a fraction of a step.
  EXPECT_NEAR(title.letterSpacing(), -0.9, 1.0 / 64);  // Qt keeps 1/64 px steps
}

}  // namespace
}  // namespace sm
