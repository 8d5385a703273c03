// The language file "sermelique.locale" in the application-support folder: one word, "en",
// "ko" or "system", UTF-8 without a line end, written in place and read whole.
//
// Neither operation ever fails its caller: load() gives none (follow the system language) for
// a missing file, any other content, or any error on the way, and save() leaves the in-memory
// choice in force when the file cannot be written. Each logs one line on an error.
#pragma once

#include <filesystem>
#include <optional>

#include "core/future.h"
#include "l10n/app_l10n.h"

namespace sm {

inline constexpr const char* kLanguageFileName = "sermelique.locale";

class AppLocalePreferences {
 public:
  static Future<std::optional<AppLanguage>> load();
  static Future<void> save(std::optional<AppLanguage> language);

  // The language file's content read and interpreted (the synchronous core of load()).
  static std::optional<AppLanguage> parse(std::string_view content);
  // The file's path; creates the application-support folder with its parents when missing.
  static std::filesystem::path preferencesFile();
};

}  // namespace sm
