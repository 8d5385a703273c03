#include "app/app_locale_controller/app_locale_preferences.h"

#include <cstdint>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/log.h"

namespace sm {

namespace {

constexpr std::string_view kFollowSystem = "system";

// Throws on bytes that are not well-formed UTF-8, as a decoder would.
void requireUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(i) + ")");
    }
    if (i + length > bytes.size()) throw FormatError("Unfinished UTF-8 octet sequence");
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80)
        throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(i + k) + ")");
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                          (length == 4 && codePoint < 0x10000);
    if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(i) + ")");
    i += length;
  }
}

// Unicode white space and the byte-order mark, as a text trim removes them (a file saved by an
// editor that writes a BOM still holds its word).
bool isTrimmedCodePoint(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// The code point that starts at byte i of well-formed UTF-8, and its length.
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                                                     : 4;
  std::uint32_t c = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, length};
}

// Trims well-formed UTF-8 text at both ends.
std::string_view trimText(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = codePointAt(text, 0);
    if (!isTrimmedCodePoint(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!isTrimmedCodePoint(codePointAt(text, start).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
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
  const std::string_view word = trimText(content);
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
