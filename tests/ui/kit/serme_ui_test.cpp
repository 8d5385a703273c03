/*
 * Checks how characters are joined within words, and the themed app bar, button label, panel, page
 * header and pill. Colours are tested in two ways: by resolving state flags directly, and by
 * showing a small window, running pending events, grabbing it and counting or sampling pixels.
 * Where a test needs a theme, a language or a text scale, it sets it before building the child
 * widgets, and reads the result only after the window is sized and shown. The text scale is shared
 * by the whole process, so the test that changes it sets it back.
 */
#include "ui/kit/serme_ui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/qt/qt_test_support.h"
#include "ui/kit/keep_words_together.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/serme_theme.h"
#include "ui/theme/sm_theme.h"

namespace sm {
namespace {

TEST(KeepWordsTogetherTest, JoinsTheCharactersOfEachWordOnly) {
  // The UTF-8 bytes of U+2060, the word joiner: it has no width and forbids a line break on either
  // side of it.
  const std::string wj = "\xE2\x81\xA0";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"ab", "a" + wj + "b"},
      {"a bc", "a b" + wj + "c"},
      {"연결 흐름", "연" + wj + "결 흐" + wj + "름"},
      {"a  b", "a  b"},  // every single space splits; empty pieces stay empty
      {" x ", " x "},
      {"😀a", "😀" + wj + "a"},  // code points, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(keepWordsTogether(std::string_view(c.in)), c.out) << c.in;
  // Five UTF-16 units go in: two words of two syllables and a space. Each word gains one joiner
  // and the space gains none, so 5 + 2 = 7.
  EXPECT_EQ(keepWordsTogether(QStringLiteral("측정 흐름")).size(), 7);
}

TEST(KeepWordsTogetherTest, AKoreanPhraseBreaksOnlyAtItsSpace) {
  // Narrow enough that the phrase must break, but each word fits on its own line.
  QLabel label(keepWordsTogether(QStringLiteral("측정데이터는 안전하게")));
  label.setWordWrap(true);
  // Measured without the joiners and with 4 pixels to spare: the six syllables of the first word
  // fit, but not the next word as well.
  const int wordWidth = label.fontMetrics().horizontalAdvance(QStringLiteral("측정데이터는")) + 4;
  // The label is never shown. It lends its text and font, and the breaks come from this layout.
  QTextLayout layout(label.text(), label.font());
  layout.beginLayout();
  QStringList lines;
  while (true) {
    QTextLine line = layout.createLine();
    // Once all the text is laid out, createLine returns an invalid line, which is the only way out
    // of the loop.
    if (!line.isValid()) break;
    // A line has no extent until its width is set, so this must come before its start and length
    // are read.
    line.setLineWidth(wordWidth);
    // The joiners and the space left at the break are dropped, so the lines compare as plain
    // words.
    lines << label.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
  }
  layout.endLayout();
  EXPECT_EQ(lines, (QStringList{QStringLiteral("측정데이터는"), QStringLiteral("안전하게")}));
}

TEST(SermeThemeTest, StateColoursTestDisabledThenPressedThenHover) {
  // Two flags at once show which state wins: pressed over hovered here, disabled over hovered
  // next, and disabled over pressed for the foreground.
  EXPECT_EQ(AppFilledButtonColor::resolve(kSermePressed | kSermeHovered), QColor(0x161F4D));
  EXPECT_EQ(AppFilledButtonColor::resolve(kSermeDisabled | kSermeHovered), QColor(0xE7EAF1));
  EXPECT_EQ(AppFilledButtonColor::resolve(kSermeFocused), QColor(0x303E7F));
  EXPECT_EQ(AppFilledButtonColor::resolve(0), QColor(0x24306B));
  EXPECT_EQ(AppFilledButtonForegroundColor::resolve(kSermeDisabled | kSermePressed),
            QColor(0x98A2B3));
  EXPECT_EQ(AppFilledButtonForegroundColor::resolve(kSermePressed), QColor(0xFFFFFF));
  // Themes built separately must compare equal by value; otherwise the inequality of the two
  // themes below would prove nothing.
  EXPECT_EQ(buildSermeLightTheme(), buildSermeLightTheme());
  EXPECT_EQ(buildSermeDataTheme(), buildSermeDataTheme());
  EXPECT_FALSE(buildSermeLightTheme() == buildSermeDataTheme());
  EXPECT_EQ(buildSermeDataTheme().filledBackground.resolve(kSermePressed | kSermeHovered),
            QColor(0x244595));
}

// How many pixels of a plain label of solid blocks, drawn under a theme, have the colour.
int pixelsOfColour(const SermeTheme* theme, bool enabled, QColor colour) {
  QWidget page;
  if (theme != nullptr)
    applySermeTheme(&page, *theme);
  else
    applySmTheme(&page);
  // Block characters fill their cells, so large areas carry the pure text colour instead of
  // blended glyph edges.
  auto* label = new QLabel(QStringLiteral("\u2588\u2588\u2588\u2588\u2588\u2588"), &page);
  label->setEnabled(enabled);
  page.resize(200, 40);
  page.show();
  QCoreApplication::processEvents();
  const QImage image = label->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The three channel differences are summed and may reach 6. For 0x172033, which is (23, 32,
      // 51), a pixel of (25, 34, 53) counts and one of (25, 34, 54) does not.
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          6)
        ++count;
    }
  }
  return count;
}

TEST(SermeThemeTest, PlainTextTakesTheThemesTextColour) {
  const SermeTheme light = buildSermeLightTheme();
  const SermeTheme data = buildSermeDataTheme();
  struct Case {
    const SermeTheme* theme;  // null: the EEG pages' theme
    bool enabled;
    QColor text;
  } cases[] = {{&light, true, QColor(0x172033)},  {&light, false, QColor(0x98A2B3)},
               {&data, true, QColor(0xF8FAFC)},   {&data, false, QColor(0x64748B)},
               {nullptr, true, QColor(0x172033)}, {nullptr, false, QColor(0x98A2B3)}};
  for (const auto& c : cases) {
    EXPECT_GT(pixelsOfColour(c.theme, c.enabled, c.text), 100)
        << c.text.name().toStdString() << (c.enabled ? "" : " disabled");
  }
}

TEST(SermeAppBarTest, SubtitleNeedsWidthAndAModestTextScale) {
  struct Case {
    int width;
    double scale;
    bool shown;
  } cases[] = {
      {519, 1.0, false}, {520, 1.0, true}, {520, 1.35, true}, {520, 1.4, false}, {1440, 1.0, true}};
  for (const auto& c : cases) {
    // Set before the bar is built, since the bar is handed no scale of its own.
    setSermeTextScaleFactor(c.scale);
    QWidget window;
    auto* bar = new SermeAppBar(QStringLiteral("EEG"), QStringLiteral("Connect a headset"), {},
                                nullptr, &window);
    window.resize(c.width, 200);
    // The bar sits in no layout, so its width is set by hand. The cases fix both limits: 519 hides
    // the subtitle and 520 shows it, while a scale of 1.35 still passes and 1.4 does not.
    bar->resize(c.width, kSermeAppBarHeight);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->subtitleShown(), c.shown) << c.width << " @ " << c.scale;
    EXPECT_EQ(bar->height(), kSermeAppBarHeight);
  }
  // The last case already leaves 1.0. The reset keeps later tests independent of the order of the
  // cases.
  setSermeTextScaleFactor(1.0);
}

TEST(SermeAppBarTest, ALongTitleIsCutOnOneLineAndDoesNotWidenTheWindow) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar =
      new SermeAppBar(QString(200, QLatin1Char('T')), QString(300, QLatin1Char('s')), {}, nullptr);
  layout->addWidget(bar);
  layout->addStretch();
  window.resize(600, 400);
  window.show();
  QCoreApplication::processEvents();
  // A layout keeps its window at least as large as its contents' minimum, so a title that insisted
  // on its full width would push this past 600.
  EXPECT_EQ(window.width(), 600);
  EXPECT_LE(window.minimumSizeHint().width(), 600);
  EXPECT_EQ(bar->width(), 600);
  // The title is still drawn, in ink, up to the bar's right edge.
  const QImage image = bar->grab().toImage();
  int inkPixels = 0;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height() / 2 + 10; ++y) {
      // qGray runs from 0 to 255 and weighs green most: 0x172033 gives 31 and white gives 255, so
      // a limit of 80 counts dark text and leaves out the white bar.
      if (qGray(image.pixel(x, y)) < 80) ++inkPixels;
    }
  }
  EXPECT_GT(inkPixels, 200);
}

TEST(SermeAppBarTest, StaysWhiteWithInkTextUnderTheDataTheme) {
  QWidget window;
  applySermeTheme(&window, buildSermeDataTheme());
  auto* bar =
      new SermeAppBar(QStringLiteral("PPG"), QStringLiteral("Monitor"), {}, nullptr, &window);
  window.resize(600, 200);
  bar->resize(600, kSermeAppBarHeight);
  window.show();
  QCoreApplication::processEvents();
  const QImage image = bar->grab().toImage();
  // Sampled near the right edge, away from the short title. The second sample is the bottom row,
  // where the bar has a border line instead of white.
  EXPECT_EQ(image.pixelColor(image.width() - 4, 4), QColor(0xFFFFFF));
  EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() - 1), QColor(0xDDE3EE));
}

TEST(SermeAppBarTest, WithoutALeadingViewAPushedPageGetsABackButtonThatPopsIt) {
  QWidget window;
  setViewLanguage(&window, AppLanguage::ko);
  auto* layout = new QVBoxLayout(&window);
  auto* homeBar = new SermeAppBar(QStringLiteral("Home"), {}, {}, nullptr);
  auto* navigator = new PageNavigator(homeBar, &window);
  layout->addWidget(navigator);
  window.resize(800, 300);
  window.show();
  QCoreApplication::processEvents();
  // A null leading view makes the bar build its own back button. The home bar has one too, kept
  // hidden instead of left out.
  ASSERT_NE(homeBar->defaultBackButton(), nullptr);
  EXPECT_TRUE(homeBar->defaultBackButton()->isHidden());  // the home is never popped

  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  auto* bar = new SermeAppBar(QStringLiteral("EEG"), {}, {}, nullptr);
  pageLayout->addWidget(bar);
  navigator->push(page);
  QCoreApplication::processEvents();
  // isVisible is true only when every ancestor is shown as well, so this also proves that the
  // pushed page is on display.
  ASSERT_TRUE(bar->defaultBackButton()->isVisible());
  // The page was built without a parent, so the language set on the window can reach its bar only
  // through the push.
  EXPECT_EQ(bar->defaultBackButton()->toolTip(), QStringLiteral("뒤로"));
  bar->defaultBackButton()->click();
  // click() runs the pop before it returns, so no event pass is needed. The home counts as 1, the
  // push made it 2 and the pop brings it back.
  EXPECT_EQ(navigator->depth(), 1);

  auto* own = new QToolButton;
  SermeAppBar withLeading(QStringLiteral("PPG"), {}, {}, own);
  EXPECT_EQ(withLeading.defaultBackButton(), nullptr);
}

TEST(SermeButtonLabelTest, InsideAButtonItTakesTheButtonsForegroundForItsState) {
  const SermeTheme light = buildSermeLightTheme();
  const SermeTheme data = buildSermeDataTheme();
  struct Case {
    const SermeTheme* theme;
    const char* variant;
    bool enabled;
    QColor text;
  } cases[] = {{&light, nullptr, true, QColor(0xFFFFFF)},
               {&light, nullptr, false, QColor(0x98A2B3)},
               {&light, "outlined", true, QColor(0x24306B)},
               {&data, nullptr, true, QColor(0xF8FAFC)},
               {&data, nullptr, false, QColor(0x64748B)}};
  for (const auto& c : cases) {
    QWidget page;
    applySermeTheme(&page, *c.theme);
    auto* button = new QPushButton(&page);
    // Without the property the button is the filled one, whose foreground the null rows expect.
    if (c.variant != nullptr) button->setProperty("sermeVariant", QLatin1String(c.variant));
    button->setEnabled(c.enabled);
    auto* row = new QHBoxLayout(button);
    auto* label =
        new SermeButtonLabel(QStringLiteral("\u2588\u2588\u2588\u2588\u2588\u2588"), button);
    row->addWidget(label);
    button->resize(200, 48);
    page.resize(220, 60);
    page.show();
    QCoreApplication::processEvents();
    // Only the label's own rectangle is grabbed, so the button's frame cannot add matches.
    const QImage image = label->grab().toImage();
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (std::abs(p.red() - c.text.red()) + std::abs(p.green() - c.text.green()) +
                std::abs(p.blue() - c.text.blue()) <=
            6)
          ++matching;
      }
    }
    EXPECT_GT(matching, 100) << c.text.name().toStdString() << (c.enabled ? "" : " disabled");
    EXPECT_EQ(button->font().pixelSize(), 15);  // the buttons' text size, which the label takes
    EXPECT_EQ(label->minimumSizeHint().height(), QFontMetrics(button->font()).height());
  }
}

TEST(SermePanelTest, TrailingViewMovesUnderTheTitleBelow520AndTonesPickTheirColours) {
  QWidget host;
  applySermeTheme(&host, buildSermeLightTheme());
  auto* layout = new QVBoxLayout(&host);
  auto* panel = new SermePanel(QStringLiteral("Devices"), new QWidget, QStringLiteral("Nearby"),
                               new QPushButton(QStringLiteral("Scan")), SermePanelTone::tint);
  layout->addWidget(panel);
  host.resize(800, 300);
  host.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel->trailingBesideTitle());
  // The same panel is narrowed after it was shown, so the trailing view has to move in a live
  // layout, not only be placed once.
  host.resize(500, 300);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->trailingBesideTitle());
  EXPECT_TRUE(panel->isTinted());
  EXPECT_EQ(panel->backgroundColor(), QColor(0xE9ECFA));
  EXPECT_EQ(panel->borderColor(), QColor(0xC9D1F4));

  // The same tint panel under the data theme takes the dark colours.
  QWidget darkHost;
  applySermeTheme(&darkHost, buildSermeDataTheme());
  auto* dark = new SermePanel(QStringLiteral("Signal"), nullptr, {}, nullptr, SermePanelTone::tint,
                              &darkHost);
  EXPECT_TRUE(sermeIsDark(dark));
  // Tint was asked for, yet isTinted is false under the data theme, so it does not simply return
  // the tone passed in.
  EXPECT_FALSE(dark->isTinted());
  EXPECT_EQ(dark->backgroundColor(), QColor(0x121C2E));
  EXPECT_EQ(dark->graphicsEffect(), nullptr);  // no shadow on dark

  // A dark panel on the light theme wraps its inside in the data theme.
  auto* monitor = new SermePanel(QStringLiteral("Monitor"), new QLabel, {}, nullptr,
                                 SermePanelTone::dark, &host);
  // The host is light, so a dark answer here can only come from the panel itself.
  EXPECT_TRUE(sermeIsDark(monitor->findChild<QLabel*>()));
}

TEST(SermePageHeaderTest, EyebrowIsUpperCasedAndSubtitleKeepsWordsTogether) {
  SermePageHeader header(QStringLiteral("Title"), QStringLiteral("두 단어"),
                         QStringLiteral("PPG & Motion"));
  EXPECT_EQ(header.eyebrowLabel()->text(), QStringLiteral("PPG & MOTION"));
  // The one-syllable word stays as it is and the second gains a joiner, so the label's text
  // differs from the raw string.
  EXPECT_EQ(header.subtitleLabel()->text(), keepWordsTogether(QStringLiteral("두 단어")));
  SermePill pill(QStringLiteral("Real-time"), QColor(0x24306B));
  EXPECT_LE(pill.sizeHint().width(), 240);
  EXPECT_EQ(pill.accessibleName(), QStringLiteral("Real-time"));
  SermePill longPill(QString(200, QLatin1Char('x')), QColor(0x24306B));
  // The width asked for stops at 240: short text may stay below it, and 200 letters land exactly
  // on it.
  EXPECT_EQ(longPill.sizeHint().width(), 240);
}

}  // namespace
}  // namespace sm
