/*
 * Runs the page on which an operator lays out channels, enters participant data and sees the
 * checks before a recording. Changes from the settings, the controller and the session reach
 * scheduleRefresh, which folds bursts into one refresh; refresh then builds new cards from
 * layout_, presetList_, folder_ and the text fields. Slots and the info card survive those
 * rebuilds, and rebuildBody only rearranges them when the width class changes. Dialogs, the preset
 * store and routes are awaited in coroutines, which test alive_ after each wait before touching
 * the page. selectMode writes the draft first and then opens the next screen.
 */
#include "ui/screens/prepare/eeg_prepare_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/analysis/eeg_analysis_store.h"
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"
#include "features/eeg/controller/eeg_acquisition_keep_alive.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/imu/motion_monitor.h"
#include "features/settings/sm_recording_directory.h"
#include "features/settings/sm_settings_binding.h"
#include "features/settings/sm_settings_store.h"
#include "ui/kit/eeg_contact_state.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_pressable.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/prepare/prepare_cards.h"
#include "ui/screens/prepare/prepare_dialogs.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_layout.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kSelectDevice{"Select device", "장비 선택"};
const LocalizedText kTitle{"Prepare", "준비"};
const LocalizedText kRecording{"Recording · See the Measure screen",
                               "기록 중 · 측정 화면에서 확인"};
const LocalizedText kToMeasure{"To Measure", "측정으로"};
// This text and the next end in a space because the error's own text is appended to them.
const LocalizedText kListFailed{"Could not read the presets. ", "프리셋을 읽지 못했습니다. "};
const LocalizedText kSaveFailed{"Could not save the preset. ", "프리셋을 저장하지 못했습니다. "};

// Height of the info column, in pixels, from which the session card is stretched to fill it;
// placeColumns compares with >=, so 339 expands and 338 does not.
constexpr int kInfoExpandHeight = 339;
// Height of the checks column from which its vertical scroll bar is switched off; below it the bar
// appears as needed.
constexpr int kChecksDirectHeight = 456;

// Gives the owner a layout without margins or spacing, so a slot adds no pixels of its own around
// what it holds.
QVBoxLayout* bareColumn(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Puts `next` into the slot in place of `current` (which goes once the current event is over).
void replaceIn(QWidget* slot, QWidget*& current, QWidget* next) {
  // A refresh can run inside the handler of a button that sits in the old widget, so deleting that
  // widget at once would pull the sender away under its own call. It is hidden right away so that
  // old and new are not seen together. The caller's pointer is passed by reference and ends up on
  // the new widget.
  if (current != nullptr) {
    slot->layout()->removeWidget(current);
    current->hide();
    current->deleteLater();
  }
  current = next;
  if (next != nullptr) {
    next->setParent(slot);
    slot->layout()->addWidget(next);
    next->show();
  }
}

// The content is resized with the viewport, so it always takes the column's width and only scrolls
// vertically. The viewport paints no background, which lets the page behind it show through.
QScrollArea* scrollColumn(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

// Null when the controller runs another kind of session controller; callers test for that and then
// go without recording state and contact quality.
EegSessionController* recordingSession(EegBleController& controller) {
  return dynamic_cast<EegSessionController*>(&controller.sessionController());
}

}  // namespace

// The initializers read args_ and not args, which has been moved from by then. This relies on
// args_ being declared before the members that use it, and on draft_ standing before layout_.
// Without a shared draft the page makes its own, and a draft without a configuration starts from
// the default montage.
EegPrepareScreen::EegPrepareScreen(EegScreenArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      controller_(args_.controller),
      draft_(args_.draft ? args_.draft : std::make_shared<EegSessionDraft>()),
      settings_(smSettingsStoreOf(args_.settings)),
      presets_(std::make_shared<FileEegChannelPresetRepository>()),
      layout_(draft_->configuration() ? *draft_->configuration()
                                      : EegChannelConfiguration::defaultMontage()) {
  setObjectName(QStringLiteral("eeg-prepare-screen"));
  // The draft and settings chosen above go back into args_, because openRoute copies args_ for the
  // next screen and both screens must work on the same objects.
  args_.draft = draft_;
  args_.settings = settings_;
  const AppL10n& l10n = l10nOf(parent);

  // Everything tied to the device is optional: without a controller the page still edits the
  // layout and presets. A settings binding that cannot be created is logged and the page opens
  // without it, which is why the destructor tests binding_.
  if (controller_) {
    try {
      binding_ = SmSettingsBinding::create(controller_, settings_);
    } catch (const std::exception& e) {
      logLine(std::string("Settings binding not created: ") + e.what());
    }
    keepAlive_ = std::make_unique<EegAcquisitionKeepAliveBinding>(controller_);
  }

  auto changed = [this] { scheduleRefresh(); };
  // A settings change does two things: it starts a new search for the recording folder, which
  // finishes later, and it asks for a refresh now, since the battery thresholds come from the
  // settings as well.
  subscriptions_.push_back(settings_->listen([this] {
    resolveFolder();
    scheduleRefresh();
  }));
  // Each source only asks for a refresh and passes no value on; checkInputs reads the current
  // values when the refresh runs. The handles are kept in subscriptions_ so that the destructor
  // can end them before the page is gone.
  if (controller_) {
    subscriptions_.push_back(controller_->stage().listen([changed](const auto&) { changed(); }));
    subscriptions_.push_back(
        controller_->selectedDevice().listen([changed](const auto&) { changed(); }));
    subscriptions_.push_back(
        controller_->imuDeviceInfo().listen([changed](const auto&) { changed(); }));
    subscriptions_.push_back(
        controller_->serviceLink().powerStatus().listen([changed](const auto&) { changed(); }));
    if (auto* session = recordingSession(*controller_)) {
      subscriptions_.push_back(session->addListener(changed));
      subscriptions_.push_back(session->analysisStore().addListener(changed));
    }
    if (auto* monitor = dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()))
      subscriptions_.push_back(monitor->addListener(changed));
  }

  topBar_ = new EegTopBar({.onBack = [this] { popSmPageRoute(this); },
                           .backLabel = pickText(l10n, kSelectDevice),
                           .mode = EegSessionMode::prepare,
                           .onModeSelected = [this](EegSessionMode mode) { selectMode(mode); },
                           .navLocked = false},
                          this);
  headerSlot_ = new QWidget;
  bareColumn(headerSlot_);
  bodySlot_ = new QWidget;
  bareColumn(bodySlot_);
  bottomSlot_ = new QWidget;
  bareColumn(bottomSlot_);
  // The status line needs a controller; without one the shell receives a null pointer for that
  // place.
  QWidget* status = controller_ ? new EegSessionStatusLine(controller_, settings_, this) : nullptr;
  auto* shell = new SmAppShell({.topBar = topBar_,
                                .header = headerSlot_,
                                .statusLine = status,
                                .body = bodySlot_,
                                .bottomBar = bottomSlot_},
                               this);
  bareColumn(this)->addWidget(shell);

  // The info card and the two slots are made once and live as long as the page, so typed text
  // survives every refresh and every change of layout. They must exist before the first
  // rebuildBody, which places them.
  info_ = new PrepareSessionInfoCard(draft_->info(), this);
  info_->setOnIdentityEdited(changed);
  channelSlot_ = new QWidget;
  bareColumn(channelSlot_);
  checksSlot_ = new QWidget;
  bareColumn(checksSlot_)->setAlignment(Qt::AlignTop);

  // The first arrangement is built by hand here; later ones follow when the watcher reports a new
  // width class.
  watcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { rebuildBody(); });
  rebuildBody();
  setFocusPolicy(Qt::StrongFocus);
  setFocus();

  // These come last because both lead to a refresh, which fills the slots created above.
  loadPresets();
  resolveFolder();
}

// The flag goes down first, so a coroutine still waiting for a dialog or the store returns when it
// resumes and does not touch the members. The flag itself stays valid, since each coroutine holds
// its own shared copy. The listeners capture this and are dropped next, before the binding is
// disposed. The controller is only released, not shut down.
EegPrepareScreen::~EegPrepareScreen() {
  *alive_ = false;
  subscriptions_.clear();
  if (binding_) binding_->dispose();
}

bool EegPrepareScreen::streaming() const {
  return controller_ && controller_->canStopStream();
}

// The keys count from 0 while channels count from 1: channel 3 is stored under 2 and reads
// channelQuality[2]. Only assigned channels get an entry. Without a session or snapshot, or when
// the snapshot has fewer channels, contactStateOf receives null and decides what to show.
std::map<int, SmContactState> EegPrepareScreen::contactStates() const {
  std::map<int, SmContactState> states;
  std::shared_ptr<const EegAnalysisSnapshot> snapshot;
  if (controller_)
    if (auto* session = recordingSession(*controller_))
      snapshot = session->analysisStore().snapshot();
  for (const auto& [channel, site] : layout_.entries()) {
    const int index = static_cast<int>(channel) - 1;
    const EegChannelQuality* quality = nullptr;
    if (snapshot && index < static_cast<int>(snapshot->channelQuality.size()))
      quality = &snapshot->channelQuality[static_cast<std::size_t>(index)];
    states[index] = contactStateOf(quality);
  }
  return states;
}

// Collects the current values from the controller, the layout, the text fields and folder_ in one
// plain struct, so that buildPrepareChecks needs none of these objects. Without a controller the
// device fields keep their defaults.
PrepareCheckInputs EegPrepareScreen::checkInputs() const {
  PrepareCheckInputs in;
  const auto contacts = contactStates();
  if (controller_) {
    const EegBleStage stage = controller_->stage().get();
    in.stage = stage;
    // A connection alone is not enough: the stage must also be ready, starting or streaming, so
    // the device stays ready when a stream begins.
    in.deviceReady = controller_->isConnected() &&
                     (stage == EegBleStage::ready || stage == EegBleStage::streaming ||
                      stage == EegBleStage::starting);
    if (const auto& selected = controller_->selectedDevice().get(); selected && selected->name)
      in.deviceName = *selected->name;
    in.imu = controller_->imuDeviceInfo().get();
    if (auto* monitor = dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()))
      in.moving = monitor->isMoving();
  }
  in.streaming = streaming();
  in.assignedCount = layout_.assignedCount();
  in.presetName = layout_.presetName();
  in.participant = info_ ? info_->participant()->text().toStdString() : std::string();
  in.age = info_ ? info_->age()->text().toStdString() : std::string();
  // The at() lookup finds every key, because contactStates was built from the same layout entries
  // with the same channel minus one.
  for (const auto& [channel, site] : layout_.entries())
    in.contacts.emplace_back(std::string(capLabel(site)),
                             contacts.at(static_cast<int>(channel) - 1));
  const std::optional<PowerStatus> power =
      controller_ ? controller_->serviceLink().powerStatus().get() : std::nullopt;
  in.battery = SmBatteryPresentation::of(power, l10nOf(this), EventLoop::current().utcNow(),
                                         settings_->value().batteryThresholds());
  // Empty until resolveFolder has finished for the first time, and again after it failed.
  in.recordingDirectory = folder_;
  return in;
}

// Computed anew on each call and not stored, so the result can be newer than the cards on the page
// until the next refresh.
std::vector<PrepareCheck> EegPrepareScreen::checks() const {
  return buildPrepareChecks(checkInputs(), l10nOf(this));
}

void EegPrepareScreen::scheduleRefresh() {
  // While the measure screen lies over this page, the session and the motion monitor change many
  // times a second; the page is brought up to date once, when it shows again.
  if (!isVisible() && window()->isVisible()) {
    // Only a page covered inside a visible window waits for showEvent. When the window itself is
    // hidden, as before it is first shown, the refresh goes ahead.
    refreshWhenShown_ = true;
    return;
  }
  // Many changes in one pass of the event loop lead to a single refresh: the first one sets the
  // timer and the others return here. The flag is cleared before refresh runs, so a change made
  // during it can ask for another.
  if (refreshPending_) return;
  refreshPending_ = true;
  // With this as its context, the timer is dropped if the page is destroyed before it fires.
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refresh();
  });
}

// Builds the header, the bottom part and both cards again from the current state instead of
// updating them. Anything that must outlast a refresh, such as typed text, therefore belongs in
// the info card or a member, not in these widgets.
void EegPrepareScreen::refresh() {
  const AppL10n& l10n = l10nOf(this);
  const auto list = checks();
  const bool allDone = preparedCount(list) == static_cast<int>(list.size());
  const bool phone = smIsPhoneWidth(this);
  const QString countText = prepareChecksCountText(list, l10n);
  // Called in one of two places per refresh: in the header on wide windows, in the action bar on a
  // phone.
  auto toMeasure = [this, &l10n] {
    auto* button = new SmButton({.label = pickText(l10n, kToMeasure),
                                 .onPressed = [this] { selectMode(EegSessionMode::measure); },
                                 .variant = SmButtonVariant::primary,
                                 .size = SmButtonSize::regular,
                                 .icon = SermeIcon::arrowForward});
    button->setObjectName(QStringLiteral("prepare-go-measure"));
    return button;
  };

  SmHeaderOptions header{.title = pickText(l10n, kTitle), .eyebrow = QStringLiteral("EEG")};
  auto* session = controller_ ? recordingSession(*controller_) : nullptr;
  if (session && session->state() == EegSessionState::recording)
    header.subtitle = pickText(l10n, kRecording);
  // A phone has no room for this here; the same count and button go into the bar above the bottom
  // navigation.
  if (!phone) {
    auto* badge = new SmBadge(countText, allDone ? SmTone::ok : SmTone::warn, 36);
    badge->setObjectName(QStringLiteral("prepare-checks-badge"));
    header.actions << badge << toMeasure();
  }
  replaceIn(headerSlot_, header_, new SmHeader(header));

  QWidget* bottom = new QWidget(bottomSlot_);
  auto* bottomColumn = bareColumn(bottom);
  if (phone) {
    auto* bar = new QWidget(bottom);
    bar->setObjectName(QStringLiteral("prepare-action-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    auto* dot = new QWidget(bar);
    dot->setFixedSize(10, 10);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                           .arg(prepareCountColor(allDone).name()));
    row->addWidget(dot);
    row->addWidget(
        new SmTextLine(countText, SmText::bodyStrong.withColor(prepareCountColor(allDone)), bar));
    row->addStretch(1);
    row->addWidget(toMeasure());
    bottomColumn->addWidget(bar);
  }
  bottomColumn->addWidget(
      new EegBottomBar({.mode = EegSessionMode::prepare,
                        .onModeSelected = [this](EegSessionMode mode) { selectMode(mode); },
                        .navLocked = false},
                       bottom));
  replaceIn(bottomSlot_, actionBar_, bottom);

  std::vector<std::string> names;
  for (const auto& preset : presetList_) names.push_back(preset.name());
  // The card gets a pointer to layout_, not a copy, and the names in the order of the store's
  // list. Contact states are passed even when nothing streams; showContact tells the card whether
  // to display them.
  replaceIn(channelSlot_, channelCard_,
            buildPrepareChannelCard(
                {.layout = &layout_,
                 .contactStates = contactStates(),
                 .showContact = streaming(),
                 .presetNames = names,
                 .phone = phone,
                 .onSiteTap = [this](EegElectrodePosition site) { toggleSite(site); },
                 .onPickSite = [this](EegElectrodePosition site) { pickChannel(site); },
                 .onPresetChosen = [this](const std::string& name) { applyPreset(name); },
                 .onSavePreset = [this] { savePreset(); }},
                channelSlot_));
  replaceIn(checksSlot_, checksCard_, buildPrepareChecklistCard(list, checksSlot_));
}

// Runs once at the start and again for each new width class. The info card and the slots are
// children of the old arrangement, so they are moved to the page first; otherwise they would be
// deleted with it, the typed text would be lost and the member pointers would dangle.
void EegPrepareScreen::rebuildBody() {
  // The persistent pieces leave the old arrangement before it goes.
  info_->setParent(this);
  channelSlot_->setParent(this);
  checksSlot_->setParent(this);
  QLayoutItem* item = nullptr;
  while ((item = bodySlot_->layout()->takeAt(0)) != nullptr) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  // These point into the arrangement being deleted. infoScroll_ also serves as the layout's
  // marker: it stays null on a phone, and placeColumns and eventFilter depend on that.
  infoScroll_ = nullptr;
  checksScroll_ = nullptr;

  auto* body = new QWidget(bodySlot_);
  if (smIsPhoneWidth(this)) {
    auto* scroll = scrollColumn(body);
    scroll->setObjectName(QStringLiteral("prepare-phone-scroll"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(channelSlot_);
    column->addWidget(checksSlot_);
    column->addWidget(info_);
    info_->setExpanded(false);
    scroll->setWidget(content);
    // QScrollArea::setWidget switches the widget's background fill on, so it has to be switched
    // off after that call, here and for both side columns below.
    content->setAutoFillBackground(false);
    bareColumn(body)->addWidget(scroll);
  } else {
    const bool desktop = smIsDesktopWidth(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    infoScroll_ = scrollColumn(body);
    infoScroll_->setFixedWidth(desktop ? 330 : 250);
    infoScroll_->setWidget(info_);
    // The column gets its final height from the layout, which can happen after the page's own
    // resizeEvent, so the viewport's resize is watched as well.
    infoScroll_->viewport()->installEventFilter(this);
    info_->setAutoFillBackground(false);
    row->addWidget(infoScroll_);
    row->addWidget(channelSlot_, 1);
    checksScroll_ = scrollColumn(body);
    checksScroll_->setFixedWidth(desktop ? 360 : 280);
    checksScroll_->setWidget(checksSlot_);
    checksSlot_->setAutoFillBackground(false);
    row->addWidget(checksScroll_);
  }
  bodySlot_->layout()->addWidget(body);
  refresh();
  placeColumns();
}

// Sets the heights that depend on the current size. It runs after each rebuild, on each resize of
// the page and when the info viewport changes.
void EegPrepareScreen::placeColumns() {
  if (infoScroll_ == nullptr) {
    // The phone layout's map box follows the window's width.
    channelSlot_->setFixedHeight(static_cast<int>(window()->width() * 1.2 + 200));
    return;
  }
  // Both limits are lifted because setFixedHeight set both on the phone layout, and the same slot
  // is reused here.
  channelSlot_->setMinimumHeight(0);
  channelSlot_->setMaximumHeight(QWIDGETSIZE_MAX);
  // In a tall column the card grows to at least the viewport's height; in a short one it keeps its
  // compact height and the column scrolls.
  const bool expanded = infoScroll_->height() >= kInfoExpandHeight;
  info_->setExpanded(expanded);
  info_->setMinimumHeight(expanded ? infoScroll_->viewport()->height() : 0);
  checksScroll_->setVerticalScrollBarPolicy(checksScroll_->height() >= kChecksDirectHeight
                                                ? Qt::ScrollBarAlwaysOff
                                                : Qt::ScrollBarAsNeeded);
}

bool EegPrepareScreen::eventFilter(QObject* watched, QEvent* event) {
  if (infoScroll_ != nullptr && watched == infoScroll_->viewport() &&
      event->type() == QEvent::Resize)
    placeColumns();
  return QWidget::eventFilter(watched, event);
}

void EegPrepareScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeColumns();
}

// Makes up for the refresh that scheduleRefresh put off while the page was covered. However many
// changes came in, one refresh is enough, since it reads the current state.
void EegPrepareScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!refreshWhenShown_) return;
  refreshWhenShown_ = false;
  refresh();
}

// The first argument is true exactly when the layout yields no configuration. The participant data
// is written in either case.
void EegPrepareScreen::syncDraft() {
  const auto configuration = layout_.configuration();
  draft_->update(!configuration.has_value(), configuration, info_->read());
}

// The draft is written before any screen opens, since that screen receives the same draft object.
// Choosing prepare only saves the draft and stays here.
void EegPrepareScreen::selectMode(EegSessionMode mode) {
  syncDraft();
  switch (mode) {
    case EegSessionMode::prepare:
      return;
    case EegSessionMode::measure:
      openRoute(EegScreenKind::measure);
      return;
    case EegSessionMode::review:
      openRoute(EegScreenKind::review);
      return;
    case EegSessionMode::settings:
      openRoute(EegScreenKind::settings);
      return;
  }
}

// Opens a screen on top of this one with a copy of args_, leaving out selectPath. For review and
// settings it waits for the mode chosen there and follows it: if the operator picks measure in
// settings, selectMode runs again here and opens measure. A screen closed without a choice leaves
// this page showing.
Future<void> EegPrepareScreen::openRoute(EegScreenKind kind) {
  PageNavigator* navigator = PageNavigator::of(this);
  if (navigator == nullptr) co_return;
  EegScreenArgs args = args_;
  args.selectPath.reset();
  auto alive = alive_;
  QPointer<EegPrepareScreen> self(this);
  auto route = pushSmPageRoute<EegSessionMode>(
      navigator, [args, kind](QWidget* context) { return makeEegScreen(kind, args, context); });
  if (kind == EegScreenKind::measure) co_return;  // not awaited: the measure screen stays on top
  const std::optional<EegSessionMode> chosen = co_await route;
  // The page may have been destroyed during the wait, so its members are out of bounds until this
  // test has passed.
  if (!*alive || !self) co_return;
  if (chosen) self->selectMode(*chosen);
}

// A tap that frees the site is finished; any other tap opens the channel picker. The badges call
// pickChannel directly, so they can give an assigned site another channel without freeing it
// first.
void EegPrepareScreen::toggleSite(EegElectrodePosition site) {
  if (layout_.freeSite(site)) {
    scheduleRefresh();
    return;
  }
  pickChannel(site);
}

// The shared flag is copied before the wait because alive_ is itself a member of the page. A
// cancelled picker returns no channel and changes nothing.
Future<void> EegPrepareScreen::pickChannel(EegElectrodePosition site) {
  auto alive = alive_;
  auto picking =
      showPrepareChannelPicker(this, layout_.entries(), site, layout_.preselectedFor(site));
  const std::optional<EegPhysicalChannel> chosen = co_await picking;
  if (!*alive || !chosen) co_return;
  layout_.applyPick(site, *chosen);
  refresh();
}

// Reads the stored presets into presetList_; a failure shows a message and keeps the previous
// list. With select, the present layout keeps its sites and only takes on that preset's name,
// provided the list contains it and the layout does not carry it already.
Future<void> EegPrepareScreen::loadPresets(std::optional<std::string> select) {
  auto alive = alive_;
  // The local copy keeps the repository alive while the listing runs, even if the page goes away.
  auto presets = presets_;
  auto listing = settleOutcome(presets->listPresets());
  auto outcome = co_await listing;
  if (!*alive) co_return;
  if (outcome.error) {
    showMessage(pickText(l10nOf(this), kListFailed) + fromUtf8View(errorText(outcome.error)));
    co_return;
  }
  presetList_ = std::move(*outcome.value);
  if (select) {
    for (const auto& preset : presetList_)
      if (preset.name() == *select && layout_.presetName() != select) {
        layout_.replaceWith(*layout_.configuration(), *select);
        break;
      }
  }
  refresh();
}

// An empty name stands for the default layout, the first option of the dropdown, and needs no
// store. The name is taken by value because the caller's string may be gone once the coroutine has
// been suspended. A load that fails or yields no preset leaves the layout as it is.
Future<void> EegPrepareScreen::applyPreset(std::string name) {
  if (name.empty()) {
    layout_.replaceWith(EegChannelConfiguration::defaultMontage(), std::nullopt);
    refresh();
    co_return;
  }
  auto alive = alive_;
  auto presets = presets_;
  auto loading = settleOutcome(presets->loadPreset(name));
  auto outcome = co_await loading;
  if (!*alive || outcome.error || !outcome.value || !*outcome.value) co_return;
  const EegChannelPreset& preset = **outcome.value;
  layout_.replaceWith(preset.configuration(), preset.name());
  refresh();
}

// Asks for a name, stores the layout and reloads the list so that the new preset appears in it and
// is shown as chosen. An empty layout, a cancelled dialog or a name of blanks ends the flow
// without saving.
Future<void> EegPrepareScreen::savePreset() {
  if (layout_.empty()) co_return;
  auto alive = alive_;
  const QString initial = layout_.presetName() ? fromUtf8View(*layout_.presetName()) : QString();
  auto asking = showPresetNameDialog(this, initial);
  const std::optional<QString> typed = co_await asking;
  if (!*alive || !typed) co_return;
  const std::string name = typed->trimmed().toStdString();
  if (name.empty()) co_return;
  const AppL10n& l10n = l10nOf(this);
  const UtcTime now = EventLoop::current().utcNow();
  // Saving under a name already in the list keeps that preset's creation time and only sets the
  // second time to now; a new name uses now for both.
  std::optional<UtcTime> createdAt;
  for (const auto& preset : presetList_)
    if (preset.name() == name) createdAt = preset.createdAtUtc();
  std::exception_ptr failure;
  // Building the preset is inside the try too, so an exception from it is reported like a failed
  // write. The exception is kept until the alive test has passed, because the message needs the
  // page.
  try {
    EegChannelPreset preset(*layout_.configuration(), createdAt.value_or(now), name, now);
    auto presets = presets_;
    auto saving = settleOutcome(presets->savePreset(preset));
    auto saved = co_await saving;
    if (saved.error) std::rethrow_exception(saved.error);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    showMessage(pickText(l10n, kSaveFailed) + fromUtf8View(errorText(failure)));
    co_return;
  }
  auto reloading = loadPresets(name);
  co_await reloading;
  if (!*alive) co_return;
  const QString quoted = QStringLiteral("“") + fromUtf8View(name) + QStringLiteral("”");
  showMessage(l10n.isKorean()
                  ? QStringLiteral("프리셋 ") + quoted + QStringLiteral("을 저장했습니다.")
                  : QStringLiteral("Preset ") + quoted + QStringLiteral(" saved."));
}

// Runs at the start and after every settings change. A failure empties folder_ instead of keeping
// the earlier folder, so the checks do not go on showing a place that no longer resolves.
Future<void> EegPrepareScreen::resolveFolder() {
  auto alive = alive_;
  auto resolving = settleOutcome(resolveRecordingDirectory(settings_->value()));
  auto outcome = co_await resolving;
  if (!*alive) co_return;
  if (outcome.error)
    folder_.reset();
  else
    folder_ = *outcome.value;
  scheduleRefresh();
}

// Without a messenger for this page the text is dropped.
void EegPrepareScreen::showMessage(const QString& text) {
  if (auto* messenger = SmMessenger::of(this)) messenger->showMessage(text);
}

}  // namespace sm
