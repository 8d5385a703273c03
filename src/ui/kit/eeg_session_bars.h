// The frame that the EEG session pages (prepare, measure, review, settings, analysis method)
// share: the four session steps, the top bar with its optional back button and the step tabs at
// desktop width, the step bar at the bottom below it, the navigation lock that refuses back and
// step changes while a recording runs (one notice, never a queue of them), and the status line
// under the page header (headset and link dot, battery, IMU problem).
// The bars hold no state of their own: their page hands in new options when its step or lock
// changes. Both follow the window across the desktop width on their own.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/event_stream.h"
#include "features/device/power_status.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/eeg/controller/eeg_device_scanner.h"
#include "features/imu/protocol/imu_device_info.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_nav.h"
#include "ui/kit/sm_pressable.h"

class QVBoxLayout;

namespace sm {

class EegBleController;
class SmBottomNav;
class SmSettingsStore;
class SmStatusLine;
class SmTopBar;
class SmWidthWatcher;

// The session steps in tab order; a step's index is its tab index.
enum class EegSessionMode { prepare, measure, review, settings };
inline constexpr int kEegSessionModeCount = 4;
inline int eegSessionModeIndex(EegSessionMode mode) {
  return static_cast<int>(mode);
}
std::optional<EegSessionMode> eegSessionModeAt(int index);

QList<SmNavItem> eegNavItems(const AppL10n& l10n);
QString eegNavLockedMessage(const AppL10n& l10n);
// Shows the navigation-locked notice on the page that holds the widget, replacing the message
// showing; does nothing outside an EEG page.
void eegShowNavLocked(const QWidget* context);

struct EegTopBarOptions {
  SmAction onBack;  // none: no back button
  QString backLabel;
  EegSessionMode mode = EegSessionMode::prepare;
  std::function<void(EegSessionMode)> onModeSelected;  // none: the tabs show but do nothing
  bool navLocked = false;
};

class EegTopBar : public QWidget {
  Q_OBJECT
 public:
  explicit EegTopBar(EegTopBarOptions options, QWidget* parent = nullptr);
  void setOptions(EegTopBarOptions options);
  const EegTopBarOptions& options() const { return options_; }
  SmTopBar* bar() const { return bar_; }
  SmNavTabs* tabs() const;  // none below desktop width

 private:
  void rebuild();
  EegTopBarOptions options_;
  QVBoxLayout* layout_;
  SmTopBar* bar_ = nullptr;
  SmWidthWatcher* watcher_;
};

struct EegBottomBarOptions {
  EegSessionMode mode = EegSessionMode::prepare;
  std::function<void(EegSessionMode)> onModeSelected;
  bool navLocked = false;
};

// An empty box of no height at desktop width; below it the step bar ("eeg-bottom-nav").
class EegBottomBar : public QWidget {
  Q_OBJECT
 public:
  explicit EegBottomBar(EegBottomBarOptions options, QWidget* parent = nullptr);
  void setOptions(EegBottomBarOptions options);
  SmBottomNav* nav() const { return nav_; }

 private:
  void rebuild();
  EegBottomBarOptions options_;
  QVBoxLayout* layout_;
  SmBottomNav* nav_ = nullptr;
  SmWidthWatcher* watcher_;
};

// Whether the headset reports a usable IMU: none before any report.
enum class EegImuState { none, error, ok };
EegImuState eegImuStateOf(const std::optional<ImuDeviceInfo>& info);
QString eegImuProblemLabel(const ImuDeviceInfo& info, const AppL10n& l10n);

// What the status line reads. `owner` keeps the observables alive (the controller).
struct EegSessionStatusSources {
  std::shared_ptr<const void> owner;
  const Observable<std::optional<EegFoundDevice>>* selectedDevice = nullptr;
  const Observable<EegBleStage>* stage = nullptr;
  const Observable<std::optional<ImuDeviceInfo>>* imuInfo = nullptr;
  const Observable<std::optional<PowerStatus>>* powerStatus = nullptr;

  static EegSessionStatusSources of(const std::shared_ptr<EegBleController>& controller);
};

// The headset's name ("No device" without one) with a teal dot while the link is up, red when
// it is not; the battery against the settings' thresholds; "IMU" with its problem when the
// headset reports one. Rebuilt on every change of what it reads and of the settings.
class EegSessionStatusLine : public QWidget {
  Q_OBJECT
 public:
  EegSessionStatusLine(const std::shared_ptr<EegBleController>& controller,
                       std::shared_ptr<SmSettingsStore> settings, QWidget* parent = nullptr);
  EegSessionStatusLine(EegSessionStatusSources sources, std::shared_ptr<SmSettingsStore> settings,
                       QWidget* parent = nullptr);
  ~EegSessionStatusLine() override;
  EegSessionStatusLine(const EegSessionStatusLine&) = delete;
  EegSessionStatusLine& operator=(const EegSessionStatusLine&) = delete;

  SmStatusLine* line() const { return line_; }
  // The device label and whether the link counts as up, as the line shows them.
  QString deviceLabel() const;
  bool linkUp() const;

 private:
  void rebuild();
  EegSessionStatusSources sources_;
  std::shared_ptr<SmSettingsStore> settings_;
  QVBoxLayout* layout_;
  SmStatusLine* line_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace sm
