// The prepare screen: the layout editing rules, the seven checks, the scalp map's geometry and
// taps, and the page driven as an operator would over a simulated headset behind the real
// controller (checks as the headset connects, digits-only age, Back discards, a step syncs the
// draft, presets saved and listed from the documents folder, a damaged presets file left alone).
#include "ui/screens/prepare/eeg_prepare_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "bluetooth/ble_transport.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/settings/sm_settings_store.h"
#include "l10n/app_locale_controller.h"
#include "support/manual_event_loop.h"
#include "support/qt/eeg_screen_fixture.h"
#include "support/qt/qt_test_support.h"
#include "support/simulated_headset.h"
#include "support/temp_dir.h"
#include "ui/kit/measure_dropdown.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/prepare/prepare_cards.h"
#include "ui/screens/prepare/prepare_scalp_map.h"
#include "ui/shell/sm_page_route.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;
using Ch = EegPhysicalChannel;
using Site = EegElectrodePosition;

// ---- layout editing ----

TEST(PrepareLayoutDraft, PreselectionFollowsTheSiteItsMemoryAndTheFreeChannels) {
  // In this layout the eight channels sit on eight sites, among them CH1 on Fp1, CH3 on C3, CH5 on
  // P3, CH7 on O1 and CH8 on O2, while Cz and Fz have none. The steps below build on each other,
  // so their order matters.
  PrepareLayoutDraft layout(EegChannelConfiguration::defaultMontage());
  EXPECT_EQ(layout.preselectedFor(Site::c3), Ch::ch3);       // its own channel
  EXPECT_EQ(layout.preselectedFor(Site::cz), std::nullopt);  // all eight taken, nothing remembered

  // Freeing C3 leaves CH3 as the single unassigned channel, so C3 gets it from its memory and Cz
  // gets it as the first free one. The assertion stops the test here because the later steps need
  // that free channel.
  ASSERT_TRUE(layout.freeSite(Site::c3));  // a tap frees it at once
  EXPECT_EQ(layout.assignedCount(), 7);
  EXPECT_EQ(layout.preselectedFor(Site::c3), Ch::ch3);  // remembered and free again
  EXPECT_EQ(layout.preselectedFor(Site::cz), Ch::ch3);  // the first free channel

  // CH3 goes to Cz, which brings the count back to eight. C3 still suggests CH3, so a site's
  // memory wins over the question of whether the channel is free.
  layout.applyPick(Site::cz, Ch::ch3);
  EXPECT_EQ(layout.channelOf(Site::cz), Ch::ch3);
  EXPECT_EQ(layout.preselectedFor(Site::c3), Ch::ch3);  // remembered though Cz holds it now

  // Moving a taken channel frees its old site, which remembers it; the entry keeps its place.
  layout.applyPick(Site::fz, Ch::ch1);
  EXPECT_EQ(layout.channelOf(Site::fz), Ch::ch1);
  EXPECT_EQ(layout.channelOf(Site::fp1), std::nullopt);
  EXPECT_EQ(layout.rememberedPort(Site::fp1), Ch::ch1);
  // The first entry was CH1 on Fp1 and is now CH1 on Fz: the move rewrites the entry where it
  // stands instead of removing it and appending a new one.
  EXPECT_EQ(layout.entries().front(), std::pair(Ch::ch1, Site::fz));
}

TEST(PrepareLayoutDraft, ThePresetNameGoesWithAnyEditButNotWithAPickOfTheSameChannel) {
  PrepareLayoutDraft layout(EegChannelConfiguration::defaultMontage());
  // The name is given together with the configuration, which is the same default layout, so later
  // changes of the name come from the picks alone.
  layout.replaceWith(EegChannelConfiguration::defaultMontage(), "Lab A");
  layout.applyPick(Site::o1, Ch::ch7);  // the channel it already has: nothing changes
  EXPECT_EQ(layout.presetName(), std::optional<std::string>("Lab A"));
  // O1 swaps CH7 for CH8. This is a real edit, so the name is dropped, and since a channel sits on
  // one site at a time, O2 is left empty.
  layout.applyPick(Site::o1, Ch::ch8);
  EXPECT_EQ(layout.presetName(), std::nullopt);
  EXPECT_EQ(layout.channelOf(Site::o2), std::nullopt);  // O2 gave up CH8
  // The loop also visits sites that hold no channel, such as Cz, so the result of freeSite is
  // ignored here. Once no site is assigned there is no configuration at all, rather than one with
  // zero channels.
  for (Site site : kEegElectrodePositions) layout.freeSite(site);
  EXPECT_TRUE(layout.empty());
  EXPECT_EQ(layout.configuration(), std::nullopt);
}

// ---- the checks ----

PrepareCheckInputs readyInputs() {
  // A baseline that each case changes in one respect. Fields not set here keep their defaults: no
  // stream, no preset name, no IMU, no contacts and no recording folder, and several cases test
  // exactly those defaults.
  PrepareCheckInputs in;
  in.deviceReady = true;
  in.deviceName = "Sermelique-8";
  in.stage = EegBleStage::ready;
  in.assignedCount = 8;
  // The spaces around the ID are deliberate: the identity cases expect "P-07", so the check has to
  // trim it, and an ID of blanks alone counts as missing.
  in.participant = "  P-07 ";
  in.age = "27";
  // With no power status the battery text depends on the connection: "No value" while the device
  // is ready, "Connection needed" when it is not.
  in.battery = SmBatteryPresentation::of(std::nullopt, AppL10n::of(AppLanguage::en), UtcTime{}, {});
  return in;
}

TEST(PrepareChecks, EachRuleGivesItsStateAndDetail) {
  struct Case {
    const char* name;
    // Null means the baseline is tested as it is; the loop below tests for null before calling,
    // since calling an empty std::function throws.
    std::function<void(PrepareCheckInputs&)> change;
    AppLanguage language;
    // Position in the list of checks: 0 connection, 1 layout, 2 participant, 3 electrode contact,
    // 4 IMU, 5 battery, 6 recording folder. The page tests below use the same numbers.
    std::size_t index;
    SmCheckState state;
    // Null skips the comparison of the text, so that such a case tests the state alone.
    const char* detail;
  };
  // A fixed instant instead of the system clock, so the age of a battery reading is exact and the
  // stale case gives the same result on each run.
  const UtcTime now = UtcTime{} + std::chrono::hours(24 * 365 * 50);
  // Builds a reading taken the given time before now. A reading 60 s old is marked stale yet still
  // counts as done at 57%, while a fresh one at 12% warns.
  const auto battery = [now](int percent, Micros age) {
    return SmBatteryPresentation::of(
        PowerStatus::make(percent, std::nullopt, PowerSource::battery,
                          powerSourceCode(PowerSource::battery), now - age),
        AppL10n::of(AppLanguage::en), now, {});
  };
  const Case cases[] = {
      {"connected", nullptr, AppLanguage::en, 0, SmCheckState::done, "Sermelique-8 · Connected"},
      {"not connected", [](auto& in) { in.deviceReady = false; }, AppLanguage::ko, 0,
       SmCheckState::pending, "연결 필요"},
      {"empty layout", [](auto& in) { in.assignedCount = 0; }, AppLanguage::en, 1,
       SmCheckState::warn, "Layout needed"},
      {"default layout", nullptr, AppLanguage::en, 1, SmCheckState::done,
       "8 / 8 assigned · Default 8 channels"},
      {"preset", [](auto& in) { in.presetName = "Lab A"; }, AppLanguage::ko, 1, SmCheckState::done,
       "8 / 8 배정 · Lab A"},
      {"identity", nullptr, AppLanguage::en, 2, SmCheckState::done, "P-07 · age 27"},
      {"identity ko", nullptr, AppLanguage::ko, 2, SmCheckState::done, "P-07 · 27세"},
      {"blank participant", [](auto& in) { in.participant = "   "; }, AppLanguage::en, 2,
       SmCheckState::warn, "Participant ID and age needed"},
      {"no stream", nullptr, AppLanguage::en, 3, SmCheckState::pending,
       "Signal preview on the Measure tab"},
      {"streaming, empty layout", [](auto& in) { in.streaming = true; }, AppLanguage::en, 3,
       SmCheckState::done, "0 / 0 good"},
      {"streaming, attention",
       [](auto& in) {
         // One contact of three is stable, giving "1 / 3 good". Both check and unstable count as
         // needing attention, and their sites are named in the order of the list.
         in.streaming = true;
         in.contacts = {{"Fp1", SmContactState::stable},
                        {"C3", SmContactState::check},
                        {"O2", SmContactState::unstable}};
       },
       AppLanguage::en, 3, SmCheckState::warn, "1 / 3 good · Check C3, O2"},
      {"streaming, analysing",
       [](auto& in) {
         // A waiting contact is not counted as good but is no reason to warn either, so the check
         // stays pending with one of two good.
         in.streaming = true;
         in.contacts = {{"Fp1", SmContactState::stable}, {"C3", SmContactState::waiting}};
       },
       AppLanguage::ko, 3, SmCheckState::pending, "1 / 2 정상 · 분석 중"},
      {"no IMU", nullptr, AppLanguage::en, 4, SmCheckState::pending, "No IMU"},
      {"IMU absent",
       [](auto& in) {
         // The optional is filled with a default value first, because writing the status through
         // an empty optional would be undefined. An absent sensor warns even though nothing is
         // streaming.
         in.imu = ImuDeviceInfo{};
         in.imu->status = ImuSensorStatus::absent;
       },
       AppLanguage::en, 4, SmCheckState::warn, "No IMU sensor"},
      {"IMU failed",
       [](auto& in) {
         in.imu = ImuDeviceInfo{};
         in.imu->status = ImuSensorStatus::error;
       },
       AppLanguage::en, 4, SmCheckState::warn, "IMU error · Restart device"},
      {"IMU moving",
       [](auto& in) {
         // The status stays at its default, so the verdict comes from the motion flag. The next
         // case differs only in leaving that flag unset, and turns from warn to done.
         in.imu = ImuDeviceInfo{};
         in.streaming = true;
         in.moving = true;
       },
       AppLanguage::en, 4, SmCheckState::warn, "Motion detected"},
      {"IMU still",
       [](auto& in) {
         in.imu = ImuDeviceInfo{};
         in.streaming = true;
       },
       AppLanguage::en, 4, SmCheckState::done, "OK"},
      {"no battery, ready", nullptr, AppLanguage::en, 5, SmCheckState::pending, "No value"},
      {"no battery, not ready", [](auto& in) { in.deviceReady = false; }, AppLanguage::en, 5,
       SmCheckState::pending, "Connection needed"},
      {"stale battery", [&](auto& in) { in.battery = battery(57, 60s); }, AppLanguage::en, 5,
       SmCheckState::done, "57% · Stale"},
      {"low battery", [&](auto& in) { in.battery = battery(12, 1s); }, AppLanguage::en, 5,
       SmCheckState::warn, nullptr},
      {"folder unknown", nullptr, AppLanguage::en, 6, SmCheckState::pending, "Checking"},
      {"folder", [](auto& in) { in.recordingDirectory = "/data/EEG"; }, AppLanguage::en, 6,
       SmCheckState::done, "/data/EEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for each case, so a change made by one case can't leak into the next.
    PrepareCheckInputs in = readyInputs();
    if (c.change) c.change(in);
    const auto checks = buildPrepareChecks(in, AppL10n::of(c.language));
    // The size is asserted before indexing; a short list ends the test here instead of reading
    // past its end.
    ASSERT_EQ(checks.size(), 7);
    EXPECT_EQ(checks[c.index].state, c.state);
    if (c.detail) {
      EXPECT_EQ(checks[c.index].detail.toStdString(), c.detail);
    }
  }
}

// ---- the scalp map ----

TEST(PrepareScalpGeometry, RadiiAreClampedAndTapsFindTheNearestSiteFirstInOrder) {
  // A side of 120 is small enough to hit the lower limit of 12. The other sizes keep the
  // proportions of the full-size map: 12 × 20 / 27 is about 8.89 for an empty site, and the scale
  // is 12 / 27, about 0.44.
  const auto small = PrepareScalpGeometry::of(120);
  EXPECT_DOUBLE_EQ(small.assignedRadius, 12);
  EXPECT_NEAR(small.emptyRadius, 12.0 * 20 / 27, 1e-9);
  EXPECT_NEAR(small.scale, 12.0 / 27, 1e-9);
  const auto large = PrepareScalpGeometry::of(2000);
  EXPECT_DOUBLE_EQ(large.assignedRadius, 27);
  EXPECT_DOUBLE_EQ(large.emptyRadius, 20);
  EXPECT_DOUBLE_EQ(large.scale, 1);

  const auto g = PrepareScalpGeometry::of(500);
  EXPECT_EQ(g.siteAt(g.pointOf(Site::cz)), Site::cz);
  // The midpoint is equally far from Fp1 and Fp2, so distance alone can't decide between them.
  const QPointF between = (g.pointOf(Site::fp1) + g.pointOf(Site::fp2)) / 2;
  const double half =
      std::hypot(g.pointOf(Site::fp1).x() - between.x(), g.pointOf(Site::fp1).y() - between.y());
  // A tap reaches 4 beyond the assigned radius. If the two sites lie further apart than that
  // allows, the midpoint hits neither and there is no tie to test.
  if (half <= g.assignedRadius + 4) {
    EXPECT_EQ(g.siteAt(between), Site::fp1);  // a tie: the first
  }
  EXPECT_EQ(g.siteAt(QPointF(2, 2)), std::nullopt);  // far from every site
  // Half a unit past the reach of 4, so the tap misses O2 although O2 is close by.
  EXPECT_EQ(g.siteAt(g.pointOf(Site::o2) + QPointF(g.assignedRadius + 4.5, 0)), std::nullopt);
}

// ---- the page over a simulated headset ----

class EegPrepareScreenTest : public testing::EegScreenFixture {
 protected:
  // Each call pushes a new page and points screen_ at it. A test that closes the page has to call
  // this again before it uses screen_.
  void open(QSize size = {1440, 900}) {
    screen_ = push<EegPrepareScreen>(
        [this](QWidget* context) { return new EegPrepareScreen(args(), context); }, size);
  }
  SmCheckState checkState(std::size_t index) const { return screen_->checks()[index].state; }
  fs::path presetsFile() const {
    return FileEegChannelPresetRepository::presetsFolder(home.path() / "Documents") /
           FileEegChannelPresetRepository::kFileName;
  }
  QString message() const { return messageOn(screen_); }

  EegPrepareScreen* screen_ = nullptr;
};

TEST_F(EegPrepareScreenTest, TheChecksFollowTheConnectionTheLayoutAndTheTyping) {
  open();
  EXPECT_EQ(checkState(0), SmCheckState::pending);  // no headset yet
  EXPECT_EQ(checkState(1), SmCheckState::done);     // the default layout
  EXPECT_EQ(checkState(2), SmCheckState::warn);
  connect();
  pump();
  EXPECT_EQ(checkState(0), SmCheckState::done);
  // The folder check needs no stream and no typing. Its detail is searched for "EEG" rather than
  // compared as a whole path.
  EXPECT_EQ(screen_->checks()[6].state, SmCheckState::done);  // the folder was resolved
  EXPECT_NE(screen_->checks()[6].detail.indexOf(QStringLiteral("EEG")), -1);

  QTest::keyClicks(screen_->sessionCard()->participant(), QStringLiteral("P-07"));
  // Typed key by key, so the space and the letter are refused one at a time while the digits
  // around them are kept, leaving "27".
  QTest::keyClicks(screen_->sessionCard()->age(), QStringLiteral("2 7a"));
  pump();
  EXPECT_EQ(screen_->sessionCard()->age()->text(), QStringLiteral("27"));  // digits only
  EXPECT_EQ(checkState(2), SmCheckState::done);
  EXPECT_EQ(screen_->checks()[2].detail, QStringLiteral("P-07 · age 27"));
  auto* count = screen_->findChild<SmTextLine*>(QStringLiteral("prepare-checks-count"));
  ASSERT_NE(count, nullptr);
  // The label is compared with a count taken from the page's current checks, so it must have been
  // refreshed after the typing.
  EXPECT_EQ(count->text(), QStringLiteral("%1 / 7").arg(preparedCount(screen_->checks())));

  // A tap on an assigned site frees it: the layout check and the badges follow.
  auto* map = screen_->findChild<PrepareScalpMap*>(QStringLiteral("prepare-scalp-map"));
  ASSERT_NE(map, nullptr);
  // The point is that of C3, which holds CH3. The geometry is relative to the map's square, so the
  // square's corner is added to get widget coordinates for the click.
  const QPointF cz = map->square().topLeft() + map->geometryNow().pointOf(Site::c3);
  QTest::mouseClick(map, Qt::LeftButton, {}, cz.toPoint());
  pump();
  EXPECT_EQ(screen_->layoutDraft().assignedCount(), 7);
  // Freeing a site does not change the label: with no preset name the layout still reads as the
  // default one, and seven channels are enough for the check's text to show a count.
  EXPECT_EQ(screen_->checks()[1].detail, QStringLiteral("7 / 8 assigned · Default 8 channels"));
  EXPECT_EQ(screen_->findChild<QWidget*>(QStringLiteral("prepare-channel-badge-3")), nullptr);
}

TEST_F(EegPrepareScreenTest, BackDiscardsEditsAndAStepSyncsTheDraft) {
  connect();
  open();
  QTest::keyClicks(screen_->sessionCard()->participant(), QStringLiteral("P-01"));
  QTest::keyClicks(screen_->sessionCard()->age(), QStringLiteral("30"));
  QTest::mouseClick(screen_->findChild<SmBackButton*>(), Qt::LeftButton);
  pump();
  // The typed values lived in the page alone, so the shared draft is still empty after Back, and
  // the page opened next starts with empty fields.
  EXPECT_TRUE(draft->info().participantId.empty());
  EXPECT_FALSE(draft->configuration().has_value());
  EXPECT_EQ(navigator->depth(), 1);

  open();
  EXPECT_TRUE(screen_->sessionCard()->participant()->text().isEmpty());
  QTest::keyClicks(screen_->sessionCard()->participant(), QStringLiteral(" P-01 "));
  QTest::keyClicks(screen_->sessionCard()->age(), QStringLiteral("30"));
  auto* go = screen_->findChild<QWidget*>(QStringLiteral("prepare-go-measure"));
  ASSERT_NE(go, nullptr);
  QTest::mouseClick(go, Qt::LeftButton);
  pump();
  EXPECT_EQ(draft->info().participantId, "P-01");
  EXPECT_EQ(draft->info().age, "30");
  // The step writes the layout to the draft even though it was not edited here. The assertion
  // guards the dereference on the next line.
  ASSERT_TRUE(draft->configuration().has_value());
  EXPECT_EQ(*draft->configuration(), EegChannelConfiguration::defaultMontage());
  EXPECT_EQ(navigator->depth(), 3);  // the measure route on top
  EXPECT_NE(navigator->top()->findChild<QWidget*>(QStringLiteral("eeg-measure-screen")), nullptr);
}

TEST_F(EegPrepareScreenTest, APageUnderTheMeasureScreenCatchesUpWhenItShowsAgain) {
  open();
  QTest::keyClicks(screen_->sessionCard()->participant(), QStringLiteral("P-01"));
  QTest::keyClicks(screen_->sessionCard()->age(), QStringLiteral("30"));
  QTest::mouseClick(screen_->findChild<QWidget*>(QStringLiteral("prepare-go-measure")),
                    Qt::LeftButton);
  pump();
  ASSERT_EQ(navigator->depth(), 3);
  // A QPointer turns null when its widget is destroyed, which makes it a probe for whether the
  // page rebuilt its badge.
  const QPointer<QWidget> hiddenBadge =
      screen_->findChild<QWidget*>(QStringLiteral("prepare-checks-badge"));
  ASSERT_FALSE(hiddenBadge.isNull());

  connect();  // the stage changes while the page lies under the measure screen
  pump();
  EXPECT_FALSE(hiddenBadge.isNull());  // nothing was rebuilt out of sight

  // Removing the measure page uncovers the prepare page, which then replaces the badge it had left
  // untouched and takes up the connection made meanwhile.
  ASSERT_TRUE(popSmPageRoute(navigator->top()));
  pump();
  EXPECT_TRUE(hiddenBadge.isNull());
  auto* count = screen_->findChild<SmTextLine*>(QStringLiteral("prepare-checks-count"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), QStringLiteral("%1 / 7").arg(preparedCount(screen_->checks())));
  EXPECT_EQ(checkState(0), SmCheckState::done);
}

TEST_F(EegPrepareScreenTest, ThePickerTakesDigitKeysOneToEightAndNothingElse) {
  open();
  auto* map = screen_->findChild<PrepareScalpMap*>(QStringLiteral("prepare-scalp-map"));
  const QPointF cz = map->square().topLeft() + map->geometryNow().pointOf(Site::cz);
  QTest::mouseClick(map, Qt::LeftButton, {}, cz.toPoint());  // Cz is free: the picker opens
  pump();
  // Looked up from the window rather than from the page, so the test does not depend on where the
  // picker is parented.
  auto* picker = window.findChild<QWidget*>(QStringLiteral("prepare-channel-picker"));
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(picker->isVisible());
  sm::testing::saveScreenshot(&window, QStringLiteral("prepare_channel_picker_en"));
  // Neither key may pick a channel: 9 is out of range, and the keypad's 5 is refused because of
  // its modifier. The plain 5 that follows is accepted.
  QTest::keyClick(picker, Qt::Key_9);
  QTest::keyClick(picker, Qt::Key_5, Qt::KeypadModifier);
  pump();
  EXPECT_TRUE(picker->isVisible());
  QTest::keyClick(picker, Qt::Key_5);
  pump();
  // CH5 was on P3 in the default layout, so picking it for Cz moves it and leaves P3 empty.
  EXPECT_EQ(screen_->layoutDraft().channelOf(Site::cz), Ch::ch5);
  EXPECT_EQ(screen_->layoutDraft().channelOf(Site::p3), std::nullopt);
}

TEST_F(EegPrepareScreenTest, APresetRoundTripsAndADamagedPresetsFileIsShownAndLeftAlone) {
  open();
  screen_->savePreset();
  pump();
  auto* name = window.findChild<QLineEdit*>(QStringLiteral("prepare-preset-name"));
  ASSERT_NE(name, nullptr);
  // The surrounding spaces must be trimmed before saving: the message, the draft and the drop-down
  // all show "Lab A".
  QTest::keyClicks(name, QStringLiteral("  Lab A "));
  QTest::keyClick(name, Qt::Key_Return);
  pump();
  EXPECT_EQ(message(), QStringLiteral("Preset “Lab A” saved."));
  EXPECT_EQ(screen_->layoutDraft().presetName(), std::optional<std::string>("Lab A"));
  ASSERT_TRUE(fs::exists(presetsFile()));

  // The drop-down: the default layout first, then the stored presets; choosing applies.
  auto* presets = window.findChild<MeasureDropdownView*>(QStringLiteral("prepare-preset-dropdown"));
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->optionTexts(), (QStringList{"Default 8 channels", "Lab A"}));
  EXPECT_EQ(presets->shownText(), QStringLiteral("Lab A"));
  EXPECT_EQ(presets->face()->toolTip(), QStringLiteral("Preset"));
  presets->popUp();
  ASSERT_NE(presets->openMenu(), nullptr);
  presets->openMenu()->actions()[0]->trigger();
  pump();
  EXPECT_EQ(screen_->layoutDraft().presetName(), std::nullopt);
  // Looked up again after the change, since a rebuild of the page would leave the earlier pointer
  // dangling.
  presets = window.findChild<MeasureDropdownView*>(QStringLiteral("prepare-preset-dropdown"));
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->shownText(), QStringLiteral("Default 8 channels"));
  // The name is matched without regard to case, and the draft takes the stored spelling, not the
  // one passed in.
  screen_->applyPreset("lab a");
  pump();
  EXPECT_EQ(screen_->layoutDraft().presetName(), std::optional<std::string>("Lab A"));

  popSmPageRoute(screen_);
  pump();
  // The JSON breaks off inside the array, so it can't be parsed. The old page is closed first so
  // that the next one has to read this file.
  const std::string damaged = "{\"presets\": [ oops";
  writeFileInPlace(presetsFile(), damaged);
  open();
  EXPECT_TRUE(message().startsWith(QStringLiteral("Could not read the presets. ")));
  // A byte-for-byte comparison shows that opening the page neither repaired nor replaced the
  // unreadable file.
  EXPECT_EQ(readFileBytes(presetsFile()), damaged);
}

TEST_F(EegPrepareScreenTest, ScreenshotsOfTheDesktopAndNarrowLayouts) {
  connect();
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    // Set before the page is opened, so the page is built in this language. Two languages and two
    // sizes give four images, such as prepare_en_1440x900.
    setViewLanguage(&window, language);
    for (QSize size : {QSize(1440, 900), QSize(900, 1000)}) {
      open(size);
      QTest::keyClicks(screen_->sessionCard()->participant(), QStringLiteral("P-07"));
      QTest::keyClicks(screen_->sessionCard()->age(), QStringLiteral("27"));
      pump();
      sm::testing::saveScreenshot(&window, QStringLiteral("prepare_%1_%2x%3")
                                               .arg(language == AppLanguage::ko ? "ko" : "en")
                                               .arg(size.width())
                                               .arg(size.height()));
      // Closing the page each round keeps pages from piling up on the navigator and lets the next
      // round start with empty fields.
      popSmPageRoute(screen_);
      pump();
    }
  }
}

}  // namespace
}  // namespace sm
