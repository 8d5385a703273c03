// The lanes painter and view: row layout, scale, marker chips, axis labels, and what a painted
// frame shows (strokes broken at gaps and empty columns, the now bar, the IMU threshold line).
#include "ui/screens/measure/eeg_signal_lanes_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/kit/sm_badge.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// A frame of n columns over a window of `seconds`, every column occupied, every channel flat
// at 0 unless a test sets values.
std::shared_ptr<EegWaveformFrame> flatFrame(int columns, int seconds = 10) {
  auto frame = std::make_shared<EegWaveformFrame>();
  frame->columnCount = columns;
  frame->displaySeconds = seconds;
  for (int m = 0; m < columns; ++m) frame->occupiedColumns.push_back(m);
  for (auto& channel : frame->channels) {
    channel.minimums.assign(static_cast<std::size_t>(columns), 0.0);
    channel.maximums.assign(static_cast<std::size_t>(columns), 0.0);
  }
  frame->startTimelineIndex = 0;
  frame->endTimelineIndex = seconds * 250 - 1;
  return frame;
}

std::shared_ptr<MeasureLanesData> lanesData(std::shared_ptr<const EegWaveformFrame> frame,
                                            int lanes = 1) {
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = std::move(frame);
  for (int c = 0; c < lanes; ++c) {
    data->lanes.push_back({c, "CH" + std::to_string(c + 1), SmContactState::stable});
  }
  return data;
}

// Whether any pixel within one of (x, y) is near the colour (antialiasing spreads strokes).
bool inkedNear(const QImage& image, int x, int y, const QColor& color, int tolerance = 70) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx;
      const int py = y + dy;
      if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
      const QColor c = image.pixelColor(px, py);
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
              std::abs(c.blue() - color.blue()) <
          tolerance) {
        return true;
      }
    }
  }
  return false;
}

QImage paint(const std::shared_ptr<const MeasureLanesData>& data, const MeasureLaneLayout& layout,
             int width) {
  QImage image(width, static_cast<int>(std::ceil(layout.totalHeight())), QImage::Format_ARGB32);
  image.fill(SmColors::page);
  QPainter painter(&image);
  MeasureLanesPainter(data, layout, QStringLiteral("Pause"), QStringLiteral("Now"))
      .paint(painter, QSizeF(image.size()));
  return image;
}

TEST(MeasureLaneLayout, LanesFillTheHeightButStayAtLeast28High) {
  struct Case {
    const char* name;
    int lanes;
    bool imu;
    double offered;
    double laneHeight;
    double totalHeight;
  };
  const Case cases[] = {
      {"eight with IMU in 500", 8, true, 500, 42.25, 500},
      {"eight with IMU in 300", 8, true, 300, 28, 386},
      {"eight without IMU in 500", 8, false, 500, 55.25, 500},
      {"no lanes", 0, true, 500, 0, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = lanesData(flatFrame(10), c.lanes);
    data->imuVisible = c.imu;
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, c.offered);
    EXPECT_DOUBLE_EQ(layout.eegLaneHeight, c.laneHeight);
    EXPECT_DOUBLE_EQ(layout.totalHeight(), c.totalHeight);
    // Without IMU rows the marker track follows the last EEG lane directly.
    EXPECT_DOUBLE_EQ(layout.markerTrackTop(), c.lanes * c.laneHeight + (c.imu ? 104 : 0));
  }
}

TEST(MeasureLanesAxis, MiddleLabelsOfOddWindowsShowTheHalf) {
  struct Case {
    int seconds;
    const char* start;
    const char* middle;
  };
  const Case cases[] = {
      {10, "−10 s", "−5 s"}, {20, "−20 s", "−10 s"}, {5, "−5 s", "−2.5 s"}, {1, "−1 s", "−0.5 s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(measureAxisStartLabel(c.seconds), QString::fromUtf8(c.start));
    EXPECT_EQ(measureAxisMiddleLabel(c.seconds), QString::fromUtf8(c.middle));
  }
}

TEST(MeasureLanesScale, AutoScaleFollowsTheLargestExtremeAndAFlatChannelGetsOneMicrovolt) {
  auto frame = flatFrame(10);
  frame->channels[1].maximums[3] = 40;
  frame->channels[1].minimums[7] = -80;
  frame->channels[1].maximums[9] = 500;  // not an occupied column below
  frame->occupiedColumns.pop_back();
  auto data = lanesData(frame, 2);
  data->halfRangeMicrovolts = 100;
  EXPECT_EQ(measureLaneHalfRange(*data, 0), 100);
  data->autoPerChannel = true;
  EXPECT_DOUBLE_EQ(measureLaneHalfRange(*data, 0), 1.0);
  EXPECT_DOUBLE_EQ(measureLaneHalfRange(*data, 1), 84.0);
}

TEST(MeasureMarkerChips, ChipsNeverOverlapAndStayInsideTheWindow) {
  constexpr double w = 1000;
  // One timeline step is w / 2500 px in a 10 s window: x = (t + 0.5) x 0.4.
  const auto at = [](double x) { return x / 0.4 - 0.5; };
  struct Case {
    const char* name;
    std::vector<double> xs;
    double chipWidth;
    std::vector<bool> drawn;
    std::vector<double> lefts;
  };
  const Case cases[] = {
      {"30 px apart with 60 px chips", {100, 130}, 60, {true, false}, {100, 130}},
      {"exactly 4 px after the last chip", {100, 164}, 60, {true, true}, {100, 164}},
      {"20 px before the right edge", {980}, 100, {true}, {900}},
      {"a third chip after a skipped one",
       {100, 130, 170},
       60,
       {true, false, true},
       {100, 130, 170}},
      {"outside the canvas", {-10, 1010}, 60, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = lanesData(flatFrame(10));
    for (const double x : c.xs) data->markers.push_back({at(x), "Mark", false});
    const auto chips =
        placeMeasureMarkerChips(*data, w, [&](const MeasureMarkerMark&) { return c.chipWidth; });
    ASSERT_EQ(chips.size(), c.drawn.size());
    for (std::size_t i = 0; i < chips.size(); ++i) {
      EXPECT_EQ(chips[i].drawn, c.drawn[i]) << i;
      EXPECT_NEAR(chips[i].left, c.lefts[i], 1e-9) << i;
    }
  }
}

TEST(MeasureLanesPainter, TracesScaleToTheHalfRangeAndClampAtTheLaneEdge) {
  auto frame = flatFrame(100);
  frame->channels[0].maximums.assign(100, 100.0);
  frame->channels[0].minimums.assign(100, 100.0);
  frame->channels[1].maximums.assign(100, 200.0);
  frame->channels[1].minimums.assign(100, 200.0);
  auto data = lanesData(frame, 2);
  data->halfRangeMicrovolts = 100;
  const MeasureLaneLayout layout{2, 0, 42};
  const QImage image = paint(data, layout, 402);
  // Lane 0: centre 21, 100 µV at (21 - 3) px per half range = 18 px above it.
  // A flat 1.15 px stroke covers two pixel rows partly: about half way to the brand colour.
  constexpr int kPartial = 280;
  EXPECT_TRUE(inkedNear(image, 200, 3, SmColors::brand, kPartial));
  EXPECT_FALSE(inkedNear(image, 200, 8, SmColors::brand, kPartial));
  // Lane 1: 200 µV is clamped to 1 px below the lane's top (42 + 1).
  EXPECT_TRUE(inkedNear(image, 200, 43, SmColors::brand, kPartial));
  EXPECT_FALSE(inkedNear(image, 200, 48, SmColors::brand, kPartial));
}

// A flat stretch (here a trace held at the lane's edge) is one even line, without a lighter
// seam between the points, at any spacing the raster takes.
TEST(MeasureLanesPainter, AFlatStretchIsEvenAlongItsLength) {
  for (const int columns : {250, 315, 402, 700}) {
    SCOPED_TRACE(columns);
    auto frame = flatFrame(columns);
    frame->channels[0].maximums.assign(static_cast<std::size_t>(columns), 900.0);
    frame->channels[0].minimums.assign(static_cast<std::size_t>(columns), 900.0);
    auto data = lanesData(frame, 1);
    data->halfRangeMicrovolts = 100;
    const QImage image = paint(data, MeasureLaneLayout{1, 0, 42}, 402);
    // Clamped 1 px below the lane's top: rows 0 to 2 take the 1.15 px line, which lies over
    // the time grid's lines every 40 px: seen between two of them.
    for (int y = 0; y <= 2; ++y) {
      SCOPED_TRACE(y);
      for (int x = 43; x < 78; ++x) ASSERT_EQ(image.pixel(x, y), image.pixel(42, y)) << x;
    }
  }
}

TEST(MeasureLanesPainter, AGapColumnOrAnEmptyColumnStartsANewStroke) {
  struct Case {
    const char* name;
    bool gapAtHalf;
    bool halfEmpty;
    bool joined;
  };
  const Case cases[] = {
      {"continuous", false, false, true},
      {"gap column", true, false, false},
      {"empty column", false, true, false},
  };
  // Sparse columns are stroked as lines, dense ones (1.25 px apart) go through the raster.
  for (const int columns : {10, 800}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(columns) + " columns");
      // High up to the middle column, low from it: a join needs a stroke across the centre.
      const int half = columns / 2;
      auto frame = flatFrame(columns);
      for (int m = 0; m < columns; ++m) {
        const double v = m < half ? 80 : -80;
        frame->channels[0].maximums[static_cast<std::size_t>(m)] = v;
        frame->channels[0].minimums[static_cast<std::size_t>(m)] = v;
      }
      if (c.gapAtHalf) frame->gapColumns = {half};
      if (c.halfEmpty) frame->occupiedColumns.erase(frame->occupiedColumns.begin() + half);
      auto data = lanesData(frame);
      const MeasureLaneLayout layout{1, 0, 100};
      const QImage image = paint(data, layout, 1002);
      // At the centre line's height (itself the light grid colour) only a join is inked:
      // between the last high and the first low column, or where the empty column would be.
      const double between = (c.halfEmpty ? half + 0.5 : half) * 1000.0 / columns;
      EXPECT_EQ(inkedNear(image, static_cast<int>(between), 50, SmColors::brand, 280), c.joined);
    }
  }
}

TEST(MeasureLanesPainter, AnEmptyFramePaintsBackgroundsAndLabelsButNoNowBar) {
  auto data = lanesData(std::make_shared<EegWaveformFrame>(EegWaveformFrame::empty(10)), 2);
  data->imuVisible = true;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  data->markers = {{100, "Start", false}};
  data->motionBands = {{0, 100}};
  const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, 300);
  const QImage image = paint(data, layout, 802);
  const double w = 800;
  // No now bar, no mark line, no band.
  EXPECT_FALSE(inkedNear(image, static_cast<int>(w) + 1, 10, SmColors::brand));
  EXPECT_FALSE(inkedNear(image, 40, 10, SmTints::amberSoft, 8));
  // The time grid's first line and the magnitude threshold line (two thirds up the scale).
  EXPECT_TRUE(inkedNear(image, 80, 10, QColor(0xEE, 0xF1, 0xF6), 6));
  const int threshold = static_cast<int>(std::lround(layout.imuLaneTop(0) + 48 - 44 / 1.5));
  EXPECT_TRUE(inkedNear(image, 2, threshold, SmTints::amberLine, 40));
  // The "Now" label at the right end of the axis, in brand.
  bool labelled = false;
  for (int x = 760; x < 800 && !labelled; ++x) {
    labelled = inkedNear(image, x, static_cast<int>(layout.axisTop()) + 11, SmColors::brand, 120);
  }
  EXPECT_TRUE(labelled);
}

TEST(MeasureLanesPainter, PausedShowsThePauseLabelInAmberAndNoNowBar) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "live");
    auto data = lanesData(flatFrame(100));
    data->paused = paused;
    const MeasureLaneLayout layout{1, 0, 60};
    const QImage image = paint(data, layout, 802);
    EXPECT_EQ(inkedNear(image, 801, 30, SmColors::brand, 10), !paused);
    bool amber = false;
    for (int x = 700; x < 800 && !amber; ++x) {
      for (int y = static_cast<int>(layout.axisTop()); y < image.height() && !amber; ++y) {
        amber = inkedNear(image, x, y, SmColors::amberInk, 90);
      }
    }
    EXPECT_EQ(amber, paused);
  }
}

TEST(MeasureLanesPainter, ImuTracesBreakWhereSampleIndexesSkip) {
  auto data = lanesData(flatFrame(10), 0);
  data->imuVisible = true;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  // Indexes 10, 11 and 13 at x 100, 300 and 500, all at 60 mg.
  for (const auto& [index, x] : {std::pair{10u, 100.0}, {11u, 300.0}, {13u, 500.0}}) {
    data->imuPoints.push_back(
        {x / 0.32 - 0.5, MotionMetrics{.imuIndex = index, .accelMagnitudeMilliG = 60}});
  }
  const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, 200);
  const QImage image = paint(data, layout, 802);  // w = 800: 0.32 px per step
  // full = 1.5 x 120 = 180 mg over 44 px: 60 mg lies 14.7 px above the base at 48.
  const int y = static_cast<int>(std::lround(48 - 60.0 * 44 / 180));
  EXPECT_TRUE(inkedNear(image, 200, y, SmColors::amber, 60));
  EXPECT_FALSE(inkedNear(image, 400, y, SmColors::amber, 60));
}

TEST(MeasureLanesPainter, RepaintsForANewBundleALaneHeightOrALabel) {
  auto data = lanesData(flatFrame(10));
  const MeasureLanesPainter base(data, {1, 0, 40}, QStringLiteral("Pause"), QStringLiteral("Now"));
  EXPECT_FALSE(MeasureLanesPainter(data, {1, 0, 40}, QStringLiteral("Pause"), QStringLiteral("Now"))
                   .shouldRepaint(base));
  const auto sameContent = std::make_shared<MeasureLanesData>(*data);
  EXPECT_TRUE(
      MeasureLanesPainter(sameContent, {1, 0, 40}, QStringLiteral("Pause"), QStringLiteral("Now"))
          .shouldRepaint(base));
  EXPECT_TRUE(MeasureLanesPainter(data, {1, 0, 41}, QStringLiteral("Pause"), QStringLiteral("Now"))
                  .shouldRepaint(base));
  EXPECT_TRUE(
      MeasureLanesPainter(data, {1, 0, 40}, QStringLiteral("일시정지"), QStringLiteral("Now"))
          .shouldRepaint(base));
}

TEST(MeasureLanesView, HeadersFollowTheRowsAndTheImuSwitchToggles) {
  int toggles = 0;
  MeasureLanes lanes(
      AppL10n::of(AppLanguage::en), [&] { ++toggles; }, kMeasureLaneHeaderWidth);
  lanes.resize(900, 500);
  auto data = lanesData(flatFrame(10), 8);
  data->imuVisible = true;
  lanes.setData(data);
  lanes.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lanes));
  EXPECT_DOUBLE_EQ(lanes.laneLayout().eegLaneHeight, 42.25);
  EXPECT_EQ(lanes.canvas()->objectName(), QStringLiteral("measure-lanes-canvas"));
  EXPECT_EQ(lanes.canvas()->geometry(), QRect(104, 0, 796, 500));
  EXPECT_EQ(lanes.headerColumn()->findChildren<EegLaneHeader*>().size(), 8);
  EXPECT_EQ(lanes.headerColumn()->findChildren<ImuLaneHeader*>().size(), 2);
  EXPECT_EQ(lanes.headerColumn()->findChildren<MarkerTrackHeader*>().size(), 1);

  auto* accelSwitch = lanes.findChild<ImuViewSwitch*>(QStringLiteral("imu-view-switch-Accel"));
  ASSERT_NE(accelSwitch, nullptr);
  EXPECT_EQ(accelSwitch->width(), 104);
  EXPECT_EQ(accelSwitch->shownText(), QStringLiteral("Magnitude · x y z · mg"));
  QTest::mouseClick(accelSwitch, Qt::LeftButton);
  EXPECT_EQ(toggles, 1);

  // The same bundle again asks for no repaint; a new one does.
  const int requests = lanes.canvas()->repaintRequests();
  lanes.setData(data);
  EXPECT_EQ(lanes.canvas()->repaintRequests(), requests);
  auto withoutImu = std::make_shared<MeasureLanesData>(*data);
  withoutImu->imuVisible = false;
  lanes.setData(withoutImu);
  EXPECT_EQ(lanes.canvas()->repaintRequests(), requests + 1);
  QCoreApplication::processEvents();
  int shownImuHeaders = 0;
  for (auto* header : lanes.headerColumn()->findChildren<ImuLaneHeader*>()) {
    shownImuHeaders += header->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(shownImuHeaders, 0);
  EXPECT_DOUBLE_EQ(lanes.laneLayout().markerTrackTop(), 8 * lanes.laneLayout().eegLaneHeight);
}

// Rows are placed again only when what they are placed from moves: a new bundle with the same
// rows leaves them, a new header width or size places them afresh.
TEST(MeasureLanesView, RowsFollowTheHeaderWidthAndTheSize) {
  MeasureLanes lanes(AppL10n::of(AppLanguage::en), {}, kMeasureLaneHeaderWidth);
  lanes.resize(900, 500);
  lanes.setData(lanesData(flatFrame(10), 4));
  lanes.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lanes));
  const struct {
    double headerWidth;
    QSize size;
  } cases[] = {{kMeasureLaneHeaderWidth, {900, 500}},
               {kMeasureLaneHeaderWidthPhone, {900, 500}},
               {kMeasureLaneHeaderWidthPhone, {700, 620}},
               {kMeasureLaneHeaderWidth, {700, 620}},
               {kMeasureLaneHeaderWidth, {800, 620}}};
  for (const auto& c : cases) {
    lanes.setHeaderWidth(c.headerWidth);
    lanes.resize(c.size);
    lanes.setData(lanesData(flatFrame(10), 4));
    const int header = static_cast<int>(c.headerWidth);
    const double laneHeight = (c.size.height() - 34.0 - 24.0) / 4;
    EXPECT_EQ(lanes.canvas()->geometry(),
              QRect(header, 0, c.size.width() - header, c.size.height()));
    const auto* first = lanes.findChild<EegLaneHeader*>(QStringLiteral("eeg-lane-header-0"));
    const auto* last = lanes.findChild<EegLaneHeader*>(QStringLiteral("eeg-lane-header-3"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(first->geometry(), QRect(0, 0, header, static_cast<int>(std::lround(laneHeight))));
    EXPECT_EQ(last->geometry().bottom() + 1, static_cast<int>(std::lround(4 * laneHeight)));
    EXPECT_EQ(last->width(), header);
  }
}

// Two lanes with dense traces (their rasters blend straight into the window's pixels), a mark
// and the IMU lanes; `phase` moves the waves.
std::shared_ptr<MeasureLanesData> denseData(double phase) {
  auto frame = flatFrame(600);
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < 600; ++m) {
      const double v = 40 * std::sin(m * 0.05 + c + phase);
      frame->channels[static_cast<std::size_t>(c)].minimums[static_cast<std::size_t>(m)] = v - 6;
      frame->channels[static_cast<std::size_t>(c)].maximums[static_cast<std::size_t>(m)] = v + 6;
    }
  }
  frame->gapColumns = {300};
  auto data = lanesData(frame, 2);
  data->halfRangeMicrovolts = 60;
  data->imuVisible = true;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  for (std::uint32_t k = 0; k < 1040; ++k) {
    data->imuPoints.push_back(
        {k * 250.0 / 104.0, MotionMetrics{.imuIndex = k,
                                          .accelMagnitudeMilliG = 60 + 40 * std::sin(k * 0.04),
                                          .gyroMagnitudeDps = 20 + 10 * std::sin(k * 0.07)}});
  }
  data->markers = {{900, "Eyes closed", false}};
  return data;
}

// The largest channel difference between the window's pixels and an image, over the part of
// the image that `inside` accepts.
int largestDifference(
    const QImage& shown, const QImage& expected,
    const std::function<bool(int)>& inside = [](int) { return true; }) {
  int largest = 0;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      if (!inside(x)) continue;
      const QRgb a = shown.pixel(x, y);
      const QRgb b = expected.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
    }
  }
  return largest;
}

// A canvas whose painter a test swaps without asking for a repaint.
class LanesWidget : public QWidget {
 public:
  LanesWidget(QWidget* parent, MeasureLaneLayout layout) : QWidget(parent), layout_(layout) {}
  void setData(std::shared_ptr<const MeasureLanesData> data) { data_ = std::move(data); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    MeasureLanesPainter(data_, layout_, QStringLiteral("Pause"), QStringLiteral("Now"))
        .paint(painter, QSizeF(size()));
  }

 private:
  MeasureLaneLayout layout_;
  std::shared_ptr<const MeasureLanesData> data_;
};

// What the window shows of the lanes (painted into the window's own pixels, at the canvas's
// offset and only inside the area being repainted) matches the bundle painted into an image.
TEST(MeasureLanesView, TheWindowShowsTheLanesAsPaintedIntoAnImage) {
  const auto before = denseData(0);
  const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*before, 400);
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, SmColors::page);
  window.setPalette(palette);
  window.resize(900, static_cast<int>(std::ceil(layout.totalHeight())));
  auto* canvas = new LanesWidget(&window, layout);
  canvas->setGeometry(104, 0, 796, window.height());
  canvas->setData(before);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  const auto shown = [&] {
    return window.screen()
        ->grabWindow(window.winId(), canvas->x(), canvas->y(), canvas->width(), canvas->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  const auto expected = [&](const std::shared_ptr<const MeasureLanesData>& data) {
    QImage image(canvas->size(), QImage::Format_ARGB32);
    image.fill(SmColors::page);
    QPainter painter(&image);
    MeasureLanesPainter(data, layout, QStringLiteral("Pause"), QStringLiteral("Now"))
        .paint(painter, QSizeF(image.size()));
    return image;
  };
  EXPECT_LE(largestDifference(shown(), expected(before)), 1);

  // A repaint of a stripe only touches the stripe.
  const auto after = denseData(1.5);
  canvas->setData(after);
  const QRect stripe(200, 0, 120, canvas->height());
  canvas->repaint(stripe);
  const QImage partly = shown();
  const auto inStripe = [&](int x) { return x >= stripe.left() && x <= stripe.right(); };
  EXPECT_LE(largestDifference(partly, expected(after), inStripe), 1);
  EXPECT_LE(largestDifference(partly, expected(before), [&](int x) { return !inStripe(x); }), 1);
}

// The ground under the lanes is drawn once for the canvas's size and colours and laid under
// every frame after that; the frames still show it.
TEST(MeasureLanesView, TheCanvasGroundIsDrawnOnceUntilItsSizeOrColourChanges) {
  QWidget window;
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, SmColors::page);
  window.setPalette(palette);
  window.resize(900, 500);
  auto* lanes =
      new MeasureLanes(AppL10n::of(AppLanguage::en), {}, kMeasureLaneHeaderWidth, &window);
  lanes->setGeometry(window.rect());
  lanes->setData(lanesData(flatFrame(10), 8));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  MeasureLanesCanvas* canvas = lanes->canvas();
  const auto groundAtCorner = [&] { return canvas->grab().toImage().pixelColor(5, 5); };
  EXPECT_EQ(groundAtCorner(), SmColors::page);
  const int grounds = canvas->groundPaints();
  EXPECT_GE(grounds, 1);

  for (int frame = 0; frame < 5; ++frame) {
    lanes->setData(lanesData(flatFrame(10), 8));
    canvas->repaint();
  }
  EXPECT_EQ(canvas->groundPaints(), grounds);
  EXPECT_EQ(groundAtCorner(), SmColors::page);

  palette.setColor(QPalette::Window, QColor(Qt::yellow));
  window.setPalette(palette);
  EXPECT_EQ(groundAtCorner(), QColor(Qt::yellow));
  EXPECT_EQ(canvas->groundPaints(), grounds + 1);

  lanes->resize(700, 500);
  EXPECT_EQ(groundAtCorner(), QColor(Qt::yellow));
  EXPECT_EQ(canvas->groundPaints(), grounds + 2);
}

TEST(MeasureLanesView, LaneHeadersShowTwoLinesFrom40PxOfHeight) {
  for (const auto& [height, twoLines] : {std::pair{39, false}, {40, true}}) {
    EegLaneHeader header({0, "Fp1", SmContactState::stable}, AppL10n::of(AppLanguage::en));
    header.resize(104, height);
    EXPECT_EQ(header.showsTwoLines(), twoLines) << height;
  }
}

}  // namespace
}  // namespace sm
