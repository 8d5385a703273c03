// Buttons, key caps, badges, rings, cards, checklist rows and notices: how they react to a
// person and how they look where the look carries meaning (dimmed, bordered, tone colours).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <map>

#include "support/qt/qt_test_support.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_check_item.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_shadow_underlay.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {
namespace {

// The widget as painted over the page colour.
QImage paintedOnPage(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(SmColors::page);
  // Leaving out DrawWindowBackground keeps the page colour wherever the widget paints nothing, so
  // see-through parts look as they do on a page.
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The tolerance applies to each channel by itself, not to the sum of the three.
int pixelsOf(const QImage& image, const QColor& colour, int tolerance = 2) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++count;
    }
  }
  return count;
}

class SmButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applySmTheme(&window_);
    // 1100 is wide enough for key caps to show; the test of the caps sets its own widths.
    window_.resize(1100, 400);
    window_.show();
  }
  QWidget window_;
};

TEST_F(SmButtonTest, WithoutAnActionItIsDimmedAndIgnoresClicksAndKeys) {
  int presses = 0;
  auto* idle = new SmButton({.label = QStringLiteral("Start")}, &window_);
  auto* live =
      new SmButton({.label = QStringLiteral("Start"), .onPressed = [&] { ++presses; }}, &window_);
  // Children added to a window that is already visible stay hidden until they are shown
  // themselves.
  idle->show();
  live->show();
  // No layout places the buttons, so each is given the size it asks for before it is clicked or
  // painted.
  idle->resize(idle->sizeHint());
  live->resize(live->sizeHint());

  QTest::mouseClick(idle, Qt::LeftButton);
  idle->setFocus();
  QTest::keyClick(idle, Qt::Key_Space);
  QTest::keyClick(idle, Qt::Key_Return);
  // The click and both keys went to the idle button, whose missing action leaves it disabled. The
  // counter belongs to the live one, so this also shows that nothing strayed there.
  EXPECT_EQ(presses, 0);
  EXPECT_FALSE(idle->isEnabled());
  EXPECT_EQ(idle->focusPolicy() & Qt::TabFocus, Qt::TabFocus);  // reachable once it has an action

  QTest::mouseClick(live, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  live->setFocus();
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(live, key);
  // One click and three keys, each of them a single press: 1 + 3 = 4.
  EXPECT_EQ(presses, 4);

  // The dimmed button has no pixel of the full brand fill; the live one is mostly brand.
  EXPECT_EQ(pixelsOf(paintedOnPage(idle), SmColors::brand), 0);
  // Ten times the width means more than ten full rows of brand colour, far beyond what a border or
  // the text could give.
  EXPECT_GT(pixelsOf(paintedOnPage(live), SmColors::brand), live->width() * 10);

  // Given an action later, it takes clicks.
  idle->setOnPressed([&] { presses += 10; });
  QTest::mouseClick(idle, Qt::LeftButton);
  EXPECT_EQ(presses, 14);
}

TEST_F(SmButtonTest, TheKeyCapShowsFromTabletWidthAndIsInvertedOnPrimary) {
  auto* primary = new SmButton(
      {.label = QStringLiteral("Record"), .onPressed = [] {}, .shortcut = QStringLiteral("R")},
      &window_);
  auto* secondary = new SmButton({.label = QStringLiteral("Marker"),
                                  .onPressed = [] {},
                                  .variant = SmButtonVariant::secondary,
                                  .shortcut = QStringLiteral("M")},
                                 &window_);
  primary->show();
  secondary->show();

  // The width of the window decides, not that of the button: the cap is absent at 1000 and present
  // at 1024.
  window_.resize(1000, 400);
  EXPECT_FALSE(primary->showsKeyCap());
  const int narrow = primary->sizeHint().width();
  window_.resize(1024, 400);
  EXPECT_TRUE(primary->showsKeyCap());
  EXPECT_GT(primary->sizeHint().width(), narrow);  // the cap takes room after the label

  // The size asked for has grown with the cap, so the buttons are resized again before they are
  // painted.
  primary->resize(primary->sizeHint());
  secondary->resize(secondary->sizeHint());
  // The bright brand colour is found only on the primary button's cap, so its pixels show whether
  // an inverted cap was drawn.
  EXPECT_GT(pixelsOf(paintedOnPage(primary), SmColors::brandBright), 20);
  EXPECT_EQ(pixelsOf(paintedOnPage(secondary), SmColors::brandBright), 0);

  window_.resize(1000, 400);
  primary->resize(primary->sizeHint());
  // The cap has to vanish from the painting as well, not only from showsKeyCap.
  EXPECT_EQ(pixelsOf(paintedOnPage(primary), SmColors::brandBright), 0);
}

TEST_F(SmButtonTest, TheFocusLookFollowsTheKeyboardNotAClick) {
  window_.activateWindow();
  // A widget has the keyboard focus only while its window is active, so without this wait the
  // checks of hasFocus could fail for no fault of the button.
  ASSERT_TRUE(testing::spinUntil([&] { return window_.isActiveWindow(); }));
  auto* button = new SmButton({.label = QStringLiteral("Marker"), .onPressed = [] {}}, &window_);
  button->show();
  button->resize(button->sizeHint());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->hasFocus());
  // The button holds the focus after the click but does not show it.
  EXPECT_FALSE(button->showsFocus());
  // The focus does not move here; pressing a key is enough to bring the look out.
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_TRUE(button->showsFocus());
  // The focus is given up first, because asking for it again while holding it would bring no new
  // focus event with the Tab reason.
  button->clearFocus();
  button->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(button->showsFocus());
}

TEST(SmButtonLookTest, VariantsAndSizes) {
  const auto danger = SmButtonLook::of(SmButtonVariant::danger, SmButtonSize::regular);
  // An alpha of 0 means that nothing is filled. Danger still has a border, while ghost has neither
  // fill nor border.
  EXPECT_EQ(danger.fill.alpha(), 0);
  EXPECT_EQ(danger.content, QColor(0xC2414D));
  EXPECT_EQ(danger.border, QColor(0xF1C4C9));
  const auto ghost = SmButtonLook::of(SmButtonVariant::ghost, SmButtonSize::compact);
  EXPECT_EQ(ghost.fill.alpha(), 0);
  EXPECT_EQ(ghost.border.alpha(), 0);
  EXPECT_EQ(ghost.height, 30);
  EXPECT_EQ(SmButtonLook::of(SmButtonVariant::primary, SmButtonSize::large).height, 40);
  EXPECT_EQ(SmButtonLook::of(SmButtonVariant::secondary, SmButtonSize::regular).border,
            SmColors::outline);
}

TEST(SmBadgeTest, AGivenHeightIsExactAndWithoutOneTheInsetsDecide) {
  SmBadge fixed(QStringLiteral("Live"), SmTone::ok, 36);
  EXPECT_EQ(fixed.sizeHint().height(), 36);
  SmBadge plain(QStringLiteral("Live"), SmTone::ok);
  EXPECT_LT(plain.sizeHint().height(), 36);
  // A given height also widens the side insets from 9 to 12, so the same text comes out 2 * 3 = 6
  // pixels wider.
  EXPECT_EQ(fixed.sizeHint().width() - plain.sizeHint().width(), 2 * (12 - 9));
}

TEST(SmContactRingTest, StatesHaveTheirColourWidthAndTextInBothLanguages) {
  struct Case {
    SmContactState state;
    QColor colour;
    double width;
    const char* en;
    const char* ko;
  } cases[] = {
      {SmContactState::stable, QColor(0x0F9D8A), 2.5, "Good", "정상"},
      {SmContactState::unstable, QColor(0xD97706), 2.5, "Weak", "약함"},
      {SmContactState::check, QColor(0xC2414D), 2.5, "Not attached", "부착 안됨"},
      {SmContactState::waiting, QColor(0xC9D1F4), 1.5, "Waiting", "대기"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmContactRing::ringColorOf(c.state), c.colour);
    // 2.5 and 1.5 are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(SmContactRing::ringWidthOf(c.state), c.width);
    EXPECT_EQ(SmContactRing::labelOf(c.state, AppL10n::of(AppLanguage::en)),
              QString::fromUtf8(c.en));
    EXPECT_EQ(SmContactRing::labelOf(c.state, AppL10n::of(AppLanguage::ko)),
              QString::fromUtf8(c.ko));
  }
  // The ring takes its diameter as its whole size, and since it draws no text its state is told
  // through the accessible name.
  SmContactRing ring(SmContactState::check, 12, AppL10n::of(AppLanguage::ko));
  EXPECT_EQ(ring.size(), QSize(12, 12));
  EXPECT_EQ(ring.accessibleName(), QStringLiteral("부착 안됨"));
}

TEST(SmNoticeTest, ToneDecidesTitleMessageAndBorder) {
  struct Case {
    SmTone tone;
    QColor title;
    QColor message;
    bool border;
  } cases[] = {
      {SmTone::neutral, SmColors::brand, SmColors::muted, false},
      {SmTone::accent, SmColors::brand, SmColors::brand, false},
      {SmTone::ok, SmColors::tealInk, SmColors::tealInk, false},
      {SmTone::danger, SmColors::red, QColor(0x8B2A34), true},
      {SmTone::warn, SmColors::amberInk, SmColors::amberInk, true},
      {SmTone::motion, SmColors::amberInk, SmColors::amberInk, true},
  };
  // Danger is the one tone here whose message has a colour different from its title and a border
  // as well; neutral also splits the two colours but has no border.
  for (const Case& c : cases) {
    SmNotice notice({.title = QStringLiteral("T"), .message = QStringLiteral("M"), .tone = c.tone});
    EXPECT_EQ(SmNotice::titleColorOf(c.tone), c.title) << static_cast<int>(c.tone);
    EXPECT_EQ(SmNotice::messageColorOf(c.tone), c.message) << static_cast<int>(c.tone);
    EXPECT_EQ(notice.hasBorder(), c.border) << static_cast<int>(c.tone);
  }
}

TEST(SmTextLineTest, TheSizeAskedForFollowsEachNewTextAndStyle) {
  SmTextLine line(QStringLiteral("Alpha"), SmText::small);
  struct Step {
    const char* text;
    SmTextStyle style;
  };
  // Each step changes one thing against the one before, up to the last: nothing, the text, the
  // style, the text to empty, then both. A size kept from an earlier step would show at once.
  const Step steps[] = {{"Alpha", SmText::small},
                        {"Alpha peak 42%", SmText::small},
                        {"Alpha peak 42%", SmText::headline},
                        {"", SmText::headline},
                        {"12.5%", SmText::mono}};
  for (const Step& step : steps) {
    const QString text = QString::fromUtf8(step.text);
    line.setText(text);
    line.setStyle(step.style);
    // An empty text asks for no width but keeps the height of a line, so a row does not collapse
    // when its text goes away.
    EXPECT_EQ(line.sizeHint(), QSize(smTextWidth(step.style, text), smLineHeight(step.style)))
        << step.text;
    EXPECT_EQ(line.minimumSizeHint().height(), smLineHeight(step.style)) << step.text;
  }
}

TEST(SmTextWidthTest, WidthsKeptFromEarlierMeasurementsMatchANewMeasurement) {
  // The same texts again and again in several styles, and past as many texts as are kept: every
  // width is the one the font's metrics give now, plus the heavy weights' slack.
  const auto measured = [](const SmTextStyle& style, const QString& text) {
    const QFontMetrics metrics(style.font());
    // The larger of advance and bounding width is taken, because glyphs can reach beyond their
    // advance. Weights from 600 up get 2 pixels more.
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width()) +
           (style.weight >= 600 ? 2 : 0);
  };
  const SmTextStyle styles[] = {SmText::monoReadout, SmText::small, SmText::headline};
  for (int round = 0; round < 3; ++round) {
    // The first and third rounds step by 7 and the second by 1, so the third asks again for texts
    // measured twice before, after 301 others per style have passed through. The values run from
    // -15.0° to 15.0°.
    for (int value = -150; value <= 150; value += round == 1 ? 1 : 7) {
      const QString text = QString::number(value / 10.0, 'f', 1) + QStringLiteral("°");
      for (const SmTextStyle& style : styles)
        ASSERT_EQ(smTextWidth(style, text), measured(style, text)) << text.toStdString();
    }
  }
  for (int i = 0; i < 2100; ++i) {
    // 37 shares no factor with 2100, so the 2100 steps give each number from 0 to 2099 once, in
    // scattered order: 0, 37, 74 and so on.
    const QString text = QString::number(i * 37 % 2100);
    ASSERT_EQ(smTextWidth(SmText::small, text), measured(SmText::small, text)) << i;
    ASSERT_EQ(smTextWidth(SmText::headline, text), measured(SmText::headline, text)) << i;
  }
  // An empty text is 0 wide without any slack, whereas the measuring lambda above would still add
  // 2 for a heavy style.
  EXPECT_EQ(smTextWidth(SmText::headline, QString()), 0);
}

TEST(SmReadoutTest, TheSizeAskedForFollowsEachNewValue) {
  SmReadout readout(QStringLiteral("Pitch"), QStringLiteral("0.0°"));
  // What is left without the value is the label and the spacing, which must stay the same for
  // every value that follows.
  const int labelPart =
      readout.sizeHint().width() - smTextWidth(SmText::monoReadout, QStringLiteral("0.0°"));
  // The values grow, shrink and become empty, so the size asked for has to follow in both
  // directions.
  for (const char* value : {"12.5°", "-112.5°", "", "7°"}) {
    readout.setValue(QString::fromUtf8(value));
    EXPECT_EQ(readout.sizeHint().width(),
              labelPart + smTextWidth(SmText::monoReadout, QString::fromUtf8(value)))
        << value;
  }
}

TEST(SmCardTest, ATrailingViewReplacesTheCaption) {
  SmCard withCaption(nullptr, {.title = QStringLiteral("Bands"), .caption = QStringLiteral("1 s")});
  ASSERT_NE(withCaption.captionLine(), nullptr);
  EXPECT_EQ(withCaption.captionLine()->text(), QStringLiteral("1 s"));
  // Both a caption and a trailing view are given here, and the caption is the one that is not
  // built.
  SmCard withTrailing(nullptr, {.title = QStringLiteral("Bands"),
                                .caption = QStringLiteral("1 s"),
                                .trailing = new SmBadge(QStringLiteral("Live"), SmTone::ok)});
  EXPECT_EQ(withTrailing.captionLine(), nullptr);
}

TEST(SmCheckItemTest, AnnouncedAsTitleCommaDetail) {
  SmCheckItem item(SmCheckState::warn, QStringLiteral("Battery"), QStringLiteral("18%"));
  // The state is not part of the name; only the two texts are.
  EXPECT_EQ(item.accessibleName(), QStringLiteral("Battery, 18%"));
}

// A view that repaints as often as it is told, under a shaded neighbour.
class Repainting : public QWidget {
 public:
  using QWidget::QWidget;
  // Setting it does not repaint by itself, so the tests call update() afterwards.
  QColor colour = Qt::white;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// A window of its own for a shaded view, and what it shows on screen.
struct ShadowWindow {
  // A member of the base, so it exists before the members of the derived scenes that take &window
  // as their parent. It owns those children and deletes them with itself.
  QWidget window;
  // Null once the underlay has been deleted, as in the scenes that use the plain effect.
  SmShadowUnderlay* underlay() const { return window.findChild<SmShadowUnderlay*>(); }
  QImage shown() {
    QCoreApplication::processEvents();
    // Reads what is on the screen instead of painting the widgets afresh, as QWidget::grab would.
    // Faults left behind by a partial repaint stay visible this way.
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
};

// A floating action whose shadow falls over `below`: shaded as the action is, or by the plain
// effect.
struct ShadedScene : ShadowWindow {
  Repainting* below = new Repainting(&window);
  SmFloatingAction* button = new SmFloatingAction(
      QStringLiteral("Marker"), SermeIcon::flagOutline, [] {}, {}, &window);

  explicit ShadedScene(QGraphicsEffect* plainShadow) {
    window.resize(240, 120);
    // The action ends at 4 + 52 = 56, exactly where this view begins, so the shadow below the
    // action falls on it.
    below->setGeometry(0, 56, 240, 64);
    button->setGeometry(40, 4, 140, 52);
    button->raise();
    if (plainShadow != nullptr) {
      // The underlay has to go first, or the plain scene would have two shadows.
      delete window.findChild<SmShadowUnderlay*>();
      // The widget takes ownership of the effect, so the caller must not delete it or use it for a
      // second widget.
      button->setGraphicsEffect(plainShadow);
    }
    window.show();
  }
};

// Returns the largest difference of any channel at any pixel, 0 for equal pictures. The loops
// follow the size of a, so b must be at least as large.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  }
  return largest;
}

TEST(SmFloatingAction, KeepsItsShadowWhileTheNeighbourBeneathRepaintsAndLooksLikeThePlainShadow) {
  ShadedScene scene(nullptr);
  auto* plainEffect = new QGraphicsDropShadowEffect;
  // The reference look: the action's shadow must come within 2 steps per channel of this effect.
  plainEffect->setColor(QColor(0x24, 0x30, 0x6B, 0x40));
  plainEffect->setOffset(0, 3);
  plainEffect->setBlurRadius(12);
  ShadedScene plain(plainEffect);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
  ASSERT_NE(scene.underlay(), nullptr);
  EXPECT_LE(largestDifference(scene.shown(), plain.shown()), 2);
  EXPECT_EQ(scene.underlay()->pictures(), 1);

  // The neighbour under the shadow repaints: the shadow is laid down again, not made again.
  for (const QColor colour : {QColor(Qt::yellow), QColor(Qt::cyan), QColor(Qt::white)}) {
    scene.below->colour = colour;
    plain.below->colour = colour;
    // Both scenes repaint the view under the shadow, so the comparison also covers how each one
    // puts its shadow back on the new colour.
    scene.below->update();
    plain.below->update();
    EXPECT_LE(largestDifference(scene.shown(), plain.shown()), 2) << colour.name().toStdString();
  }
  // Three repaints went by with the first picture still in use; only a new size, below, calls for
  // a second one.
  EXPECT_EQ(scene.underlay()->pictures(), 1);

  // A longer label widens the action: the shadow is made for the new size.
  scene.button->setText(QStringLiteral("Marker 2"));
  plain.button->setText(QStringLiteral("Marker 2"));
  // No layout follows the longer label, so the new size is set by hand, and alike in both scenes.
  scene.button->resize(160, 52);
  plain.button->resize(160, 52);
  EXPECT_LE(largestDifference(scene.shown(), plain.shown()), 2);
  EXPECT_EQ(scene.underlay()->pictures(), 2);
}

// Records the paint events of a widget and of everything inside it.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* root) : root_(root) {
    root->installEventFilter(this);
    // Only widgets that exist now are watched; a child added later would not be counted.
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  int paintsOf(const QObject* widget) const {
    const auto found = painted_.find(widget);
    // A widget that was never painted has no entry, which counts as 0.
    return found == painted_.end() ? 0 : found->second;
  }
  // Everything painted since the log began, in the root's coordinates.
  QRect paintedArea() const { return area_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++painted_[watched];
      // The filter is installed on widgets only, so the cast holds.
      auto* widget = static_cast<QWidget*>(watched);
      // This is the bounding rectangle of the painted region, so the area collected can be larger
      // than what was really painted, but never smaller.
      const QRect painted = static_cast<QPaintEvent*>(event)->rect();
      // The event's rectangle is relative to the widget, so it is moved by the widget's place in
      // the root before it is joined.
      area_ |= painted.translated(widget->mapTo(root_, QPoint()));
    }
    // Returning false passes the event on; true would stop the widget from painting.
    return false;
  }

 private:
  QWidget* root_;
  std::map<const QObject*, int> painted_;
  QRect area_;
};

// A card with a changing readout on a page, shaded as cards are or by the plain effect.
struct CardOnPage : ShadowWindow {
  // Declared before the card, because members are initialised in this order and the card takes the
  // readout as its content.
  SmTextLine* readout = new SmTextLine(QStringLiteral("12.5%"), SmText::mono);
  SmCard* card = new SmCard(readout, {.title = QStringLiteral("Motion")}, &window);

  explicit CardOnPage(bool plainEffect) {
    window.resize(360, 240);
    // Both windows fill themselves with the same page colour, so only the shadows can make them
    // differ.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, SmColors::page);
    window.setPalette(palette);
    card->setGeometry(40, 30, 260, 140);
    if (plainEffect) {
      // Only one kind of shadow may remain, as in the scene above.
      delete window.findChild<SmShadowUnderlay*>();
      auto* shadow = new QGraphicsDropShadowEffect;
      shadow->setColor(withAlpha(SmColors::shadowInk, 0x0E));
      shadow->setOffset(0, 10);
      shadow->setBlurRadius(24);
      card->setGraphicsEffect(shadow);
    }
    window.show();
  }
};

TEST(SmShadowUnderlay, LooksLikeThePlainShadowAndMakesItsPictureOnlyForANewSize) {
  CardOnPage card(false);
  CardOnPage plain(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card.window));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
  ASSERT_NE(card.underlay(), nullptr);
  EXPECT_LE(largestDifference(card.shown(), plain.shown()), 2);
  // One picture is made for the first size; the counts below are measured against it.
  EXPECT_EQ(card.underlay()->pictures(), 1);

  // A change inside the card repaints the readout's place only, never the shadow.
  PaintLog log(&card.window);
  // The log starts after the first picture was shown, so it holds only what this change causes.
  card.readout->setText(QStringLiteral("13.0%"));
  plain.readout->setText(QStringLiteral("13.0%"));
  // shown() also runs the pending events, so the repaint has happened before the log is read.
  EXPECT_LE(largestDifference(card.shown(), plain.shown()), 2);
  EXPECT_EQ(log.paintsOf(card.underlay()), 0);
  EXPECT_GE(log.paintsOf(card.readout), 1);
  // Taken in window coordinates, the same ones in which the log collects its area.
  const QRect readoutArea(card.readout->mapTo(&card.window, QPoint()), card.readout->size());
  EXPECT_TRUE(readoutArea.contains(log.paintedArea()))
      << log.paintedArea().x() << "," << log.paintedArea().y() << " " << log.paintedArea().width()
      << "x" << log.paintedArea().height();

  // Moving keeps the picture; a new size makes it afresh; hiding the card hides its shadow.
  card.card->move(30, 40);
  plain.card->move(30, 40);
  EXPECT_LE(largestDifference(card.shown(), plain.shown()), 2);
  EXPECT_EQ(card.underlay()->pictures(), 1);
  card.card->resize(280, 120);
  plain.card->resize(280, 120);
  EXPECT_LE(largestDifference(card.shown(), plain.shown()), 2);
  EXPECT_EQ(card.underlay()->pictures(), 2);
  card.card->hide();
  // The underlay is a sibling of the card, so hiding the card does not hide it by itself.
  EXPECT_TRUE(card.underlay()->isHidden());
}

// A box whose content reaches its edge, over the shadow's rounded corners: the content
// repaints, and the underlay lays its shadow again only where the content may not cover it.
TEST(SmShadowUnderlay, LaysNothingWhereAnOpaqueViewAboveRepaintsOverItWholly) {
  enum class Content { opaque, notOpaque, opaqueInMaskedHolder, opaqueUnderEffect };
  const struct {
    const char* name;
    Content content;
    bool laysAgain;
  } cases[] = {
      {"opaque content", Content::opaque, false},
      {"content that is not opaque", Content::notOpaque, true},
      {"opaque content in a masked holder", Content::opaqueInMaskedHolder, true},
      {"opaque content under an effect", Content::opaqueUnderEffect, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShadowWindow scene;
    scene.window.resize(300, 200);
    scene.window.setAutoFillBackground(true);
    QPalette palette = scene.window.palette();
    palette.setColor(QPalette::Window, SmColors::page);
    scene.window.setPalette(palette);
    auto* box = new QWidget(&scene.window);
    box->setGeometry(40, 30, 200, 120);
    auto* holder = new QWidget(box);
    holder->setGeometry(box->rect());
    auto* content = new Repainting(holder);
    content->setGeometry(holder->rect());
    // In every case the content fills its whole rectangle. What differs is whether it declares so,
    // which is what tells the underlay that it need not paint beneath.
    content->setAttribute(Qt::WA_OpaquePaintEvent, c.content != Content::notOpaque);
    // The mask cuts a 6 x 6 corner out of the holder, so the opaque content no longer covers the
    // box there and the shadow has to be laid.
    if (c.content == Content::opaqueInMaskedHolder)
      holder->setMask(QRegion(holder->rect()).subtracted(QRect(0, 0, 6, 6)));
    // At an opacity of 0.5 what lies beneath shows through, so the content's own promise to be
    // opaque no longer holds.
    if (c.content == Content::opaqueUnderEffect) {
      auto* faded = new QGraphicsOpacityEffect;
      faded->setOpacity(0.5);
      holder->setGraphicsEffect(faded);
    }
    // A neighbour stacked above, over the box's lower edge: the repaint manager then repaints the
    // content with what lies beneath it.
    auto* neighbour = new Repainting(&scene.window);
    // The box ends at 30 + 120 = 150, so the neighbour overlaps its last 10 rows.
    neighbour->setGeometry(60, 140, 100, 40);
    neighbour->colour = SmColors::brand;
    auto* underlay = new SmShadowUnderlay(box, {.color = QColor(0x24, 0x30, 0x6B, 0x60),
                                                .offset = QPointF(0, 6),
                                                .blurRadius = 16,
                                                .cornerRadius = 12});
    scene.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
    const QImage before = scene.shown();
    // Counted after the first showing, so the comparison below sees only the repaint of the
    // content.
    const int laid = underlay->laid();
    ASSERT_GE(laid, 1);

    PaintLog log(&scene.window);
    content->update();
    const QImage after = scene.shown();
    // The underlay must have received a paint event; otherwise an unchanged count would say
    // nothing about what it decided to skip.
    ASSERT_GE(log.paintsOf(underlay), 1);
    EXPECT_EQ(underlay->laid() > laid, c.laysAgain);
    // (A faded view blends over what it repaints, so only the others show the same again.)
    if (c.content != Content::opaqueUnderEffect) {
      EXPECT_EQ(after, before);
    }
  }
}

TEST(SmShadowUnderlay, ACardMadeAgainForTheSameBoxTakesTheShadowMadeBefore) {
  CardOnPage first(false);
  first.card->resize(263, 137);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.window));
  const QImage firstShown = first.shown();
  // This counter is shared by all underlays in the process, so tests compare it with a starting
  // value and not with a fixed number.
  const int made = SmShadowUnderlay::picturesMade();

  // The same box and look, as when a card is made again for new content: same pixels, no blur.
  CardOnPage again(false);
  again.card->resize(263, 137);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again.window));
  EXPECT_EQ(largestDifference(again.shown(), firstShown), 0);
  // The new underlay counts the picture it took as its first, while the shared counter stands
  // still because the picture was made before.
  EXPECT_EQ(again.underlay()->pictures(), 1);
  EXPECT_EQ(SmShadowUnderlay::picturesMade(), made);

  // Another size is a picture of its own, and it still looks like the plain shadow.
  CardOnPage plain(true);
  again.card->resize(263, 141);
  plain.card->resize(263, 141);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
  EXPECT_LE(largestDifference(again.shown(), plain.shown()), 2);
  // The size 263 x 141 adds exactly one. The plain card adds none, since its underlay is deleted
  // before its window is shown.
  EXPECT_EQ(SmShadowUnderlay::picturesMade(), made + 1);
}

TEST(SmCardTest, AChangeInsideTheContentRepaintsTheContentAloneOnTheCardsSurface) {
  QWidget page;
  page.resize(360, 240);
  auto* content = new QWidget;
  content->setMinimumHeight(80);
  auto* changing = new QWidget(content);
  changing->setGeometry(10, 10, 40, 20);
  auto* card = new SmCard(content, {.title = QStringLiteral("Head motion")}, &page);
  card->setGeometry(30, 30, 300, 160);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // The first painting of the window has to be over before the filters go in, or it would be
  // counted too.
  QCoreApplication::processEvents();
  std::map<QObject*, int> paints;
  struct Tally : QObject {
    std::map<QObject*, int>* paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++(*paints)[watched];
      // The events are only counted, and still reach their widgets.
      return false;
    }
  } tally;
  tally.paints = &paints;
  for (QWidget* w : {&page, static_cast<QWidget*>(card), content, changing})
    w->installEventFilter(&tally);

  changing->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(paints[changing], 1);
  // Qt repaints a view that is not opaque together with what lies behind it, back to the first
  // opaque ancestor. The content must be that ancestor, or the card and the page would be painted
  // too.
  EXPECT_EQ(paints[content], 1);
  EXPECT_EQ(paints[card], 0);
  EXPECT_EQ(paints[&page], 0);
  // What shows there is still the card's surface.
  const QImage shot = page.grab().toImage();
  // The image is in device pixels, so the point is scaled: at a ratio of 2, (45, 60) is read at
  // (90, 120).
  const QPoint inside = changing->mapTo(&page, QPoint(5, 5));
  EXPECT_EQ(QColor(shot.pixel(inside * shot.devicePixelRatio())), SmColors::surface);
}

TEST(SmShadowUnderlay, FollowsTheCardIntoItsParentAndGoesWithIt) {
  auto* card = new SmCard(nullptr, {.title = QStringLiteral("Bands")});
  QWidget page;
  page.resize(300, 200);
  page.show();
  // The card was built without a parent, so its underlay can only find its place in the page now.
  card->setParent(&page);
  card->setGeometry(20, 20, 200, 100);
  // A widget given a new parent is hidden, so it has to be shown even though the page already is.
  card->show();
  QCoreApplication::processEvents();
  auto* underlay = page.findChild<SmShadowUnderlay*>();
  ASSERT_NE(underlay, nullptr);
  EXPECT_TRUE(underlay->isVisible());
  // The shadow reaches beyond the card, so the underlay has to cover at least the whole of the
  // card.
  EXPECT_TRUE(underlay->geometry().contains(card->geometry()));
  // Just under the card, so that it shades what lies beneath the card and nothing above it.
  const QObjectList& order = page.children();
  // Among siblings, later children are stacked above earlier ones, so being the one directly
  // before the card means lying right beneath it.
  EXPECT_EQ(order.indexOf(underlay) + 1, order.indexOf(card));
  delete card;
  // Deferred deletes normally wait for an event loop, so they are sent here by hand before looking
  // for the underlay.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page.findChild<SmShadowUnderlay*>(), nullptr);
}

}  // namespace
}  // namespace sm
