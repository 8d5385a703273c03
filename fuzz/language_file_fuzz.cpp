// Any bytes as the language file: the parser gives a language only for "en" or "ko" with
// surrounding white space, none for every other valid text, and its FormatError for bytes that
// are not UTF-8 (which loading turns into following the system language), nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_preferences.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  try {
    const auto language = AppLocalePreferences::parse(content);
    // Whatever the trimming rule, a chosen language needs its two letters in the content.
    if (language && content.find(languageCode(*language)) == std::string_view::npos) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
