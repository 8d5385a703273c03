// The trace raster gives the same pixels whether it blends straight into the painter's image
// (premultiplied or opaque 32-bit, aligned) or goes through QPainter as an image (any other
// format, a clip, a fractional offset), at either device pixel ratio.
#include "ui/screens/measure/eeg_signal_lanes_raster.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sm {
namespace {

// Spans like a trace's: dense overlapping columns with fractional ends and sides, one of them
// reaching past the area's edges.
void addTrace(TraceRaster& raster) {
  for (int k = 0; k < 120; ++k) {
    const double x = 3.3 + k * 1.25;
    const double y = 20 + 14 * std::sin(k * 0.21);
    raster.addSpan(x - 0.6, x, y - 2.2, y + 0.7, 0.575);
  }
  raster.addSpan(-5, 170, 37.4, 37.4, 0.5);
}

// The raster painted in brand blue onto an image of the format and ratio, filled first with the
// background; `setup` may move or clip the painter. Returned as premultiplied pixels.
QImage painted(QImage::Format format, double ratio, QColor background,
               const std::function<void(QPainter&)>& setup) {
  QImage image(static_cast<int>(200 * ratio), static_cast<int>(60 * ratio), format);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  QPainter painter(&image);
  setup(painter);
  TraceRaster raster(QRectF(0, 4.5, 160, 44), ratio);
  addTrace(raster);
  raster.paint(painter, QColor(0x24, 0x30, 0x6B));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      largest = std::max(
          {largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
           std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
    }
  }
  return largest;
}

int inkedPixels(const QImage& image, QRgb background) {
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    inked += static_cast<int>(
        std::count_if(p, p + image.width(), [&](QRgb pixel) { return pixel != background; }));
  }
  return inked;
}

TEST(TraceRaster, BlendingIntoTheImageMatchesDrawingItAsAnImage) {
  struct Case {
    const char* name;
    QImage::Format format;
    std::function<void(QPainter&)> setup;
  };
  const auto none = [](QPainter&) {};
  const auto shifted = [](QPainter& p) { p.translate(7, -3); };
  const auto halfPixel = [](QPainter& p) { p.translate(0.5, 0.25); };
  const auto clipped = [](QPainter& p) { p.setClipRect(QRectF(40, 0, 60, 60)); };
  const Case cases[] = {
      {"premultiplied", QImage::Format_ARGB32_Premultiplied, none},
      {"opaque", QImage::Format_RGB32, none},
      {"premultiplied, shifted", QImage::Format_ARGB32_Premultiplied, shifted},
      {"premultiplied, half a pixel off", QImage::Format_ARGB32_Premultiplied, halfPixel},
      {"premultiplied, clipped", QImage::Format_ARGB32_Premultiplied, clipped},
  };
  for (const double ratio : {1.0, 2.0}) {
    for (const QColor background : {QColor(0xF6, 0xF7, 0xFB), QColor(255, 255, 255, 0)}) {
      for (const Case& c : cases) {
        if (c.format == QImage::Format_RGB32 && background.alpha() != 255) continue;
        SCOPED_TRACE(std::string(c.name) + ", ratio " + std::to_string(ratio) + ", alpha " +
                     std::to_string(background.alpha()));
        // A non-premultiplied image always goes through QPainter's own blend.
        const QImage reference = painted(QImage::Format_ARGB32, ratio, background, c.setup);
        const QImage image = painted(c.format, ratio, background, c.setup);
        const QRgb plain = background.alpha() == 255 ? background.rgb() : 0;
        EXPECT_GT(inkedPixels(image, plain), static_cast<int>(200 * ratio * ratio));
        // The non-premultiplied reference rounds once more on its way back.
        EXPECT_LE(largestDifference(image, reference), background.alpha() == 255 ? 1 : 2);
      }
    }
  }
}

// A wide raster blended straight in gives the same bits as drawn through QPainter: under a
// system clip whose parts cut its rows anywhere, and when reused after a clear or after a paint
// (the first trace leaves nothing behind).
TEST(TraceRaster, ASystemClipOrAReusedRasterKeepsEveryPixel) {
  constexpr int kWidth = 1200;
  constexpr int kHeight = 50;
  const QColor background(0xF6, 0xF7, 0xFB);
  const auto wave = [](TraceRaster& raster, double phase) {
    for (int k = 0; k < 900; ++k) {
      const double x = 2.6 + k * 1.31;
      const double y = 25 + 20 * std::sin(k * 0.13 + phase);
      raster.addSpan(x - 0.65, x, y - 3.1, y + 0.4, 0.575);
    }
    raster.addSpan(-5, kWidth + 5, 25.5 + phase, 25.5 + phase, 0.5);
  };
  enum class Before { nothing, clear, paint };
  struct Case {
    const char* name;
    QRegion systemClip;
    Before before;
  };
  const QRegion parts = QRegion(3, 0, 1000, 21) + QRegion(517, 21, 37, 9) +
                        QRegion(1021, 30, 170, 20) + QRegion(0, 40, 13, 10);
  const Case cases[] = {{"whole image", QRegion(), Before::nothing},
                        {"system clip", parts, Before::nothing},
                        {"reused after a clear", QRegion(), Before::clear},
                        {"reused after a paint", QRegion(), Before::paint},
                        {"system clip, reused after a paint", parts, Before::paint}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paintWave = [&](bool throughQPainter, Before before) {
      QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
      image.fill(background);
      QPainter painter(&image);
      if (!c.systemClip.isEmpty()) painter.paintEngine()->setSystemClip(c.systemClip);
      if (throughQPainter) painter.setClipRect(image.rect());
      TraceRaster raster(QRectF(0, 0, kWidth, kHeight), 1.0);
      if (before != Before::nothing) {
        wave(raster, 1.7);
        if (before == Before::clear) {
          raster.clear();
        } else {
          QImage scratch(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
          QPainter other(&scratch);
          if (!c.systemClip.isEmpty()) other.paintEngine()->setSystemClip(c.systemClip);
          raster.paint(other, Qt::red);
        }
      }
      wave(raster, 0.0);
      raster.paint(painter, QColor(0x24, 0x30, 0x6B));
      painter.end();
      return image;
    };
    const QImage direct = paintWave(false, c.before);
    const QImage reference = paintWave(true, Before::nothing);
    EXPECT_GT(inkedPixels(direct, background.rgb()), 3000);
    EXPECT_EQ(largestDifference(direct, reference), 0);
  }
}

// Rasters painted in more colours in turn than the blend keeps tables for, twice round: each
// cell still takes its own colour's shade (a whole cell the colour, a half cell half of it).
TEST(TraceRaster, EachColourBlendsItsOwnShadesWhenColoursTakeTurns) {
  std::vector<QColor> colours;
  for (int k = 0; k < 11; ++k) colours.push_back(QColor::fromHsv(k * 33, 200, 150 + k * 9));
  for (int round = 0; round < 2; ++round) {
    for (const QColor& colour : colours) {
      SCOPED_TRACE(colour.name().toStdString() + ", round " + std::to_string(round));
      QImage image(8, 2, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      TraceRaster raster(QRectF(0, 0, 8, 2), 1.0);
      raster.addSpan(1, 3.5, 0, 1, 0);
      raster.paint(painter, colour);
      painter.end();
      const CoverageShades shades = coverageShadesOf(colour);
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(0));
      EXPECT_EQ(row[1], shades[255]);
      EXPECT_EQ(row[3], shades[128]);
      EXPECT_EQ(row[4], 0U);
    }
  }
}

// The row blend that takes several pixels at once gives the plain one's bits for every cover
// level over every kind of pixel (transparent, opaque, half covered, out of range), at every
// start and length, so runs of four and sixteen start anywhere in a row.
TEST(TraceRaster, TheWideRowBlendGivesThePlainBlendsBits) {
  std::vector<QRgb> backgrounds = {0x00000000, 0xFFFFFFFF, 0xFFF6F7FB, 0x80402010,
                                   0x01010101, 0xFF000000, 0x7F7F7F7F, 0xFFFFFF00};
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525U + 1013904223U;
    return state >> 8;
  };
  for (int k = 0; k < 64; ++k) {
    const QRgb any = next();
    const int alpha = static_cast<int>(any >> 24);
    backgrounds.push_back(
        qRgba(qRed(any) * alpha / 255, qGreen(any) * alpha / 255, qBlue(any) * alpha / 255, alpha));
  }
  const int cells = 256 + 37;
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(cells));
  for (int k = 0; k < cells; ++k)
    coverage[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
  // Runs of nothing, of full cover, and a mixed run, so that every shortcut is taken.
  std::fill_n(coverage.begin() + 40, 20, 0);
  std::fill_n(coverage.begin() + 100, 24, 255);
  for (const QColor color :
       {QColor(0x24, 0x30, 0x6B), QColor(255, 255, 255), QColor(0, 0, 0), QColor(0xD9, 0x77, 0x06),
        QColor(0x8A, 0x4B, 0x06), QColor(1, 254, 127)}) {
    const CoverageShades shades = coverageShadesOf(color);
    for (const int start : {0, 1, 3, 5}) {
      for (const int count : {0, 3, 4, 17, cells - start}) {
        std::vector<QRgb> wide(static_cast<std::size_t>(cells));
        for (int k = 0; k < cells; ++k) {
          wide[static_cast<std::size_t>(k)] =
              backgrounds[static_cast<std::size_t>(k * 7 + start) % backgrounds.size()];
        }
        std::vector<QRgb> plain = wide;
        blendCoverageRow(wide.data() + start, coverage.data() + start, count, shades);
        blendCoverageRowPlain(plain.data() + start, coverage.data() + start, count, shades);
        ASSERT_EQ(wide, plain) << "start " << start << ", count " << count;
      }
    }
  }
}

// Edges on whole pixels cover those pixels fully and not one more, at either ratio, with a box
// reaching past the area's left edge and one reaching far past both sides.
TEST(TraceRaster, ABoxOnWholePixelsCoversExactlyItsPixels) {
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    QImage image(static_cast<int>(40 * ratio), static_cast<int>(20 * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    TraceRaster raster(QRectF(0, 0, 40, 20), ratio);
    raster.addSpan(10, 12, 5, 7, 0);
    raster.addSpan(-3, 2, 12, 13, 0);
    raster.addSpan(-1e12, 1e12, 16, 17, 0);
    raster.paint(painter, Qt::black);
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double lx = x / ratio;
        const double ly = y / ratio;
        const bool inside = (lx >= 10 && lx < 12 && ly >= 5 && ly < 7) ||
                            (lx < 2 && ly >= 12 && ly < 13) || (ly >= 16 && ly < 17);
        ASSERT_EQ(image.pixel(x, y), inside ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
            << x << ", " << y;
      }
    }
  }
}

// A box's cells take the share of them it covers: the end columns and rows in part, the cells
// between in full. Black on white shows each level as the pixel's darkness. A narrow box takes
// its columns a row at a time, a wide one (a centre line) its middle in one level per row.
TEST(TraceRaster, ABoxCoversEachCellByTheShareItCovers) {
  struct Case {
    const char* name;
    double x0, x1;
  };
  const Case cases[] = {{"narrow", 10.25, 13.5}, {"wide", 10.25, 40.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(60, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    TraceRaster raster(QRectF(0, 0, 60, 12), 1.0);
    raster.addSpan(c.x0, c.x1, 5.5, 7.25, 0);
    raster.paint(painter, Qt::black);
    painter.end();
    const auto share = [](double from, double to, int cell) {
      return std::clamp(std::min(to, cell + 1.0) - std::max(from, double(cell)), 0.0, 1.0);
    };
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double covered = share(c.x0, c.x1, x) * share(5.5, 7.25, y);
        const int level = (static_cast<int>(covered * 510) + 1) >> 1;
        ASSERT_EQ(qRed(image.pixel(x, y)), 255 - level) << x << ", " << y;
      }
    }
  }
}

// Many spans of a trace's shapes (narrow ones a few columns wide, with fractional ends, pens of
// the lanes' widths; wide ones; some reaching past the edges), overlapping at random: every cell
// takes the largest of the levels the spans' shares give it, exactly.
TEST(TraceRaster, OverlappingSpansGiveEachCellItsLargestShare) {
  struct Span {
    double xLeft, xRight, yTop, yBottom, halfWidth;
  };
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    constexpr int kWidth = 90;
    constexpr int kHeight = 30;
    std::mt19937 random(27);
    std::uniform_real_distribution<double> x(-3, kWidth + 3);
    std::uniform_real_distribution<double> y(-2, kHeight + 2);
    std::uniform_real_distribution<double> step(0, 2.2);
    std::uniform_real_distribution<double> wide(5, 60);
    const double pens[] = {0, 0.5, 0.575, 0.75, 1.0};
    std::vector<Span> spans;
    for (int k = 0; k < 600; ++k) {
      const double left = x(random);
      const double right = left + (k % 50 == 0 ? wide(random) : step(random));
      spans.push_back({left, right, y(random), y(random), pens[k % std::size(pens)]});
    }
    const int columns = static_cast<int>(kWidth * ratio);
    const int rows = static_cast<int>(kHeight * ratio);
    QImage image(columns, rows, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    TraceRaster raster(QRectF(0, 0, kWidth, kHeight), ratio);
    for (const Span& s : spans) raster.addSpan(s.xLeft, s.xRight, s.yTop, s.yBottom, s.halfWidth);
    raster.paint(painter, Qt::black);
    painter.end();

    const auto cellAt = [&](int column, int row) {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
             static_cast<std::size_t>(column);
    };
    std::vector<int> expected(cellAt(0, rows), 0);
    const auto share = [](double from, double to, int cell) {
      return std::clamp(std::min(to, cell + 1.0) - std::max(from, double(cell)), 0.0, 1.0);
    };
    for (const Span& s : spans) {
      const double half = s.halfWidth * ratio;
      const double x0 = std::max(std::min(s.xLeft, s.xRight) * ratio - half, 0.0);
      const double x1 = std::min(std::max(s.xLeft, s.xRight) * ratio + half, double(columns));
      const double y0 = std::max(std::min(s.yTop, s.yBottom) * ratio - half, 0.0);
      const double y1 = std::min(std::max(s.yTop, s.yBottom) * ratio + half, double(rows));
      for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
          const double covered = share(x0, x1, column) * share(y0, y1, row);
          int& cell = expected[cellAt(column, row)];
          cell = std::max(cell, (static_cast<int>(covered * 510) + 1) >> 1);
        }
      }
    }
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        ASSERT_EQ(255 - qRed(image.pixel(column, row)), expected[cellAt(column, row)])
            << column << ", " << row;
      }
    }
  }
}

// An opaque rectangle filled straight into the image lands on exactly the pixels an
// unantialiased QPainter::fillRect gives it: edges on and off whole pixels and halves, of no
// width, reversed, partly outside, shifted by fractions, at several ratios, in both formats that
// are written straight, and under a system clip.
TEST(TraceRaster, AnAliasedFillGivesQPaintersOwnPixels) {
  const QRectF rects[] = {{43.8, 0, 1, 50.5},       {0.49, 0.5, 1, 1},  {10.5, 2.5, 0.2, 3},
                          {-3, -2, 5, 4},           {30, 40, -2, -3.5}, {99.6, 0, 1, 60},
                          {20.25, 7.75, 31.5, 0.5}, {61.5, 1.5, 0, 9}};
  const QPointF shifts[] = {{0, 0}, {0.3, 0.7}, {-2, 5}};
  const QRegion clip = QRegion(0, 0, 80, 40) + QRegion(85, 20, 160, 100);
  const QColor colour(0xEE, 0xF1, 0xF6);
  for (const double ratio : {1.0, 1.5, 2.0}) {
    for (const QImage::Format format :
         {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
      for (const QPointF shift : shifts) {
        for (const bool clipped : {false, true}) {
          SCOPED_TRACE("ratio " + std::to_string(ratio) + ", shift " + std::to_string(shift.x()) +
                       (clipped ? ", system clip" : ""));
          const auto filled = [&](bool straight) {
            QImage image(static_cast<int>(120 * ratio), static_cast<int>(60 * ratio), format);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0x24, 0x30, 0x6B));
            QPainter painter(&image);
            if (clipped) painter.paintEngine()->setSystemClip(clip);
            // A clip over all of the image sends the fill through QPainter.
            if (!straight) painter.setClipRect(QRectF(-10, -10, 200, 100));
            painter.translate(shift);
            for (const QRectF& rect : rects) {
              EXPECT_EQ(fillAliasedRect(painter, rect, colour), straight);
              if (!straight) painter.fillRect(rect, colour);
            }
            painter.end();
            return image;
          };
          const QImage reference = filled(false);
          EXPECT_GT(inkedPixels(reference, qRgb(0x24, 0x30, 0x6B)), 40);
          EXPECT_EQ(filled(true), reference);
        }
      }
    }
  }
}

// A stroke's boxes laid in one go cover every cell exactly as the same boxes laid one by one:
// random strokes of a trace's shapes (joins reaching back half way, steep ones, flat ones, boxes
// of no size, on whole pixels, on the area's last column and row), mixed with wide boxes and
// boxes far outside or not numbers, at several ratios, pens and areas off the pixel grid. A
// negative pen, which narrows the boxes, is laid the same way too.
TEST(TraceRaster, AStrokeLaidInOneGoCoversAsItsSpansOneByOne) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const QRectF areas[] = {QRectF(0, 0, 90, 30), QRectF(0.3, 4.7, 61.4, 22.2)};
  std::mt19937 random(91);
  for (const double ratio : {1.0, 2.0, 1.5}) {
    for (const QRectF& area : areas) {
      for (const auto& [pen, sawtooth] :
           {std::pair{0.575, false}, std::pair{0.65, false}, std::pair{0.0, false},
            std::pair{1.0, false}, std::pair{-0.3, false}, std::pair{0.575, true},
            std::pair{0.65, true}, std::pair{0.0, true}}) {
        SCOPED_TRACE("ratio " + std::to_string(ratio) + ", pen " + std::to_string(pen) +
                     ", area left " + std::to_string(area.left()) + (sawtooth ? ", sawtooth" : ""));
        std::uniform_real_distribution<double> y(area.top() - 3, area.bottom() + 3);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<TraceSpan> spans;
        double x = area.left() - 2;
        double previous = y(random);
        // Ramps of a few rows a point, each falling back across the whole area once it is
        // out of it (the simulated headset's sawtooths): spans of every height.
        const double ramp = 1 + unit(random) * 8;
        while (x < area.right() + 2) {
          double next = unit(random) < 0.1 ? y(random) : previous + (unit(random) - 0.5) * 6;
          if (sawtooth) next = previous > area.bottom() + 2 ? area.top() - 2 : previous + ramp;
          const double step = 0.2 + unit(random) * 1.8;
          spans.push_back({x + step / 2, x + step, previous, next});
          if (unit(random) < 0.05) spans.push_back({x, x, next, next});  // no size but the pen
          if (unit(random) < 0.03) {
            spans.push_back({x, x + 5 + unit(random) * 40, next, next + unit(random) * 3});
          }
          previous = next;
          x += step;
        }
        const double right = area.right();
        const double bottom = area.bottom();
        const TraceSpan edges[] = {{10, 12, 5, 7},
                                   {right - 1, right, bottom - 2, bottom},
                                   {right - 0.25, right + 4, area.top() - 1, area.top() + 0.5},
                                   {-1e12, 1e12, 16, 17},
                                   {20, 21, -kInf, kInf},
                                   {kNaN, 30, 5, 6},
                                   {30, 31, kNaN, 6},
                                   {40, 41, 1e9, 2e9}};
        spans.insert(spans.end(), std::begin(edges), std::end(edges));
        std::shuffle(spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2), spans.end(),
                     random);

        const auto paintedBy = [&](bool inOneGo) {
          QImage image(static_cast<int>(std::ceil(area.right() * ratio)) + 2,
                       static_cast<int>(std::ceil(area.bottom() * ratio)) + 2,
                       QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(ratio);
          image.fill(Qt::white);
          QPainter painter(&image);
          TraceRaster raster(area, ratio);
          if (inOneGo) {
            raster.addSpans(spans, pen);
          } else {
            for (const TraceSpan& s : spans) {
              raster.addSpan(s.xLeft, s.xRight, s.yTop, s.yBottom, pen);
            }
          }
          raster.paint(painter, Qt::black);
          painter.end();
          return image;
        };
        const QImage oneByOne = paintedBy(false);
        EXPECT_GT(inkedPixels(oneByOne, qRgb(255, 255, 255)), pen > 0 ? 400 : 50);
        EXPECT_EQ(paintedBy(true), oneByOne);
      }
    }
  }
}

// The pass over the underlay taken in bands, each lane's rows as soon as it is laid with the lane
// above it kept for the row they share, writes the pixels of the underlay painted first and each
// lane's raster over it in turn; the rasters it leaves are clean (a partial paint included), so
// laying them again and painting them whole in one pass gives the whole picture.
TEST(TraceRaster, APassInBandsGivesTheLanesPaintedInTurn) {
  constexpr int kWidth = 96;
  constexpr int kLanes = 3;
  struct Band {
    const char* name;
    double ratio;
    double laneHeight;
    QRect clip;  // device pixels; none writes every row
  };
  const Band cases[] = {
      {"lanes on whole pixels", 1, 14, {}},
      {"lanes sharing rows", 1, 13.375, {}},
      {"lanes sharing rows, ratio 1.5", 1.5, 13.375, {}},
      {"part of the rows, ratio 2", 2, 13.375, QRect(21, 19, 70, 33)},
      {"whole rows in part, ratio 2", 2, 13.375, QRect(0, 19, kWidth, 33)},
  };
  const QColor colour(0x24, 0x30, 0x6B);
  const QRgb plain = qRgb(0xF4, 0xF6, 0xFA);
  for (const Band& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = static_cast<int>(std::ceil(kLanes * c.laneHeight * c.ratio));
    QImage ground(kWidth, rows, QImage::Format_ARGB32_Premultiplied);
    ground.fill(plain);
    // A grid line; two more in one chunk further on; a patch of three pixels in a row (a
    // label's) in the chunk after that, which takes the blend over any ground.
    for (int y = 0; y < rows; ++y) {
      for (int x : {37, 50, 61}) ground.setPixel(x, y, qRgb(0xD0, 0xD4, 0xDC));
      if (y % 3 != 0) {
        for (int x : {68, 69, 70}) ground.setPixel(x, y, qRgb(0x30 + y, 0x80, 0x40));
      }
    }
    const TraceUnderlay underlay = TraceUnderlay::of(ground, plain);
    // Ramps through each whole lane, inking its edge rows.
    const auto lay = [&](TraceRaster& raster, int lane, int phase = 0) {
      std::vector<TraceSpan> spans;
      const double top = lane * c.laneHeight;
      for (int k = 0; k < 2 * kWidth / c.ratio; ++k) {
        const double x = k * 0.5;
        const double y = top - 1 + std::fmod((k + phase) * (lane + 2) * 0.7, c.laneHeight + 2);
        spans.push_back({x - 0.25, x, y - 1.5, y});
      }
      raster.addSpans(spans, 0.575);
    };
    const auto onImage = [&](const std::function<void(QPainter&)>& draw, bool clipped = true) {
      QImage image(kWidth, rows + 3, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      image.fill(qRgb(0x12, 0x34, 0x56));
      if (clipped && !c.clip.isEmpty()) image.paintEngine()->setSystemClip(QRegion(c.clip));
      QPainter painter(&image);
      draw(painter);
      painter.end();
      return image;
    };
    std::vector<std::unique_ptr<TraceRaster>> rasters;
    std::vector<TraceRaster*> all;
    for (int lane = 0; lane < kLanes; ++lane) {
      rasters.push_back(std::make_unique<TraceRaster>(
          QRectF(0, lane * c.laneHeight, kWidth / c.ratio, c.laneHeight), c.ratio));
      all.push_back(rasters.back().get());
    }
    const auto paintedInTurn = [&](bool clipped, int phase) {
      return onImage(
          [&](QPainter& painter) {
            painter.drawImage(QPointF(0, 0), [&] {
              QImage scaled = ground;
              scaled.setDevicePixelRatio(c.ratio);
              return scaled;
            }());
            for (int lane = 0; lane < kLanes; ++lane) {
              lay(*rasters[static_cast<std::size_t>(lane)], lane, phase);
              rasters[static_cast<std::size_t>(lane)]->paint(painter, colour);
            }
          },
          clipped);
    };
    // Another trace, painted whole, for the rasters' second use below.
    const QImage whole = paintedInTurn(false, 5);
    const QImage inTurn = paintedInTurn(true, 0);
    // Streamed rows (made in scratch, stored past the cache) give the same pixels.
    for (const bool streamed : {false, true}) {
      const QImage inBands = onImage([&](QPainter& painter) {
        for (int lane = 0; lane < kLanes; ++lane) {
          lay(*all[static_cast<std::size_t>(lane)], lane);
          const std::span<TraceRaster* const> band(all.data() + std::max(0, lane - 1),
                                                   lane > 0 ? 2 : 1);
          const int from =
              lane == 0 ? 0 : TraceRaster::firstDeviceRow(lane * c.laneHeight, c.ratio);
          const int to = lane + 1 < kLanes
                             ? TraceRaster::firstDeviceRow((lane + 1) * c.laneHeight, c.ratio)
                             : rows;
          ASSERT_TRUE(TraceRaster::paintOver(painter, colour, underlay, band, from, to, streamed));
        }
      });
      EXPECT_EQ(inBands, inTurn) << (streamed ? "streamed" : "cached");
    }
    // Every row of another trace this time: a cell the clipped bands left set would show.
    const QImage again = onImage(
        [&](QPainter& painter) {
          for (int lane = 0; lane < kLanes; ++lane) {
            lay(*all[static_cast<std::size_t>(lane)], lane, 5);
          }
          ASSERT_TRUE(TraceRaster::paintOver(painter, colour, underlay, all));
        },
        false);
    EXPECT_EQ(again, whole);
  }
}

}  // namespace
}  // namespace sm
