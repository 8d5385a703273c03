/*
 * Lets the user scan for headsets, pick one and move on to the prepare page once it is connected.
 * The flow's state lives in a shared controller; changes of its stage, devices or error text lead
 * to refresh, which brings the buttons and the device list in line. Two flags of the screen, for
 * scanning and connecting, add to that stage and stop a second start. The scan and connect
 * coroutines work through a guarded screen pointer and a shared controller, so they can finish
 * after the screen is gone. The widgets must be built before refresh or applyWidth does anything.
 */
#include "ui/screens/eeg_device/eeg_device_screen.h"

#include <QBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <any>
#include <optional>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/scope_exit.h"
#include "core/service_registry.h"
#include "features/settings/sm_settings_store.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_ui.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/eeg_device/eeg_device_parts.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/shell/eeg_screen_routes.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

constexpr LocalizedText kBack{"Back", "뒤로"};
constexpr LocalizedText kAppBarSubtitle{"Find a nearby EEG device and start measuring.",
                                        "주변 EEG 장비를 찾아 측정을 시작합니다."};
constexpr LocalizedText kHeaderTitle{"Choose a device to measure with", "측정할 장비를 선택하세요"};
constexpr LocalizedText kHeaderSubtitle{
    "Make sure the device is powered on and nearby, then scan.",
    "장비 전원이 켜져 있고 가까이에 있는지 확인한 뒤 검색을 실행하세요."};
constexpr LocalizedText kDevicePanelTitle{"Found devices", "검색된 장비"};
constexpr LocalizedText kScan{"Scan for devices", "장비 검색"};
constexpr LocalizedText kScanning{"Scanning…", "검색 중…"};
constexpr LocalizedText kEmptyTitle{"No devices found yet", "아직 장비를 찾지 못했어요"};
constexpr LocalizedText kEmptyMessage{
    "Check the device power and Bluetooth, then scan.",
    "장비의 전원과 Bluetooth 상태를 확인한 뒤 검색을 실행하세요."};
constexpr LocalizedText kScanAgain{"Scan again", "다시 검색"};
constexpr LocalizedText kGuideTitle{"Before connecting", "연결 전 확인"};
constexpr LocalizedText kGuideSubtitle{"A quick setup for a smooth measurement.",
                                       "원활한 측정을 위한 간단한 준비입니다."};
constexpr LocalizedText kScanFailure{
    "Could not start the BLE device scan. Check Bluetooth and permissions.",
    "BLE 장비 검색을 시작하지 못했습니다. Bluetooth와 권한 상태를 확인해 주세요."};
constexpr LocalizedText kConnectFailure{
    "Could not finish preparing the device connection. Check the device and try again.",
    "장비 연결 준비를 완료하지 못했습니다. 장비 상태를 확인한 후 다시 시도하세요."};

struct GuideStep {
  const char* number;
  SermeIcon icon;
  LocalizedText title;
  LocalizedText body;
};
constexpr GuideStep kGuideSteps[] = {
    {"01",
     SermeIcon::power,
     {"Power on the device", "장비 전원을 켜세요"},
     {"The device must be charged and nearby.",
      "측정 장비가 충전되어 있고 가까이에 있어야 합니다."}},
    {"02",
     SermeIcon::bluetoothConnected,
     {"Run a scan", "검색을 실행하세요"},
     {"Selecting a listed device connects automatically.",
      "표시된 장비를 선택하면 자동으로 연결을 시도합니다."}},
    {"03",
     SermeIcon::head,
     {"Go to Prepare", "준비 화면으로 이동"},
     {"Once connected, the channel layout and preparation screen opens.",
      "연결이 완료되면 채널 배치와 측정 준비 화면이 열립니다."}},
};

const QString kEeg = QStringLiteral("EEG");
constexpr int kBodyBoxHeight = 280;  // the progress and empty-state boxes
constexpr int kTileGap = 10;
constexpr int kGuideRowGap = 18;
constexpr int kPanelGap = 20;
constexpr int kDevicePanelShare = 7;
constexpr int kGuidePanelShare = 4;

void logFailure(const char* prefix, const std::exception_ptr& error) {
  logLine(std::string(prefix) + errorText(error));
}

}  // namespace

// A controller already in the registry is reused, and the collaborators passed in then go unused.
// Otherwise the screen creates one, registers it and marks it as its own, which decides whether
// the destructor shuts it down.
EegDeviceScreen::EegDeviceScreen(EegBleController::Collaborators collaborators, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("eeg-device-screen"));
  ServiceRegistry& registry = ServiceRegistry::instance();
  if (auto registered = registry.find<EegBleController>()) {
    controller_ = std::move(registered);
  } else {
    if (!collaborators.language) {
      // The operator's sentences follow the language this screen is shown in.
      collaborators.language = [screen = QPointer<EegDeviceScreen>(this)] {
        return (screen ? l10nOf(screen) : appL10n()).language();
      };
    }
    controller_ = EegBleController::create(std::move(collaborators));
    ownsController_ = true;
    registry.put(controller_);
  }
  // The generic parameter lets one listener serve three values of different types. The value is
  // ignored because refresh reads the whole state again.
  auto changed = [this](const auto&) { refresh(); };
  watches_.push_back(controller_->stage().listen(changed));
  watches_.push_back(controller_->devices().listen(changed));
  watches_.push_back(controller_->errorMessage().listen(changed));
  messenger_ = new SmMessenger(this);
  // The language comes from an ancestor widget, so a screen made without a parent waits for its
  // first show before it builds.
  if (parent != nullptr) build();
}

// The timer and the listeners are let go before the shutdown, so that stage changes it causes do
// not reach refresh on a screen being destroyed. A controller found in the registry is left
// running for its other users.
EegDeviceScreen::~EegDeviceScreen() {
  scanningHold_.cancel();
  watches_.clear();
  if (ownsController_) {
    // Not awaited: the controller ends its work on its own, and the registry's close hook
    // releases it once that is done.
    Future<void> stopping = controller_->shutdown();
    ServiceRegistry::instance().removeIfSame<EegBleController>(controller_);
  }
}

// ---- the view ----

void EegDeviceScreen::build() {
  if (built_) return;
  // Set before the work below, because the refresh and applyWidth calls at the end return at once
  // while it is false.
  built_ = true;
  // The fixed texts are picked once, here, so the language property must already be on an ancestor
  // when this runs.
  const AppL10n& l10n = l10nOf(this);

  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("eeg-device-back"));
  back->setIcon(sermeIcon(SermeIcon::arrowBack, SmColors::ink, 20));
  back->setIconSize(QSize(20, 20));
  back->setAutoRaise(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setToolTip(pickText(l10n, kBack));
  QObject::connect(back, &QToolButton::clicked, this, [this] {
    // The navigator is looked up at the click, since the screen may be placed on one after it was
    // built. Without one the button does nothing.
    if (auto* navigator = PageNavigator::of(this)) navigator->popPage(this);
  });
  auto* appBar = new SermeAppBar(kEeg, pickText(l10n, kAppBarSubtitle),
                                 {new DesktopFullscreenButton(this)}, back, this);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("eeg-device-content"));
  // The id selector limits the transparent background to this widget; a bare rule would also apply
  // to its children.
  content->setStyleSheet(QStringLiteral("#eeg-device-content{background:transparent;}"));
  scroll_->setWidget(content);
  // With the viewport not filling itself, the page colour painted by paintEvent shows through.
  scroll_->viewport()->setAutoFillBackground(false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(appBar);
  outer->addWidget(scroll_, 1);

  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(24, 28, 24, 36);
  auto* column = new QWidget(content);
  column->setMaximumWidth(kEegDeviceMaxContentWidth);
  centring->addWidget(column, 1);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  columnLayout->addWidget(new SermePageHeader(pickText(l10n, kHeaderTitle),
                                              pickText(l10n, kHeaderSubtitle), kEeg, column));
  columnLayout->addSpacing(24);

  // Device panel.
  scanButton_ = new DeviceScreenButton(QStringLiteral("eeg-scan-button"),
                                       DeviceScreenButtonVariant::filled, column);
  QObject::connect(scanButton_, &QPushButton::clicked, this, [this] { startScan(); });
  auto* deviceHolder = new QWidget(column);
  deviceBodyLayout_ = new QVBoxLayout(deviceHolder);
  deviceBodyLayout_->setContentsMargins(0, 0, 0, 0);
  auto* devicePanel = new SermePanel(pickText(l10n, kDevicePanelTitle), deviceHolder, {},
                                     scanButton_, SermePanelTone::standard, column);
  devicePanel->setObjectName(QStringLiteral("eeg-device-panel"));

  // Guide panel.
  auto* guide = new QWidget(column);
  auto* guideColumn = new QVBoxLayout(guide);
  guideColumn->setContentsMargins(0, 0, 0, 0);
  guideColumn->setSpacing(kGuideRowGap);
  for (const GuideStep& step : kGuideSteps) {
    guideColumn->addWidget(new EegGuideRow(QString::fromLatin1(step.number), step.icon,
                                           pickText(l10n, step.title), pickText(l10n, step.body),
                                           guide));
  }
  auto* guidePanel =
      new SermePanel(pickText(l10n, kGuideTitle), guide, pickText(l10n, kGuideSubtitle), nullptr,
                     SermePanelTone::tint, column);
  guidePanel->setObjectName(QStringLiteral("eeg-guide-panel"));

  panels_ = new QBoxLayout(QBoxLayout::TopToBottom);
  panels_->setSpacing(kPanelGap);
  panels_->addWidget(devicePanel, 0, Qt::AlignTop);
  panels_->addWidget(guidePanel, 0, Qt::AlignTop);
  columnLayout->addLayout(panels_);
  columnLayout->addStretch(1);

  refresh();
  applyWidth();
}

void EegDeviceScreen::applyWidth() {
  if (!built_) return;
  // The scrolling body spans the whole screen width.
  const bool sideBySide = width() >= kEegDeviceSideBySideMinWidth;
  // Returns early only while the panels already stand side by side. When stacked, the same values
  // are simply set again.
  if (sideBySide == sideBySide_ && panels_->direction() != QBoxLayout::TopToBottom) return;
  sideBySide_ = sideBySide;
  panels_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // Side by side, the panels aim at 7 to 4: of 1120 px, less the 20 px gap, that is 700 and 400.
  // Stacked they have no stretch, so spare height goes to the stretch at the column's end.
  panels_->setStretch(0, sideBySide ? kDevicePanelShare : 0);
  panels_->setStretch(1, sideBySide ? kGuidePanelShare : 0);
}

// The flag covers the time before the controller changes its stage and the time the prepare page
// is open; the stages cover a connect that this screen did not start, as the controller can be
// shared.
bool EegDeviceScreen::connectBusy() const {
  const EegBleStage stage = controller_->stage().get();
  return connecting_ || stage == EegBleStage::connecting || stage == EegBleStage::discovering ||
         stage == EegBleStage::subscribing;
}

// Safe to call at any moment and any number of times: it derives everything from the flags and the
// controller, and replaces the body only when that has to change.
void EegDeviceScreen::refresh() {
  if (!built_) return;
  const AppL10n& l10n = l10nOf(this);
  const bool scanBusy =
      scanning_ || connecting_ || controller_->stage().get() == EegBleStage::scanning;
  scanButton_->setEnabled(!scanBusy);
  scanButton_->setContent(scanBusy ? SermeIcon::hourglass : SermeIcon::radar,
                          pickText(l10n, scanBusy ? kScanning : kScan));

  const bool busy = connectBusy();
  const std::vector<EegFoundDevice>& devices = controller_->devices().get();
  // Found devices win over progress, so the tiles stay listed, with their buttons disabled, while
  // one of them connects. The busy arc appears only when the list is empty.
  const BodyMode mode = !devices.empty() ? BodyMode::tiles
                        : busy           ? BodyMode::progress
                                         : BodyMode::empty;
  // An unchanged list keeps its tiles, so a mere stage change does not recreate widgets.
  if (mode != bodyMode_ || (mode == BodyMode::tiles && devices != shownDevices_)) {
    if (deviceBody_ != nullptr) {
      // The old body may hold the button whose click brought us here: it leaves the tree now
      // and goes once that click is over.
      deviceBody_->hide();
      deviceBody_->setParent(nullptr);
      deviceBody_->deleteLater();
    }
    // makeDeviceBody reads the mode and the devices from these members, so both must be set before
    // it is called.
    bodyMode_ = mode;
    shownDevices_ = devices;
    deviceBody_ = makeDeviceBody(busy);
    deviceBodyLayout_->addWidget(deviceBody_);
  }
  // A body that was kept has not heard of the new state, so it is passed on here.
  for (EegDeviceTile* tile : tiles_) tile->setBusy(busy);
  if (scanAgainButton_ != nullptr) scanAgainButton_->setEnabled(!connecting_);
}

QWidget* EegDeviceScreen::makeDeviceBody(bool connectBusy) {
  const AppL10n& l10n = l10nOf(this);
  // These pointers refer to children of the old body, which is about to be deleted, so they are
  // dropped before the new body is filled.
  tiles_.clear();
  scanAgainButton_ = nullptr;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  switch (bodyMode_) {
    case BodyMode::tiles:
      column->setSpacing(kTileGap);
      for (const EegFoundDevice& device : shownDevices_) {
        // The click handler holds its own copy of the device, because shownDevices_ is overwritten
        // when the list changes.
        auto* tile = new EegDeviceTile(
            device, l10n, [this, device] { connectTo(device); }, body);
        tile->setBusy(connectBusy);
        tiles_.push_back(tile);
        column->addWidget(tile);
      }
      break;
    case BodyMode::progress:
      // The same 280 px as the empty state's minimum, so the panel keeps about its height when the
      // two swap.
      body->setFixedHeight(kBodyBoxHeight);
      column->addWidget(new EegBusyIndicator(body), 0, Qt::AlignCenter);
      break;
    case BodyMode::empty:
    case BodyMode::none: {
      body->setMinimumHeight(kBodyBoxHeight);
      scanAgainButton_ = new DeviceScreenButton(QStringLiteral("eeg-scan-again-button"),
                                                DeviceScreenButtonVariant::outlined, body);
      scanAgainButton_->setContent(SermeIcon::refresh, pickText(l10n, kScanAgain));
      QObject::connect(scanAgainButton_, &QPushButton::clicked, this, [this] { startScan(); });
      auto* empty = new SermeEmptyState(SermeIcon::bluetoothSearching, pickText(l10n, kEmptyTitle),
                                        pickText(l10n, kEmptyMessage), scanAgainButton_, body);
      empty->setObjectName(QStringLiteral("eeg-device-empty-state"));
      column->addWidget(empty, 0, Qt::AlignCenter);
      break;
    }
  }
  return body;
}

// Climbs to the ancestor that is a direct child of a navigator and asks whether that page is still
// on it. A live pointer alone is not enough, since a page can be off the navigator while its
// widget still exists.
bool EegDeviceScreen::isMounted() const {
  for (const QWidget* w = this; w != nullptr; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<const PageNavigator*>(w->parentWidget()))
      return navigator->indexOf(const_cast<QWidget*>(w)) >= 0;
  }
  return true;  // shown outside a navigator (a test's window)
}

void EegDeviceScreen::showMessage(const QString& text) {
  messenger_->showMessage(text);
}

void EegDeviceScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth();
  // A message on show was placed for the old size, so it is placed again.
  if (messenger_->isShowing()) messenger_->place(rect());
}

void EegDeviceScreen::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), SmColors::page);
}

// Building comes first so the children exist when the base class handles the show. On later shows
// build returns at once.
void EegDeviceScreen::showEvent(QShowEvent* event) {
  build();
  QWidget::showEvent(event);
  applyWidth();
}

// ---- scan and connect ----

void EegDeviceScreen::setScanning(bool scanning) {
  scanning_ = scanning;
  refresh();
}

void EegDeviceScreen::setConnecting(bool connecting) {
  connecting_ = connecting;
  refresh();
}

void EegDeviceScreen::startScan() {
  // The flag is set before the coroutine starts, so a second click while the first is under way
  // ends here. A running connect blocks a scan too.
  if (scanning_ || connecting_) return;
  setScanning(true);
  runScan(this, controller_);
}

// Works on its parameters, not on this: they are copied into the coroutine's frame and stay valid
// across the wait, while the guarded pointer turns null if the screen is deleted.
Future<void> EegDeviceScreen::runScan(QPointer<EegDeviceScreen> screen,
                                      std::shared_ptr<EegBleController> controller) {
  auto scanning = settleOutcome(controller->startScan());
  const CallOutcome<void> started = co_await scanning;
  // A failure is logged even when the screen is gone, but shown only while its page is mounted.
  // The code then goes on to the timer, so the flag is cleared after a failed start as well.
  if (!started.ok()) {
    logFailure("EEG device scan failed: ", started.error);
    if (screen && screen->isMounted()) screen->showMessage(pickText(l10nOf(screen), kScanFailure));
  }
  if (!screen) co_return;
  // The flag is the screen's: a timer that outlives the screen finds nothing to clear.
  screen->scanningHold_ = EventLoop::current().startTimer(kEegScanningFlagHold, [screen] {
    if (screen) screen->setScanning(false);
  });
}

// The device is handed on by value because the reference belongs to the tile's click handler, and
// the tile can be deleted while the connect is still waiting.
void EegDeviceScreen::connectTo(const EegFoundDevice& device) {
  if (connecting_) return;
  setConnecting(true);
  runConnect(this, controller_, device);
}

// Runs in three steps, each of which can end it: connect, check that the stage is ready, open the
// prepare page. The connecting flag stays set through all three, so scan and connect buttons
// remain disabled until the future from openPrepare settles.
Future<void> EegDeviceScreen::runConnect(QPointer<EegDeviceScreen> screen,
                                         std::shared_ptr<EegBleController> controller,
                                         EegFoundDevice device) {
  // Cleared however the connect ends, also when the prepare route is dropped with the window.
  ScopeExit clearFlag([screen] {
    if (screen) screen->setConnecting(false);
  });
  auto connecting = settleOutcome(controller->connectToDevice(std::move(device)));
  const CallOutcome<void> connected = co_await connecting;
  // If the user has left the page meanwhile, neither a message nor the prepare page may appear.
  if (!screen || !screen->isMounted()) co_return;
  // Picked while the screen is known to exist, then reused after the second wait.
  const QString failureText = pickText(l10nOf(screen), kConnectFailure);
  if (!connected.ok()) {
    logFailure("EEG device preparation failed: ", connected.error);
    screen->showMessage(failureText);
    co_return;
  }
  // The call can settle without an error and still not reach ready. The controller's own sentence
  // is then preferred, and the general one is used when it is empty.
  if (controller->stage().get() != EegBleStage::ready) {
    const std::string& error = controller->errorMessage().get();
    screen->showMessage(error.empty() ? failureText : QString::fromStdString(error));
    co_return;
  }
  auto preparing = settleOutcome(screen->openPrepare());
  const CallOutcome<void> closed = co_await preparing;
  if (!closed.ok()) {
    logFailure("EEG device preparation failed: ", closed.error);
    // The screen is checked again because it may have been deleted or taken off the navigator
    // during the wait.
    if (screen && screen->isMounted()) screen->showMessage(failureText);
  }
}

// Not a coroutine, so exceptions are caught and turned into a failed future. The caller then
// handles a missing navigator and a failed page with the same check.
Future<void> EegDeviceScreen::openPrepare() {
  try {
    PageNavigator* navigator = PageNavigator::of(this);
    if (navigator == nullptr) throw StateError("The EEG device screen is not on a page navigator.");
    const EegScreenArgs args{controller_, draft_,
                             ServiceRegistry::instance().find<SmSettingsStore>(), std::nullopt};
    // The page builder captures args by value, so it does not depend on this function's locals if
    // it runs after the return.
    return withoutValue(pushSmPageRouteAny(navigator, [args](QWidget* context) {
      return makeEegScreen(EegScreenKind::prepare, args, context);
    }));
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

}  // namespace sm
