// The settings screen driven as the operator uses it: every control saves its key in
// settings.json (read back from disk in a temporary documents folder), number fields refuse
// what is no number or out of range, the quick-marker list stops at nine, reset asks first, the
// section navigation follows the scroll position, and the folder link opens the folder the
// settings name. Screenshots of both languages go under test-output/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "support/manual_event_loop.h"
#include "support/qt/qt_test_support.h"
#include "support/temp_dir.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/settings/eeg_analysis_method_screen.h"
#include "ui/screens/settings/eeg_settings_screen.h"
#include "ui/screens/settings/settings_confirm_dialog.h"
#include "ui/screens/settings/settings_fields.h"
#include "ui/shell/sm_page_route.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Remembers the folders it was asked to show; fails with the given text when one is set.
class RecordingFolderOpener final : public FolderOpener {
 public:
  // Records the call before looking at `failure`, so a call told to fail still leaves its entries.
  // Both lists get one entry a call, so the same index in `opened` and `existed` speaks of the
  // same call.
  Future<void> openFolder(const fs::path& folder) override {
    opened.push_back(folder);
    // Sampled during the call: a check made later by the test could not tell a folder created
    // beforehand from one created afterwards.
    existed.push_back(fs::is_directory(folder));
    if (!failure.empty()) return Future<void>::failedWith(StateError(failure));
    return Future<void>::ready();
  }
  std::vector<fs::path> opened;
  std::vector<bool> existed;
  // Empty means the call succeeds. Other text travels in a StateError through the returned future,
  // and the folder test expects it in the message the page shows.
  std::string failure;
};

// A temporary documents folder, inline file work on the manual loop, and a window holding a
// page navigator on which the settings screen is pushed.
class SettingsScreenTest : public ::testing::Test {
 protected:
  // Puts the temporary folder, the inline executor and the opener in place before a test body
  // runs. The opener is shared with the fixture, so a test can read its lists and set `failure`
  // while it is installed.
  SettingsScreenTest() {
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
    FolderOpener::install(opener_);
  }
  // The window goes first, while the opener, the executor and the folders are still installed,
  // because closing the page can start a save. Taking them away earlier would leave that save
  // without the temporary documents folder. They are then uninstalled in the reverse of the
  // constructor's order.
  ~SettingsScreenTest() override {
    window_.reset();
    // A field that was being edited saves as the page goes: that write ends before the loop does.
    loop_.runUntilIdle();
    FolderOpener::install(nullptr);
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
  }

  fs::path file() const { return dir_.path() / "Documents" / "Sermelique" / "settings.json"; }
  fs::path defaultFolder() const { return dir_.path() / "Documents" / "Sermelique" / "EEG"; }
  // Seeds the file; call it before open(), which has the store load it. The parent folders are
  // created here because a fresh temporary folder need not hold them yet.
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    writeFileInPlace(file(), text);
  }
  // The value at a dotted key path of the "settings" object in the file on disk.
  Json onDisk(const std::string& path) const {
    Json node = decodeSettingsJson(readFileText(file())).at("settings");
    // Walks the path one key at a time. For "motion.autoMarkers" the first dot is at 6, which
    // takes "motion" and moves start to 7; the next find returns npos, which min() caps at the
    // length 18, so "autoMarkers" is taken, start becomes 19 and the loop ends.
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t dot = std::min(path.find('.', start), path.size());
      // The child lives inside `node` itself, so it is copied into a temporary value before `node`
      // is overwritten.
      node = Json(node.at(path.substr(start, dot - start)));
      start = dot + 1;
    }
    return node;
  }
  static std::string readFileText(const fs::path& path) { return readFileBytes(path); }

  // Loads the store and lets that finish before the page is built, so the page starts from the
  // stored values. A second call in the same test replaces the window, which destroys the earlier
  // one and its navigator; widget pointers taken from it must not be used afterwards.
  EegSettingsScreen* open(AppLanguage language = AppLanguage::en, QSize size = {1440, 900}) {
    store_->load();
    settle();
    window_ = std::make_unique<QWidget>();
    setViewLanguage(window_.get(), language);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new PageNavigator(new QWidget, window_.get());
    layout->addWidget(navigator_);
    window_->resize(size);
    window_->show();
    window_->activateWindow();
    // Qt gives keyboard focus only within the active window, and the tests depend on fields
    // gaining and losing it. This is an EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(testing::spinUntil([&] { return window_->isActiveWindow(); }, 2000));
    // The future is kept because it yields the step with which the page is closed; it stays
    // pending while the page is open.
    route_ = pushSmPageRoute<EegSessionMode>(navigator_, [this](QWidget* context) {
      return screen_ = new EegSettingsScreen(store_, context);
    });
    settle();
    return screen_;
  }
  // Work passes back and forth between the manual loop and Qt's queue, so both are drained several
  // times. Deferred deletes are sent explicitly because processEvents() does not deliver them
  // here, and a widget awaiting deletion would still be found by name. Timed animations are not
  // finished by this: they need loop_.advanceBy().
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop_.runUntilIdle();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Searches the navigator's top page alone, so the result depends on which page or dialog is
  // open. A miss fails the test but still returns null; where absence is the expected outcome, the
  // tests call findChild() directly.
  template <class T = QWidget>
  T* find(const QString& name) const {
    T* found = navigator_->top()->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  QLineEdit* edit(const QString& key) const { return find<QLineEdit>(key); }
  // Relies on the line edit being a direct child of its SettingsTextField; with a widget in
  // between, the cast would give null.
  SettingsTextField* fieldOf(const QString& key) const {
    return qobject_cast<SettingsTextField*>(edit(key)->parentWidget());
  }
  // Replaces the field's text as a person would and presses Enter.
  void type(const QString& key, const QString& text) {
    QLineEdit* line = edit(key);
    line->setFocus(Qt::MouseFocusReason);
    // Typed keys replace a selection. Without it they would be inserted into the value already
    // shown, so "300" would be added to "120" and not take its place.
    line->selectAll();
    QTest::keyClicks(line, text);
    QTest::keyClick(line, Qt::Key_Return);
    settle();
  }
  // Takes the focus away from a field by a tap on the page beside the cards.
  void leaveField() {
    QTest::mouseClick(find(QStringLiteral("settings-content")), Qt::LeftButton, {},
                      QPoint(2, find(QStringLiteral("settings-content"))->height() - 2));
    settle();
  }
  // Clicks at half the width but 6 px below the top edge, in the target's own coordinates, then
  // settles so that the caller sees the outcome, such as a finished save or an opened dialog.
  void click(const QString& key) {
    QWidget* target = find(key);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, 6));
    settle();
  }
  // An empty string stands both for no messenger and for no message on show. It looks the
  // messenger up from `screen_`, so a page must be open.
  QString shownMessage() const {
    SmMessenger* messenger = SmMessenger::of(screen_);
    return messenger != nullptr && messenger->isShowing() ? messenger->currentText() : QString();
  }

  // Declared first and therefore destroyed last: the store, the window and the temporary folder
  // all go while the loop still exists.
  testing::ManualEventLoop loop_;
  testing::TempDir dir_;
  std::shared_ptr<RecordingFolderOpener> opener_ = std::make_shared<RecordingFolderOpener>();
  std::shared_ptr<SmSettingsStore> store_ = std::make_shared<SmSettingsStore>();
  std::unique_ptr<QWidget> window_;
  // Owned by `window_` through its Qt parent, so this pointer is stale after window_.reset() until
  // open() sets it again.
  PageNavigator* navigator_ = nullptr;
  EegSettingsScreen* screen_ = nullptr;
  Future<std::optional<EegSessionMode>> route_;
};

// The page is opened once and the cases run in order on the same store, so later cases act with
// the earlier changes in force.
TEST_F(SettingsScreenTest, EachControlSavesItsKeyInTheSettingsFile) {
  open();
  // `act` looks its widget up when it runs, not when the table is built, so a row rebuilt by an
  // earlier save does no harm. `key` is a path for onDisk(). Several rows also pin a conversion:
  // 250.5 is stored as 251, 42.5 keeps its fraction, and "  Eyes shut " loses its outer spaces.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* key;
    Json expected;
  } cases[] = {
      {"mains notch", [&] { QTest::keyClick(find<QComboBox>("settings-mains-notch"), Qt::Key_Up); },
       "acquisition.mainsNotchHz", 50},
      {"accelerometer", [&] { type("settings-accel-threshold", "300"); },
       "motion.accelThresholdMilliG", 300.0},
      {"gyroscope fraction kept", [&] { type("settings-gyro-threshold", "42.5"); },
       "motion.gyroThresholdDps", 42.5},
      {"minimum duration rounded", [&] { type("settings-min-duration", "250.5"); },
       "motion.minimumDurationMs", 251},
      {"auto markers by a tap on the row", [&] { click("settings-auto-markers"); },
       "motion.autoMarkers", false},
      {"axes lane by the box",
       [&] { QTest::mouseClick(find("settings-axes-default-box"), Qt::LeftButton); },
       "motion.axesLaneDefault", true},
      {"time range",
       [&] { QTest::keyClick(find<QComboBox>("settings-window-seconds"), Qt::Key_Down); },
       "display.windowSeconds", 20},
      {"waveform range",
       [&] { QTest::keyClick(find<QComboBox>("settings-half-range"), Qt::Key_Up); },
       "display.halfRangeMicrovolts", 50.0},
      {"battery warning", [&] { type("settings-battery-warn", "30"); }, "battery.warnPercent", 30},
      {"battery stop", [&] { type("settings-battery-stop", "12"); }, "battery.stopPercent", 12},
      {"marker label", [&] { type("settings-marker-0", "  Eyes shut "); }, "quickMarkerLabels",
       Json::array({"Eyes shut", "Stimulus end", "Task start", "Task end", "Rest"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    settle();
    // The file is read again after each action, so a change that reached only the store in memory
    // would fail here.
    EXPECT_EQ(onDisk(c.key), c.expected);
  }
  leaveField();
  EXPECT_EQ(screen_->cardOf(EegSettingsSection::motion)->titleLine()->text(),
            QStringLiteral("Motion detection (IMU)"));
  // The hints sum up what the cases above typed: 300 from the accelerometer row, 30 and 12 from
  // the two battery rows.
  EXPECT_EQ(find<SettingsSectionNavItem>("settings-nav-motion")->hint(), QStringLiteral("300 mg"));
  EXPECT_EQ(find<SettingsSectionNavItem>("settings-nav-battery")->hint(),
            QStringLiteral("30 · 12 %"));
}

// Every case starts with no file and a new store, so the mere existence of the file afterwards
// tells whether anything was saved.
TEST_F(SettingsScreenTest, NumberFieldsRefuseWhatIsNoNumberOrOutOfRange) {
  // A message with a null `stored` is a refusal, and a value without a message is a save. Neither
  // is the " 120 " case: the trimmed text equals the value already shown, so there is nothing to
  // write. 2000 is accepted and 2001 refused, which makes the upper bound inclusive; 4.9 lies just
  // under the lower bound of 5.
  struct Case {
    AppLanguage language;
    const char* key;
    const char* typed;
    const char* message;  // empty: accepted
    const char* jsonKey;
    Json stored;  // the value on disk afterwards (null: no file written)
  } cases[] = {
      {AppLanguage::en, "settings-accel-threshold", "1e3", "", "motion.accelThresholdMilliG",
       1000.0},
      {AppLanguage::en, "settings-accel-threshold", "2000", "", "motion.accelThresholdMilliG",
       2000.0},
      {AppLanguage::en, "settings-accel-threshold", "abc", "Enter a number", "", nullptr},
      {AppLanguage::en, "settings-accel-threshold", "NaN", "Enter a number", "", nullptr},
      {AppLanguage::en, "settings-accel-threshold", "Infinity", "Enter a number", "", nullptr},
      {AppLanguage::en, "settings-accel-threshold", "2001", "Between 20 and 2000", "", nullptr},
      {AppLanguage::en, "settings-gyro-threshold", "4.9", "Between 5 and 500", "", nullptr},
      {AppLanguage::en, "settings-battery-stop", "20", "Between 1 and 19", "", nullptr},
      {AppLanguage::ko, "settings-accel-threshold", "2001", "20~2000 사이", "", nullptr},
      {AppLanguage::ko, "settings-min-duration", "x", "숫자를 입력하세요", "", nullptr},
      {AppLanguage::en, "settings-accel-threshold", " 120 ", "", "", nullptr},  // unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " <- '" + c.typed + "'");
    // The previous page is closed before its file is removed and its store replaced. fs::remove()
    // does not fail when the file is missing, as it is after a refused case.
    window_.reset();
    fs::remove(file());
    // A new store brings the defaults back. With the old one, the 1000 saved by the first case
    // would still be in force and the texts compared with `before` would vary with the order of
    // the cases.
    store_ = std::make_shared<SmSettingsStore>();
    open(c.language);
    const QString key = QString::fromLatin1(c.key);
    const QString before = edit(key)->text();
    type(key, QString::fromUtf8(c.typed));
    EXPECT_EQ(fieldOf(key)->errorText(), QString::fromUtf8(c.message));
    if (c.stored.is_null()) {
      EXPECT_FALSE(fs::exists(file())) << "nothing may be saved";
      if (*c.message != '\0') {
        EXPECT_EQ(edit(key)->text(), before) << "the shown value comes back";
      }
    } else {
      EXPECT_EQ(onDisk(c.jsonKey), c.stored);
    }
    if (*c.message != '\0') {
      // The message stays until the operator types again.
      leaveField();
      EXPECT_EQ(fieldOf(key)->errorText(), QString::fromUtf8(c.message));
      // The field is focused again and one digit typed: "5" alters the text, and that is enough to
      // clear the message without a commit.
      edit(key)->setFocus();
      QTest::keyClick(edit(key), Qt::Key_5);
      EXPECT_EQ(fieldOf(key)->errorText(), QString());
      edit(key)->setText(before);  // nothing left to commit when the page closes
    }
  }
}

TEST_F(SettingsScreenTest, QuickMarkersStopAtNineAndEditTheShownList) {
  // The Korean defaults stored, the interface in English: the English defaults show and edits
  // store the English list.
  open(AppLanguage::en);
  EXPECT_EQ(edit("settings-marker-4")->text(), QStringLiteral("Rest"));
  click("settings-marker-remove-4");
  EXPECT_EQ(onDisk("quickMarkerLabels"),
            Json::array({"Stimulus start", "Stimulus end", "Task start", "Task end"}));
  EXPECT_EQ(edit("settings-marker-3")->text(), QStringLiteral("Task end"));

  // An emptied label is refused and comes back.
  type("settings-marker-1", "   ");
  EXPECT_EQ(fieldOf("settings-marker-1")->errorText(),
            QStringLiteral("Enter a name or delete the marker"));
  EXPECT_EQ(edit("settings-marker-1")->text(), QStringLiteral("Stimulus end"));
  // The same refusal by the other way of committing: the field still has the focus from type(),
  // and losing it, without Enter, has to bring the old label back too.
  edit("settings-marker-1")->clear();
  leaveField();
  EXPECT_EQ(edit("settings-marker-1")->text(), QStringLiteral("Stimulus end"));

  auto* add = find<SmButton>("settings-add-marker");
  // Four labels are left after the removal above, so five additions reach nine; `n` is the length
  // expected after the click. The button must be enabled before each of them and is disabled only
  // once the ninth is in.
  for (int n = 5; n <= 9; ++n) {
    ASSERT_TRUE(add->isEnabled()) << n;
    click("settings-add-marker");
  }
  EXPECT_EQ(onDisk("quickMarkerLabels").size(), 9u);
  EXPECT_EQ(onDisk("quickMarkerLabels").back(), "Marker 9");
  EXPECT_FALSE(add->isEnabled()) << "nine is the most";
  QTest::mouseClick(add, Qt::LeftButton);
  settle();
  EXPECT_EQ(onDisk("quickMarkerLabels").size(), 9u);
  EXPECT_EQ(find<SettingsSectionNavItem>("settings-nav-markers")->hint(), QStringLiteral("9"));

  // Eight labels remain, so the next one is named by its position, 8 + 1, and is again "Marker 9",
  // although the earlier "Marker 9" is still in the list one place before it.
  click("settings-marker-remove-0");
  EXPECT_TRUE(add->isEnabled());
  click("settings-add-marker");
  EXPECT_EQ(onDisk("quickMarkerLabels").back(), "Marker 9");
  EXPECT_EQ(onDisk("quickMarkerLabels").front(), "Stimulus end");

  // Deleting every label shows "None".
  for (int i = 8; i >= 0; --i) click(QStringLiteral("settings-marker-remove-0"));
  EXPECT_EQ(onDisk("quickMarkerLabels"), Json::array());
  EXPECT_EQ(find<SmTextLine>("settings-markers-none")->text(), QStringLiteral("None"));
}

TEST_F(SettingsScreenTest, ResetAsksFirstAndRestoresTheDefaults) {
  writeFile(R"({"settings":{"motion":{"accelThresholdMilliG":300.0,"autoMarkers":false},)"
            R"("acquisition":{"mainsNotchHz":50},"quickMarkerLabels":["A"]}})");
  open();
  EXPECT_EQ(edit("settings-accel-threshold")->text(), QStringLiteral("300"));
  // The whole file text is kept, so a refused reset that rewrote even one value or the layout
  // would show.
  const std::string before = readFileText(file());

  struct Answer {
    const char* name;
    std::function<void(QWidget* dialog)> answer;
  } refusals[] = {
      {"Cancel", [&](QWidget*) { click("settings-confirm-dialog-cancel"); }},
      {"barrier",
       [&](QWidget* dialog) {
         // The dialog widget covers the barrier as well as the card; the point 4, 4 is in its
         // corner, outside the card.
         QTest::mouseClick(dialog, Qt::LeftButton, {}, {4, 4});
       }},
      {"Escape", [&](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
  };
  for (const Answer& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    click("settings-reset-button");
    QWidget* dialog = find("settings-confirm-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find<QLabel>("settings-confirm-dialog-title")->text(),
              QStringLiteral("Reset to defaults?"));
    EXPECT_LE(find("settings-confirm-dialog-card")->width(), kSettingsDialogMaxWidth);
    refusal.answer(dialog);
    settle();
    // findChild() is used directly because find() would report the expected absence as a failure.
    EXPECT_EQ(navigator_->top()->findChild<QWidget*>("settings-confirm-dialog"), nullptr);
    EXPECT_EQ(readFileText(file()), before) << "nothing was reset";
  }

  click("settings-reset-button");
  testing::saveScreenshot(window_.get(), QStringLiteral("settings-reset-dialog-en"));
  click("settings-reset-confirm");
  // The confirmed reset is checked in three places: the store, the file on disk and the controls
  // on the open page, which must follow without being reopened.
  EXPECT_EQ(store_->value(), SmSettings::defaults());
  EXPECT_EQ(onDisk("motion.accelThresholdMilliG"), 120.0);
  EXPECT_EQ(onDisk("acquisition.mainsNotchHz"), 60);
  EXPECT_EQ(onDisk("quickMarkerLabels"), SmSettings::defaults().toJson()["quickMarkerLabels"]);
  EXPECT_EQ(edit("settings-accel-threshold")->text(), QStringLiteral("120"));
  EXPECT_EQ(find<QComboBox>("settings-mains-notch")->currentText(), QStringLiteral("60 Hz"));
  EXPECT_TRUE(find<QCheckBox>("settings-auto-markers-box")->isChecked());
  EXPECT_EQ(edit("settings-marker-0")->text(), QStringLiteral("Stimulus start"));

  // A reset made while a field is being edited: that field keeps the operator's text, the
  // others show the defaults.
  (void)store_->edit([](const SmSettings& s) {
    return s.copyWith({.motionAccelThresholdMilliG = 300.0, .motionGyroThresholdDps = 40.0});
  });
  settle();
  QLineEdit* gyro = edit("settings-gyro-threshold");
  // The cursor goes behind "40" and a 7 makes it "407", with no Enter, so the edit is still
  // pending when the reset comes. As 407 lies within 5 to 500, closing the page can still save it,
  // which is the case the fixture's destructor waits for.
  gyro->setFocus();
  QTest::keyClick(gyro, Qt::Key_End);
  QTest::keyClicks(gyro, "7");
  (void)store_->reset();
  settle();
  EXPECT_EQ(edit("settings-accel-threshold")->text(), QStringLiteral("120"));
  EXPECT_EQ(gyro->text(), QStringLiteral("407"));
}

TEST_F(SettingsScreenTest, TheSectionNavigationFollowsTheSectionInView) {
  // The low window height makes the content taller than its viewport; without a scroll range there
  // would be nothing for the navigation to follow.
  open(AppLanguage::en, {1440, 620});
  QScrollBar* bar = screen_->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the content must scroll at this height";
  // The top of a card in the coordinates of the scrolled content, which is also the scroll bar
  // value that brings the card to the top of the viewport.
  const auto offsetOf = [&](EegSettingsSection section) {
    return screen_->cardOf(section)->mapTo(screen_->scrollArea()->widget(), QPoint()).y();
  };
  EXPECT_EQ(offsetOf(EegSettingsSection::storage), offsetOf(EegSettingsSection::motion))
      << "the cards of a pair stand side by side";
  EXPECT_EQ(screen_->cardOf(EegSettingsSection::storage)->height(),
            screen_->cardOf(EegSettingsSection::motion)->height());

  // A tap selects at once and scrolls over 200 ms; the spy stays silent meanwhile.
  click("settings-nav-markers");
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::markers);
  EXPECT_TRUE(screen_->isScrollingToSection());
  // Half of the 200 ms: the content has moved, yet the selection must still be the tapped section
  // and not one being passed. The further 120 ms make 220, past the end.
  loop_.advanceBy(std::chrono::milliseconds(100));
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::markers);
  loop_.advanceBy(std::chrono::milliseconds(120));
  settle();
  EXPECT_FALSE(screen_->isScrollingToSection());
  // A card near the end cannot reach the top of the viewport, so the target is capped at the bar's
  // maximum.
  EXPECT_EQ(bar->value(), std::min(offsetOf(EegSettingsSection::markers), bar->maximum()));
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::markers);

  // A section takes over once the scroll value reaches its top less the slack: if the top were at
  // 500 and the slack 20, 480 would select display and 479 still storage. The last section is
  // selected at the end of the range, and one pixel before it, whatever its own top is.
  struct Case {
    const char* name;
    std::function<int()> offset;
    EegSettingsSection expected;
  } cases[] = {
      {"top", [] { return 0; }, EegSettingsSection::storage},
      {"display within the slack",
       [&] { return offsetOf(EegSettingsSection::display) - kSettingsScrollSpySlack; },
       EegSettingsSection::display},
      {"just above the slack",
       [&] { return offsetOf(EegSettingsSection::display) - kSettingsScrollSpySlack - 1; },
       EegSettingsSection::storage},
      {"the end", [&] { return bar->maximum(); }, EegSettingsSection::about},
      {"one short of the end", [&] { return bar->maximum() - 1; }, EegSettingsSection::about},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // setValue() emits its change signal before it returns, so the selection can be read at once
    // without settling.
    bar->setValue(c.offset());
    EXPECT_EQ(screen_->selectedSection(), c.expected);
    EXPECT_TRUE(find<SettingsSectionNavItem>(QStringLiteral("settings-nav-") +
                                             eegSettingsSectionName(c.expected))
                    ->isSelected());
  }

  // A second tap during the animation takes over: its section ends selected and the spy
  // wakes only when that scroll is done.
  bar->setValue(0);
  click("settings-nav-about");
  loop_.advanceBy(std::chrono::milliseconds(50));
  click("settings-nav-display");
  // This is 200 ms after the first tap but only 150 ms after the second. The scroll must still be
  // running, which shows that the second tap started a full 200 ms of its own; another 100 ms
  // carry it past the end.
  loop_.advanceBy(std::chrono::milliseconds(150));
  EXPECT_TRUE(screen_->isScrollingToSection());
  loop_.advanceBy(std::chrono::milliseconds(100));
  settle();
  EXPECT_FALSE(screen_->isScrollingToSection());
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::display);
  EXPECT_EQ(bar->value(), std::min(offsetOf(EegSettingsSection::display), bar->maximum()));

  // A right-hand section stays selected after its tap until the operator scrolls.
  bar->setValue(0);
  click("settings-nav-motion");
  loop_.advanceBy(std::chrono::milliseconds(250));
  settle();
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::motion);
  // One pixel of scrolling hands the selection back to the scroll position. Storage and motion
  // share the same top, and by position the left card of the pair is the one chosen.
  bar->setValue(bar->value() + 1);
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::storage);
}

TEST_F(SettingsScreenTest, AtPhoneWidthChipsLeadAndCardsStack) {
  open(AppLanguage::en, {600, 800});
  EXPECT_TRUE(find("settings-chips")->isVisible());
  EXPECT_FALSE(find("settings-nav")->isVisible());
  // Starting at -1 lets the first card sit at 0. Strictly growing tops prove a single column,
  // since two cards side by side would have equal tops.
  int lastTop = -1;
  for (EegSettingsSection section :
       {EegSettingsSection::storage, EegSettingsSection::motion, EegSettingsSection::display,
        EegSettingsSection::battery, EegSettingsSection::markers, EegSettingsSection::about}) {
    const int top = screen_->cardOf(section)->mapTo(screen_->scrollArea()->widget(), QPoint()).y();
    EXPECT_GT(top, lastTop) << eegSettingsSectionName(section);
    lastTop = top;
  }
  click("settings-chip-battery");
  // The chip's look changes at the tap itself; the section is checked again below, after 250 ms,
  // when the 200 ms scroll is over.
  EXPECT_EQ(find<SmButton>("settings-chip-battery")->options().variant, SmButtonVariant::primary);
  EXPECT_EQ(find<SmButton>("settings-chip-storage")->options().variant, SmButtonVariant::secondary);
  loop_.advanceBy(std::chrono::milliseconds(250));
  settle();
  EXPECT_EQ(screen_->selectedSection(), EegSettingsSection::battery);
  testing::saveScreenshot(window_.get(), QStringLiteral("settings-screen-phone-en"));
}

TEST_F(SettingsScreenTest, OpenFolderOpensTheFolderTheSettingsNameWhileShowingTheDefault) {
  const fs::path custom = dir_.path() / "elsewhere" / "eeg";
  // generic_string() writes the path with forward slashes, so no backslash has to be escaped
  // within the JSON text.
  writeFile(R"({"settings":{"recordingDirectory":")" + custom.generic_string() + R"("}})");
  open();
  // The label shows the default folder although the file names another one. The expected text goes
  // through breakablePath() because the label holds the path in that form.
  EXPECT_EQ(find<QLabel>("settings-recording-directory")->text(),
            breakablePath(QString::fromStdString(defaultFolder().string())));
  EXPECT_EQ(find<QLabel>("settings-file-path")->text(),
            breakablePath(QString::fromStdString(file().string())));
  click("settings-open-folder");
  ASSERT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(opener_->opened[0], custom);
  // `existed` was noted while the opener was being called, so true means the page had created the
  // folder by then.
  EXPECT_TRUE(opener_->existed[0]) << "the custom folder is created first";
  EXPECT_TRUE(find<SmLink>("settings-open-folder")->isEnabled());

  // The opener now returns a failed future. The page must turn it into a message, in which "Bad
  // state: " comes before the text set here, and leave the link ready for another try.
  opener_->failure = "no file manager";
  click("settings-open-folder");
  EXPECT_EQ(shownMessage(),
            QStringLiteral("Could not open the folder. Bad state: no file manager"));
  EXPECT_TRUE(find<SmLink>("settings-open-folder")->isEnabled()) << "usable again";
  EXPECT_EQ(find<SmLink>("settings-open-folder")->text(), QStringLiteral("Open folder"));
}

TEST_F(SettingsScreenTest, AnUnreadableSettingsFileShowsTheNoticeUntilASaveSucceeds) {
  // Valid JSON, but an array where the settings need an object, so the notice has to appear for a
  // wrong shape too.
  writeFile("[1, 2]");
  open(AppLanguage::ko);
  auto* notice = find("settings-file-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  // A successful save replaces the file with a readable one. The notice must then be gone from the
  // page, not merely hidden.
  type("settings-battery-warn", "25");
  EXPECT_EQ(navigator_->top()->findChild<QWidget*>("settings-file-notice"), nullptr);
  EXPECT_EQ(onDisk("battery.warnPercent"), 25);
}

TEST_F(SettingsScreenTest, ChoosingAnotherStepClosesThePageWithThatStep) {
  struct Case {
    const char* name;
    QSize size;
    int index;  // of the step chosen
    std::optional<EegSessionMode> result;
  } cases[] = {
      {"tab of the same step", {1440, 900}, 3, std::nullopt},
      {"tab", {1440, 900}, 2, EegSessionMode::review},
      {"bottom bar", {900, 800}, 0, EegSessionMode::prepare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(AppLanguage::en, c.size);
    // The two widths lie on either side of 1280: at 1440 the steps are tabs in the top bar, at 900
    // they are in the bottom bar. The casts give both arms the common base type the conditional
    // needs.
    SmNavBar* bar = c.size.width() >= 1280
                        ? static_cast<SmNavBar*>(find<EegTopBar>("")->tabs())
                        : static_cast<SmNavBar*>(find<SmBottomNav>("eeg-bottom-nav"));
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar->item(c.index), Qt::LeftButton);
    settle();
    if (c.result) {
      // The value is read only once the future is known to be done. A depth of 1 means that just
      // the navigator's root page from open() is left.
      ASSERT_TRUE(route_.isDone());
      EXPECT_EQ(route_.value(), c.result);
      EXPECT_EQ(navigator_->depth(), 1);
    } else {
      // Choosing the step already shown must neither complete the future nor replace the page, so
      // the same screen object is still on top.
      EXPECT_FALSE(route_.isDone());
      EXPECT_EQ(navigator_->top()->findChild<EegSettingsScreen*>(), screen_);
    }
  }
}

TEST_F(SettingsScreenTest, TheAnalysisMethodPageShowsItsFixedTextsAndOnlyBackLeavesIt) {
  struct Case {
    AppLanguage language;
    QStringList titles;
    const char* firstLabel;
    const char* footnoteStart;
  } cases[] = {
      {AppLanguage::en,
       {"Input", "Band power (Welch)", "PSD heatmap", "Topography", "Signal quality (contact)",
        "Motion detection (IMU)"},
       "Signal",
       "The same values are stored next to the recording"},
      {AppLanguage::ko,
       {"입력", "밴드 파워 (Welch)", "PSD 히트맵", "Topography", "신호 품질 (접촉 판정)",
        "움직임 판정 (IMU)"},
       "신호",
       "같은 값이 기록 파일 옆의"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(languageCode(c.language));
    open(c.language, {1440, 900});
    click("settings-analysis-method");
    auto* page = navigator_->top()->findChild<EegAnalysisMethodScreen*>();
    ASSERT_NE(page, nullptr);
    QStringList titles;
    // Direct children only, so a card nested in another one would not add a title; the comparison
    // covers the order of the cards as well as their texts.
    for (SmCard* card : page->column()->findChildren<SmCard*>(Qt::FindDirectChildrenOnly))
      titles << card->titleLine()->text();
    EXPECT_EQ(titles, c.titles);
    const QList<QLabel*> labels = page->column()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->text(), QString::fromUtf8(c.firstLabel));
    QStringList texts;
    for (const QLabel* label : labels) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("δ delta"))) << "Greek band labels in both";
    EXPECT_TRUE(texts.contains(QStringLiteral("30~45 Hz")));
    EXPECT_TRUE(page->findChild<QLabel*>("analysis-method-footnote")
                    ->text()
                    .startsWith(QString::fromUtf8(c.footnoteStart)));
    EXPECT_LE(page->column()->width(), kAnalysisMethodMaxWidth);
    EXPECT_GT(page->scrollArea()->verticalScrollBar()->maximum(), 0) << "the page scrolls";

    // A step tab does nothing here; the back button pops the page.
    auto* bar = page->findChild<EegTopBar*>();
    QTest::mouseClick(bar->tabs()->item(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(navigator_->top()->findChild<EegAnalysisMethodScreen*>(), page);
    QTest::mouseClick(bar->bar()->backButton(), Qt::LeftButton);
    settle();
    // Back returns to the very screen object that was there before, not to a newly built settings
    // page.
    EXPECT_EQ(navigator_->top()->findChild<EegSettingsScreen*>(), screen_);
  }
}

// The whole screen in both languages at desktop width, and the analysis-method page.
TEST_F(SettingsScreenTest, Screenshots) {
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    const QString code = QString::fromLatin1(languageCode(language).data());
    open(language, {1440, 1000});
    testing::saveScreenshot(window_.get(), QStringLiteral("settings-screen-") + code);
    // The second window, 1100 wide, also serves the analysis-method picture below, because that
    // page is opened from it.
    open(language, {1100, 760});
    screen_->showSection(EegSettingsSection::about);
    // The scroll to the section takes 200 ms; 250 ms let it finish, so the picture does not catch
    // it halfway.
    loop_.advanceBy(std::chrono::milliseconds(250));
    settle();
    testing::saveScreenshot(window_.get(), QStringLiteral("settings-screen-tablet-about-") + code);
    click("settings-analysis-method");
    ASSERT_NE(navigator_->top()->findChild<EegAnalysisMethodScreen*>(), nullptr);
    testing::saveScreenshot(window_.get(), QStringLiteral("analysis-method-") + code);
  }
}

}  // namespace
}  // namespace sm
