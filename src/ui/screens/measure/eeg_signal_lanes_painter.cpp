#include "ui/screens/measure/eeg_signal_lanes_painter.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStaticText>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "ui/screens/measure/eeg_signal_lanes_raster.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

constexpr double kSamplesPerSecond = 250;
constexpr double kNowBarWidth = 2;
constexpr double kTraceWidth = 1.15;
constexpr double kImuTraceWidth = 1.3;
constexpr double kChipMaxTextWidth = 160;
constexpr double kChipChrome = 29;  // 8 padding, 7 diamond, 6 gap, 8 padding
constexpr double kChipGap = 4;
constexpr double kChipHeight = 26;
constexpr double kChipTextRoom = 8;  // spare width, so that measuring never cuts the text
constexpr double kDashLength = 4;
constexpr double kDashPeriod = 8;
// Magnitude lanes: a 44 px scale above a base 4 px over the lane's bottom.
constexpr double kMagnitudeScale = 44;
constexpr double kMagnitudeBase = 48;
// Axis lanes: +-23 px around the lane's middle.
constexpr double kAxesCentre = 26;
constexpr double kAxesScale = 23;
constexpr double kAccelAxesFloorG = 1.2;
constexpr double kGyroAxesFloorDps = 150;

const QColor kSeparator = SmColors::hairline;  // E9EDF4
const QColor kGrid{0xEE, 0xF1, 0xF6};
const QColor kBandFill = SmTints::amberSoft;  // FDF3E7
const QColor kBandLine{0xFB, 0xE3, 0xC4};
const QColor kThresholdLine = SmTints::amberLine;  // F3D9B8
const QColor kAxisX = SmColors::amber;             // D97706
const QColor kAxisY{0xF0, 0xB4, 0x5C};
const QColor kAxisZ{0x8A, 0x4B, 0x06};

QString minusSeconds(const QString& amount) {
  return QStringLiteral("\u2212") + amount + QStringLiteral(" s");
}

double ratioOf(const QPainter& painter) {
  return painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
}

// The links of a trace drawn as lines with round caps `width` wide, held in `held`.
void holdLines(TraceHeldRows& held, const std::vector<QLineF>& lines, double width, double ratio) {
  if (lines.empty()) return;
  double x0 = lines.front().x1();
  double x1 = x0;
  double y0 = lines.front().y1();
  double y1 = y0;
  for (const QLineF& line : lines) {
    x0 = std::min({x0, line.x1(), line.x2()});
    x1 = std::max({x1, line.x1(), line.x2()});
    y0 = std::min({y0, line.y1(), line.y2()});
    y1 = std::max({y1, line.y1(), line.y2()});
  }
  // The caps reach half the pen beyond each end.
  held.hold(QRectF(QPointF(x0, y0), QPointF(x1, y1)).adjusted(-width, -width, width, width), ratio);
}

// The 1 px axis-aligned lines of the canvas (centre lines, dashes): each covers
// the box a 1 px pen with square caps strokes from a to b, laid through a
// coverage raster (exact coverage at fractional edges) and drawn as one image.
// A long dashed line has a hundred segments, and stroking each of them, or
// filling them as one path, costs many times more.
class HairlineRaster {
 public:
  // `bounds` holds every line (logical coordinates).
  HairlineRaster(const QRectF& bounds, double ratio)
      : raster_(bounds.adjusted(-1, -1, 1, 1), ratio) {}
  // a and b share x or y.
  void line(QPointF a, QPointF b) { raster_.addSpan(a.x(), b.x(), a.y(), b.y(), kHalfWidth); }
  // Dashes of 4 px every 8 px from p to q, the last one cut at q, laid in one go.
  void dashes(QPointF p, QPointF q) {
    const double length = QLineF(p, q).length();
    if (length == 0) return;
    const QPointF step = (q - p) / length;
    std::vector<TraceSpan> boxes;
    boxes.reserve(static_cast<std::size_t>(length / kDashPeriod) + 1);
    for (double at = 0; at < length; at += kDashPeriod) {
      const QPointF a = p + step * at;
      const QPointF b = p + step * std::min(at + kDashLength, length);
      boxes.push_back({a.x(), b.x(), a.y(), b.y()});
    }
    raster_.addSpans(boxes, kHalfWidth);
  }
  // With `held`, what it covers is held there.
  void paint(QPainter& painter, const QColor& color, TraceHeldRows* held = nullptr) {
    if (held != nullptr && !raster_.isEmpty()) held->hold(raster_.coveredBox(), ratioOf(painter));
    raster_.paint(painter, color);
  }

 private:
  static constexpr double kHalfWidth = 0.5;
  TraceRaster raster_;
};

// One stroke of a trace: links between points two pixels apart or closer go
// through the raster, wider ones are drawn as lines with round caps, so sparse
// traces keep their slopes. The raster's boxes are gathered and laid in one go
// when the stroke is painted.
class TraceStroke {
 public:
  // `points`: how many points the stroke may have, each giving at most one box. The boxes'
  // buffer is the last stroke's, handed on, so a frame's strokes allocate (and fill) it once.
  TraceStroke(const QRectF& area, double ratio, double width, std::size_t points)
      : raster_(area, ratio),
        halfWidth_(width / 2),
        pen_(Qt::black, width),
        spans_(std::exchange(keptBoxes(), {})) {
    pen_.setCapStyle(Qt::RoundCap);
    if (spans_.size() < points) spans_.resize(points);
  }
  ~TraceStroke() {
    if (spans_.capacity() > 0) keptBoxes() = std::move(spans_);
  }
  TraceStroke(const TraceStroke&) = delete;
  TraceStroke& operator=(const TraceStroke&) = delete;
  void span(double x, double y0, double y1) { add(x, x, y0, y1); }
  // The join from the point before to `to`, and the span below `to` down to
  // `bottom` (a column's minimum; `to.y()` for a plain point). A close join
  // reaches back half way, so neighbouring spans leave no seam between them.
  // (Pairwise min and max pick what the three-way ones pick, NaN included.)
  [[gnu::always_inline]] void join(QPointF from, QPointF to, double bottom) {
    if (to.x() - from.x() <= kTraceRasterMaxSpacing) {
      add((from.x() + to.x()) / 2, to.x(), std::min(std::min(from.y(), to.y()), bottom),
          std::max(std::max(from.y(), to.y()), bottom));
    } else {
      lines_.emplace_back(from, to);
      span(to.x(), to.y(), bottom);
    }
  }
  // With `held`, what it draws is held there.
  void paint(QPainter& painter, const QColor& color, TraceHeldRows* held = nullptr) {
    raster_.addSpans(std::span(spans_.data(), added_), halfWidth_);
    added_ = 0;
    if (held != nullptr) {
      const double ratio = ratioOf(painter);
      if (!raster_.isEmpty()) held->hold(raster_.coveredBox(), ratio);
      holdLines(*held, lines_, 2 * halfWidth_, ratio);
    }
    raster_.paint(painter, color);
    drawLines(painter, color);
  }
  // The boxes laid into the raster, which is handed out to be painted with others', and the
  // boxes' buffer handed on to the next stroke.
  TraceRaster& laid() {
    raster_.addSpans(std::span(spans_.data(), added_), halfWidth_);
    added_ = 0;
    keptBoxes() = std::move(spans_);
    spans_ = {};
    return raster_;
  }
  // The links drawn as lines.
  void drawLines(QPainter& painter, const QColor& color) { drawLines(painter, color, lines_); }
  // Links of another stroke of the same width, handed out by takeLines, drawn as lines.
  void drawLines(QPainter& painter, const QColor& color, const std::vector<QLineF>& lines) {
    if (lines.empty()) return;
    pen_.setColor(color);
    painter.setPen(pen_);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  }
  std::vector<QLineF> takeLines() { return std::exchange(lines_, {}); }

 private:
  // Field by field: a box put together on the stack first is read back as a whole while its
  // halves are still being written, which stalls every point.
  [[gnu::always_inline]] void add(double xLeft, double xRight, double yTop, double yBottom) {
    // A flat run (a trace held at a lane's edge, a flat channel) is one box: the boxes of its
    // points, widened, overlap each other and make up that box, which laid whole is even along
    // its length (laid one by one, each seam between them came out lighter).
    if (added_ > 0) {
      TraceSpan& last = spans_[added_ - 1];
      if (last.yTop == yTop && last.yBottom == yBottom && xLeft >= last.xLeft &&
          xLeft - last.xRight <= 2 * halfWidth_) {
        last.xRight = std::max(last.xRight, xRight);
        return;
      }
    }
    if (added_ == spans_.size()) spans_.resize(2 * added_ + 16);
    TraceSpan& box = spans_[added_++];
    box.xLeft = xLeft;
    box.xRight = xRight;
    box.yTop = yTop;
    box.yBottom = yBottom;
  }

  static std::vector<TraceSpan>& keptBoxes() {
    thread_local std::vector<TraceSpan> boxes;
    return boxes;
  }

  TraceRaster raster_;
  double halfWidth_;
  QPen pen_;
  std::vector<TraceSpan> spans_;  // the first `added_` are the stroke's
  std::size_t added_ = 0;
  std::vector<QLineF> lines_;
};

// Laid-out texts of the axis and the marker chips, kept from frame to frame:
// every frame shows the same few labels again, and laying them out anew costs
// more than painting a lane's trace. A chip's label is kept cut to the chip's
// widest text. Painting happens on the GUI thread.
struct LaidOutText {
  QString source;
  QFont font;
  bool elided = false;
  QStaticText text;
  double width = 0;
  double chipTextTop = 0;  // below the top of a chip
};

// A copy (the parts are shared), so that it outlives the entry.
LaidOutText laidOut(const QString& source, const QFont& font, bool elided) {
  constexpr std::size_t kKept = 64;  // a window's axis labels and chips, in both languages
  thread_local std::vector<LaidOutText> kept;
  for (const LaidOutText& entry : kept) {
    if (entry.elided == elided && entry.source == source && entry.font == font) return entry;
  }
  if (kept.size() == kKept) kept.erase(kept.begin());
  const QFontMetricsF metrics(font);
  const QString shown =
      elided ? metrics.elidedText(source, Qt::ElideRight, kChipMaxTextWidth) : source;
  LaidOutText entry{.source = source,
                    .font = font,
                    .elided = elided,
                    .text = QStaticText(shown),
                    .width = metrics.horizontalAdvance(shown)};
  entry.text.setTextFormat(Qt::PlainText);
  entry.text.prepare(QTransform(), font);
  // Where the line starts when centred in a chip, as a text drawn into the box is placed: a
  // fallback font (Korean) makes the line taller than the font's own.
  entry.chipTextTop =
      metrics
          .boundingRect(QRectF(0, 0, entry.width + kChipTextRoom, kChipHeight),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown)
          .top();
  kept.push_back(std::move(entry));
  return kept.back();
}

// Where a motion band lies in a window w wide, when it is drawn at all.
std::optional<std::pair<double, double>> bandExtent(double x0, double x1, double w) {
  x0 = std::clamp(x0, 0.0, w);
  x1 = std::clamp(x1, 0.0, w);
  if (!(x1 > 0 && x0 < w && x1 - x0 >= 1)) return std::nullopt;
  return std::pair{x0, x1};
}

// Where the frame's timeline positions land across a width w, what that takes looked up once:
// -1 for every position when the frame has no start or no length.
class TimelinePlaces {
 public:
  explicit TimelinePlaces(const EegWaveformFrame& frame)
      : placed_(frame.startTimelineIndex && frame.displaySeconds != 0),
        start_(placed_ ? static_cast<double>(*frame.startTimelineIndex) : 0),
        samples_(frame.displaySeconds * kSamplesPerSecond) {}
  double xOf(double timelinePosition, double w) const {
    return placed_ ? (timelinePosition - start_ + 0.5) / samples_ * w : -1;
  }

 private:
  bool placed_;
  double start_;
  double samples_;
};

struct ImuTrace {
  double (*value)(const MotionMetrics&);
  QColor color;
};

}  // namespace

MeasureLaneLayout MeasureLaneLayout::forHeight(const MeasureLanesData& data, double offeredHeight) {
  MeasureLaneLayout layout;
  layout.eegLaneCount = static_cast<int>(data.lanes.size());
  layout.imuLaneCount = data.imuVisible ? 2 : 0;
  if (layout.eegLaneCount > 0) {
    const double room =
        offeredHeight - layout.imuLaneCount * kImuLaneHeight - kMarkerTrackHeight - kAxisHeight;
    layout.eegLaneHeight = std::max(kMinEegLaneHeight, room / layout.eegLaneCount);
  }
  return layout;
}

QString measureAxisStartLabel(int displaySeconds) {
  return minusSeconds(QString::number(displaySeconds));
}

QString measureAxisMiddleLabel(int displaySeconds) {
  const QString half = displaySeconds % 2 == 0
                           ? QString::number(displaySeconds / 2)
                           : QString::number(displaySeconds / 2) + QStringLiteral(".5");
  return minusSeconds(half);
}

double measureLaneHalfRange(const MeasureLanesData& data, int channel) {
  if (!data.autoPerChannel) return data.halfRangeMicrovolts;
  double largest = 0;
  if (channel >= 0 && channel < kEegChannelCount) {
    const EegWaveformChannelFrame& lane = data.frame->channels[static_cast<std::size_t>(channel)];
    for (const int m : data.frame->occupiedColumns) {
      if (m < 0 || static_cast<std::size_t>(m) >= lane.minimums.size() ||
          static_cast<std::size_t>(m) >= lane.maximums.size()) {
        continue;
      }
      largest = std::max({largest, std::abs(lane.minimums[static_cast<std::size_t>(m)]),
                          std::abs(lane.maximums[static_cast<std::size_t>(m)])});
    }
  }
  return std::max(1.0, 1.05 * largest);
}

std::vector<MeasureMarkerChip> placeMeasureMarkerChips(
    const MeasureLanesData& data, double windowWidth,
    const std::function<double(const MeasureMarkerMark&)>& chipWidth) {
  std::vector<MeasureMarkerChip> chips;
  const EegWaveformFrame& frame = *data.frame;
  if (!frame.startTimelineIndex || frame.displaySeconds <= 0) return chips;
  const double first = static_cast<double>(*frame.startTimelineIndex);
  const double samples = frame.displaySeconds * kSamplesPerSecond;
  std::optional<double> previousEnd;
  for (std::size_t i = 0; i < data.markers.size(); ++i) {
    const double x = (data.markers[i].position - first + 0.5) / samples * windowWidth;
    if (!(x >= 0 && x <= windowWidth)) continue;
    MeasureMarkerChip chip{.mark = i, .x = x, .left = x, .width = chipWidth(data.markers[i])};
    if (x + chip.width > windowWidth) chip.left = windowWidth - chip.width;
    chip.drawn = !previousEnd || chip.left >= *previousEnd + kChipGap;
    if (chip.drawn) previousEnd = chip.left + chip.width;
    chips.push_back(chip);
  }
  return chips;
}

MeasureLanesPainter::MeasureLanesPainter(std::shared_ptr<const MeasureLanesData> data,
                                         MeasureLaneLayout layout, QString pausedLabel,
                                         QString nowLabel)
    : data_(std::move(data)),
      layout_(layout),
      pausedLabel_(std::move(pausedLabel)),
      nowLabel_(std::move(nowLabel)) {}

bool MeasureLanesPainter::shouldRepaint(const MeasureLanesPainter& previous) const {
  return data_ != previous.data_ || layout_.eegLaneHeight != previous.layout_.eegLaneHeight ||
         pausedLabel_ != previous.pausedLabel_ || nowLabel_ != previous.nowLabel_;
}

double MeasureLanesPainter::xOf(double timelinePosition, double w) const {
  return TimelinePlaces(*data_->frame).xOf(timelinePosition, w);
}

void MeasureLanesGround::lay(QPainter& painter, const QRegion& plain) const {
  // Opaque colour and pictures, so these are plain fills and copies into the backing store.
  for (const QRect& box : plain.subtracted(marks)) painter.fillRect(box, color);
  const qreal ratio = picture.devicePixelRatio();
  for (const QRect& mark : marks) {
    const QRect source = mark.translated(-pictureAt);
    painter.drawImage(mark.topLeft(), picture,
                      QRectF(source.x() * ratio, source.y() * ratio, source.width() * ratio,
                             source.height() * ratio));
  }
}

QRegion MeasureLanesPainter::groundRegion(QSizeF size) const {
  QRegion plain(QRect(QPoint(0, 0), size.toSize()));
  if (data_ && data_->frame && layout_.imuLaneCount > 0) {
    // The rows the IMU lanes' white fill covers whatever the rounding of their fractional
    // edges: a pixel's margin is kept on either side.
    const int top = static_cast<int>(std::ceil(layout_.imuLaneTop(0))) + 1;
    const int bottom = static_cast<int>(std::floor(layout_.markerTrackTop())) - 1;
    if (bottom > top) plain -= QRect(0, top, size.toSize().width(), bottom - top);
  }
  return plain;
}

void MeasureLanesPainter::paint(QPainter& painter, QSizeF size, const MeasureLanesGround* ground,
                                MeasureLanesUnderlay* underlay) const {
  const bool framed = data_ && data_->frame;
  const double w = size.width() - kNowBarWidth;
  const ImuLaneScales imu = framed ? imuLaneScales() : ImuLaneScales{};
  const TraceUnderlay* kept =
      framed && ground != nullptr && underlay != nullptr && fusesRows(painter, w, *ground, imu)
          ? &underlayFor(painter, size, *ground, *underlay)
          : nullptr;
  // A frame not written over the underlay leaves nothing the next one could build on.
  if (kept == nullptr && underlay != nullptr) underlay->forgetHeld();
  // Over an underlay, every pixel of the canvas is written from it: nothing goes beneath.
  if (ground != nullptr && kept == nullptr) ground->lay(painter, groundRegion(size));
  if (!framed) return;
  painter.save();
  if (kept == nullptr) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    paintBackgrounds(painter, size.width());
    paintTimeGrid(painter, w);
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintMotionBands(painter, w);
  TraceHeldRows* held = kept != nullptr ? heldRowsFor(painter, *underlay) : nullptr;
  if (!paintEegLanes(painter, w, kept, held)) held = nullptr;
  paintImuLanes(painter, w, imu, kept != nullptr, held);
  paintMarkers(painter, w, held);
  if (kept == nullptr) paintAxis(painter, w);
  const bool nowBar = !data_->paused && data_->frame->startTimelineIndex;
  if (nowBar) {
    painter.fillRect(QRectF(w, 0, kNowBarWidth, layout_.markerTrackTop()), SmColors::brand);
  }
  painter.restore();
  if (underlay == nullptr) return;
  if (held == nullptr) {
    underlay->forgetHeld();  // the next frame writes every row
    return;
  }
  // What went over the rows after their pass, and what views above lay over the canvas.
  const double ratio = ratioOf(painter);
  if (nowBar) held->hold(QRectF(w, 0, kNowBarWidth, layout_.markerTrackTop()), ratio);
  for (const QRect& part : underlay->overlaid_) held->hold(QRectF(part), ratio);
}

TraceHeldRows* MeasureLanesPainter::heldRowsFor(QPainter& painter,
                                                MeasureLanesUnderlay& underlay) const {
  const TraceUnderlay& rows = underlay.rows_;
  const int rowCount = static_cast<int>(rows.rowOf.size());
  const QPaintEngine* engine = painter.paintEngine();
  const std::optional<TraceTarget> target =
      engine != nullptr && underlay.keptDevice_ != nullptr &&
              engine->paintDevice() == underlay.keptDevice_
          ? TraceTarget::of(painter, ratioOf(painter), QSize(rows.width, rowCount))
          : std::nullopt;
  const bool known = target && underlay.heldTarget_ == target &&
                     underlay.heldBuilds_ == underlay.builds_ &&
                     underlay.held_.rows.size() == static_cast<std::size_t>(rowCount);
  underlay.heldTarget_ = target;
  underlay.heldBuilds_ = underlay.builds_;
  if (!target) return nullptr;
  if (known) {
    ++underlay.framesOverHeld_;
  } else {
    underlay.held_.holdAll(rowCount, rows.width);
  }
  return &underlay.held_;
}

void MeasureLanesPainter::paintBackgrounds(QPainter& painter, double fullWidth) const {
  const double h = layout_.eegLaneHeight;
  for (int i = 0; i < layout_.eegLaneCount; ++i) {
    painter.fillRect(QRectF(0, (i + 1) * h - 1, fullWidth, 1), kSeparator);
  }
  for (int j = 0; j < layout_.imuLaneCount; ++j) {
    const double top = layout_.imuLaneTop(j);
    painter.fillRect(QRectF(0, top, fullWidth, MeasureLaneLayout::kImuLaneHeight), Qt::white);
    painter.fillRect(QRectF(0, top + MeasureLaneLayout::kImuLaneHeight - 1, fullWidth, 1),
                     kSeparator);
  }
  painter.fillRect(QRectF(0, layout_.axisTop() - 1, fullWidth, 1), kSeparator);
}

void MeasureLanesPainter::paintTimeGrid(QPainter& painter, double w) const {
  const int seconds = data_->frame->displaySeconds;
  const double bottom = layout_.markerTrackTop();
  for (int k = 1; k < seconds; ++k) {
    const QRectF line(k * w / seconds, 0, 1, bottom);
    if (!fillAliasedRect(painter, line, kGrid)) painter.fillRect(line, kGrid);
  }
}

void MeasureLanesPainter::paintMotionBands(QPainter& painter, double w) const {
  const double bottom = layout_.markerTrackTop();
  painter.setPen(QPen(kBandLine, 1));
  painter.setBrush(kBandFill);
  for (const MeasureMotionBand& band : data_->motionBands) {
    const auto extent = bandExtent(xOf(band.start, w), xOf(band.end, w), w);
    if (!extent) continue;
    painter.drawRoundedRect(QRectF(QPointF(extent->first, 0), QPointF(extent->second, bottom)), 3,
                            3);
  }
  painter.setBrush(Qt::NoBrush);
}

bool MeasureLanesPainter::fusesRows(QPainter& painter, double w, const MeasureLanesGround& ground,
                                    const ImuLaneScales& imu) const {
  if (data_->frame->columnCount <= 0 || layout_.eegLaneCount <= 0 || !(layout_.eegLaneHeight > 0) ||
      ground.color.alpha() != 255) {
    return false;
  }
  // The bands lie under the traces and move from frame to frame.
  for (const MeasureMotionBand& band : data_->motionBands) {
    if (bandExtent(xOf(band.start, w), xOf(band.end, w), w)) return false;
  }
  // What the IMU lanes draw over the underlay must stay clear of the axis row laid in it.
  for (const std::optional<ImuLaneScale>& lane : imu) {
    if (lane && !lane->inLane) return false;
  }
  return blendsStraightInto(painter, ratioOf(painter));
}

const TraceUnderlay& MeasureLanesPainter::underlayFor(QPainter& painter, QSizeF size,
                                                      const MeasureLanesGround& ground,
                                                      MeasureLanesUnderlay& underlay) const {
  const double ratio = ratioOf(painter);
  // fusesRows found the painter on an image.
  const QImage::Format format =
      static_cast<const QImage*>(painter.paintEngine()->paintDevice())->format();
  MeasureLanesUnderlay::Key key{.size = size,
                                .ratio = ratio,
                                .format = format,
                                .ground = ground.color.rgba(),
                                .marks = ground.marks,
                                .picture = ground.picture.cacheKey(),
                                .pictureAt = ground.pictureAt,
                                .eegLanes = layout_.eegLaneCount,
                                .imuLanes = layout_.imuLaneCount,
                                .laneHeight = layout_.eegLaneHeight,
                                .displaySeconds = data_->frame->displaySeconds,
                                .imuView = data_->imuView,
                                .paused = data_->paused,
                                .nowText = data_->paused ? pausedLabel_ : nowLabel_,
                                .axisFont = SmText::monoSmall.font()};
  if (underlay.key_ == key) return underlay.rows_;
  // Laid as a frame lays the same parts, with the same code, before what moves. The ground covers
  // every device pixel whose centre lies inside the canvas (its edges rounded to the nearest
  // pixel edge), and those alone: each of them is laid, and none beyond, whatever the ratio.
  QImage image(qRound(size.width() * ratio), qRound(size.height() * ratio), format);
  image.setDevicePixelRatio(ratio);
  {
    const double w = size.width() - kNowBarWidth;
    QPainter rows(&image);
    ground.lay(rows, groundRegion(size));
    rows.setRenderHint(QPainter::Antialiasing, false);
    paintBackgrounds(rows, size.width());
    paintTimeGrid(rows, w);
    rows.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < layout_.eegLaneCount; ++i) paintCentreLine(rows, w, i);
    // The axes view's centre lines stay put; the threshold's dashes move with the scale.
    if (data_->imuView == ImuLaneView::axes) {
      for (const std::optional<ImuLaneScale>& lane : imuLaneScales()) {
        if (lane) paintImuReference(rows, w, *lane);
      }
    }
    paintAxis(rows, w);
  }
  underlay.rows_ = TraceUnderlay::of(image, ground.color.rgba());
  underlay.key_ = std::move(key);
  ++underlay.builds_;
  return underlay.rows_;
}

void MeasureLanesPainter::paintCentreLine(QPainter& painter, double w, int lane) const {
  const double centre = lane * layout_.eegLaneHeight + layout_.eegLaneHeight / 2;
  HairlineRaster centreLine(QRectF(0, centre, w, 0), ratioOf(painter));
  centreLine.line(QPointF(0, centre), QPointF(w, centre));
  centreLine.paint(painter, kGrid);
}

bool MeasureLanesPainter::paintEegLanes(QPainter& painter, double w, const TraceUnderlay* underlay,
                                        TraceHeldRows* held) const {
  const EegWaveformFrame& frame = *data_->frame;
  if (frame.columnCount <= 0) return false;
  const double h = layout_.eegLaneHeight;
  const double columns = frame.columnCount;
  const double ratio = ratioOf(painter);
  // Every lane puts its columns at the same places.
  std::vector<double> xs(frame.occupiedColumns.size());
  for (std::size_t k = 0; k < xs.size(); ++k)
    xs[k] = (frame.occupiedColumns[k] + 0.5) / columns * w;
  const auto strokeLane = [&](TraceStroke& stroke, int i) {
    const MeasureLane& lane = data_->lanes[static_cast<std::size_t>(i)];
    if (lane.channel < 0 || lane.channel >= kEegChannelCount) return;
    const EegWaveformChannelFrame& channel = frame.channels[static_cast<std::size_t>(lane.channel)];
    const auto available = std::min(channel.minimums.size(), channel.maximums.size());
    if (available == 0) return;

    const double centre = i * h + h / 2;
    const double perMicrovolt = (h / 2 - 3) / measureLaneHalfRange(*data_, lane.channel);
    const double top = i * h + 1;
    const double bottom = i * h + h - 2;
    // Both lists ascend, so the gap test walks alongside instead of searching.
    auto gap = frame.gapColumns.begin();
    int previous = -2;
    QPointF previousMinimum;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const int m = frame.occupiedColumns[k];
      if (m < 0 || static_cast<std::size_t>(m) >= available) continue;
      while (gap != frame.gapColumns.end() && *gap < m) ++gap;
      const bool isGap = gap != frame.gapColumns.end() && *gap == m;
      const auto at = static_cast<std::size_t>(m);
      const double x = xs[k];
      const QPointF maximum(x,
                            std::clamp(centre - channel.maximums[at] * perMicrovolt, top, bottom));
      const QPointF minimum(x,
                            std::clamp(centre - channel.minimums[at] * perMicrovolt, top, bottom));
      if (previous == m - 1 && !isGap) {
        stroke.join(previousMinimum, maximum, minimum.y());
      } else {
        stroke.span(x, maximum.y(), minimum.y());
      }
      previousMinimum = minimum;
      previous = m;
    }
  };
  if (underlay != nullptr) {
    // The lanes' traces share one colour: each lane's rows go over the underlay as soon as the
    // lane is laid, while its cells are still in the cache, the lane above kept for the row the
    // two share where a lane's edge cuts a pixel. A frame thus goes round two coverage buffers
    // (the pool hands the one of the lane before last back), not one per lane.
    const int lanes = layout_.eegLaneCount;
    const int rows = static_cast<int>(underlay->rowOf.size());
    std::array<std::optional<TraceStroke>, 2> strokes;  // this lane's and the one above's
    std::vector<std::vector<QLineF>> lines;
    lines.reserve(static_cast<std::size_t>(std::max(lanes, 0)));
    TraceRaster* above = nullptr;
    bool fused = true;
    for (int i = 0; i < lanes; ++i) {
      std::optional<TraceStroke>& stroke = strokes[static_cast<std::size_t>(i % 2)];
      stroke.reset();  // the lane before last gives its buffer back first
      stroke.emplace(QRectF(0, i * h, w, h), ratio, kTraceWidth, frame.occupiedColumns.size());
      strokeLane(*stroke, i);
      TraceRaster& raster = stroke->laid();
      if (fused) {
        const std::array<TraceRaster*, 2> pair{above, &raster};
        const auto band = above != nullptr ? std::span(pair) : std::span(pair).last(1);
        const int from = i == 0 ? 0 : TraceRaster::firstDeviceRow(i * h, ratio);
        const int to = i + 1 < lanes ? TraceRaster::firstDeviceRow((i + 1) * h, ratio) : rows;
        // (It draws nothing, for the first lane and every one after, where it cannot blend.)
        // The rows bypass the cache: the backing store, read by the display between frames, is
        // cold each frame, and the little drawn over the rows later does not pay for the reads.
        fused =
            TraceRaster::paintOver(painter, SmColors::brand, *underlay, band, from, to, true, held);
      }
      if (!fused) raster.paint(painter, SmColors::brand);
      lines.push_back(stroke->takeLines());
      above = &raster;
    }
    // Every row is written now: what the last frame drew over them is gone.
    if (held != nullptr && fused) held->boxes.clear();
    if (above != nullptr) {
      for (const std::vector<QLineF>& laneLines : lines) {
        strokes[0]->drawLines(painter, SmColors::brand, laneLines);
        if (held != nullptr) holdLines(*held, laneLines, kTraceWidth, ratio);
      }
    }
    return fused;
  }
  for (int i = 0; i < layout_.eegLaneCount; ++i) {
    paintCentreLine(painter, w, i);
    TraceStroke stroke(QRectF(0, i * h, w, h), ratio, kTraceWidth, frame.occupiedColumns.size());
    strokeLane(stroke, i);
    stroke.paint(painter, SmColors::brand);
  }
  return false;
}

MeasureLanesPainter::ImuLaneScales MeasureLanesPainter::imuLaneScales() const {
  ImuLaneScales scales{};
  if (!data_->imuVisible) return scales;
  for (int j = 0; j < std::min(layout_.imuLaneCount, static_cast<int>(scales.size())); ++j) {
    const double top = layout_.imuLaneTop(j);
    const bool accel = j == 0;
    if (data_->imuView == ImuLaneView::magnitude) {
      const double threshold = accel ? data_->accelThresholdMilliG : data_->gyroThresholdDps;
      double full = 1.5 * threshold;
      double lowest = 0;
      for (const MeasureImuPoint& point : data_->imuPoints) {
        const double magnitude =
            accel ? point.metrics.accelMagnitudeMilliG : point.metrics.gyroMagnitudeDps;
        full = std::max(full, 1.1 * magnitude);
        lowest = std::min(lowest, magnitude);
      }
      if (!(full > 0)) continue;  // no threshold and no motion: nothing to scale against
      const double base = top + kMagnitudeBase;
      const double scale = kMagnitudeScale / full;
      // Nothing below 0 reaches under the base, and nothing above full over the scale's top.
      scales[static_cast<std::size_t>(j)] = ImuLaneScale{.base = base,
                                                         .scale = scale,
                                                         .reference = base - threshold * scale,
                                                         .inLane = threshold >= 0 && lowest >= 0};
    } else {
      double full = accel ? kAccelAxesFloorG : kGyroAxesFloorDps;
      for (const MeasureImuPoint& point : data_->imuPoints) {
        const MotionMetrics& m = point.metrics;
        full = accel
                   ? std::max({full, std::abs(m.accelXG), std::abs(m.accelYG), std::abs(m.accelZG)})
                   : std::max(
                         {full, std::abs(m.gyroXDps), std::abs(m.gyroYDps), std::abs(m.gyroZDps)});
      }
      const double centre = top + kAxesCentre;
      scales[static_cast<std::size_t>(j)] =
          ImuLaneScale{.base = centre, .scale = kAxesScale / full, .reference = centre};
    }
  }
  return scales;
}

void MeasureLanesPainter::paintImuReference(QPainter& painter, double w, const ImuLaneScale& scale,
                                            TraceHeldRows* held) const {
  const double y = scale.reference;
  HairlineRaster line(QRectF(0, y, w, 0), ratioOf(painter));
  if (data_->imuView == ImuLaneView::magnitude) {
    line.dashes(QPointF(0, y), QPointF(w, y));
    line.paint(painter, kThresholdLine, held);
  } else {
    line.line(QPointF(0, y), QPointF(w, y));
    line.paint(painter, kGrid, held);
  }
}

void MeasureLanesPainter::paintImuLanes(QPainter& painter, double w, const ImuLaneScales& scales,
                                        bool referenceLaid, TraceHeldRows* held) const {
  if (!data_->imuVisible) return;
  const double ratio = ratioOf(painter);
  // The frame looked up once, not at every point of every trace.
  const TimelinePlaces places(*data_->frame);
  const auto polyline = [&](double (*value)(const MotionMetrics&), double laneTop, double base,
                            double scale, const QColor& color) {
    TraceStroke stroke(QRectF(0, laneTop, w, MeasureLaneLayout::kImuLaneHeight), ratio,
                       kImuTraceWidth, data_->imuPoints.size());
    const MotionMetrics* previous = nullptr;
    QPointF previousPoint;
    for (const MeasureImuPoint& point : data_->imuPoints) {
      const double x = places.xOf(point.position, w);
      if (x < 0) continue;
      const QPointF at(x, base - value(point.metrics) * scale);
      if (previous != nullptr &&
          point.metrics.imuIndex == static_cast<std::uint32_t>(previous->imuIndex + 1u)) {
        stroke.join(previousPoint, at, at.y());
      }
      previous = &point.metrics;
      previousPoint = at;
    }
    stroke.paint(painter, color, held);
  };

  for (int j = 0; j < std::min(layout_.imuLaneCount, static_cast<int>(scales.size())); ++j) {
    const std::optional<ImuLaneScale>& lane = scales[static_cast<std::size_t>(j)];
    if (!lane) continue;
    const double top = layout_.imuLaneTop(j);
    const bool accel = j == 0;
    if (data_->imuView == ImuLaneView::magnitude) {
      paintImuReference(painter, w, *lane, held);
      polyline(
          accel ? +[](const MotionMetrics& m) { return m.accelMagnitudeMilliG; }
                : +[](const MotionMetrics& m) { return m.gyroMagnitudeDps; },
          top, lane->base, lane->scale, kAxisX);
    } else {
      if (!referenceLaid) paintImuReference(painter, w, *lane, held);
      // z first and x last, so that x lies on top.
      const ImuTrace traces[] = {
          {accel ? +[](const MotionMetrics& m) { return m.accelZG; }
                 : +[](const MotionMetrics& m) { return m.gyroZDps; },
           kAxisZ},
          {accel ? +[](const MotionMetrics& m) { return m.accelYG; }
                 : +[](const MotionMetrics& m) { return m.gyroYDps; },
           kAxisY},
          {accel ? +[](const MotionMetrics& m) { return m.accelXG; }
                 : +[](const MotionMetrics& m) { return m.gyroXDps; },
           kAxisX},
      };
      for (const ImuTrace& trace : traces) {
        polyline(trace.value, top, lane->base, lane->scale, trace.color);
      }
    }
  }
}

void MeasureLanesPainter::paintMarkers(QPainter& painter, double w, TraceHeldRows* held) const {
  const QFont font = SmText::small.font();
  std::vector<LaidOutText> texts(data_->markers.size());
  const auto chipWidth = [&](const MeasureMarkerMark& mark) {
    const auto index = static_cast<std::size_t>(&mark - data_->markers.data());
    texts[index] = laidOut(QString::fromStdString(mark.label), font, true);
    return texts[index].width + kChipChrome;
  };
  const double track = layout_.markerTrackTop();
  const std::vector<MeasureMarkerChip> chips = placeMeasureMarkerChips(*data_, w, chipWidth);
  // A manual mark's line stands above the marker track, clear of every chip,
  // whether or not its own chip is drawn.
  for (const MeasureMarkerChip& chip : chips) {
    if (data_->markers[chip.mark].automatic) continue;
    HairlineRaster line(QRectF(chip.x, 0, 0, track), ratioOf(painter));
    line.dashes(QPointF(chip.x, 0), QPointF(chip.x, track));
    line.paint(painter, SmColors::brandLine, held);
  }
  painter.setFont(font);
  for (const MeasureMarkerChip& chip : chips) {
    if (!chip.drawn) continue;
    const MeasureMarkerMark& mark = data_->markers[chip.mark];
    const SmToneColors tone = SmToneColors::of(mark.automatic ? SmTone::motion : SmTone::accent);
    const double x0 = chip.left;
    // Its border, and the glyphs' reach past their advance, kept well inside the margin.
    if (held != nullptr) {
      held->hold(QRectF(x0, track + 4, chip.width, kChipHeight).adjusted(-4, -4, 4, 4),
                 ratioOf(painter));
    }
    painter.setPen(QPen(tone.border, 1));
    painter.setBrush(tone.background);
    painter.drawRoundedRect(QRectF(x0, track + 4, chip.width, kChipHeight), 10, 10);
    const QPointF diamond[] = {{x0 + 11.5, track + 13.5},
                               {x0 + 15, track + 17},
                               {x0 + 11.5, track + 20.5},
                               {x0 + 8, track + 17}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone.dot);
    painter.drawPolygon(diamond, 4);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(tone.text);
    // One line, vertically centred in the 26 px chip.
    const LaidOutText& text = texts[chip.mark];
    painter.drawStaticText(QPointF(x0 + 21, track + 4 + text.chipTextTop), text.text);
  }
}

void MeasureLanesPainter::paintAxis(QPainter& painter, double w) const {
  const QFont font = SmText::monoSmall.font();
  painter.setFont(font);
  const int seconds = data_->frame->displaySeconds;
  const double top = layout_.axisTop() + 5;
  painter.setPen(SmText::monoSmall.color);
  painter.drawStaticText(QPointF(0, top),
                         laidOut(measureAxisStartLabel(seconds), font, false).text);
  const LaidOutText middle = laidOut(measureAxisMiddleLabel(seconds), font, false);
  painter.drawStaticText(QPointF(w / 2 - middle.width / 2, top), middle.text);
  painter.setPen(data_->paused ? SmColors::amberInk : SmColors::brand);
  const LaidOutText now = laidOut(data_->paused ? pausedLabel_ : nowLabel_, font, false);
  painter.drawStaticText(QPointF(w - now.width, top), now.text);
}

}  // namespace sm
