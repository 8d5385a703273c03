#include "ui/screens/measure/eeg_signal_lanes_raster.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace sm {

namespace {

// The area grown outward to whole device pixels, so that the covered pixels are the device's
// own and the image lands on them without being resampled.
QRectF onDevicePixels(const QRectF& area, double ratio) {
  const double left = std::floor(area.left() * ratio) / ratio;
  const double top = std::floor(area.top() * ratio) / ratio;
  const double right = std::ceil(area.right() * ratio) / ratio;
  const double bottom = std::ceil(area.bottom() * ratio) / ratio;
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

double validRatio(double ratio) {
  return ratio > 0 ? ratio : 1.0;
}

}  // namespace

TraceRaster::TraceRaster(const QRectF& area, double devicePixelRatio)
    : area_(onDevicePixels(area, validRatio(devicePixelRatio))),
      ratio_(validRatio(devicePixelRatio)),
      width_(std::max(0, static_cast<int>(std::lround(area_.width() * ratio_)))),
      height_(std::max(0, static_cast<int>(std::lround(area_.height() * ratio_)))),
      coverage_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0),
      firstRow_(height_),
      lastRow_(-1),
      firstColumn_(width_),
      lastColumn_(-1) {}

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
  firstColumn_ = std::min(firstColumn_, firstColumn);
  lastColumn_ = std::max(lastColumn_, lastColumn);
  empty_ = false;
}

void TraceRaster::paint(QPainter& painter, const QColor& color) const {
  if (empty_) return;
  const int rows = lastRow_ - firstRow_ + 1;
  const int columns = lastColumn_ - firstColumn_ + 1;
  // The premultiplied colour of every coverage level.
  std::array<QRgb, 256> shades{};
  for (int a = 1; a < 256; ++a) {
    shades[static_cast<std::size_t>(a)] =
        qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
  }
  // Every trace of a frame is handed over through one buffer that lives on, so a frame does not
  // allocate (and fault in) a fresh image per trace. Painting happens on the GUI thread only.
  static std::vector<QRgb> pixels;
  const std::size_t needed = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  if (pixels.size() < needed) pixels.resize(needed);  // grows only: no zero-filling per trace
  constexpr int kRun = 8;  // most cells are empty: eight of them are tested at once
  for (int row = 0; row < rows; ++row) {
    QRgb* line = pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
    const std::uint8_t* cells =
        coverage_.data() +
        static_cast<std::size_t>(firstRow_ + row) * static_cast<std::size_t>(width_) +
        static_cast<std::size_t>(firstColumn_);
    int column = 0;
    for (; column + kRun <= columns; column += kRun) {
      std::uint64_t run = 0;
      std::memcpy(&run, cells + column, sizeof(run));
      if (run == 0) {
        std::fill_n(line + column, kRun, QRgb{0});
        continue;
      }
      for (int k = column; k < column + kRun; ++k) line[k] = shades[cells[k]];
    }
    for (; column < columns; ++column) line[column] = shades[cells[column]];
  }
  QImage image(reinterpret_cast<const uchar*>(pixels.data()), columns, rows,
               static_cast<qsizetype>(columns) * static_cast<qsizetype>(sizeof(QRgb)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio_);
  painter.drawImage(QPointF(area_.left() + firstColumn_ / ratio_, area_.top() + firstRow_ / ratio_),
                    image);
}

void TraceRaster::clear() {
  if (empty_) return;
  std::fill(coverage_.begin() + static_cast<std::ptrdiff_t>(firstRow_) * width_,
            coverage_.begin() + static_cast<std::ptrdiff_t>(lastRow_ + 1) * width_, 0);
  firstRow_ = height_;
  lastRow_ = -1;
  firstColumn_ = width_;
  lastColumn_ = -1;
  empty_ = true;
}

}  // namespace sm
