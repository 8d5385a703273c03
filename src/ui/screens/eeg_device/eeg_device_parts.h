// The pieces the EEG device screen is made of: its themed buttons (an icon and a centred label
// that the button's state colours), the tile of one found headset, a numbered guide row and the
// busy indicator of a connect that has found no list yet. They hold no state of the flow: the
// screen builds them from the controller's state and tells them when it changes.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "bluetooth/ble_client.h"
#include "l10n/app_l10n.h"
#include "ui/kit/serme_icons.h"

class QBoxLayout;
class QLabel;
class QTimer;

namespace sm {

class SermeButtonLabel;

// A tile lays its icon, texts and button in one row from this width, else the button below.
inline constexpr int kEegDeviceTileRowMinWidth = 460;

enum class DeviceScreenButtonVariant { filled, outlined };

// A push button of the panel kit's theme with an icon before a SermeButtonLabel; the icon takes
// the button's foreground for its state, as the label does.
class DeviceScreenButton : public QPushButton {
  Q_OBJECT
 public:
  DeviceScreenButton(const QString& key, DeviceScreenButtonVariant variant,
                     QWidget* parent = nullptr);
  void setContent(SermeIcon icon, const QString& text);
  // The shown label (the button's own text stays empty; the label draws it).
  QString label() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void paintIcon();
  DeviceScreenButtonVariant variant_;
  SermeIcon icon_ = SermeIcon::radar;
  QLabel* iconView_;
  SermeButtonLabel* text_;
};

// The name a found headset is shown with, and its second line: the id, " · RSSI " and the
// signal strength ("-" when there is none).
QString eegDeviceTileName(const BleDiscoveredDevice& device, const AppL10n& l10n);
QString eegDeviceTileDetail(const BleDiscoveredDevice& device);

class EegDeviceTile : public QFrame {
  Q_OBJECT
 public:
  EegDeviceTile(const BleDiscoveredDevice& device, const AppL10n& l10n,
                std::function<void()> onConnect, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  DeviceScreenButton* connectButton() const { return button_; }
  bool buttonBesideTexts() const { return beside_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void arrange(bool beside);
  const AppL10n& l10n_;
  bool busy_ = false;
  bool beside_ = true;
  QBoxLayout* layout_;
  QWidget* identity_;  // icon and texts
  DeviceScreenButton* button_;
};

class EegGuideRow : public QWidget {
  Q_OBJECT
 public:
  EegGuideRow(const QString& number, SermeIcon icon, const QString& title, const QString& body,
              QWidget* parent = nullptr);
};

// A turning arc, shown while a connect runs and no device is listed.
class EegBusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit EegBusyIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int angle_ = 0;
  QTimer* turn_;
};

}  // namespace sm
