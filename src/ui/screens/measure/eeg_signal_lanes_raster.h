// The dense traces of the signal lanes, rasterised by hand. Where a trace has a point (or a
// column) every two pixels or closer, its stroke is the union of short vertical spans, one per
// point, each reaching back half way to the point before it and joining the two; the raster
// lays those spans into a coverage buffer (antialiased at their ends and sides, overlaps taking
// the larger coverage) and blends the covered pixels in one colour. Stroking the same thousands
// of tiny overlapping segments with an antialiased wide pen costs about a hundred times more for
// the same picture.
//
// On a premultiplied (or opaque 32-bit) raster image drawn without rotation or fractional
// offsets, which is how the canvas reaches the window's backing store, the coverage is blended
// straight into the image's scanlines (inside the painter's system clip). Any other device, or
// a clipped or transformed painter, gets the same pixels through QPainter as one image.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class QImage;
class QPainter;

namespace sm {

// What lies under a raster's rows, worked out once and kept: each run of identical rows is one
// row (most rows of a lane repeat the one above, so the rows read stay in the cache), and each
// such row notes, for each of its 16-pixel chunks (from the left edge), which pixels are not the
// plain colour.
struct TraceUnderlay {
  int width = 0;  // device pixels
  QRgb plain = 0;
  std::vector<QRgb> rows;              // the kept rows, `width` pixels each
  std::vector<int> rowOf;              // the kept row shown at each device row
  std::vector<std::uint16_t> unplain;  // per kept row, per whole chunk: bit k for its pixel k

  // The rows of a premultiplied (or opaque 32-bit) image.
  static TraceUnderlay of(const QImage& image, QRgb plain);
  std::uint16_t unplainIn(int keptRow, int chunk) const {
    return unplain[static_cast<std::size_t>(keptRow) * static_cast<std::size_t>(chunks()) +
                   static_cast<std::size_t>(chunk)];
  }
  int chunks() const { return width / 16; }
};

// What a kept image holds over an underlay's rows (device rows and columns from the painter's
// origin) after a frame: in each row the columns [from, to) its rasters inked (none where
// from >= to), and the boxes drawn over the rows afterwards. Elsewhere it shows the underlay,
// so a frame written over that image again rewrites only those pixels and the ones it inks.
struct TraceHeldRows {
  struct Columns {
    int from = 0;
    int to = 0;
  };
  std::vector<Columns> rows;
  std::vector<QRect> boxes;

  // Nothing known of the image: every pixel of `rowCount` rows `width` wide may differ.
  void holdAll(int rowCount, int width);
  // The pixels of `box` (device pixels) may differ as well.
  void hold(const QRect& box);
  // The same for a box in logical coordinates, grown to every device pixel it touches and one
  // more on every side (for antialiased edges).
  void hold(const QRectF& box, double devicePixelRatio);
};

// An image a frame is written into, told apart from any other: the same image data at the same
// place still holds what the last frame left in it.
struct TraceTarget {
  const void* image = nullptr;
  qint64 serial = 0;
  QSize size;
  QPoint origin;  // the painter's origin on it, device pixels
  bool operator==(const TraceTarget&) const = default;

  // Where the painter writes straight into an image at `devicePixelRatio` (as paintOver does)
  // and may write every one of `box` (device pixels from its origin); none for a paint of part
  // of the box.
  static std::optional<TraceTarget> of(QPainter& painter, double devicePixelRatio, QSize box);
};

// A box to cover, as addSpan takes it: either end of each pair may be the smaller.
struct TraceSpan {
  double xLeft;
  double xRight;
  double yTop;
  double yBottom;
};

class TraceRaster {
 public:
  // The area in the painter's logical coordinates (grown to whole device pixels), rasterised
  // at the device pixel ratio.
  TraceRaster(const QRectF& area, double devicePixelRatio);
  // The coverage buffer goes back to a pool, so a frame's rasters reuse the last frame's memory.
  ~TraceRaster();
  TraceRaster(const TraceRaster&) = delete;
  TraceRaster& operator=(const TraceRaster&) = delete;

  // Covers the box [xLeft, xRight] x [yTop, yBottom], widened by halfWidth on every side
  // (logical coordinates).
  void addSpan(double xLeft, double xRight, double yTop, double yBottom, double halfWidth);
  // Every one of a stroke's boxes, each widened by halfWidth, covered as addSpan covers it (the
  // same cells at the same levels), with the area's measures and bounds worked out once.
  void addSpans(std::span<const TraceSpan> spans, double halfWidth);
  bool isEmpty() const { return empty_; }
  // The box (logical coordinates) holding every covered cell; none when empty.
  QRectF coveredBox() const;
  // Draws the covered pixels in the colour (nothing when no span was added), then forgets every
  // span as clear() does.
  void paint(QPainter& painter, const QColor& color);
  // Forgets every span, keeping the area.
  void clear();
  // Writes every pixel of the underlay's rows (device rows from the painter's origin) inside the
  // painter's system clip: the underlay's pixels with the rasters' covered cells blended over
  // them in the colour, as painting the underlay and then each raster in turn would leave them.
  // The rasters lie one below the other from the top, at the left edge, at one ratio (a lane's
  // last row may be the next one's first). Then forgets their spans. False, having drawn
  // nothing, where the rasters could not blend straight into the painter's image.
  static bool paintOver(QPainter& painter, const QColor& color, const TraceUnderlay& underlay,
                        std::span<TraceRaster* const> rasters);
  // The same over the underlay's rows [fromRow, toRow) alone, so that each raster's rows can be
  // written while its cells are still in the cache: bands taken one after the other from the
  // top leave the pixels the whole pass leaves. A raster's cells in the band go back to 0; its
  // spans are forgotten once a band reaches its last row. A row a raster shares with the one
  // above it needs both in the band's list.
  // With `streamed`, the band's rows are made in a row of scratch and go out to the image with
  // stores that do not first read the image's lines into the cache: where nothing draws over
  // those rows before the image is shown (the window's backing store, which the display reads
  // between frames, is cold each frame), that spares a read of every line written.
  // With `held` (what the image holds, for the image TraceTarget::of gives), each row is written
  // only where `held` says it may differ from the underlay or a raster inks it; its rows then
  // say what the band's rasters inked (its boxes are left for the one who draws over the rows
  // next to replace).
  static bool paintOver(QPainter& painter, const QColor& color, const TraceUnderlay& underlay,
                        std::span<TraceRaster* const> rasters, int fromRow, int toRow,
                        bool streamed = false, TraceHeldRows* held = nullptr);
  // The device row a raster's area starting at logical `top` starts on.
  static int firstDeviceRow(double top, double devicePixelRatio);

 private:
  bool blendInto(QPainter& painter, const QColor& color);
  // The bounds back to none, once every cell is 0 again.
  void forgetSpans();
  void drawAsImage(QPainter& painter, const QColor& color) const;

  QRectF area_;
  double ratio_;
  int width_;
  int height_;
  std::vector<std::uint8_t> coverage_;  // row by row, 0 (none) to 255 (full); all 0 when pooled
  int firstRow_;
  int lastRow_;
  int firstColumn_;
  int lastColumn_;
  bool empty_ = true;
};

// The premultiplied colour at every coverage level, 0 (transparent) to 255 (the colour).
using CoverageShades = std::array<QRgb, 256>;
CoverageShades coverageShadesOf(const QColor& color);
// Source-over of one row of coverage onto premultiplied pixels, rounded as QPainter's own blend
// rounds it. The plain one goes pixel by pixel; the other takes four pixels (and tests sixteen
// cells) at once where the processor can, giving the same bits.
void blendCoverageRow(QRgb* pixels, const std::uint8_t* cells, int count,
                      const CoverageShades& shades);
void blendCoverageRowPlain(QRgb* pixels, const std::uint8_t* cells, int count,
                           const CoverageShades& shades);

// Whether a raster whose area starts at the origin blends straight into the painter's image.
bool blendsStraightInto(QPainter& painter, double devicePixelRatio);

// Fills the rectangle in an opaque colour as an unantialiased QPainter::fillRect fills it (its
// edges rounded to the nearest device pixel), written straight into the painter's image where
// the raster would blend into it; false, having drawn nothing, anywhere else.
bool fillAliasedRect(QPainter& painter, const QRectF& rect, const QColor& color);

// Whether points spaced this far apart (logical px) are drawn through the raster.
inline constexpr double kTraceRasterMaxSpacing = 2.0;

}  // namespace sm
