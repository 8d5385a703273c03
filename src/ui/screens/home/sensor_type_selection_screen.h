// The home screen: the operator picks the signal to measure (PPG and motion, or EEG) and the
// matching workflow opens above it. Its title row carries the language menu and the full-screen
// button. The layout is wide from 780 logical pixels of width (cards side by side with equal
// width and height) and stacked below. The screen keeps no state; only the language menu
// watches the locale controller.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "core/event_stream.h"
#include "ui/kit/serme_icons.h"
#include "ui/screens/home/sensor_flow_pages.h"

class QActionGroup;
class QBoxLayout;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace sm {

inline constexpr int kSelectionWideMinWidth = 780;
inline constexpr int kSelectionMaxContentWidth = 1280;
inline constexpr int kSignalCardMinHeight = 270;

// Pushes the first page of the sensor type's workflow on the nearest navigator; not awaited.
void openSensorFlow(QWidget* context, SensorType type);

class SignalCard : public QAbstractButton {
  Q_OBJECT
 public:
  struct Content {
    QString key;
    QString title;
    QString kicker;
    QString description;
    QColor accent;
    SermeIcon icon;
    QStringList pills;
    QString accessibleLabel;
  };
  explicit SignalCard(const Content& content, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor accent_;
  bool hovered_ = false;
};

class LanguageMenu : public QToolButton {
  Q_OBJECT
 public:
  explicit LanguageMenu(QWidget* parent = nullptr);
  QMenu* languageMenu() const { return menu_; }
  // "system", "ko" or "en": the value whose item carries the check mark.
  QString currentValue() const;

 private:
  void syncChecks();

  QMenu* menu_;
  QActionGroup* group_;
  Subscription localeChanges_;
};

class SensorTypeSelectionScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SensorTypeSelectionScreen(QWidget* parent = nullptr);
  bool isWide() const { return wide_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void applyWidth(int width);

  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QBoxLayout* cards_ = nullptr;
  bool wide_ = false;
  bool built_ = false;
};

}  // namespace sm
