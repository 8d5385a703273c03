/*
 * Checks that appL10n() chooses the text by the controller registered at the moment of each call:
 * Korean when there is none, otherwise the language that controller holds.
 */
#include "l10n/app_l10n.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/service_registry.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

TEST(AppL10nTest, FallsBackToKoreanWithoutALocaleController) {
  static constexpr LocalizedText kText{"Scan", "스캔"};
  // The registry is shared by the whole process, so the entry is removed before and after the
  // test.
  ServiceRegistry::instance().remove<AppLocaleController>();
  EXPECT_EQ(appL10n()(kText), "스캔");
  auto controller = std::make_shared<AppLocaleController>(AppLanguage::en);
  ServiceRegistry::instance().put(controller);
  EXPECT_EQ(appL10n()(kText), "Scan");
  controller->setEffectiveLocale(AppLanguage::ko);
  EXPECT_EQ(appL10n()(kText), "스캔");
  ServiceRegistry::instance().remove<AppLocaleController>();
}

}  // namespace
}  // namespace sm
