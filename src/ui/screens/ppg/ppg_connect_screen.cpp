/*
 * Shows the devices found by a Bluetooth scan and leads from a chosen one to the measurement page.
 * The screen listens to the controller's device list and status and rebuilds its tiles on each
 * change, while two coroutines, runPpgScan and runPpgConnect, do the slow work. They hold the
 * screen through a QPointer and the controller through a shared pointer, so the screen may be
 * closed while they wait. The flags scanning_ and connecting_ tie both sides together: the
 * coroutines set them, the buttons are drawn from them, and startScan and connectTo check them
 * before starting a new flow.
 */
#include "ui/screens/ppg/ppg_connect_screen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include "core/errors.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/serme_ui.h"
#include "ui/screens/ppg/ppg_measure_screen.h"
#include "ui/screens/ppg/ppg_screen_parts.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr LocalizedText kSubtitle{"Find a nearby Sermelique device and start measuring.",
                                  "주변 Sermelique 장비를 찾아 측정을 시작합니다."};
constexpr LocalizedText kHeaderTitle{"Choose a device to measure with", "측정할 장비를 선택하세요"};
constexpr LocalizedText kHeaderSubtitle{
    "Make sure the device is powered on and nearby, then scan.",
    "장비 전원이 켜져 있고 가까이에 있는지 확인한 뒤 검색을 실행하세요."};
constexpr LocalizedText kFoundDevices{"Found devices", "검색된 장비"};
constexpr LocalizedText kFoundDevicesSubtitle{
    "Only BLE devices with the Sermelique service are shown.",
    "Sermelique 서비스가 있는 BLE 장비만 표시됩니다."};
constexpr LocalizedText kScanning{"Scanning…", "검색 중…"};
constexpr LocalizedText kScanForDevices{"Scan for devices", "장비 검색"};
constexpr LocalizedText kNoDevices{"No devices found yet", "아직 장비를 찾지 못했어요"};
constexpr LocalizedText kNoDevicesMessage{
    "Check the device power and Bluetooth, then scan.",
    "장비의 전원과 Bluetooth 상태를 확인한 뒤 검색을 실행하세요."};
constexpr LocalizedText kScanAgain{"Scan again", "다시 검색"};
constexpr LocalizedText kUnnamed{"Unnamed Sermelique device", "이름 없는 Sermelique 장비"};
constexpr LocalizedText kConnect{"Connect", "연결"};
constexpr LocalizedText kConnecting{"Connecting", "연결 중"};
constexpr LocalizedText kBeforeConnecting{"Before connecting", "연결 전 확인"};
constexpr LocalizedText kBeforeConnectingSubtitle{"A quick setup for a smooth measurement.",
                                                  "원활한 측정을 위한 간단한 준비입니다."};
constexpr LocalizedText kGuide1Title{"Power on the device", "장비 전원을 켜세요"};
constexpr LocalizedText kGuide1Body{"The device must be charged and nearby.",
                                    "측정 장비가 충전되어 있고 가까이에 있어야 합니다."};
constexpr LocalizedText kGuide2Title{"Run a scan", "검색을 실행하세요"};
constexpr LocalizedText kGuide2Body{"Selecting a listed device connects automatically.",
                                    "표시된 장비를 선택하면 자동으로 연결을 시도합니다."};
constexpr LocalizedText kGuide3Title{"Go to live measurement", "실시간 측정으로 이동"};
constexpr LocalizedText kGuide3Body{"Once connected, the PPG & Motion measurement screen opens.",
                                    "연결이 완료되면 PPG & Motion 측정 화면이 열립니다."};
constexpr LocalizedText kScanFailed{
    "Could not start the BLE device scan. Check Bluetooth and permissions.",
    "BLE 장비 검색을 시작하지 못했습니다. Bluetooth와 권한 상태를 확인해 주세요."};
constexpr LocalizedText kPreparationFailed{
    "Could not finish preparing the device connection. Check the device and try again.",
    "장비 연결 준비를 완료하지 못했습니다. 장비 상태를 확인한 후 다시 시도하세요."};

const QString kTitle = QStringLiteral("PPG & Motion");
constexpr int kMaxBodyWidth = 1220;
constexpr int kListAreaHeight = 280;
constexpr int kTileGap = 10;
// Tile heights for the two arrangements: button beside the texts, or button below them.
// PpgDeviceTile::sizeHint picks between them.
constexpr int kTileRowHeight = 76;
constexpr int kTileStackedHeight = 132;

// A number in a small circle, then icon and bold title, with the body below.
QWidget* guideRow(const QString& number, SermeIcon icon, const QString& title, const QString& body,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  auto* circle = ppgLabel(number, smFont(SmFontFamily::sans, 12, 800), SmColors::brand, row);
  circle->setFixedSize(32, 32);
  circle->setAlignment(Qt::AlignCenter);
  // A radius of 16 is half of the fixed 32 by 32 size, which makes the label's background a full
  // circle.
  circle->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:16px;")
                            .arg(cssColor(SmColors::brand), cssColor(SmColors::surface)));
  layout->addWidget(circle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* iconLabel = new QLabel(row);
  iconLabel->setPixmap(sermeIconPixmap(icon, SmColors::brand, 18));
  titleRow->addWidget(iconLabel);
  titleRow->addWidget(
      ppgLabel(title, smFont(SmFontFamily::sans, 14, 800), SmColors::ink, row, true), 1);
  texts->addLayout(titleRow);
  texts->addWidget(ppgLabel(body, smFont(SmFontFamily::sans, 13, 400), SmColors::muted, row, true));
  layout->addLayout(texts, 1);
  return row;
}

}  // namespace

// ---- PpgDeviceTile ----

PpgDeviceTile::PpgDeviceTile(const AppL10n& l10n, const PpgFoundDevice& device, bool busy,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ppg-device-tile"));
  // With a fixed vertical policy the tile's height is exactly what sizeHint returns, so a change
  // of arrangement has to announce a new hint.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  row_->setContentsMargins(16, 14, 16, 14);
  row_->setSpacing(14);
  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setFixedSize(40, 40);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(sermeIconPixmap(SermeIcon::heart, SmColors::brand, 22));
  icon->setStyleSheet(
      QStringLiteral("background:%1;border-radius:12px;").arg(cssColor(SmColors::brandSoft)));
  top->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  // A missing name and one made of blanks both fall back to the unnamed text, so a tile has a
  // readable title either way.
  const QString trimmed = device.name ? QString::fromStdString(*device.name).trimmed() : QString();
  const QString name = trimmed.isEmpty() ? ppgText(l10n, kUnnamed) : trimmed;
  name_ = new PpgElidedLabel(name, smFont(SmFontFamily::sans, 15, 800), SmColors::ink, this);
  name_->setObjectName(QStringLiteral("ppg-device-name"));
  texts->addWidget(name_);
  const QString rssi = device.rssi ? QString::number(*device.rssi) : QStringLiteral("-");
  auto* detail =
      ppgLabel(QString::fromStdString(device.deviceId) + QStringLiteral(" · RSSI ") + rssi,
               smFont(SmFontFamily::mono, 12, 500), SmColors::muted, this);
  detail->setObjectName(QStringLiteral("ppg-device-detail"));
  // Ignoring the width hint lets a long device id be cut off instead of forcing the tile, and the
  // list with it, to grow wider.
  detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(detail);
  top->addLayout(texts, 1);
  row_->addLayout(top, 1);
  button_ = ppgButton(ppgText(l10n, busy ? kConnecting : kConnect), "filled", this);
  button_->setObjectName(QStringLiteral("ppg-device-connect"));
  // The busy state is fixed when the tile is built. To change it, the screen rebuilds the list
  // rather than updating the tile.
  button_->setEnabled(!busy);
  button_->setMinimumWidth(120);
  row_->addWidget(button_);
  QObject::connect(button_, &QPushButton::clicked, this, [this] { Q_EMIT connectRequested(); });
}

// The height follows the current arrangement: 76 with the button beside the texts, 132 with it
// below.
QSize PpgDeviceTile::sizeHint() const {
  return {kPpgTileRowMinWidth, beside_ ? kTileRowHeight : kTileStackedHeight};
}

// Switches the layout direction when the width crosses kPpgTileRowMinWidth; at exactly that width
// the button sits beside the texts. The early return matters because updateGeometry can lead to
// another resize: with the width unchanged, the second pass stops here.
void PpgDeviceTile::arrange(int width) {
  const bool beside = width >= kPpgTileRowMinWidth;
  if (beside == beside_) return;
  beside_ = beside;
  row_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  updateGeometry();
}

void PpgDeviceTile::resizeEvent(QResizeEvent* event) {
  arrange(width());
  QWidget::resizeEvent(event);
}

void PpgDeviceTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Half a pixel of inset keeps the border of width 1 inside the widget, where its outer half
  // would otherwise be clipped.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  painter.fillPath(path, SmColors::surface);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawPath(path);
}

// ---- the flows ----

Future<void> runPpgScan(QPointer<BleDeviceScreenNew> screen) {
  // This reference is read further down only after the screen has been found alive.
  const AppL10n& l10n = screen->l10n_;
  // A copy of the pointer keeps the controller alive across the await even if the screen goes away
  // meanwhile.
  std::shared_ptr<BleController> controller = screen->controller_;
  screen->setScanning(true);
  try {
    co_await controller->startScan();
  } catch (...) {
    // The exception is kept so that it can be logged first, also when the screen is gone, and then
    // examined again for its type.
    const std::exception_ptr error = std::current_exception();
    logLine("PPG device scan failed: " + errorText(error));
    if (screen) {
      QString text = ppgText(l10n, kScanFailed);
      // Rethrowing sorts the error by type: a PpgBleException brings its own message, while any
      // other exception leaves the general text in place.
      try {
        std::rethrow_exception(error);
      } catch (const PpgBleException& failure) {
        text = QString::fromStdString(failure.message());
      } catch (...) {
      }
      screen->showMessage(text);
    }
  }
  // The screen may have been destroyed during the await. A failed scan also gets this far, so the
  // button is held back for the same time after an error as after a successful start.
  if (!screen) co_return;
  // Only the button comes back after the hold; the scan itself goes on.
  screen->scanHold_ = EventLoop::current().startTimer(kPpgScanButtonHold, [screen] {
    // Clears the scanning flag alone. If a connection has begun in the meantime, refreshScanButton
    // still keeps the button disabled.
    if (screen) screen->setScanning(false);
  });
}

// Takes the device by value, because connectTo passes a reference into the controller's list, and
// that list can change while this coroutine waits.
Future<void> runPpgConnect(QPointer<BleDeviceScreenNew> screen, PpgFoundDevice device) {
  const AppL10n& l10n = screen->l10n_;
  std::shared_ptr<BleController> controller = screen->controller_;
  screen->setConnecting(true);
  try {
    // Both steps have to succeed before the measurement page opens: first the connection, then the
    // wait for the device to be ready. An exception from either skips the page and leads to the
    // message below.
    co_await controller->connectToDevice(std::move(device));
    co_await controller->waitUntilReady();
    if (screen) {
      // Without a navigator around the screen no page is pushed, and the flow still ends normally.
      // The new page gets the same controller, and with it the connection just made.
      if (PageNavigator* navigator = PageNavigator::of(screen)) {
        navigator->push(new PpgMeasureScreen(l10n, controller));
      }
    }
  } catch (...) {
    logLine("PPG device preparation failed: " + errorText(std::current_exception()));
    if (screen) screen->showMessage(ppgText(l10n, kPreparationFailed));
  }
  // Reached after success and failure alike, so the connect buttons do not stay disabled when the
  // user comes back to this screen.
  if (screen) screen->setConnecting(false);
}

// ---- BleDeviceScreenNew ----

BleDeviceScreenNew::BleDeviceScreenNew(const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), l10n_(l10n) {
  setObjectName(QStringLiteral("ppg-connect-screen"));
  ServiceRegistry& registry = ServiceRegistry::instance();
  // Reuses a controller that is already registered and creates one only when there is none, so
  // opening the screen again finds the same instance with its devices and status.
  if (!registry.find<BleController>()) registry.put(BleController::create());
  controller_ = registry.find<BleController>();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(
      new SermeAppBar(kTitle, ppgText(l10n, kSubtitle), {new DesktopFullscreenButton(this)}));
  auto* body = new QWidget(this);
  outer->addWidget(body, 1);
  QVBoxLayout* column = ppgScrollingColumn(body, kMaxBodyWidth);

  column->addWidget(
      new SermePageHeader(ppgText(l10n, kHeaderTitle), ppgText(l10n, kHeaderSubtitle), kTitle));
  column->addSpacing(24);
  panels_ = new QWidget;
  panels_->setObjectName(QStringLiteral("ppg-connect-panels"));
  // The arrangement depends on the width of this container, not on that of the screen, so its
  // resize events are watched in eventFilter.
  panels_->installEventFilter(this);
  panelsLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, panels_);
  panelsLayout_->setContentsMargins(0, 0, 0, 0);
  panelsLayout_->setSpacing(20);
  devicePanel_ = buildDevicePanel();
  guidePanel_ = buildGuidePanel();
  // Side by side, the stretch factors share the width 7 to 4: of a container 1120 wide, 20 goes to
  // the gap and the remaining 1100 splits into about 700 and 400, as far as the panels' minimum
  // widths allow.
  panelsLayout_->addWidget(devicePanel_, 7, Qt::AlignTop);
  panelsLayout_->addWidget(guidePanel_, 4, Qt::AlignTop);
  column->addWidget(panels_);
  column->addStretch(1);

  messenger_ = new SmMessenger(this);
  // Both subscriptions rebuild the whole list, because the tiles depend on the found devices as
  // well as on the connection status. They come after buildDevicePanel, which creates the layout
  // that refreshDeviceList fills.
  devicesSub_ = controller_->devices().listen([this](const auto&) { refreshDeviceList(); });
  statusSub_ = controller_->status().listen([this](const auto&) { refreshDeviceList(); });
  // Draws the starting state, including devices that a reused controller already knows.
  refreshDeviceList();
  refreshScanButton();
}

// Stops the pending button timer, so its callback does not outlive the screen.
BleDeviceScreenNew::~BleDeviceScreenNew() {
  scanHold_.cancel();
}

QWidget* BleDeviceScreenNew::buildDevicePanel() {
  // Created without a parent and then handed to the panel as its header action; scanButton_ is
  // kept so that its text, icon and enabled state can be refreshed.
  scanButton_ = ppgButton(ppgText(l10n_, kScanForDevices), "filled", nullptr);
  scanButton_->setObjectName(QStringLiteral("ppg-scan-button"));
  QObject::connect(scanButton_, &QPushButton::clicked, this, [this] { startScan(); });
  listArea_ = new QWidget;
  listArea_->setObjectName(QStringLiteral("ppg-device-list"));
  listLayout_ = new QVBoxLayout(listArea_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(kTileGap);
  auto* panel = new SermePanel(ppgText(l10n_, kFoundDevices), listArea_,
                               ppgText(l10n_, kFoundDevicesSubtitle), scanButton_);
  panel->setObjectName(QStringLiteral("ppg-device-panel"));
  return panel;
}

QWidget* BleDeviceScreenNew::buildGuidePanel() {
  auto* rows = new QWidget;
  auto* layout = new QVBoxLayout(rows);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  layout->addWidget(guideRow(QStringLiteral("01"), SermeIcon::check, ppgText(l10n_, kGuide1Title),
                             ppgText(l10n_, kGuide1Body), rows));
  layout->addWidget(guideRow(QStringLiteral("02"), SermeIcon::bluetoothSearching,
                             ppgText(l10n_, kGuide2Title), ppgText(l10n_, kGuide2Body), rows));
  layout->addWidget(guideRow(QStringLiteral("03"), SermeIcon::heart, ppgText(l10n_, kGuide3Title),
                             ppgText(l10n_, kGuide3Body), rows));
  auto* panel =
      new SermePanel(ppgText(l10n_, kBeforeConnecting), rows,
                     ppgText(l10n_, kBeforeConnectingSubtitle), nullptr, SermePanelTone::tint);
  panel->setObjectName(QStringLiteral("ppg-guide-panel"));
  return panel;
}

// Rebuilds the list area from scratch and shows one of three things: a tile for each device, a
// progress bar while a connection is being made with an empty list, or the empty state with a
// button to scan again. Found devices take precedence over the progress bar, so they stay visible,
// with disabled buttons, during a connection.
void BleDeviceScreenNew::refreshDeviceList() {
  // takeAt hands the layout item to the caller, so it is deleted here. The widget goes through
  // deleteLater because this rebuild can be started by a click on a button inside that very tile,
  // through connectTo and setConnecting; deleting it at once would destroy the sender while its
  // signal is still being handled.
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  tiles_.clear();
  // The screen's own flag covers the whole connect flow, including the wait for readiness. The
  // controller's status adds a connection in progress that this screen did not start.
  const bool busy = connecting_ || controller_->status().get() == BleConnectStatus::connecting;
  const std::vector<PpgFoundDevice>& devices = controller_->devices().get();
  if (!devices.empty()) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      auto* tile = new PpgDeviceTile(l10n_, devices[i], busy, listArea_);
      // Captures the position, not the device, since a reference into the list could dangle after
      // an update. The bounds check drops a click whose position no longer exists in the current
      // list.
      QObject::connect(tile, &PpgDeviceTile::connectRequested, this, [this, i] {
        const auto& list = controller_->devices().get();
        if (i < list.size()) connectTo(list[i]);
      });
      listLayout_->addWidget(tile);
      // Qt leaves a child added to an already visible parent hidden until it is shown, and
      // rebuilds mostly happen while the screen is open.
      tile->show();
      tiles_.push_back(tile);
    }
    listArea_->updateGeometry();
    return;
  }
  if (busy) {
    auto* area = new QWidget(listArea_);
    area->setObjectName(QStringLiteral("ppg-device-progress"));
    // Same height as the empty state below, so the panel does not jump when one replaces the
    // other.
    area->setFixedHeight(kListAreaHeight);
    auto* centre = new QVBoxLayout(area);
    auto* progress = new QProgressBar(area);
    // Equal limits of 0 make QProgressBar show a moving busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    centre->addWidget(progress, 0, Qt::AlignCenter);
    listLayout_->addWidget(area);
    area->show();
    listArea_->updateGeometry();
    return;
  }
  auto* again = ppgButton(ppgText(l10n_, kScanAgain), "outlined", nullptr);
  again->setObjectName(QStringLiteral("ppg-scan-again-button"));
  again->setEnabled(!connecting_);
  // Scanning does not rebuild the list, so this button looks the same during a scan; startScan
  // ignores the click then.
  QObject::connect(again, &QPushButton::clicked, this, [this] { startScan(); });
  auto* empty = new SermeEmptyState(SermeIcon::bluetoothSearching, ppgText(l10n_, kNoDevices),
                                    ppgText(l10n_, kNoDevicesMessage), again, listArea_);
  empty->setObjectName(QStringLiteral("ppg-device-empty"));
  auto* holder = new QWidget(listArea_);
  holder->setFixedHeight(kListAreaHeight);
  auto* centre = new QVBoxLayout(holder);
  centre->addWidget(empty, 0, Qt::AlignCenter);
  listLayout_->addWidget(holder);
  holder->show();
  listArea_->updateGeometry();
}

// Derives text, icon and enabled state from the two flags together, so the setters can change
// either flag in any order. The icon is a coloured image and does not follow the enabled state by
// itself, hence the explicit disabled colour.
void BleDeviceScreenNew::refreshScanButton() {
  scanButton_->setText(ppgText(l10n_, scanning_ ? kScanning : kScanForDevices));
  scanButton_->setIcon(sermeIcon(scanning_ ? SermeIcon::moreHoriz : SermeIcon::bluetoothSearching,
                                 scanning_ || connecting_ ? SmColors::disabled : SmColors::surface,
                                 18));
  scanButton_->setEnabled(!scanning_ && !connecting_);
}

void BleDeviceScreenNew::setScanning(bool scanning) {
  scanning_ = scanning;
  refreshScanButton();
}

// Unlike setScanning, this also rebuilds the list, because each tile takes its label and enabled
// state at construction.
void BleDeviceScreenNew::setConnecting(bool connecting) {
  connecting_ = connecting;
  refreshScanButton();
  refreshDeviceList();
}

// The guard is needed besides the disabled scan button, because the button in the empty state
// calls this too.
void BleDeviceScreenNew::startScan() {
  if (scanning_ || connecting_) return;
  runPpgScan(this);
}

// A scan under way does not block connecting; only another connect flow from this screen does.
void BleDeviceScreenNew::connectTo(const PpgFoundDevice& device) {
  if (connecting_) return;
  runPpgConnect(this, device);
}

void BleDeviceScreenNew::showMessage(const QString& text) {
  messenger_->showMessage(text);
}

// Acts only when the width crosses the limit, so ordinary resizing does not touch the layout
// direction.
void BleDeviceScreenNew::placePanels() {
  const bool wide = panels_->width() >= kPpgConnectWideLayoutWidth;
  if (wide == sideBySide_) return;
  sideBySide_ = wide;
  panelsLayout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Only observes the resize: the event goes on to the base class, so panels_ still handles it as
// usual.
bool BleDeviceScreenNew::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panels_ && event->type() == QEvent::Resize) placePanels();
  return QWidget::eventFilter(watched, event);
}

void BleDeviceScreenNew::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A message on display has to be placed again for the new size; when none is showing there is
  // nothing to move.
  if (messenger_->isShowing()) messenger_->place(rect());
}

}  // namespace sm
