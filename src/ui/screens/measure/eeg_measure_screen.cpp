/*
 * Drives the live EEG measuring page: it starts and stops recordings and previews, draws the
 * signal lanes, and shows the electrode, motion and band power cards. Changes in the session,
 * draft, BLE stage and analysis store are gathered into one refresh(), which compares what is
 * shown with what should be shown and replaces just the parts that differ. Waveform ticks take a
 * separate path, scheduleLanes() to refreshLanes(), so that drawing does not drag the cards along.
 * User commands run as coroutines that hold a shared alive flag, because the page may be destroyed
 * while they wait.
 */
#include "ui/screens/measure/eeg_measure_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "features/eeg/analysis/eeg_analysis_store.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/waveform/eeg_waveform_store.h"
#include "features/imu/imu_display_store.h"
#include "features/imu/motion_monitor.h"
#include "features/settings/sm_settings_store.h"
#include "ui/kit/eeg_contact_state.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_analysis_view.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_electrode_card.h"
#include "ui/screens/measure/eeg_motion_card.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/screens/measure/measure_marker_dialog.h"
#include "ui/screens/measure/measure_toolbar.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_layout.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kTitle{"Measure", "측정"};
const LocalizedText kEyebrowRecording{"EEG · Recording", "EEG · 기록 중"};
const LocalizedText kEyebrowPreview{"EEG · Signal preview · not saved",
                                    "EEG · 신호 미리보기 · 저장 안 함"};
const LocalizedText kPreviewTitle{"Signal preview", "신호 미리보기"};
const LocalizedText kPreviewMessage{"Not saved to a file", "파일로 저장되지 않습니다"};
const LocalizedText kLostTitle{"Connection lost", "연결 끊김"};
// The trailing blank separates the counter that buildNotices appends, giving for example
// "Reconnecting 2 / 5".
const LocalizedText kReconnecting{"Reconnecting ", "다시 연결하는 중 "};
const LocalizedText kNoDataTitle{"No data", "수신 없음"};
const LocalizedText kNoDataMessage{"Check the device distance", "장비 거리를 확인하세요"};
const LocalizedText kNoticeStop{"Stop", "기록 종료"};
const LocalizedText kMarker{"Marker", "마커"};
const LocalizedText kNeedIdentity{"Enter the participant ID and age in the Prepare tab.",
                                  "참가자 ID와 나이를 준비 탭에서 입력하세요."};
// This text and the others that end in a blank are prefixes: the caller appends an error text or a
// file path directly.
const LocalizedText kStartFailed{"Could not start recording. ", "기록을 시작하지 못했습니다. "};
const LocalizedText kPreviewFailed{"Could not change the preview. ",
                                   "미리보기를 바꾸지 못했습니다. "};
const LocalizedText kSaved{"CSV saved. ", "CSV를 저장했습니다. "};
const LocalizedText kStopped{"Measurement stopped.", "측정을 종료했습니다."};
const LocalizedText kStopFailed{"Error while stopping the measurement. ",
                                "측정 종료 중 오류가 났습니다. "};
const LocalizedText kNotConnected{"Device not connected", "장비 연결 필요"};
const LocalizedText kNoSample{"No received sample to attach a marker to yet.",
                              "마커를 붙일 수신 샘플이 아직 없습니다."};

constexpr auto kCompletionNotice = std::chrono::seconds(6);
// The longest a change waits for the lanes' next frame tick before they are rebuilt without it.
constexpr Micros kLanesCoalescing = EegWaveformStore::kFrameTickInterval;

QVBoxLayout* bareColumn(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Swaps the widget shown in a slot and updates the caller's pointer, which is taken by reference.
// A null current means there is nothing to remove, and a null next leaves the slot empty. The slot
// must already have a layout.
void replaceIn(QWidget* slot, QWidget*& current, QWidget* next) {
  if (current != nullptr) {
    slot->layout()->removeWidget(current);
    current->hide();
    // Deletion waits for the event loop because the swap may have been started by a callback of
    // this very widget, for example a button on the bar being replaced. Hiding it first keeps it
    // from showing in the meantime.
    current->deleteLater();
  }
  current = next;
  if (next != nullptr) {
    next->setParent(slot);
    slot->layout()->addWidget(next);
    next->show();
  }
}

constexpr int kLanesRightInset = 16;
// Tied to the lanes' inset so that the marker button's right edge stays in line with the right
// edge of the lanes if that inset changes.
constexpr int kMarkerActionRightInset = kLanesRightInset;
constexpr int kMarkerActionGap = 12;
// The body keeps at least the header's side inset from the window's edges: where the centred
// shell column leaves less page background than that beside it, the body adds the rest.
constexpr int kBodySideInset = 20;

// Keeps a child widget at its parent's top right corner, a given inset from the right, through
// every resize of the parent.
class KeepAtTopRight : public QObject {
 public:
  // Being a QObject child of the widget it places, the helper dies with that widget and needs no
  // other owner. The widget must already have its parent and its final size, since the parent's
  // events are watched but the child's own resizes are not.
  KeepAtTopRight(QWidget* child, int rightInset)
      : QObject(child), child_(child), inset_(rightInset) {
    child->parentWidget()->installEventFilter(this);
    place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == child_->parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
      place();
    // The event is only observed, so the parent still handles its own resize and show.
    return false;
  }

 private:
  void place() {
    child_->move(child_->parentWidget()->width() - child_->width() - inset_, 0);
    child_->raise();
  }
  QWidget* child_;
  int inset_;
};

// The walk goes up through the parents because the focus can sit on an inner child of a text
// editor rather than on the editor itself. A null widget, meaning no focus, counts as no text
// entry.
bool isTextEntry(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w))
      return true;
  return false;
}

}  // namespace

// Gives the lanes the view height less 320, kept between 360 and 720, and 1.6 times that for the
// analysis view. A view 800 high gives 480, or 768 with analysis; one 600 high would give 280 and
// is raised to 360.
double measurePhoneLanesHeight(double viewHeight, bool analysisVisible) {
  const double h = std::clamp(viewHeight - 320, 360.0, 720.0);
  return analysisVisible ? 1.6 * h : h;
}

// Decides which card takes the spare height of the side column. With 900, x is 370 and the
// electrode card fills; with 700, x is 170 and the band power card fills; with 650, x is 120 and
// the column scrolls. The switches therefore lie at 841 and 684.
MeasureCardsFit measureCardsFit(double cardsHeight) {
  const double x = cardsHeight - 530;
  if (x >= 311) return MeasureCardsFit::electrodeFills;
  if (x >= 154) return MeasureCardsFit::bandPowerFills;
  return MeasureCardsFit::scrolled;
}

EegMeasureScreen::EegMeasureScreen(EegScreenArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      controller_(args_.controller),
      draft_(args_.draft ? args_.draft : std::make_shared<EegSessionDraft>()),
      settings_(smSettingsStoreOf(args_.settings)) {
  setObjectName(QStringLiteral("eeg-measure-screen"));
  // Draft and settings are written back into args_ because openRoute copies args_ for the pages it
  // opens. Without this, a draft created here as a fallback would not reach them.
  args_.draft = draft_;
  args_.settings = settings_;

  if (auto* monitor =
          controller_ ? dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()) : nullptr)
    imuStore_ = std::make_unique<ImuDisplayStore>(*monitor);
  const SmSettings& settings = settings_->value();
  halfRangeMicrovolts_ = settings.displayHalfRangeMicrovolts;
  imuLaneView_ = settings.imuAxesLaneDefault ? ImuLaneView::axes : ImuLaneView::magnitude;
  if (auto* s = session()) {
    EegWaveformStore& waveform = s->waveformStore();
    // A configured window longer than 60 seconds is not applied, and the store keeps the window it
    // already has. displaySeconds_ is read back from the store below, so the toolbar shows the
    // window really in use.
    if (settings.displayWindowSeconds <= 60)
      waveform.setDisplaySeconds(settings.displayWindowSeconds);
    // Pause belongs to the waveform store and can outlast a page, so the new page takes over the
    // store's state instead of assuming a running display.
    paused_ = waveform.displayPaused();
    displaySeconds_ = waveform.windowSeconds();
    // The destructor sets this back to false; the two calls must stay paired.
    waveform.setRenderingActive(true);
  }

  // Several sources can report in the same turn of the event loop, and scheduleRefresh folds them
  // into one refresh.
  auto changed = [this] { scheduleRefresh(); };
  if (auto* s = session()) subscriptions_.push_back(s->addListener(changed));
  subscriptions_.push_back(draft_->addListener(changed));
  if (controller_) {
    subscriptions_.push_back(controller_->stage().listen([changed](const auto&) { changed(); }));
    subscriptions_.push_back(
        controller_->reconnectAttempt().listen([changed](const auto&) { changed(); }));
  }
  auto lanesChanged = [this] { scheduleLanes(); };
  if (auto* s = session()) {
    subscriptions_.push_back(s->waveformStore().addListener(lanesChanged));
    subscriptions_.push_back(s->analysisStore().addListener(changed));
  }
  // New IMU metrics come more often than frames: they ride on the next frame tick's rebuild.
  if (imuStore_) subscriptions_.push_back(imuStore_->addListener([this] { markLanesDirty(); }));

  topBar_ = new EegTopBar({.mode = EegSessionMode::measure,
                           .onModeSelected = [this](EegSessionMode mode) { selectMode(mode); }},
                          this);
  headerSlot_ = new QWidget(this);
  bareColumn(headerSlot_);
  bodySlot_ = new QWidget(this);
  bareColumn(bodySlot_);
  bottomSlot_ = new QWidget(this);
  bareColumn(bottomSlot_);
  QWidget* status = controller_ ? new EegSessionStatusLine(controller_, settings_, this) : nullptr;
  auto* shell = new SmAppShell({.topBar = topBar_,
                                .header = headerSlot_,
                                .statusLine = status,
                                .body = bodySlot_,
                                .bottomBar = bottomSlot_},
                               this);
  bareColumn(this)->addWidget(shell);
  // Crossing a width class changes the widget tree itself, not just its sizes, so the whole body
  // is built again.
  watcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { rebuildBody(); });
  rebuildBody();
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  // Filtering at application level lets the shortcuts work whichever widget of the page has the
  // focus. It also means that eventFilter sees the events of other widgets and must sort them
  // itself.
  qApp->installEventFilter(this);
}

// Clearing the flag comes first so that coroutines and timers still holding a copy of it return
// without touching the page. The subscriptions are dropped before the IMU store is disposed,
// because one of them listens to that store.
EegMeasureScreen::~EegMeasureScreen() {
  *alive_ = false;
  qApp->removeEventFilter(this);
  completionTimer_.cancel();
  lanesDirtyTimer_.cancel();
  if (auto* s = session()) s->waveformStore().setRenderingActive(false);
  subscriptions_.clear();
  if (imuStore_) imuStore_->dispose();
}

// Returns null without a controller, or when the controller's session is of another type. A result
// that is not null therefore also proves that controller_ is set, and refreshLanes relies on this.
EegSessionController* EegMeasureScreen::session() const {
  return controller_ ? dynamic_cast<EegSessionController*>(&controller_->sessionController())
                     : nullptr;
}

bool EegMeasureScreen::recording() const {
  auto* s = session();
  return s != nullptr && s->state() == EegSessionState::recording;
}

// From preparing until stopping has finished, the session's channel layout is the binding one, and
// edits to the draft must not change what is displayed.
bool EegMeasureScreen::sessionOwnsLayout() const {
  auto* s = session();
  if (s == nullptr) return false;
  const EegSessionState state = s->state();
  return state == EegSessionState::preparing || state == EegSessionState::recording ||
         state == EegSessionState::stopping;
}

// The draft's layout wins while no measurement is under way, so a change made in preparation shows
// at once. During a measurement, or when the draft has none, the session's layout is used. The
// result is empty when neither exists.
std::optional<EegChannelConfiguration> EegMeasureScreen::layoutConfiguration() const {
  if (!sessionOwnsLayout() && draft_->configuration()) return draft_->configuration();
  if (auto* s = session()) return s->channelConfiguration();
  return std::nullopt;
}

// Computes the complete state of the transport bar from the controller, the session and the busy
// flags. It changes nothing, so refreshTransport can call it on each refresh just to compare.
MeasureTransportOptions EegMeasureScreen::transportOptions() {
  const AppL10n& l10n = l10nOf(this);
  MeasureTransportOptions o;
  const EegBleStage stage = controller_ ? controller_->stage().get() : EegBleStage::idle;
  const bool deviceReady = controller_ && controller_->isConnected() &&
                           (stage == EegBleStage::ready || stage == EegBleStage::streaming);
  const bool isRecording = recording();
  // A missing device outranks the draft's own blockers: the draft is asked for its reason once the
  // device is connected and ready or streaming.
  if (deviceReady) {
    if (auto blocker = draft_->startBlocker(l10n)) o.startBlocker = fromUtf8View(*blocker);
  } else {
    o.startBlocker = pickText(l10n, kNotConnected);
  }
  // The completion rule: "complete" shows for 6 s and until a stream runs; "complete · loss"
  // until a stream runs; every other state as it is.
  auto* s = session();
  EegSessionState shown = s ? s->state() : EegSessionState::idle;
  const bool streamRuns = controller_ && controller_->canStopStream();
  if (shown == EegSessionState::completed && (streamRuns || completionNoticeExpired_))
    shown = EegSessionState::idle;
  if (shown == EegSessionState::completedWithLoss && streamRuns) shown = EegSessionState::idle;
  o.state = shown;
  o.previewActive = streamRuns && !isRecording;
  // A running stream can be stopped or a new one started, but not during a recording, a start in
  // progress or a preview change still being carried out.
  o.previewAvailable = !(previewBusy_ || isRecording || starting_) &&
                       (streamRuns || (controller_ && controller_->canStartStream()));
  o.canStart = !isRecording && !o.startBlocker;
  // During a recording canStart is already false, so the reason text is dropped rather than shown
  // beside a running measurement.
  if (isRecording) o.startBlocker.reset();
  o.elapsed = s ? s->elapsed() : Micros{0};
  o.paused = paused_;
  o.starting = starting_;
  o.stopping = stopping_;
  o.showKeyHints = smShowsKeyboardHints(this);
  o.compact = smIsPhoneWidth(this);
  o.onStart = [this] { startRecording(); };
  o.onPause = [this] { togglePause(); };
  o.onStop = [this] { stopMeasurement(); };
  o.onPreview = [this] { togglePreview(); };
  // The wide layout has its own floating marker button, made in buildLanesArea, so the bar gets
  // the action on phones only.
  if (o.compact) o.onMarker = [this] { openMarkerDialog(); };
  return o;
}

// Queues one refresh for the next turn of the event loop, and further calls before it runs are
// absorbed. The flag is cleared before refresh() so that a change made during the refresh can
// queue another.
void EegMeasureScreen::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refresh();
  });
}

// Brings the page in line with the current state. Each refresh step keeps a record of what it last
// showed and returns early when nothing relevant changed, which makes frequent calls cheap.
void EegMeasureScreen::refresh() {
  auto* s = session();

  // The completion notice's clock starts when the state is seen for the first time.
  const EegSessionState state = s ? s->state() : EegSessionState::idle;
  // Any change of state cancels the running notice clock and clears the expired flag, so that a
  // second completed recording gets its full 6 seconds again. Other end states start no clock.
  if (state != lastSessionState_) {
    completionTimer_.cancel();
    lastSessionState_ = state;
    completionNoticeExpired_ = false;
    if (state == EegSessionState::completed) {
      auto alive = alive_;
      completionTimer_ = EventLoop::current().startTimer(kCompletionNotice, [this, alive] {
        if (!*alive) return;
        completionNoticeExpired_ = true;
        scheduleRefresh();
      });
    }
  }

  // Texts already made stay in their old language: a new language makes every part again.
  const AppLanguage language = l10nOf(this).language();
  // On the first refresh no language has been recorded yet, so it does not count as a change.
  const bool newLanguage = shownLanguage_ && shownLanguage_ != language;
  shownLanguage_ = language;
  if (newLanguage) {
    shownHeader_.reset();
    shownNotices_.reset();
    shownCards_.reset();
    // The bar is replaced outright because refreshTransport may find the options equal and keep
    // the bar with its old texts.
    if (transport_ != nullptr)
      replaceIn(transportSlot_, transport_,
                new MeasureTransportBar(transportOptions(), transportSlot_));
  }
  refreshHeader();
  refreshBars(newLanguage);
  // A different width class or a toggled analysis view needs another widget tree. rebuildBody
  // fills the notices, cards and transport itself and schedules the lanes, so the steps below
  // would only repeat its work.
  if (!bodyBuilt_ || builtPhone_ != smIsPhoneWidth(this) || builtAnalysis_ != analysisVisible_) {
    rebuildBody();
    return;
  }
  refreshNotices();
  refreshCards();
  refreshTransport();
  // The pointer passed here shares ownership of the controller while pointing at its store, so the
  // view's handle keeps the controller alive as long as the view holds it.
  if (analysis_ != nullptr && s != nullptr)
    analysis_->setInputs(std::shared_ptr<EegAnalysisStore>(controller_, &s->analysisStore()),
                         layoutConfiguration().value_or(EegChannelConfiguration::defaultMontage()));
  // The lanes are only marked: the next waveform tick redraws them, or the fallback timer does
  // when no tick comes.
  markLanesDirty();
}

// Picks the small line above the title in order of weight: recording, then preview, then a known
// session ID, then plain "EEG". A recording with ID S01 reads "EEG · Recording · S01".
void EegMeasureScreen::refreshHeader() {
  const AppL10n& l10n = l10nOf(this);
  auto* s = session();
  QString eyebrow = QStringLiteral("EEG");
  // The conditional yields a temporary optional, and binding it to a const reference extends its
  // life to the end of the method.
  const auto& sessionId = s ? s->sessionId() : std::optional<std::string>();
  if (recording())
    eyebrow = sessionId ? pickText(l10n, kEyebrowRecording) + QStringLiteral(" · ") +
                              fromUtf8View(*sessionId)
                        : pickText(l10n, kEyebrowRecording);
  else if (controller_ && controller_->stage().get() == EegBleStage::streaming)
    eyebrow = pickText(l10n, kEyebrowPreview);
  else if (sessionId)
    eyebrow = QStringLiteral("EEG · ") + fromUtf8View(*sessionId);
  std::pair<QString, QString> shown{pickText(l10n, kTitle), eyebrow};
  if (header_ != nullptr && shownHeader_ == shown) return;
  replaceIn(headerSlot_, header_, new SmHeader({.title = shown.first, .eyebrow = shown.second}));
  shownHeader_ = std::move(shown);
}

void EegMeasureScreen::refreshNotices() {
  // This record must hold everything that buildNotices reads, otherwise a change in a new input
  // would leave an old notice standing. The language is not in it, which is why refresh() resets
  // the record when the language changes.
  const NoticesShown shown{.stage = controller_ ? controller_->stage().get() : EegBleStage::idle,
                           .recording = recording(),
                           .starting = starting_,
                           .stopping = stopping_,
                           .attempt = controller_ ? controller_->reconnectAttempt().get() : 0};
  if (notices_ != nullptr && shownNotices_ == shown) return;
  replaceIn(noticesSlot_, notices_, buildNotices(noticesSlot_));
  shownNotices_ = shown;
}

// Works in two stages: a change of layout, fit, channels or labels builds all cards anew, while
// otherwise the existing cards are fed with just the new contacts, motion and snapshot.
void EegMeasureScreen::refreshCards() {
  auto* s = session();
  const std::optional<EegChannelConfiguration> configuration = layoutConfiguration();
  const CardsShown layout{
      .phone = builtPhone_,
      .fit = builtPhone_ ? MeasureCardsFit::scrolled : measureCardsFit(cardsSlot_->height() - 20),
      .analysisVisible = analysisVisible_,
      .channels = activeChannelsOf(configuration),
      .labels = channelLabelsOf(configuration)};
  // After a rebuild there is nothing left to update, since buildCards also records the layout,
  // contacts and snapshot it used.
  if (cards_ == nullptr || shownCards_ != layout || electrodeCard_ == nullptr ||
      motionCard_ == nullptr || bandCard_ == nullptr) {
    replaceIn(cardsSlot_, cards_, buildCards(cardsSlot_, builtPhone_));
    return;
  }
  // The same cards in the same places: each takes what is new for it.
  const auto snapshot = s ? s->analysisStore().snapshot() : nullptr;
  EegChannelContacts contacts;
  for (int c : layout.channels) {
    const EegChannelQuality* quality = nullptr;
    // A channel beyond the end of the quality list, or without a snapshot at all, keeps a null
    // quality, and contactStateOf decides what that means.
    if (snapshot && c < static_cast<int>(snapshot->channelQuality.size()))
      quality = &snapshot->channelQuality[static_cast<std::size_t>(c)];
    contacts[c] = contactStateOf(quality);
  }
  if (contacts != shownContacts_) {
    electrodeCard_->setContacts(contacts);
    shownContacts_ = std::move(contacts);
  }
  motionCard_->setMotion(
      controller_ ? dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()) : nullptr,
      controller_ ? controller_->imuDeviceInfo().get() : std::nullopt);
  // The card is asked to take the new snapshot in place. If it refuses, the next branch puts a new
  // card into the same position of the layout.
  if (snapshot != shownSnapshot_ && bandCard_->setSnapshot(snapshot)) {
    shownSnapshot_ = snapshot;
  } else if (snapshot != shownSnapshot_) {
    // The parent is asked for instead of using cards_, because in the scrolled fit cards_ is the
    // scroll area and not the widget whose layout holds the card.
    QWidget* owner = bandCard_->parentWidget();
    BandPowerCard* next = makeBandCard(snapshot, owner);
    // replaceWidget hands the old layout item to the caller, who must delete it; the old widget
    // itself is removed separately below.
    if (QLayoutItem* item = owner->layout()->replaceWidget(bandCard_, next)) delete item;
    bandCard_->hide();
    bandCard_->deleteLater();
    bandCard_ = next;
    bandCard_->show();
    shownSnapshot_ = snapshot;
  }
}

// While only the time moves on, the existing bar gets the new elapsed value, so its buttons are
// not replaced under the pointer. The kept bar also keeps its old callbacks, which stay valid
// because they capture nothing but this page.
void EegMeasureScreen::refreshTransport() {
  MeasureTransportOptions options = transportOptions();
  auto* bar = qobject_cast<MeasureTransportBar*>(transport_);
  if (bar != nullptr && measureTransportSameBar(bar->options(), options)) {
    bar->setElapsed(options.elapsed);
    return;
  }
  replaceIn(transportSlot_, transport_,
            new MeasureTransportBar(std::move(options), transportSlot_));
}

// Navigation is locked while recording. The top bar takes new options in place, whereas the bottom
// bar is made again, and both are left alone as long as the lock is unchanged and no remake is
// asked for.
void EegMeasureScreen::refreshBars(bool remake) {
  const bool locked = recording();
  if (remake || topBarLocked_ != locked) {
    topBar_->setOptions({.mode = EegSessionMode::measure,
                         .onModeSelected = [this](EegSessionMode mode) { selectMode(mode); },
                         .navLocked = locked});
    topBarLocked_ = locked;
  }
  if (remake || bottom_ == nullptr || bottomBarLocked_ != locked) {
    replaceIn(bottomSlot_, bottom_,
              new EegBottomBar({.mode = EegSessionMode::measure,
                                .onModeSelected = [this](EegSessionMode mode) { selectMode(mode); },
                                .navLocked = locked},
                               bottomSlot_));
    bottomBarLocked_ = locked;
  }
}

std::vector<int> EegMeasureScreen::activeChannels() const {
  return activeChannelsOf(layoutConfiguration());
}

std::map<int, std::string> EegMeasureScreen::channelLabels() const {
  return channelLabelsOf(layoutConfiguration());
}

// Turns the channel numbers, which count from 1, into indexes from 0: channels 1 and 3 become 0
// and 2. Without a layout all eight indexes are returned.
std::vector<int> EegMeasureScreen::activeChannelsOf(
    const std::optional<EegChannelConfiguration>& layout) {
  std::vector<int> channels;
  if (layout) {
    for (EegPhysicalChannel channel : layout->activeChannels())
      channels.push_back(static_cast<int>(channel) - 1);
  } else {
    for (int c = 0; c < 8; ++c) channels.push_back(c);
  }
  return channels;
}

// Uses the same zero-based indexes as activeChannelsOf, so the two results can be matched by key.
// Without a layout the map is empty.
std::map<int, std::string> EegMeasureScreen::channelLabelsOf(
    const std::optional<EegChannelConfiguration>& layout) {
  std::map<int, std::string> labels;
  if (layout)
    for (const auto& [channel, site] : layout->assignments())
      labels[static_cast<int>(channel) - 1] = std::string(capLabel(site));
  return labels;
}

// Called on waveform ticks and for direct user choices. Like scheduleRefresh, it folds calls of
// the same event loop turn into one redraw.
void EegMeasureScreen::scheduleLanes() {
  if (lanesPending_) return;
  lanesPending_ = true;
  QTimer::singleShot(0, this, [this] {
    lanesPending_ = false;
    refreshLanes();
  });
}

// For changes that can wait, such as IMU metrics. Normally the next waveform tick redraws first
// and cancels this timer; the timer makes sure the change still shows when the waveform is silent.
void EegMeasureScreen::markLanesDirty() {
  lanesDirty_ = true;
  // A running timer is not restarted, since a steady flow of changes would otherwise push the
  // redraw back again and again.
  if (lanesDirtyTimer_.isActive()) return;
  auto alive = alive_;
  lanesDirtyTimer_ = EventLoop::current().startTimer(kLanesCoalescing, [this, alive] {
    if (*alive && lanesDirty_) refreshLanes();
  });
}

// Rebuilds the lane data from the stores and hands it to the lanes widget. The pending mark is
// cleared first, even when there is no lanes widget, as in the analysis view.
void EegMeasureScreen::refreshLanes() {
  lanesDirty_ = false;
  lanesDirtyTimer_.cancel();
  auto* s = session();
  if (lanes_ == nullptr || s == nullptr) return;
  // The label column must have the same width as the one given to MeasureLanes in buildLanesArea,
  // because the rest of the width is what the store is told to prepare for. A wide widget of 1000
  // leaves 896 for the signal.
  const double headerWidth = builtPhone_ ? 76 : 104;
  if (lanes_->width() > headerWidth)
    s->waveformStore().ensureViewportWidth(lanes_->width() - headerWidth);
  MeasureLanesViewState view;
  const std::optional<EegChannelConfiguration> layout = layoutConfiguration();
  if (layout) view.activeChannels = activeChannelsOf(layout);
  view.channelLabels = channelLabelsOf(layout);
  view.halfRangeMicrovolts = halfRangeMicrovolts_;
  view.autoPerChannel = autoPerChannel_;
  view.paused = paused_;
  view.imuStreaming = eegImuStateOf(controller_->imuDeviceInfo().get()) == EegImuState::ok;
  view.imuView = imuLaneView_;
  MeasureMotionSources motion;
  if (auto* monitor = dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()))
    motion = MeasureMotionSources::of(*monitor, imuStore_.get());
  // Holding the snapshot here keeps it alive while the builder works with the raw pointer.
  const auto snapshot = s->analysisStore().snapshot();
  lanes_->setData(
      buildMeasureLanesData(s->waveformStore(), snapshot.get(), motion, view, l10nOf(this)));
}

QWidget* EegMeasureScreen::buildNotices(QWidget* parent) {
  const AppL10n& l10n = l10nOf(parent);
  auto* box = new QWidget(parent);
  auto* column = bareColumn(box);
  column->setSpacing(8);
  const EegBleStage stage = controller_ ? controller_->stage().get() : EegBleStage::idle;
  // While a start is under way the stream may already be running, and the flag keeps the "not
  // saved" notice from appearing just before the recording begins.
  if (stage == EegBleStage::streaming && !recording() && !starting_) {
    auto* notice = new SmNotice({.title = pickText(l10n, kPreviewTitle),
                                 .message = pickText(l10n, kPreviewMessage),
                                 .tone = SmTone::warn,
                                 .showDot = true},
                                box);
    notice->setObjectName(QStringLiteral("measure-preview-notice"));
    column->addWidget(notice);
  }
  if (stage == EegBleStage::reconnecting || stage == EegBleStage::stalled) {
    const bool lost = stage == EegBleStage::reconnecting;
    QString message = pickText(l10n, kNoDataMessage);
    if (lost) {
      message = pickText(l10n, kReconnecting);
      const int attempt = controller_->reconnectAttempt().get();
      // An attempt number below 1 means there is no count to show, so the text stays without one.
      if (attempt >= 1) message += QStringLiteral("%1 / 5").arg(attempt);
    }
    // Without a recording, or while a stop is already running, the button gets an empty action, so
    // that it cannot ask for a second stop.
    auto* stop = new SmButton({.label = pickText(l10n, kNoticeStop),
                               .onPressed = recording() && !stopping_
                                                ? SmAction([this] { stopMeasurement(); })
                                                : SmAction(),
                               .variant = SmButtonVariant::danger,
                               .size = SmButtonSize::compact});
    stop->setObjectName(QStringLiteral("measure-reconnect-stop"));
    auto* notice = new SmNotice({.title = pickText(l10n, lost ? kLostTitle : kNoDataTitle),
                                 .message = message,
                                 .tone = SmTone::danger,
                                 .actions = {stop},
                                 .showDot = true},
                                box);
    notice->setObjectName(QStringLiteral("measure-reconnect-notice"));
    column->addWidget(notice);
  }
  return box;
}

// Builds the toolbar, notices and either the signal lanes or the analysis view. It overwrites the
// member pointers to these widgets, so the earlier ones must belong to a body that is being
// replaced.
QWidget* EegMeasureScreen::buildLanesArea(QWidget* parent, bool phone) {
  auto* area = new QWidget(parent);
  area->setObjectName(QStringLiteral("measure-lanes-area"));
  auto* column = bareColumn(area);
  column->setSpacing(8);
  toolbar_ = nullptr;
  if (!analysisVisible_) {
    toolbar_ =
        new MeasureToolbar(l10nOf(parent), phone,
                           {.halfRangeMicrovolts = halfRangeMicrovolts_,
                            .autoPerChannel = autoPerChannel_,
                            .displaySeconds = displaySeconds_},
                           {.onRange = [this](double range) { chooseRange(range); },
                            .onToggleAuto = [this] { toggleAutoPerChannel(); },
                            .onTime = [this](int seconds) { chooseDisplaySeconds(seconds); }},
                           area);
    column->addWidget(toolbar_);
  }
  noticesSlot_ = new QWidget(area);
  bareColumn(noticesSlot_);
  // The old notices go with the old body. Clearing the pointer keeps replaceIn from touching them
  // and forces refreshNotices to build new ones for this slot.
  notices_ = nullptr;
  refreshNotices();
  column->addWidget(noticesSlot_);
  lanesBox_ = new QWidget(area);
  lanesBox_->setObjectName(QStringLiteral("measure-lanes-box"));
  auto* box = bareColumn(lanesBox_);
  if (phone)
    lanesBox_->setFixedHeight(
        static_cast<int>(measurePhoneLanesHeight(window()->height(), analysisVisible_)));
  lanes_ = nullptr;
  analysis_ = nullptr;
  auto* s = session();
  if (analysisVisible_ && s != nullptr) {
    analysis_ = new MeasureAnalysisView(
        std::shared_ptr<EegAnalysisStore>(controller_, &s->analysisStore()),
        layoutConfiguration().value_or(EegChannelConfiguration::defaultMontage()),
        [this] { toggleAnalysis(); }, lanesBox_);
    box->addWidget(analysis_);
  } else {
    box->setContentsMargins(0, 0, kLanesRightInset, 0);
    lanes_ = new MeasureLanes(
        l10nOf(parent),
        [this] {
          imuLaneView_ =
              imuLaneView_ == ImuLaneView::axes ? ImuLaneView::magnitude : ImuLaneView::axes;
          scheduleLanes();
        },
        phone ? 76 : 104, lanesBox_);
    box->addWidget(lanes_);
  }
  column->addWidget(lanesBox_, 1);
  // The conditions repeat those under which the toolbar was made above, so toolbar_ is not null
  // inside this block.
  if (!phone && !analysisVisible_) {
    auto* marker = new SmFloatingAction(
        pickText(l10nOf(parent), kMarker), SermeIcon::flagOutline, [this] { openMarkerDialog(); },
        smShowsKeyboardHints(this) ? QStringLiteral("M") : QString(), area);
    marker->setObjectName(QStringLiteral("measure-marker-button"));
    // The size must be settled here, because both the width reserved in the toolbar and the first
    // placement read it. A button 90 wide reserves 90 + 16 + 12 = 118.
    marker->adjustSize();
    // Over the lanes the action would hide the newest samples or the marker track and time axis:
    // it stands at the toolbar's right end instead, level with the lanes' now edge, and the
    // legend keeps clear of it.
    toolbar_->reserveTrailingWidth(marker->width() + kMarkerActionRightInset + kMarkerActionGap);
    new KeepAtTopRight(marker, kMarkerActionRightInset);
  }
  return area;
}

void EegMeasureScreen::chooseRange(double halfRangeMicrovolts) {
  // A fixed range is a choice against per-lane scaling.
  halfRangeMicrovolts_ = halfRangeMicrovolts;
  autoPerChannel_ = false;
  showToolbarState();
  scheduleLanes();
}

void EegMeasureScreen::toggleAutoPerChannel() {
  autoPerChannel_ = !autoPerChannel_;
  showToolbarState();
  scheduleLanes();
}

void EegMeasureScreen::chooseDisplaySeconds(int seconds) {
  // The window lives in the waveform store, so a measure screen opened again shows it too.
  if (auto* s = session()) s->waveformStore().setDisplaySeconds(seconds);
  displaySeconds_ = seconds;
  showToolbarState();
  scheduleLanes();
}

// In the analysis view there is no toolbar and nothing to update: buildLanesArea passes the same
// three fields to the next one it makes.
void EegMeasureScreen::showToolbarState() {
  if (toolbar_ == nullptr) return;
  toolbar_->setState({.halfRangeMicrovolts = halfRangeMicrovolts_,
                      .autoPerChannel = autoPerChannel_,
                      .displaySeconds = displaySeconds_});
}

// Reads the layout from shownCards_, which must therefore be set before the call. buildCards fills
// it first, and refreshCards gets here only after finding it equal to the current layout.
BandPowerCard* EegMeasureScreen::makeBandCard(std::shared_ptr<const EegAnalysisSnapshot> snapshot,
                                              QWidget* parent) {
  const CardsShown& shown = *shownCards_;
  auto* band =
      new BandPowerCard({.snapshot = std::move(snapshot),
                         .channelLabels = shown.labels,
                         .channels = shown.channels,
                         .fill = !shown.phone && shown.fit == MeasureCardsFit::bandPowerFills,
                         .compact = !shown.phone && shown.fit == MeasureCardsFit::scrolled,
                         .analysisVisible = shown.analysisVisible,
                         .onToggleAnalysis = [this] { toggleAnalysis(); }},
                        l10nOf(parent), parent);
  if (!shown.phone && shown.fit == MeasureCardsFit::scrolled)
    band->setSizePolicy(band->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  return band;
}

// Creates the three cards and records everything refreshCards compares later. The returned widget
// is the plain column, or a scroll area around it when the wide layout is too short.
QWidget* EegMeasureScreen::buildCards(QWidget* parent, bool phone) {
  const AppL10n& l10n = l10nOf(parent);
  auto* cards = new QWidget(parent);
  cards->setObjectName(QStringLiteral("measure-cards"));
  auto* column = bareColumn(cards);
  column->setSpacing(10);
  auto* s = session();
  const auto snapshot = s ? s->analysisStore().snapshot() : nullptr;
  const std::vector<int> channels = activeChannels();
  const std::map<int, std::string> labels = channelLabels();
  EegChannelContacts contacts;
  for (int c : channels) {
    const EegChannelQuality* quality = nullptr;
    if (snapshot && c < static_cast<int>(snapshot->channelQuality.size()))
      quality = &snapshot->channelQuality[static_cast<std::size_t>(c)];
    contacts[c] = contactStateOf(quality);
  }
  const MeasureCardsFit fit =
      phone ? MeasureCardsFit::scrolled : measureCardsFit(parent->height() - 20);
  // eventFilter compares the slot's height with this value to notice that a resize has crossed a
  // threshold.
  builtFit_ = fit;
  shownCards_ = CardsShown{.phone = phone,
                           .fit = fit,
                           .analysisVisible = analysisVisible_,
                           .channels = channels,
                           .labels = labels};
  shownContacts_ = contacts;
  shownSnapshot_ = snapshot;
  auto* electrode = new ElectrodeStatusCard(
      labels, contacts, channels, !phone && fit == MeasureCardsFit::electrodeFills, l10n, cards);
  auto* motion = new HeadMotionCard(l10n, cards);
  motion->setMotion(
      controller_ ? dynamic_cast<MotionMonitor*>(&controller_->motionMonitor()) : nullptr,
      controller_ ? controller_->imuDeviceInfo().get() : std::nullopt);
  auto* band = makeBandCard(snapshot, cards);
  electrodeCard_ = electrode;
  motionCard_ = motion;
  bandCard_ = band;
  column->addWidget(electrode, fit == MeasureCardsFit::electrodeFills ? 1 : 0);
  column->addWidget(motion);
  column->addWidget(band, fit == MeasureCardsFit::bandPowerFills ? 1 : 0);
  // On a phone the whole page already scrolls, so the cards need no scroll area of their own.
  if (phone) return cards;
  if (fit != MeasureCardsFit::scrolled) return cards;
  // Too short for all three: each card keeps its natural height and the column scrolls.
  for (QWidget* card : std::initializer_list<QWidget*>{electrode, motion})
    card->setSizePolicy(card->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  // The stretch takes up leftover height at the end, so that the cards, now of fixed height, stay
  // together at the top.
  column->addStretch(1);
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("measure-cards-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(cards);
  // setWidget switches background filling on for the widget it receives, so this has to come after
  // it to let the page background show through.
  cards->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

void EegMeasureScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBodyInsets();
}

// Adds the part of the 20 pixel side inset that the centred shell column does not already leave. A
// window 10 wider than the column has 5 on each side, so 15 are added; from 40 wider on nothing
// is. Phones get no inset.
void EegMeasureScreen::placeBodyInsets() {
  if (body_ == nullptr || body_->layout() == nullptr) return;
  const int besideColumn = (width() - std::min(width(), kSmShellMaxWidth)) / 2;
  const int side = builtPhone_ ? 0 : std::max(0, kBodySideInset - besideColumn);
  body_->layout()->setContentsMargins(side, 0, side, 0);
}

// Builds the body from nothing for the current width class and analysis choice. The built values
// are recorded first, since the insets and later refreshes compare against or depend on them.
void EegMeasureScreen::rebuildBody() {
  const bool phone = smIsPhoneWidth(this);
  builtPhone_ = phone;
  builtAnalysis_ = analysisVisible_;
  bodyBuilt_ = true;
  auto* body = new QWidget(bodySlot_);
  auto* column = bareColumn(body);
  cardsSlot_ = new QWidget(body);
  bareColumn(cardsSlot_);
  // The old cards are children of the old slot and disappear with the old body; without this,
  // replaceIn would try to take them out of the new slot's layout. The same holds for transport_
  // below.
  cards_ = nullptr;
  if (phone) {
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("measure-phone-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* list = bareColumn(content);
    list->setSpacing(10);
    list->addWidget(buildLanesArea(content, true));
    cardsSlot_->setParent(content);
    list->addWidget(cardsSlot_);
    list->addSpacing(16);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(buildLanesArea(body, false), 1);
    cardsSlot_->setFixedWidth(static_cast<int>(SmColumn::sidebar(this)));
    // The margins of 8 above and 12 below are the 20 that get subtracted from the slot's height
    // wherever the fit is computed. They must be changed together.
    cardsSlot_->setContentsMargins(0, 8, 0, 12);
    row->addWidget(cardsSlot_);
    column->addLayout(row, 1);
    cardsSlot_->installEventFilter(this);
  }
  transportSlot_ = new QWidget(body);
  bareColumn(transportSlot_);
  transport_ = nullptr;
  column->addWidget(transportSlot_);
  replaceIn(bodySlot_, body_, body);
  placeBodyInsets();
  // The slot may not have its final height yet at this point. The resize that follows passes
  // through eventFilter, which builds the cards again if their fit turns out different.
  replaceIn(cardsSlot_, cards_, buildCards(cardsSlot_, phone));
  replaceIn(transportSlot_, transport_,
            new MeasureTransportBar(transportOptions(), transportSlot_));
  refreshBars(false);
  scheduleLanes();
}

// Handles a choice in the navigation bars and also the mode that a page opened from here returns.
// Prepare closes this page, measure is already shown, and the other two open on top of it.
void EegMeasureScreen::selectMode(EegSessionMode mode) {
  switch (mode) {
    case EegSessionMode::prepare:
      if (recording()) {
        eegShowNavLocked(this);
        return;
      }
      popSmPageRoute(this);
      return;
    case EegSessionMode::measure:
      return;
    case EegSessionMode::review:
      openRoute(EegScreenKind::review, std::nullopt);
      return;
    case EegSessionMode::settings:
      openRoute(EegScreenKind::settings, std::nullopt);
      return;
  }
}

// Opens a page above this one and waits until it closes. If it returns a mode, that choice is
// carried out here: a review page returning settings leads to the settings page, and one returning
// prepare closes this page too.
Future<void> EegMeasureScreen::openRoute(EegScreenKind kind,
                                         std::optional<std::filesystem::path> selectPath) {
  PageNavigator* navigator = PageNavigator::of(this);
  if (navigator == nullptr) co_return;
  EegScreenArgs args = args_;
  args.selectPath = std::move(selectPath);
  auto alive = alive_;
  auto route = pushSmPageRoute<EegSessionMode>(
      navigator, [args, kind](QWidget* context) { return makeEegScreen(kind, args, context); });
  const std::optional<EegSessionMode> chosen = co_await route;
  // This page may have been destroyed while the other was open, so the flag is checked before any
  // member is used again.
  if (!*alive) co_return;
  if (chosen) selectMode(*chosen);
}

// Starts a recording in a fixed order: stop a running preview, enable the IMU if the service is
// present, then start the measurement. The first failure skips the remaining steps and is reported
// once at the end.
Future<void> EegMeasureScreen::startRecording() {
  const auto configuration = draft_->configuration();
  // The R key calls this directly without going through the bar's blocker, so a start in progress,
  // a running recording and a missing configuration are turned away here as well.
  if (starting_ || recording() || !configuration) co_return;
  const AppL10n& l10n = l10nOf(this);
  if (!draft_->hasIdentity()) {
    showMessage(pickText(l10n, kNeedIdentity));
    co_return;
  }
  starting_ = true;
  scheduleRefresh();
  auto alive = alive_;
  // The coroutine holds its own reference, so the controller outlives the waits even if the page
  // lets go of it.
  auto controller = controller_;
  std::exception_ptr failure;
  if (controller->canStopStream()) {
    // settleOutcome delivers a failure as a value in the outcome, which lets the steps be chained
    // with simple checks instead of a try block around each wait.
    auto stopping = settleOutcome(controller->stopStream());
    failure = (co_await stopping).error;
  }
  if (!failure && controller->serviceLink().hasService().get()) {
    auto enabling = settleOutcome(controller->setImuEnabled());
    failure = (co_await enabling).error;
  }
  if (!failure) {
    auto starting = settleOutcome(controller->startMeasurement(*configuration, draft_->info()));
    failure = (co_await starting).error;
  }
  if (!*alive) co_return;
  if (failure) showMessage(pickText(l10n, kStartFailed) + fromUtf8View(errorText(failure)));
  starting_ = false;
  scheduleRefresh();
}

// Stops the measurement and then reports one of three results: an error, a saved file that is
// opened in review, or a stop without a file.
Future<void> EegMeasureScreen::stopMeasurement() {
  if (stopping_) co_return;
  stopping_ = true;
  scheduleRefresh();
  auto alive = alive_;
  auto controller = controller_;
  auto stopping = settleOutcome(controller->stopMeasurement());
  auto outcome = co_await stopping;
  if (!*alive) co_return;
  const AppL10n& l10n = l10nOf(this);
  if (outcome.error) {
    // The busy flag is still cleared at the end after an error, so the user can try to stop again.
    showMessage(pickText(l10n, kStopFailed) + fromUtf8View(errorText(outcome.error)), true);
  } else if (outcome.value && *outcome.value) {
    // The outer optional says that the call delivered a result, the inner one that this result
    // contains a file; the condition has checked both before the double dereference.
    const std::filesystem::path file = **outcome.value;
    openRoute(EegScreenKind::review, file);
    // The review now covers this page: the confirmation goes to the page that is seen.
    PageNavigator* navigator = PageNavigator::of(this);
    if (auto* messenger = SmMessenger::of(navigator != nullptr ? navigator->top() : this))
      messenger->showMessage(pickText(l10n, kSaved) + fromUtf8View(file.string()));
  } else {
    showMessage(pickText(l10n, kStopped));
  }
  stopping_ = false;
  scheduleRefresh();
}

// One command for both directions: a stream that can be stopped is stopped, otherwise one is
// started. The busy flag rejects a second press until the device has answered.
Future<void> EegMeasureScreen::togglePreview() {
  if (previewBusy_) co_return;
  previewBusy_ = true;
  scheduleRefresh();
  auto alive = alive_;
  auto controller = controller_;
  std::exception_ptr failure;
  if (controller->canStopStream()) {
    auto stopping = settleOutcome(controller->stopStream());
    failure = (co_await stopping).error;
  } else {
    if (controller->hasSermeliqueService()) {
      auto enabling = settleOutcome(controller->setImuEnabled());
      failure = (co_await enabling).error;
    }
    if (!failure) {
      // While the session owns the layout no configuration is taken, so the stream starts without
      // a channel mask and the analysis store is not reset.
      const std::optional<EegChannelConfiguration> configuration =
          sessionOwnsLayout() ? std::nullopt : layoutConfiguration();
      std::optional<int> mask;
      if (configuration) {
        std::vector<int> channels;
        for (EegPhysicalChannel channel : configuration->activeChannels())
          channels.push_back(static_cast<int>(channel) - 1);
        // The analysis store is set to the chosen channels before the stream starts, so that the
        // first samples already meet the right channel set.
        if (auto* s = session()) s->analysisStore().reset(channels);
        mask = configuration->activeChannelMask();
      }
      auto starting = settleOutcome(controller->startStream(mask));
      failure = (co_await starting).error;
    }
  }
  if (!*alive) co_return;
  if (failure)
    showMessage(pickText(l10nOf(this), kPreviewFailed) + fromUtf8View(errorText(failure)));
  previewBusy_ = false;
  scheduleRefresh();
}

// Pauses the display only: no call goes to the controller, so a recording in progress is not
// stopped. During a recording each switch leaves a PAUSE or RESUME marker.
void EegMeasureScreen::togglePause() {
  paused_ = !paused_;
  if (auto* s = session()) {
    if (paused_)
      s->waveformStore().pauseDisplay();
    else
      s->waveformStore().resumeDisplay();
    if (recording()) s->waveformStore().addMarker(paused_ ? "PAUSE" : "RESUME");
  }
  scheduleRefresh();
}

Future<void> EegMeasureScreen::openMarkerDialog() {
  auto* s = session();
  // Time and sample index are read before the dialog opens, so its reference text shows the moment
  // the marker was asked for.
  const Micros elapsed = s ? s->elapsed() : Micros{0};
  const auto sample = s ? s->waveformStore().latestDeviceSampleIndex() : std::nullopt;
  const AppL10n& l10n = l10nOf(this);
  auto alive = alive_;
  auto asking = showMeasureMarkerDialog(this, settings_->value().quickMarkerLabelsFor(l10n),
                                        measureMarkerReference(elapsed, sample, l10n.isKorean()));
  const std::optional<QString> label = co_await asking;
  if (!*alive) co_return;
  // The dialog took the focus; it goes back to the page whether a label was chosen or the dialog
  // was cancelled.
  setFocus();
  if (label) addMarker(*label);
}

// The store refuses a marker by returning false, and that case and a missing session lead to the
// same message.
void EegMeasureScreen::addMarker(const QString& label) {
  auto* s = session();
  if (s == nullptr || !s->waveformStore().addMarker(label.toStdString()))
    showMessage(pickText(l10nOf(this), kNoSample));
}

void EegMeasureScreen::toggleAnalysis() {
  analysisVisible_ = !analysisVisible_;
  // The button that was pressed may vanish in the coming rebuild, so the focus is moved to the
  // page itself beforehand.
  setFocus();
  scheduleRefresh();
}

// Shortcuts act only if this page is visible and belongs to the navigator's top page. A visible
// direct child of the window whose object name ends in "dialog" also blocks them, so dialogs need
// such a name.
bool EegMeasureScreen::onTop() const {
  if (!isVisible()) return false;
  PageNavigator* navigator = PageNavigator::of(this);
  if (navigator == nullptr || !navigator->top()->isAncestorOf(this)) return false;
  // A dialog over the page takes the keys.
  for (QWidget* child : window()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisible() && child->objectName().endsWith(QStringLiteral("dialog"))) return false;
  return true;
}

// Returns true when the key has been used up and must go no further. Repeats from a held key are
// ignored, so holding Space toggles the pause once.
bool EegMeasureScreen::handleShortcutKey(const QKeyEvent& event) {
  if (event.isAutoRepeat() || !onTop()) return false;
  // Only these four modifiers block a shortcut. The keypad flag is left out, so digits from the
  // number pad work as well.
  const Qt::KeyboardModifiers held = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                          Qt::MetaModifier | Qt::ShiftModifier);
  if (held != Qt::NoModifier) return false;
  if (isTextEntry(QApplication::focusWidget())) return false;
  switch (event.key()) {
    case Qt::Key_M:
      openMarkerDialog();
      return true;
    case Qt::Key_R:
      startRecording();
      return true;
    case Qt::Key_Space:
      togglePause();
      return true;
    case Qt::Key_Escape:
      if (analysisVisible_) toggleAnalysis();
      return true;
    default:
      break;
  }
  // The digit keys have consecutive codes, so 3 gives number 3 and picks labels[2]. Other keys
  // fall outside 1 to 9, and with four labels a 5 is left unhandled.
  const int number = event.key() - Qt::Key_0;
  if (number >= 1 && number <= 9) {
    const auto labels = settings_->value().quickMarkerLabelsFor(l10nOf(this));
    if (number <= static_cast<int>(std::min<std::size_t>(labels.size(), 9))) {
      addMarker(fromUtf8View(labels[static_cast<std::size_t>(number - 1)]));
      return true;
    }
  }
  return false;
}

// Serves two purposes: keeping the side cards suited to their height, and catching shortcut keys
// for the page.
bool EegMeasureScreen::eventFilter(QObject* watched, QEvent* event) {
  // The side column's fit follows its height: a resize across a threshold rebuilds the cards.
  if (watched == cardsSlot_ && event->type() == QEvent::Resize && !builtPhone_ &&
      measureCardsFit(cardsSlot_->height() - 20) != builtFit_)
    QTimer::singleShot(0, this, [this] {
      // The swap waits until the resize has been delivered, and the test is repeated because
      // several calls may be queued: the first updates builtFit_ and the others then do nothing.
      if (!builtPhone_ && measureCardsFit(cardsSlot_->height() - 20) != builtFit_)
        replaceIn(cardsSlot_, cards_, buildCards(cardsSlot_, false));
    });
  // One look per key press: the first receiver is the focused view, or the window without one.
  if (event->type() == QEvent::KeyPress) {
    QWidget* first = QApplication::focusWidget();
    // Returning true stops the key before the focused widget gets it, so Space toggles the pause
    // instead of pressing a button that has the focus.
    if (watched == (first != nullptr ? static_cast<QObject*>(first) : window()) &&
        handleShortcutKey(*static_cast<QKeyEvent*>(event)))
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Without a messenger above the page the text is silently dropped.
void EegMeasureScreen::showMessage(const QString& text, bool) {
  if (auto* messenger = SmMessenger::of(this)) messenger->showMessage(text);
}

}  // namespace sm
