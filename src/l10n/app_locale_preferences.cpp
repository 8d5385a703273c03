#include "l10n/app_locale_preferences.h"

#include <string>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/log.h"
#include "core/unicode_space.h"
#include "core/utf8.h"

namespace sm {

namespace {

constexpr std::string_view kFollowSystem = "system";

// Throws on bytes that are not well-formed UTF-8, as a decoder would.
void requireUtf8(std::string_view bytes) {
  if (const auto offset = firstInvalidUtf8Offset(bytes))
    throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(*offset) + ")");
}

std::string contentFor(std::optional<AppLanguage> language) {
  return language ? std::string(languageCode(*language)) : std::string(kFollowSystem);
}

}  // namespace

std::filesystem::path AppLocalePreferences::preferencesFile() {
  const std::filesystem::path folder = KnownFolders::current().applicationSupportDirectory();
  std::filesystem::create_directories(folder);
  return folder / kLanguageFileName;
}

std::optional<AppLanguage> AppLocalePreferences::parse(std::string_view content) {
  requireUtf8(content);
  // Unicode white space and a byte-order mark around the word (an editor may write one) are
  // trimmed.
  const std::string_view word = trimUnicodeSpace(content);
  // Case matters: only the exact words this program writes are a choice.
  if (word == "en") return AppLanguage::en;
  if (word == "ko") return AppLanguage::ko;
  return std::nullopt;  // "system" and anything else: follow the system language
}

namespace {
std::optional<std::filesystem::path> fileOrLog(const char* failureLine) {
  try {
    return AppLocalePreferences::preferencesFile();
  } catch (...) {
    logLine(failureLine + errorText(std::current_exception()));
    return std::nullopt;
  }
}
constexpr const char* kLoadFailure = "Unable to load the app language preference: ";
constexpr const char* kSaveFailure = "Unable to save the app language preference: ";
}  // namespace

// The coroutines keep every local outside the try blocks' scope and return after them, which
// keeps them clear of a code-generation fault of GCC 12 around co_return in handlers.
Future<std::optional<AppLanguage>> AppLocalePreferences::load() {
  const auto file = fileOrLog(kLoadFailure);
  std::optional<AppLanguage> result;
  if (file) {
    auto read = runOffLoop(Executors::io(), [path = *file]() -> std::optional<AppLanguage> {
      if (!std::filesystem::exists(path)) return std::nullopt;
      return parse(readFileBytes(path));
    });
    try {
      result = co_await read;
    } catch (...) {
      logLine(kLoadFailure + errorText(std::current_exception()));
    }
  }
  co_return result;
}

Future<void> AppLocalePreferences::save(std::optional<AppLanguage> language) {
  const auto file = fileOrLog(kSaveFailure);
  if (file) {
    auto written = runOffLoop(Executors::io(), [path = *file, content = contentFor(language)] {
      writeFileInPlace(path, content);
    });
    try {
      co_await written;
    } catch (...) {
      logLine(kSaveFailure + errorText(std::current_exception()));
    }
  }
}

}  // namespace sm
