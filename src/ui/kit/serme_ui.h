// The panel kit of the home, EEG device and PPG screens: app bar, page header, panel, pill,
// button label, empty state and the monitor-theme wrapper. Each component takes its colours from
// the theme in force around it (sermeThemeOf), so the same component reads correctly on the
// light theme and inside a dark monitor panel. The components own the child views handed to
// them (Qt parent ownership).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "ui/kit/serme_icons.h"
#include "ui/theme/serme_theme.h"

class QGridLayout;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace sm {

// The platform's text scale factor as the panel kit sees it (1 unless set).
double sermeTextScaleFactor();
void setSermeTextScaleFactor(double factor);

inline constexpr int kSermeAppBarHeight = 76;
inline constexpr int kSermeSubtitleMinWidth = 520;
inline constexpr double kSermeSubtitleMaxTextScale = 1.35;
inline constexpr int kSermePanelHeaderRowMinWidth = 520;

// One line of text cut with an ellipsis at the width it is given; it asks for no width of its
// own, so a long title never widens its bar (or the window around it).
class SermeElidedLine : public QLabel {
 public:
  SermeElidedLine(const QString& text, const QFont& font, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SermeAppBar : public QWidget {
  Q_OBJECT
 public:
  SermeAppBar(const QString& title, const QString& subtitle, QList<QWidget*> actions = {},
              QWidget* leading = nullptr, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool subtitleShown() const;
  // Without a leading view of its own the bar shows a back button (tooltip "Back") while it
  // sits on a page pushed above the home; pressing it pops that page.
  QToolButton* defaultBackButton() const { return defaultBack_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateSubtitle();
  void updateDefaultBack();
  QWidget* pushedPage() const;
  QLabel* title_;
  QLabel* subtitle_;
  QToolButton* defaultBack_ = nullptr;
  QWidget* defaultBackGap_ = nullptr;
};

class SermePageHeader : public QWidget {
  Q_OBJECT
 public:
  SermePageHeader(const QString& title, const QString& subtitle, const QString& eyebrow,
                  QWidget* parent = nullptr);
  QLabel* eyebrowLabel() const { return eyebrow_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void applyColors();
  QLabel* eyebrow_;
  QLabel* title_;
  QLabel* subtitle_;
};

enum class SermePanelTone { standard, tint, dark };

class SermePanel : public QFrame {
  Q_OBJECT
 public:
  SermePanel(const QString& title, QWidget* child, const QString& subtitle = {},
             QWidget* trailing = nullptr, SermePanelTone tone = SermePanelTone::standard,
             QWidget* parent = nullptr);
  SermePanelTone tone() const { return tone_; }
  bool isDarkPanel() const;
  bool isTinted() const;
  QColor backgroundColor() const;
  QColor borderColor() const;
  // True when the trailing view stands beside the title (header width of 520 or more).
  bool trailingBesideTitle() const { return trailingBeside_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void placeTrailing(bool beside);
  void applyColors();
  SermePanelTone tone_;
  QLabel* title_;
  QLabel* subtitle_ = nullptr;
  QWidget* titleColumn_;
  QPointer<QWidget> trailing_;
  QGridLayout* header_;
  bool trailingBeside_ = true;
};

class SermePill : public QWidget {
  Q_OBJECT
 public:
  SermePill(const QString& label, const QColor& color, QWidget* parent = nullptr);
  QString label() const { return label_; }
  QColor color() const { return color_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QColor color_;
};

class SermeButtonLabel : public QLabel {
  Q_OBJECT
 public:
  explicit SermeButtonLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SermeEmptyState : public QWidget {
  Q_OBJECT
 public:
  SermeEmptyState(SermeIcon icon, const QString& title, const QString& message, QWidget* action,
                  QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void applyColors();
  SermeIcon icon_;
  QLabel* disc_;
  QLabel* title_;
  QLabel* message_;
};

// Applies the data theme to its child.
class SermeMonitorTheme : public QWidget {
  Q_OBJECT
 public:
  explicit SermeMonitorTheme(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace sm
