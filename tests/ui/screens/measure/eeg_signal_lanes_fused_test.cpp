// The frame written over a kept underlay (the EEG rows in one pass, the rows below copied, the
// IMU traces, marks and now bar over them) must give the pixels of the frame painted step by step
// (ground, grid, centre lines, then one trace after another, the marks and the axis), and the
// underlay must be laid again whenever something it shows changes.
#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>

#include "ui/screens/measure/eeg_signal_lanes_painter.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"

namespace sm {
namespace {

constexpr int kWidth = 420;

struct FusedCase {
  const char* name;
  double ratio = 1;
  double offeredHeight = 613;  // (613 - 162) / 8: lanes 56.375 px high
  bool imu = true;
  bool autoScale = false;
  bool marks = false;
  QRect clip;  // logical; none paints the whole canvas
  int columns = kWidth * 3 / 4;
  bool paused = false;
  bool band = false;
  QPoint offset;  // where the canvas lies in the image (logical)
  ImuLaneView imuView = ImuLaneView::magnitude;
  bool loud = false;  // magnitudes far over the thresholds, which move their dashed lines
  double accelThreshold = 120;
  int width = kWidth;
  QString pausedLabel = QStringLiteral("Pause");
  QString nowLabel = QStringLiteral("Now");
};

// Ramps far beyond the lanes' range, so that every lane is inked up to both of its edges (two
// lanes inking the same row would show), with gap columns, an empty column and marks.
std::shared_ptr<const MeasureLanesData> fusedData(const FusedCase& c) {
  auto frame = std::make_shared<EegWaveformFrame>();
  frame->columnCount = c.columns;
  frame->displaySeconds = 10;
  frame->startTimelineIndex = 0;
  frame->endTimelineIndex = 2499;
  for (int m = 0; m < c.columns; ++m) {
    if (m != c.columns / 2) frame->occupiedColumns.push_back(m);
  }
  frame->gapColumns = {c.columns / 3, 2 * c.columns / 3};
  for (int ch = 0; ch < kEegChannelCount; ++ch) {
    auto& channel = frame->channels[static_cast<std::size_t>(ch)];
    for (int m = 0; m < c.columns; ++m) {
      const double v = ch == 3 ? 30 * std::sin(m * 0.2) : ((m * (ch + 3) * 7) % 40 - 20) * 12.5;
      channel.minimums.push_back(v - 6);
      channel.maximums.push_back(v + 6);
    }
  }
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = frame;
  for (int ch = 0; ch < kEegChannelCount; ++ch)
    data->lanes.push_back({ch, "CH" + std::to_string(ch + 1), SmContactState::stable});
  data->autoPerChannel = c.autoScale;
  data->paused = c.paused;
  data->imuVisible = c.imu;
  data->imuView = c.imuView;
  data->accelThresholdMilliG = c.accelThreshold;
  data->gyroThresholdDps = 25;
  // Every fourth point skipped in the second half: links too wide for the raster, drawn as lines.
  for (int k = 0; k < 400; ++k) {
    if (k > 200 && k % 4 == 0) continue;
    const double swing = c.loud ? 9 : 1;
    data->imuPoints.push_back(
        {k * 6.25, MotionMetrics{.imuIndex = static_cast<std::uint32_t>(k),
                                 .accelMagnitudeMilliG = swing * (40.0 + 30 * (k % 5)),
                                 .gyroMagnitudeDps = swing * (10.0 + 3 * (k % 7)),
                                 .accelXG = 0.8 * std::sin(k * 0.05),
                                 .accelYG = swing * 0.2 * std::cos(k * 0.11),
                                 .accelZG = 0.97,
                                 .gyroXDps = swing * 40 * std::sin(k * 0.07),
                                 .gyroYDps = 5,
                                 .gyroZDps = -30 * std::cos(k * 0.03)}});
  }
  data->markers = {
      {400, "Eyes closed", false}, {1200, "Motion · auto", true}, {2300, "Task", false}};
  if (c.band) data->motionBands = {{1000, 1400}};
  return data;
}

MeasureLanesGround groundFor(QSize logical, double ratio, bool marks, QColor color) {
  MeasureLanesGround ground{.color = color};
  if (!marks) return ground;
  // Discs reaching under the first lanes at the right and the middle ones at the left.
  ground.marks = QRegion(QRect(300, 0, 120, 230)) + QRect(0, 150, 90, 85);
  ground.marks &= QRect(QPoint(0, 0), logical);
  const QRect box = ground.marks.boundingRect();
  ground.pictureAt = box.topLeft();
  ground.picture = QImage(box.size() * ratio, QImage::Format_RGB32);
  ground.picture.setDevicePixelRatio(ratio);
  for (int y = 0; y < ground.picture.height(); ++y) {
    for (int x = 0; x < ground.picture.width(); ++x)
      ground.picture.setPixel(x, y, qRgb(x % 256, (3 * y) % 256, (x * y) % 256));
  }
  return ground;
}

// One frame on an image filled with a colour nothing paints, through the one pass over the EEG
// rows when an underlay is given.
QImage frameOf(const MeasureLanesPainter& lanes, QSize logical, double ratio, QPoint offset,
               const QRect& clip, const MeasureLanesGround& ground,
               MeasureLanesUnderlay* underlay) {
  QImage image((logical + QSize(offset.x(), offset.y())) * ratio,
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(qRgb(0x12, 0x34, 0x56));
  // Held to the canvas (or the part repainted) as a widget's painter is.
  const QRect logicalClip = clip.isEmpty() ? QRect(QPoint(0, 0), logical) : clip;
  image.paintEngine()->setSystemClip(
      QRegion(QRect((logicalClip.topLeft() + offset) * ratio, logicalClip.size() * ratio)));
  QPainter painter(&image);
  painter.translate(offset);
  lanes.paint(painter, QSizeF(logical), &ground, underlay);
  painter.end();
  return image;
}

int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) differing += p[x] != q[x] ? 1 : 0;
  }
  return differing;
}

TEST(MeasureLanesFused, GivesTheStepByStepFramesPixels) {
  const FusedCase cases[] = {
      {.name = "fractional lanes"},
      {.name = "fractional lanes, ratio 2", .ratio = 2},
      {.name = "fractional lanes, ratio 1.5", .ratio = 1.5, .offeredHeight = 601},
      {.name = "without IMU lanes, ratio 2", .ratio = 2, .offeredHeight = 587, .imu = false},
      {.name = "whole lanes, auto scale, paused",
       .offeredHeight = 642,
       .autoScale = true,
       .paused = true},
      {.name = "ground marks under the lanes", .marks = true},
      {.name = "ground marks, ratio 2", .ratio = 2, .offeredHeight = 601, .marks = true},
      {.name = "part of the canvas", .clip = QRect(50, 40, 200, 300)},
      {.name = "part of the canvas over marks, ratio 2",
       .ratio = 2,
       .marks = true,
       .clip = QRect(13, 101, 157, 180)},
      {.name = "part of the canvas below the lanes", .clip = QRect(0, 470, 420, 100)},
      {.name = "sparse columns", .columns = kWidth / 4},
      {.name = "no columns", .columns = 0},
      {.name = "a motion band", .band = true},
      {.name = "at an offset in the image", .marks = true, .offset = QPoint(11, 7)},
      {.name = "axes view", .imuView = ImuLaneView::axes},
      {.name = "axes view, loud, marks, ratio 2",
       .ratio = 2,
       .marks = true,
       .imuView = ImuLaneView::axes,
       .loud = true},
      {.name = "axes view, paused, ratio 1.5",
       .ratio = 1.5,
       .offeredHeight = 601,
       .paused = true,
       .imuView = ImuLaneView::axes},
      {.name = "magnitudes over the thresholds", .loud = true},
      {.name = "magnitudes over the thresholds, ratio 2", .ratio = 2, .loud = true},
      {.name = "paused, Korean labels",
       .paused = true,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("지금")},
      {.name = "Korean labels, ratio 2",
       .ratio = 2,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("지금")},
      {.name = "another now label", .nowLabel = QStringLiteral("Live")},
      {.name = "part of the IMU lanes and the marker track, axes view, ratio 2",
       .ratio = 2,
       .clip = QRect(37, 455, 301, 90),
       .imuView = ImuLaneView::axes},
      {.name = "part of the axis row", .clip = QRect(200, 600, 220, 13)},
      {.name = "canvas edges inside device pixels, ratio 1.5", .ratio = 1.5, .width = kWidth + 1},
      {.name = "canvas edges inside device pixels, ratio 1.25",
       .ratio = 1.25,
       .offeredHeight = 609,
       .offset = QPoint(4, 4),
       .width = kWidth + 1},
      // Left to the step by step way: a threshold below 0 would put its dashes past the lane.
      {.name = "a threshold below 0", .accelThreshold = -400},
  };
  for (const FusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = fusedData(c);
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, c.offeredHeight);
    const QSize logical(c.width, static_cast<int>(std::ceil(layout.totalHeight())));
    const MeasureLanesGround ground =
        groundFor(logical, c.ratio, c.marks, QColor(0xF4, 0xF6, 0xFA));
    const MeasureLanesPainter lanes(data, layout, c.pausedLabel, c.nowLabel);
    const QImage stepByStep = frameOf(lanes, logical, c.ratio, c.offset, c.clip, ground, nullptr);
    MeasureLanesUnderlay underlay;
    // The second frame takes the kept underlay, and the cells the first one left behind.
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(
          differingPixels(frameOf(lanes, logical, c.ratio, c.offset, c.clip, ground, &underlay),
                          stepByStep),
          0)
          << "frame " << frame;
    }
    const bool fused = c.columns > 0 && !c.band && c.accelThreshold >= 0;
    EXPECT_EQ(underlay.builds(), fused ? 1 : 0);
  }
}

TEST(MeasureLanesFused, LaysTheUnderlayAgainWhenWhatItShowsChanges) {
  struct Setting {
    const char* change;
    double offeredHeight = 613;
    int width = kWidth;
    double ratio = 1;
    QColor ground{0xF4, 0xF6, 0xFA};
    bool marks = false;
    bool imu = true;
    int seconds = 10;
    ImuLaneView imuView = ImuLaneView::magnitude;
    bool loud = false;
    bool paused = false;
    QString pausedLabel = QStringLiteral("Pause");
    QString nowLabel = QStringLiteral("Now");
    bool laidAgain = true;
  };
  const Setting settings[] = {
      {.change = "first frame"},
      {.change = "nothing", .laidAgain = false},
      {.change = "lane height", .offeredHeight = 640},
      {.change = "the magnitudes, which move the dashes",
       .offeredHeight = 640,
       .loud = true,
       .laidAgain = false},
      {.change = "the paused label, not shown",
       .offeredHeight = 640,
       .pausedLabel = QStringLiteral("Halt"),
       .laidAgain = false},
      {.change = "the now label",
       .offeredHeight = 640,
       .pausedLabel = QStringLiteral("Halt"),
       .nowLabel = QStringLiteral("Live")},
      {.change = "paused",
       .offeredHeight = 640,
       .paused = true,
       .pausedLabel = QStringLiteral("Halt"),
       .nowLabel = QStringLiteral("Live")},
      {.change = "the paused label",
       .offeredHeight = 640,
       .paused = true,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("Live")},
      {.change = "axes view",
       .offeredHeight = 640,
       .imuView = ImuLaneView::axes,
       .paused = true,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("Live")},
      {.change = "the axes' values",
       .offeredHeight = 640,
       .imuView = ImuLaneView::axes,
       .loud = true,
       .paused = true,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("Live"),
       .laidAgain = false},
      {.change = "width", .offeredHeight = 640, .width = 400},
      {.change = "ratio", .offeredHeight = 640, .width = 400, .ratio = 2},
      {.change = "ground colour", .offeredHeight = 640, .ground = QColor(0xFA, 0xF0, 0xE0)},
      {.change = "ground marks", .offeredHeight = 640, .marks = true},
      {.change = "IMU lanes hidden", .offeredHeight = 640, .marks = true, .imu = false},
      {.change = "display seconds",
       .offeredHeight = 640,
       .marks = true,
       .imu = false,
       .seconds = 7},
  };
  MeasureLanesUnderlay underlay;
  int builds = 0;
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.change);
    FusedCase c{.name = s.change,
                .offeredHeight = s.offeredHeight,
                .imu = s.imu,
                .paused = s.paused,
                .imuView = s.imuView,
                .loud = s.loud};
    auto data = std::make_shared<MeasureLanesData>(*fusedData(c));
    auto frame = std::make_shared<EegWaveformFrame>(*data->frame);
    frame->displaySeconds = s.seconds;
    data->frame = frame;
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, s.offeredHeight);
    const QSize logical(s.width, static_cast<int>(std::ceil(layout.totalHeight())));
    const MeasureLanesGround ground = groundFor(logical, s.ratio, s.marks, s.ground);
    const MeasureLanesPainter lanes(data, layout, s.pausedLabel, s.nowLabel);
    const QImage fused = frameOf(lanes, logical, s.ratio, {}, {}, ground, &underlay);
    if (s.laidAgain) ++builds;
    EXPECT_EQ(underlay.builds(), builds);
    EXPECT_EQ(differingPixels(fused, frameOf(lanes, logical, s.ratio, {}, {}, ground, nullptr)), 0);
  }
}

// The canvas keeps its underlay from frame to frame and shows what the painter paints step by
// step on its ground, the axis's labels included.
TEST(MeasureLanesFused, TheCanvasKeepsItsUnderlay) {
  const FusedCase cases[] = {
      {.name = "running"},
      {.name = "paused, axes view, Korean labels",
       .paused = true,
       .imuView = ImuLaneView::axes,
       .pausedLabel = QStringLiteral("일시정지"),
       .nowLabel = QStringLiteral("지금")},
  };
  for (const FusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = fusedData(c);
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, c.offeredHeight);
    const QSize logical(kWidth, static_cast<int>(std::ceil(layout.totalHeight())));
    MeasureLanesCanvas canvas;
    canvas.resize(logical);
    const MeasureLanesPainter lanes(data, layout, c.pausedLabel, c.nowLabel);
    canvas.setPainter(lanes);
    const QImage first = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage second = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(canvas.underlayBuilds(), 1);
    const MeasureLanesGround ground{.color = canvas.palette().window().color()};
    const QImage stepByStep =
        frameOf(lanes, logical, 1, {}, {}, ground, nullptr).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(differingPixels(first, stepByStep), 0);
    EXPECT_EQ(differingPixels(second, stepByStep), 0);
  }
}

// A recording's frames one after the other: thin waves whose swing and place change (a lane
// whose swing shrinks leaves rows it inked before), marks and IMU values that move; a pause, a
// motion band and hidden IMU lanes at the steps given.
struct MovingStep {
  int step = 0;
  bool paused = false;
  bool band = false;
  bool imu = true;
};

std::shared_ptr<const MeasureLanesData> movingData(const MovingStep& at) {
  const int step = at.step;
  FusedCase c{.name = "moving", .imu = at.imu, .paused = at.paused, .band = at.band};
  auto data = std::make_shared<MeasureLanesData>(*fusedData(c));
  auto frame = std::make_shared<EegWaveformFrame>(*data->frame);
  for (int ch = 0; ch < kEegChannelCount; ++ch) {
    auto& channel = frame->channels[static_cast<std::size_t>(ch)];
    const double swing = ch == 2 ? 240.0 / (1 + step) : 4.0 + 3 * ((ch + step) % 4);
    const double centre = ch == 5 ? 30.0 * (step % 3 - 1) : 0;
    for (std::size_t m = 0; m < channel.minimums.size(); ++m) {
      const double v = centre + swing * std::sin(0.3 * static_cast<double>(m) + step + ch);
      channel.minimums[m] = v - 1;
      channel.maximums[m] = v + 1;
    }
  }
  data->frame = frame;
  data->markers = {{400.0 + 90 * step, "Eyes closed", false},
                   {1200.0 - 70 * step, "Motion · auto", true},
                   {2000.0 + 35 * step, step % 2 == 0 ? "Task" : "과제 시작", false}};
  for (MeasureImuPoint& point : data->imuPoints) {
    point.position += 40 * step;
    point.metrics.accelMagnitudeMilliG *= 1 + 0.3 * (step % 3);
  }
  return data;
}

// Paints a frame into `image`, held to `clip` (logical; none: the whole canvas).
void paintInto(QImage& image, const MeasureLanesPainter& lanes, QSize logical,
               const MeasureLanesGround& ground, MeasureLanesUnderlay* underlay,
               const QRect& clip = {}) {
  const double ratio = image.devicePixelRatio();
  image.paintEngine()->setSystemClip(
      QRegion(clip.isEmpty() ? image.rect() : QRect(clip.topLeft() * ratio, clip.size() * ratio)));
  QPainter painter(&image);
  lanes.paint(painter, QSizeF(logical), &ground, underlay);
}

// Frames written over what the frame before left in an image that keeps its pixels (as a
// window's backing store) give every pixel a fresh frame gives, and leave alone the pixels that
// only ever show the underlay.
TEST(MeasureLanesFused, AFrameOverTheLastOneGivesTheFreshFramesPixels) {
  const MovingStep steps[] = {
      {.step = 0},
      {.step = 1},
      {.step = 2},
      {.step = 3},
      {.step = 4, .paused = true},
      {.step = 5},
      {.step = 6},
      {.step = 7, .band = true},
      {.step = 8},
      {.step = 9},
      {.step = 10, .imu = false},
      {.step = 11},
      {.step = 12},
  };
  // A view stacked above the canvas paints over its right edge after each frame.
  const QRect above(kWidth - 30, 20, 30, 60);
  const QColor veil(0, 0, 0, 40);
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    MeasureLanesUnderlay underlay;
    QImage kept;
    // The ground, as the canvas keeps it while its size holds.
    MeasureLanesGround ground;
    for (const MovingStep& at : steps) {
      SCOPED_TRACE(at.step);
      const auto data = movingData(at);
      const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, 613);
      const QSize logical(kWidth, static_cast<int>(std::ceil(layout.totalHeight())));
      const MeasureLanesPainter lanes(data, layout, QStringLiteral("Pause"), QStringLiteral("Now"));
      const auto blank = [&] {
        QImage image(logical * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(qRgb(0x12, 0x34, 0x56));
        return image;
      };
      if (kept.size() != logical * ratio) {
        kept = blank();
        ground = groundFor(logical, ratio, true, QColor(0xF4, 0xF6, 0xFA));
      }
      underlay.setKeptDevice(&kept);
      underlay.setOverlaid(QRegion(above));
      // A repaint of a part alone, which the next frame cannot build on, and the whole.
      if (at.step == 9)
        paintInto(kept, lanes, logical, ground, &underlay, QRect(100, 90, 150, 200));
      paintInto(kept, lanes, logical, ground, &underlay);
      QPainter(&kept).fillRect(above, veil);
      QImage fresh = blank();
      paintInto(fresh, lanes, logical, ground, nullptr);
      QPainter(&fresh).fillRect(above, veil);
      EXPECT_EQ(differingPixels(kept, fresh), 0);
    }
    // Each fused frame after another with the same underlay, into the same image, built on it:
    // not the first, the two after the pause's underlay, the one after the band, the one after
    // the part, nor the two with the IMU lanes gone and back.
    EXPECT_EQ(underlay.framesOverHeld(), 5);

    // The axis row shows the underlay alone: a frame leaves it as it is.
    const QPoint axis(kWidth / 3 * ratio, (kept.height() - 3 * ratio));
    kept.setPixel(axis, qRgb(0xFF, 0, 0xFF));
    const auto data = movingData({.step = 13});
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, 613);
    const QSize logical(kWidth, static_cast<int>(std::ceil(layout.totalHeight())));
    paintInto(kept,
              MeasureLanesPainter(data, layout, QStringLiteral("Pause"), QStringLiteral("Now")),
              logical, ground, &underlay);
    EXPECT_EQ(kept.pixel(axis), qRgb(0xFF, 0, 0xFF));
  }
}

// A view filling its box with one colour (a translucent one blends over what lies beneath).
class FilledView : public QWidget {
 public:
  FilledView(QWidget* parent, QColor color) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

 private:
  QColor color_;
};

// The canvas in a window among views painted beneath it, over it and with a shadow reaching
// over it; the window is shown and painted.
struct LanesWindow {
  QWidget window;
  MeasureLanesCanvas* canvas;

  explicit LanesWindow(const MeasureLanesPainter& lanes) {
    const QSize logical(kWidth, static_cast<int>(std::ceil(lanes.layout().totalHeight())));
    window.resize(logical + QSize(220, 60));
    // Beneath: a view reaching under the canvas's left edge, the page the canvas lies in and a
    // view in it before the canvas.
    (new FilledView(&window, QColor(0xC0, 0x20, 0x20)))->setGeometry(0, 0, 60, window.height());
    auto* page = new FilledView(&window, QColor(0x20, 0x20, 0xC0));
    page->setGeometry(window.rect());
    (new FilledView(page, QColor(0x20, 0xC0, 0x20)))->setGeometry(0, 200, 120, 80);
    canvas = new MeasureLanesCanvas(page);
    canvas->setGeometry(QRect(QPoint(10, 10), logical));
    canvas->setPainter(lanes);
    (new FilledView(page, QColor(0, 0, 0, 60)))->setGeometry(kWidth - 90, 60, 160, 80);
    auto* shadowed = new FilledView(&window, Qt::white);
    shadowed->setGeometry(150, logical.height() + 10, 120, 40);
    auto* shadow = new QGraphicsDropShadowEffect(shadowed);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, -8);
    shadow->setColor(QColor(0, 0, 0, 120));
    shadowed->setGraphicsEffect(shadow);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
  }
  // The window's own pixels, as the backing store holds them.
  QImage shown() const {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
};

// In a window, each frame goes over what the last one left in the backing store: what it shows
// is what a window showing that frame alone shows, views beneath and above included.
TEST(MeasureLanesFused, TheWindowShowsEachFrameWhole) {
  const auto lanesAt = [](int step) {
    const auto data = movingData({.step = step});
    return MeasureLanesPainter(data, MeasureLaneLayout::forHeight(*data, 613),
                               QStringLiteral("Pause"), QStringLiteral("Now"));
  };
  LanesWindow running(lanesAt(0));
  for (int step = 1; step < 6; ++step) {
    running.canvas->setPainter(lanesAt(step));
    QCoreApplication::processEvents();
  }
  EXPECT_GE(running.canvas->framesOverHeld(), 4);
  const LanesWindow fresh(lanesAt(5));
  EXPECT_EQ(differingPixels(running.shown(), fresh.shown()), 0);
}

}  // namespace
}  // namespace sm
