// The application's English and Korean text sets.
//
// Each screen or module keeps its texts as LocalizedText pairs beside the code that uses them;
// AppL10n picks one side by language. appL10n() is the set of the effective language: the
// registered AppLocaleController decides, and without one the Korean set is returned. Callers
// outside views read it each time they compose a sentence, so a language change affects the
// next sentence only. lookupAppLocalizations() gives the set of a locale name and treats any
// other language than English or Korean as a programming error.
#pragma once

#include <string>
#include <string_view>

namespace sm {

enum class AppLanguage { en, ko };

// "en" / "ko".
std::string_view languageCode(AppLanguage language);

struct LocalizedText {
  std::string_view en;
  std::string_view ko;
};

class AppL10n {
 public:
  explicit constexpr AppL10n(AppLanguage language) : language_(language) {}

  AppLanguage language() const { return language_; }
  // The canonical locale name of the set: "en" or "ko".
  std::string_view localeName() const { return languageCode(language_); }
  bool isKorean() const { return language_ == AppLanguage::ko; }
  std::string_view pick(const LocalizedText& text) const { return isKorean() ? text.ko : text.en; }
  std::string operator()(const LocalizedText& text) const { return std::string(pick(text)); }

  static const AppL10n& of(AppLanguage language);

 private:
  AppLanguage language_;
};

const AppL10n& appL10n();

// The set of a locale name by its canonical language code; throws an Error for any language
// other than "en" and "ko".
const AppL10n& lookupAppLocalizations(std::string_view localeName);

}  // namespace sm
