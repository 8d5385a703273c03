// The live EEG measurement screen: the lanes (or the analysis view) with their toolbar and the
// preview and reconnect notices, the electrode, motion and band-power cards, and the transport
// bar that starts and stops recordings and previews and pauses the display. Navigation is
// locked while a recording runs. Keyboard: M marker, R record, Space pause, Escape closes the
// analysis view, 1-9 quick markers — only while this page is on top and no text field has focus.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "l10n/app_l10n.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/screens/measure/eeg_electrode_card.h"
#include "ui/screens/measure/eeg_signal_lanes_model.h"
#include "ui/screens/measure/measure_transport_bar.h"
#include "ui/shell/eeg_screen_routes.h"

class QScrollArea;
class QVBoxLayout;

namespace sm {

class BandPowerCard;
class EegBleController;
class HeadMotionCard;
class ImuDisplayStore;
struct EegAnalysisSnapshot;
class SmSettingsStore;
class SmWidthWatcher;

enum class MeasureCardsFit { scrolled, bandPowerFills, electrodeFills };

class EegMeasureScreen : public QWidget {
  Q_OBJECT
 public:
  EegMeasureScreen(EegScreenArgs args, QWidget* parent = nullptr);
  ~EegMeasureScreen() override;
  EegMeasureScreen(const EegMeasureScreen&) = delete;
  EegMeasureScreen& operator=(const EegMeasureScreen&) = delete;

  // The handlers behind the transport bar and the shortcuts.
  Future<void> startRecording();
  Future<void> stopMeasurement();
  Future<void> togglePreview();
  void togglePause();
  Future<void> openMarkerDialog();
  void addMarker(const QString& label);
  void toggleAnalysis();
  void selectMode(EegSessionMode mode);
  // Handles one key as the page's shortcuts do; true when it was one of them.
  bool handleShortcutKey(const QKeyEvent& event);

  bool paused() const { return paused_; }
  bool analysisVisible() const { return analysisVisible_; }
  MeasureTransportOptions transportOptions();
  // The configuration the lanes, cards and analysis follow now (none: all eight channels).
  std::optional<EegChannelConfiguration> layoutConfiguration() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  EegSessionController* session() const;
  bool recording() const;
  bool sessionOwnsLayout() const;
  void scheduleRefresh();
  // A change the lanes must show soon (the toolbar, the IMU view switch): rebuilt in this pass
  // of the event loop.
  void scheduleLanes();
  // A change the lanes show at the next frame tick (new IMU metrics, contacts, session state):
  // coalesced into that tick's rebuild, or made within one frame interval when no tick comes.
  void markLanesDirty();
  void refresh();
  void refreshHeader();
  void refreshNotices();
  void refreshCards();
  void refreshTransport();
  // Both bars follow the navigation lock; remake: made again (a new language).
  void refreshBars(bool remake);
  void rebuildBody();
  void refreshLanes();
  QWidget* buildNotices(QWidget* parent);
  QWidget* buildLanesArea(QWidget* parent, bool phone);
  void chooseRange(double halfRangeMicrovolts);
  void toggleAutoPerChannel();
  void chooseDisplaySeconds(int seconds);
  void showToolbarState();
  QWidget* buildCards(QWidget* parent, bool phone);
  BandPowerCard* makeBandCard(std::shared_ptr<const EegAnalysisSnapshot> snapshot, QWidget* parent);
  void placeBodyInsets();
  std::vector<int> activeChannels() const;
  std::map<int, std::string> channelLabels() const;
  // The same of a layout already looked up (none: all eight channels, no labels).
  static std::vector<int> activeChannelsOf(const std::optional<EegChannelConfiguration>& layout);
  static std::map<int, std::string> channelLabelsOf(
      const std::optional<EegChannelConfiguration>& layout);
  Future<void> openRoute(EegScreenKind kind, std::optional<std::filesystem::path> selectPath);
  void showMessage(const QString& text, bool danger = false);
  bool onTop() const;

  EegScreenArgs args_;
  std::shared_ptr<EegBleController> controller_;
  std::shared_ptr<EegSessionDraft> draft_;
  std::shared_ptr<SmSettingsStore> settings_;
  std::unique_ptr<ImuDisplayStore> imuStore_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  bool paused_ = false;
  bool previewBusy_ = false;
  int displaySeconds_ = 10;
  double halfRangeMicrovolts_ = 100;
  bool autoPerChannel_ = false;
  ImuLaneView imuLaneView_ = ImuLaneView::magnitude;
  bool stopping_ = false;
  bool starting_ = false;
  TimerHandle completionTimer_;
  bool completionNoticeExpired_ = false;
  std::optional<EegSessionState> lastSessionState_;
  bool analysisVisible_ = false;

  EegTopBar* topBar_ = nullptr;
  QWidget* headerSlot_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* bodySlot_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* bottomSlot_ = nullptr;
  QWidget* bottom_ = nullptr;
  // Inside the body: the parts that change while it stands.
  QWidget* noticesSlot_ = nullptr;
  QWidget* notices_ = nullptr;
  QWidget* cardsSlot_ = nullptr;
  QWidget* cards_ = nullptr;
  QWidget* transportSlot_ = nullptr;
  QWidget* transport_ = nullptr;
  QWidget* lanesBox_ = nullptr;
  class MeasureLanes* lanes_ = nullptr;
  class MeasureToolbar* toolbar_ = nullptr;
  class MeasureAnalysisView* analysis_ = nullptr;
  bool builtPhone_ = false;
  bool builtAnalysis_ = false;
  bool bodyBuilt_ = false;
  MeasureCardsFit builtFit_{};
  bool lanesPending_ = false;
  SmWidthWatcher* watcher_ = nullptr;
  bool refreshPending_ = false;
  bool lanesDirty_ = false;
  TimerHandle lanesDirtyTimer_;

  // What the parts show now: a refresh touches a part only when its state differs from this.
  struct NoticesShown {
    EegBleStage stage = EegBleStage::idle;
    bool recording = false;
    bool starting = false;
    bool stopping = false;
    int attempt = 0;
    bool operator==(const NoticesShown&) const = default;
  };
  struct CardsShown {
    bool phone = false;
    MeasureCardsFit fit{};
    bool analysisVisible = false;
    std::vector<int> channels;
    std::map<int, std::string> labels;
    bool operator==(const CardsShown&) const = default;
  };
  std::optional<AppLanguage> shownLanguage_;
  std::optional<std::pair<QString, QString>> shownHeader_;  // title and eyebrow
  std::optional<NoticesShown> shownNotices_;
  std::optional<CardsShown> shownCards_;
  EegChannelContacts shownContacts_;
  std::shared_ptr<const EegAnalysisSnapshot> shownSnapshot_;
  bool topBarLocked_ = false;  // the top bar is made unlocked
  bool bottomBarLocked_ = false;
  ElectrodeStatusCard* electrodeCard_ = nullptr;
  HeadMotionCard* motionCard_ = nullptr;
  BandPowerCard* bandCard_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

// Phone lanes height: clamp(view height - 320, 360, 720), x 1.6 with the analysis view.
double measurePhoneLanesHeight(double viewHeight, bool analysisVisible);
// The side column's card arrangement for the height left for the cards.
MeasureCardsFit measureCardsFit(double cardsHeight);

}  // namespace sm
