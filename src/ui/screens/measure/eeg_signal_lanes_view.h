// The signal lanes as the measure screen places them: a column of row headers on the left (one
// per EEG lane with its contact ring, the two IMU lanes with their view switch, the marker
// track) and the canvas on the right, both laid out from one MeasureLaneLayout so every row edge
// agrees. The screen hands in a new bundle on every rebuild; the canvas repaints for a different
// bundle object and the headers are made again only when the rows themselves change.
//
// Lanes fill the height the view is given and never get thinner than 28 px; the rows are then
// taller than the view, which clips them (its parent may scroll it by its contentHeight()).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "l10n/app_l10n.h"
#include "ui/kit/sm_pressable.h"
#include "ui/screens/measure/eeg_signal_lanes_painter.h"

namespace sm {

class SmTextLine;
class SmContactRing;

// Header widths the measure screen gives: phone width, and wider windows.
inline constexpr double kMeasureLaneHeaderWidthPhone = 76;
inline constexpr double kMeasureLaneHeaderWidth = 104;

class MeasureLanesCanvas : public QWidget {
  Q_OBJECT
 public:
  // Told after each completed paint of any canvas, with the bundle it showed: a hook for timing
  // tools (the measure screen's load program). The application never sets one.
  using PaintObserver = std::function<void(const MeasureLanesData&)>;
  static void setPaintObserver(PaintObserver observer);

  explicit MeasureLanesCanvas(QWidget* parent = nullptr);
  // Repaints only when the painter says so against the one before.
  void setPainter(MeasureLanesPainter painter);
  const std::optional<MeasureLanesPainter>& painter() const { return painter_; }
  int repaintRequests() const { return repaintRequests_; }
  // How often the ground under the frame was drawn afresh rather than taken from the cache.
  int groundPaints() const { return groundPaints_; }
  // How often the EEG rows under the traces were laid afresh.
  int underlayBuilds() const { return underlay_.builds(); }
  // How many frames went over what the frame before left in the window.
  int framesOverHeld() const { return underlay_.framesOverHeld(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the ground under the canvas depends on: it is drawn again only when one of these moves.
  struct GroundKey {
    QSize size;
    QSize shellSize;
    QPoint atShell;
    qreal devicePixelRatio = 0;
    QColor window;
    bool inShell = false;
    bool operator==(const GroundKey&) const = default;
  };
  const MeasureLanesGround& ground();
  // The parts of the canvas that views stacked above it may paint over: the later siblings of
  // the canvas and of each view it lies in, with the reach of their effects, and its children.
  QRegion overlaidPart() const;

  std::optional<MeasureLanesPainter> painter_;
  int repaintRequests_ = 0;
  int groundPaints_ = 0;
  GroundKey groundKey_;
  std::optional<MeasureLanesGround> ground_;
  MeasureLanesUnderlay underlay_;
};

// Channel number and ring over the label from 40 px of height; one line (label, ring) below it.
class EegLaneHeader : public QWidget {
  Q_OBJECT
 public:
  EegLaneHeader(const MeasureLane& lane, const AppL10n& l10n, QWidget* parent = nullptr);
  bool showsTwoLines() const;
  SmTextLine* labelLine() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SmTextLine* channel_;
  SmTextLine* label_;
  SmContactRing* ring_;
};

// The view switch of an IMU lane: "Magnitude · x y z · unit" scaled down to fit, the selected
// view in bold ink.
class ImuViewSwitch : public SmPressable {
  Q_OBJECT
 public:
  ImuViewSwitch(QString magnitudeWord, QString unit, bool axesSelected, SmAction onToggle,
                QWidget* parent = nullptr);
  bool axesSelected() const { return axesSelected_; }
  // The line as shown at the current width (the unit only from 96 px).
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString magnitudeWord_;
  QString unit_;
  bool axesSelected_;
};

class ImuLaneHeader : public QWidget {
  Q_OBJECT
 public:
  ImuLaneHeader(const QString& title, const QString& subtitle, bool axesSelected, SmAction onToggle,
                const AppL10n& l10n, QWidget* parent = nullptr);
  ImuViewSwitch* viewSwitch() const { return switch_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SmTextLine* title_;
  ImuViewSwitch* switch_;
};

class MarkerTrackHeader : public QWidget {
  Q_OBJECT
 public:
  explicit MarkerTrackHeader(const AppL10n& l10n, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SmTextLine* word_;
};

class MeasureLanes : public QWidget {
  Q_OBJECT
 public:
  MeasureLanes(const AppL10n& l10n, SmAction onToggleImuView, double headerWidth,
               QWidget* parent = nullptr);

  void setData(std::shared_ptr<const MeasureLanesData> data);
  void setHeaderWidth(double headerWidth);
  const std::shared_ptr<const MeasureLanesData>& data() const { return data_; }
  const MeasureLaneLayout& laneLayout() const { return layout_; }
  // The rows' full height (at least the view's own when lanes can fill it).
  int contentHeight() const;
  MeasureLanesCanvas* canvas() const { return canvas_; }
  QWidget* headerColumn() const { return headers_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildHeaders();
  void relayout();
  // The header column, its rows and the canvas, from layout_.
  void placeRows();

  const AppL10n& l10n_;
  // The canvas's words, made once: every new bundle hands them to the painter.
  QString pausedLabel_;
  QString nowLabel_;
  SmAction onToggleImuView_;
  double headerWidth_;
  std::shared_ptr<const MeasureLanesData> data_;
  MeasureLaneLayout layout_;
  QWidget* headers_;
  MeasureLanesCanvas* canvas_;
  // What the headers were made for: rebuilt only when one of these changes.
  std::vector<MeasureLane> headerLanes_;
  std::optional<bool> headerImuVisible_;
  std::optional<ImuLaneView> headerImuView_;
  // What the rows were last placed for: a new bundle with the same rows moves nothing.
  struct Placement {
    MeasureLaneLayout layout;
    int headerWidth = 0;
    QSize size;
    bool operator==(const Placement&) const = default;
  };
  std::optional<Placement> placed_;
};

}  // namespace sm
