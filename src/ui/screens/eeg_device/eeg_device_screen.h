// EegDeviceScreen: the first page of the EEG flow. It scans for headsets, lists what the scan
// found (strongest signal first, as the controller orders them), connects the one the operator
// picks and then opens the prepare screen above itself, awaited until that screen closes.
//
// Ownership: the screen borrows the EegBleController registered in the service registry, or,
// when none is, builds one from the collaborators it is given and registers it. An owned
// controller lives exactly as long as the screen: closing the screen starts the controller's
// shutdown without waiting for it and removes it from the registry if it is still the one
// registered there. A borrowed one is left untouched. The screen also makes the one session
// draft that every prepare and measure screen opened from here shares.
//
// State: two flags, scanning and connecting, keep a second scan or connect from starting. The
// scanning flag is held for kEegScanningFlagHold after each scan request (the scan button reads
// "Scanning…" meanwhile, and for the whole scan through the controller's stage); its timer does
// nothing once the screen is gone. The connecting flag stays set while the prepare screen, and
// whatever it opens, is on the stack. A result that arrives after the screen was closed is
// dropped without a message; failures are shown in the screen's own message area.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/session/eeg_session_draft.h"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace sm {

class DeviceScreenButton;
class EegDeviceTile;
class SmMessenger;

using namespace std::chrono_literals;

// How long the scan button stays busy after a scan request returns.
inline constexpr Micros kEegScanningFlagHold = 4s;
// The panels stand side by side from this body width, device and guide panel as 7 : 4.
inline constexpr int kEegDeviceSideBySideMinWidth = 980;
inline constexpr int kEegDeviceMaxContentWidth = 1220;

class EegDeviceScreen : public QWidget {
  Q_OBJECT
 public:
  // The collaborators build the controller when none is registered (an empty language asks the
  // screen's own view language).
  explicit EegDeviceScreen(EegBleController::Collaborators collaborators,
                           QWidget* parent = nullptr);
  ~EegDeviceScreen() override;
  EegDeviceScreen(const EegDeviceScreen&) = delete;
  EegDeviceScreen& operator=(const EegDeviceScreen&) = delete;

  const std::shared_ptr<EegBleController>& controller() const { return controller_; }
  bool ownsController() const { return ownsController_; }
  const std::shared_ptr<EegSessionDraft>& draft() const { return draft_; }
  bool isScanning() const { return scanning_; }
  bool isConnecting() const { return connecting_; }
  SmMessenger* messenger() const { return messenger_; }
  bool panelsSideBySide() const { return sideBySide_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void refresh();
  void applyWidth();
  QWidget* makeDeviceBody(bool connectBusy);
  bool connectBusy() const;
  // True while the screen is on its navigator's stack (or in no navigator at all).
  bool isMounted() const;
  void showMessage(const QString& text);

  void startScan();
  void connectTo(const EegFoundDevice& device);
  void setScanning(bool scanning);
  void setConnecting(bool connecting);
  static Future<void> runScan(QPointer<EegDeviceScreen> screen,
                              std::shared_ptr<EegBleController> controller);
  static Future<void> runConnect(QPointer<EegDeviceScreen> screen,
                                 std::shared_ptr<EegBleController> controller,
                                 EegFoundDevice device);
  // Opens the prepare screen; completes when it is closed.
  Future<void> openPrepare();

  std::shared_ptr<EegBleController> controller_;
  bool ownsController_ = false;
  std::shared_ptr<EegSessionDraft> draft_ = std::make_shared<EegSessionDraft>();
  bool scanning_ = false;
  bool connecting_ = false;
  TimerHandle scanningHold_;
  std::vector<Subscription> watches_;

  // The view.
  bool built_ = false;
  bool sideBySide_ = false;
  QScrollArea* scroll_ = nullptr;
  QBoxLayout* panels_ = nullptr;
  QWidget* devicePanelHolder_ = nullptr;
  QWidget* guidePanelHolder_ = nullptr;
  QVBoxLayout* deviceBodyLayout_ = nullptr;
  QWidget* deviceBody_ = nullptr;
  DeviceScreenButton* scanButton_ = nullptr;
  std::vector<EegDeviceTile*> tiles_;
  DeviceScreenButton* scanAgainButton_ = nullptr;
  // What the device body shows now, so that it is rebuilt only when that changes.
  enum class BodyMode { none, progress, tiles, empty };
  BodyMode bodyMode_ = BodyMode::none;
  std::vector<EegFoundDevice> shownDevices_;
  SmMessenger* messenger_ = nullptr;
};

}  // namespace sm
