/*
 * Follows the app's language choice from its stored file to the text lookup. The fixture's tests
 * run AppLocalePreferences and the controller against a real file in a temporary folder: unusable
 * content or a failed read gives no choice, so the system language is followed, and failures go to
 * the log, not to the caller. The later tests work without the fixture and cover how choice and
 * system language combine, who is notified, and how appL10n() finds the controller.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "l10n/app_locale_preferences.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using Choice = std::optional<AppLanguage>;

// A temporary application-support folder, inline file work under the manual loop and a log
// capture, restored afterwards.
class LanguageFileTest : public ::testing::Test {
 protected:
  LanguageFileTest() {
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    // File work runs inline, so running the manual loop until idle is enough to finish a load or
    // save.
    Executors::setIo(std::make_shared<InlineExecutor>());
    previousSink_ = setLogSink([this](const std::string& line) { log_.push_back(line); });
  }
  // The sink writes to log_ through this, so the previous one must be back before the members are
  // destroyed.
  ~LanguageFileTest() override {
    setLogSink(previousSink_);
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
  }

  fs::path file() const {
    return dir_.path() / "AppData" / "Pelmor" / "Sermelique" / "sermelique.locale";
  }
  void writeFile(const std::string& content) {
    fs::create_directories(file().parent_path());
    writeFileInPlace(file(), content);
  }
  // Turns the asynchronous load into a plain result: the loop delivers what the read has queued,
  // and only then is the future's value taken.
  Choice load() {
    auto future = AppLocalePreferences::load();
    loop_.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    return future.value();
  }

  testing::TempDir dir_;
  testing::ManualEventLoop loop_;
  std::vector<std::string> log_;
  LogSink previousSink_;
};

// Only en and ko, in lower case and after trimming, count as a choice. KO fails on case, en_US on
// its region, ko ko on the space inside.
TEST_F(LanguageFileTest, ReadsOnlyTheExactWordsAsAChoice) {
  struct Case {
    std::string content;
    Choice expected;
  } cases[] = {
      {"en", AppLanguage::en},
      {"ko", AppLanguage::ko},
      {"ko\n", AppLanguage::ko},
      {"  en\r\n", AppLanguage::en},
      {"system", std::nullopt},
      {"KO", std::nullopt},
      {"kr", std::nullopt},
      {"", std::nullopt},
      {"en_US", std::nullopt},
      {"en-GB", std::nullopt},
      {"\n\t ", std::nullopt},
      {"ko ko", std::nullopt},
      // Trimmed as text: a byte-order mark and Unicode spaces around the word do not count.
      {"\xEF\xBB\xBFko", AppLanguage::ko},
      {"en\xC2\xA0\n", AppLanguage::en},
      {"\xE3\x80\x80ko\xE2\x80\xAF", AppLanguage::ko},
      {"\xEF\xBB\xBF", std::nullopt},
      {"k\xEF\xBB\xBFo", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(c.content);
    EXPECT_EQ(load(), c.expected) << '"' << c.content << '"';
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(LanguageFileTest, MissingFileFollowsTheSystemSilently) {
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(fs::is_directory(file().parent_path()));  // the folder is made on the way
}

TEST_F(LanguageFileTest, UnreadableOrUndecodableFileIsLoggedAndFollowsTheSystem) {
  fs::create_directories(file());  // a folder where the file should be cannot be read
  EXPECT_EQ(load(), std::nullopt);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("Unable to load the app language preference: ", 0), 0u) << log_[0];
  fs::remove(file());

  // C3 opens a two-byte UTF-8 sequence, but the next byte is the letter o (6F), not a continuation
  // byte from 80 to BF, so the file can be read but not decoded.
  writeFile("k\xC3o");
  EXPECT_EQ(load(), std::nullopt);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].rfind("Unable to load the app language preference: FormatException: ", 0), 0u)
      << log_[1];
}

TEST_F(LanguageFileTest, AFailingFolderLookupIsLoggedForLoadAndSave) {
  // With no provider installed the path itself cannot be found. save() still completes without an
  // error: the failure shows only as a log line.
  KnownFolders::install(nullptr);
  EXPECT_EQ(load(), std::nullopt);
  auto saved = AppLocalePreferences::save(AppLanguage::ko);
  loop_.runUntilIdle();
  EXPECT_TRUE(saved.isDone());
  EXPECT_FALSE(saved.hasError());
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].rfind("Unable to load the app language preference: ", 0), 0u);
  EXPECT_EQ(log_[1].rfind("Unable to save the app language preference: ", 0), 0u);
}

TEST_F(LanguageFileTest, SelectingStoresTheCanonicalCodeOnlyOnARealChange) {
  AppLocaleController controller(std::nullopt, [] { return std::string("ko_KR"); });
  struct Step {
    std::optional<std::string> locale;
    Choice choice;
    std::string stored;
  } steps[] = {
      {"ko", AppLanguage::ko, "ko"},     // Korean while a Korean system is followed
      {"en_US", AppLanguage::en, "en"},  // region dropped
      {"fr", std::nullopt, "system"},    // unsupported language: follow the system
      {"ko-KR", AppLanguage::ko, "ko"}, {std::nullopt, std::nullopt, "system"},
  };
  // Each step starts from the choice left by the one before. The first goes from no choice to
  // Korean: the effective language was Korean already, yet ko is stored, because the choice
  // changed.
  for (const auto& step : steps) {
    if (step.locale)
      controller.selectLocale(std::string_view(*step.locale));
    else
      controller.selectLocale(std::optional<std::string_view>());
    loop_.runUntilIdle();
    EXPECT_EQ(controller.locale(), step.choice);
    EXPECT_EQ(readFileBytes(file()), step.stored);
  }

  // The entry already chosen writes nothing.
  fs::remove(file());
  // The last step left no choice, so asking for none again is no change; a save would bring the
  // deleted file back.
  controller.selectLocale(std::optional<std::string_view>());
  loop_.runUntilIdle();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LanguageFileTest, AnUnwritableFileKeepsTheChoiceInMemory) {
  fs::create_directories(file());  // cannot be opened for writing
  AppLocaleController controller;
  controller.selectLocale(Choice(AppLanguage::ko));
  loop_.runUntilIdle();
  EXPECT_EQ(controller.locale(), AppLanguage::ko);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("Unable to save the app language preference: ", 0), 0u);
}

TEST(AppLocaleControllerTest, FollowsAnInjectedSystemLanguage) {
  std::string system;
  // Captured by reference: the controller asks for the system language again on each call, so
  // changing the string is enough to change the result.
  AppLocaleController controller(std::nullopt, [&] { return system; });
  struct Case {
    const char* system;
    AppLanguage effective;
  } cases[] = {{"ko_KR", AppLanguage::ko}, {"ko", AppLanguage::ko},    {"en_GB", AppLanguage::en},
               {"ja_JP", AppLanguage::en}, {"fr-FR", AppLanguage::en}, {"C", AppLanguage::en},
               {"", AppLanguage::en}};
  for (const auto& c : cases) {
    system = c.system;
    EXPECT_EQ(controller.effectiveLocale(), c.effective) << c.system;
  }
  // A choice wins over the system language.
  system = "ko_KR";
  controller.setEffectiveLocale(AppLanguage::en);
  EXPECT_EQ(controller.effectiveLocale(), AppLanguage::en);

  // A source that throws ends in English, like an unsupported language, and the exception does not
  // reach the caller.
  AppLocaleController failing(std::nullopt,
                              []() -> std::string { throw std::runtime_error("no"); });
  EXPECT_EQ(failing.effectiveLocale(), AppLanguage::en);
}

TEST(AppLocaleControllerTest, EffectiveListenersHearOnlyEffectiveChanges) {
  AppLocaleController controller(std::nullopt, [] { return std::string("ko_KR"); });
  std::vector<Choice> choices;
  std::vector<AppLanguage> effective;
  auto a = controller.listenLocale([&](const Choice& c) { choices.push_back(c); });
  // Choosing ko moves the choice from none to ko while the effective language stays ko; the first
  // en moves both, the second neither. That leaves two choice events and one effective event.
  auto b = controller.listen([&](const AppLanguage& l) { effective.push_back(l); });
  controller.setEffectiveLocale(AppLanguage::ko);  // choice changes, effective stays Korean
  controller.setEffectiveLocale(AppLanguage::en);
  controller.setEffectiveLocale(AppLanguage::en);  // no change at all
  EXPECT_EQ(choices, (std::vector<Choice>{AppLanguage::ko, AppLanguage::en}));
  EXPECT_EQ(effective, std::vector<AppLanguage>{AppLanguage::en});
}

TEST(AppLocalizationsTest, CanonicalCodesAndLookup) {
  // The old codes iw and in map to he and id; region and encoding suffixes are cut, so ko_KR.UTF-8
  // gives ko.
  EXPECT_EQ(canonicalLanguageCode("iw"), "he");
  EXPECT_EQ(canonicalLanguageCode("in_ID"), "id");
  EXPECT_EQ(canonicalLanguageCode("ko_KR.UTF-8"), "ko");
  EXPECT_EQ(lookupAppLocalizations("ko").localeName(), "ko");
  EXPECT_EQ(lookupAppLocalizations("en_US").localeName(), "en");
  // Hebrew is unsupported under both codes, and the message quotes the code as passed: iw stays iw
  // there although canonicalLanguageCode() gives he.
  for (const char* hebrew : {"iw", "he"}) {
    try {
      lookupAppLocalizations(hebrew);
      ADD_FAILURE() << hebrew;
    } catch (const Error& error) {
      EXPECT_EQ(
          error.text().rfind(std::string("AppLocalizations.delegate failed to load unsupported "
                                         "locale \"") +
                                 hebrew + "\". ",
                             0),
          0u)
          << error.text();
    }
  }
}

// The two fallbacks differ: no controller gives Korean, while a controller on an unsupported
// system language gives English.
TEST(AppLocalizationsTest, AppL10nFollowsTheRegisteredController) {
  auto& registry = ServiceRegistry::instance();
  registry.remove<AppLocaleController>();
  EXPECT_TRUE(appL10n().isKorean());
  auto controller =
      std::make_shared<AppLocaleController>(std::nullopt, [] { return std::string("ja"); });
  registry.put(controller);
  EXPECT_FALSE(appL10n().isKorean());  // Japanese system: English
  registry.remove<AppLocaleController>();
}

}  // namespace
}  // namespace sm
