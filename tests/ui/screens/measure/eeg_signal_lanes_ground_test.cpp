// The lanes canvas lays the shell's ground under its frame itself: wherever the canvas lies in
// the shell, with or without the discs reaching under it, it must show what the shell would.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <string>

#include "ui/screens/measure/eeg_signal_lanes_painter.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/shell/sm_app_shell.h"

namespace sm {
namespace {

TEST(MeasureLanesCanvasGround, ShowsTheShellsGroundWhereverItLies) {
  const QSize shellSize(1200, 800);
  QImage whole(shellSize, QImage::Format_RGB32);
  {
    QPainter painter(&whole);
    SmAppShell::paintGround(painter, shellSize);
  }
  const struct {
    const char* name;
    QRect box;
  } cases[] = {
      {"the whole shell, both discs", QRect(QPoint(0, 0), shellSize)},
      {"under the brand disc", QRect(900, 40, 300, 300)},
      {"under the teal disc", QRect(0, 600, 260, 200)},
      {"clear of both discs", QRect(400, 300, 300, 200)},
      {"across both discs' rows", QRect(100, 100, 1000, 640)},
  };
  for (const auto& c : cases) {
    SmAppShell shell({});
    shell.resize(shellSize);
    auto* canvas = new MeasureLanesCanvas(&shell);
    canvas->setGeometry(c.box);
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), c.box.size()) << c.name;
    EXPECT_EQ(shown, whole.copy(c.box)) << c.name;
    // Laid from what was worked out before while nothing it depends on moves.
    const int grounds = canvas->groundPaints();
    canvas->grab();
    EXPECT_EQ(canvas->groundPaints(), grounds) << c.name;
  }
}

std::shared_ptr<const MeasureLanesData> lanesWithImu(bool imuVisible) {
  auto frame = std::make_shared<EegWaveformFrame>();
  frame->columnCount = 300;
  frame->displaySeconds = 10;
  frame->startTimelineIndex = 0;
  frame->endTimelineIndex = 2499;
  for (int m = 0; m < frame->columnCount; ++m) frame->occupiedColumns.push_back(m);
  for (auto& channel : frame->channels) {
    for (int m = 0; m < frame->columnCount; ++m) {
      channel.minimums.push_back(-10 + 8 * std::sin(m * 0.1));
      channel.maximums.push_back(10 + 8 * std::sin(m * 0.1));
    }
  }
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = frame;
  for (int c = 0; c < kEegChannelCount; ++c)
    data->lanes.push_back({c, "CH" + std::to_string(c + 1), SmContactState::stable});
  data->imuVisible = imuVisible;
  for (int k = 0; k < 200; ++k) {
    data->imuPoints.push_back({k * 12.5, MotionMetrics{.imuIndex = static_cast<std::uint32_t>(k),
                                                       .accelMagnitudeMilliG = 40.0 + 30 * (k % 5),
                                                       .gyroMagnitudeDps = 10.0 + 3 * (k % 7)}});
  }
  return data;
}

// The painter leaves its ground out under the IMU lanes, which it fills white: the frame must
// be the one laid over the whole ground, whatever the fractional lane edges and the pixel ratio.
TEST(MeasureLanesCanvasGround, LeftOutUnderTheImuLanesChangesNoPixel) {
  const struct {
    const char* name;
    bool imu;
    double height;
    double ratio;
  } cases[] = {
      {"IMU lanes, whole rows", true, 600, 1.0},
      {"IMU lanes, fractional rows", true, 613, 1.0},
      {"IMU lanes, fractional rows, ratio 1.5", true, 587, 1.5},
      {"IMU lanes, ratio 2", true, 613, 2.0},
      {"no IMU lanes", false, 613, 1.0},
      {"no frame", true, 600, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = lanesWithImu(c.imu);
    const MeasureLaneLayout layout = MeasureLaneLayout::forHeight(*data, c.height);
    if (std::string(c.name) == "no frame") {
      auto frameless = std::make_shared<MeasureLanesData>(*data);
      frameless->frame.reset();
      data = frameless;
    }
    const QSize logical(400, static_cast<int>(std::ceil(layout.totalHeight())));
    // A ground whose discs reach across the IMU lanes and the lanes above them.
    MeasureLanesGround ground{.color = QColor(0xF4, 0xF6, 0xFA)};
    ground.marks = QRegion(QRect(300, 0, 100, logical.height())) + QRect(0, 380, 120, 60);
    const QRect box = ground.marks.boundingRect();
    ground.pictureAt = box.topLeft();
    ground.picture = QImage(box.size() * c.ratio, QImage::Format_RGB32);
    ground.picture.setDevicePixelRatio(c.ratio);
    for (int y = 0; y < ground.picture.height(); ++y) {
      for (int x = 0; x < ground.picture.width(); ++x)
        ground.picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    const MeasureLanesPainter lanes(data, layout, QStringLiteral("Pause"), QStringLiteral("Now"));
    const auto frame = [&](bool wholeGroundFirst) {
      QImage image(logical * c.ratio, QImage::Format_RGB32);
      image.setDevicePixelRatio(c.ratio);
      image.fill(Qt::black);
      QPainter painter(&image);
      if (wholeGroundFirst) {
        ground.lay(painter, QRect(QPoint(0, 0), logical));
        lanes.paint(painter, QSizeF(logical));
      } else {
        lanes.paint(painter, QSizeF(logical), &ground);
      }
      return image;
    };
    EXPECT_EQ(frame(false), frame(true));
  }
}

}  // namespace
}  // namespace sm
