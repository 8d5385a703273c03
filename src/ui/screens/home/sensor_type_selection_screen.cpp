/*
 * Builds the signal choice page and the parts it is made of: self-painted cards, wrapping pill
 * rows and a language menu. build() creates the widget tree once, in the constructor; after that
 * applyWidth() adapts the layout on resize and show. A click on a card runs openSensorFlow(),
 * which gets a page from makeSensorFlowPage() and pushes it on the navigator. The language menu
 * passes a choice to the registered AppLocaleController and reads its check mark back from there.
 * The backdrop is painted on the scroll area's viewport through an event filter, not in the
 * screen's own paintEvent().
 */
#include "ui/screens/home/sensor_type_selection_screen.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>

#include "core/service_registry.h"
#include "l10n/app_locale_controller.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_ui.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/theme/serme_assets.h"
#include "ui/theme/serme_colors.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr LocalizedText kHeaderTitle{"Choose a signal to measure", "측정할 신호를 선택하세요"};
constexpr LocalizedText kHeaderSubtitle{
    "Select a signal type to open the connection and measurement workflow designed for that "
    "device.",
    "신호 유형을 선택하면 해당 장비에 맞춘 연결과 측정 흐름으로 이동합니다."};
constexpr LocalizedText kPpgKicker{"Blood volume pulse · Motion", "광혈류 · 움직임"};
constexpr LocalizedText kPpgDescription{
    "Connect PPG and IMU signals and begin real-time acquisition.",
    "맥파와 IMU 신호를 연결하고 실시간 측정을 시작합니다."};
constexpr LocalizedText kPpgRealTime{"Real-time", "실시간"};
constexpr LocalizedText kEegKicker{"Up to 8 EEG channels", "최대 8채널 뇌파"};
constexpr LocalizedText kEegDescription{
    "Continue from device connection and channel placement to waveform monitoring and recording.",
    "장비 연결부터 채널 배치, 파형 모니터링과 기록까지 이어집니다."};
constexpr LocalizedText kEegChannels{"8 channels", "8채널"};
constexpr LocalizedText kEegRawRecording{"Raw recording", "원본 기록"};
constexpr LocalizedText kEegAnalysis{"Analysis", "분석"};
constexpr LocalizedText kLanguageTooltip{"Language", "언어"};
constexpr LocalizedText kUseSystemLanguage{"Use system language", "시스템 언어 사용"};
constexpr LocalizedText kFooter{"Measurement data is stored securely on this device.",
                                "측정 데이터는 이 기기에 안전하게 저장됩니다."};

// Shown unchanged in both languages, hence plain strings and not LocalizedText pairs.
const QString kProductName = QStringLiteral("Sermelique");
const QString kBrandLine = QStringLiteral("BIOSIGNAL WORKSPACE");
const QString kEyebrow = QStringLiteral("Sermelique workspace");
const QString kPpgTitle = QStringLiteral("PPG & Motion");
const QString kEegTitle = QStringLiteral("EEG");
// Bound by reference, so no colour value is read while this file's statics are initialized; it is
// read when a card is built or the page is painted.
const QColor& kPpgAccent = SmColors::brand;
const QColor& kEegAccent = SermeColors::tealDeep;
const QColor& kBackdropTeal = SmColors::teal;
constexpr int kCardShadowDepth = 8;  // logical pixels below the card kept for its shadow

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The title comes first in Korean but sits in the middle in English ("Open EEG measurement
// workflow"), so one LocalizedText with the title appended would not do.
QString accessibleLabelFor(const AppL10n& l10n, const QString& title) {
  return l10n.isKorean()
             ? title + QStringLiteral(" 측정 흐름 열기")
             : QStringLiteral("Open ") + title + QStringLiteral(" measurement workflow");
}

// Wrapping is off unless asked for: the card texts turn it on so that they can grow downwards in a
// narrow card, while the brand bar and footer texts stay on one line.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
              bool wrap = false) {
  auto* l = new QLabel(text, parent);
  // Plain text keeps characters such as < and & from being read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setWordWrap(wrap);
  l->setStyleSheet(labelColorStyle(color));
  // Clicks on a card's texts belong to the card.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// The product symbol on a brand-blue rounded square.
class LogoTile : public QWidget {
 public:
  explicit LogoTile(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SmColors::brand);
    painter.drawRoundedRect(QRectF(rect()), 13, 13);
    QSvgRenderer symbol(sermeAssetPath(QStringLiteral("images/sermelique_symbol.svg")));
    // Centred in the 44-pixel tile: 7 + 30 + 7.
    symbol.render(&painter, QRectF(7, 7, 30, 30));
  }
};

// A wrapping row of pills.
class PillRow : public QWidget {
 public:
  // The pills become children of the row, which places them itself in arrange() without a QLayout.
  // Their order in the list is their order on screen.
  PillRow(const QStringList& pills, const QColor& color, QWidget* parent) : QWidget(parent) {
    for (const QString& text : pills) {
      auto* pill = new SermePill(text, color, this);
      pill->setAttribute(Qt::WA_TransparentForMouseEvents);
      pills_.push_back(pill);
    }
    // The height is not free to stretch: the parent layout takes it from heightForWidth() for the
    // width it gives the row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of arrange(): it measures the rows but moves no pill.
  int heightForWidth(int width) const override { return arrange(width, false); }
  // The width that fits all pills in one row. A gap is counted after the last pill too, which only
  // adds slack: widths 50, 60 and 70 give 58 + 68 + 78 = 204, while the last pill ends at 196.
  QSize sizeHint() const override {
    int w = 0;
    for (auto* p : pills_) w += p->sizeHint().width() + kGap;
    return {w, heightForWidth(w)};
  }
  // A minimum width of 0 lets a card become narrower than its pills in one row, which then wrap.
  // The height is the one needed at the current width, or at 300 while the row has no width yet.
  QSize minimumSizeHint() const override {
    return {0, heightForWidth(width() > 0 ? width() : 300)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

 private:
  static constexpr int kGap = 8;
  // Lays the pills out from left to right and returns the total height; with place false nothing
  // moves, so measuring and placing cannot disagree. With pills 90, 80 and 110 wide and 24 high in
  // a width of 200, the second starts at 98 and ends at 178; the third would start at 186 and end
  // at 296, so it goes to y = 24 + 8 = 32 and the result is 56. No pills give 0.
  int arrange(int width, bool place) const {
    int x = 0, y = 0, rowHeight = 0;
    for (auto* pill : pills_) {
      const QSize size = pill->sizeHint();
      // Testing x > 0 keeps a pill that is wider than the whole row at the start of its row;
      // without it such a first pill would leave an empty row above itself.
      if (x > 0 && x + size.width() > width) {
        x = 0;
        y += rowHeight + kGap;
        rowHeight = 0;
      }
      if (place) pill->setGeometry(QRect(QPoint(x, y), size));
      x += size.width() + kGap;
      rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
  }
  std::vector<SermePill*> pills_;
};

// Two large translucent discs behind the page; they take no input.
void paintBackdrop(QPainter& painter, const QRect& area) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(SmColors::brand, 0.07));
  // Both centres lie outside the area, so only part of each disc shows. In an area of 1000 by 800
  // at the origin, this one is centred at (939, -40) and reaches down to y = 260; the other is
  // centred at (20, 859) and reaches up to y = 579.
  painter.drawEllipse(QPointF(area.right() - 60, area.top() - 40), 300, 300);
  painter.setBrush(withOpacity(kBackdropTeal, 0.08));
  painter.drawEllipse(QPointF(area.left() + 20, area.bottom() + 60), 280, 280);
}

}  // namespace

void openSensorFlow(QWidget* context, SensorType type) {
  PageNavigator* navigator = PageNavigator::of(context);
  // Leaving before the page is made means that no page is created without a navigator to receive
  // it.
  if (navigator == nullptr) return;
  navigator->push(makeSensorFlowPage(type));  // nothing is done when the route returns
}

// ---- SignalCard ----

SignalCard::SignalCard(const Content& c, QWidget* parent)
    : QAbstractButton(parent), accent_(c.accent) {
  setObjectName(c.key);
  setAccessibleName(c.accessibleLabel);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kSignalCardMinHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* column = new QVBoxLayout(this);
  // The extra bottom margin matches the strip that paintEvent() keeps free for the shadow, so the
  // pills stay inside the painted card. Change both through kCardShadowDepth.
  column->setContentsMargins(28, 28, 28, 28 + kCardShadowDepth);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  auto* iconTile = new QLabel(this);
  iconTile->setFixedSize(56, 56);
  iconTile->setAlignment(Qt::AlignCenter);
  iconTile->setPixmap(sermeIconPixmap(c.icon, c.accent, 28));
  iconTile->setStyleSheet(
      QStringLiteral("background:%1;border-radius:16px;").arg(cssColor(withAlpha(c.accent, 28))));
  iconTile->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->addWidget(iconTile, 0, Qt::AlignTop);
  top->addStretch();
  auto* arrow = new QLabel(this);
  arrow->setFixedSize(40, 40);
  arrow->setAlignment(Qt::AlignCenter);
  arrow->setPixmap(sermeIconPixmap(SermeIcon::arrowForward, c.accent, 20));
  // A radius of 20 on a 40-pixel square makes a circle.
  arrow->setStyleSheet(QStringLiteral("background:%1;border:1px solid %2;border-radius:20px;")
                           .arg(cssColor(SmColors::page), cssColor(SmColors::hairline)));
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->addWidget(arrow, 0, Qt::AlignTop);
  column->addLayout(top);
  column->addSpacing(26);

  column->addWidget(
      label(c.kicker, smFont(SmFontFamily::sans, 13, 800, 0.2), c.accent, this, true));
  column->addSpacing(8);
  column->addWidget(
      label(c.title, smFont(SmFontFamily::sans, 28, 800, -0.8), SmColors::ink, this, true));
  column->addSpacing(10);
  column->addWidget(
      label(c.description, smFont(SmFontFamily::sans, 15, 400), SmColors::muted, this, true));
  // Takes up spare height, so the pills sit at the bottom of the card and line up across two cards
  // of equal height even when their descriptions wrap differently.
  column->addStretch(1);
  column->addSpacing(22);
  column->addWidget(new PillRow(c.pills, c.accent, this));
}

// Raises the layout's height to the card minimum: a layout height of 240 gives 270, one of 320
// stays 320. The width is passed on as it is.
QSize SignalCard::sizeHint() const {
  const QSize hint = layout() != nullptr ? layout()->sizeHint() : QSize(400, kSignalCardMinHeight);
  return {hint.width(), std::max(hint.height(), kSignalCardMinHeight)};
}

void SignalCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel border on whole pixels, and the bottom is raised further
  // for the shadow. A widget of 400 by 300 gets a box from (0.5, 0.5) to (399.5, 291.5).
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kCardShadowDepth);
  // A soft shadow below the card, drawn as a few widening translucent layers.
  painter.setPen(Qt::NoPen);
  // The layers go from the lowest and widest to the one nearest the card. Layer 8 lies 8 pixels
  // lower and reaches 4 pixels further out on each side, ending at 299.5 in a 300-pixel widget.
  // Where all eight overlap, their opacity of 0.012 each adds up to about 9 percent, fading
  // outwards. The surface is filled afterwards and covers the part under the card.
  for (int layer = kCardShadowDepth; layer >= 1; --layer) {
    painter.setBrush(withOpacity(SmColors::shadowInk, 0.012));
    painter.drawRoundedRect(box.adjusted(-layer / 2.0, layer, layer / 2.0, layer), 24 + layer / 2.0,
                            24 + layer / 2.0);
  }
  QPainterPath path;
  path.addRoundedRect(box, 24, 24);
  painter.fillPath(path, SmColors::surface);
  // isDown() covers a press from the keyboard, when the pointer may be elsewhere.
  QColor border = (hovered_ || isDown()) ? withOpacity(accent_, 0.45) : SmColors::outline;
  painter.setPen(QPen(border, 1));
  painter.drawPath(path);
  if (hasFocus()) {
    painter.setPen(QPen(SmColors::brandBright, 2));
    // One pixel further in, the radius drops from 24 to 23 so that the focus ring stays parallel
    // to the border.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 23, 23);
  }
}

// Return and Enter act like a click: animateClick() shows the card pressed for a moment and then
// emits clicked. Repeats of a held key go to the base class instead, so holding Return does not
// start one click after another. Other keys, Space among them, keep the base class's handling.
void SignalCard::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SignalCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SignalCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- LanguageMenu ----

LanguageMenu::LanguageMenu(QWidget* parent) : QToolButton(parent) {
  // The menu's texts are picked once, here; a later locale change reaches this object only through
  // syncChecks(), which moves the check mark.
  const AppL10n& l10n = l10nOf(parent);
  setObjectName(QStringLiteral("app-language-menu"));
  setToolTip(qs(l10n.pick(kLanguageTooltip)));
  setIcon(sermeIcon(SermeIcon::language, SmColors::ink, 20));
  setIconSize(QSize(20, 20));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  // The button has no action of its own, so a click opens the menu at once.
  setPopupMode(QToolButton::InstantPopup);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("app-language-popup"));
  menu_->setFont(smFont(SmFontFamily::sans, 14, 500));
  group_ = new QActionGroup(menu_);
  // Checking one item unchecks the one before, so at most one carries the mark.
  group_->setExclusive(true);
  struct Item {
    const char* value;
    QString text;
  } items[] = {{"system", qs(l10n.pick(kUseSystemLanguage))},
               {"ko", QStringLiteral("한국어")},
               {"en", QStringLiteral("English")}};
  for (const Item& item : items) {
    QAction* action = menu_->addAction(item.text);
    action->setObjectName(QStringLiteral("app-language-") + QLatin1String(item.value));
    // Must equal what currentValue() returns for this choice, since syncChecks() compares the two
    // strings; a value that differs would never be checked.
    action->setData(QLatin1String(item.value));
    action->setCheckable(true);
    group_->addAction(action);
    // The lambda keeps its own copy of the value because the items array is gone once the
    // constructor returns. The controller is looked up on each choice, not held, and without one
    // no locale is selected.
    QObject::connect(action, &QAction::triggered, this, [value = QString::fromLatin1(item.value)] {
      auto controller = ServiceRegistry::instance().find<AppLocaleController>();
      if (!controller) return;
      if (value == QLatin1String("system")) {
        // An empty optional stands for following the system; currentValue() maps it back to
        // "system".
        controller->selectLocale(std::optional<std::string_view>());
      } else {
        // The named string keeps the characters alive while the string_view passed below points
        // into them.
        const std::string code = value.toStdString();
        controller->selectLocale(std::optional<std::string_view>(code));
      }
    });
  }
  setMenu(menu_);
  // The current value is the menu's initial value: it opens with that item highlighted.
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this] {
    for (QAction* action : group_->actions()) {
      if (action->isChecked()) menu_->setActiveAction(action);
    }
  });
  if (auto controller = ServiceRegistry::instance().find<AppLocaleController>()) {
    // The choice handed to the callback is not used: syncChecks() asks the controller again
    // through currentValue().
    localeChanges_ =
        controller->listenLocale([this](const AppLocaleController::Choice&) { syncChecks(); });
  }
  // Sets the first check mark; with no controller registered it falls on the system item.
  syncChecks();
}

// Having no controller and having no explicit choice both count as "system"; otherwise the result
// is the code of the chosen language.
QString LanguageMenu::currentValue() const {
  auto controller = ServiceRegistry::instance().find<AppLocaleController>();
  const auto choice = controller ? controller->locale() : std::nullopt;
  if (!choice) return QStringLiteral("system");
  return qs(languageCode(*choice));
}

// setChecked() emits toggled but not triggered, so moving the mark here does not run the handlers
// that call selectLocale(), and a locale change cannot feed back into itself.
void LanguageMenu::syncChecks() {
  const QString current = currentValue();
  for (QAction* action : group_->actions())
    action->setChecked(action->data().toString() == current);
}

// ---- SensorTypeSelectionScreen ----

SensorTypeSelectionScreen::SensorTypeSelectionScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sensor-type-selection-screen"));
  build();
}

// Nests a width-limited column inside the scroll area's content widget and fills it from the top:
// brand bar, header, cards, footer. The texts are picked once, for the language in force at this
// moment.
void SensorTypeSelectionScreen::build() {
  const AppL10n& l10n = l10nOf(this);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so the page scrolls only vertically.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
  // The viewport paints the page colour and the backdrop, which stay put while the page scrolls.
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->viewport()->installEventFilter(this);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("selection-content"));
  content_->setAutoFillBackground(false);
  // The name selector limits the rule to this widget; a bare declaration would also apply to its
  // children.
  content_->setStyleSheet(QStringLiteral("#selection-content{background:transparent;}"));
  scroll_->setWidget(content_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  auto* centring = new QHBoxLayout(content_);
  centring->setContentsMargins(0, 0, 0, 0);
  column_ = new QWidget(content_);
  column_->setMaximumWidth(kSelectionMaxContentWidth);
  // The column has the only non-zero stretch factor, so it fills the width up to its maximum.
  // Beyond that the two empty stretches share the rest and centre it: a content width of 1600
  // leaves 160 on each side of 1280.
  centring->addStretch(0);
  centring->addWidget(column_, 1);
  centring->addStretch(0);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setSpacing(0);

  // Brand bar.
  auto* brand = new QWidget(column_);
  brand->setObjectName(QStringLiteral("selection-brand-bar"));
  auto* brandRow = new QHBoxLayout(brand);
  brandRow->setContentsMargins(0, 0, 0, 0);
  brandRow->setSpacing(12);
  brandRow->addWidget(new LogoTile(brand));
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  names->addWidget(
      label(kProductName, smFont(SmFontFamily::sans, 18, 800, -0.3), SmColors::ink, brand));
  names->addWidget(
      label(kBrandLine, smFont(SmFontFamily::sans, 10, 800, 1.4), SmColors::muted, brand));
  brandRow->addLayout(names);
  brandRow->addStretch();
  brandRow->addWidget(new LanguageMenu(brand));
  brandRow->addWidget(new DesktopFullscreenButton(brand));
  columnLayout_->addWidget(brand);
  columnLayout_->addSpacing(36);
  // This stretch and the equal one below the cards split the spare height, which keeps header and
  // cards midway between brand bar and footer.
  columnLayout_->addStretch(1);

  auto* header = new SermePageHeader(qs(l10n.pick(kHeaderTitle)), qs(l10n.pick(kHeaderSubtitle)),
                                     kEyebrow, column_);
  columnLayout_->addWidget(header);
  columnLayout_->addSpacing(32);

  auto* cards = new QWidget(column_);
  cards->setObjectName(QStringLiteral("selection-cards"));
  // The direction is only a starting value; applyWidth() sets it from the width.
  cards_ = new QBoxLayout(QBoxLayout::TopToBottom, cards);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(20);
  auto* ppg =
      new SignalCard({QStringLiteral("select-ppg"),
                      kPpgTitle,
                      qs(l10n.pick(kPpgKicker)),
                      qs(l10n.pick(kPpgDescription)),
                      kPpgAccent,
                      SermeIcon::heart,
                      {QStringLiteral("PPG"), QStringLiteral("IMU"), qs(l10n.pick(kPpgRealTime))},
                      accessibleLabelFor(l10n, kPpgTitle)},
                     cards);
  auto* eeg = new SignalCard(
      {QStringLiteral("select-eeg"),
       kEegTitle,
       qs(l10n.pick(kEegKicker)),
       qs(l10n.pick(kEegDescription)),
       kEegAccent,
       SermeIcon::equalizer,
       {qs(l10n.pick(kEegChannels)), qs(l10n.pick(kEegRawRecording)), qs(l10n.pick(kEegAnalysis))},
       accessibleLabelFor(l10n, kEegTitle)},
      cards);
  QObject::connect(ppg, &QAbstractButton::clicked, this,
                   [this] { openSensorFlow(this, SensorType::ppg); });
  QObject::connect(eeg, &QAbstractButton::clicked, this,
                   [this] { openSensorFlow(this, SensorType::eeg); });
  // Equal stretch factors make the cards share the space evenly.
  cards_->addWidget(ppg, 1);
  cards_->addWidget(eeg, 1);
  columnLayout_->addWidget(cards);
  columnLayout_->addStretch(1);
  columnLayout_->addSpacing(28);

  auto* footer = new QWidget(column_);
  footer->setObjectName(QStringLiteral("selection-footer"));
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(0, 0, 0, 0);
  footerRow->setSpacing(8);
  footerRow->addStretch();
  auto* shield = new QLabel(footer);
  shield->setPixmap(sermeIconPixmap(SermeIcon::shield, SmColors::subtle, 16));
  footerRow->addWidget(shield);
  auto* footerText =
      label(qs(l10n.pick(kFooter)), smFont(SmFontFamily::sans, 13, 500), SmColors::muted, footer);
  footerText->setAlignment(Qt::AlignCenter);
  footerRow->addWidget(footerText);
  footerRow->addStretch();
  columnLayout_->addWidget(footer);

  // Has to be set before the call below, which returns at once while it is false.
  built_ = true;
  applyWidth(width());
}

// Sets the direction, margins and minimum height from the screen's size. At a width of 780 the
// side margins are 48, which leaves 684 for the cards when no scroll bar shows; less the gap of
// 20, each gets 332. At 779 the cards are stacked with margins of 20.
void SensorTypeSelectionScreen::applyWidth(int width) {
  // The layouts used below are null until build() has created them.
  if (!built_) return;
  wide_ = width >= kSelectionWideMinWidth;
  cards_->setDirection(wide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  const int side = wide_ ? 48 : 20;
  const int vertical = wide_ ? 36 : 20;
  columnLayout_->setContentsMargins(side, vertical, side, vertical);
  // The content is at least as tall as the page minus 50, so the footer sits low on tall pages.
  column_->setMinimumHeight(std::max(0, height() - 50));
}

void SensorTypeSelectionScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth(width());
}

// build() ran with the size the widget had at construction, so the layout is worked out again for
// the size it is shown at.
void SensorTypeSelectionScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyWidth(width());
}

void SensorTypeSelectionScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SmColors::page);
}

// Paints the viewport in place of its own paint event; returning true stops that event from going
// further. The transparent content is drawn on top afterwards. The null check covers events that
// arrive before build() has made the scroll area, and everything but the viewport's paint event
// takes the normal path.
bool SensorTypeSelectionScreen::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ != nullptr && watched == scroll_->viewport() && event->type() == QEvent::Paint) {
    QPainter painter(scroll_->viewport());
    painter.fillRect(scroll_->viewport()->rect(), SmColors::page);
    paintBackdrop(painter, scroll_->viewport()->rect());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace sm
