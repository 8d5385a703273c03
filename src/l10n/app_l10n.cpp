/*
 * Chooses the application's texts by language, by locale name or from the registered locale
 * controller, with every route ending in one of two shared objects.
 */
#include "l10n/app_l10n.h"

#include "core/errors.h"
#include "core/service_registry.h"
#include "l10n/app_locale_controller.h"

namespace sm {

std::string_view languageCode(AppLanguage language) {
  return language == AppLanguage::ko ? "ko" : "en";
}

const AppL10n& AppL10n::of(AppLanguage language) {
  // Both are built on the first call and live until the program ends, so callers may keep the
  // reference.
  static const AppL10n english(AppLanguage::en);
  static const AppL10n korean(AppLanguage::ko);
  return language == AppLanguage::ko ? korean : english;
}

const AppL10n& lookupAppLocalizations(std::string_view localeName) {
  if (const auto language = supportedLanguageOf(localeName)) return AppL10n::of(*language);
  throw Error("AppLocalizations.delegate failed to load unsupported locale \"" +
              std::string(localeName) +
              "\". This is a fault of the application's localization set-up; please report it.");
}

const AppL10n& appL10n() {
  auto controller = ServiceRegistry::instance().find<AppLocaleController>();
  // Korean serves until a controller is registered.
  if (!controller) return AppL10n::of(AppLanguage::ko);
  return AppL10n::of(controller->effectiveLocale());
}

}  // namespace sm
