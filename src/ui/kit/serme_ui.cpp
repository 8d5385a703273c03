/*
 * Builds the shared page furniture: app bar, page header, panel, pill, button label, empty state
 * and a wrapper that sets the monitor theme. The widgets create their labels in the constructor,
 * but what depends on their surroundings (theme, window width, the page they sit in) can change
 * once they are placed, so the show events work it out again. Widgets handed in go into the
 * layouts, which makes them children of the receiving widget and has it delete them. Single-line
 * texts are shortened only while painting, so text() still returns the full string.
 */
#include "ui/kit/serme_ui.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/keep_words_together.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/serme_colors.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

// One factor for the whole process. Setting it only stores the number; an app bar reads it when
// updateSubtitle runs, for instance at its next resize or show.
double gTextScale = 1.0;

void setLabelColor(QLabel* label, const QColor& color) {
  label->setStyleSheet(labelColorStyle(color));
}

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent, bool wrap = false) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(wrap);
  // Plain text keeps QLabel from reading a title with angle brackets as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

constexpr int kPanelRadius = 18;
constexpr int kPanelInset = 22;

}  // namespace

// ---- SermeElidedLine ----

SermeElidedLine::SermeElidedLine(const QString& text, const QFont& font, QWidget* parent)
    : QLabel(text, parent) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // With Ignored the layout disregards the text's width and gives the line whatever room there is.
  // Together with the zero minimum width below, a long title cannot force the window wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize SermeElidedLine::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void SermeElidedLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  // The text is cut for the current width at each paint: 140 px of text in 100 px of room ends in
  // an ellipsis, and it comes back whole once the line widens.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

double sermeTextScaleFactor() {
  return gTextScale;
}
void setSermeTextScaleFactor(double factor) {
  gTextScale = factor;
}

// ---- SermeAppBar ----

SermeAppBar::SermeAppBar(const QString& title, const QString& subtitle, QList<QWidget*> actions,
                         QWidget* leading, QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(kSermeAppBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the contents off the line that paintEvent draws along the lower
  // edge.
  row->setContentsMargins(0, 0, 12, 1);
  row->setSpacing(0);
  if (leading != nullptr) {
    row->addSpacing(8);
    row->addWidget(leading);
  } else {
    // The gap is a widget rather than layout spacing so that it can be hidden together with the
    // button. With a leading widget neither is made, and updateDefaultBack returns at once.
    defaultBackGap_ = new QWidget(this);
    defaultBackGap_->setFixedWidth(8);
    row->addWidget(defaultBackGap_);
    defaultBack_ = new QToolButton(this);
    defaultBack_->setObjectName(QStringLiteral("serme-app-bar-back"));
    defaultBack_->setIcon(sermeIcon(SermeIcon::arrowBack, SmColors::ink, 20));
    defaultBack_->setIconSize(QSize(20, 20));
    defaultBack_->setAutoRaise(true);
    defaultBack_->setCursor(Qt::PointingHandCursor);
    row->addWidget(defaultBack_);
    QObject::connect(defaultBack_, &QToolButton::clicked, this, [this] {
      // The page is looked up at the click, since the bar may have been placed after it was built.
      // popPage deletes the page with deleteLater, so this bar, which is inside it, outlives the
      // handler. Any pages above go too.
      QWidget* page = pushedPage();
      if (page == nullptr) return;
      if (auto* navigator = qobject_cast<PageNavigator*>(page->parentWidget()))
        navigator->popPage(page);
    });
    // Hidden until showEvent: during construction the bar is usually not yet inside a navigator,
    // so pushedPage could not answer.
    defaultBackGap_->hide();
    defaultBack_->hide();
  }
  row->addSpacing(20);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->addStretch();
  title_ = new SermeElidedLine(title, smFont(SmFontFamily::sans, 18, 800, -0.35), this);
  setLabelColor(title_, SmColors::ink);
  column->addWidget(title_);
  column->addSpacing(2);
  subtitle_ = new SermeElidedLine(subtitle, smFont(SmFontFamily::sans, 13, 500), this);
  setLabelColor(subtitle_, SmColors::muted);
  column->addWidget(subtitle_);
  column->addStretch();
  row->addLayout(column, 1);
  for (QWidget* action : actions) row->addWidget(action);
  updateSubtitle();
}

QSize SermeAppBar::sizeHint() const {
  return {QWIDGETSIZE_MAX, kSermeAppBarHeight};
}

bool SermeAppBar::subtitleShown() const {
  // isHidden reports the explicit choice made in updateSubtitle, so the answer also holds while
  // the bar itself is not on screen; isVisible would be false then.
  return !subtitle_->isHidden();
}

QWidget* SermeAppBar::pushedPage() const {
  // The page is the ancestor that sits directly in a navigator; the home page is never popped.
  for (QWidget* w = const_cast<SermeAppBar*>(this); w != nullptr; w = w->parentWidget()) {
    auto* navigator = qobject_cast<PageNavigator*>(w->parentWidget());
    // The climb goes on until the parent is a navigator, so the nearest one decides. For a bar in
    // a column in a page, the column is passed over and the page is returned.
    if (navigator == nullptr) continue;
    // A negative index means a child of the navigator that is not in its stack. That includes a
    // page just popped, which stays a child until it is deleted.
    if (w == navigator->home() || navigator->indexOf(w) < 0) return nullptr;
    return w;
  }
  return nullptr;
}

void SermeAppBar::updateDefaultBack() {
  if (defaultBack_ == nullptr) return;
  const bool shown = pushedPage() != nullptr;
  defaultBackGap_->setVisible(shown);
  defaultBack_->setVisible(shown);
  // The text is chosen again on each show, so it follows a language change made while the bar was
  // hidden.
  defaultBack_->setToolTip(l10nOf(this).isKorean() ? QStringLiteral("뒤로")
                                                   : QStringLiteral("Back"));
}

void SermeAppBar::updateSubtitle() {
  // The whole window's width counts, not the bar's, so a bar in a narrow pane of a wide window
  // keeps its subtitle. Both limits are inclusive.
  const int viewWidth = window() != nullptr ? window()->width() : width();
  const bool show =
      viewWidth >= kSermeSubtitleMinWidth && sermeTextScaleFactor() <= kSermeSubtitleMaxTextScale;
  subtitle_->setHidden(!show);
}

void SermeAppBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateSubtitle();
}

void SermeAppBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateSubtitle();
  updateDefaultBack();
}

void SermeAppBar::paintEvent(QPaintEvent*) {
  // White with ink text on every theme: the bar's texts are ink, so it never takes a dark fill.
  QPainter painter(this);
  painter.fillRect(rect(), SmColors::surface);
  painter.fillRect(QRect(0, height() - 1, width(), 1), SmColors::outline);
}

// ---- SermePageHeader ----

SermePageHeader::SermePageHeader(const QString& title, const QString& subtitle,
                                 const QString& eyebrow, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  eyebrow_ = makeLabel(eyebrow.toUpper(), smFont(SmFontFamily::sans, 11, 800, 1.1), this);
  eyebrow_->setObjectName(QStringLiteral("serme-page-header-eyebrow"));
  title_ = makeLabel(title, smFont(SmFontFamily::sans, 28, 800, -1.05), this, true);
  title_->setObjectName(QStringLiteral("serme-page-header-title"));
  subtitle_ =
      makeLabel(keepWordsTogether(subtitle), smFont(SmFontFamily::sans, 14, 400), this, true);
  subtitle_->setObjectName(QStringLiteral("serme-page-header-subtitle"));
  column->addWidget(eyebrow_);
  column->addSpacing(7);
  column->addWidget(title_);
  column->addSpacing(8);
  column->addWidget(subtitle_);
  // Colours the labels for the parent given here; showEvent repeats it because the header may
  // since have moved under another theme.
  applyColors();
}

void SermePageHeader::applyColors() {
  const bool dark = sermeIsDark(this);
  const SermeTheme& theme = sermeThemeOf(this);
  setLabelColor(eyebrow_, dark ? SermeDataColors::primary : SmColors::brand);
  setLabelColor(title_, theme.scheme.onSurface);
  setLabelColor(subtitle_, dark ? SermeDataColors::muted : SmColors::muted);
}

void SermePageHeader::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyColors();
}

// ---- SermePanel ----

SermePanel::SermePanel(const QString& title, QWidget* child, const QString& subtitle,
                       QWidget* trailing, SermePanelTone tone, QWidget* parent)
    : QFrame(parent), tone_(tone), trailing_(trailing) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPanelInset, kPanelInset, kPanelInset, kPanelInset);
  column->setSpacing(0);

  // The titles share one widget so that placeTrailing can move them through the grid as a unit.
  titleColumn_ = new QWidget(this);
  auto* titles = new QVBoxLayout(titleColumn_);
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(0);
  title_ = makeLabel(title, smFont(SmFontFamily::sans, 16, 800, -0.35), titleColumn_, true);
  titles->addWidget(title_);
  // Without a subtitle no label is made, which is why applyColors tests the pointer.
  if (!subtitle.isEmpty()) {
    titles->addSpacing(4);
    subtitle_ = makeLabel(subtitle, smFont(SmFontFamily::sans, 13, 400), titleColumn_, true);
    titles->addWidget(subtitle_);
  }

  header_ = new QGridLayout;
  header_->setContentsMargins(0, 0, 0, 0);
  header_->setHorizontalSpacing(12);
  header_->setVerticalSpacing(12);
  column->addLayout(header_);
  placeTrailing(true);
  if (child != nullptr) {
    column->addSpacing(18);
    column->addWidget(child);
  }

  // The parent is asked, not the panel, to learn whether the surroundings are already dark. If
  // they are, the panel sets no theme of its own.
  if (tone_ == SermePanelTone::dark && !sermeIsDark(parent)) {
    applySermeTheme(this, buildSermeDataTheme());  // the monitor theme for everything inside
  }
  applyColors();
}

bool SermePanel::isDarkPanel() const {
  return tone_ == SermePanelTone::dark || sermeIsDark(this);
}
bool SermePanel::isTinted() const {
  // Dark wins over tint: a tint panel on a dark page takes the dark surface and outline.
  return tone_ == SermePanelTone::tint && !isDarkPanel();
}

QColor SermePanel::backgroundColor() const {
  if (isDarkPanel()) return SermeDataColors::surface;
  if (isTinted()) return SmColors::brandSoft;
  return SmColors::surface;
}

QColor SermePanel::borderColor() const {
  if (isDarkPanel()) return SermeDataColors::outline;
  if (isTinted()) return SmColors::brandLine;
  return SmColors::outline;
}

void SermePanel::applyColors() {
  const bool dark = isDarkPanel();
  setLabelColor(title_, dark ? SermeDataColors::text : SmColors::ink);
  if (subtitle_ != nullptr)
    setLabelColor(subtitle_, dark ? SermeDataColors::muted : SmColors::muted);
  if (dark) {
    // Passing null deletes the present shadow, so a panel that turns light again builds a new one.
    // The test in the other branch keeps repeated shows from replacing a shadow that is already
    // there.
    setGraphicsEffect(nullptr);
  } else if (graphicsEffect() == nullptr) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(withAlpha(SmColors::shadowInk, 0x0A));
    shadow->setOffset(0, 6);
    shadow->setBlurRadius(18);
    setGraphicsEffect(shadow);
  }
  update();
}

void SermePanel::placeTrailing(bool beside) {
  trailingBeside_ = beside;
  // removeWidget only takes the widget out of the grid, without deleting it, and does nothing on
  // the first call. Taking both out before adding them again keeps a widget from holding two
  // cells.
  header_->removeWidget(titleColumn_);
  header_->addWidget(titleColumn_, 0, 0);
  if (!trailing_) return;
  header_->removeWidget(trailing_);
  if (beside) {
    header_->addWidget(trailing_, 0, 1, Qt::AlignTop);
    header_->setColumnStretch(0, 1);
    header_->setColumnStretch(1, 0);
  } else {
    header_->addWidget(trailing_, 1, 0);
    // Below the titles the trailing widget uses column 0, so column 1 is empty and must not claim
    // a share of the width.
    header_->setColumnStretch(1, 0);
  }
}

void SermePanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The insets take 2 x 22 px, so a panel 500 wide has 456 for its header. The grid is rearranged
  // only when the outcome changes, not at each step of a resize.
  const bool beside = event->size().width() - 2 * kPanelInset >= kSermePanelHeaderRowMinWidth;
  if (trailing_ && beside != trailingBeside_) placeTrailing(beside);
}

void SermePanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  applyColors();
}

void SermePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, kPanelRadius, kPanelRadius);
  painter.fillPath(path, backgroundColor());
  painter.setPen(QPen(borderColor(), 1));
  painter.drawPath(path);
}

// ---- SermePill ----

namespace {
constexpr int kPillMaxWidth = 240;
constexpr int kPillSideInset = 9;
constexpr int kPillVerticalInset = 6;
QFont pillFont() {
  return smFont(SmFontFamily::sans, 12, 800);
}
}  // namespace

SermePill::SermePill(const QString& label, const QColor& color, QWidget* parent)
    : QWidget(parent), label_(label), color_(color) {
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SermePill::sizeHint() const {
  const QFontMetrics metrics(pillFont());
  const int text = metrics.boundingRect(label_).width() + 4;  // heavy weights may be emboldened
  // The larger of two measurements is used, since glyphs can reach past their advance. A bounding
  // width of 50 and an advance of 52 give max(54, 52) + 18 = 72; a text of 300 is capped at 240
  // and shortened in paintEvent.
  const int width = std::min(
      kPillMaxWidth, std::max(text, metrics.horizontalAdvance(label_)) + 2 * kPillSideInset);
  return {width, metrics.height() + 2 * kPillVerticalInset + 2};
}

void SermePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Half the box's height makes the ends full half circles: a pill 29 px high has a box of 28 and
  // a radius of 14.
  const qreal radius = box.height() / 2;
  painter.setPen(QPen(withOpacity(color_, 0.26), 1));
  painter.setBrush(withOpacity(color_, 0.11));
  painter.drawRoundedRect(box, radius, radius);
  painter.setFont(pillFont());
  painter.setPen(color_);
  // The text gets 2 px more on each side than sizeHint reserves, so a small difference in
  // measuring does not cut a label that should fit. In a pill 72 wide it has 58 px for the 54
  // counted.
  const QRect textRect = rect().adjusted(kPillSideInset - 2, 0, -kPillSideInset + 2, 0);
  const QString text =
      QFontMetrics(pillFont()).elidedText(label_, Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignCenter, text);
}

// ---- SermeButtonLabel ----

SermeButtonLabel::SermeButtonLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignCenter);
  setWordWrap(false);
  // The tooltip carries the full text, which the painted label may have shortened.
  setToolTip(text);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

namespace {
// The button the label sits in, if any.
const QAbstractButton* enclosingButton(const QWidget* label) {
  // Starts at the parent and climbs, so the label may sit several layouts or containers deep in
  // the button.
  for (const QWidget* w = label->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button;
  }
  return nullptr;
}
}  // namespace

QSize SermeButtonLabel::minimumSizeHint() const {
  const QAbstractButton* button = enclosingButton(this);
  // The height comes from the button's font because paintEvent draws in it; the label's own font
  // could give a line of another height.
  const int height = button != nullptr ? QFontMetrics(button->font()).height()
                                       : QLabel::minimumSizeHint().height();
  return {0, height};
}

void SermeButtonLabel::paintEvent(QPaintEvent*) {
  // Inside a button the label is drawn as the button's own text would be: in the button's font
  // and in its foreground for its state (the style sheet gives the label itself the page's text
  // colour and the default font).
  QColor color = palette().color(foregroundRole());
  QFont shownFont = font();
  if (const QAbstractButton* button = enclosingButton(this)) {
    // Only the enabled state picks the colour group, so a button in an inactive window keeps its
    // Active colour.
    color = button->palette().color(button->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                    QPalette::ButtonText);
    shownFont = button->font();
  }
  QPainter painter(this);
  painter.setFont(shownFont);
  painter.setPen(color);
  const QString shown =
      QFontMetrics(shownFont).elidedText(text(), Qt::ElideRight, contentsRect().width());
  painter.drawText(contentsRect(), Qt::AlignCenter, shown);
}

// ---- SermeEmptyState ----

namespace {
constexpr int kEmptyStateMaxWidth = 360;
constexpr int kEmptyDisc = 64;
constexpr int kEmptyIcon = 31;
}  // namespace

SermeEmptyState::SermeEmptyState(SermeIcon icon, const QString& title, const QString& message,
                                 QWidget* action, QWidget* parent)
    : QWidget(parent), icon_(icon) {
  setMaximumWidth(kEmptyStateMaxWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  disc_ = new QLabel(this);
  disc_->setFixedSize(kEmptyDisc, kEmptyDisc);
  disc_->setAlignment(Qt::AlignCenter);
  column->addWidget(disc_, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  title_ = makeLabel(title, smFont(SmFontFamily::sans, 16, 800), this, true);
  title_->setAlignment(Qt::AlignHCenter);
  column->addWidget(title_);
  column->addSpacing(7);
  message_ = makeLabel(keepWordsTogether(message), smFont(SmFontFamily::sans, 14, 400), this, true);
  message_->setAlignment(Qt::AlignHCenter);
  column->addWidget(message_);
  if (action != nullptr) {
    column->addSpacing(20);
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  applyColors();
}

void SermeEmptyState::applyColors() {
  const bool dark = sermeIsDark(this);
  const QColor discColor = dark ? SermeDataColors::raised : SmColors::brandSoft;
  // A radius of half the side, 32 for 64, turns the square label into a disc.
  disc_->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;")
                           .arg(cssColor(discColor))
                           .arg(kEmptyDisc / 2));
  // The colour is baked into the pixmap, so a change of theme needs a new one and not just a new
  // style sheet.
  disc_->setPixmap(
      sermeIconPixmap(icon_, dark ? SermeDataColors::primary : SmColors::brand, kEmptyIcon));
  setLabelColor(title_, dark ? SermeDataColors::text : SmColors::ink);
  setLabelColor(message_, dark ? SermeDataColors::muted : SmColors::muted);
}

void SermeEmptyState::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyColors();
}

// ---- SermeMonitorTheme ----

SermeMonitorTheme::SermeMonitorTheme(QWidget* child, QWidget* parent) : QWidget(parent) {
  // The theme is set before the child is added, so the child joins a parent that already carries
  // it.
  applySermeTheme(this, buildSermeDataTheme());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) layout->addWidget(child);
}

}  // namespace sm
