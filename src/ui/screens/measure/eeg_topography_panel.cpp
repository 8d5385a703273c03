/*
 * Draws a scalp map twice over, once for a widget and once as a fixed-size image for export. On
 * screen, setContent stores a shared result, a colour range and a label switch, and paintEvent
 * hands them to paintEegTopography, which lays surface, outline, markers, labels and orientation
 * words over each other in that order. The export path shares no drawing helper with the screen:
 * it paints at fixed pixel positions, takes its surface from the core, then encodes PNG bytes in
 * memory and passes them on to be saved. Both paths take sensor positions in units of the head
 * radius with y pointing up, and flip y when drawing.
 */
#include "ui/screens/measure/eeg_topography_panel.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/errors.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "features/eeg/topography/eeg_topography_publication_figure.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_power_heatmap.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

const QColor kOutline(0x66, 0x70, 0x85);
const QColor kInk(0x17, 0x20, 0x33);
const QColor kExcluded(0xC2, 0x41, 0x4D);
const QColor kOrientation(0x55, 0x72, 0xE8);

// The arc starts at about 72 degrees, below and right of the ear's centre, and runs clockwise
// through bottom, left and top to about 289 degrees. That leaves the gap on the right, the side
// facing the head for the left ear.
constexpr double kEarStart = 1.25;  // radians, clockwise from +x on a y-down canvas
constexpr double kEarSweep = 3.8;

// The minus sign turns the clockwise angles used here into Qt's direction, for starts and sweeps
// alike: 1.25 rad becomes about -71.6 degrees.
double degreesOnScreen(double clockwiseRadians) {
  // Qt measures arcs counter-clockwise as seen on screen.
  return -clockwiseRadians * 180.0 / std::numbers::pi;
}

QFont heavyFont(double size, double letterSpacing = 0.0) {
  return smFont(SmFontFamily::sans, size, 900, letterSpacing);
}

QColor colourOf(std::uint32_t argb) {
  return QColor::fromRgba(argb);
}

// The colour surface: every grid cell with a corner value becomes two triangles whose colours
// blend linearly between the cell's corners (a missing corner takes the mean of the present
// ones). Rasterised into an image the size of the head square.
QImage interpolatedSurface(const EegTopographyGrid& grid, const EegTopographyColorRange& range,
                           QSize pixels) {
  // Pixels are written with qRgb, which sets full alpha, so they are already valid in a
  // premultiplied format. The transparent fill matters because pixels of cells without values are
  // never written.
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Grid values sit on cell corners, so a side of n values has n - 1 cells and the i + 1 and j + 1
  // lookups below stay inside the grid.
  const int last = kEegTopographyGridSize - 1;
  const double span = range.maximum() - range.minimum();
  auto colour = [&](double v) { return eegPowerRampColor((v - range.minimum()) / span); };
  struct Cell {
    bool kept = false;
    std::array<QColor, 4> corners;  // top-left, top-right, bottom-left, bottom-right
  };
  // Row-major cell table, filled once so that the pixel loop only blends ready colours and never
  // goes back to the grid or the colour ramp.
  std::vector<Cell> cells(static_cast<std::size_t>(last) * last);
  for (int i = 0; i < last; ++i) {
    for (int j = 0; j < last; ++j) {
      const std::array<std::optional<double>, 4> v = {grid.valueAt(i, j), grid.valueAt(i, j + 1),
                                                      grid.valueAt(i + 1, j),
                                                      grid.valueAt(i + 1, j + 1)};
      double sum = 0.0;
      int count = 0;
      for (const auto& value : v) {
        if (value) {
          sum += *value;
          ++count;
        }
      }
      // With no corner value there is no mean to take; the cell stays unkept and its pixels remain
      // transparent.
      if (count == 0) continue;
      Cell& cell = cells[static_cast<std::size_t>(i) * last + j];
      cell.kept = true;
      // Corners of 10, 20, missing and 30 give the missing one (10 + 20 + 30) / 3 = 20. The mean
      // is taken over values before colouring, not over colours.
      for (std::size_t k = 0; k < 4; ++k) cell.corners[k] = colour(v[k] ? *v[k] : sum / count);
    }
  }
  // The three weights add up to 1 inside a triangle, so each channel stays between its corner
  // values; the clamp only catches rounding at the ends.
  auto blend = [](const QColor& a, const QColor& b, const QColor& c, double wa, double wb,
                  double wc) {
    auto mix = [&](int x, int y, int z) {
      return std::clamp(static_cast<int>(std::lround(x * wa + y * wb + z * wc)), 0, 255);
    };
    return qRgb(mix(a.red(), b.red(), c.red()), mix(a.green(), b.green(), c.green()),
                mix(a.blue(), b.blue(), c.blue()));
  };
  for (int y = 0; y < pixels.height(); ++y) {
    // Samples at the pixel's centre. With 10 cells over 20 pixels, row 3 gives 3.5 / 20 * 10 =
    // 1.75, which is cell 1 and 0.75 of the way down it.
    const double gy = (y + 0.5) / pixels.height() * last;
    const int i = std::clamp(static_cast<int>(gy), 0, last - 1);
    const double fy = gy - i;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < pixels.width(); ++x) {
      const double gx = (x + 0.5) / pixels.width() * last;
      const int j = std::clamp(static_cast<int>(gx), 0, last - 1);
      const double fx = gx - j;
      const Cell& cell = cells[static_cast<std::size_t>(i) * last + j];
      if (!cell.kept) continue;
      // The weights are the pixel's barycentric coordinates. At fx 0.75 and fy 0.5 the sum is
      // above 1, so the second triangle applies with 0.5 top-right, 0.25 bottom-right and 0.25
      // bottom-left. On the shared diagonal both formulas give the same colour, so no seam shows.
      const auto& c = cell.corners;
      // Triangles (top-left, top-right, bottom-left) and (top-right, bottom-right, bottom-left).
      line[x] = fx + fy <= 1.0 ? blend(c[0], c[1], c[2], 1 - fx - fy, fx, fy)
                               : blend(c[1], c[3], c[2], 1 - fy, fx + fy - 1, 1 - fx);
    }
  }
  return image;
}

// arcMoveTo opens a new subpath at the arc's first point; without it arcTo would draw a straight
// line from wherever the path ended before. The sweep is converted too, so it stays clockwise on
// screen.
void drawEar(QPainterPath& path, QPointF centre, double width, double height, double start) {
  const QRectF box(centre.x() - width / 2, centre.y() - height / 2, width, height);
  path.arcMoveTo(box, degreesOnScreen(start));
  path.arcTo(box, degreesOnScreen(start), degreesOnScreen(kEarSweep));
}

// Sets the label 12 px from the sensor towards the head's centre, which keeps labels of outer
// sensors over the head. A sensor 100 px to the right of the centre gets its label centred 12 px
// to its left.
void paintSensorLabel(QPainter& painter, const QRectF& head, QPointF p, const QString& text) {
  const QPointF centre = head.center();
  const QPointF towards = centre - p;
  const double distance = std::hypot(towards.x(), towards.y());
  // Within 1 px of the centre the direction is undefined and the division could blow up, so the
  // label goes 13 px straight below instead.
  const QPointF anchor = distance > 1.0 ? p + towards * (12.0 / distance) : p + QPointF(0, 13);
  const QFont font = heavyFont(8.5);
  const QFontMetricsF metrics(font);
  const double w = metrics.horizontalAdvance(text);
  const double h = 8.5;  // line height 1
  // Labels may leave the head square by up to 18 px. The std::max in the clamps below keeps the
  // upper bound from falling under the lower one when the text is wider than the area, which
  // std::clamp does not allow.
  const QRectF bounds = head.adjusted(-18, -18, 18, 18);
  const double x =
      std::clamp(anchor.x() - w / 2, bounds.left(), std::max(bounds.left(), bounds.right() - w));
  const double y =
      std::clamp(anchor.y() - h / 2, bounds.top(), std::max(bounds.top(), bounds.bottom() - h));
  const QRectF box(x - 3, y - 1, w + 6, h + 2);
  QColor backing = Qt::white;
  backing.setAlphaF(0.72);
  painter.setPen(Qt::NoPen);
  painter.setBrush(backing);
  painter.drawRoundedRect(box, 3, 3);
  painter.setFont(font);
  painter.setPen(kInk);
  painter.drawText(QRectF(x - 2, y - 2, w + 4, h + 4), Qt::AlignCenter | Qt::TextSingleLine, text);
}

// The given point is the middle of the text's top edge. Clamping keeps the word 2 px inside the
// canvas: at 100 x 100 the head's top is at 19, so a word asked for at 19 - 38 = -19 is drawn at
// 2.
void paintOrientationLabel(QPainter& painter, QSizeF canvas, QPointF at, const QString& text) {
  const QFont font = heavyFont(10, 0.8);
  const QFontMetricsF metrics(font);
  const double w = metrics.horizontalAdvance(text);
  const double h = metrics.height();
  const double x = std::clamp(at.x() - w / 2, 2.0, std::max(2.0, canvas.width() - w - 2));
  const double y = std::clamp(at.y(), 2.0, std::max(2.0, canvas.height() - h - 2));
  painter.setFont(font);
  painter.setPen(kOrientation);
  // The extra pixel of width keeps the last glyph from being cut when the measured width is
  // slightly short.
  painter.drawText(QRectF(x, y, w + 1, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

// For 320 x 320 the side is 230.4 with left 44.8 and top 49.8, leaving 39.8 px below. The shift
// down gives the nose and the word above it more room.
QRectF eegTopographyHeadSquare(QSizeF canvas) {
  const double side = std::min(canvas.width(), canvas.height()) * 0.72;
  return {canvas.width() / 2 - side / 2, canvas.height() / 2 + 5 - side / 2, side, side};
}

// Painter state is saved on entry and restored at the end, so callers get their pen, brush, font
// and hints back. A canvas of 1 px or less on a side returns before anything is touched.
void paintEegTopography(QPainter& painter, QSizeF size, const EegTopographyResult& result,
                        const std::optional<EegTopographyColorRange>& range, bool showLabels) {
  if (size.width() <= 1 || size.height() <= 1) return;
  const QRectF head = eegTopographyHeadSquare(size);
  const QPointF c = head.center();
  // Maps head-radius units to canvas pixels, with y flipped because the canvas grows downwards:
  // (0, 0.5) on a 230.4 px head lands 57.6 px above the centre.
  auto drawn = [&](const EegTopViewCoordinate& coordinate) {
    return QPointF(c.x() + coordinate.x * head.width() / 2,
                   c.y() - coordinate.y * head.height() / 2);
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  QPainterPath oval;
  oval.addEllipse(head);
  // A save of its own for the clip, so that the nose, ears and labels drawn after the restore can
  // reach beyond the circle.
  painter.save();
  painter.setClipPath(oval);
  painter.fillRect(head, Qt::white);
  // Without a grid or a range the head stays white, while the outline, markers and labels are
  // still drawn.
  if (result.grid && range) {
    // The surface is rendered in device pixels and then drawn into the logical head square, so it
    // stays sharp on dense displays. A 230.4 px head at ratio 2 gives a 461 px image; the lower
    // limit of 1 avoids an empty one.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(head.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(head.height() * ratio))));
    painter.drawImage(head, interpolatedSurface(*result.grid, *range, pixels));
  }
  painter.restore();

  QPainterPath outline;
  outline.addEllipse(head);
  // The nose's feet start 2 px below the top of the square because the circle has already curved
  // down there: about 0.5 px at 11 px off the axis for a radius of 115.2.
  outline.moveTo(c.x() - 11, head.top() + 2);
  outline.lineTo(c.x(), head.top() - 17);
  outline.lineTo(c.x() + 11, head.top() + 2);
  const double earWidth = 0.08 * head.width();
  const double earHeight = 0.18 * head.height();
  drawEar(outline, QPointF(head.left(), c.y()), earWidth, earHeight, kEarStart);
  // Mirrors the left ear across the vertical axis. An arc from s over w becomes one from pi - s -
  // w over the same w, here from about -1.91 to 1.89 rad, with its gap on the left.
  drawEar(outline, QPointF(head.right(), c.y()), earWidth, earHeight,
          std::numbers::pi - kEarStart - kEarSweep);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kOutline, 1.6));
  painter.drawPath(outline);

  for (const auto& sensor : result.sensors) {
    const QPointF p = drawn(sensor.coordinate);
    // The 1.5 px ring at radius 5.2 covers 4.45 to 5.95, so a thin line of surface colour shows
    // between it and the white disc. The excluded marker's 2.5 px ring starts at 3.95 and merges
    // with its disc into one solid red spot.
    if (sensor.isUsedForInterpolation) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::white);
      painter.drawEllipse(p, 4, 4);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(kInk, 1.5));
      painter.drawEllipse(p, 5.2, 5.2);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kExcluded);
      painter.drawEllipse(p, 4, 4);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(kExcluded, 2.5));
      painter.drawEllipse(p, 5.2, 5.2);
      // White, so the cross stands out on the red disc it is drawn over.
      painter.setPen(QPen(Qt::white, 1.5));
      painter.drawLine(p + QPointF(-3, -3), p + QPointF(3, 3));
      painter.drawLine(p + QPointF(-3, 3), p + QPointF(3, -3));
    }
  }
  // A second pass over the sensors, so that no marker is painted over the label of a neighbour.
  if (showLabels) {
    for (const auto& sensor : result.sensors)
      paintSensorLabel(painter, head, drawn(sensor.coordinate),
                       fromUtf8View(capLabel(sensor.position)));
  }

  paintOrientationLabel(painter, size, QPointF(c.x(), head.top() - 38), QStringLiteral("ANTERIOR"));
  paintOrientationLabel(painter, size, QPointF(c.x(), head.bottom() + 22),
                        QStringLiteral("POSTERIOR"));
  paintOrientationLabel(painter, size, QPointF(head.left() - 24, c.y() - 6), QStringLiteral("L"));
  paintOrientationLabel(painter, size, QPointF(head.right() + 24, c.y() - 6), QStringLiteral("R"));
  painter.restore();
}

EegTopographyCanvas::EegTopographyCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("measure-topography-canvas"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void EegTopographyCanvas::setContent(std::shared_ptr<const EegTopographyResult> result,
                                     std::optional<EegTopographyColorRange> range,
                                     bool showLabels) {
  // Compared before the members are overwritten and before result is moved from. Results are
  // compared by pointer, so a new object with equal contents still repaints.
  const bool same = result == result_ && range == range_ && showLabels == showLabels_;
  // Has to run before the move below empties result. A null result leaves the previous accessible
  // name in place.
  if (result) setAccessibleName(QStringLiteral("Topography ") + fromUtf8View(result->band.label));
  result_ = std::move(result);
  range_ = range;
  showLabels_ = showLabels;
  if (!same) update();
}

void EegTopographyCanvas::paintEvent(QPaintEvent* /*event*/) {
  // Until a non-null result is set, the canvas paints nothing of its own.
  if (!result_) return;
  QPainter painter(this);
  paintEegTopography(painter, size(), *result_, range_, showLabels_);
}

// ---- The publication figure ------------------------------------------------------------------

namespace {

// The figure size as a double, so that halves and margins are computed without integer division.
constexpr double kFigure = kEegTopographyFigureSize;
const QColor kFigureInk(0x11, 0x18, 0x27);
const QColor kFigureSlate(0x47, 0x55, 0x69);
const QColor kFigureGrey(0x64, 0x74, 0x8B);
const QColor kFigureFaint(0x94, 0xA3, 0xB8);

// Sizes are whole pixels of the image, which makes the text independent of screen resolution. Qt
// accepts only pixel sizes above 0, hence the lower limit of 1.
QFont figureFont(double size, int weight, double letterSpacing = 0.0) {
  QFont font;
  font.setFamilies({QStringLiteral("NotoSans"), QStringLiteral("Noto Sans")});
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0.0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// Text wider than maxWidth ends in an ellipsis instead of running into its neighbours. With centre
// 1200 and width 2220 the line may fill x 90 to 2310. The font and pen stay set in the painter
// afterwards, so callers choose their own before drawing more.
void paintCenteredText(QPainter& painter, const QString& text, const QFont& font,
                       const QColor& colour, double centreX, double top, double maxWidth) {
  painter.setFont(font);
  painter.setPen(colour);
  const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, maxWidth);
  painter.drawText(QRectF(centreX - maxWidth / 2, top, maxWidth, font.pixelSize() * 2.0),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
}

// Unlike the centred variant this does not shorten the text, so maxWidth must be wide enough for
// what the caller passes.
void paintLeftText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour,
                   QPointF at, double maxWidth) {
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRectF(at.x(), at.y(), maxWidth, font.pixelSize() * 2.0),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void drawCross(QPainter& painter, QPointF p, double half, const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(p + QPointF(-half, -half), p + QPointF(half, half));
  painter.drawLine(p + QPointF(-half, half), p + QPointF(half, -half));
}

// The cap label with a soft white halo so it reads over any colour of the surface.
void paintFigureSensorLabel(QPainter& painter, QPointF sensor, const QString& text, bool used) {
  const QFont font = figureFont(22, 700);
  const QFontMetricsF metrics(font);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, 90);
  const double x = sensor.x() - metrics.horizontalAdvance(shown) / 2;
  const double baseline = sensor.y() + 14 + metrics.ascent();
  QPainterPath path;
  path.addText(QPointF(x, baseline), font, shown);
  // The order counts: the wide faint stroke reaches 9 px beyond the glyph edges, the narrow dense
  // one 5 px on top of it, and the fill comes last so the strokes do not eat into the letters.
  for (const auto& [width, alpha] : {std::pair{18.0, 0.35}, std::pair{10.0, 0.98}}) {
    QColor halo = Qt::white;
    halo.setAlphaF(alpha);
    QPen pen(halo, width);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(path, pen);
  }
  painter.fillPath(path, used ? kFigureInk : kFigureGrey);
}

void drawColorbar(QPainter& painter, const EegTopographyColorRange& range) {
  const QRectF bar(QPointF(1925, 560), QPointF(2017, 1560));
  // The gradient runs from bottom to top so that the highest value is at the top, in line with the
  // ticks. The ramp is sampled at ten evenly spaced stops and Qt blends linearly between them.
  QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
  for (int i = 0; i <= 9; ++i) gradient.setColorAt(i / 9.0, colourOf(eegViridisColor(i / 9.0)));
  painter.fillRect(bar, gradient);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kFigureInk, 2.5));
  painter.drawRect(bar);
  paintCenteredText(painter, QStringLiteral("Relative power"), figureFont(26, 600), kFigureInk,
                    bar.center().x(), 480, 330);
  paintCenteredText(painter, QStringLiteral("(%)"), figureFont(24, 500), kFigureSlate,
                    bar.center().x(), 516, 120);
  const double span = range.maximum() - range.minimum();
  const QFont tickFont = figureFont(24, 500);
  // Five ticks from the bottom up. For a range of 10 to 30, tick 1 is at y = 1560 - 250 = 1310 and
  // stands for 15. The 1000 is the bar's height, so it must change together with the rectangle
  // above.
  for (int i = 0; i <= 4; ++i) {
    const double y = 1560 - (i / 4.0) * 1000;
    painter.setPen(QPen(kFigureInk, 2.5));
    painter.drawLine(QPointF(2017, y), QPointF(2032, y));
    const double value = range.minimum() + (i / 4.0) * span;
    paintLeftText(painter, QString::fromStdString(eegTopographyFigureTick(value, span)), tickFont,
                  kFigureInk, QPointF(2041, y - 17), 230);
  }
}

// The symbols are drawn by hand here, apart from the sensor loop in
// renderEegTopographyPublicationImage, so a change to the markers there has to be repeated here.
void drawSensorLegend(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(kFigureInk);
  painter.drawEllipse(QPointF(1938, 1668), 8, 8);
  paintLeftText(painter, QStringLiteral("Used sensor"), figureFont(22, 500), kFigureInk,
                QPointF(1960, 1651), 300);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kFigureGrey, 2));
  painter.drawEllipse(QPointF(1938, 1718), 8, 8);
  drawCross(painter, QPointF(1938, 1718), 4, kFigureGrey, 1.8);
  paintLeftText(painter, QStringLiteral("Excluded sensor"), figureFont(22, 500), kFigureGrey,
                QPointF(1960, 1701), 320);
}

}  // namespace

QImage renderEegTopographyPublicationImage(const EegTopographyResult& result,
                                           const EegTopographyColorRange& range) {
  const int surfaceSize = kEegTopographyFigureSurfaceSize;
  const auto pixels = eegTopographyFigureSurface(result, range, surfaceSize);
  // This QImage only wraps the buffer and does not copy it, so pixels must stay alive and
  // unchanged until the surface has been drawn. Each row is surfaceSize * 4 bytes, with no
  // padding.
  const QImage surface(pixels.data(), surfaceSize, surfaceSize, qsizetype{surfaceSize} * 4,
                       QImage::Format_RGBA8888);
  QImage image(kEegTopographyFigureSize, kEegTopographyFigureSize, QImage::Format_ARGB32);
  // A new QImage has undefined contents, so the fill is needed, not just cosmetic.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  const double centre = kFigure / 2;
  const double textWidth = kFigure - 180;
  paintCenteredText(painter,
                    QString::fromUtf8(kEegTopographyFigureTitle.data(),
                                      static_cast<int>(kEegTopographyFigureTitle.size())),
                    figureFont(64, 700, 0.3), kFigureInk, centre, 62, textWidth);
  const QString subtitle =
      fromUtf8View(result.band.label) + QStringLiteral(" relative band power (") +
      QString::fromStdString(eegTopographyFigureFrequency(result.band.lowerHz)) +
      QStringLiteral("-") +
      QString::fromStdString(eegTopographyFigureFrequency(result.band.upperHz)) +
      QStringLiteral(" Hz)");
  paintCenteredText(painter, subtitle, figureFont(34, 500), kFigureSlate, centre, 145, textWidth);

  // The head spans x 202 to 1742 and y 340 to 1880. It sits left of the figure's middle at 1200 to
  // leave the right side to the colour bar and legend.
  const QPointF c(972, 1110);
  const double r = 770;
  const QRectF head(c.x() - r, c.y() - r, 2 * r, 2 * r);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xF1, 0xF5, 0xF9));
  // A pale disc beneath the surface, visible wherever the surface has transparent pixels.
  painter.drawEllipse(head);
  QPainterPath circle;
  circle.addEllipse(head);
  painter.save();
  painter.setClipPath(circle);
  painter.drawImage(head, surface);
  painter.restore();

  // Stroked after the surface and outside its clip, so the full 5 px line covers the surface's cut
  // edge.
  QPen stroke(kFigureInk, 5);
  stroke.setCapStyle(Qt::RoundCap);
  stroke.setJoinStyle(Qt::RoundJoin);
  painter.setPen(stroke);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(head);
  QPainterPath nose;
  nose.moveTo(c.x() - 0.105 * r, c.y() - r + 0.012 * r);
  nose.lineTo(c.x(), c.y() - r - 0.095 * r);
  nose.lineTo(c.x() + 0.105 * r, c.y() - r + 0.012 * r);
  painter.drawPath(nose);
  // The sign d mirrors a single ear shape: -1 bends it outwards on the left, 1 on the right, and y
  // is the same for both.
  for (const double d : {-1.0, 1.0}) {
    const double e = c.x() + d * r;
    QPainterPath ear;
    ear.moveTo(e, c.y() - 0.24 * r);
    ear.cubicTo(e + 0.105 * d * r, c.y() - 0.2 * r, e + 0.12 * d * r, c.y() - 0.055 * r,
                e + 0.095 * d * r, c.y());
    ear.cubicTo(e + 0.12 * d * r, c.y() + 0.055 * r, e + 0.105 * d * r, c.y() + 0.2 * r, e,
                c.y() + 0.24 * r);
    painter.drawPath(ear);
  }

  paintCenteredText(painter, QStringLiteral("Anterior"), figureFont(25, 600, 0.8), kFigureSlate,
                    c.x(), 225, 300);
  paintCenteredText(painter, QStringLiteral("L"), figureFont(31, 700), kFigureSlate, 104,
                    c.y() - 22, 60);
  paintCenteredText(painter, QStringLiteral("R"), figureFont(31, 700), kFigureSlate, 1838,
                    c.y() - 22, 60);

  // A sensor at (0.5, 0.5) lands at x 972 + 385 = 1357 and y 1110 - 385 = 725. Marker and label
  // are painted together, so where sensors are close the later one in the list lies on top.
  for (const auto& sensor : result.sensors) {
    const QPointF p(c.x() + sensor.coordinate.x * r, c.y() - sensor.coordinate.y * r);
    if (sensor.isUsedForInterpolation) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kFigureInk);
      painter.drawEllipse(p, 8, 8);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(Qt::white, 2.6));
      painter.drawEllipse(p, 8, 8);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::white);
      painter.drawEllipse(p, 8, 8);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(kFigureGrey, 2.6));
      painter.drawEllipse(p, 8, 8);
      drawCross(painter, p, 5, kFigureGrey, 2);
    }
    paintFigureSensorLabel(painter, p, fromUtf8View(capLabel(sensor.position)),
                           sensor.isUsedForInterpolation);
  }

  drawColorbar(painter, range);
  drawSensorLegend(painter);

  // These method lines are fixed text, not read from the engine. They need editing by hand if the
  // interpolation, the number of boundary points or the montage changes.
  paintCenteredText(painter,
                    QStringLiteral("Delaunay piecewise-linear interpolation · head mean-border "
                                   "extrapolation (64 boundary points; 3 nearest sensors)"),
                    figureFont(24, 500), kFigureSlate, centre, 2052, textWidth);
  paintCenteredText(
      painter,
      QStringLiteral("Montage: MNE standard 10-20 · Top view · Values: relative band power (%)"),
      figureFont(23, 400), kFigureSlate, centre, 2101, textWidth);
  paintCenteredText(painter,
                    QStringLiteral("Colors outside the measured sensor hull are extrapolated and "
                                   "must not be interpreted as source localization."),
                    figureFont(21, 400), kFigureFaint, centre, 2150, textWidth);
  paintCenteredText(painter, QStringLiteral("Sermelique EEG · 2400 px publication figure"),
                    figureFont(21, 400), kFigureFaint, centre, 2208, textWidth);
  // Ends painting before the image is handed out, so no active painter is still attached to it.
  painter.end();
  return image;
}

// Range and result are taken by value so that the coroutine owns them for its whole run. clock_ is
// read before the co_await and nothing of the exporter is used after it.
Future<EegTopographyPublicationFigureExport> EegTopographyPublicationFigureExporter::exportFigure(
    EegTopographyColorRange range, EegTopographyResult result) const {
  requireAvailableEegTopography(result);
  // Taken before rendering, so the time passed on does not include the drawing and encoding.
  const UtcTime time = clock_();
  std::string png;
  {
    // The inner block releases the image and the Qt buffer before saving begins; only the encoded
    // bytes in png live on. They are copied with an explicit size because PNG data contains zero
    // bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QImage image = renderEegTopographyPublicationImage(result, range);
    if (image.isNull() || !image.save(&buffer, "PNG"))
      throw StateError("The topography figure could not be encoded as PNG.");
    png.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  auto saving = saveEegTopographyPublicationFigure(std::move(result), range, time, std::move(png));
  const EegTopographyFigureFiles files = co_await saving;
  co_return EegTopographyPublicationFigureExport{files.png, files.metadata};
}

}  // namespace sm
