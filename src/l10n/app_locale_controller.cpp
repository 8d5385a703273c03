/*
 * Reduces a locale name to one of the two supported languages and keeps the operator's choice. A
 * name is cut to its language part, mapped through the deprecated codes and compared with "en" and
 * "ko". A set choice wins; otherwise the system source is asked again at each call, the
 * controller's own source first and the process-wide one after it.
 */
#include "l10n/app_locale_controller.h"

#include <array>
#include <utility>

#include "l10n/app_locale_preferences.h"

namespace sm {

namespace {

// Built at first use, so installing a source does not depend on the order of static
// initialisation.
SystemLanguageSource& processSystemSource() {
  static SystemLanguageSource source;
  return source;
}

// Deprecated ISO 639 language subtags and their replacements, as locale types report them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kDeprecatedLanguageCodes{{
    {"in", "id"},
    {"iw", "he"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
    {"aam", "aas"},
    {"adp", "dz"},
    {"aue", "ktz"},
    {"ayx", "nun"},
    {"drh", "khk"},
    {"drw", "prs"},
    {"tnf", "prs"},
}};

}  // namespace

void setSystemLanguageSource(SystemLanguageSource source) {
  processSystemSource() = std::move(source);
}

std::string systemLanguageName() {
  const auto& source = processSystemSource();
  return source ? source() : std::string("en");
}

std::string canonicalLanguageCode(std::string_view localeName) {
  // "ko_KR" ends at 2 and leaves "ko"; without a separator the end is npos and the whole name
  // stays. Case is kept, so "KO" matches nothing.
  const auto end = localeName.find_first_of("_-.@");
  const std::string_view language = localeName.substr(0, end);
  for (const auto& [deprecated, current] : kDeprecatedLanguageCodes) {
    if (language == deprecated) return std::string(current);
  }
  return std::string(language);
}

std::optional<AppLanguage> supportedLanguageOf(std::string_view localeName) {
  const std::string code = canonicalLanguageCode(localeName);
  if (code == "en") return AppLanguage::en;
  if (code == "ko") return AppLanguage::ko;
  return std::nullopt;
}

AppLocaleController::AppLocaleController(Choice initial, SystemLanguageSource system)
    : choice_(initial), system_(std::move(system)) {}

AppLanguage AppLocaleController::systemLanguage() const {
  std::string name;
  try {
    name = system_ ? system_() : systemLanguageName();
  } catch (...) {
    return AppLanguage::en;  // effectiveLocale never fails
  }
  return supportedLanguageOf(name).value_or(AppLanguage::en);
}

AppLanguage AppLocaleController::effectiveLocale() const {
  if (const auto& choice = choice_.get()) return *choice;
  return systemLanguage();
}

void AppLocaleController::selectLocale(std::optional<std::string_view> localeName) {
  selectLocale(localeName ? supportedLanguageOf(*localeName) : std::nullopt);
}

void AppLocaleController::selectLocale(Choice language) {
  if (!choice_.set(language)) return;
  AppLocalePreferences::save(language);  // not awaited; the last write stays
}

Subscription AppLocaleController::listen(std::function<void(const AppLanguage&)> listener) {
  // Shared by all copies of the callback. With a Korean system, going from none to Korean leaves
  // the effective language equal, so the listener hears nothing.
  auto last = std::make_shared<AppLanguage>(effectiveLocale());
  return choice_.listen([this, last, listener = std::move(listener)](const Choice&) {
    const AppLanguage now = effectiveLocale();
    if (now == *last) return;
    *last = now;
    listener(now);
  });
}

}  // namespace sm
