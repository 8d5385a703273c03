// The component gallery: every design component in each of its states, in English and Korean,
// composed into images under <build>/test-output/screenshots/sm-gallery-*.png for a person to
// look at. Each tile is the component grabbed on a themed stage window at tablet width, with the
// state brought about as a person would (pointer over it, pressed, keyboard focus) or as the
// component is made (no action, selected, locked).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <functional>

#include "support/qt/qt_test_support.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_battery.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_check_item.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_kbd.h"
#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// Draws sheets of component tiles and saves them as images, once per language. The test makes a
// widget as a child of one Stage window, and grab() puts it into a Look, renders it to a Tile and
// deletes it. Tiles gather into named rows, compose() lays the rows out on one tall image, and
// that image is saved before the next group starts. Some looks are events or focus sent to the
// live widget; the disabled look, selection and locking come from the options the widget is made
// with, so the caller must build it to match the caption.
enum class Look { normal, hovered, pressed, focused, disabled };

// Gives the caption word for a look. The disabled look reads "no action" because a tile gets there
// by being made with an empty action, not by setEnabled(false).
QString lookName(Look look) {
  switch (look) {
    case Look::normal:
      return QStringLiteral("normal");
    case Look::hovered:
      return QStringLiteral("hover");
    case Look::pressed:
      return QStringLiteral("pressed");
    case Look::focused:
      return QStringLiteral("focused");
    case Look::disabled:
      return QStringLiteral("no action");
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler
  // that warns on unhandled enumerators can point here when a Look is added.
  return {};
}

// A finished picture and its caption. The image holds its own pixels, so a tile stays valid after
// its widget is deleted.
struct Tile {
  QString caption;
  QImage image;
};

// A themed window on which each component is made, put in its state and grabbed.
class Stage {
 public:
  // Theme and language are set on the window before it is shown and before a component is made as
  // its child, so components are built under a parent that already has both.
  Stage(AppLanguage language, int width) : l10n_(AppL10n::of(language)) {
    applySmTheme(&window_);
    setViewLanguage(&window_, language);
    window_.resize(width, 700);
    window_.show();
    window_.activateWindow();
    // A widget gets keyboard focus only while its window is active, so the wait comes before the
    // first grab; otherwise a focused tile could be drawn as a normal one.
    testing::spinUntil([&] { return window_.isActiveWindow(); }, 2000);
  }
  const AppL10n& l10n() const { return l10n_; }
  QWidget* parent() { return &window_; }

  // Takes ownership of the widget and deletes it before returning, so callers must not touch it
  // afterwards. The target, when given, is the part that receives the events and focus while the
  // whole widget is drawn; it must belong to the widget's tree, as an item inside a tab strip
  // does. A width of 0 means the size hint. The order matters: size, settle, clear the hover,
  // apply the look, settle again, then draw.
  Tile grab(QWidget* widget, const QString& caption, Look look = Look::normal, int width = 0,
            QWidget* target = nullptr) {
    QWidget* stateful = target != nullptr ? target : widget;
    widget->move(8, 8);
    widget->show();
    if (width > 0) {
      // QWidget::heightForWidth() gives -1 when height does not depend on width, so anything not
      // above 0 falls back to the hint's height. A notice asked for at 500 thus grows as tall as
      // its wrapped text needs, while a widget without such a rule keeps its usual height.
      widget->resize(width, widget->heightForWidth(width) > 0 ? widget->heightForWidth(width)
                                                              : widget->sizeHint().height());
    } else {
      widget->resize(widget->sizeHint());
    }
    // Lets pending layout and resize work finish, so that the state is applied to a widget whose
    // children already have their final places.
    QCoreApplication::processEvents();
    // The stage's pointer may rest anywhere: only the hover tile is under it.
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once and does not take ownership, which is why the events can live
    // on the stack. The leave goes first so that a hovered tile, too, starts from a known state
    // before its enter arrives.
    QCoreApplication::sendEvent(stateful, &leave);
    if (look == Look::hovered) {
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QCoreApplication::sendEvent(stateful, &enter);
    }
    if (look == Look::pressed) {
      // setDown() changes only the drawn state: it emits neither pressed() nor clicked(), so the
      // action does not run. The cast yields null for a target that is not a QAbstractButton, and
      // such a tile is drawn as normal.
      if (auto* button = qobject_cast<QAbstractButton*>(stateful)) button->setDown(true);
    }
    // The Tab reason travels with the focus event, so a component that marks only keyboard focus
    // can tell this from a click.
    if (look == Look::focused) stateful->setFocus(Qt::TabFocusReason);
    // A second pass handles whatever the state change posted, such as style or layout updates,
    // before the picture is taken.
    QCoreApplication::processEvents();
    // On the page colour, as the page under the component paints it. A shadow effect falls
    // outside the tile anyway, and render() draws nothing through one.
    if (QGraphicsEffect* effect = widget->graphicsEffect()) effect->setEnabled(false);
    // The image has one pixel per logical unit whatever the screen's scale, so compose() can use
    // its width and height directly as layout distances.
    QImage image(widget->size(), QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the fill is needed and not just a matter of colour.
    image.fill(SmColors::page);
    // DrawChildren without DrawWindowBackground keeps the window background from being painted
    // over the fill, so the page colour shows through wherever the component paints nothing, such
    // as around rounded corners.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    Tile tile{caption, image};
    // Deleting at once clears the spot at (8, 8) for the next component and drops any focus this
    // one held. The pixels are already in the tile.
    delete widget;
    return tile;
  }

 private:
  QWidget window_;
  // Held by reference, so the object returned by AppL10n::of() must outlive the stage.
  const AppL10n& l10n_;
};

// Lays the sections out as rows of captioned tiles on the page colour.
QImage compose(const QString& title, const std::vector<std::pair<QString, std::vector<Tile>>>& rows,
               int width) {
  constexpr int kMargin = 24;
  constexpr int kGap = 18;
  const QFont heading = SmText::title.font();
  const QFont caption = SmText::caption.font();
  const int headingHeight = QFontMetrics(heading).height() + 8;
  const int captionHeight = QFontMetrics(caption).height() + 4;
  // First pass: the height.
  int height = kMargin + headingHeight + kGap;
  for (const auto& [name, tiles] : rows) {
    height += headingHeight;
    int x = kMargin;
    int rowHeight = 0;
    for (const Tile& tile : tiles) {
      // Wraps when the image would cross the right margin. At width 1100 the limit is 1076: with
      // tiles 500 wide, the first starts at 24, the second at 542 and ends at 1042, and the third
      // would end at 1560, so it wraps. The test on x keeps a tile wider than the whole row from
      // wrapping at the row's start, which would only add an empty row.
      if (x > kMargin && x + tile.image.width() > width - kMargin) {
        height += rowHeight + captionHeight + kGap;
        x = kMargin;
        rowHeight = 0;
      }
      // A tile takes the wider of its image and its caption, so long captions under small
      // components such as badges do not run into each other.
      x += std::max(tile.image.width(), QFontMetrics(caption).horizontalAdvance(tile.caption)) +
           kGap;
      rowHeight = std::max(rowHeight, tile.image.height());
    }
    // Closes the section's last row, which the wrap branch never counts.
    height += rowHeight + captionHeight + kGap;
  }
  QImage image(width, height + kMargin, QImage::Format_ARGB32);
  image.fill(SmColors::page);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  int y = kMargin;
  painter.setFont(SmText::titleWide.font());
  painter.setPen(SmColors::ink);
  // The title is drawn in a different font from the one headingHeight was measured with, so its
  // box is 8 taller. The step below still uses headingHeight, to agree with the first pass.
  painter.drawText(QRect(kMargin, y, width, headingHeight + 8), Qt::AlignLeft, title);
  y += headingHeight + kGap;
  for (const auto& [name, tiles] : rows) {
    painter.setFont(heading);
    painter.setPen(SmColors::brand);
    painter.drawText(QRect(kMargin, y, width, headingHeight), Qt::AlignLeft, name);
    y += headingHeight;
    int x = kMargin;
    int rowHeight = 0;
    for (const Tile& tile : tiles) {
      const int tileWidth =
          std::max(tile.image.width(), QFontMetrics(caption).horizontalAdvance(tile.caption));
      // Must stay the same test as in the first pass, with y moving here by what height gained
      // there.
      if (x > kMargin && x + tile.image.width() > width - kMargin) {
        y += rowHeight + captionHeight + kGap;
        x = kMargin;
        rowHeight = 0;
      }
      painter.drawImage(x, y, tile.image);
      // Set again for each tile because the section heading above leaves its own font and pen in
      // the painter.
      painter.setFont(caption);
      painter.setPen(SmColors::subtle);
      painter.drawText(QRect(x, y + tile.image.height() + 2, tileWidth, captionHeight),
                       Qt::AlignLeft, tile.caption);
      x += tileWidth + kGap;
      rowHeight = std::max(rowHeight, tile.image.height());
    }
    y += rowHeight + captionHeight + kGap;
  }
  return image;
}

// Builds the same four steps for the tab strip, the bottom bar and the top bar. Step 1 is
// selected, so the hover and focus tiles, which use items 2 and 0, show those states on unselected
// items. The callbacks are set but do nothing.
SmNavOptions stepOptions(const AppL10n& l10n, bool locked) {
  const bool ko = l10n.isKorean();
  SmNavOptions options;
  options.items = {
      {ko ? QStringLiteral("준비") : QStringLiteral("Prepare"), SermeIcon::checklist},
      {ko ? QStringLiteral("측정") : QStringLiteral("Measure"), SermeIcon::lineChart},
      {ko ? QStringLiteral("기록") : QStringLiteral("Recordings"), SermeIcon::folderOutline},
      {ko ? QStringLiteral("설정") : QStringLiteral("Settings"), SermeIcon::gearOutline}};
  options.selectedIndex = 1;
  options.onSelected = [](int) {};
  options.locked = locked;
  options.onLockedTap = [] {};
  options.semanticLabel = QStringLiteral("steps");
  return options;
}

// Derives the source code from the source itself, so the two arguments cannot disagree in a
// sample.
PowerStatus reading(int percent, PowerSource source, UtcTime at) {
  return PowerStatus::make(percent, std::nullopt, source, powerSourceCode(source), at);
}

// The parameter is the language; the fixture holds no state, so the two runs share nothing through
// it.
class SmGalleryTest : public ::testing::TestWithParam<AppLanguage> {};

TEST_P(SmGalleryTest, EveryComponentInEachState) {
  const AppLanguage language = GetParam();
  const bool ko = language == AppLanguage::ko;
  // Picks the text shown inside components. Tile captions and component names do not go through it
  // and stay in English on both sheets.
  auto t = [ko](const char* en, const char* kr) {
    return ko ? QString::fromUtf8(kr) : QString::fromUtf8(en);
  };
  // Becomes the end of the image names, so the Korean run does not overwrite the English one.
  const QString lang = QString::fromUtf8(languageCode(language).data());
  Stage stage(language, 1100);
  QWidget* p = stage.parent();
  const AppL10n& l10n = stage.l10n();
  // A set action that does nothing, in contrast to an empty SmAction(), which stands for having no
  // action at all.
  const SmAction act = [] {};

  // ---- controls ----
  std::vector<std::pair<QString, std::vector<Tile>>> controls;
  const std::pair<SmButtonVariant, const char*> variants[] = {
      {SmButtonVariant::primary, "primary"},
      {SmButtonVariant::secondary, "secondary"},
      {SmButtonVariant::danger, "danger"},
      {SmButtonVariant::ghost, "ghost"}};
  for (const auto& [variant, name] : variants) {
    std::vector<Tile> tiles;
    // grab() does nothing special for Look::disabled; the empty action chosen in the options below
    // is what makes that tile different.
    for (Look look : {Look::normal, Look::hovered, Look::pressed, Look::focused, Look::disabled}) {
      SmButtonOptions options{.label = t("Start recording", "기록 시작"),
                              .onPressed = look == Look::disabled ? SmAction() : act,
                              .variant = variant,
                              .icon = SermeIcon::flagOutline,
                              .shortcut = QStringLiteral("R")};
      tiles.push_back(stage.grab(new SmButton(options, p), lookName(look), look));
    }
    controls.emplace_back(QStringLiteral("SmButton · ") + name, std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    const std::pair<SmButtonSize, const char*> sizes[] = {{SmButtonSize::compact, "compact"},
                                                          {SmButtonSize::regular, "regular"},
                                                          {SmButtonSize::large, "large"}};
    for (const auto& [size, name] : sizes)
      tiles.push_back(stage.grab(
          new SmButton({.label = t("Save", "저장"), .onPressed = act, .size = size}, p), name));
    // A long label forced into a width of 150, to show how an expanding button copes when its text
    // has too little room.
    tiles.push_back(
        stage.grab(new SmButton({.label = t("Export the recording as CSV", "기록을 CSV로 내보내기"),
                                 .onPressed = act,
                                 .variant = SmButtonVariant::secondary,
                                 .expand = true},
                                p),
                   QStringLiteral("expand, squeezed"), Look::normal, 150));
    controls.emplace_back(QStringLiteral("SmButton · sizes"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    for (Look look : {Look::normal, Look::hovered, Look::pressed, Look::focused, Look::disabled})
      tiles.push_back(
          stage.grab(new SmIconButton(SermeIcon::gearOutline, t("Settings", "설정"),
                                      look == Look::disabled ? SmAction() : act, false, p),
                     lookName(look), look));
    // Selection is a constructor argument here and not a Look, so this tile is grabbed in the
    // normal look.
    tiles.push_back(
        stage.grab(new SmIconButton(SermeIcon::lineChart, t("Analysis", "분석"), act, true, p),
                   QStringLiteral("selected")));
    controls.emplace_back(QStringLiteral("SmIconButton"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    tiles.push_back(stage.grab(new SmKbd(QStringLiteral("M"), false, p), QStringLiteral("normal")));
    tiles.push_back(
        stage.grab(new SmKbd(QStringLiteral("Space"), false, p), QStringLiteral("normal")));
    tiles.push_back(
        stage.grab(new SmKbd(QStringLiteral("R"), true, p), QStringLiteral("inverted")));
    for (Look look : {Look::normal, Look::hovered, Look::focused})
      tiles.push_back(stage.grab(new SmLink(t("Open folder", "폴더 열기"), act, p),
                                 QStringLiteral("SmLink ") + lookName(look), look));
    controls.emplace_back(QStringLiteral("SmKbd · SmLink"), std::move(tiles));
  }
  testing::saveScreenshotImage(compose(t("Controls", "컨트롤"), controls, 1100),
                               QStringLiteral("sm-gallery-controls-") + lang);

  // ---- content ----
  std::vector<std::pair<QString, std::vector<Tile>>> content;
  {
    std::vector<Tile> tiles;
    const std::pair<SmTone, const char*> tones[] = {
        {SmTone::neutral, "neutral"}, {SmTone::accent, "accent"}, {SmTone::ok, "ok"},
        {SmTone::warn, "warn"},       {SmTone::danger, "danger"}, {SmTone::motion, "motion"}};
    for (const auto& [tone, name] : tones)
      tiles.push_back(stage.grab(new SmBadge(t("Recording", "기록 중"), tone, std::nullopt, p),
                                 QString::fromUtf8(name)));
    // The badges above pass no height and take their default; this one sets 36 to show the
    // override.
    tiles.push_back(stage.grab(new SmBadge(t("Recording", "기록 중"), SmTone::accent, 36, p),
                               QStringLiteral("height 36")));
    content.emplace_back(QStringLiteral("SmBadge"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    for (SmContactState state : {SmContactState::stable, SmContactState::unstable,
                                 SmContactState::check, SmContactState::waiting}) {
      for (int size : {8, 12}) {
        // Ring and label share a plain row so that one tile shows both. Both are children of the
        // row, so grab() frees them by deleting it, and the zero margins keep the tile tight
        // around them.
        auto* row = new QWidget(p);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SmContactRing(state, size, l10n, row));
        auto* label = new QLabel(SmContactRing::labelOf(state, l10n), row);
        label->setFont(SmText::small.font());
        layout->addWidget(label);
        tiles.push_back(stage.grab(row, QString::number(size) + QStringLiteral(" px")));
      }
    }
    content.emplace_back(QStringLiteral("SmContactRing"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    // Made without a parent, as the card receives it below. Adding the readouts to the column
    // makes them children of this widget.
    auto* readouts = new QWidget;
    auto* column = new QVBoxLayout(readouts);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new SmReadout(t("Sample rate", "샘플링 속도"), QStringLiteral("250 Hz")));
    column->addWidget(new SmReadout(t("Dropped", "누락"), QStringLiteral("0")));
    tiles.push_back(stage.grab(new SmCard(readouts,
                                          {.title = t("Acquisition", "수집 상태"),
                                           .caption = t("updated 1 s ago", "1초 전 갱신")},
                                          p),
                               QStringLiteral("caption"), Look::normal, 300));
    // Both a caption and a trailing widget are given, along with a title too long for 300, so the
    // tile shows which of the two the card keeps and how the title is cut.
    tiles.push_back(
        stage.grab(new SmCard(new SmReadout(t("Alpha", "알파"), QStringLiteral("12.4 µV²")),
                              {.title = t("Band power with a long title that is cut",
                                          "잘리는 긴 제목이 있는 대역 전력"),
                               .caption = t("hidden caption", "숨은 캡션"),
                               .trailing = new SmBadge(t("Live", "실시간"), SmTone::ok)},
                              p),
                   QStringLiteral("trailing (no caption)"), Look::normal, 300));
    content.emplace_back(QStringLiteral("SmCard · SmReadout"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    tiles.push_back(
        stage.grab(new SmCheckItem(SmCheckState::done, t("Headset", "헤드셋"),
                                   t("Connected · firmware 2.1", "연결됨 · 펌웨어 2.1"), p),
                   QStringLiteral("done"), Look::normal, 320));
    tiles.push_back(stage.grab(
        new SmCheckItem(SmCheckState::warn, t("Battery", "배터리"),
                        t("18% · charge before a long recording", "18% · 긴 기록 전에 충전하세요"),
                        p),
        QStringLiteral("warn"), Look::normal, 320));
    tiles.push_back(stage.grab(new SmCheckItem(SmCheckState::pending, t("Contact", "접촉"),
                                               t("Waiting for signal", "신호 대기 중"), p),
                               QStringLiteral("pending"), Look::normal, 320));
    content.emplace_back(QStringLiteral("SmCheckItem"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    const std::pair<SmTone, const char*> tones[] = {
        {SmTone::neutral, "neutral"}, {SmTone::accent, "accent"}, {SmTone::ok, "ok"},
        {SmTone::warn, "warn"},       {SmTone::danger, "danger"}, {SmTone::motion, "motion"}};
    for (const auto& [tone, name] : tones) {
      // Filled only for the danger tone, so that one notice shows the layout with a button and the
      // other five without. In the same way the neutral notice alone has no dot.
      QList<QWidget*> actions;
      if (tone == SmTone::danger)
        actions << new SmButton({.label = t("Retry", "다시 시도"),
                                 .onPressed = act,
                                 .variant = SmButtonVariant::danger,
                                 .size = SmButtonSize::compact});
      tiles.push_back(stage.grab(
          new SmNotice({.title = t("Signal", "신호"),
                        .message = t("Electrode contact is weak on two channels; check the cap.",
                                     "두 채널의 전극 접촉이 약합니다. 캡을 확인하세요."),
                        .tone = tone,
                        .actions = actions,
                        .showDot = tone != SmTone::neutral},
                       p),
          QString::fromUtf8(name), Look::normal, 500));
    }
    content.emplace_back(QStringLiteral("SmNotice"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    // Fills all the optional parts at once, with two buttons beside the text, to show how they
    // share a width of 900.
    tiles.push_back(stage.grab(
        new SmHeader({.title = t("Measure", "측정"),
                      .eyebrow = t("EEG session", "뇌파 세션"),
                      .subtitle = t("Live signals from 8 channels", "8채널 실시간 신호"),
                      .badge = new SmBadge(t("Recording", "기록 중"), SmTone::danger),
                      .actions = {new SmButton({.label = t("Marker", "마커"),
                                                .onPressed = act,
                                                .variant = SmButtonVariant::secondary,
                                                .shortcut = QStringLiteral("M")}),
                                  new SmButton({.label = t("Stop", "중지"), .onPressed = act})}},
                     p),
        QStringLiteral("tablet width"), Look::normal, 900));
    content.emplace_back(QStringLiteral("SmHeader"), std::move(tiles));
  }
  testing::saveScreenshotImage(compose(t("Content", "콘텐츠"), content, 1100),
                               QStringLiteral("sm-gallery-content-") + lang);

  // ---- navigation and status ----
  std::vector<std::pair<QString, std::vector<Tile>>> navigation;
  for (bool locked : {false, true}) {
    std::vector<Tile> tiles;
    auto* tabs = new SmNavTabs(stepOptions(l10n, locked), p);
    tiles.push_back(stage.grab(tabs, locked ? QStringLiteral("locked") : QStringLiteral("normal")));
    for (Look look : {Look::hovered, Look::focused}) {
      // A new strip is needed for each look because grab() deletes the one it is given. Item 2
      // alone receives the hover or focus, while the picture takes in the whole strip.
      auto* again = new SmNavTabs(stepOptions(l10n, locked), p);
      tiles.push_back(
          stage.grab(again, QStringLiteral("item 2 ") + lookName(look), look, 0, again->item(2)));
    }
    navigation.emplace_back(QStringLiteral("SmNavTabs"), std::move(tiles));
  }
  for (bool locked : {false, true}) {
    std::vector<Tile> tiles;
    tiles.push_back(stage.grab(new SmBottomNav(stepOptions(l10n, locked), p),
                               locked ? QStringLiteral("locked") : QStringLiteral("normal"),
                               Look::normal, 420));
    // Made first and kept in a variable because item 0 has to be looked up on the same bar that is
    // grabbed.
    auto* focused = new SmBottomNav(stepOptions(l10n, locked), p);
    tiles.push_back(stage.grab(focused, QStringLiteral("item 0 focused"), Look::focused, 420,
                               focused->item(0)));
    navigation.emplace_back(QStringLiteral("SmBottomNav"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    for (Look look : {Look::normal, Look::hovered, Look::pressed, Look::focused})
      tiles.push_back(stage.grab(new SmBackButton(act, l10n, {}, p), lookName(look), look));
    // The two components share a row, so these captions carry the component's name; the plain ones
    // belong to the back button.
    for (Look look : {Look::normal, Look::hovered, Look::focused})
      tiles.push_back(stage.grab(new SmFloatingAction(t("Marker", "마커"), SermeIcon::flagOutline,
                                                      act, QStringLiteral("M"), p),
                                 QStringLiteral("SmFloatingAction ") + lookName(look), look));
    navigation.emplace_back(QStringLiteral("SmBackButton · SmFloatingAction"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    tiles.push_back(stage.grab(
        new SmTopBar({.onBack = act, .tabs = new SmNavTabs(stepOptions(l10n, false))}, l10n, p),
        QStringLiteral("SmTopBar, tablet width"), Look::normal, 1000));
    // A fixed moment instead of the clock, used both as the reading's time and as the present. The
    // reading's age is therefore zero on any run and the picture does not change with the time of
    // day.
    const UtcTime now = UtcTime{} + std::chrono::hours(1000);
    QList<QWidget*> items;
    items << new SmStatusItem({.label = t("Connected", "연결됨"),
                               .value = QStringLiteral("SM-8A21"),
                               .dotColor = SmColors::teal})
          << new SmStatusItem({.label = t("Rate", "속도"), .value = QStringLiteral("250 Hz")})
          << new SmStatusItem({.label = t("Motion", "움직임"),
                               .value = t("high", "높음"),
                               .tone = SmTone::motion})
          << new SmBatteryIndicator(reading(42, PowerSource::battery, now), now, {}, l10n);
    tiles.push_back(
        stage.grab(new SmStatusLine(items, p), QStringLiteral("SmStatusLine"), Look::normal, 1000));
    navigation.emplace_back(QStringLiteral("SmTopBar · SmStatusLine"), std::move(tiles));
  }
  {
    std::vector<Tile> tiles;
    const UtcTime now = UtcTime{} + std::chrono::hours(1000);
    // Each case changes what the indicator has to go on: no reading, level, power source or age.
    // The charging case has 3%, below the 4% battery case, so the sheet shows the source set
    // against a low level. The last was read 46 seconds before now, while the other readings have
    // an age of zero.
    struct Case {
      std::optional<PowerStatus> status;
      const char* name;
    } cases[] = {
        {std::nullopt, "no reading"},
        {reading(80, PowerSource::battery, now), "80%"},
        {reading(15, PowerSource::battery, now), "15% low"},
        {reading(4, PowerSource::battery, now), "4% stop"},
        {reading(3, PowerSource::usbCharging, now), "USB charging"},
        {reading(100, PowerSource::usbNotCharging, now), "USB charged"},
        {reading(60, PowerSource::battery, now - std::chrono::seconds(46)), "stale"},
    };
    for (const Case& c : cases)
      tiles.push_back(stage.grab(new SmBatteryIndicator(c.status, now, {}, l10n, p),
                                 QString::fromUtf8(c.name)));
    navigation.emplace_back(QStringLiteral("SmBatteryIndicator"), std::move(tiles));
  }
  testing::saveScreenshotImage(compose(t("Navigation and status", "이동과 상태"), navigation, 1100),
                               QStringLiteral("sm-gallery-navigation-") + lang);
}

INSTANTIATE_TEST_SUITE_P(Languages, SmGalleryTest,
                         ::testing::Values(AppLanguage::en, AppLanguage::ko), [](const auto& info) {
                           // Replaces the numeric suffix in the test name, giving names that end
                           // in /English or /Korean. GoogleTest needs these to be unique and made
                           // of letters, digits or underscores, so a third language would need its
                           // own branch here.
                           return info.param == AppLanguage::en ? "English" : "Korean";
                         });

}  // namespace
}  // namespace sm
