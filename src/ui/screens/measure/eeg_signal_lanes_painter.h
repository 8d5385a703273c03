// The canvas of the signal lanes: one bundle painted with QPainter straight from the frame's
// per-column arrays. From the top: one lane per EEG channel with the min/max envelope of each
// column (a column without samples, and a column holding a break, starts a new stroke), while the
// IMU streams an accelerometer and a gyroscope lane (magnitudes against the motion thresholds, or
// the three axes), the marker track with chips that never overlap, and the time axis. Motion
// intervals lie under the lanes and the "now" edge closes the window on the right.
//
// MeasureLaneLayout is shared by the header column and the painter, so both agree on every row
// edge. The window is fixed at 250 samples per second here.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/screens/measure/eeg_signal_lanes_model.h"
#include "ui/screens/measure/eeg_signal_lanes_raster.h"

class QPaintDevice;
class QPainter;

namespace sm {

struct MeasureLaneLayout {
  static constexpr double kImuLaneHeight = 52;
  static constexpr double kMarkerTrackHeight = 34;
  static constexpr double kAxisHeight = 24;
  static constexpr double kMinEegLaneHeight = 28;

  int eegLaneCount = 0;
  int imuLaneCount = 0;  // 2 while the IMU lanes show, else 0
  double eegLaneHeight = 0;

  // Lanes fill the offered height but never get thinner than 28 px (the rows are then taller
  // than the height offered, and the parent clips or scrolls them).
  static MeasureLaneLayout forHeight(const MeasureLanesData& data, double offeredHeight);

  double imuLaneTop(int lane) const { return eegLaneCount * eegLaneHeight + lane * kImuLaneHeight; }
  double markerTrackTop() const { return imuLaneTop(imuLaneCount); }
  double axisTop() const { return markerTrackTop() + kMarkerTrackHeight; }
  double totalHeight() const { return axisTop() + kAxisHeight; }
  bool operator==(const MeasureLaneLayout&) const = default;
};

// The window labels of the time axis: "−10 s" at the start, "−5 s" in the middle (an odd window
// gives a half: "−2.5 s").
QString measureAxisStartLabel(int displaySeconds);
QString measureAxisMiddleLabel(int displaySeconds);

// The half range G in microvolts that fills a lane: with auto scale 1.05 x the largest absolute
// extreme over the occupied columns, at least 1 µV; otherwise the fixed half range.
double measureLaneHalfRange(const MeasureLanesData& data, int channel);

// Where a marker's line and chip go on a canvas whose window is w wide. A chip is drawn only when
// it begins at least 4 px after the end of the last drawn chip; its line stays either way.
struct MeasureMarkerChip {
  std::size_t mark = 0;  // index into the bundle's markers
  double x = 0;          // the mark's position
  double left = 0;       // the chip's left edge, moved left to end at w
  double width = 0;
  bool drawn = false;
};
std::vector<MeasureMarkerChip> placeMeasureMarkerChips(
    const MeasureLanesData& data, double windowWidth,
    const std::function<double(const MeasureMarkerMark&)>& chipWidth);

// What lies under the lanes: one opaque colour but where the shell's discs reach under the
// canvas: those boxes (canvas coordinates) are laid from a picture, the rest is a plain fill.
struct MeasureLanesGround {
  QColor color;
  QRegion marks;
  QImage picture;  // covers the marks' bounding box, whose corner is pictureAt
  QPoint pictureAt;

  // The plain fill over `plain` (less the marks), and the marks whole.
  void lay(QPainter& painter, const QRegion& plain) const;
};

// The whole canvas as the painter lays it under what moves (the ground with its marks, the lane
// separators, the time grid, the EEG lanes' centre lines, the IMU lanes' white with the axes
// view's centre lines, and the time axis with its labels), in device pixels, kept from frame to
// frame while what it depends on holds. The canvas keeps one beside its ground.
//
// It also keeps what the image the last frame went into (the window's backing store, which keeps
// its pixels between paints) holds beyond the underlay, so that the next frame into the same
// image rewrites only what it draws and what the last one drew: most rows show nothing but the
// underlay from frame to frame.
class MeasureLanesUnderlay {
 public:
  // How often the rows were laid afresh.
  int builds() const { return builds_; }
  // The parts of the canvas (logical) that views stacked above it paint over after each of its
  // frames: each frame writes them whole, as those views may have left anything there.
  void setOverlaid(QRegion overlaid) { overlaid_ = std::move(overlaid); }
  // The device that keeps its pixels from one paint to the next (the window's backing store
  // where the window is opaque: one with an alpha channel is cleared before each paint). Only
  // frames into it are written over what the last one left; none by default.
  void setKeptDevice(const QPaintDevice* device) { keptDevice_ = device; }
  // Forgets what the image holds: the next frame writes every pixel (for when something else
  // may have drawn where the canvas lies).
  void forgetHeld() { heldTarget_.reset(); }
  // How many frames went over what the frame before left in the image.
  int framesOverHeld() const { return framesOverHeld_; }

 private:
  friend class MeasureLanesPainter;
  struct Key {
    QSizeF size;
    double ratio = 0;
    QImage::Format format = QImage::Format_Invalid;
    QRgb ground = 0;
    QRegion marks;
    qint64 picture = 0;
    QPoint pictureAt;
    int eegLanes = 0;
    int imuLanes = 0;
    double laneHeight = 0;
    int displaySeconds = 0;
    ImuLaneView imuView = ImuLaneView::magnitude;
    // The axis row.
    bool paused = false;
    QString nowText;
    QFont axisFont;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  TraceUnderlay rows_;
  int builds_ = 0;
  // The image the last frame was written into over these rows, and what it holds.
  std::optional<TraceTarget> heldTarget_;
  int heldBuilds_ = 0;
  TraceHeldRows held_;
  QRegion overlaid_;
  const QPaintDevice* keptDevice_ = nullptr;
  int framesOverHeld_ = 0;
};

class MeasureLanesPainter {
 public:
  MeasureLanesPainter(std::shared_ptr<const MeasureLanesData> data, MeasureLaneLayout layout,
                      QString pausedLabel, QString nowLabel);

  // With a ground, lays it first; the IMU lanes are filled white over it, so it is left out
  // beneath them. With an underlay as well, the frame is written over the underlay where that
  // gives the same pixels (straight into an image that takes the canvas in whole device pixels,
  // no motion band in the window, the IMU traces inside their lanes): the EEG rows in one pass
  // with their traces blended over it, the rows below copied from it (it is laid again when it
  // no longer fits the frame), and then the IMU traces, the marks and the now bar over them.
  void paint(QPainter& painter, QSizeF size, const MeasureLanesGround* ground = nullptr,
             MeasureLanesUnderlay* underlay = nullptr) const;
  // A different bundle object, lane height or label repaints.
  bool shouldRepaint(const MeasureLanesPainter& previous) const;

  const std::shared_ptr<const MeasureLanesData>& data() const { return data_; }
  const MeasureLaneLayout& layout() const { return layout_; }

 private:
  void paintBackgrounds(QPainter& painter, double fullWidth) const;
  void paintTimeGrid(QPainter& painter, double w) const;
  void paintMotionBands(QPainter& painter, double w) const;
  // With an underlay, the EEG rows in one pass over it (the centre lines are in it), which also
  // writes the rows below from it, where `held` says they may differ from it (all of them
  // without). False where they could not be written over it.
  bool paintEegLanes(QPainter& painter, double w, const TraceUnderlay* underlay,
                     TraceHeldRows* held) const;
  // How an IMU lane places its values, none where it has nothing to scale against.
  struct ImuLaneScale {
    double base = 0;       // where a value of 0 lies
    double scale = 0;      // px per unit
    double reference = 0;  // the line under the traces: the threshold's, or the centre
    bool inLane = true;    // whether that line and every point lie inside the lane
  };
  using ImuLaneScales = std::array<std::optional<ImuLaneScale>, 2>;
  ImuLaneScales imuLaneScales() const;
  // Whether the frame can be written over an underlay.
  bool fusesRows(QPainter& painter, double w, const MeasureLanesGround& ground,
                 const ImuLaneScales& imu) const;
  void paintCentreLine(QPainter& painter, double w, int lane) const;
  // Where the ground is laid: all but under the IMU lanes.
  QRegion groundRegion(QSizeF size) const;
  // The underlay fitting this frame, laid again where it does not.
  const TraceUnderlay& underlayFor(QPainter& painter, QSizeF size, const MeasureLanesGround& ground,
                                   MeasureLanesUnderlay& underlay) const;
  // The threshold's dashes, or the axes view's centre line; with `held`, held there (as what
  // the functions below draw).
  void paintImuReference(QPainter& painter, double w, const ImuLaneScale& scale,
                         TraceHeldRows* held = nullptr) const;
  // With `referenceLaid`, the centre lines of the axes view are taken as laid already.
  void paintImuLanes(QPainter& painter, double w, const ImuLaneScales& scales, bool referenceLaid,
                     TraceHeldRows* held) const;
  void paintMarkers(QPainter& painter, double w, TraceHeldRows* held) const;
  // What the image the frame goes into holds over the underlay, none where the frame cannot
  // rely on it (every row is then written whole).
  TraceHeldRows* heldRowsFor(QPainter& painter, MeasureLanesUnderlay& underlay) const;
  void paintAxis(QPainter& painter, double w) const;
  double xOf(double timelinePosition, double w) const;

  std::shared_ptr<const MeasureLanesData> data_;
  MeasureLaneLayout layout_;
  QString pausedLabel_;
  QString nowLabel_;
};

}  // namespace sm
