// BleDeviceScreenNew: the first page of the PPG path. It takes the registered PPG device
// controller (registering a new one when there is none), scans for candidate sensors, connects
// the chosen one, waits until it takes commands and then pushes the measure screen with the same
// controller on top of itself. Built from the panel kit on the light theme; its texts are those of
// the language it is built in.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/ppg/ppg_ble_controller.h"
#include "l10n/app_l10n.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sm {

class SmMessenger;

inline constexpr Micros kPpgScanButtonHold = std::chrono::seconds(4);
inline constexpr int kPpgConnectWideLayoutWidth = 980;
inline constexpr int kPpgTileRowMinWidth = 460;

// A found device in the list: icon, name, id and signal, and its Connect button.
class PpgDeviceTile : public QWidget {
  Q_OBJECT
 public:
  PpgDeviceTile(const AppL10n& l10n, const PpgFoundDevice& device, bool busy,
                QWidget* parent = nullptr);
  QPushButton* connectButton() const { return button_; }
  QLabel* nameLabel() const { return name_; }
  bool buttonBesideTexts() const { return beside_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 Q_SIGNALS:
  void connectRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(int width);
  QBoxLayout* row_;
  QLabel* name_;
  QPushButton* button_;
  bool beside_ = true;
};

class BleDeviceScreenNew : public QWidget {
  Q_OBJECT
 public:
  explicit BleDeviceScreenNew(const AppL10n& l10n, QWidget* parent = nullptr);
  ~BleDeviceScreenNew() override;

  const std::shared_ptr<BleController>& controller() const { return controller_; }
  bool scanning() const { return scanning_; }
  bool connecting() const { return connecting_; }
  QPushButton* scanButton() const { return scanButton_; }
  std::vector<PpgDeviceTile*> tiles() const { return tiles_; }
  bool panelsSideBySide() const { return sideBySide_; }
  SmMessenger* messenger() const { return messenger_; }

  void startScan();
  void connectTo(const PpgFoundDevice& device);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend Future<void> runPpgScan(QPointer<BleDeviceScreenNew> screen);
  friend Future<void> runPpgConnect(QPointer<BleDeviceScreenNew> screen, PpgFoundDevice device);

  QWidget* buildDevicePanel();
  QWidget* buildGuidePanel();
  void refreshDeviceList();
  void refreshScanButton();
  void setScanning(bool scanning);
  void setConnecting(bool connecting);
  void showMessage(const QString& text);
  void placePanels();

  const AppL10n& l10n_;
  std::shared_ptr<BleController> controller_;
  bool scanning_ = false;
  bool connecting_ = false;
  bool sideBySide_ = false;
  QPushButton* scanButton_ = nullptr;
  QWidget* listArea_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::vector<PpgDeviceTile*> tiles_;
  QWidget* panels_ = nullptr;
  QBoxLayout* panelsLayout_ = nullptr;
  QWidget* devicePanel_ = nullptr;
  QWidget* guidePanel_ = nullptr;
  SmMessenger* messenger_ = nullptr;
  TimerHandle scanHold_;
  Subscription devicesSub_;
  Subscription statusSub_;
};

}  // namespace sm
