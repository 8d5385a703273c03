#include "ui/screens/measure/eeg_signal_lanes_raster.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace sm {

TraceRaster::TraceRaster(const QRectF& area, double devicePixelRatio)
    : area_(area),
      ratio_(devicePixelRatio > 0 ? devicePixelRatio : 1.0),
      width_(std::max(0, static_cast<int>(std::ceil(area.width() * ratio_)))),
      height_(std::max(0, static_cast<int>(std::ceil(area.height() * ratio_)))),
      coverage_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0),
      firstRow_(height_),
      lastRow_(-1) {}

void TraceRaster::addSpan(double xLeft, double xRight, double yTop, double yBottom,
                          double halfWidth) {
  if (width_ == 0 || height_ == 0) return;
  const double half = halfWidth * ratio_;
  double y0 = (std::min(yTop, yBottom) - area_.top()) * ratio_ - half;
  double y1 = (std::max(yTop, yBottom) - area_.top()) * ratio_ + half;
  const double x0 = (std::min(xLeft, xRight) - area_.left()) * ratio_ - half;
  const double x1 = (std::max(xLeft, xRight) - area_.left()) * ratio_ + half;
  if (!(x1 > 0 && x0 < width_ && y1 > 0 && y0 < height_)) return;  // also drops NaN
  y0 = std::max(y0, 0.0);
  y1 = std::min(y1, static_cast<double>(height_));
  const int firstColumn = std::max(0, static_cast<int>(std::floor(x0)));
  const int lastColumn = std::min(width_ - 1, static_cast<int>(std::floor(x1)));
  const int firstRow = static_cast<int>(std::floor(y0));
  const int lastRow = std::min(height_ - 1, static_cast<int>(std::ceil(y1)) - 1);
  // Only the end rows are covered in part; the rows between share one value per column.
  const double topShare = std::min(y1, firstRow + 1.0) - y0;
  const double bottomShare = lastRow > firstRow ? y1 - lastRow : topShare;
  const auto level = [](double share) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(share, 0.0, 1.0) * 255));
  };
  for (int column = firstColumn; column <= lastColumn; ++column) {
    const double across = std::min(x1, column + 1.0) - std::max(x0, static_cast<double>(column));
    if (across <= 0) continue;
    std::uint8_t* cell = coverage_.data() +
                         static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(width_) +
                         static_cast<std::size_t>(column);
    const auto put = [&](std::uint8_t value) {
      *cell = std::max(*cell, value);
      cell += width_;
    };
    put(level(across * topShare));
    if (lastRow == firstRow) continue;
    const std::uint8_t inner = level(across);
    for (int row = firstRow + 1; row < lastRow; ++row) put(inner);
    put(level(across * bottomShare));
  }
  firstRow_ = std::min(firstRow_, firstRow);
  lastRow_ = std::max(lastRow_, lastRow);
  empty_ = false;
}

void TraceRaster::paint(QPainter& painter, const QColor& color) const {
  if (empty_) return;
  const int rows = lastRow_ - firstRow_ + 1;
  QImage image(width_, rows, QImage::Format_ARGB32_Premultiplied);
  // The premultiplied colour of every coverage level.
  std::array<QRgb, 256> shades{};
  for (int a = 1; a < 256; ++a) {
    shades[static_cast<std::size_t>(a)] =
        qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
  }
  for (int row = 0; row < rows; ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    const std::uint8_t* cells = coverage_.data() + static_cast<std::size_t>(firstRow_ + row) *
                                                       static_cast<std::size_t>(width_);
    for (int column = 0; column < width_; ++column) {
      line[column] = shades[cells[column]];
    }
  }
  image.setDevicePixelRatio(ratio_);
  painter.drawImage(QPointF(area_.left(), area_.top() + firstRow_ / ratio_), image);
}

void TraceRaster::clear() {
  if (empty_) return;
  std::fill(coverage_.begin() + static_cast<std::ptrdiff_t>(firstRow_) * width_,
            coverage_.begin() + static_cast<std::ptrdiff_t>(lastRow_ + 1) * width_, 0);
  firstRow_ = height_;
  lastRow_ = -1;
  empty_ = true;
}

}  // namespace sm
