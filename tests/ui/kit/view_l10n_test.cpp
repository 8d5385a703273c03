/*
 * Checks that l10nOf gives a widget the language set nearest above it, and Korean when none is set
 * or the widget is null.
 */
#include "ui/kit/view_l10n.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace sm {
namespace {

TEST(ViewL10nTest, TheNearestLanguageAboveDecidesAndNoneGivesKorean) {
  QWidget outside;
  auto* lonely = new QWidget(&outside);
  EXPECT_TRUE(l10nOf(lonely).isKorean());  // outside every localization scope
  EXPECT_TRUE(l10nOf(nullptr).isKorean());

  QWidget root;
  setViewLanguage(&root, AppLanguage::en);
  auto* page = new QWidget(&root);
  auto* inner = new QWidget(page);
  EXPECT_EQ(l10nOf(inner).localeName(), "en");
  // Widgets that already exist follow a later change: inner turns Korean, while root above keeps
  // English.
  setViewLanguage(page, AppLanguage::ko);
  EXPECT_EQ(l10nOf(inner).localeName(), "ko");
  EXPECT_EQ(l10nOf(&root).localeName(), "en");
}

}  // namespace
}  // namespace sm
