// EEG page routes: the value a page is popped with, the page's own message area and its end
// with the page, tap-to-unfocus; and the page shell's layouts at phone, tablet and desktop width.
#include "ui/shell/sm_page_route.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "support/manual_event_loop.h"
#include "support/qt/qt_test_support.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_inline_header.h"
#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

class SmPageRouteTest : public ::testing::Test {
 protected:
  SmPageRouteTest() {
    // Set on the window rather than on a page: pages look the language up through the context they
    // are built in.
    setViewLanguage(&window_, AppLanguage::en);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new PageNavigator(new QWidget, &window_);
    layout->addWidget(navigator_);
    window_.resize(1100, 700);
    window_.show();
  }
  // Deletes what the navigator let go (popped pages go after the current event).
  static void flushDeletes() {
    // A null receiver means every object. The tests do not run Qt's own event loop, so deletions
    // asked for with deleteLater would otherwise stay queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Declared before the window, so it is created first and destroyed after the window and its
  // pages.
  testing::ManualEventLoop loop_;
  QWidget window_;
  // Owned by the window through Qt's parent link, so it is not deleted here.
  PageNavigator* navigator_;
};

TEST_F(SmPageRouteTest, HandsBackTheValueThePageWasPoppedWith) {
  QWidget* page = nullptr;
  const AppL10n* seen = nullptr;
  auto result = pushSmPageRoute<int>(navigator_, [&](QWidget* context) {
    seen = &l10nOf(context);  // the page sees the view language while it builds
    page = new QWidget(context);
    return page;
  });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(seen->language(), AppLanguage::en);
  // The home page counts as the first level, so one pushed page gives a depth of 2.
  EXPECT_EQ(navigator_->depth(), 2);
  EXPECT_EQ(navigator_->top()->palette().color(QPalette::Window), SmColors::page);  // EEG theme
  EXPECT_EQ(&SmThemeScope::theme(), &SmThemeScope::theme());
  EXPECT_TRUE(popSmPageRoute(page, 7));
  // The result is delivered through the loop, so it is run before the future is read.
  loop_.runUntilIdle();
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), std::optional<int>(7));
  EXPECT_EQ(navigator_->depth(), 1);

  // Popped without a value, or with one of another type: none.
  auto plain = pushSmPageRoute<int>(navigator_, [&](QWidget* c) { return page = new QWidget(c); });
  // The builder has just stored the new page in the shared variable, so this pops the page pushed
  // on the line above.
  popSmPageRoute(page);
  auto other = pushSmPageRoute<int>(navigator_, [&](QWidget* c) { return page = new QWidget(c); });
  // The route was pushed for an int, and a string cannot be handed back as one; the result is
  // empty rather than an error.
  popSmPageRoute(page, std::string("prepare"));
  loop_.runUntilIdle();
  EXPECT_EQ(plain.value(), std::nullopt);
  EXPECT_EQ(other.value(), std::nullopt);
  flushDeletes();
  EXPECT_FALSE(popSmPageRoute(navigator_->home()));  // the home is no route
}

// A window closed with a device screen and the prepare screen above it: the screen below tells
// its watchers as it goes (its controller's shutdown), and the page above rebuilds a view then.
// The pages go from the top down, so no page rebuilds inside a half-deleted stack.
TEST(PageNavigatorTest, ClosingTheWindowDeletesThePagesFromTheTopDown) {
  testing::ManualEventLoop loop;
  // Held by pointer so that the test decides when the window is destroyed and can look at the
  // order afterwards.
  auto window = std::make_unique<QWidget>();
  auto* navigator = new PageNavigator(new QWidget, window.get());
  auto* below = new QWidget;
  auto* above = new QWidget;
  std::vector<QWidget*> gone;
  // Stands for the rebuild described above. In the right order the upper page is already in the
  // list and no widget is made; in the wrong order a child would be added to a page that is about
  // to go.
  QObject::connect(below, &QObject::destroyed, [&] {
    gone.push_back(below);
    if (std::find(gone.begin(), gone.end(), above) == gone.end()) new QWidget(above);
  });
  QObject::connect(above, &QObject::destroyed, [&] { gone.push_back(above); });
  (void)navigator->push(below);
  (void)navigator->push(above);
  window->show();
  window.reset();
  // Both pages are deleted by now, so the pointers are only compared, never followed.
  EXPECT_EQ(gone, (std::vector<QWidget*>{above, below}));
}

TEST_F(SmPageRouteTest, AMessageBelongsToItsPageAndDiesWithIt) {
  QWidget* prepare = nullptr;
  QWidget* measure = nullptr;
  pushSmPageRouteAny(navigator_, [&](QWidget* c) { return prepare = new QWidget(c); });
  pushSmPageRouteAny(navigator_, [&](QWidget* c) { return measure = new QWidget(c); });
  // A QPointer turns null when its object is deleted, which is what the test checks later. The
  // other messenger can be a raw pointer because its page stays on the stack.
  QPointer<SmMessenger> measureMessages = SmMessenger::of(measure);
  SmMessenger* prepareMessages = SmMessenger::of(prepare);
  ASSERT_NE(measureMessages, nullptr);
  ASSERT_NE(measureMessages, prepareMessages);
  EXPECT_EQ(SmMessenger::of(navigator_->home()), nullptr);

  measureMessages->showMessage(QStringLiteral("Recording could not start"));
  EXPECT_TRUE(measureMessages->isShowing());
  testing::saveScreenshot(&window_, QStringLiteral("sm-page-route-message"));
  popSmPageRoute(measure);
  // Popping only schedules the deletion, so without this the messenger would still exist at the
  // next check.
  flushDeletes();
  EXPECT_TRUE(measureMessages.isNull());
  EXPECT_FALSE(prepareMessages->isShowing());
  loop_.advanceBy(kSmMessageDuration);  // the dead page's timer touches nothing
  EXPECT_FALSE(prepareMessages->isShowing());
}

TEST_F(SmPageRouteTest, ANewMessageReplacesTheOneShowingAndEachHidesAfterItsTime) {
  QWidget* page = nullptr;
  pushSmPageRouteAny(navigator_, [&](QWidget* c) { return page = new QWidget(c); });
  SmMessenger* messages = SmMessenger::of(page);
  messages->showMessage(QStringLiteral("first"));
  loop_.advanceBy(std::chrono::seconds(3));
  messages->showMessage(QStringLiteral("second"));
  EXPECT_EQ(messages->currentText(), QStringLiteral("second"));
  loop_.advanceBy(std::chrono::seconds(1));  // the first message's time is up, not the second's
  EXPECT_TRUE(messages->isShowing());
  // The second message appeared at 3 s and the clock now stands at 4 s. This step stops one
  // microsecond short of 3 s plus the full duration, and the next one reaches it exactly, which
  // shows that the second message got its own full time.
  loop_.advanceBy(kSmMessageDuration - std::chrono::seconds(1) - std::chrono::microseconds(1));
  EXPECT_TRUE(messages->isShowing());
  loop_.advanceBy(std::chrono::microseconds(1));
  EXPECT_FALSE(messages->isShowing());
}

TEST_F(SmPageRouteTest, APressEndsTextEntryAndStillReachesTheButtonUnderIt) {
  QLineEdit* field = nullptr;
  SmButton* button = nullptr;
  int presses = 0;
  pushSmPageRouteAny(navigator_, [&](QWidget* c) {
    auto* page = new QWidget(c);
    auto* column = new QVBoxLayout(page);
    field = new QLineEdit(page);
    button = new SmButton({.label = QStringLiteral("Save"), .onPressed = [&] { ++presses; }}, page);
    column->addWidget(field);
    column->addWidget(button);
    // Leaves empty page below the button, so the click 20 px above the bottom edge hits neither
    // the field nor the button.
    column->addStretch();
    return page;
  });
  window_.activateWindow();
  // A widget only reports focus while its window is active, so the focus checks would mean nothing
  // before this.
  ASSERT_TRUE(testing::spinUntil([&] { return window_.isActiveWindow(); }));
  QWidget* scope = navigator_->top();

  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  QTest::mouseClick(scope, Qt::LeftButton, {}, QPoint(scope->width() / 2, scope->height() - 20));
  EXPECT_FALSE(field->hasFocus());

  field->setFocus();
  QTest::mouseClick(field, Qt::LeftButton);  // a press in the field keeps the entry going
  EXPECT_TRUE(field->hasFocus());
  // One press has to do both jobs: end the text entry and still arrive at the button. If it were
  // swallowed while clearing the focus, the count would stay at 0.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(presses, 1);
}

// ---- the shell ----

SmNavOptions steps(const AppL10n& l10n) {
  const bool ko = l10n.isKorean();
  SmNavOptions options;
  options.items = {
      {ko ? QStringLiteral("준비") : QStringLiteral("Prepare"), SermeIcon::checklist},
      {ko ? QStringLiteral("측정") : QStringLiteral("Measure"), SermeIcon::lineChart},
      {ko ? QStringLiteral("기록") : QStringLiteral("Recordings"), SermeIcon::folderOutline},
      {ko ? QStringLiteral("설정") : QStringLiteral("Settings"), SermeIcon::gearOutline}};
  // Counted from zero, so this is the Measure step, matching the title that makeShell gives the
  // header.
  options.selectedIndex = 1;
  options.onSelected = [](int) {};
  return options;
}

// Plain pointers for the checks. The shell has the given window as its parent, so they must not be
// used once that window is gone.
struct ShellParts {
  SmAppShell* shell;
  SmHeader* header;
  QWidget* body;
};

ShellParts makeShell(QWidget* window, AppLanguage language, bool withBars) {
  const AppL10n& l10n = AppL10n::of(language);
  const bool ko = l10n.isKorean();
  // Designated initialisers have to follow the order in which the fields are declared, so new ones
  // cannot be added just anywhere in these lists.
  auto* header = new SmHeader(
      {.title = ko ? QStringLiteral("측정") : QStringLiteral("Measure"),
       .eyebrow = ko ? QStringLiteral("뇌파 세션") : QStringLiteral("EEG session"),
       .subtitle = ko ? QStringLiteral("8채널 실시간 신호") : QStringLiteral("Live signals"),
       .badge = new SmBadge(ko ? QStringLiteral("기록 중") : QStringLiteral("Recording"),
                            SmTone::danger),
       .actions = {new SmButton({.label = ko ? QStringLiteral("마커") : QStringLiteral("Marker"),
                                 .onPressed = [] {},
                                 .variant = SmButtonVariant::secondary,
                                 .shortcut = QStringLiteral("M")})},
       .inlineActions = true});
  auto* body = new QWidget;
  // Both stay null unless bars are wanted; the shell then gives their room to the body.
  QWidget* status = nullptr;
  QWidget* bottom = nullptr;
  if (withBars) {
    status = new SmStatusLine(
        {new SmStatusItem({.label = ko ? QStringLiteral("연결됨") : QStringLiteral("Connected"),
                           .value = QStringLiteral("SM-8A21"),
                           .dotColor = SmColors::teal})});
    bottom = new SmBottomNav(steps(l10n));
  }
  auto* shell = new SmAppShell(
      {.topBar = new SmTopBar({.onBack = [] {}, .tabs = new SmNavTabs(steps(l10n))}, l10n),
       .header = header,
       .statusLine = status,
       .body = body,
       .bottomBar = bottom},
      window);
  return {shell, header, body};
}

TEST(SmAppShellTest, PhoneWidthPutsTheHeaderInlineAndWiderWidthsStackAndCentre) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  ShellParts parts = makeShell(&window, AppLanguage::en, false);
  layout->addWidget(parts.shell);
  // One window is resized through all the widths, so the test also covers leaving the phone layout
  // and not just starting in one.
  window.resize(900, 700);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(parts.shell->phoneLayout());
  EXPECT_TRUE(SmInlineHeader::of(parts.header));
  EXPECT_TRUE(parts.header->inlineLayout());

  window.resize(1100, 700);
  // The layout reacts to the resize through events, so they are processed before any geometry or
  // mode is read.
  QCoreApplication::processEvents();
  EXPECT_FALSE(SmInlineHeader::of(parts.header));
  EXPECT_FALSE(parts.header->inlineLayout());
  EXPECT_FALSE(parts.header->phoneLayout());

  window.resize(1600, 700);
  QCoreApplication::processEvents();
  // The column is 1320 wide here and centred: (1600 - 1320) / 2 = 140 on each side.
  // QRect::bottom() is the last row inside the rectangle, 699 for a height of 700, hence the - 1
  // in the body check.
  EXPECT_EQ(parts.shell->column()->geometry(), QRect(140, 0, 1320, 700));
  // Without a status line or bottom bar the body reaches the bottom.
  EXPECT_EQ(parts.body->geometry().bottom(), parts.shell->column()->height() - 1);
}

// Counts the paint events each watched widget receives.
class PaintTally : public QObject {
 public:
  // Watching a widget again sets its count back to zero.
  void watch(QWidget* widget) {
    widget->installEventFilter(this);
    paints_[widget] = 0;
  }
  // Throws for a widget that was never watched, so a mistake in a test does not pass as a count of
  // 0.
  int of(QWidget* widget) const { return paints_.at(widget); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_[watched];
    // Returning false passes the event on, so the widgets still paint as they would without the
    // tally.
    return false;
  }

 private:
  std::map<QObject*, int> paints_;
};

TEST(SmAppShellTest, AChangeInsideThePageRepaintsUpToTheShellAndNoFurther) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  ShellParts parts = makeShell(&window, AppLanguage::en, false);
  layout->addWidget(parts.shell);
  auto* changing = new QWidget(parts.body);
  changing->setGeometry(10, 10, 40, 20);
  window.resize(1100, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  // Created only after the window is exposed and its first paints are done, so the counts cover
  // just the update below.
  PaintTally tally;
  for (QWidget* w : {&window, static_cast<QWidget*>(parts.shell), changing}) tally.watch(w);

  changing->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(tally.of(changing), 1);
  EXPECT_EQ(tally.of(parts.shell), 1);  // its ground shows through the changed part
  // Qt paints what lies behind a see-through widget up to the nearest opaque ancestor, so a 0 here
  // needs the shell to cover its whole area itself.
  EXPECT_EQ(tally.of(&window), 0);
}

TEST(SmAppShellTest, ScreenshotsAtPhoneAndDesktopWidthInBothLanguages) {
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    // One size on each side of the phone limit, in two languages, makes four pictures. There are
    // no expectations; the images are for looking at.
    for (QSize size : {QSize(900, 600), QSize(1600, 640)}) {
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(makeShell(&window, language, true).shell);
      window.resize(size);
      window.show();
      QCoreApplication::processEvents();
      // Language and width are both part of the name, so the four pictures do not overwrite each
      // other.
      testing::saveScreenshot(&window, QStringLiteral("sm-app-shell-%1-%2")
                                           .arg(QString::fromUtf8(languageCode(language).data()))
                                           .arg(size.width()));
    }
  }
}

}  // namespace
}  // namespace sm
