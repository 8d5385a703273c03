// The operator's language choice and the effective language of the whole application.
//
// The choice is an observable optional language: none means "follow the operating system".
// effectiveLocale() is the choice when one is set, else the system's primary language when it is
// English or Korean, else English; it never fails. The root view registers one controller per
// process in the service registry; appL10n() asks it at every call, so a later change of the
// system language reaches the next sentence composed outside a view.
//
// The system language comes through an injected source (the Qt layer supplies the system
// locale's name), so this class stays free of any toolkit. selectLocale() normalises and, on a
// real change, stores the choice in the language file without waiting for the write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_stream.h"
#include "l10n/app_l10n.h"

namespace sm {

// Returns the operating system's primary locale name, for example "ko_KR" or "en-US".
using SystemLanguageSource = std::function<std::string()>;

// Installs the process-wide source used by controllers made without one (empty: "en").
void setSystemLanguageSource(SystemLanguageSource source);
std::string systemLanguageName();

// The canonical language code of a locale name: its language part ("ko_KR" gives "ko"), with
// deprecated ISO 639 codes replaced by their current ones ("iw" gives "he", "in" gives "id").
std::string canonicalLanguageCode(std::string_view localeName);

// A supported language for a locale name whose canonical code is "en" or "ko"; else none.
std::optional<AppLanguage> supportedLanguageOf(std::string_view localeName);

class AppLocaleController {
 public:
  using Choice = std::optional<AppLanguage>;

  // The initial choice is taken unchanged (it was read from the language file).
  explicit AppLocaleController(Choice initial = std::nullopt, SystemLanguageSource system = {});
  virtual ~AppLocaleController() = default;
  AppLocaleController(const AppLocaleController&) = delete;
  AppLocaleController& operator=(const AppLocaleController&) = delete;

  // The current choice; none when the system language is followed.
  Choice locale() const { return choice_.get(); }
  AppLanguage effectiveLocale() const;

  // Normalises the locale (none stays none, "en"/"ko" in any region become that language, any
  // other language means following the system). A real change updates the choice and starts
  // writing the language file; an equal choice changes and writes nothing.
  void selectLocale(std::optional<std::string_view> localeName);
  void selectLocale(Choice language);

  // Sets the choice in memory only, without touching the language file (used where no
  // application-support folder exists, such as tests of other screens).
  void setEffectiveLocale(AppLanguage language) { choice_.set(language); }

  // Hears every change of the choice.
  [[nodiscard]] Subscription listenLocale(std::function<void(const Choice&)> listener) {
    return choice_.listen(std::move(listener));
  }
  // Hears changes of the choice that change the effective language.
  [[nodiscard]] Subscription listen(std::function<void(const AppLanguage&)> listener);

 private:
  AppLanguage systemLanguage() const;

  Observable<Choice> choice_;
  SystemLanguageSource system_;
};

}  // namespace sm
