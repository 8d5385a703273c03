// PpgLineChart: the live charts of the PPG measure screen, painted with QPainter. Each series is
// drawn as a natural cubic spline through its points over numeric axes that range themselves to
// the data; a press shows the tooltip of the nearest point. The chart paints only what it was
// last handed (setSeries), so a caller decides when it changes.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace sm {

struct PpgChartSeries {
  QString name;  // shown in the legend
  QColor color;
  std::vector<double> values;  // one per x
};

struct PpgChartOptions {
  QString xAxisTitle;
  int yLabelDecimals = 0;
  bool legend = false;
  // The tooltip text of the point at this index.
  std::function<QString(std::size_t index)> tooltip;
};

// The points of a natural cubic spline through (x[i], y[i]) (x increasing), sampled `steps` times
// per segment; the knots themselves are among them. Fewer than three points give the points.
std::vector<QPointF> naturalSplinePoints(const std::vector<double>& x, const std::vector<double>& y,
                                         int steps);

class PpgLineChart : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kChartHeight = 250;

  explicit PpgLineChart(PpgChartOptions options, QWidget* parent = nullptr);

  void setSeries(std::vector<double> x, std::vector<PpgChartSeries> series);
  const std::vector<double>& xValues() const { return x_; }
  const std::vector<PpgChartSeries>& series() const { return series_; }
  // Where the data area lies and the axis ranges in use (for the painter and its tests).
  QRectF plotArea() const;
  std::pair<double, double> xRange() const;
  std::pair<double, double> yRange() const;

  QSize sizeHint() const override { return {480, kChartHeight}; }
  QSize minimumSizeHint() const override { return {160, kChartHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  PpgChartOptions options_;
  std::vector<double> x_;
  std::vector<PpgChartSeries> series_;
};

}  // namespace sm
