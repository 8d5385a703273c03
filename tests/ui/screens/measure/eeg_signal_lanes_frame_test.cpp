// Whole frames of the lanes painter: the traces blended straight into the window's image give
// exactly the pixels that QPainter's own blend gives them, over frames with gap columns, a flat
// channel, steep spikes, marker chips, a motion band, both IMU views, paused, at either ratio.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <string>

#include "ui/screens/measure/eeg_signal_lanes_painter.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

constexpr int kWidth = 720;

struct FrameCase {
  const char* name;
  ImuLaneView view;
  bool paused;
  double ratio;
};

std::shared_ptr<const MeasureLanesData> frameData(const FrameCase& c) {
  auto frame = std::make_shared<EegWaveformFrame>();
  const int columns = kWidth * 3 / 4;
  frame->columnCount = columns;
  frame->displaySeconds = 10;
  frame->startTimelineIndex = 0;
  frame->endTimelineIndex = 2499;
  for (int m = 0; m < columns; ++m) {
    if (m != columns / 2) frame->occupiedColumns.push_back(m);  // one empty column
  }
  frame->gapColumns = {columns / 3, 2 * columns / 3};
  for (int c2 = 0; c2 < kEegChannelCount; ++c2) {
    auto& channel = frame->channels[static_cast<std::size_t>(c2)];
    for (int m = 0; m < columns; ++m) {
      double v = (20 + 5 * c2) * std::sin(m * 0.09 + c2) + 6 * std::sin(m * 0.7);
      if (c2 == 2) v = 0;                                            // a flat channel
      if (c2 == 5) v = (m % 7 == 0) ? 140 : (m % 7 == 1 ? -90 : 3);  // steep spikes, clamped
      channel.minimums.push_back(v - 4);
      channel.maximums.push_back(v + 4);
    }
  }
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = frame;
  for (int c2 = 0; c2 < kEegChannelCount; ++c2) {
    data->lanes.push_back({c2, "CH" + std::to_string(c2 + 1), SmContactState::stable});
  }
  data->paused = c.paused;
  data->imuVisible = true;
  data->imuView = c.view;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  for (int k = 0; k < 1040; ++k) {
    if (k == 500) continue;  // a skipped IMU sample breaks the trace
    data->imuPoints.push_back(
        {k * 250.0 / 104.0, MotionMetrics{.imuIndex = static_cast<std::uint32_t>(k),
                                          .accelMagnitudeMilliG = 40 + 30 * std::sin(k * 0.05),
                                          .gyroMagnitudeDps = 10 + 8 * std::sin(k * 0.03),
                                          .accelXG = 0.1 * std::sin(k * 0.02),
                                          .accelYG = 0.2,
                                          .accelZG = 0.97,
                                          .gyroXDps = 12 * std::sin(k * 0.04),
                                          .gyroYDps = 5,
                                          .gyroZDps = -3}});
  }
  data->markers = {{400, "Eyes closed", false},
                   {420, "Eyes open", false},
                   {1200, "Motion · auto", true},
                   {2300, "Task", false}};
  data->motionBands = {{1200, 1400}};
  return data;
}

// One frame painted on a premultiplied image; a clip over the whole image sends the traces
// through QPainter instead of straight into the pixels, and changes nothing else.
QImage paintedFrame(const FrameCase& c, bool throughQPainter) {
  const auto data = frameData(c);
  const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, 600);
  const QSize logical(kWidth, static_cast<int>(std::ceil(layout.totalHeight())));
  QImage image(logical * c.ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(c.ratio);
  image.fill(SmColors::page);
  QPainter painter(&image);
  if (throughQPainter) painter.setClipRect(QRect(QPoint(0, 0), logical));
  MeasureLanesPainter(data, layout, QStringLiteral("Pause"), QStringLiteral("Now"))
      .paint(painter, QSizeF(logical));
  painter.end();
  return image;
}

TEST(MeasureLanesFrame, BlendingStraightIntoTheImageGivesQPaintersOwnPixels) {
  const FrameCase cases[] = {
      {"magnitude", ImuLaneView::magnitude, false, 1.0},
      {"axes, paused", ImuLaneView::axes, true, 1.0},
      {"magnitude, ratio 2", ImuLaneView::magnitude, false, 2.0},
      {"axes, ratio 2", ImuLaneView::axes, false, 2.0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage direct = paintedFrame(c, false);
    const QImage reference = paintedFrame(c, true);
    int differing = 0;
    for (int y = 0; y < direct.height(); ++y) {
      const auto* p = reinterpret_cast<const QRgb*>(direct.constScanLine(y));
      const auto* q = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
      for (int x = 0; x < direct.width(); ++x) differing += p[x] != q[x] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace sm
