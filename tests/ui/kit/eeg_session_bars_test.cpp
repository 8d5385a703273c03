// The EEG pages' bars: tabs or bottom steps by width class, the lock with its single notice, and
// the status line's items for each link state, IMU report and battery threshold.
#include "ui/kit/eeg_session_bars.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "core/known_folders.h"
#include "features/settings/sm_settings_store.h"
#include "support/manual_event_loop.h"
#include "support/qt/qt_test_support.h"
#include "support/temp_dir.h"
#include "ui/kit/sm_battery.h"
#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// Drives the session bars and the status line as live widgets: one fixture mounts both bars on a
// themed page and clicks them, the other feeds the status line through observables and reads its
// texts back. The bars report through callbacks that fill local vectors or counters, so a test
// sees both what was reported and what was held back. The status line is given the addresses of
// the fixture's observables, so a set() on one reaches a line that already exists. The language is
// set on the window before anything is built under it. The last test stacks all three widgets in
// one page for screenshots.
class EegSessionBarsTest : public ::testing::Test {
 protected:
  EegSessionBarsTest() { setViewLanguage(&window_, AppLanguage::en); }

  // An EEG page (with its message area) of the given width holding both bars.
  void buildPage(int width, EegTopBarOptions top, EegBottomBarOptions bottom) {
    window_.resize(width, 700);
    // The builder captures by reference and moves the options out, so it has to run once and
    // before buildPage returns.
    scope_ = new SmThemeScope(
        [&](QWidget* context) {
          auto* page = new QWidget(context);
          topBar_ = new EegTopBar(std::move(top), page);
          bottomBar_ = new EegBottomBar(std::move(bottom), page);
          // The page has no layout, so the bottom bar is placed by hand near the foot of the
          // 700-high window, clear of the top bar, and clicks reach the bar they aim at.
          bottomBar_->move(0, 600);
          return page;
        },
        &window_);
    // The window has no layout either, so the scope is given the window's size before both are
    // shown.
    scope_->resize(window_.size());
    scope_->show();
    window_.show();
  }
  SmMessenger* messenger() const { return scope_->messenger(); }

  // Declared before the window and so destroyed after it: widgets torn down with the window still
  // have their loop.
  testing::ManualEventLoop loop_;
  QWidget window_;
  // Null until buildPage runs; the window then owns the scope, and the bars go with its page.
  SmThemeScope* scope_ = nullptr;
  EegTopBar* topBar_ = nullptr;
  EegBottomBar* bottomBar_ = nullptr;
};

// The boundary is 1280 pixels. One recorder serves both bars, so the vector shows the reports in
// order, whichever bar made them.
TEST_F(EegSessionBarsTest, TabsAtDesktopWidthAndTheBottomStepsOnePixelBelow) {
  std::vector<EegSessionMode> chosen;
  auto onMode = [&](EegSessionMode mode) { chosen.push_back(mode); };
  buildPage(1280, {.mode = EegSessionMode::measure, .onModeSelected = onMode},
            {.mode = EegSessionMode::measure, .onModeSelected = onMode});
  ASSERT_NE(topBar_->tabs(), nullptr);
  EXPECT_EQ(topBar_->tabs()->count(), 4);
  EXPECT_EQ(topBar_->tabs()->options().semanticLabel, QStringLiteral("Session steps"));
  EXPECT_EQ(bottomBar_->nav(), nullptr);
  EXPECT_FALSE(bottomBar_->isVisible());

  QTest::mouseClick(topBar_->tabs()->item(1), Qt::LeftButton);  // the current step: nothing
  QTest::mouseClick(topBar_->tabs()->item(2), Qt::LeftButton);
  // Two clicks, one report: item 1 is the current measure step and stays silent, item 2 gives
  // review.
  EXPECT_EQ(chosen, std::vector{EegSessionMode::review});

  window_.resize(1279, 700);
  // The swap may come with a later event, so the test spins until the tabs are gone, and stops
  // here if they stay, since the lines below use the bottom steps.
  ASSERT_TRUE(sm::testing::spinUntil([&] { return topBar_->tabs() == nullptr; }));
  ASSERT_NE(bottomBar_->nav(), nullptr);
  EXPECT_EQ(bottomBar_->nav()->objectName(), QStringLiteral("eeg-bottom-nav"));
  EXPECT_TRUE(bottomBar_->isVisible());
  // The recorder never changes the mode, so measure is still current and item 3 counts as a real
  // choice.
  QTest::mouseClick(bottomBar_->nav()->item(3), Qt::LeftButton);
  EXPECT_EQ(chosen, (std::vector{EegSessionMode::review, EegSessionMode::settings}));
}

TEST_F(EegSessionBarsTest, ALockedBarRefusesBackAndStepsWithOneNoticeNotAQueue) {
  int backs = 0;
  int modes = 0;
  // Both callbacks are set, so counters that stay at 0 prove the lock and not a missing callback.
  // At 1440 the steps are in the top bar, so the bottom bar needs no options.
  buildPage(1440,
            {.onBack = [&] { ++backs; },
             .mode = EegSessionMode::measure,
             .onModeSelected = [&](EegSessionMode) { ++modes; },
             .navLocked = true},
            {});
  QTest::mouseClick(topBar_->tabs()->item(0), Qt::LeftButton);
  QTest::mouseClick(topBar_->bar()->backButton(), Qt::LeftButton);
  QTest::mouseClick(topBar_->tabs()->item(3), Qt::LeftButton);
  EXPECT_EQ(backs, 0);
  EXPECT_EQ(modes, 0);
  EXPECT_TRUE(messenger()->isShowing());
  EXPECT_EQ(messenger()->currentText(),
            QStringLiteral("Navigation is locked while measuring · Stop recording first"));
  // Three refused clicks have passed by now, and there is still a single messenger under the
  // scope.
  EXPECT_EQ(scope_->findChildren<SmMessenger*>().size(), 1);

  // The new options leave out navLocked, which unlocks the same bar without building it again; the
  // count of exactly 1 below also shows that the earlier refused press was not kept and delivered
  // late.
  topBar_->setOptions({.onBack = [&] { ++backs; }, .mode = EegSessionMode::measure});
  QTest::mouseClick(topBar_->bar()->backButton(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);
}

TEST_F(EegSessionBarsTest, TabsWithoutACallbackShowButDoNothingAndNoPageMeansNoNotice) {
  buildPage(1440, {.mode = EegSessionMode::prepare}, {});
  // Item 2 is not the current step, so only the missing callback keeps this click quiet; a locked
  // bar would have shown its notice.
  QTest::mouseClick(topBar_->tabs()->item(2), Qt::LeftButton);
  EXPECT_FALSE(messenger()->isShowing());
  QWidget loose;
  eegShowNavLocked(&loose);  // outside a page: nothing to show it on, and no failure
}

TEST_F(EegSessionBarsTest, ABottomBarMadeWithoutAParentNeverOpensAWindowOfItsOwn) {
  window_.resize(1000, 700);
  window_.show();
  // A widget without a parent becomes a top-level window as soon as it is shown, so the bar must
  // stay hidden even with a mode and a callback that would fill it in a page.
  EegBottomBar loose({.mode = EegSessionMode::review, .onModeSelected = [](EegSessionMode) {}});
  // Changing the options is a second chance for the bar to show itself, so it is tried as well.
  loose.setOptions({.mode = EegSessionMode::settings, .onModeSelected = [](EegSessionMode) {}});
  EXPECT_FALSE(loose.isVisible());
  EXPECT_FALSE(loose.isWindow() && loose.isVisible());
}

TEST(EegSessionSteps, ItemsAndIndicesInBothLanguages) {
  const auto en = eegNavItems(AppL10n::of(AppLanguage::en));
  const auto ko = eegNavItems(AppL10n::of(AppLanguage::ko));
  ASSERT_EQ(en.size(), 4);
  EXPECT_EQ(en[2].label, QStringLiteral("Recordings"));
  EXPECT_EQ(ko[2].label, QStringLiteral("기록"));
  EXPECT_EQ(ko[0].label, QStringLiteral("준비"));
  // A round trip from index to mode and back for 0 to 3; dereferencing relies on each index in
  // that range giving a mode.
  for (int i = 0; i < kEegSessionModeCount; ++i)
    EXPECT_EQ(eegSessionModeIndex(*eegSessionModeAt(i)), i);
  // One past the end and one before the start both give an empty result rather than the nearest
  // step.
  EXPECT_FALSE(eegSessionModeAt(4));
  EXPECT_FALSE(eegSessionModeAt(-1));
  EXPECT_EQ(eegNavLockedMessage(AppL10n::of(AppLanguage::ko)),
            QStringLiteral("측정 중에는 이동할 수 없습니다 · 기록 종료 후 이동"));
}

// ---- status line ----

class EegSessionStatusLineTest : public ::testing::Test {
 protected:
  EegSessionStatusLineTest() {
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    setViewLanguage(&window_, AppLanguage::en);
    window_.resize(1440, 200);
  }
  // The installed folders are global, so they are taken back here; the destructor's body runs
  // before the members go, hence before the temporary folder does.
  ~EegSessionStatusLineTest() override { KnownFolders::install(nullptr); }

  // The sources hold addresses, so a test may set a value before this call to fix the first state,
  // or after it to check a live update. The window is the line's parent.
  EegSessionStatusLine* make() {
    EegSessionStatusSources sources;
    sources.selectedDevice = &selected_;
    sources.stage = &stage_;
    sources.imuInfo = &imu_;
    sources.powerStatus = &power_;
    return new EegSessionStatusLine(sources, settings_, &window_);
  }
  // The texts of the line's status items, label and value.
  static std::vector<std::pair<QString, QString>> items(const EegSessionStatusLine& line) {
    // Collected afresh on each call, because an update may add or remove items. An item without a
    // value line gives an empty second text.
    std::vector<std::pair<QString, QString>> texts;
    for (auto* item : line.line()->findChildren<SmStatusItem*>())
      texts.emplace_back(item->labelLine()->text(),
                         item->valueLine() ? item->valueLine()->text() : QString());
    return texts;
  }

  testing::TempDir dir_;
  testing::ManualEventLoop loop_;
  QWidget window_;
  std::shared_ptr<SmSettingsStore> settings_ = std::make_shared<SmSettingsStore>();
  // With nothing selected, an idle link and no reports, a new line shows just its device item.
  Observable<std::optional<EegFoundDevice>> selected_{std::nullopt};
  Observable<EegBleStage> stage_{EegBleStage::idle};
  Observable<std::optional<ImuDeviceInfo>> imu_{std::nullopt};
  Observable<std::optional<PowerStatus>> power_{std::nullopt};
};

TEST_F(EegSessionStatusLineTest, TheDeviceItemFollowsTheSelectionAndTheLinkStage) {
  struct Case {
    std::optional<std::string> name;  // none: no headset selected
    EegBleStage stage;
    const char* label;
    bool up;
  };
  // The label follows the name and the link follows the stage, but only with a headset selected.
  // In the first row streaming without a selection is not up; in the last the name trims to
  // nothing, so the label is "No device" while the ready link still counts as up.
  const Case cases[] = {
      {std::nullopt, EegBleStage::streaming, "No device", false},
      {"  Sermelique-8  ", EegBleStage::streaming, "Sermelique-8", true},
      {"Sermelique-8", EegBleStage::ready, "Sermelique-8", true},
      {"Sermelique-8", EegBleStage::reconnecting, "Sermelique-8", false},
      {"Sermelique-8", EegBleStage::stalled, "Sermelique-8", false},
      {"Sermelique-8", EegBleStage::idle, "Sermelique-8", false},
      {"   ", EegBleStage::ready, "No device", true},
  };
  EegSessionStatusLine* line = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The two sets reach the line one after the other, so it briefly sees the new stage with the
    // previous row's headset; the checks wait for both.
    stage_.set(c.stage);
    selected_.set(c.name ? std::optional(EegFoundDevice{"AA:BB", c.name, -50}) : std::nullopt);
    EXPECT_EQ(line->deviceLabel(), QString::fromUtf8(c.label));
    EXPECT_EQ(line->linkUp(), c.up);
    // value(0) gives null for an empty list, so a missing item fails the assertion below instead
    // of reading out of range.
    const auto* item = line->line()->findChildren<SmStatusItem*>().value(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->labelLine()->text(), QString::fromUtf8(c.label));
  }
}

TEST_F(EegSessionStatusLineTest, AnImuProblemAddsItsItemInBothLanguages) {
  EegSessionStatusLine* line = make();
  EXPECT_EQ(items(*line).size(), 1);  // no IMU report: no item
  struct Case {
    ImuSensorStatus status;
    AppLanguage language;
    std::optional<std::pair<const char*, const char*>> item;
  };
  const Case cases[] = {
      {ImuSensorStatus::absent, AppLanguage::en, std::pair{"IMU", "No sensor"}},
      {ImuSensorStatus::error, AppLanguage::en, std::pair{"IMU", "Error"}},
      {ImuSensorStatus::absent, AppLanguage::ko, std::pair{"IMU", "센서 없음"}},
      {ImuSensorStatus::error, AppLanguage::ko, std::pair{"IMU", "오류"}},
      {ImuSensorStatus::ok, AppLanguage::en, std::nullopt},
  };
  for (const Case& c : cases) {
    // The line already exists, so this also checks that it follows a change of language.
    setViewLanguage(&window_, c.language);
    ImuDeviceInfo info;
    info.status = c.status;
    // Clearing the report first makes each row start without an IMU item, so one left from the row
    // before cannot pass for this row's.
    imu_.set(std::nullopt);
    imu_.set(info);
    const auto texts = items(*line);
    // The ok row comes after an error row, so the item has to disappear and leave the device item
    // alone.
    if (!c.item) {
      EXPECT_EQ(texts.size(), 1);
      continue;
    }
    // The device item is at index 0 and the IMU item at 1; the assertion guards the indexing
    // below.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[1].first, QString::fromUtf8(c.item->first));
    EXPECT_EQ(texts[1].second, QString::fromUtf8(c.item->second));
  }
  EXPECT_EQ(eegImuStateOf(std::nullopt), EegImuState::none);
}

TEST_F(EegSessionStatusLineTest, ChangingTheBatteryThresholdsReTonesTheBatteryAtOnce) {
  const UtcTime now = EventLoop::current().utcNow();
  power_.set(PowerStatus::make(15, std::nullopt, PowerSource::battery,
                               powerSourceCode(PowerSource::battery), now));
  EegSessionStatusLine* line = make();
  auto battery = [&] { return line->line()->findChild<SmBatteryIndicator*>(); };
  ASSERT_NE(battery(), nullptr);
  EXPECT_EQ(battery()->presentation().tone, SmTone::warn);  // 15 % under the 20 % warning

  SmSettings settings = settings_->value();
  // The reading stays at 15 %, so lowering the warning from 20 to 10 is the only change: 15 is now
  // above it and the tone goes back to neutral.
  settings.batteryWarnPercent = 10;
  // The update finishes on the loop, so its future is held while the loop runs and the tone is
  // read only afterwards.
  auto updating = settings_->update(settings);
  loop_.runUntilIdle();
  EXPECT_EQ(battery()->presentation().tone, SmTone::neutral);
}

// The frame of a page as a person sees it: desktop with tabs, narrow with the bottom steps; a
// headset linked with a low battery and no IMU sensor; both languages.
TEST_F(EegSessionStatusLineTest, ScreenshotsOfTheFrameInBothLanguages) {
  // The state is set before any widget is built, and all four windows below share it.
  selected_.set(EegFoundDevice{"AA:BB", std::string("Sermelique-8"), -48});
  stage_.set(EegBleStage::streaming);
  ImuDeviceInfo info;
  info.status = ImuSensorStatus::absent;
  imu_.set(info);
  power_.set(PowerStatus::make(15, std::nullopt, PowerSource::battery,
                               powerSourceCode(PowerSource::battery),
                               EventLoop::current().utcNow()));
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    // One width on each side of the 1280 boundary, so both the tabs and the bottom steps are
    // pictured.
    for (int width : {1440, 1000}) {
      QWidget window;
      setViewLanguage(&window, language);
      window.resize(width, 420);
      auto* scope = new SmThemeScope(
          [&](QWidget* context) {
            auto* page = new QWidget(context);
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new EegTopBar(
                {.onBack = [] {}, .mode = EegSessionMode::measure, .navLocked = true}, page));
            EegSessionStatusSources sources;
            sources.selectedDevice = &selected_;
            sources.stage = &stage_;
            sources.imuInfo = &imu_;
            sources.powerStatus = &power_;
            column->addWidget(new EegSessionStatusLine(sources, settings_, page));
            // The stretch takes the spare height and keeps the bottom bar at the foot of the page.
            column->addStretch(1);
            column->addWidget(new EegBottomBar({.mode = EegSessionMode::measure,
                                                .onModeSelected = [](EegSessionMode) {},
                                                .navLocked = true},
                                               page));
            return page;
          },
          &window);
      scope->resize(window.size());
      scope->show();
      window.show();
      auto* tabs = scope->findChild<SmNavTabs*>();
      auto* nav = scope->findChild<SmBottomNav*>(QStringLiteral("eeg-bottom-nav"));
      ASSERT_TRUE(width >= 1280 ? tabs != nullptr : nav != nullptr);
      // Both bars are locked and item 0 is not the current step, so this click raises the lock
      // notice for the picture. The assertion above guarantees the bar that is used here.
      QTest::mouseClick(tabs ? static_cast<QWidget*>(tabs->item(0)) : nav->item(0), Qt::LeftButton);
      QApplication::processEvents();
      sm::testing::saveScreenshot(
          &window,
          QStringLiteral("eeg_session_frame_%1_%2")
              .arg(language == AppLanguage::ko ? QStringLiteral("ko") : QStringLiteral("en"))
              .arg(width));
    }
  }
}

}  // namespace
}  // namespace sm
