/*
 * Runs MyApp with its home screen in a test window and checks the cards, the language menu, the
 * start sequence and the rendered text. The fixture replaces process-wide services before open()
 * builds the app, then clears them once the window is gone. Tests look widgets up by object name
 * below the app's current root, so a lookup has to be repeated after a language change has
 * replaced the tree. After an action, settle() handles pending events, and spinUntil waits for
 * results that may come later, such as a pushed route or a written language file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "l10n/app_locale_controller.h"
#include "platform/qt/desktop_window_manager.h"
#include "support/qt/qt_test_support.h"
#include "support/qt/recording_desktop_window_manager.h"
#include "support/temp_dir.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_ui.h"
#include "ui/screens/home/sensor_type_selection_screen.h"
#include "ui/shell/app_startup.h"
#include "ui/shell/my_app.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// A temporary application-support folder, inline file work, a recording window manager, and an
// injected system language; the locale controller is removed from the registry afterwards.
class HomeScreenTest : public ::testing::Test {
 protected:
  // A locale controller left in the registry would win over the language a test asks for, so it
  // goes first. The replacements have to be in place before open(), because the app reads them
  // while it is being built.
  HomeScreenTest() {
    ServiceRegistry::instance().remove<AppLocaleController>();
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
    DesktopWindowManager::install(wm_);
    setSystemLanguageSource([this] { return systemLanguage_; });
    previousSink_ = setLogSink([this](const std::string& line) { log_.push_back(line); });
  }
  // The window goes first, while the services its widgets may still use are in place. The globals
  // outlive the fixture, and the log sink and language source capture this, so both have to be
  // taken out before the members die.
  ~HomeScreenTest() override {
    window_.reset();
    setLogSink(previousSink_);
    setSystemLanguageSource({});
    DesktopWindowManager::install(nullptr);
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
    ServiceRegistry::instance().remove<AppLocaleController>();
  }

  // The tests read, write and delete this file directly, so the path has to match the one the app
  // derives from the installed folders.
  fs::path languageFile() const {
    return dir_.path() / "AppData" / "Pelmor" / "Sermelique" / "sermelique.locale";
  }

  // With no initial language, no registered controller and no language file, systemLanguage_
  // decides. A second call in the same test deletes the former window and its MyApp, so widget
  // pointers from before it are dead.
  MyApp* open(std::optional<AppLanguage> initial, QSize size) {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    app_ = new MyApp(
        initial, [](QWidget* parent) { return new SensorTypeSelectionScreen(parent); },
        window_.get());
    layout->addWidget(app_);
    window_->resize(size);
    window_->show();
    settle();
    return app_;
  }
  // Outside a running event loop processEvents() leaves objects passed to deleteLater() alive, so
  // their deletion is sent by hand. The second pass handles what those deletions have posted.
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    // root() is asked on each call, so the search follows a rebuilt tree; a name that is not found
    // gives null.
    return app_->root()->findChild<T*>(name);
  }
  QAction* languageAction(const QString& value) const {
    return find<QMenu>(QStringLiteral("app-language-popup"))
        ->findChild<QAction*>(QStringLiteral("app-language-") + value);
  }
  // Gives the first checked entry, or an empty string when none is checked, so a lost check mark
  // fails the comparison.
  QString checkedLanguage() const {
    for (const char* value : {"system", "ko", "en"}) {
      if (languageAction(QLatin1String(value))->isChecked()) return QLatin1String(value);
    }
    return {};
  }
  SensorTypeSelectionScreen* screen() const {
    return find<SensorTypeSelectionScreen>(QStringLiteral("sensor-type-selection-screen"));
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::RecordingDesktopWindowManager> wm_ =
      std::make_shared<testing::RecordingDesktopWindowManager>();
  // The language source reads this at each query, so setting it before open() is enough.
  std::string systemLanguage_ = "en_US";
  std::vector<std::string> log_;
  LogSink previousSink_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ as its child, so it is valid until the window is replaced or reset.
  MyApp* app_ = nullptr;
};

TEST_F(HomeScreenTest, FirstFrameFollowsTheSystemLanguage) {
  struct Case {
    const char* system;
    const char* key;
    const char* title;
  } cases[] = {{"ko_KR", "sermelique-app-ko", "측정할 신호를 선택하세요"},
               {"fr_FR", "sermelique-app-en", "Choose a signal to measure"}};
  for (const auto& c : cases) {
    // Without this the controller of the Korean round would stay registered and decide the French
    // round too. French has no texts of its own here and falls to English.
    ServiceRegistry::instance().remove<AppLocaleController>();
    systemLanguage_ = c.system;
    open(std::nullopt, QSize(1440, 900));
    EXPECT_EQ(app_->rootKey(), QLatin1String(c.key));
    EXPECT_EQ(find<QLabel>(QStringLiteral("serme-page-header-title"))->text(),
              QString::fromUtf8(c.title));
    EXPECT_EQ(find<QLabel>(QStringLiteral("serme-page-header-eyebrow"))->text(),
              QStringLiteral("SERMELIQUE WORKSPACE"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Sermelique"));
  }
}

TEST_F(HomeScreenTest, CardsStackBelow780AndStandSideBySideFrom780) {
  open(AppLanguage::en, QSize(1440, 900));
  // 779 is the last stacked width and 780 the first wide one, so the limit itself counts as wide.
  for (int width : {779, 780, 1280, 1440}) {
    window_->resize(width, 900);
    settle();
    auto* ppg = find(QStringLiteral("select-ppg"));
    auto* eeg = find(QStringLiteral("select-eeg"));
    const QRect a = ppg->geometry();
    const QRect b = eeg->geometry();
    if (width < 780) {
      EXPECT_FALSE(screen()->isWide()) << width;
      EXPECT_EQ(a.x(), b.x()) << width;
      EXPECT_GT(b.y(), a.bottom()) << width;  // PPG above EEG
    } else {
      EXPECT_TRUE(screen()->isWide()) << width;
      EXPECT_EQ(a.y(), b.y()) << width;
      EXPECT_GT(b.x(), a.right()) << width;  // PPG first
      // An odd number of pixels cannot be halved: 1001 px gives cards of 500 and 501.
      EXPECT_LE(std::abs(a.width() - b.width()), 1) << width;
      EXPECT_EQ(a.height(), b.height()) << width;
    }
    EXPECT_GE(a.height(), kSignalCardMinHeight);
    EXPECT_GE(b.height(), kSignalCardMinHeight);
  }
}

TEST_F(HomeScreenTest, ClickAndKeyboardOnEitherCardPushTheirRoutes) {
  open(AppLanguage::en, QSize(1440, 900));
  struct Case {
    const char* card;
    const char* route;
    int how;  // 0 click, 1 Return, 2 Space
  } cases[] = {{"select-ppg", "ppg-connect-screen", 0},
               {"select-eeg", "eeg-device-screen", 0},
               {"select-ppg", "ppg-connect-screen", 1},
               {"select-eeg", "eeg-device-screen", 1},
               {"select-eeg", "eeg-device-screen", 2}};
  for (const auto& c : cases) {
    auto* card = find(QLatin1String(c.card));
    ASSERT_NE(card, nullptr);
    if (c.how == 0) {
      // The click lands 20 px above the card's lower edge, to show that the card responds there
      // and not just at its centre.
      QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier,
                        QPoint(card->width() / 2, card->height() - 20));
    } else {
      card->setFocus();
      QTest::keyClick(card, c.how == 1 ? Qt::Key_Return : Qt::Key_Space);
    }
    // Depth 2 is the home screen plus the pushed route; popping it below brings the next case back
    // to depth 1.
    ASSERT_TRUE(testing::spinUntil([&] { return app_->navigator()->depth() == 2; }))
        << c.card << c.how;
    EXPECT_EQ(app_->navigator()->top()->objectName(), QLatin1String(c.route));
    app_->navigator()->pop();
    settle();
    EXPECT_EQ(app_->navigator()->depth(), 1);
  }
  EXPECT_EQ(find(QStringLiteral("select-ppg"))->accessibleName(),
            QStringLiteral("Open PPG & Motion measurement workflow"));
}

TEST_F(HomeScreenTest,
       LanguageMenuCheckFollowsTheChoiceAndTheTreeIsRebuiltOnlyOnAnEffectiveChange) {
  open(std::nullopt, QSize(1440, 900));  // no language file, English system
  EXPECT_EQ(checkedLanguage(), QStringLiteral("system"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("app-language-menu"))->toolTip(),
            QStringLiteral("Language"));
  EXPECT_EQ(languageAction(QStringLiteral("system"))->text(),
            QStringLiteral("Use system language"));
  auto* popup = find<QMenu>(QStringLiteral("app-language-popup"));
  // popup() returns at once, unlike exec(), so the open menu can be inspected from here.
  popup->popup(QPoint(0, 0));
  settle();
  EXPECT_EQ(popup->activeAction(), languageAction(QStringLiteral("system")));  // the initial value
  popup->hide();

  // English while English is shown: the check moves, the tree stays, the file says "en".
  QWidget* rootBefore = app_->root();
  languageAction(QStringLiteral("en"))->trigger();
  settle();
  EXPECT_EQ(checkedLanguage(), QStringLiteral("en"));
  EXPECT_EQ(app_->root(), rootBefore);
  EXPECT_EQ(app_->buildCount(), 1);
  ASSERT_TRUE(testing::spinUntil([&] { return fs::exists(languageFile()); }));
  EXPECT_EQ(readFileBytes(languageFile()), "en");

  // Choosing the checked entry changes and writes nothing.
  fs::remove(languageFile());
  // The file has just been removed, so a write of the same choice would bring it back.
  languageAction(QStringLiteral("en"))->trigger();
  settle();
  EXPECT_FALSE(fs::exists(languageFile()));

  // Korean from a pushed page's stack: a new tree under the new key, back on the home screen.
  app_->navigator()->push(new QWidget);
  languageAction(QStringLiteral("ko"))->trigger();
  settle();
  EXPECT_EQ(app_->rootKey(), QStringLiteral("sermelique-app-ko"));
  // One build from open() and one for Korean; choosing English while English was shown added none.
  EXPECT_EQ(app_->buildCount(), 2);
  EXPECT_EQ(app_->navigator()->depth(), 1);
  EXPECT_EQ(checkedLanguage(), QStringLiteral("ko"));
  EXPECT_EQ(languageAction(QStringLiteral("system"))->text(), QStringLiteral("시스템 언어 사용"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("app-language-menu"))->toolTip(), QStringLiteral("언어"));
  EXPECT_EQ(find(QStringLiteral("select-eeg"))->accessibleName(),
            QStringLiteral("EEG 측정 흐름 열기"));
  // The file was missing since its removal above, so its return proves this write.
  ASSERT_TRUE(testing::spinUntil([&] { return fs::exists(languageFile()); }));
  EXPECT_EQ(readFileBytes(languageFile()), "ko");

  // Back to following the (English) system: English again.
  languageAction(QStringLiteral("system"))->trigger();
  settle();
  EXPECT_EQ(app_->rootKey(), QStringLiteral("sermelique-app-en"));
  // The check follows the choice, not the language shown: English is on screen, yet "system" is
  // checked.
  EXPECT_EQ(checkedLanguage(), QStringLiteral("system"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(HomeScreenTest, ChoosingKoreanUnderAKoreanSystemKeepsTheTreeAndStoresKo) {
  systemLanguage_ = "ko_KR";
  open(std::nullopt, QSize(1440, 900));
  QWidget* rootBefore = app_->root();
  EXPECT_EQ(app_->rootKey(), QStringLiteral("sermelique-app-ko"));
  languageAction(QStringLiteral("ko"))->trigger();
  settle();
  EXPECT_EQ(app_->root(), rootBefore);
  EXPECT_EQ(app_->rootKey(), QStringLiteral("sermelique-app-ko"));
  EXPECT_EQ(checkedLanguage(), QStringLiteral("ko"));
  ASSERT_TRUE(testing::spinUntil([&] { return fs::exists(languageFile()); }));
  EXPECT_EQ(readFileBytes(languageFile()), "ko");
}

TEST_F(HomeScreenTest, ARegisteredControllerWinsOverTheInitialLocale) {
  auto controller = std::make_shared<AppLocaleController>(AppLanguage::ko);
  ServiceRegistry::instance().put(controller);
  open(AppLanguage::en, QSize(1440, 900));
  // The argument counts only when no controller is registered; here the Korean one comes back.
  EXPECT_EQ(MyApp::localeController(AppLanguage::en), controller);
  EXPECT_EQ(app_->rootKey(), QStringLiteral("sermelique-app-ko"));
}

TEST_F(HomeScreenTest, StartsInOrderWithTheStoredLanguage) {
  fs::create_directories(languageFile().parent_path());
  // The trailing newline is deliberate: the stored language has to be recognised with it, although
  // the app itself writes "ko" alone.
  writeFileInPlace(languageFile(), "ko\n");
  wm_->holdReady = true;  // the window set-up must not hold up the start
  std::vector<std::string> order;
  QWidget window;
  AppStartupServices services;
  services.requestBleScanPermissions = [&] {
    // Notes which window manager call came first by the time permission is asked; with
    // ensureInitialized recorded, the entry reads "permission after ensureInitialized".
    order.push_back(wm_->calls.empty() ? "permission first"
                                       : "permission after " + wm_->calls.front());
    return Future<void>::ready();
  };
  auto started = startApplication(&window, services);
  ASSERT_TRUE(testing::spinUntil([&] { return started.isDone(); }));
  EXPECT_EQ(order, std::vector<std::string>{"permission after ensureInitialized"});
  MyApp* app = started.value();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->rootKey(), QStringLiteral("sermelique-app-ko"));
  // The start is done and the app built while the window is still waiting at the gate. Completing
  // the gate lets the set-up go on to its focus call.
  EXPECT_FALSE(wm_->called("show"));
  wm_->readyGate.complete();
  ASSERT_TRUE(testing::spinUntil([&] { return wm_->called("focus"); }));

  // Without a permission service the start asks nothing and goes on.
  QWidget second;
  auto plain = startApplication(&second);
  ASSERT_TRUE(testing::spinUntil([&] { return plain.isDone(); }));
  EXPECT_NE(plain.value(), nullptr);
}

TEST_F(HomeScreenTest, KoreanTextRendersWithRealGlyphs) {
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK KR")));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans")));
  open(AppLanguage::ko, QSize(1440, 900));
  int hangul = 0;
  for (QLabel* label : app_->root()->findChildren<QLabel*>()) {
    const QFontMetrics metrics(label->font());
    // toUcs4() yields whole code points, so a character outside the basic plane is not tested as
    // two surrogate halves.
    for (char32_t c : label->text().toUcs4()) {
      // Spaces and the word joiner U+2060 draw nothing, so a missing glyph for them does not
      // matter.
      if (c == U' ' || c == 0x2060) continue;
      if (c >= 0xAC00 && c <= 0xD7A3) ++hangul;
      EXPECT_TRUE(metrics.inFontUcs4(c))
          << "U+" << std::hex << static_cast<unsigned>(c) << " in " << label->text().toStdString();
    }
  }
  // Guards against an empty pass: with no labels, or labels without Hangul syllables (U+AC00 to
  // U+D7A3), the glyph checks above would prove nothing.
  EXPECT_GT(hangul, 50);
}

TEST_F(HomeScreenTest, SavesScreenshotsInBothLanguagesAtBothWindowSizes) {
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    // 760 lies below the 780 limit, so this size captures the stacked cards.
    for (QSize size : {QSize(1440, 900), QSize(1280, 720), QSize(760, 900)}) {
      // A controller from the round before would override the language passed to open().
      ServiceRegistry::instance().remove<AppLocaleController>();
      open(language, size);
      const QString name = QStringLiteral("home-%1-%2x%3")
                               .arg(QLatin1String(languageCode(language).data()))
                               .arg(size.width())
                               .arg(size.height());
      const QString path = testing::saveScreenshot(window_.get(), name);
      EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    auto* menu = find<QMenu>(QStringLiteral("app-language-popup"));
    // The menu is a window of its own and is missing from the shots above, so it is opened and
    // saved separately, from the app of the last size.
    menu->popup(QPoint(0, 0));
    settle();
    testing::saveScreenshot(
        menu, QStringLiteral("home-language-menu-") + QLatin1String(languageCode(language).data()));
    menu->hide();
  }
}

}  // namespace
}  // namespace sm
