/*
 * Builds the pieces of the device page from values handed in and reports clicks through a
 * callback. A tile reads its name and detail from the found device once, at construction; after
 * that only setBusy and its own width change it. The button draws its content with two child
 * views, so its size, accessible name and icon colour are worked out by hand here. The busy arc is
 * stepped by a timer that its show and hide events start and stop.
 */
#include "ui/screens/eeg_device/eeg_device_parts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>

#include "ui/kit/serme_ui.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/serme_colors.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr LocalizedText kUnnamedDevice{"Unnamed EEG device", "이름 없는 EEG 장비"};
constexpr LocalizedText kConnect{"Connect", "연결"};
constexpr LocalizedText kConnecting{"Connecting", "연결 중"};

constexpr int kButtonIconSize = 20;
constexpr int kButtonIconGap = 8;
constexpr int kButtonSideInset = 18;
constexpr int kButtonMinHeight = 48;
constexpr int kTileRadius = 14;
constexpr int kTileInset = 16;
constexpr int kTileIconBox = 44;
constexpr int kGuideNumberDisc = 28;
// The busy arc turns by this many degrees per step.
constexpr int kBusyStepDegrees = 30;
constexpr int kBusyStepMs = 80;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                  bool wrap) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps QLabel from detecting markup in the string and rendering it.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(wrap);
  label->setStyleSheet(labelColorStyle(color));
  return label;
}

// A tile's line: cut with an ellipsis, shown in full as a tooltip.
QLabel* tileLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* line = new SermeElidedLine(text, font, parent);
  line->setStyleSheet(labelColorStyle(color));
  line->setToolTip(text);
  return line;
}

QLabel* iconBox(SermeIcon icon, int box, int size, const QColor& color, const QColor& fill,
                QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(box, box);
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(sermeIconPixmap(icon, color, size));
  // The corner radius follows the box: a 44 px box gets 44 / 4 = 11 px.
  label->setStyleSheet(
      QStringLiteral("background:%1;border-radius:%2px;").arg(cssColor(fill)).arg(box / 4));
  return label;
}

}  // namespace

// ---- DeviceScreenButton ----

DeviceScreenButton::DeviceScreenButton(const QString& key, DeviceScreenButtonVariant variant,
                                       QWidget* parent)
    : QPushButton(parent), variant_(variant) {
  setObjectName(key);
  setCursor(Qt::PointingHandCursor);
  if (variant_ == DeviceScreenButtonVariant::outlined)
    setProperty("sermeVariant", QStringLiteral("outlined"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kButtonSideInset, 0, kButtonSideInset, 0);
  row->setSpacing(kButtonIconGap);
  row->addStretch();
  iconView_ = new QLabel(this);
  iconView_->setFixedSize(kButtonIconSize, kButtonIconSize);
  // Mouse events pass through the icon, and through the text below, to the button, so a press on
  // either counts as a press on the button.
  iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(iconView_);
  text_ = new SermeButtonLabel(QString(), this);
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text_, 1);
  row->addStretch();
}

// The tooltip and the accessible name take the text because the push button itself has none. The
// size hint depends on the text, so updateGeometry has the parent layout ask for it again.
void DeviceScreenButton::setContent(SermeIcon icon, const QString& text) {
  icon_ = icon;
  text_->setText(text);
  text_->setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  paintIcon();
}

QSize DeviceScreenButton::sizeHint() const {
  // Room for the icon and the whole label in the font the theme gives the button.
  ensurePolished();
  // A label 60 px wide gives 2 * 18 + 20 + 8 + 64 = 128 px. The font is only reliable after
  // ensurePolished, since a style sheet font is not applied before that.
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text_->text()) + 4;
  return {2 * kButtonSideInset + kButtonIconSize + kButtonIconGap + textWidth, kButtonMinHeight};
}

// The minimum equals the hint, so a layout that keeps to minimum sizes does not squeeze the label.
QSize DeviceScreenButton::minimumSizeHint() const {
  return sizeHint();
}

QString DeviceScreenButton::label() const {
  return text_->text();
}

// The pixmap has its colour baked in, so it must be made again whenever the icon, the enabled
// state or the palette changes. Only the active and disabled groups are used, so a window that
// loses focus does not change the icon.
void DeviceScreenButton::paintIcon() {
  const QColor color =
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
  iconView_->setPixmap(sermeIconPixmap(icon_, color, kButtonIconSize));
}

void DeviceScreenButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::StyleChange)
    paintIcon();
}

// ---- device tile ----

QString eegDeviceTileName(const BleDiscoveredDevice& device, const AppL10n& l10n) {
  // A missing name and one made only of white space both end up empty here and get the unnamed
  // text.
  const QString name = device.name ? QString::fromStdString(*device.name).trimmed() : QString();
  return name.isEmpty() ? pickText(l10n, kUnnamedDevice) : name;
}

QString eegDeviceTileDetail(const BleDiscoveredDevice& device) {
  return QString::fromStdString(device.deviceId) + QStringLiteral(" · RSSI ") +
         (device.rssi ? QString::number(*device.rssi) : QStringLiteral("-"));
}

// The tile keeps a reference to l10n for later setBusy calls, so that set must outlive the tile.
// The device itself is not kept; what a click needs has to be inside onConnect.
EegDeviceTile::EegDeviceTile(const BleDiscoveredDevice& device, const AppL10n& l10n,
                             std::function<void()> onConnect, QWidget* parent)
    : QFrame(parent), l10n_(l10n) {
  const QString id = QString::fromStdString(device.deviceId);
  setObjectName(QStringLiteral("eeg-device-tile-") + id);
  identity_ = new QWidget(this);
  auto* identityRow = new QHBoxLayout(identity_);
  identityRow->setContentsMargins(0, 0, 0, 0);
  identityRow->setSpacing(14);
  identityRow->addWidget(iconBox(SermeIcon::equalizer, kTileIconBox, 22, SermeColors::tealDeep,
                                 SmTints::tealSoft, identity_),
                         0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* name = tileLine(eegDeviceTileName(device, l10n), smFont(SmFontFamily::sans, 15, 800, -0.2),
                        SmColors::ink, identity_);
  name->setObjectName(QStringLiteral("eeg-device-name"));
  auto* detail = tileLine(eegDeviceTileDetail(device), smFont(SmFontFamily::sans, 13, 500),
                          SmColors::muted, identity_);
  detail->setObjectName(QStringLiteral("eeg-device-detail"));
  texts->addWidget(name);
  texts->addWidget(detail);
  identityRow->addLayout(texts, 1);

  button_ = new DeviceScreenButton(QStringLiteral("eeg-connect-") + id,
                                   DeviceScreenButtonVariant::filled, this);
  QObject::connect(button_, &QPushButton::clicked, this, [onConnect = std::move(onConnect)] {
    if (onConnect) onConnect();
  });

  // The starting direction must agree with the initial true of beside_, because arrange returns
  // early when the value is unchanged.
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(kTileInset, kTileInset, kTileInset, kTileInset);
  layout_->setSpacing(14);
  layout_->addWidget(identity_, 1);
  layout_->addWidget(button_, 0);
  // Gives the button its first label and icon; until this call it has no text.
  setBusy(false);
}

void EegDeviceTile::setBusy(bool busy) {
  busy_ = busy;
  button_->setEnabled(!busy);
  button_->setContent(SermeIcon::bluetoothConnected,
                      pickText(l10n_, busy ? kConnecting : kConnect));
}

// A tile 460 px wide keeps one row, and at 459 px the button moves below the texts. The early
// return avoids laying out again on each resize that stays on the same side of the limit.
void EegDeviceTile::arrange(bool beside) {
  if (beside == beside_) return;
  beside_ = beside;
  layout_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void EegDeviceTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  arrange(event->size().width() >= kEegDeviceTileRowMinWidth);
}

void EegDeviceTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half pixel inset centres the 1 px outline inside the widget's edge; without it half of the
  // stroke would be clipped.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
  painter.fillPath(path, SmColors::page);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawPath(path);
}

// ---- guide row ----

EegGuideRow::EegGuideRow(const QString& number, SermeIcon icon, const QString& title,
                         const QString& body, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* disc =
      textLabel(number, smFont(SmFontFamily::sans, 12, 800), SmColors::surface, this, false);
  disc->setFixedSize(kGuideNumberDisc, kGuideNumberDisc);
  disc->setAlignment(Qt::AlignCenter);
  // This style sheet replaces the one textLabel set, so the text colour has to be given again.
  // Half of 28 px as the radius makes the square label a full circle.
  disc->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:%3px;")
                          .arg(cssColor(SmColors::brand), cssColor(SmColors::surface))
                          .arg(kGuideNumberDisc / 2));
  row->addWidget(disc, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  auto* iconView = new QLabel(this);
  iconView->setFixedSize(20, 20);
  iconView->setPixmap(sermeIconPixmap(icon, SmColors::brand, 20));
  heading->addWidget(iconView, 0, Qt::AlignVCenter);
  heading->addWidget(
      textLabel(title, smFont(SmFontFamily::sans, 15, 800, -0.2), SmColors::ink, this, true), 1);
  column->addLayout(heading);
  column->addWidget(
      textLabel(body, smFont(SmFontFamily::sans, 13, 400), SmColors::muted, this, true));
  row->addLayout(column, 1);
}

// ---- busy indicator ----

EegBusyIndicator::EegBusyIndicator(QWidget* parent) : QWidget(parent), turn_(new QTimer(this)) {
  setObjectName(QStringLiteral("eeg-device-connect-progress"));
  setFixedSize(sizeHint());
  turn_->setInterval(kBusyStepMs);
  QObject::connect(turn_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees every 80 ms make one turn in 960 ms, and the remainder brings 330
    // + 30 back to 0.
    angle_ = (angle_ + kBusyStepDegrees) % 360;
    update();
  });
}

// The timer runs only between show and hide, so a hidden indicator causes no wake-ups or repaints.
void EegBusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_->start();
}

void EegBusyIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_->stop();
}

void EegBusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 4 px pen reaches 2 px beyond the ring, so an inset of 4 leaves 2 px free at each edge of
  // the 40 px widget.
  const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
  painter.setPen(QPen(SermeColors::containerHigh, 4));
  painter.drawEllipse(ring);
  painter.setPen(QPen(SmColors::brand, 4, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start makes the
  // arc turn clockwise: at angle_ 30 it starts at -480 and spans 1600, which is 100 degrees.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

}  // namespace sm
