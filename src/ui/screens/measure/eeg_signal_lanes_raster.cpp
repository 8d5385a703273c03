#include "ui/screens/measure/eeg_signal_lanes_raster.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SM_TRACE_RASTER_SSE2 1
#else
#define SM_TRACE_RASTER_SSE2 0
#endif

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

// Coverage buffers of painted rasters, every cell back at 0 and never shrunk, so that a frame's
// rasters reuse the last frame's memory instead of allocating (and faulting in) a lane's worth
// each. A frame holds at most two rasters at once (a centre line and a trace), or one per EEG
// lane where their rows are written in one pass.
using CoveragePool = std::vector<std::vector<std::uint8_t>>;
constexpr std::size_t kPooledBuffers = 12;

CoveragePool& coveragePool() {
  thread_local CoveragePool pool;
  return pool;
}

std::vector<std::uint8_t> takeCoverage(std::size_t cells) {
  CoveragePool& pool = coveragePool();
  std::vector<std::uint8_t> buffer;
  if (!pool.empty()) {
    buffer = std::move(pool.back());
    pool.pop_back();
  }
  if (buffer.size() < cells) buffer.resize(cells);  // the added cells are 0 as well
  return buffer;
}

}  // namespace

CoverageShades coverageShadesOf(const QColor& color) {
  const QRgb rgb = color.rgb();
  CoverageShades shades{};
  for (int a = 1; a < 256; ++a) {
    shades[static_cast<std::size_t>(a)] =
        qRgba(qRed(rgb) * a / 255, qGreen(rgb) * a / 255, qBlue(rgb) * a / 255, a);
  }
  return shades;
}

namespace {

// The shades of the last few colours, kept: a frame blends a dozen rasters in four or five
// colours, and working out a table costs more than blending a centre line.
const CoverageShades& keptShadesOf(const QColor& color) {
  struct Kept {
    QRgb rgb = 0;
    bool made = false;
    CoverageShades shades{};
  };
  constexpr std::size_t kKept = 8;
  thread_local std::array<Kept, kKept> kept;
  thread_local std::size_t next = 0;
  const QRgb rgb = color.rgb();
  for (const Kept& entry : kept) {
    if (entry.made && entry.rgb == rgb) return entry.shades;
  }
  Kept& entry = kept[next];
  next = (next + 1) % kKept;
  entry = Kept{.rgb = rgb, .made = true, .shades = coverageShadesOf(color)};
  return entry.shades;
}

// Every channel of a premultiplied pixel times a / 255, rounded as QPainter's own source-over
// blend does it, so both ways of painting a raster give the same pixels.
QRgb scaled(QRgb pixel, std::uint32_t a) {
  std::uint32_t redBlue = (pixel & 0xff00ffU) * a;
  redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffU) + 0x800080U) >> 8) & 0xff00ffU;
  std::uint32_t alphaGreen = ((pixel >> 8) & 0xff00ffU) * a;
  alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ffU) + 0x800080U) & 0xff00ff00U;
  return alphaGreen | redBlue;
}

constexpr int kRun = 8;  // most cells are empty: eight of them are tested at once

bool emptyRun(const std::uint8_t* cells) {
  std::uint64_t run = 0;
  std::memcpy(&run, cells, sizeof(run));
  return run == 0;
}

QRgb blendCoveragePixel(QRgb pixel, std::uint8_t cover, const CoverageShades& shades) {
  // Cover 0 leaves the pixel as it is (times 255 / 255 rounds back to itself, shade 0) and 255
  // gives the full shade (times 0), so neither needs a case of its own.
  return shades[cover] + scaled(pixel, 255U - cover);
}

}  // namespace

void blendCoverageRowPlain(QRgb* pixels, const std::uint8_t* cells, int count,
                           const CoverageShades& shades) {
  int k = 0;
  for (; k + kRun <= count; k += kRun) {
    if (emptyRun(cells + k)) continue;
    for (int j = k; j < k + kRun; ++j) {
      if (cells[j] != 0) pixels[j] = blendCoveragePixel(pixels[j], cells[j], shades);
    }
  }
  for (; k < count; ++k) {
    if (cells[k] != 0) pixels[k] = blendCoveragePixel(pixels[k], cells[k], shades);
  }
}

namespace {

// Cells a row blend reads, and with `kClearing` sets back to 0 once blended.
template <bool kClearing>
using RowCells = std::conditional_t<kClearing, std::uint8_t*, const std::uint8_t*>;

#if SM_TRACE_RASTER_SSE2
// Four pixels at once: every channel times (255 - cover) / 255 in 16-bit lanes, rounded as the
// plain path rounds it, plus the shade of each cover.
class FourPixelBlend {
 public:
  explicit FourPixelBlend(const CoverageShades& shades)
      : solid_(_mm_set1_epi32(static_cast<int>(shades[255]))),
        colour_(_mm_unpacklo_epi8(solid_, _mm_setzero_si128())) {}

  // From four pixels `under` to `out` (which may be the same four).
  [[gnu::always_inline]] void blend(const QRgb* under, QRgb* out,
                                    const std::uint8_t* covers) const {
    std::uint32_t packed = 0;
    std::memcpy(&packed, covers, sizeof(packed));
    if (packed == 0) {
      if (under != out) std::memcpy(out, under, 4 * sizeof(QRgb));
      return;
    }
    if (packed == 0xffffffffU) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), solid_);
      return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i cover16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(packed)), zero);
    const __m128i keep16 = _mm_sub_epi16(full, _mm_unpacklo_epi16(cover16, cover16));
    const __m128i keepLow = _mm_unpacklo_epi32(keep16, keep16);   // pixels 0 and 1
    const __m128i keepHigh = _mm_unpackhi_epi32(keep16, keep16);  // pixels 2 and 3
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under));
    const auto times = [&](__m128i channels, __m128i keep) {
      const __m128i product = _mm_mullo_epi16(channels, keep);
      return _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), _mm_set1_epi16(0x80)),
          8);
    };
    const __m128i kept = _mm_packus_epi16(times(_mm_unpacklo_epi8(source, zero), keepLow),
                                          times(_mm_unpackhi_epi8(source, zero), keepHigh));
    // A shade's channel is the full one times cover / 255 cut down, which is
    // (product + 1) * 257 / 65536 for every product of two bytes.
    const auto shadeOf = [&](__m128i keep) {
      const __m128i product = _mm_mullo_epi16(colour_, _mm_sub_epi16(full, keep));
      return _mm_mulhi_epu16(_mm_add_epi16(product, _mm_set1_epi16(1)), _mm_set1_epi16(257));
    };
    const __m128i shade = _mm_packus_epi16(shadeOf(keepLow), shadeOf(keepHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(kept, shade));
  }

 private:
  __m128i solid_;   // the full shade, four times
  __m128i colour_;  // its channels, twice, in 16-bit lanes
};

template <bool kClearing>
void blendRowWide(QRgb* pixels, RowCells<kClearing> cells, int count,
                  const CoverageShades& shades) {
  const __m128i zero = _mm_setzero_si128();
  const FourPixelBlend blend(shades);
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(run, zero)) == 0xffff) continue;
    for (int j = k; j < k + 16; j += 4) blend.blend(pixels + j, pixels + j, cells + j);
    if constexpr (kClearing) _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + k), zero);
  }
  const int tail = k;
  for (; k + 4 <= count; k += 4) blend.blend(pixels + k, pixels + k, cells + k);
  blendCoverageRowPlain(pixels + k, cells + k, count - k, shades);
  if constexpr (kClearing) std::fill(cells + tail, cells + count, std::uint8_t{0});
}
#else
template <bool kClearing>
void blendRowWide(QRgb* pixels, RowCells<kClearing> cells, int count,
                  const CoverageShades& shades) {
  blendCoverageRowPlain(pixels, cells, count, shades);
  if constexpr (kClearing) std::fill_n(cells, count, std::uint8_t{0});
}
#endif

}  // namespace

void blendCoverageRow(QRgb* pixels, const std::uint8_t* cells, int count,
                      const CoverageShades& shades) {
  blendRowWide<false>(pixels, cells, count, shades);
}

namespace {

// The image a raster engine paints on, when it can take the raster's pixels directly.
QImage* blendableImage(QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) {
    return nullptr;
  }
  // A shared image would be copied on the first write, away from the pixels being painted.
  if (!image->isDetached()) return nullptr;
  if (painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return nullptr;
  }
  return image;
}

// A share of a pixel (0 to 1) as a coverage level, rounded to the nearest (halves up): twice the
// level, cut down to a whole number, plus one, halved.
std::uint8_t level(double share) {
  return static_cast<std::uint8_t>(
      (static_cast<unsigned>(std::min(std::max(share, 0.0), 1.0) * 510) + 1U) >> 1U);
}

// Overlapping spans keep the larger coverage.
void raise(std::uint8_t& cell, std::uint8_t value) {
  if (value > cell) cell = value;
}

// The cells of one row a narrow span covers, from its first column on; the buffer ends in as
// many spare cells, so that a run starting at a row's last column stays inside it.
constexpr int kRowRun = 16;
using RowRun = std::array<std::uint8_t, kRowRun>;

// Every cell of the run raised to the run's level for it; a level of 0 leaves its cell as it is.
void raiseRun(std::uint8_t* cells, const RowRun& levels) {
#if SM_TRACE_RASTER_SSE2
  auto* at = reinterpret_cast<__m128i*>(cells);
  _mm_storeu_si128(at,
                   _mm_max_epu8(_mm_loadu_si128(at),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels.data()))));
#else
  for (std::size_t k = 0; k < levels.size(); ++k) raise(cells[k], levels[k]);
#endif
}

// Every one of `count` cells raised to the level.
void raiseRange(std::uint8_t* cells, int count, std::uint8_t value) {
  int k = 0;
#if SM_TRACE_RASTER_SSE2
  const __m128i levels = _mm_set1_epi8(static_cast<char>(value));
  for (; k + kRowRun <= count; k += kRowRun) {
    auto* at = reinterpret_cast<__m128i*>(cells + k);
    _mm_storeu_si128(at, _mm_max_epu8(_mm_loadu_si128(at), levels));
  }
#endif
  for (; k < count; ++k) raise(cells[k], value);
}

// Cells 1 to last - 1 of each run set to its level, every other cell to 0: the columns a
// narrow span crosses whole, between its two end columns.
void setWholeColumns(std::size_t last, const std::array<std::uint8_t, 3>& levels,
                     const std::array<RowRun*, 3>& runs) {
#if SM_TRACE_RASTER_SSE2
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i whole =
      _mm_and_si128(_mm_cmpgt_epi8(index, _mm_setzero_si128()),
                    _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(last))));
  for (std::size_t k = 0; k < runs.size(); ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(runs[k]->data()),
                     _mm_and_si128(whole, _mm_set1_epi8(static_cast<char>(levels[k]))));
  }
#else
  for (std::size_t k = 0; k < runs.size(); ++k) {
    for (std::size_t at = 0; at < kRowRun; ++at) {
      (*runs[k])[at] = at >= 1 && at < last ? levels[k] : 0;
    }
  }
#endif
}

// A positive number rounded up.
int roundedUp(double positive) {
  const int whole = static_cast<int>(positive);
  return whole < positive ? whole + 1 : whole;
}

bool near(double a, double b) {
  return std::abs(a - b) < 1e-6;
}

// The raster's measures a span is cut to.
struct CellArea {
  double left;  // the area's corner, logical
  double top;
  double ratio;
  int width;  // device pixels
  int height;
};

// A span's box in device pixels within the area, with the cells it touches.
struct SpanCells {
  double x0, x1, y0, y1;
  int firstColumn, lastColumn, firstRow, lastRow;
  double topShare;  // the end rows' shares of a pixel (the same when there is one row)
  double bottomShare;
};

// The box of a span widened by `half` (device pixels), cut to the area; false when it misses
// the area (or is NaN).
[[gnu::always_inline]] inline bool cutToArea(const CellArea& area, double xLeft, double xRight,
                                             double yTop, double yBottom, double half,
                                             SpanCells& out) {
  double y0 = (std::min(yTop, yBottom) - area.top) * area.ratio - half;
  double y1 = (std::max(yTop, yBottom) - area.top) * area.ratio + half;
  double x0 = (std::min(xLeft, xRight) - area.left) * area.ratio - half;
  double x1 = (std::max(xLeft, xRight) - area.left) * area.ratio + half;
  if (!(x1 > 0 && x0 < area.width && y1 > 0 && y0 < area.height)) return false;
  // Cut to the area, so that a span reaching far outside (a point far off the window) still
  // covers the columns and rows it crosses; the shares of the cells inside stay the same. All
  // four are then within the area, and cutting off the fraction rounds them down.
  x0 = std::max(x0, 0.0);
  x1 = std::min(x1, static_cast<double>(area.width));
  y0 = std::max(y0, 0.0);
  y1 = std::min(y1, static_cast<double>(area.height));
  out.x0 = x0;
  out.x1 = x1;
  out.y0 = y0;
  out.y1 = y1;
  out.firstColumn = static_cast<int>(x0);
  out.lastColumn = std::min(area.width - 1, static_cast<int>(x1));
  out.firstRow = static_cast<int>(y0);
  out.lastRow = std::min(area.height - 1, roundedUp(y1) - 1);
  // Only the end rows are covered in part; the rows between share one value per column.
  out.topShare = std::min(y1, out.firstRow + 1.0) - y0;
  out.bottomShare = out.lastRow > out.firstRow ? y1 - out.lastRow : out.topShare;
  return true;
}

#if SM_TRACE_RASTER_SSE2
// The area's measures as cutSpanToArea takes them: each pair with x low and y high.
struct PairedArea {
  __m128d corner;  // left, top (logical)
  __m128d ratio;
  __m128d half;  // the half width, device pixels
  __m128d size;  // width, height (device pixels)
  int width;
  int height;
};

// cutToArea with a box's x and y side by side, giving the same cells and shares bit for bit:
// the smaller and the larger of each pair as std::min and std::max pick them (NaN included),
// then the same sums in the same order.
[[gnu::always_inline]] inline bool cutSpanToArea(const PairedArea& area, const TraceSpan& s,
                                                 SpanCells& out) {
  const __m128d xs = _mm_loadu_pd(&s.xLeft);  // xLeft, xRight
  const __m128d ys = _mm_loadu_pd(&s.yTop);   // yTop, yBottom
  const __m128d firsts = _mm_unpacklo_pd(xs, ys);
  const __m128d seconds = _mm_unpackhi_pd(xs, ys);
  // std::min(a, b) is b < a ? b : a, as minpd(b, a) picks; std::max(a, b) is a < b ? b : a,
  // as maxpd(b, a) picks.
  const __m128d low = _mm_sub_pd(
      _mm_mul_pd(_mm_sub_pd(_mm_min_pd(seconds, firsts), area.corner), area.ratio), area.half);
  const __m128d high = _mm_add_pd(
      _mm_mul_pd(_mm_sub_pd(_mm_max_pd(seconds, firsts), area.corner), area.ratio), area.half);
  const __m128d zero = _mm_setzero_pd();
  if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(high, zero), _mm_cmplt_pd(low, area.size))) != 3) {
    return false;
  }
  // std::max(low, 0.0) and std::min(high, size), as cutToArea cuts them.
  const __m128d from = _mm_max_pd(zero, low);
  const __m128d to = _mm_min_pd(area.size, high);
  const __m128i fromCells = _mm_cvttpd_epi32(from);
  const __m128i toCells = _mm_cvttpd_epi32(to);
  out.x0 = _mm_cvtsd_f64(from);
  out.y0 = _mm_cvtsd_f64(_mm_unpackhi_pd(from, from));
  out.x1 = _mm_cvtsd_f64(to);
  out.y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(to, to));
  out.firstColumn = _mm_cvtsi128_si32(fromCells);
  out.firstRow = _mm_cvtsi128_si32(_mm_shuffle_epi32(fromCells, 1));
  out.lastColumn = std::min(area.width - 1, _mm_cvtsi128_si32(toCells));
  // The row of y1 rounded up, less one: y1 cut down, less one where it was whole.
  const int lastRow = _mm_cvtsi128_si32(_mm_shuffle_epi32(toCells, 1));
  out.lastRow = std::min(area.height - 1, lastRow < out.y1 ? lastRow : lastRow - 1);
  out.topShare = std::min(out.y1, out.firstRow + 1.0) - out.y0;
  out.bottomShare = out.lastRow > out.firstRow ? out.y1 - out.lastRow : out.topShare;
  return true;
}
#endif

// A wide span (a centre line): its two end columns are covered in part, every column between
// them across its whole width, so that each row takes one level there.
void layWideSpan(std::uint8_t* coverage, std::size_t stride, const SpanCells& span) {
  std::uint8_t* const firstLine = coverage + static_cast<std::size_t>(span.firstRow) * stride;
  const bool oneRow = span.lastRow == span.firstRow;
  const auto endColumn = [&](int column) {
    const double across =
        std::min(span.x1, column + 1.0) - std::max(span.x0, static_cast<double>(column));
    if (across <= 0) return;
    std::uint8_t* cell = firstLine + column;
    raise(*cell, level(across * span.topShare));
    if (oneRow) return;
    const std::uint8_t inner = level(across);
    for (int row = span.firstRow + 1; row < span.lastRow; ++row) {
      cell += stride;
      raise(*cell, inner);
    }
    cell += stride;
    raise(*cell, level(across * span.bottomShare));
  };
  endColumn(span.firstColumn);
  endColumn(span.lastColumn);
  const int between = span.lastColumn - span.firstColumn - 1;
  std::uint8_t* line = firstLine + span.firstColumn + 1;
  raiseRange(line, between, level(span.topShare));
  if (!oneRow) {
    const std::uint8_t inner = level(1.0);
    for (int row = span.firstRow + 1; row < span.lastRow; ++row) {
      line += stride;
      raiseRange(line, between, inner);
    }
    raiseRange(line + stride, between, level(span.bottomShare));
  }
}

// A share of a pixel known to lie in [0, 1] as a coverage level, rounded as level() rounds it
// (twice the level fits a signed conversion, which is one instruction).
std::uint8_t levelOfShare(double share) {
  return static_cast<std::uint8_t>((static_cast<int>(share * 510) + 1) >> 1);
}

// A narrow span (at most kRowRun columns: every trace's) laid as addSpan lays it. Widened by a
// half width of 0 or more, its shares all lie in [0, 1], so they need no clamping.
// A narrow span's rows from its first one on: the first row's run, every row between the
// inner run, the last row's run (one row takes the first run alone).
void raiseRows(std::uint8_t* line, std::size_t stride, const SpanCells& span, const RowRun& top,
               const RowRun& inner, const RowRun& bottom) {
  raiseRun(line, top);
  if (span.lastRow == span.firstRow) return;
  for (int row = span.firstRow + 1; row < span.lastRow; ++row) {
    line += stride;
    raiseRun(line, inner);
  }
  raiseRun(line + stride, bottom);
}

#if SM_TRACE_RASTER_SSE2
// Two rows raised at once, each by its half of `runs`: the low half on the row at `line`, the
// high half on the next one.
[[gnu::always_inline]] inline void raiseRowPair(std::uint8_t* line, std::size_t stride,
                                                __m128i runs) {
  // The 8-byte loads and stores take any address (the cells are bytes).
  std::uint8_t* const lower = line + stride;
  const __m128i cells = _mm_unpacklo_epi64(_mm_loadu_si64(line), _mm_loadu_si64(lower));
  const __m128i raised = _mm_max_epu8(cells, runs);
  _mm_storeu_si64(line, raised);
  _mm_storeu_si64(lower, _mm_unpackhi_epi64(raised, raised));
}

// Bytes 1 to last - 1 of a short span's run, by its last column: the columns crossed whole.
constexpr std::array<std::uint64_t, 8> kWholeColumns = [] {
  std::array<std::uint64_t, 8> masks{};
  for (std::size_t last = 2; last < masks.size(); ++last) {
    masks[last] = ((std::uint64_t{1} << (8 * last)) - 1) & ~std::uint64_t{0xff};
  }
  return masks;
}();

// A short span (at most eight columns: nearly every trace's) laid as layNarrowSpan lays it, its
// rows' levels held in registers: written byte by byte on the stack, they would be read back
// while the bytes are still on their way, which stalls the processor on every span. The levels
// are worked out two at a time, the runs of the top and the bottom row side by side in one
// register, and the rows are raised two at a time.
[[gnu::always_inline]] inline void layShortSpan(std::uint8_t* coverage, std::size_t stride,
                                                const SpanCells& span, std::size_t last) {
  // Each end column's share of a pixel across (a column not reached, or the first one again,
  // shares nothing, which is level 0 and leaves its cells as they are).
  const double firstAcross = std::max(std::min(span.x1, span.firstColumn + 1.0) - span.x0, 0.0);
  // (Times 1 or 0, rather than a branch that a trace's mix of widths would keep mispredicting.)
  const double lastAcross =
      std::max(span.x1 - span.lastColumn, 0.0) * static_cast<double>(last > 0);
  const __m128d shares = _mm_set_pd(span.bottomShare, span.topShare);
  const __m128d across = _mm_set_pd(lastAcross, firstAcross);
  const __m128d firstCorners = _mm_mul_pd(_mm_unpacklo_pd(across, across), shares);
  const __m128d lastCorners = _mm_mul_pd(_mm_unpackhi_pd(across, across), shares);
  // levelOfShare, two at a time.
  const __m128d scale = _mm_set1_pd(510);
  const auto twice = [&](__m128d pair) { return _mm_cvttpd_epi32(_mm_mul_pd(pair, scale)); };
  const auto halved = [](__m128i four) {
    return _mm_srai_epi32(_mm_add_epi32(four, _mm_set1_epi32(1)), 1);
  };
  // Levels of the top row (low) and the bottom row (high) in each: the rows crossed whole...
  const __m128i zero = _mm_setzero_si128();
  const __m128i rowsAndFirst = halved(_mm_unpacklo_epi64(twice(shares), twice(firstCorners)));
  const __m128i lastAndInner = halved(_mm_unpacklo_epi64(twice(lastCorners), twice(across)));
  const __m128i rowLevels = _mm_unpacklo_epi32(rowsAndFirst, zero);
  // ...then at the first column and at the last one, moved to its byte.
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * last));
  const __m128i ends = _mm_or_si128(_mm_unpackhi_epi32(rowsAndFirst, zero),
                                    _mm_sll_epi64(_mm_unpacklo_epi32(lastAndInner, zero), shift));
  // Each row's level in every byte, kept where the columns are crossed whole.
  const __m128i fourTimes = _mm_mul_epu32(rowLevels, _mm_set1_epi32(0x01010101));
  const __m128i whole = _mm_set1_epi64x(static_cast<long long>(kWholeColumns[last]));
  const __m128i endRows = _mm_or_si128(
      ends, _mm_and_si128(whole, _mm_or_si128(fourTimes, _mm_slli_epi64(fourTimes, 32))));
  // The rows between: the first column's level (low) with the last one's moved to its byte.
  const __m128i innerEnds = _mm_unpackhi_epi32(lastAndInner, zero);
  const __m128i inner = _mm_or_si128(
      _mm_or_si128(innerEnds, whole),
      _mm_unpackhi_epi64(_mm_sll_epi64(innerEnds, shift), _mm_sll_epi64(innerEnds, shift)));
  std::uint8_t* line = coverage + static_cast<std::size_t>(span.firstRow) * stride +
                       static_cast<std::size_t>(span.firstColumn);
  auto* at = reinterpret_cast<__m128i*>(line);
  const int rows = span.lastRow - span.firstRow + 1;
  if (rows == 1) {
    _mm_storel_epi64(at, _mm_max_epu8(_mm_loadl_epi64(at), endRows));
    return;
  }
  if (rows == 2) {
    raiseRowPair(line, stride, endRows);
    return;
  }
  raiseRowPair(line, stride, _mm_unpacklo_epi64(endRows, inner));
  // Rows 2 to rows - 1 are left: the inner rows, then the bottom row.
  const __m128i inners = _mm_unpacklo_epi64(inner, inner);
  int left = rows - 2;
  line += 2 * stride;
  for (; left > 4; left -= 4) {
    raiseRowPair(line, stride, inners);
    raiseRowPair(line + 2 * stride, stride, inners);
    line += 4 * stride;
  }
  if (left > 2) {
    raiseRowPair(line, stride, inners);
    line += 2 * stride;
    left -= 2;
  }
  if (left == 2) {
    // An inner row and the bottom one: the low half of `inner`, the high half of `endRows`.
    raiseRowPair(line, stride,
                 _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(endRows), _mm_castsi128_pd(inner))));
  } else {
    // The bottom row alone: the high half of `endRows`.
    _mm_storeu_si64(line, _mm_max_epu8(_mm_loadu_si64(line), _mm_unpackhi_epi64(endRows, endRows)));
  }
}
#endif

[[gnu::always_inline]] inline void layNarrowSpan(std::uint8_t* coverage, std::size_t stride,
                                                 const SpanCells& span) {
  const auto last = static_cast<std::size_t>(span.lastColumn - span.firstColumn);
#if SM_TRACE_RASTER_SSE2
  if (last < 8) {
    layShortSpan(coverage, stride, span, last);
    return;
  }
#endif
  const bool oneRow = span.lastRow == span.firstRow;
  RowRun topCells;
  RowRun innerCells;
  RowRun bottomCells;
  setWholeColumns(last, {levelOfShare(span.topShare), 255, levelOfShare(span.bottomShare)},
                  {&topCells, &innerCells, &bottomCells});
  // x0 lies in the first column and x1 in the last one (or on its right edge, at the area's
  // end), so each end column's share is its distance to the other edge.
  const auto endColumn = [&](std::size_t at, double across) {
    if (across <= 0) return;
    topCells[at] = levelOfShare(across * span.topShare);
    if (oneRow) return;
    innerCells[at] = levelOfShare(across);
    bottomCells[at] = levelOfShare(across * span.bottomShare);
  };
  endColumn(0, std::min(span.x1, span.firstColumn + 1.0) - span.x0);
  if (last > 0) endColumn(last, span.x1 - span.lastColumn);
  raiseRows(coverage + static_cast<std::size_t>(span.firstRow) * stride +
                static_cast<std::size_t>(span.firstColumn),
            stride, span, topCells, innerCells, bottomCells);
}

}  // namespace

TraceRaster::TraceRaster(const QRectF& area, double devicePixelRatio)
    : area_(onDevicePixels(area, validRatio(devicePixelRatio))),
      ratio_(validRatio(devicePixelRatio)),
      width_(std::max(0, static_cast<int>(std::lround(area_.width() * ratio_)))),
      height_(std::max(0, static_cast<int>(std::lround(area_.height() * ratio_)))),
      coverage_(takeCoverage(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) +
                             kRowRun)),
      firstRow_(height_),
      lastRow_(-1),
      firstColumn_(width_),
      lastColumn_(-1) {}

TraceRaster::~TraceRaster() {
  clear();
  CoveragePool& pool = coveragePool();
  if (pool.size() < kPooledBuffers) pool.push_back(std::move(coverage_));
}

void TraceRaster::addSpan(double xLeft, double xRight, double yTop, double yBottom,
                          double halfWidth) {
  if (width_ == 0 || height_ == 0) return;
  const CellArea area{area_.left(), area_.top(), ratio_, width_, height_};
  SpanCells span{};
  if (!cutToArea(area, xLeft, xRight, yTop, yBottom, halfWidth * ratio_, span)) return;
  const auto stride = static_cast<std::size_t>(width_);
  const int firstColumn = span.firstColumn;
  const int lastColumn = span.lastColumn;
  if (lastColumn - firstColumn < kRowRun) {
    // A narrow span (every trace's): its columns' levels once, then each row raised at once.
    // Only the two end columns are covered in part: every column between them is crossed
    // whole (a share of exactly 1), so it takes the rows' own levels, worked out once; the end
    // columns then take their own levels.
    std::uint8_t* const firstLine =
        coverage_.data() + static_cast<std::size_t>(span.firstRow) * stride;
    const bool oneRow = span.lastRow == span.firstRow;
    const auto last = static_cast<std::size_t>(lastColumn - firstColumn);
    const std::uint8_t top = level(span.topShare);
    const std::uint8_t bottom = level(span.bottomShare);
    RowRun topCells;
    RowRun innerCells;
    RowRun bottomCells;
    setWholeColumns(last, {top, 255, bottom}, {&topCells, &innerCells, &bottomCells});
    const auto endColumn = [&](int column) {
      const double across =
          std::min(span.x1, column + 1.0) - std::max(span.x0, static_cast<double>(column));
      if (across <= 0) return;
      const auto at = static_cast<std::size_t>(column - firstColumn);
      topCells[at] = level(across * span.topShare);
      if (oneRow) return;
      innerCells[at] = level(across);
      bottomCells[at] = level(across * span.bottomShare);
    };
    endColumn(firstColumn);
    if (last > 0) endColumn(lastColumn);
    raiseRows(firstLine + firstColumn, stride, span, topCells, innerCells, bottomCells);
  } else {
    layWideSpan(coverage_.data(), stride, span);
  }
  firstRow_ = std::min(firstRow_, span.firstRow);
  lastRow_ = std::max(lastRow_, span.lastRow);
  firstColumn_ = std::min(firstColumn_, firstColumn);
  lastColumn_ = std::max(lastColumn_, lastColumn);
  empty_ = false;
}

void TraceRaster::addSpans(std::span<const TraceSpan> spans, double halfWidth) {
  if (width_ == 0 || height_ == 0) return;
  if (!(halfWidth >= 0)) {
    // A box narrowed instead of widened can have shares outside a pixel's, which only the
    // span by span way clamps.
    for (const TraceSpan& s : spans) addSpan(s.xLeft, s.xRight, s.yTop, s.yBottom, halfWidth);
    return;
  }
  // Everything a span needs is held here, out of the object: the cells written through a byte
  // pointer could otherwise be any of its members, read again after every store.
  const CellArea area{area_.left(), area_.top(), ratio_, width_, height_};
  const double half = halfWidth * ratio_;
  const auto stride = static_cast<std::size_t>(width_);
  std::uint8_t* const coverage = coverage_.data();
  int firstRow = firstRow_;
  int lastRow = lastRow_;
  int firstColumn = firstColumn_;
  int lastColumn = lastColumn_;
#if SM_TRACE_RASTER_SSE2
  const PairedArea paired{.corner = _mm_set_pd(area.top, area.left),
                          .ratio = _mm_set1_pd(area.ratio),
                          .half = _mm_set1_pd(half),
                          .size = _mm_set_pd(area.height, area.width),
                          .width = area.width,
                          .height = area.height};
#endif
  for (const TraceSpan& s : spans) {
    SpanCells span;  // filled in by the cut
#if SM_TRACE_RASTER_SSE2
    if (!cutSpanToArea(paired, s, span)) continue;
#else
    if (!cutToArea(area, s.xLeft, s.xRight, s.yTop, s.yBottom, half, span)) continue;
#endif
    if (span.lastColumn - span.firstColumn < kRowRun) {
      layNarrowSpan(coverage, stride, span);
    } else {
      // A copy, made here only: handing the span itself out would keep it in memory (not in
      // registers) for every span.
      const SpanCells wide = span;
      layWideSpan(coverage, stride, wide);
    }
    firstRow = std::min(firstRow, span.firstRow);
    lastRow = std::max(lastRow, span.lastRow);
    firstColumn = std::min(firstColumn, span.firstColumn);
    lastColumn = std::max(lastColumn, span.lastColumn);
  }
  firstRow_ = firstRow;
  lastRow_ = lastRow;
  firstColumn_ = firstColumn;
  lastColumn_ = lastColumn;
  empty_ = lastRow_ < 0;
}

QRectF TraceRaster::coveredBox() const {
  if (empty_) return {};
  return QRectF(area_.left() + firstColumn_ / ratio_, area_.top() + firstRow_ / ratio_,
                (lastColumn_ - firstColumn_ + 1) / ratio_, (lastRow_ - firstRow_ + 1) / ratio_);
}

void TraceRaster::paint(QPainter& painter, const QColor& color) {
  if (empty_) return;
  if (!blendInto(painter, color)) drawAsImage(painter, color);
  clear();
}

namespace {

// The image a raster's area lands on, with the area's corner in it (device pixels).
struct ImageAt {
  QImage* image;
  int left;
  int top;
};

std::optional<ImageAt> imageAt(QPainter& painter, double ratio, QPointF corner) {
  QImage* image = blendableImage(painter);
  if (image == nullptr) return std::nullopt;
  // Only a scale by the ratio and a shift by whole device pixels keep cells and pixels aligned.
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxScale || !near(transform.m11(), ratio) ||
      !near(transform.m22(), ratio)) {
    return std::nullopt;
  }
  const double originX = transform.dx() + corner.x() * ratio;
  const double originY = transform.dy() + corner.y() * ratio;
  if (!near(originX, std::round(originX)) || !near(originY, std::round(originY))) {
    return std::nullopt;
  }
  return ImageAt{image, static_cast<int>(std::lround(originX)),
                 static_cast<int>(std::lround(originY))};
}

// The part of `box` (device pixels) the painter may touch: its system clip holds the part of the
// window this paint covers, and none means all of the device.
QRegion allowedPart(QPainter& painter, const QRect& box) {
  const QRegion systemClip = painter.paintEngine()->systemClip();
  return systemClip.isEmpty() ? QRegion(box) : systemClip & box;
}

// Calls `each` with the parts of `box` (device pixels) allowedPart gives, but without making a
// region for them: the clip's own rectangles cut to the box (they do not overlap, so neither do
// the parts). A paint's many small fills and blends then take no region work each.
template <typename Each>
void forEachAllowedPart(QPainter& painter, const QRect& box, Each&& each) {
  const QRegion systemClip = painter.paintEngine()->systemClip();
  if (systemClip.isEmpty()) {
    if (!box.isEmpty()) each(box);
    return;
  }
  for (const QRect& clip : systemClip) {
    const QRect part = clip & box;
    if (!part.isEmpty()) each(part);
  }
}

// Whether the painter may touch every pixel of `box`.
bool allowsWhole(QPainter& painter, const QRect& box) {
  const QRegion systemClip = painter.paintEngine()->systemClip();
  if (systemClip.isEmpty()) return true;
  if (systemClip.rectCount() == 1) return systemClip.boundingRect().contains(box);
  return QRegion(box).subtracted(systemClip).isEmpty();
}

}  // namespace

bool blendsStraightInto(QPainter& painter, double devicePixelRatio) {
  return imageAt(painter, validRatio(devicePixelRatio), QPointF(0, 0)).has_value();
}

bool TraceRaster::blendInto(QPainter& painter, const QColor& color) {
  const std::optional<ImageAt> target = imageAt(painter, ratio_, area_.topLeft());
  if (!target) return false;
  QImage* image = target->image;
  const int left = target->left;
  const int top = target->top;
  const QRect cells(left + firstColumn_, top + firstRow_, lastColumn_ - firstColumn_ + 1,
                    lastRow_ - firstRow_ + 1);
  const QRect covered = cells & image->rect();
  // Where every covered cell is blended, each run of them goes back to 0 as it is blended, which
  // spares clearing the rows afterwards; otherwise the cells stay for clear().
  const bool clearing = covered == cells && allowsWhole(painter, cells);
  const CoverageShades& shades = keptShadesOf(color);
  uchar* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  forEachAllowedPart(painter, covered, [&](const QRect& part) {
    // A part narrower than four cells (a vertical line's) has nothing for the wide blend to
    // take at once: its rows go pixel by pixel straight away.
    const bool narrow = part.width() < 4;
    for (int y = part.top(); y <= part.bottom(); ++y) {
      std::uint8_t* row = coverage_.data() +
                          static_cast<std::size_t>(y - top) * static_cast<std::size_t>(width_) +
                          static_cast<std::size_t>(part.left() - left);
      auto* pixels = reinterpret_cast<QRgb*>(bits + y * stride) + part.left();
      if (narrow) {
        blendCoverageRowPlain(pixels, row, part.width(), shades);
        if (clearing) std::fill_n(row, part.width(), std::uint8_t{0});
      } else if (clearing) {
        blendRowWide<true>(pixels, row, part.width(), shades);
      } else {
        blendRowWide<false>(pixels, row, part.width(), shades);
      }
    }
  });
  if (clearing) forgetSpans();
  return true;
}

TraceUnderlay TraceUnderlay::of(const QImage& image, QRgb plain) {
  TraceUnderlay underlay;
  underlay.width = image.width();
  underlay.plain = plain;
  const auto width = static_cast<std::size_t>(underlay.width);
  const int chunks = underlay.chunks();
  underlay.rowOf.reserve(static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    if (!underlay.rowOf.empty() &&
        std::equal(line, line + width, underlay.rows.end() - static_cast<std::ptrdiff_t>(width))) {
      underlay.rowOf.push_back(underlay.rowOf.back());
      continue;
    }
    underlay.rowOf.push_back(
        static_cast<int>(underlay.rows.size() / std::max<std::size_t>(1, width)));
    underlay.rows.insert(underlay.rows.end(), line, line + width);
    for (int chunk = 0; chunk < chunks; ++chunk) {
      const QRgb* at = line + static_cast<std::ptrdiff_t>(chunk) * 16;
      std::uint16_t bits = 0;
      for (int k = 0; k < 16; ++k) bits |= at[k] != plain ? std::uint16_t(1U << k) : 0;
      underlay.unplain.push_back(bits);
    }
  }
  return underlay;
}

namespace {

// The underlay's pixels with the cells blended over them, then the cells back to 0.
void blendOverPlain(const QRgb* under, QRgb* out, std::uint8_t* cells, int count,
                    const CoverageShades& shades) {
  if (count <= 0) return;
  std::memcpy(out, under, static_cast<std::size_t>(count) * sizeof(QRgb));
  blendCoverageRowPlain(out, cells, count, shades);
  std::fill_n(cells, count, std::uint8_t{0});
}

}  // namespace

namespace {

// Copies a row of pixels with stores that bypass the cache where the target lines up on 16
// bytes (the ends, and every pixel elsewhere, with plain stores).
void streamRow(const QRgb* from, QRgb* to, int count) {
#if SM_TRACE_RASTER_SSE2
  int k = 0;
  for (; k < count && (reinterpret_cast<std::uintptr_t>(to + k) & 15U) != 0; ++k) to[k] = from[k];
  for (; k + 4 <= count; k += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
  for (; k < count; ++k) to[k] = from[k];
#else
  if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(QRgb));
#endif
}

}  // namespace

void TraceHeldRows::holdAll(int rowCount, int width) {
  rows.assign(static_cast<std::size_t>(std::max(rowCount, 0)), Columns{0, std::max(width, 0)});
  boxes.clear();
}

void TraceHeldRows::hold(const QRect& box) {
  if (!box.isEmpty()) boxes.push_back(box);
}

void TraceHeldRows::hold(const QRectF& box, double devicePixelRatio) {
  const double ratio = validRatio(devicePixelRatio);
  const QRectF device(box.normalized().topLeft() * ratio, box.normalized().size() * ratio);
  const int left = static_cast<int>(std::floor(device.left())) - 1;
  const int top = static_cast<int>(std::floor(device.top())) - 1;
  const int right = static_cast<int>(std::ceil(device.right())) + 1;
  const int bottom = static_cast<int>(std::ceil(device.bottom())) + 1;
  hold(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

std::optional<TraceTarget> TraceTarget::of(QPainter& painter, double devicePixelRatio, QSize box) {
  const std::optional<ImageAt> at = imageAt(painter, validRatio(devicePixelRatio), QPointF(0, 0));
  if (!at) return std::nullopt;
  const QRect whole(QPoint(at->left, at->top), box);
  if (!at->image->rect().contains(whole) || !allowsWhole(painter, whole)) return std::nullopt;
  return TraceTarget{.image = at->image,
                     .serial = at->image->cacheKey() >> 32,  // the image data's own number
                     .size = at->image->size(),
                     .origin = QPoint(at->left, at->top)};
}

int TraceRaster::firstDeviceRow(double top, double devicePixelRatio) {
  const double ratio = validRatio(devicePixelRatio);
  return static_cast<int>(std::lround(onDevicePixels(QRectF(0, top, 1, 1), ratio).top() * ratio));
}

bool TraceRaster::paintOver(QPainter& painter, const QColor& color, const TraceUnderlay& underlay,
                            std::span<TraceRaster* const> rasters) {
  return paintOver(painter, color, underlay, rasters, 0, static_cast<int>(underlay.rowOf.size()));
}

bool TraceRaster::paintOver(QPainter& painter, const QColor& color, const TraceUnderlay& underlay,
                            std::span<TraceRaster* const> rasters, int fromRow, int toRow,
                            bool streamed, TraceHeldRows* held) {
  if (rasters.empty()) return false;
  const double ratio = rasters.front()->ratio_;
  const std::optional<ImageAt> target = imageAt(painter, ratio, QPointF(0, 0));
  if (!target) return false;
  // Each raster's first row, counted from the underlay's.
  std::vector<int> firstRows;
  firstRows.reserve(rasters.size());
  for (const TraceRaster* raster : rasters) {
    if (raster->ratio_ != ratio || raster->area_.left() != 0) return false;
    firstRows.push_back(static_cast<int>(std::lround(raster->area_.top() * ratio)));
  }
  const int left = target->left;
  const int top = target->top;
  const int rowCount = static_cast<int>(underlay.rowOf.size());
  fromRow = std::max(fromRow, 0);
  toRow = std::min(toRow, rowCount);
  const QRect band = QRect(left, top + fromRow, underlay.width, std::max(0, toRow - fromRow)) &
                     target->image->rect();
  if (held != nullptr && (held->rows.size() != static_cast<std::size_t>(rowCount) ||
                          band.width() != underlay.width || !allowsWhole(painter, band))) {
    // Not the image (or not all of it) the held rows were kept for: nothing is known of it.
    held->holdAll(rowCount, underlay.width);
    held = nullptr;
  }
  // With held rows the painter may write the whole band, in one part.
  const QRegion allowed = held != nullptr ? QRegion(band) : allowedPart(painter, band);
  const CoverageShades& shades = keptShadesOf(color);
  // The colour over the plain colour at every coverage, as the blend gives it; kept for the
  // next band, which blends the same colour over the same plain one.
  struct OverPlain {
    QRgb plain = 0;
    QRgb colour = 0;
    bool made = false;
    std::array<QRgb, 256> shades{};
  };
  thread_local OverPlain keptOverPlain;
  if (!keptOverPlain.made || keptOverPlain.plain != underlay.plain ||
      keptOverPlain.colour != color.rgb()) {
    keptOverPlain.plain = underlay.plain;
    keptOverPlain.colour = color.rgb();
    keptOverPlain.made = true;
    for (std::size_t cover = 0; cover < keptOverPlain.shades.size(); ++cover) {
      keptOverPlain.shades[cover] =
          blendCoveragePixel(underlay.plain, static_cast<std::uint8_t>(cover), shades);
    }
  }
  // (A copy of its own, which the image's pixels cannot alias, so that the stores below do
  // not make the compiler read the table's entries again.)
  const std::array<QRgb, 256> overPlain = keptOverPlain.shades;
#if SM_TRACE_RASTER_SSE2
  const FourPixelBlend blend(shades);
#endif
  uchar* bits = target->image->bits();
  const qsizetype stride = target->image->bytesPerLine();
  const auto copy = [](const QRgb* from, QRgb* to, int count) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(QRgb));
  };
  const auto inked = [&](std::size_t r, int row) {
    const int at = row - firstRows[r];
    return at >= rasters[r]->firstRow_ && at <= rasters[r]->lastRow_;
  };
  const auto cellsOf = [&](std::size_t r, int row) {
    return rasters[r]->coverage_.data() + static_cast<std::size_t>(row - firstRows[r]) *
                                              static_cast<std::size_t>(rasters[r]->width_);
  };
  thread_local std::vector<QRgb> rowBuffer;
  if (streamed && rowBuffer.size() < static_cast<std::size_t>(underlay.width))
    rowBuffer.resize(static_cast<std::size_t>(underlay.width));
  // One row's columns [from, to): the underlay's pixels with the rows' cells blended over them.
  const auto writeRow = [&](int y, int row, std::size_t r, bool owned, bool shared, int from,
                            int to) {
    const int kept = underlay.rowOf[static_cast<std::size_t>(row)];
    const QRgb* under = underlay.rows.data() +
                        static_cast<std::size_t>(kept) * static_cast<std::size_t>(underlay.width);
    QRgb* const dest = reinterpret_cast<QRgb*>(bits + y * stride) + left;
    if (!owned && !shared) {
      // The underlay's row as it is.
      if (streamed) {
        streamRow(under + from, dest + from, to - from);
      } else {
        copy(under + from, dest + from, to - from);
      }
      return;
    }
    QRgb* const out = streamed ? rowBuffer.data() : dest;
    const auto done = [&] {
      if (streamed) streamRow(out + from, dest + from, to - from);
    };
    if (shared) {
      // A row two lanes share (where the lane edge cuts a pixel), inked by the upper one too:
      // blended lane after lane, as they are painted one after the other.
      copy(under + from, out + from, to - from);
      for (std::size_t lane : {r - 1, r}) {
        if (!inked(lane, row)) continue;
        const int end = std::max(from, std::min(to, rasters[lane]->width_));
        blendRowWide<true>(out + from, cellsOf(lane, row) + from, end - from, shades);
      }
      done();
      return;
    }
    std::uint8_t* cells = cellsOf(r, row);
    const int cellsTo = std::max(from, std::min(to, rasters[r]->width_));
    // The row's flags, looked up once (the stores below could otherwise be any of them).
    const std::uint16_t* const unplainRow =
        underlay.unplain.data() +
        static_cast<std::size_t>(kept) * static_cast<std::size_t>(underlay.chunks());
    // Chunks of 16 from the left edge, so that each lines up with its flag; the cells
    // before the first whole one and after the last go one by one.
    int x = std::min(cellsTo, (from + 15) / 16 * 16);
    blendOverPlain(under + from, out + from, cells + from, x - from, shades);
    for (; x + 16 <= cellsTo; x += 16) {
      std::uint8_t* run = cells + x;
#if SM_TRACE_RASTER_SSE2
      const __m128i zero = _mm_setzero_si128();
      const __m128i covers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(covers, zero)) == 0xffff) {
        copy(under + x, out + x, 16);
        continue;
      }
      const unsigned unplain = unplainRow[x / 16];
      // A chunk crossed by a line of the grid has one or two pixels that are not plain: those
      // are blended one by one over the rest.
      const unsigned butOne = unplain & (unplain - 1);
      if ((butOne & (butOne - 1)) == 0) {
        // Every pixel from the table, two to a store, the cells with no cover too (they give
        // the plain colour): on a trace of many short edges, branching on each four cells'
        // mix of none, full and partial cover mispredicts more than the lookups cost.
        for (int j = 0; j < 16; j += 2) {
          const std::uint64_t pair = overPlain[run[j]] | std::uint64_t{overPlain[run[j + 1]]} << 32;
          std::memcpy(out + x + j, &pair, sizeof(pair));
        }
        for (unsigned rest = unplain; rest != 0; rest &= rest - 1) {
          const int k = x + std::countr_zero(rest);
          out[k] = blendCoveragePixel(under[k], cells[k], shades);
        }
      } else {
        for (int j = 0; j < 16; j += 4) blend.blend(under + x + j, out + x + j, run + j);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run), zero);
#else
      if (unplainRow[x / 16] == 0) {
        for (int j = 0; j < 16; ++j) out[x + j] = overPlain[run[j]];
        std::fill_n(run, 16, std::uint8_t{0});
      } else {
        blendOverPlain(under + x, out + x, run, 16, shades);
      }
#endif
    }
    blendOverPlain(under + x, out + x, cells + x, cellsTo - x, shades);
    copy(under + cellsTo, out + cellsTo, to - cellsTo);
    done();
  };
  // With held rows, the columns of a row to write, in order and apart.
  thread_local std::vector<TraceHeldRows::Columns> segments;
  for (const QRect& part : allowed) {
    const int partFrom = part.left() - left;  // underlay columns
    const int partTo = part.right() + 1 - left;
    std::size_t r = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
      const int row = y - top;
      // The lowest raster starting at the row or above it owns the row.
      while (r + 1 < rasters.size() && firstRows[r + 1] <= row) ++r;
      const bool owned = inked(r, row);
      const bool shared = r > 0 && inked(r - 1, row);
      if (held == nullptr) {
        writeRow(y, row, r, owned, shared, partFrom, partTo);
        continue;
      }
      // The row is written where the last frame may have left something other than the
      // underlay (its rasters' columns, the boxes drawn over it) and where it is inked now
      // (every cell a raster covers lies inside the raster's columns), which it holds next.
      TraceHeldRows::Columns& holds = held->rows[static_cast<std::size_t>(row)];
      TraceHeldRows::Columns ink{partTo, partFrom};  // none
      const auto addInk = [&](const TraceRaster& raster) {
        ink.from = std::min(ink.from, raster.firstColumn_);
        ink.to = std::max(ink.to, raster.lastColumn_ + 1);
      };
      if (shared) addInk(*rasters[r - 1]);
      if (owned) addInk(*rasters[r]);
      segments.clear();
      const auto add = [&](int from, int to) {
        from = std::max(from, partFrom);
        to = std::min(to, partTo);
        if (from < to) segments.push_back({from, to});
      };
      // A raster's columns move little from frame to frame: the last and this one's as one.
      if (holds.from < holds.to && ink.from < ink.to) {
        add(std::min(holds.from, ink.from), std::max(holds.to, ink.to));
      } else if (holds.from < holds.to) {
        add(holds.from, holds.to);
      } else if (ink.from < ink.to) {
        add(ink.from, ink.to);
      }
      holds = ink.from < ink.to ? ink : TraceHeldRows::Columns{};
      for (const QRect& box : held->boxes) {
        if (row >= box.top() && row <= box.bottom()) add(box.left(), box.right() + 1);
      }
      if (segments.empty()) continue;
      std::sort(segments.begin(), segments.end(),
                [](const auto& a, const auto& b) { return a.from < b.from; });
      // Close ones are written as one: the pixels between are the underlay's either way.
      constexpr int kJoinedGap = 16;
      TraceHeldRows::Columns run = segments.front();
      for (std::size_t k = 1; k < segments.size(); ++k) {
        if (segments[k].from <= run.to + kJoinedGap) {
          run.to = std::max(run.to, segments[k].to);
          continue;
        }
        writeRow(y, row, r, owned, shared, run.from, run.to);
        run = segments[k];
      }
      writeRow(y, row, r, owned, shared, run.from, run.to);
    }
  }
#if SM_TRACE_RASTER_SSE2
  if (streamed) _mm_sfence();  // the streamed lines reach memory before anyone reads the image
#endif
  for (std::size_t r = 0; r < rasters.size(); ++r) {
    TraceRaster& raster = *rasters[r];
    if (raster.empty_) continue;
    // The raster's rows in the band, counted from its own first row.
    const int bandFrom = std::max(raster.firstRow_, fromRow - firstRows[r]);
    const int bandTo = std::min(raster.lastRow_, toRow - 1 - firstRows[r]);
    // No later band reaches the raster's cells (none reaches past the underlay's rows).
    const bool last =
        toRow >= static_cast<int>(underlay.rowOf.size()) || toRow - firstRows[r] > raster.lastRow_;
    if (bandFrom > bandTo) {
      if (last) raster.clear();
      continue;
    }
    // Cells outside the allowed part (a partial paint) are still set.
    const QRect cells(left + raster.firstColumn_, top + firstRows[r] + bandFrom,
                      raster.lastColumn_ - raster.firstColumn_ + 1, bandTo - bandFrom + 1);
    const bool cleared = QRegion(cells).subtracted(allowed).isEmpty();
    const bool fromTheTop = cleared && bandFrom == raster.firstRow_;
    if (fromTheTop && bandTo == raster.lastRow_) {
      raster.forgetSpans();
    } else if (last) {
      raster.clear();
    } else if (fromTheTop) {
      raster.firstRow_ = bandTo + 1;  // every cell above is 0 again
    }
  }
  return true;
}

bool fillAliasedRect(QPainter& painter, const QRectF& rect, const QColor& color) {
  if (color.alpha() != 255 || painter.testRenderHint(QPainter::Antialiasing)) return false;
  QImage* image = blendableImage(painter);
  if (image == nullptr) return false;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxScale) return false;
  // Each edge to the nearest device pixel, as the raster engine places an unantialiased fill.
  const QRectF mapped = transform.mapRect(rect);
  int left = qRound(mapped.left());
  int top = qRound(mapped.top());
  int right = qRound(mapped.right());
  int bottom = qRound(mapped.bottom());
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const QRect covered = QRect(left, top, right - left, bottom - top) & image->rect();
  const QRgb pixel = color.rgba();
  uchar* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  forEachAllowedPart(painter, covered, [&](const QRect& part) {
    for (int y = part.top(); y <= part.bottom(); ++y) {
      std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride) + part.left(), part.width(), pixel);
    }
  });
  return true;
}

void TraceRaster::drawAsImage(QPainter& painter, const QColor& color) const {
  const int rows = lastRow_ - firstRow_ + 1;
  const int columns = lastColumn_ - firstColumn_ + 1;
  const CoverageShades& shades = keptShadesOf(color);
  // Every raster is handed over through one buffer that lives on, so a frame does not allocate
  // (and fault in) a fresh image per trace.
  thread_local std::vector<QRgb> pixels;
  const std::size_t needed = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  if (pixels.size() < needed) pixels.resize(needed);  // grows only: no zero-filling per trace
  for (int row = 0; row < rows; ++row) {
    QRgb* line = pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
    const std::uint8_t* cells =
        coverage_.data() +
        static_cast<std::size_t>(firstRow_ + row) * static_cast<std::size_t>(width_) +
        static_cast<std::size_t>(firstColumn_);
    int column = 0;
    for (; column + kRun <= columns; column += kRun) {
      if (emptyRun(cells + column)) {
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
  forgetSpans();
}

void TraceRaster::forgetSpans() {
  firstRow_ = height_;
  lastRow_ = -1;
  firstColumn_ = width_;
  lastColumn_ = -1;
  empty_ = true;
}

}  // namespace sm
