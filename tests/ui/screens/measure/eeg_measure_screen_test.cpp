// The measure screen's transport and shortcuts driven as an operator would over a simulated
// headset behind the real controller: the start order, PAUSE/RESUME and quick markers reaching
// the saved CSV, the shortcuts that must do nothing, the marker dialog (digits only pick a quick
// label while nothing is typed), and the bar's texts, elapsed forms and layout rules as tables.
#include "ui/screens/measure/eeg_measure_screen.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "core/file_io.h"
#include "features/eeg/waveform/eeg_waveform_store.h"
#include "support/qt/eeg_screen_fixture.h"
#include "support/qt/qt_test_support.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/measure_dropdown.h"
#include "ui/kit/measure_toggle.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_text_line.h"
#include "ui/screens/measure/eeg_electrode_card.h"
#include "ui/screens/measure/eeg_motion_card.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/screens/measure/measure_marker_dialog.h"
#include "ui/screens/measure/measure_toolbar.h"
#include "ui/screens/measure/measure_transport_bar.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

TEST(MeasureTransport, StatusLabelsElapsedFormsAndLayoutRules) {
  const AppL10n en = AppL10n::of(AppLanguage::en);
  struct Case {
    EegSessionState state;
    bool paused, preview, busy;
    std::optional<QString> blocker;
    const char* label;
  };
  // The idle rows fix the precedence: paused beats preview, preview beats a blocker, and a start
  // under way hides the blocker but still reads "Ready to record". "Starting" comes from the
  // preparing state, not from the starting flag. A paused recording reads "Pause".
  const Case cases[] = {
      {EegSessionState::idle, true, true, false, QStringLiteral("x"), "Pause"},
      {EegSessionState::idle, false, true, false, QStringLiteral("Device not connected"),
       "Signal preview"},
      {EegSessionState::idle, false, false, false, std::nullopt, "Ready to record"},
      {EegSessionState::idle, false, false, true, QStringLiteral("x"), "Ready to record"},
      {EegSessionState::idle, false, false, false, QStringLiteral("Device not connected"),
       "Device not connected"},
      {EegSessionState::preparing, false, false, false, std::nullopt, "Starting"},
      {EegSessionState::recording, false, false, false, std::nullopt, "Recording"},
      {EegSessionState::recording, true, false, false, std::nullopt, "Pause"},
      {EegSessionState::stopping, false, false, false, std::nullopt, "Saving"},
      {EegSessionState::completed, false, false, false, std::nullopt, "Recording complete"},
      {EegSessionState::completedWithLoss, false, false, false, std::nullopt,
       "Recording complete · loss"},
      {EegSessionState::error, false, false, false, std::nullopt, "Recording error"},
  };
  for (const Case& c : cases) {
    MeasureTransportOptions o;
    o.state = c.state;
    o.paused = c.paused;
    o.previewActive = c.preview;
    o.starting = c.busy;
    o.startBlocker = c.blocker;
    EXPECT_EQ(measureTransportStatus(o, en).label.toStdString(), c.label);
  }
  // The bar adds an hour field from 3600 s on, without padding: 3723 s is 1 h, 2 min and 3 s, so
  // 1:02:03. Marker times have two-digit hours throughout, so 75 min and 7 s read 01:15:07.
  EXPECT_EQ(formatMeasureElapsed(3599s), QStringLiteral("59:59"));
  EXPECT_EQ(formatMeasureElapsed(3600s), QStringLiteral("1:00:00"));
  EXPECT_EQ(formatMeasureElapsed(3723s), QStringLiteral("1:02:03"));
  EXPECT_EQ(formatMarkerElapsed(75min + 7s), QStringLiteral("01:15:07"));
  EXPECT_EQ(measureMarkerReference(0s, std::nullopt, false),
            QStringLiteral("Ref 00:00:00 · Sample —"));
  // Naming the tuple type in the first element lets the others be plain braces. The height grows
  // with the view from 360 to 720, and with the analysis it is 1.6 times as much: 360 becomes 576,
  // 680 becomes 1088 and 720 becomes 1152.
  for (auto [view, analysis, height] : {std::tuple{600.0, false, 360.0},
                                        {1000.0, false, 680.0},
                                        {1200.0, false, 720.0},
                                        {600.0, true, 576.0},
                                        {1000.0, true, 1088.0},
                                        {1200.0, true, 1152.0}})
    EXPECT_DOUBLE_EQ(measurePhoneLanesHeight(view, analysis), height);
  // 683 and 684 sit on either side of a limit: one pixel less and the cards scroll, one more and
  // the band-power card takes the spare height.
  EXPECT_EQ(measureCardsFit(683), MeasureCardsFit::scrolled);
  EXPECT_EQ(measureCardsFit(684), MeasureCardsFit::bandPowerFills);
  EXPECT_EQ(measureCardsFit(841), MeasureCardsFit::electrodeFills);
}

class EegMeasureScreenTest : public testing::EegScreenFixture {
 protected:
  // Pushes a new measure page and points screen_ at it. A test that opens a second page pops the
  // first one itself, and widgets it found on the old page must be looked up again.
  void open(QSize size = {1440, 900}) {
    screen_ = push<EegMeasureScreen>(
        [this](QWidget* context) { return new EegMeasureScreen(args(), context); }, size);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Keys go to the focused widget, or to the window if nothing has focus, so a shortcut takes
    // the same route as an operator's key press.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QTest::keyClick(target, k, modifiers);
    pump();
  }
  void withIdentity() {
    draft->update(false, EegChannelConfiguration::defaultMontage(), {"P-07", "27", ""});
  }
  // Connected, with an identity, on the measure page, R pressed and the start given time to end.
  void startRecording() {
    // The identity has to be in the draft before R is pressed, since R without it asks for the
    // participant instead of starting. Nothing is asserted here, so the tests check the session
    // state themselves.
    connect();
    withIdentity();
    open();
    key(Qt::Key_R);
    loop.advanceBy(3s);
    pump();
  }
  QString status() const {
    // A missing label gives an empty text, so a comparison fails with a readable message instead
    // of a crash.
    auto* label = screen_->findChild<SmTextLine*>(QStringLiteral("measure-status-label"));
    return label ? label->text() : QString();
  }
  EegMeasureScreen* screen_ = nullptr;
};

TEST_F(EegMeasureScreenTest, RWithoutIdentityAsksForItAndShiftROrTypingDoesNothing) {
  connect();
  open();
  // Clears the identity after the page is open, so the page must follow the draft while it is
  // shown.
  draft->update(false, EegChannelConfiguration::defaultMontage(), {});
  pump();
  window.activateWindow();
  // Shift+R comes first, while no message is showing; after the plain R a message would be there
  // anyway and the check could not tell the two apart.
  key(Qt::Key_R, Qt::ShiftModifier);
  EXPECT_TRUE(messageOn(screen_).isEmpty());
  key(Qt::Key_R);
  EXPECT_EQ(messageOn(screen_),
            QStringLiteral("Enter the participant ID and age in the Prepare tab."));
  EXPECT_EQ(session()->state(), EegSessionState::idle);
  EXPECT_EQ(status(), QStringLiteral("Participant ID and age needed · Prepare tab"));
}

TEST_F(EegMeasureScreenTest, ARecordingHoldsPauseResumeAndQuickMarkersAndOpensTheReview) {
  startRecording();
  ASSERT_EQ(session()->state(), EegSessionState::recording);
  EXPECT_EQ(status(), QStringLiteral("Recording"));
  EXPECT_NE(screen_->findChild<QWidget*>(QStringLiteral("measure-elapsed")), nullptr);
  // Space pauses and the next Space resumes. A second passes between the keys, so the pause, the
  // resume and the quick marker fall at different times in the recording.
  key(Qt::Key_Space);
  loop.advanceBy(1s);
  key(Qt::Key_Space);
  loop.advanceBy(1s);
  key(Qt::Key_1);
  loop.advanceBy(1s);
  EXPECT_EQ(screen_->paused(), false);

  // The marker dialog: a typed "Trial 2" keeps its digit.
  key(Qt::Key_M);
  // The dialog is searched from the window, not from the measure page. "Trial 2" holds both a
  // space and a digit, which are shortcuts on the page but have to arrive as text here.
  auto* field = window.findChild<QLineEdit*>(QStringLiteral("measure-marker-text"));
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QStringLiteral("Trial 2"));
  QTest::keyClick(field, Qt::Key_Return);
  pump();
  loop.advanceBy(1s);

  auto* stop = screen_->findChild<QWidget*>(QStringLiteral("measure-stop-button"));
  ASSERT_NE(stop, nullptr);
  QTest::mouseClick(stop, Qt::LeftButton);
  // Saving ends after the click, so this moves time on in steps of 100 ms, up to 5 s, and stops as
  // soon as the review is on top. A fixed long wait could outlast the confirmation that is checked
  // next.
  for (int i = 0; i < 50 && navigator->depth() < 3; ++i) {
    loop.advanceBy(100ms);
    pump();
  }
  // The confirmation shows on the review that now covers the measure page.
  ASSERT_EQ(navigator->depth(), 3);
  EXPECT_TRUE(messageOn(navigator->top()).startsWith(QStringLiteral("CSV saved. ")))
      << messageOn(navigator->top()).toStdString();
  loop.advanceBy(5s);
  pump();
  // The file is read back from disk, so the markers are checked in what was saved and not in the
  // session's own state.
  const auto files = session()->savedFile();
  ASSERT_TRUE(files.has_value());
  const std::string csv = readFileBytes(*files);
  for (const char* label : {"PAUSE", "RESUME", "Trial 2"})
    EXPECT_NE(csv.find(label), std::string::npos) << label;
  // The label behind digit 1 is taken from the settings, so the test holds whatever the quick
  // labels are; the list must not be empty before its first entry is read.
  const auto quick = settings->value().quickMarkerLabelsFor(AppL10n::of(AppLanguage::en));
  ASSERT_FALSE(quick.empty());
  EXPECT_NE(csv.find(quick[0]), std::string::npos);
  EXPECT_EQ(navigator->depth(), 3);  // the review route on top of the measure page
  EXPECT_NE(navigator->top()->findChild<QWidget*>(QStringLiteral("eeg-review-screen")), nullptr);
}

TEST_F(EegMeasureScreenTest, ARunningRecordingMovesItsClockWithoutMakingThePageAgain) {
  startRecording();
  ASSERT_EQ(session()->state(), EegSessionState::recording);
  // A QPointer turns null when its widget is destroyed, so a part that was replaced is noticed
  // even if the new widget happens to get the same address.
  const std::vector<QPointer<QWidget>> parts = {
      screen_->findChild<SmHeader*>(),
      screen_->findChild<MeasureTransportBar*>(),
      screen_->findChild<EegBottomBar*>(),
      screen_->findChild<SmNavTabs*>(),
      screen_->findChild<ElectrodeStatusCard*>(),
      screen_->findChild<HeadMotionCard*>(),
      screen_->findChild<QWidget*>(QStringLiteral("measure-cards")),
  };
  for (const QPointer<QWidget>& part : parts) ASSERT_FALSE(part.isNull());
  auto* elapsed = screen_->findChild<SmTextLine*>(QStringLiteral("measure-elapsed"));
  ASSERT_NE(elapsed, nullptr);
  const QString startedAt = elapsed->text();
  auto* canvas = screen_->findChild<MeasureLanesCanvas*>();
  ASSERT_NE(canvas, nullptr);
  // The counter runs from the page's creation, so the test compares against its value here and not
  // against zero.
  const int repaintsBefore = canvas->repaintRequests();

  // Two seconds of EEG frames, IMU packets, analysis results and session ticks.
  constexpr int kFrameTicks = 40;
  for (int i = 0; i < kFrameTicks; ++i) {
    loop.advanceBy(EegWaveformStore::kFrameTickInterval);
    pump();
  }
  for (const QPointer<QWidget>& part : parts)
    EXPECT_FALSE(part.isNull()) << "a session or analysis tick made a part again";
  EXPECT_EQ(screen_->findChild<SmTextLine*>(QStringLiteral("measure-elapsed")), elapsed);
  EXPECT_NE(elapsed->text(), startedAt);
  // New IMU packets and results ride on the frame ticks' rebuilds instead of adding their own.
  const int repaints = canvas->repaintRequests() - repaintsBefore;
  EXPECT_GE(repaints, kFrameTicks - 2);
  EXPECT_LE(repaints, kFrameTicks + 1);
}

TEST_F(EegMeasureScreenTest, TheToolbarSetsTheLanesRangeAndTheStoresWindow) {
  connect();
  open();
  auto* range = screen_->findChild<MeasureDropdownView*>(QStringLiteral("measure-range-choice"));
  auto* autoScale = screen_->findChild<MeasureToggle*>(QStringLiteral("measure-auto-per-channel"));
  auto* time = screen_->findChild<MeasureDropdownView*>(QStringLiteral("measure-time-choice"));
  auto* lanes = screen_->findChild<MeasureLanes*>();
  ASSERT_TRUE(range && autoScale && time && lanes);
  EXPECT_EQ(range->shownText(), QStringLiteral("±100 μV"));
  EXPECT_EQ(time->shownText(), QStringLiteral("10 s"));
  // Picks the option with the text from the drop-down's menu, as a click would.
  auto choose = [this](MeasureDropdownView* dropdown, const QString& text) {
    // A click on the face opens the menu, and a click in the middle of the matching entry picks
    // it. If no entry has the text nothing is chosen, and the checks after the call fail.
    QTest::mouseClick(dropdown->face(), Qt::LeftButton);
    QMenu* menu = dropdown->openMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
      if (action->text() == text)
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    pump();
  };

  // Per-channel scaling is switched on first, so that choosing a fixed range afterwards has
  // something to switch off. The toggle and the lanes' data are both checked, as they have to
  // agree.
  QTest::mouseClick(autoScale, Qt::LeftButton);
  pump();
  EXPECT_TRUE(autoScale->value());
  EXPECT_TRUE(lanes->data()->autoPerChannel);

  choose(range, QStringLiteral("±200 μV"));
  EXPECT_FALSE(autoScale->value()) << "a fixed range ends per-lane scaling";
  EXPECT_EQ(range->shownText(), QStringLiteral("±200 μV"));
  EXPECT_FALSE(lanes->data()->autoPerChannel);
  EXPECT_DOUBLE_EQ(lanes->data()->halfRangeMicrovolts, 200.0);

  EegWaveformStore& store = session()->waveformStore();
  int notifications = 0;
  auto counting = store.addListener([&] { ++notifications; });
  choose(time, QStringLiteral("20 s"));
  EXPECT_EQ(store.displaySeconds(), 20);
  EXPECT_EQ(time->shownText(), QStringLiteral("20 s"));
  // The number of notifications for one change is left open, at least one; what is fixed is that
  // picking the same window again adds none.
  const int afterChange = notifications;
  EXPECT_GE(afterChange, 1);
  choose(time, QStringLiteral("20 s"));
  EXPECT_EQ(notifications, afterChange) << "the same window again changes nothing";

  // The legend needs 300 px beside the controls; the phone toolbar has none.
  auto* legend = screen_->findChild<MeasureLegend*>();
  ASSERT_NE(legend, nullptr);
  EXPECT_TRUE(legend->shown());
  EXPECT_GE(legend->width(), kMeasureLegendMinimumWidth);
  // The wide page is removed before the narrow one opens, so the lookups below find the new page's
  // widgets. From here on the pointers taken above must not be used.
  popSmPageRoute(screen_);
  pump();
  open({900, 1000});
  EXPECT_NE(screen_->findChild<MeasureToolbar*>(), nullptr);
  EXPECT_EQ(screen_->findChild<MeasureLegend*>(), nullptr);
  EXPECT_EQ(
      screen_->findChild<MeasureDropdownView*>(QStringLiteral("measure-time-choice"))->shownText(),
      QStringLiteral("%1 s").arg(session()->waveformStore().displaySeconds()))
      << "a new screen shows the store's window (the settings' one applied at start)";
}

TEST_F(EegMeasureScreenTest, TheMarkerDialogPicksQuickLabelsByDigitOnlyWhileNothingIsTyped) {
  open();
  screen_->openMarkerDialog();
  pump();
  auto* field = window.findChild<QLineEdit*>(QStringLiteral("measure-marker-text"));
  ASSERT_NE(field, nullptr);
  sm::testing::saveScreenshot(&window, QStringLiteral("measure_marker_dialog_en"));
  // A blank marker is refused: Return shows the error and keeps the dialog open, and the next
  // typed character hides the error again.
  QTest::keyClick(field, Qt::Key_Return);  // blank: the error, the dialog stays
  pump();
  auto* error = window.findChild<SmTextLine*>(QStringLiteral("measure-marker-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  QTest::keyClicks(field, QStringLiteral("T"));
  EXPECT_FALSE(error->isVisible());
  // The field already holds "T", so the digit is added to the text and the dialog stays.
  QTest::keyClick(field, Qt::Key_2);
  EXPECT_EQ(field->text(), QStringLiteral("T2"));  // typed: the digit is text
  field->clear();
  QTest::keyClick(field, Qt::Key_2, Qt::KeypadModifier);  // the keypad picks nothing: it types
  pump();
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->text(), QStringLiteral("2"));
  // The field must be empty again, or the plain 2 that follows would be typed like the one after
  // "T".
  field->clear();
  QTest::keyClick(field, Qt::Key_2);
  pump();
  // Picking a label closes the dialog, which is seen from its field being gone.
  EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("measure-marker-text")), nullptr);
  // No stream yet: the marker has no sample to attach to.
  EXPECT_EQ(messageOn(screen_), QStringLiteral("No received sample to attach a marker to yet."));
}

TEST_F(EegMeasureScreenTest, AStopWithoutAFileSaysSoAndStaysOnThePage) {
  connect();
  open();
  // Connected but not recording, so there is no file to review: a short message appears and the
  // depth stays at 2, where a saved recording would bring the review in as the third page.
  screen_->stopMeasurement();
  pump();
  EXPECT_EQ(messageOn(screen_), QStringLiteral("Measurement stopped."));
  EXPECT_EQ(navigator->depth(), 2);
}

// The marker button stands at the toolbar's end; when the lanes box changes size (a notice or the
// header showing above it, here a shorter window) it stays there, visible and clear of the lanes.
TEST_F(EegMeasureScreenTest, TheMarkerButtonKeepsItsPlaceWhenTheLanesBoxChangesSize) {
  open();
  auto* marker = screen_->findChild<QWidget*>(QStringLiteral("measure-marker-button"));
  auto* lanes = screen_->findChild<QWidget*>(QStringLiteral("measure-lanes"));
  ASSERT_NE(marker, nullptr);
  ASSERT_NE(lanes, nullptr);
  auto* area = marker->parentWidget();
  // At the area's top right, 16 px in, clear of the lanes, wherever the area's size goes.
  auto expectInPlace = [&] {
    EXPECT_TRUE(marker->isVisible());
    // QRect::right() is the last column inside the rectangle, hence the extra 1: in an area 1000
    // wide the button ends at column 983, leaving columns 984 to 999, which is 16 px.
    EXPECT_EQ(marker->geometry().right(), area->width() - 16 - 1);
    EXPECT_EQ(marker->y(), 0);
    // The button's geometry is relative to its parent, so the lanes are mapped into that same area
    // before the two are tested for overlap.
    const QRect lanesRect(lanes->mapTo(area, QPoint(0, 0)), lanes->size());
    EXPECT_FALSE(marker->geometry().intersects(lanesRect));
  };
  // The first call sets the baseline. The window is then made shorter alone, and after that
  // shorter and narrower, with the page kept open so that the button has to be placed again each
  // time.
  expectInPlace();
  window.resize(1440, 760);
  pump();
  expectInPlace();
  window.resize(1280, 720);
  pump();
  expectInPlace();
}

TEST_F(EegMeasureScreenTest, AShortSideColumnScrollsCardsAtTheirNaturalHeightsInsetFromTheEdge) {
  open({1280, 720});
  pump();
  auto* scroll = screen_->findChild<QScrollArea*>(QStringLiteral("measure-cards-scroll"));
  ASSERT_NE(scroll, nullptr);
  auto* electrode = scroll->findChild<ElectrodeStatusCard*>();
  ASSERT_NE(electrode, nullptr);
  // A card at its hinted height has been neither stretched nor squeezed to fit. The scroll bar's
  // range above zero then shows that the cards together are taller than the column and can be
  // reached by scrolling.
  EXPECT_EQ(electrode->height(), electrode->sizeHint().height());
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // Neither the side column nor the lanes touch the window's edges.
  const QRect column(scroll->mapTo(&window, QPoint(0, 0)), scroll->size());
  // Both positions are mapped to the window, so the margins hold for what is seen, however deeply
  // the widgets are nested.
  EXPECT_LE(column.right(), window.width() - 20);
  auto* toolbar = screen_->findChild<MeasureToolbar*>();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_GE(toolbar->mapTo(&window, QPoint(0, 0)).x(), 20);
}

TEST_F(EegMeasureScreenTest, ScreenshotsWhileRecording) {
  connect();
  withIdentity();
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    setViewLanguage(&window, language);
    for (QSize size : {QSize(1440, 900), QSize(1280, 720), QSize(1024, 768), QSize(900, 1000)}) {
      open(size);
      // The session outlives each page, so the recording started on the first one runs on through
      // later sizes and languages and is not started again. This calls the screen's own
      // startRecording, not the fixture's, which would connect and open a page once more.
      if (session()->state() != EegSessionState::recording) {
        screen_->startRecording();
        loop.advanceBy(3s);
        pump();
      }
      loop.advanceBy(1s);
      pump();
      sm::testing::saveScreenshot(&window, QStringLiteral("measure_%1_%2x%3")
                                               .arg(language == AppLanguage::ko ? "ko" : "en")
                                               .arg(size.width())
                                               .arg(size.height()));
      // Takes the page off before the next size opens, so pages don't pile up; the language was
      // set before opening, so each page is built in it.
      navigator->popPage(navigator->top());
      pump();
    }
  }
}

}  // namespace
}  // namespace sm
