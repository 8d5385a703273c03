/*
 * Follows a screen kind through makeEegScreen to the widget it yields: a placeholder named after
 * the kind's key, or the result of a registered factory, until an empty factory brings the
 * placeholder back.
 */
#include "ui/shell/eeg_screen_routes.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

namespace sm {
namespace {

TEST(EegScreenRoutes, AKindWithoutAFactoryOpensItsPlaceholderAndARegisteredOneIsBuiltWithItsArgs) {
  const EegScreenKind kinds[] = {EegScreenKind::prepare, EegScreenKind::measure,
                                 EegScreenKind::review, EegScreenKind::settings,
                                 EegScreenKind::analysisMethod};
  // Declared before the owning pointers below, so each page is deleted first and leaves its
  // parent's child list.
  QWidget context;
  for (EegScreenKind kind : kinds) {
    std::unique_ptr<QWidget> page(makeEegScreen(kind, {}, &context));
    EXPECT_EQ(page->objectName().toStdString(), eegScreenPlaceholderKey(kind));
  }

  EegScreenArgs seen;
  setEegScreenFactory(EegScreenKind::review, [&](const EegScreenArgs& args, QWidget* parent) {
    seen = args;
    auto* label = new QLabel(QStringLiteral("review"), parent);
    label->setObjectName(QStringLiteral("real-review"));
    return label;
  });
  EegScreenArgs args;
  args.selectPath = std::filesystem::path("/recordings/a.csv");
  std::unique_ptr<QWidget> review(makeEegScreen(EegScreenKind::review, args, &context));
  EXPECT_EQ(review->objectName(), QStringLiteral("real-review"));
  EXPECT_EQ(seen.selectPath, args.selectPath);

  // The registration outlasts the call that made it, and the factory refers to the local seen, so
  // it must be removed before the test ends.
  setEegScreenFactory(EegScreenKind::review, {});
  std::unique_ptr<QWidget> again(makeEegScreen(EegScreenKind::review, {}, &context));
  EXPECT_EQ(again->objectName(), QStringLiteral("eeg-review-screen"));
}

}  // namespace
}  // namespace sm
