// The prepare step of an EEG session: the channel layout, the participant data and seven checks
// before a recording, between the device screen and the measure screen. It borrows the device
// controller (never shuts it down) and, while open, keeps the settings applied to it and the
// acquisition kept alive. The layout and participant data reach the shared session draft only
// when the operator chooses a step; leaving with Back keeps the draft as it was.
#pragma once

#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_stream.h"
#include "features/eeg/configuration/eeg_channel_preset.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/screens/prepare/prepare_checks.h"
#include "ui/screens/prepare/prepare_layout_draft.h"
#include "ui/shell/eeg_screen_routes.h"

class QScrollArea;
class QVBoxLayout;

namespace sm {

class EegAcquisitionKeepAliveBinding;
class EegBleController;
class FileEegChannelPresetRepository;
class PrepareSessionInfoCard;
class SmSettingsBinding;
class SmSettingsStore;
class SmWidthWatcher;

class EegPrepareScreen : public QWidget {
  Q_OBJECT
 public:
  EegPrepareScreen(EegScreenArgs args, QWidget* parent = nullptr);
  ~EegPrepareScreen() override;
  EegPrepareScreen(const EegPrepareScreen&) = delete;
  EegPrepareScreen& operator=(const EegPrepareScreen&) = delete;

  // What the page shows now (tests and the whole-road drive read them).
  std::vector<PrepareCheck> checks() const;
  const PrepareLayoutDraft& layoutDraft() const { return layout_; }
  const std::optional<std::filesystem::path>& recordingDirectory() const { return folder_; }
  PrepareSessionInfoCard* sessionCard() const { return info_; }

  // The navigation of the top bar, the bottom bar, To Measure and the routes' results.
  void selectMode(EegSessionMode mode);
  void syncDraft();

  // Layout editing as the map, the badges and the preset choice call it.
  void toggleSite(EegElectrodePosition site);
  Future<void> pickChannel(EegElectrodePosition site);
  Future<void> applyPreset(std::string name);
  Future<void> savePreset();
  Future<void> loadPresets(std::optional<std::string> select = std::nullopt);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  void rebuildBody();
  void placeColumns();
  Future<void> resolveFolder();
  Future<void> openRoute(EegScreenKind kind);
  void showMessage(const QString& text);
  PrepareCheckInputs checkInputs() const;
  std::map<int, SmContactState> contactStates() const;
  bool streaming() const;

  EegScreenArgs args_;
  std::shared_ptr<EegBleController> controller_;
  std::shared_ptr<EegSessionDraft> draft_;
  std::shared_ptr<SmSettingsStore> settings_;
  std::shared_ptr<FileEegChannelPresetRepository> presets_;
  std::shared_ptr<SmSettingsBinding> binding_;
  std::unique_ptr<EegAcquisitionKeepAliveBinding> keepAlive_;
  PrepareLayoutDraft layout_;
  std::vector<EegChannelPreset> presetList_;
  std::optional<std::filesystem::path> folder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  EegTopBar* topBar_ = nullptr;
  QWidget* headerSlot_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* bodySlot_ = nullptr;
  QWidget* bottomSlot_ = nullptr;
  QWidget* actionBar_ = nullptr;
  QWidget* channelSlot_ = nullptr;
  QWidget* channelCard_ = nullptr;
  QWidget* checksSlot_ = nullptr;
  QWidget* checksCard_ = nullptr;
  QScrollArea* infoScroll_ = nullptr;
  QScrollArea* checksScroll_ = nullptr;
  PrepareSessionInfoCard* info_ = nullptr;
  SmWidthWatcher* watcher_ = nullptr;
  bool refreshPending_ = false;
  bool refreshWhenShown_ = false;  // a change came while the page lay under another
  std::vector<Subscription> subscriptions_;
};

}  // namespace sm
