/*
 * Builds the navigation bars and the status line of the session pages by replacing their inner
 * view whole instead of updating it. Both bars take their step items, selection and lock from
 * stepNavOptions, and rebuild on new options, a width class change or a new parent. The status
 * line rebuilds when an observable or the settings change, or its parent does. The three rebuilds
 * end in replaceView, so a pointer to an inner view is good only until the next one.
 */
#include "ui/kit/eeg_session_bars.h"

#include <QEvent>
#include <QVBoxLayout>
#include <utility>

#include "core/event_loop.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/settings/sm_settings_store.h"
#include "ui/kit/sm_battery.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_status_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_layout.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kPrepare{"Prepare", "준비"};
const LocalizedText kMeasure{"Measure", "측정"};
const LocalizedText kRecordings{"Recordings", "기록"};
const LocalizedText kSettings{"Settings", "설정"};
const LocalizedText kSessionSteps{"Session steps", "세션 단계"};
const LocalizedText kNavLocked{"Navigation is locked while measuring · Stop recording first",
                               "측정 중에는 이동할 수 없습니다 · 기록 종료 후 이동"};
const LocalizedText kNoDevice{"No device", "장비 없음"};
const LocalizedText kImu{"IMU", "IMU"};
const LocalizedText kNoSensor{"No sensor", "센서 없음"};
const LocalizedText kImuError{"Error", "오류"};

// Adapts a step callback to the index callback of the navigation widgets. An empty callback stays
// empty instead of being wrapped, so the receiver can still see that there is none. The callback
// is copied into the lambda, which therefore does not depend on the caller's options staying
// alive.
std::function<void(int)> selectByIndex(const std::function<void(EegSessionMode)>& onModeSelected) {
  if (!onModeSelected) return {};
  return [onModeSelected](int index) {
    if (auto mode = eegSessionModeAt(index)) onModeSelected(*mode);
  };
}

// Both bars call this, so tabs and bottom steps stay alike. The locked-tap handler keeps the plain
// context pointer, so context must outlive the navigation widget; the bars pass themselves.
SmNavOptions stepNavOptions(const QWidget* context, EegSessionMode mode,
                            const std::function<void(EegSessionMode)>& onModeSelected,
                            bool navLocked) {
  const AppL10n& l10n = l10nOf(context);
  SmNavOptions options;
  options.items = eegNavItems(l10n);
  options.selectedIndex = eegSessionModeIndex(mode);
  options.onSelected = selectByIndex(onModeSelected);
  options.locked = navLocked;
  options.onLockedTap = [context] { eegShowNavLocked(context); };
  options.semanticLabel = pickText(l10n, kSessionSteps);
  return options;
}

// Passing the owner to the constructor installs the layout on it. The widgets call this from their
// initialiser lists, which works because the QWidget base is constructed by then.
QVBoxLayout* bareColumn(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Puts `next` where `previous` stood; the previous view goes at once from the layout and the
// screen, its memory once the current event is over (it may be the one being tapped).
template <class View>
void replaceView(QVBoxLayout* layout, View*& current, View* next) {
  // Null on the first build, and in the bottom bar after a build at desktop width.
  if (current != nullptr) {
    layout->removeWidget(current);
    current->hide();
    current->deleteLater();
  }
  // `current` refers to the caller's own member, so its accessors return the new view at once and
  // not the one waiting for deletion.
  current = next;
  if (next != nullptr) layout->addWidget(next);
}
}  // namespace

std::optional<EegSessionMode> eegSessionModeAt(int index) {
  // Checked before the cast, so an index without a step never becomes an enum value: 3 gives
  // settings, 4 and -1 give nothing.
  if (index < 0 || index >= kEegSessionModeCount) return std::nullopt;
  return static_cast<EegSessionMode>(index);
}

QList<SmNavItem> eegNavItems(const AppL10n& l10n) {
  // The order must match EegSessionMode, because a tab's index is cast to the mode: item 2,
  // Recordings, selects review.
  return {{pickText(l10n, kPrepare), SermeIcon::checklist},
          {pickText(l10n, kMeasure), SermeIcon::lineChart},
          {pickText(l10n, kRecordings), SermeIcon::folderOutline},
          {pickText(l10n, kSettings), SermeIcon::gearOutline}};
}

QString eegNavLockedMessage(const AppL10n& l10n) {
  return pickText(l10n, kNavLocked);
}

void eegShowNavLocked(const QWidget* context) {
  SmMessenger* messenger = SmMessenger::of(context);
  if (messenger == nullptr) return;
  messenger->hideMessage();
  messenger->showMessage(eegNavLockedMessage(l10nOf(context)));
}

// ---- top bar ----

EegTopBar::EegTopBar(EegTopBarOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), layout_(bareColumn(this)) {
  // The callback ignores the width class it is given, since rebuild asks for the width itself.
  watcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { rebuild(); });
  rebuild();
}

void EegTopBar::setOptions(EegTopBarOptions options) {
  options_ = std::move(options);
  rebuild();
}

SmNavTabs* EegTopBar::tabs() const {
  return bar_ != nullptr ? bar_->tabs() : nullptr;
}

void EegTopBar::rebuild() {
  SmTopBarOptions bar;
  if (options_.onBack) {
    // The lock replaces the back action rather than dropping it, so the button stays in place and
    // a tap on it explains the refusal. Without onBack nothing is set, locked or not.
    if (options_.navLocked)
      bar.onBack = [this] { eegShowNavLocked(this); };
    else
      bar.onBack = options_.onBack;
  }
  bar.backLabel = options_.backLabel;
  // Below desktop width the tabs are left out and EegBottomBar carries the steps, by the opposite
  // test of the same function.
  if (smIsDesktopWidth(this))
    bar.tabs = new SmNavTabs(
        stepNavOptions(this, options_.mode, options_.onModeSelected, options_.navLocked));
  replaceView(layout_, bar_, new SmTopBar(std::move(bar), l10nOf(this), this));
}

bool EegTopBar::event(QEvent* event) {
  // Localisation and width are looked up with this widget as context, so both are asked for again
  // once it stands under another parent.
  if (event->type() == QEvent::ParentChange) rebuild();
  return QWidget::event(event);
}

// ---- bottom bar ----

EegBottomBar::EegBottomBar(EegBottomBarOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), layout_(bareColumn(this)) {
  watcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { rebuild(); });
  rebuild();
}

void EegBottomBar::setOptions(EegBottomBarOptions options) {
  options_ = std::move(options);
  rebuild();
}

void EegBottomBar::rebuild() {
  SmBottomNav* next = nullptr;
  // At desktop width `next` stays null, so replaceView only removes the old bar and nav() returns
  // null.
  if (!smIsDesktopWidth(this)) {
    next = new SmBottomNav(
        stepNavOptions(this, options_.mode, options_.onModeSelected, options_.navLocked), this);
    next->setObjectName(QStringLiteral("eeg-bottom-nav"));
  }
  replaceView(layout_, nav_, next);
  // Showing a bar that has no parent yet would open it as a window of its own.
  if (next == nullptr)
    hide();
  else if (parentWidget() != nullptr)
    show();
  // Tells the parent's layout that the size hint may have changed with the bar coming or going.
  updateGeometry();
}

bool EegBottomBar::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) rebuild();
  return QWidget::event(event);
}

// ---- IMU state ----

EegImuState eegImuStateOf(const std::optional<ImuDeviceInfo>& info) {
  if (!info) return EegImuState::none;
  // Only ok counts as usable; an absent sensor is an error here, and eegImuProblemLabel tells it
  // from the other problems.
  return info->status == ImuSensorStatus::ok ? EegImuState::ok : EegImuState::error;
}

// Meant for a report whose state is error: every status but absent gets the general error text.
QString eegImuProblemLabel(const ImuDeviceInfo& info, const AppL10n& l10n) {
  return pickText(l10n, info.status == ImuSensorStatus::absent ? kNoSensor : kImuError);
}

// ---- status line ----

EegSessionStatusSources EegSessionStatusSources::of(
    const std::shared_ptr<EegBleController>& controller) {
  EegSessionStatusSources sources;
  // The controller must not be null. The pointers below lead into it, so copies of the sources
  // have to carry the owner along.
  sources.owner = controller;
  sources.selectedDevice = &controller->selectedDevice();
  sources.stage = &controller->stage();
  sources.imuInfo = &controller->imuDeviceInfo();
  sources.powerStatus = &controller->serviceLink().powerStatus();
  return sources;
}

EegSessionStatusLine::EegSessionStatusLine(const std::shared_ptr<EegBleController>& controller,
                                           std::shared_ptr<SmSettingsStore> settings,
                                           QWidget* parent)
    : EegSessionStatusLine(EegSessionStatusSources::of(controller), std::move(settings), parent) {}

EegSessionStatusLine::EegSessionStatusLine(EegSessionStatusSources sources,
                                           std::shared_ptr<SmSettingsStore> settings,
                                           QWidget* parent)
    : QWidget(parent),
      sources_(std::move(sources)),
      settings_(std::move(settings)),
      layout_(bareColumn(this)) {
  // Each listener copies this small lambda, because the local one is gone when the constructor
  // returns. The four observables must be set, as they are used unchecked; only the settings may
  // be null.
  auto changed = [this] { rebuild(); };
  // The subscriptions are the last member of the class, so they are destroyed first, while
  // `sources_` still holds the owner of the observables.
  subscriptions_.push_back(sources_.selectedDevice->listen([changed](const auto&) { changed(); }));
  subscriptions_.push_back(sources_.stage->listen([changed](const auto&) { changed(); }));
  subscriptions_.push_back(sources_.imuInfo->listen([changed](const auto&) { changed(); }));
  subscriptions_.push_back(sources_.powerStatus->listen([changed](const auto&) { changed(); }));
  if (settings_) subscriptions_.push_back(settings_->listen(changed));
  rebuild();
}

EegSessionStatusLine::~EegSessionStatusLine() = default;

QString EegSessionStatusLine::deviceLabel() const {
  const auto& selected = sources_.selectedDevice->get();
  if (selected && selected->name) {
    // Trimmed first, so a name of nothing but spaces falls through to the "No device" text.
    QString name = fromUtf8View(*selected->name).trimmed();
    if (!name.isEmpty()) return name;
  }
  return pickText(l10nOf(this), kNoDevice);
}

bool EegSessionStatusLine::linkUp() const {
  // Without a selected device the link is down whatever the stage says.
  if (!sources_.selectedDevice->get()) return false;
  const EegBleStage stage = sources_.stage->get();
  return stage != EegBleStage::idle && stage != EegBleStage::reconnecting &&
         stage != EegBleStage::stalled;
}

void EegSessionStatusLine::rebuild() {
  const AppL10n& l10n = l10nOf(this);
  // Without a settings store the battery is judged by the default thresholds.
  const SmBatteryThresholds thresholds = settings_ ? settings_->value().batteryThresholds()
                                                   : SmSettings::defaults().batteryThresholds();
  QList<QWidget*> items;
  items << new SmStatusItem({.label = deviceLabel(),
                             .value = {},
                             .tone = std::nullopt,
                             .dotColor = linkUp() ? SmColors::teal : SmColors::red});
  // Needs a current EventLoop for the time. The constructor already rebuilds, so the loop must
  // exist before this widget is created.
  items << new SmBatteryIndicator(sources_.powerStatus->get(), EventLoop::current().utcNow(),
                                  thresholds, l10n);
  const auto& imu = sources_.imuInfo->get();
  // A missing report and a working IMU add no item. The error state implies a report, which is why
  // `imu` can be dereferenced below.
  if (eegImuStateOf(imu) == EegImuState::error)
    items << new SmStatusItem({.label = pickText(l10n, kImu),
                               .value = eegImuProblemLabel(*imu, l10n),
                               .tone = SmTone::warn,
                               .dotColor = std::nullopt});
  replaceView(layout_, line_, new SmStatusLine(items, this));
}

bool EegSessionStatusLine::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) rebuild();
  return QWidget::event(event);
}

}  // namespace sm
