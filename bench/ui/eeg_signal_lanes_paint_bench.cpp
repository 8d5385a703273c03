// Cost of one frame of the signal lanes: what the measure screen pays on every published frame
// (every 50 ms while data arrive). Eight lanes at 1440 px, the store's 0.75 columns per pixel,
// both IMU lanes with a minute's worth of points in the window, a few marks and a motion band.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui/screens/measure/eeg_signal_lanes_painter.h"

namespace {

// The value of channel c at column m, in microvolts, as the lowest and highest of the column.
using ColumnSignal = std::pair<double, double> (*)(int c, int m, int columns);

// A slow sine with a faster ripple, each column 8 uV thick: a calm recording.
std::pair<double, double> calmSignal(int c, int m, int /*columns*/) {
  const double v = (20 + 5 * c) * std::sin(m * 0.09 + c) + 6 * std::sin(m * 0.7);
  return {v - 4, v + 4};
}

// The simulated headset's sawtooths (one ramp every 40000 / (97 (c + 3)) samples, about +-450 uV
// around their mean): far beyond the lanes' +-100 uV, so every lane is cut at both edges and
// crossed whole once a ramp. The measure screen's load program paints this.
std::pair<double, double> sawtoothSignal(int c, int m, int columns) {
  const double samplesPerColumn = 2500.0 / columns;
  const auto valueAt = [c](std::int64_t sample) {
    const std::int64_t phase = (sample * (c + 3) * 97) % 40000;
    return (static_cast<double>(phase) - 20000) * 0.02235;
  };
  const auto first = static_cast<std::int64_t>(m * samplesPerColumn);
  const auto last = std::max(first, static_cast<std::int64_t>((m + 1) * samplesPerColumn) - 1);
  double low = valueAt(first);
  double high = low;
  for (std::int64_t k = first + 1; k <= last; ++k) {
    low = std::min(low, valueAt(k));
    high = std::max(high, valueAt(k));
  }
  return {low, high};
}

std::shared_ptr<const sm::MeasureLanesData> benchData(int canvasWidth, sm::ImuLaneView view,
                                                      bool imu, ColumnSignal signal,
                                                      bool motionBand) {
  auto frame = std::make_shared<sm::EegWaveformFrame>();
  const int columns = static_cast<int>(std::ceil(canvasWidth * 0.75));
  frame->columnCount = columns;
  frame->displaySeconds = 10;
  frame->startTimelineIndex = 0;
  frame->endTimelineIndex = 2499;
  for (int m = 0; m < columns; ++m) frame->occupiedColumns.push_back(m);
  frame->gapColumns = {columns / 3, 2 * columns / 3};
  for (int c = 0; c < sm::kEegChannelCount; ++c) {
    auto& channel = frame->channels[static_cast<std::size_t>(c)];
    for (int m = 0; m < columns; ++m) {
      const auto [low, high] = signal(c, m, columns);
      channel.minimums.push_back(low);
      channel.maximums.push_back(high);
    }
  }
  auto data = std::make_shared<sm::MeasureLanesData>();
  data->frame = frame;
  for (int c = 0; c < sm::kEegChannelCount; ++c) {
    data->lanes.push_back({c, "CH" + std::to_string(c + 1), sm::SmContactState::stable});
  }
  data->imuVisible = imu;
  data->imuView = view;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  for (int k = 0; k < 1040; ++k) {  // 10 s at 104 Hz
    data->imuPoints.push_back(
        {k * 250.0 / 104.0, sm::MotionMetrics{.imuIndex = static_cast<std::uint32_t>(k),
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
  if (motionBand) data->motionBands = {{1200, 1400}};
  return data;
}

void paintLanes(benchmark::State& state, sm::ImuLaneView view, bool imu = true,
                ColumnSignal signal = calmSignal, int canvasWidth = 1440, double height = 760,
                bool onGround = false, bool cold = false) {
  // On the ground as the canvas paints it: its page colour (no disc reaches under the lanes in
  // the load program's window), and, as most of the time, no motion band.
  const auto data = benchData(canvasWidth, view, imu, signal, !onGround);
  const sm::MeasureLaneLayout layout = sm::MeasureLaneLayout::forHeight(*data, height);
  const sm::MeasureLanesPainter painter(data, layout, QStringLiteral("Pause"),
                                        QStringLiteral("Now"));
  QImage image(canvasWidth, static_cast<int>(layout.totalHeight()),
               QImage::Format_ARGB32_Premultiplied);
  const sm::MeasureLanesGround ground{.color = QColor(0xF4, 0xF6, 0xFA)};
  sm::MeasureLanesUnderlay underlay;  // kept from frame to frame, as the canvas keeps it
  const auto paintFrame = [&] {
    if (!onGround) image.fill(Qt::transparent);
    QPainter target(&image);
    if (onGround) {
      painter.paint(target, QSizeF(image.size()), &ground, &underlay);
    } else {
      painter.paint(target, QSizeF(image.size()));
    }
    target.end();
    benchmark::DoNotOptimize(image.constBits());
  };
  // The screen's first frames load the fonts and lay out the labels (the second still loads a
  // glyph engine); every later frame, which is what this measures, finds them ready. A short
  // profiling run, of one iteration, thus holds one such frame after two others.
  paintFrame();
  paintFrame();
  // The screen does other work between frames (the window's backing store alone is larger than
  // a core's caches): with `cold`, every frame starts with the caches filled by other memory.
  std::vector<std::uint64_t> other(cold ? std::size_t{48} << 17 : 0);  // 48 MiB
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (std::size_t k = 0; k < other.size(); k += 8) other[k] += k;
      benchmark::DoNotOptimize(other.data());
      state.ResumeTiming();
    }
    paintFrame();
  }
}

void BM_PaintEightLanes1440Magnitude(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::magnitude);
}
BENCHMARK(BM_PaintEightLanes1440Magnitude)->Unit(benchmark::kMicrosecond);

void BM_PaintEightLanes1440Axes(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::axes);
}
BENCHMARK(BM_PaintEightLanes1440Axes)->Unit(benchmark::kMicrosecond);

// Without the IMU stream: the EEG lanes, marks and axis alone.
void BM_PaintEightLanes1440WithoutImu(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::magnitude, false);
}
BENCHMARK(BM_PaintEightLanes1440WithoutImu)->Unit(benchmark::kMicrosecond);

// The canvas the measure screen's load program paints in its 1440 x 900 window, with the
// simulated headset's sawtooths.
void BM_PaintEightLanesSimulatedSawtooth(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::magnitude, true, sawtoothSignal, 852, 562);
}
BENCHMARK(BM_PaintEightLanesSimulatedSawtooth)->Unit(benchmark::kMicrosecond);

// The same as the canvas paints it: on its ground, without a motion band.
void BM_PaintEightLanesSimulatedSawtoothOnGround(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::magnitude, true, sawtoothSignal, 852, 562, true);
}
BENCHMARK(BM_PaintEightLanesSimulatedSawtoothOnGround)->Unit(benchmark::kMicrosecond);

// The same with the caches cold at every frame, as the load program meets them.
void BM_PaintEightLanesSimulatedSawtoothOnGroundCold(benchmark::State& state) {
  paintLanes(state, sm::ImuLaneView::magnitude, true, sawtoothSignal, 852, 562, true, true);
}
BENCHMARK(BM_PaintEightLanesSimulatedSawtoothOnGroundCold)->Unit(benchmark::kMicrosecond);

}  // namespace
