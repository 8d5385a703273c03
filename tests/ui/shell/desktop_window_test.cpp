/*
 * Checks how the desktop window is set up, placed and switched in and out of full screen. The
 * fixture tests run the controller and the full-screen widgets against a recording manager that
 * keeps its calls as text, so the order of steps, skipped steps and logged failures can be
 * compared as strings. The placement arithmetic is checked on plain rectangles and then with real
 * Qt windows, once in a child process that is given two displays. The controller is passed no
 * manager and uses the one installed for the whole process, so a test installs its own first and
 * installs null when it ends.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/qt/qt_desktop_window_manager.h"
#include "platform/qt/window_placement.h"
#include "support/qt/qt_test_support.h"
#include "support/qt/recording_desktop_window_manager.h"
#include "support/temp_dir.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/shell/desktop_window_controller.h"

namespace sm {
namespace {

using Calls = std::vector<std::string>;

// Installs a recording window manager and captures the log.
class DesktopWindowTest : public ::testing::Test {
 protected:
  DesktopWindowTest() {
    DesktopWindowManager::install(wm_);
    // The lambda captures this fixture, so the earlier sink is kept here and must be put back
    // before log_ is destroyed.
    previousSink_ = setLogSink([this](const std::string& line) { log_.push_back(line); });
  }
  ~DesktopWindowTest() override {
    setLogSink(previousSink_);
    DesktopWindowManager::install(nullptr);
  }

  // A failed ASSERT returns from this helper only, not from the test that called it; the test goes
  // on with a recorded failure.
  template <class T>
  void await(const Future<T>& future) {
    ASSERT_TRUE(testing::spinUntil([&] { return future.isDone(); }));
  }

  std::shared_ptr<testing::RecordingDesktopWindowManager> wm_ =
      std::make_shared<testing::RecordingDesktopWindowManager>();
  // Lines logged since the fixture was built or since a test last cleared it; tests that reuse the
  // fixture for several rounds clear it between them.
  std::vector<std::string> log_;
  LogSink previousSink_;
};

TEST_F(DesktopWindowTest, SetsUpAWindowLeftMaximisedAndFullScreenInOrder) {
  wm_->fullScreen = true;
  wm_->maximized = true;
  wm_->minimized = true;
  wm_->workArea = QRect(1920, 0, 2560, 1400);  // the display under the cursor
  // Holding the ready gate keeps the set-up stuck at waitUntilReadyToShow, which proves that
  // initialize() completes without waiting for the rest.
  wm_->holdReady = true;
  await(DesktopWindowController::initialize());  // the set-up itself is not awaited
  EXPECT_EQ(wm_->calls, (Calls{"ensureInitialized", "waitUntilReadyToShow"}));
  wm_->readyGate.complete();
  ASSERT_TRUE(testing::spinUntil([&] { return wm_->called("focus"); }));
  // The whole sequence is compared, so an added or moved step fails here. Full screen, maximised
  // and minimised are each read and undone before the size is set. The position centres 1440x900
  // in the work area: x = 1920 + (2560 - 1440) / 2 = 2480 and y = 0 + (1400 - 900) / 2 = 250.
  EXPECT_EQ(
      wm_->calls,
      (Calls{"ensureInitialized", "waitUntilReadyToShow", "setTitleBarStyle normal buttons",
             "isFullScreen", "setFullScreen false", "isMaximized", "unmaximize", "isMinimized",
             "restore", "cursorDisplayWorkArea", "setSize 1440x900", "setPosition 2480,250",
             "setMinimumSize 1280x720", "setBackgroundColor transparent", "setSkipTaskbar false",
             "setResizable true", "setMaximizable true", "show", "focus"}));
  EXPECT_TRUE(log_.empty());
}

TEST_F(DesktopWindowTest, AFailingSetUpStepIsLoggedAndTheWindowStillShowsAndFocuses) {
  // The flag picks the set that the step goes into, and with it the ending of the logged message:
  // "refused" for a throwing step, "failed" for a failing one. Both routes must end in the same
  // fallback.
  struct Case {
    const char* step;
    bool throws;
  } cases[] = {
      {"waitUntilReadyToShow", false},  {"setTitleBarStyle", true}, {"isFullScreen", false},
      {"cursorDisplayWorkArea", false}, {"setSize", true},          {"setSkipTaskbar", false}};
  for (const auto& c : cases) {
    // All cases share one manager, so its calls and both failure sets are emptied first; otherwise
    // the step of an earlier case would still fail and end the set-up too soon.
    wm_->calls.clear();
    wm_->failing.clear();
    wm_->throwing.clear();
    log_.clear();
    (c.throws ? wm_->throwing : wm_->failing).insert(c.step);
    await(DesktopWindowController::showWhenReady());
    // Guards the iterator arithmetic below: end() - 3 is only valid with at least three recorded
    // calls.
    ASSERT_FALSE(wm_->calls.size() < 3) << c.step;
    // The remaining options are skipped: the failing step is followed directly by show and focus.
    const Calls tail(wm_->calls.end() - 3, wm_->calls.end());
    // A prefix match, because some calls are recorded with their arguments: "setSize" has to match
    // "setSize 1440x900".
    EXPECT_EQ(tail[0].rfind(c.step, 0), 0u) << c.step;
    EXPECT_EQ(tail[1], "show") << c.step;
    EXPECT_EQ(tail[2], "focus") << c.step;
    EXPECT_FALSE(wm_->called("setResizable")) << c.step;
    ASSERT_EQ(log_.size(), 1u) << c.step;
    EXPECT_EQ(log_[0], std::string("Unable to configure the desktop window: Bad state: ") + c.step +
                           (c.throws ? " refused" : " failed"));
  }
}

TEST_F(DesktopWindowTest, AFailingReadyStepOrShowIsLoggedWithoutLeavingTheWindowHidden) {
  // Unlike the steps in the test above, these two do not cut the sequence short: setMaximizable is
  // still tried after setResizable has failed, each failure gets its own line, and show and focus
  // follow.
  wm_->failing = {"setResizable", "setMaximizable"};
  await(DesktopWindowController::showWhenReady());
  EXPECT_TRUE(wm_->called("show"));
  EXPECT_TRUE(wm_->called("focus"));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Unable to configure the desktop window: Bad state: setResizable failed",
                      "Unable to configure the desktop window: Bad state: setMaximizable failed"}));

  // When the fallback fails as well, that is logged on its own line.
  wm_->calls.clear();
  log_.clear();
  // The failing setSize leads to the fallback, whose show then fails too. The awaited future must
  // still complete, and the two messages differ in wording so the log tells the stages apart.
  wm_->failing = {"setSize", "show"};
  await(DesktopWindowController::showWhenReady());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Unable to configure the desktop window: Bad state: setSize failed",
                      "Unable to show the desktop window: Bad state: show failed"}));
}

TEST(WindowPlacementTest, CentresOnTheCursorDisplayAndFitsASmallWorkArea) {
  // The second display starts above the first, at y = -200, so negative coordinates are covered.
  // The last argument of the lookup is the index returned when no display holds the point, as with
  // (-50, 5000).
  const std::vector<QRect> displays{QRect(0, 0, 1920, 1080), QRect(1920, -200, 2560, 1440)};
  EXPECT_EQ(displayIndexUnderCursor(displays, QPoint(2000, 100), 0), 1u);
  EXPECT_EQ(displayIndexUnderCursor(displays, QPoint(100, 100), 1), 0u);
  EXPECT_EQ(displayIndexUnderCursor(displays, QPoint(-50, 5000), 1), 1u);  // on none: primary

  // Each axis takes the smaller of the preferred 1440x900 and the work area, the minimum does the
  // same from 1280x720, and the spare room is halved. For 1920x1040 that gives (1920 - 1440) / 2 =
  // 240 and (1040 - 900) / 2 = 70; for the second area y is -200 + 250 = 50.
  struct Case {
    QRect workArea;
    WindowPlacement expected;
  } cases[] = {
      {QRect(0, 0, 1920, 1040), {QSize(1440, 900), QPoint(240, 70), QSize(1280, 720)}},
      {QRect(1920, -200, 2560, 1400), {QSize(1440, 900), QPoint(2480, 50), QSize(1280, 720)}},
      {QRect(0, 0, 1440, 900), {QSize(1440, 900), QPoint(0, 0), QSize(1280, 720)}},
      // A 1366 x 768 laptop with a 40 px taskbar: the height fits the work area.
      {QRect(0, 0, 1366, 728), {QSize(1366, 728), QPoint(0, 0), QSize(1280, 720)}},
      // Smaller than the minimum: both shrink to the work area, which stays fully visible.
      {QRect(0, 30, 1024, 700), {QSize(1024, 700), QPoint(0, 30), QSize(1024, 700)}},
  };
  for (const auto& c : cases) {
    const WindowPlacement p = placeWindow(c.workArea);
    EXPECT_EQ(p, c.expected) << c.workArea.width() << "x" << c.workArea.height();
    // Centring without fitting first would break this: 1440 in a width of 1024 gives an offset of
    // (1024 - 1440) / 2 = -208, to the left of the work area.
    EXPECT_GE(p.topLeft.y(), c.workArea.top());
    EXPECT_GE(p.topLeft.x(), c.workArea.left());
  }
}

TEST_F(DesktopWindowTest, TheFittedPlacementReachesTheWindowManager) {
  // Narrower than 1440 and lower than 720, so the width and both heights are cut: the size and the
  // minimum both become 1280x676, and no room is left to centre, which keeps the position at the
  // area's own corner.
  wm_->workArea = QRect(0, 24, 1280, 676);
  await(DesktopWindowController::showWhenReady());
  EXPECT_TRUE(wm_->called("setSize 1280x676"));
  EXPECT_TRUE(wm_->called("setPosition 0,24"));
  EXPECT_TRUE(wm_->called("setMinimumSize 1280x676"));
}

TEST_F(DesktopWindowTest, F11TogglesOnEveryRepeatAndNotWithModifiers) {
  QWidget window;
  auto* shortcut = new DesktopFullscreenShortcut(new QWidget, &window);
  window.resize(400, 300);
  shortcut->resize(400, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // A toggle makes two manager calls, reading the state and then setting it, so the wait is for
  // two calls beyond the count taken before the press. The result of the wait is ignored: a press
  // that does nothing shows up as an unchanged flag in the caller's expectation.
  auto fullScreenAfter = [&](auto press) {
    const std::size_t before = wm_->calls.size();
    press();
    testing::spinUntil([&] { return wm_->calls.size() >= before + 2; }, 300);
    return wm_->fullScreen;
  };
  EXPECT_TRUE(fullScreenAfter([&] { QTest::keyClick(&window, Qt::Key_F11); }));
  for (auto modifier :
       {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier, Qt::MetaModifier}) {
    // Even reading the state would add a call, so an unchanged count shows that the toggle was not
    // started at all.
    const std::size_t before = wm_->calls.size();
    QTest::keyClick(&window, Qt::Key_F11, modifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(wm_->calls.size(), before) << modifier;
  }
  // The presses share one state, so their order matters: on, unchanged by the modifiers, off, then
  // on, off and on again while the key is held.
  EXPECT_FALSE(fullScreenAfter([&] { QTest::keyClick(&window, Qt::Key_F11); }));
  // Held down: the first press and every auto-repeated one toggle again.
  EXPECT_TRUE(fullScreenAfter(
      [&] { QTest::simulateEvent(&window, true, Qt::Key_F11, Qt::NoModifier, QString(), false); }));
  EXPECT_FALSE(fullScreenAfter(
      [&] { QTest::simulateEvent(&window, true, Qt::Key_F11, Qt::NoModifier, QString(), true); }));
  EXPECT_TRUE(fullScreenAfter(
      [&] { QTest::simulateEvent(&window, true, Qt::Key_F11, Qt::NoModifier, QString(), true); }));
  // Ends the simulated hold, so that the key is not left down.
  QTest::simulateEvent(&window, false, Qt::Key_F11, Qt::NoModifier, QString(), false);
}

TEST_F(DesktopWindowTest, EveryButtonFollowsFullScreenChangesInItsLanguage) {
  QWidget page;
  setViewLanguage(&page, AppLanguage::ko);
  auto* first = new DesktopFullscreenButton(&page);
  QWidget other;
  setViewLanguage(&other, AppLanguage::en);
  auto* second = new DesktopFullscreenButton(&other);
  QCoreApplication::processEvents();
  EXPECT_EQ(first->toolTip(), QStringLiteral("전체 화면 (F11)"));
  EXPECT_EQ(second->toolTip(), QStringLiteral("Enter full screen (F11)"));

  first->click();
  // The click lands on the first button but the wait is on the second, which can only change by
  // hearing of it through the window manager.
  ASSERT_TRUE(testing::spinUntil([&] { return second->showsFullScreen(); }));
  EXPECT_TRUE(first->showsFullScreen());
  EXPECT_EQ(first->toolTip(), QStringLiteral("전체 화면 종료 (F11)"));
  EXPECT_EQ(second->toolTip(), QStringLiteral("Exit full screen (F11)"));

  // F11 or any other path that leaves full screen reaches both buttons.
  wm_->setFullScreen(false);
  // Nothing is awaited between the call and these checks, so the change has to reach the buttons
  // before setFullScreen returns.
  EXPECT_FALSE(first->showsFullScreen());
  EXPECT_EQ(second->toolTip(), QStringLiteral("Enter full screen (F11)"));
}

TEST_F(DesktopWindowTest, AWindowManagerThatCannotReportItsStateLeavesTheButtonAlone) {
  // Set before the button is made, because a new button reads the state without being clicked.
  wm_->failing = {"isFullScreen"};
  QWidget page;
  setViewLanguage(&page, AppLanguage::en);
  auto* button = new DesktopFullscreenButton(&page);
  ASSERT_TRUE(testing::spinUntil([&] { return !log_.empty(); }));
  EXPECT_EQ(log_[0], "Unable to read desktop fullscreen state: Bad state: isFullScreen failed");
  EXPECT_EQ(button->toolTip(), QStringLiteral("Enter full screen (F11)"));
  log_.clear();
  button->click();
  ASSERT_TRUE(testing::spinUntil([&] { return log_.size() >= 2; }));
  EXPECT_EQ(log_[0], "Unable to toggle desktop fullscreen state: Bad state: isFullScreen failed");
  // A toggle that cannot read the current state must not guess the opposite one, so nothing is
  // set.
  EXPECT_FALSE(wm_->called("setFullScreen"));
  EXPECT_FALSE(button->showsFullScreen());
}

// Runs in a child process whose offscreen platform has two displays (see the test below).
TEST(QtDesktopWindowTwoScreens, ChildPlacesTheWindowOnTheCursorDisplay) {
  if (qEnvironmentVariableIsEmpty("SERMELIQUE_TWO_SCREEN_CHILD"))
    GTEST_SKIP() << "runs as a child process";
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  const QRect second = screens[1]->geometry();
  QCursor::setPos(second.center());
  // Qt platforms may ignore setPos, so the move is confirmed before anything is concluded about
  // the chosen display.
  ASSERT_EQ(QCursor::pos(), second.center());

  QWidget window;
  auto wm = std::make_shared<QtDesktopWindowManager>(&window);
  DesktopWindowManager::install(wm);
  auto done = DesktopWindowController::showWhenReady();
  ASSERT_TRUE(testing::spinUntil([&] { return done.isDone(); }));
  // The manager works on the local window, so it is uninstalled before that window goes out of
  // scope.
  DesktopWindowManager::install(nullptr);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(1440, 900));
  EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
  EXPECT_TRUE(second.contains(window.geometry()));
  // Centred up to the frame the platform adds around the client area.
  const QPoint offset = window.geometry().center() - screens[1]->availableGeometry().center();
  EXPECT_LE(std::abs(offset.x()) + std::abs(offset.y()), 2 * 16) << offset.x() << "," << offset.y();
}

TEST(QtDesktopWindowTwoScreens, TheCursorsDisplayIsChosenUnderAnOffscreenTwoScreenPlatform) {
  // Keeps a child process from starting a further child.
  if (!qEnvironmentVariableIsEmpty("SERMELIQUE_TWO_SCREEN_CHILD")) GTEST_SKIP();
  testing::TempDir dir;
  const QString config = QString::fromStdString((dir.path() / "screens.json").string());
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"screens": [
      {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
      {"name": "right", "x": 1920, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "dpr": 1}]})");
  // Closing writes out the buffered text, which has to be on disk before the child reads it.
  file.close();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Qt picks its platform when the application object is created, so a different screen layout
  // needs a new process.
  env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
  env.insert("SERMELIQUE_TWO_SCREEN_CHILD", "1");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=QtDesktopWindowTwoScreens.ChildPlacesTheWindowOnTheCursorDisplay"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output =
      QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // The exit code is not enough: a skipped test also exits with 0, but then it is not counted as
  // passed.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(QtDesktopWindowTest, ARealWindowIsFittedToASmallDisplayAndToggled) {
  QWidget window;
  auto wm = std::make_shared<QtDesktopWindowManager>(&window);
  DesktopWindowManager::install(wm);
  std::vector<bool> changes;
  // Listening starts before the set-up, so the exact list checked at the end also shows that the
  // set-up itself reports no change.
  auto sub = wm->fullScreenChanges().listen([&](const bool& v) { changes.push_back(v); });
  auto done = DesktopWindowController::showWhenReady();
  ASSERT_TRUE(testing::spinUntil([&] { return done.isDone(); }));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The expected values come from the actual display, so the test does not depend on its size.
  const WindowPlacement expected = placeWindow(area);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), expected.size);
  EXPECT_EQ(window.minimumSize(), expected.minimumSize);

  auto toggled = DesktopWindowController::toggleFullScreen();
  ASSERT_TRUE(testing::spinUntil([&] { return toggled.isDone() && window.isFullScreen(); }));
  auto back = DesktopWindowController::toggleFullScreen();
  ASSERT_TRUE(testing::spinUntil([&] { return back.isDone() && !window.isFullScreen(); }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  DesktopWindowManager::install(nullptr);
}

}  // namespace
}  // namespace sm
