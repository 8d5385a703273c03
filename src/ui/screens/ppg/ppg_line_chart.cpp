/*
 * Paints a line chart from the x values and series last stored, working out axis ranges, ticks and
 * curves anew on each paint. Storing new data queues a repaint, which takes the plot rectangle and
 * both ranges from small helpers, maps data to pixels and draws grid, axes, clipped curves and an
 * optional legend. The press handler inverts the same horizontal mapping with the same helpers, so
 * it agrees with what is on screen. Nothing is cached between paints, so a resize needs no extra
 * step.
 */
#include "ui/screens/ppg/ppg_line_chart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

constexpr double kLeftGutter = 52;
constexpr double kRightGutter = 12;
constexpr double kTopGutter = 10;
constexpr double kAxisBand = 40;    // tick labels and the axis title below the plot
constexpr double kLegendBand = 24;  // the legend row under the axis title
// Straight pieces per spline segment. A higher value gives a smoother curve but adds vertices to
// each series on each repaint.
constexpr int kSplineSteps = 4;
constexpr int kTickCount = 5;

// A "nice" step near range / ticks: 1, 2 or 5 times a power of ten.
double niceStep(double range, int ticks) {
  // The range must be above zero, as the logarithm of zero gives no usable power; xRange and
  // yRange widen flat data for this reason. A range of 7 over 5 ticks gives raw 1.4, magnitude 1,
  // fraction 1.4 and so a step of 2.
  const double raw = range / ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  const double nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  return nice * magnitude;
}

// Adds 8% of the span at both ends so the curve keeps off the frame. Flat data gets 5% of its
// value, at least 0.5, on each side: all zeros give -0.5 to 0.5, a constant 100 gives 95 to 105.
std::pair<double, double> padded(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {0, 1};
  if (high - low < 1e-9) {
    const double half = std::max(std::abs(low) * 0.05, 0.5);
    return {low - half, high + half};
  }
  const double margin = (high - low) * 0.08;
  return {low - margin, high + margin};
}

}  // namespace

std::vector<QPointF> naturalSplinePoints(const std::vector<double>& x, const std::vector<double>& y,
                                         int steps) {
  // Only the common length is used, so a series whose length differs from x is cut short instead
  // of being read past its end.
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<QPointF> out;
  if (n < 3) {
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(x[i], y[i]);
    return out;
  }
  // Second derivatives with zero curvature at both ends (the tridiagonal system, Thomas method).
  std::vector<double> m(n, 0.0);
  // Coefficients of the forward sweep. Index 0 stays zero in both, which is the zero curvature at
  // the start, so the first inner row needs no special case.
  std::vector<double> c(n, 0.0);
  std::vector<double> d(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1];
    const double h1 = x[i + 1] - x[i];
    // Tested before the first division by either width. Nothing has been added to out yet, so a
    // bad pair found late still leaves a clean list for the polyline.
    if (h0 <= 0 || h1 <= 0) {
      // Repeated or unordered x: the spline is undefined there, the polyline is not.
      for (std::size_t k = 0; k < n; ++k) out.emplace_back(x[k], y[k]);
      return out;
    }
    const double a = h0;
    const double b = 2 * (h0 + h1);
    const double rhs = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    const double denominator = b - a * c[i - 1];
    c[i] = h1 / denominator;
    d[i] = (rhs - a * d[i - 1]) / denominator;
  }
  // Back substitution; m[n - 1] stays zero as the condition at the far end. The index is unsigned,
  // so the loop has to stop at 1, as a test against 0 would never fail.
  for (std::size_t i = n - 2; i >= 1; --i) m[i] = d[i] - c[i] * m[i + 1];
  out.reserve((n - 1) * static_cast<std::size_t>(steps) + 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double h = x[i + 1] - x[i];
    // Each segment emits its left knot (t = 0 gives y[i]) but not its right one, which the next
    // segment supplies; the last knot is added after the loop. Three points at 4 steps give 2 * 4
    // + 1 = 9.
    for (int s = 0; s < steps; ++s) {
      const double t = h * s / steps;
      const double u = h - t;
      const double value = (m[i] * u * u * u + m[i + 1] * t * t * t) / (6 * h) +
                           (y[i] / h - m[i] * h / 6) * u + (y[i + 1] / h - m[i + 1] * h / 6) * t;
      out.emplace_back(x[i] + t, value);
    }
  }
  out.emplace_back(x[n - 1], y[n - 1]);
  return out;
}

PpgLineChart::PpgLineChart(PpgChartOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setFixedHeight(kChartHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PpgLineChart::setSeries(std::vector<double> x, std::vector<PpgChartSeries> series) {
  x_ = std::move(x);
  series_ = std::move(series);
  update();
}

QRectF PpgLineChart::plotArea() const {
  const double bottom = kAxisBand + (options_.legend ? kLegendBand : 0);
  // Kept at 1 pixel or more, because a very narrow widget would give a negative size and
  // mousePressEvent divides by the width. At the height of 250 the plot is 200 high, or 176 with a
  // legend.
  return QRectF(kLeftGutter, kTopGutter, std::max(1.0, width() - kLeftGutter - kRightGutter),
                std::max(1.0, height() - kTopGutter - bottom));
}

std::pair<double, double> PpgLineChart::xRange() const {
  if (x_.empty()) return {0, 1};
  const auto [low, high] = std::minmax_element(x_.begin(), x_.end());
  // A single x, or equal ones, would leave a zero span, by which the screen mapping divides.
  if (*high - *low < 1e-9) return {*low, *low + 1};
  return {*low, *high};
}

std::pair<double, double> PpgLineChart::yRange() const {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (const auto& s : series_) {
    for (double v : s.values) {
      // Non-finite values take no part in the range. If no finite value is left, the infinities
      // remain and padded turns them into 0 to 1.
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  return padded(low, high);
}

void PpgLineChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot = plotArea();
  const std::pair<double, double> xs = xRange();
  const std::pair<double, double> ys = yRange();
  const double x0 = xs.first;
  const double x1 = xs.second;
  const double y0 = ys.first;
  const double y1 = ys.second;
  // Screen y grows downwards, so y0 lands on the bottom edge and y1 on the top one.
  auto toScreen = [&](double x, double y) {
    return QPointF(plot.left() + (x - x0) / (x1 - x0) * plot.width(),
                   plot.bottom() - (y - y0) / (y1 - y0) * plot.height());
  };

  const QFont tickFont = smFont(SmFontFamily::sans, 11, 500);
  painter.setFont(tickFont);
  const QFontMetricsF metrics(tickFont);
  // Horizontal grid lines with the y labels.
  const double yStep = niceStep(y1 - y0, kTickCount);
  // Enough decimals that neighbouring labels differ.
  const int yDecimals = std::max(options_.yLabelDecimals,
                                 yStep >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(yStep))));
  // Starts at the first multiple of the step at or above y0; the small tolerance keeps the last
  // line when repeated addition drifts past y1. For -0.5 to 0.5 the step is 0.2 and the lines run
  // from -0.4 to 0.4.
  for (double v = std::ceil(y0 / yStep) * yStep; v <= y1 + yStep * 1e-6; v += yStep) {
    const double sy = toScreen(x0, v).y();
    painter.setPen(QPen(SmColors::hairline, 1));
    painter.drawLine(QPointF(plot.left(), sy), QPointF(plot.right(), sy));
    painter.setPen(SmColors::muted);
    // Repeated addition can end a hair below zero, which would print as a negative zero.
    const double shown = std::abs(v) < yStep * 1e-6 ? 0.0 : v;
    painter.drawText(QRectF(0, sy - 8, kLeftGutter - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(shown, 'f', yDecimals));
  }
  // The x ticks along the bottom.
  const double xStep = niceStep(x1 - x0, kTickCount);
  painter.setPen(SmColors::muted);
  for (double v = std::ceil(x0 / xStep) * xStep; v <= x1 + xStep * 1e-6; v += xStep) {
    const double sx = toScreen(v, y0).x();
    const int decimals = xStep >= 1 ? 0 : xStep >= 0.1 ? 1 : 2;
    painter.drawText(QRectF(sx - 30, plot.bottom() + 4, 60, 16), Qt::AlignCenter,
                     QString::number(v, 'f', decimals));
  }
  painter.setPen(QPen(SmColors::outline, 1));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.drawLine(plot.bottomLeft(), plot.topLeft());
  painter.setPen(SmColors::ink);
  painter.setFont(smFont(SmFontFamily::sans, 12, 600));
  painter.drawText(QRectF(plot.left(), plot.bottom() + 20, plot.width(), 18), Qt::AlignCenter,
                   options_.xAxisTitle);

  // The series, clipped to the plot.
  painter.save();
  // A spline can swing beyond its knots while yRange looks only at the values, so the curve has to
  // be clipped. The 2 pixels of slack keep the pen whole at the edges.
  painter.setClipRect(plot.adjusted(-2, -2, 2, 2));
  for (const auto& s : series_) {
    const std::vector<QPointF> curve = naturalSplinePoints(x_, s.values, kSplineSteps);
    if (curve.empty()) continue;
    QPainterPath path(toScreen(curve.front().x(), curve.front().y()));
    for (std::size_t i = 1; i < curve.size(); ++i)
      path.lineTo(toScreen(curve[i].x(), curve[i].y()));
    painter.setPen(QPen(s.color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  painter.restore();

  if (!options_.legend) return;
  painter.setFont(tickFont);
  double total = 0;
  // These widths must match the advance at the end of the drawing loop, or the row is no longer
  // centred. A row wider than the plot starts at its left edge.
  for (const auto& s : series_) total += 22 + metrics.horizontalAdvance(s.name) + 16;
  double x = std::max(plot.left(), plot.center().x() - total / 2);
  const double y = height() - kLegendBand / 2;
  for (const auto& s : series_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.color);
    painter.drawRoundedRect(QRectF(x, y - 5, 16, 10), 3, 3);
    painter.setPen(SmColors::ink);
    const double w = metrics.horizontalAdvance(s.name);
    painter.drawText(QRectF(x + 22, y - 9, w + 4, 18), Qt::AlignLeft | Qt::AlignVCenter, s.name);
    x += 22 + w + 16;
  }
}

void PpgLineChart::mousePressEvent(QMouseEvent* event) {
  if (x_.empty() || !options_.tooltip) return;
  const QRectF plot = plotArea();
  const auto [x0, x1] = xRange();
  // Inverse of the horizontal mapping in paintEvent. A press in a gutter gives an x outside the
  // range and so picks a point at that end.
  const double x = x0 + (event->position().x() - plot.left()) / plot.width() * (x1 - x0);
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < x_.size(); ++i) {
    // A full scan, so x need not be sorted; on a tie the lower index stays.
    if (std::abs(x_[i] - x) < std::abs(x_[nearest] - x)) nearest = i;
  }
  // The callback receives an index into x_ and has to check it against whatever data it reads
  // itself.
  QToolTip::showText(event->globalPosition().toPoint(), options_.tooltip(nearest), this);
}

}  // namespace sm
