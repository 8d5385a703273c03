/*
 * Paints a head seen from above with its electrode sites and turns a tap into the nearest site.
 * PrepareScalpGeometry derives all positions and radii from the side of a square, and painting and
 * hit testing both use it, so a tap lands on what is drawn. The widget centres that square in its
 * area and works in coordinates relative to its corner. The geometry is computed afresh on use, so
 * a resize needs no extra step.
 */
#include "ui/screens/prepare/prepare_scalp_map.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "features/eeg/topography/eeg_standard_1020_montage.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const QColor kHeadFill{0xF0, 0xF3, 0xF8};
const QColor kOutline{0xDD, 0xE3, 0xEE};
const QColor kMidline{0xEE, 0xF1, 0xF6};
const QColor kFreeRing{0xC9, 0xD1, 0xF4};
const QColor kStable{0x0F, 0x9D, 0x8A};
const QColor kUnstable{0xD9, 0x77, 0x06};
const QColor kCheck{0xC2, 0x41, 0x4D};
const QColor kWaiting{0xC9, 0xD1, 0xF4};

// A straight line drawn as dashes of `dash` px starting every `period` px, cut at its end.
void dashedLine(QPainter& painter, QPointF from, QPointF to, double period, double dash) {
  const QPointF delta = to - from;
  const double length = std::hypot(delta.x(), delta.y());
  if (length <= 0) return;
  const QPointF unit = delta / length;
  for (double start = 0; start < length; start += period)
    painter.drawLine(from + unit * start, from + unit * std::min(length, start + dash));
}

// A circle drawn as arcs of `dash` px starting every `period` px along the circumference.
void dashedCircle(QPainter& painter, QPointF center, double radius, double period, double dash) {
  const double circumference = 2 * M_PI * radius;
  if (circumference <= 0) return;
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  // An arc length divided by the radius is an angle in radians. At radius 20 a 4 px dash is 0.2
  // rad, about 11.46 degrees or 183 Qt units. The minus signs make the arcs run clockwise.
  for (double start = 0; start < circumference; start += period) {
    const double span = std::min(dash, circumference - start);
    // Qt angles: 1/16 degree, counter-clockwise from 3 o'clock.
    painter.drawArc(box, static_cast<int>(-start / radius * 180 / M_PI * 16),
                    static_cast<int>(-span / radius * 180 / M_PI * 16));
  }
}

void centredText(QPainter& painter, const QString& text, const SmTextStyle& style, QPointF at) {
  painter.setFont(style.font());
  painter.setPen(style.color);
  // Measured after the font is set on the painter, so the box fits the text as it will be drawn.
  const QFontMetricsF metrics(painter.font());
  const QRectF box(0, 0, metrics.horizontalAdvance(text), metrics.height());
  painter.drawText(
      QRectF(at.x() - box.width() / 2, at.y() - box.height() / 2, box.width(), box.height()),
      Qt::AlignCenter, text);
}

// Only shrinks: at a scale of 1 or more the style keeps its size.
SmTextStyle scaled(SmTextStyle style, double scale) {
  if (scale < 1) style.size *= scale;
  return style;
}
}  // namespace

PrepareScalpGeometry PrepareScalpGeometry::of(double side) {
  PrepareScalpGeometry g;
  // The centre sits 3% below the middle to make room for the nose, whose tip reaches 1.1 head
  // radii up: 0.53 - 0.44 leaves 9% of the side above it.
  g.center = QPointF(side / 2, side / 2 + 0.03 * side);
  g.headRadius = 0.4 * side;
  const double m = eegStandard1020MinimumTopViewSpacing();
  // The smallest distance between two sites in pixels, halved, less 3, leaves about 6 px between
  // neighbouring discs. With m = 0.4 and a side of 300 the head radius is 120 and the result 23.04
  // - 3 = 20.04. The clamp keeps the radius between 12 and 27, and at the lower bound it takes
  // precedence over the gap.
  g.assignedRadius = std::clamp(std::min(m * 0.96 * g.headRadius / 2 - 3, 27.0), 12.0, 27.0);
  g.emptyRadius = std::min(g.assignedRadius * 20 / 27, 20.0);
  // 1 at the full radius of 27 and about 0.44 at 12. The text sizes, label offsets and ring width
  // shrink by it together with the disc.
  g.scale = g.assignedRadius / 27;
  return g;
}

QPointF PrepareScalpGeometry::pointOf(EegElectrodePosition site) const {
  const auto& coordinates = eegStandard1020TopViewCoordinates();
  auto it = coordinates.find(site);
  if (it == coordinates.end()) return center;
  // The factor 0.96 draws the sites slightly inward from the outline. Coordinates grow upward but
  // pixels grow downward, hence the minus for y.
  return {center.x() + 0.96 * headRadius * it->second.x,
          center.y() - 0.96 * headRadius * it->second.y};
}

std::optional<EegElectrodePosition> PrepareScalpGeometry::siteAt(QPointF point) const {
  const auto& coordinates = eegStandard1020TopViewCoordinates();
  std::optional<EegElectrodePosition> best;
  double bestDistance = 0;
  for (EegElectrodePosition site : kEegElectrodePositions) {
    // pointOf answers the centre for a site without coordinates, so without this skip such a site
    // would catch taps in the middle of the head.
    if (!coordinates.contains(site)) continue;
    const QPointF at = pointOf(site);
    const double distance = std::hypot(point.x() - at.x(), point.y() - at.y());
    if (!best || distance < bestDistance) {
      best = site;
      bestDistance = distance;
    }
  }
  // The reach is the assigned disc plus 4 px for free sites too, though their ring is smaller.
  // With equal distances the earlier site wins, because the comparison is strict.
  if (best && bestDistance <= assignedRadius + 4) return best;
  return std::nullopt;
}

PrepareScalpMap::PrepareScalpMap(PrepareScalpMapOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("prepare-scalp-map"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::PointingHandCursor);
}

void PrepareScalpMap::setOptions(PrepareScalpMapOptions options) {
  options_ = std::move(options);
  update();
}

QRectF PrepareScalpMap::square() const {
  const double side = std::min(width(), height());
  return {(width() - side) / 2, (height() - side) / 2, side, side};
}

PrepareScalpGeometry PrepareScalpMap::geometryNow() const {
  return PrepareScalpGeometry::of(square().width());
}

QColor PrepareScalpMap::ringColorOf(int channelNumber) const {
  if (options_.showContact) {
    // Contact states are keyed from 0 while channels count from 1, so CH1 looks up key 0. A
    // channel without a state falls through to the brand colour, as when contact is hidden.
    auto it = options_.contactStates.find(channelNumber - 1);
    if (it != options_.contactStates.end()) {
      switch (it->second) {
        case SmContactState::stable:
          return kStable;
        case SmContactState::unstable:
          return kUnstable;
        case SmContactState::check:
          return kCheck;
        case SmContactState::waiting:
          return kWaiting;
      }
    }
  }
  return SmColors::brand;
}

void PrepareScalpMap::mousePressEvent(QMouseEvent* event) {
  // The default handler ignores the press, and Qt then passes it to the parent, which would
  // receive the release instead of this widget.
  event->accept();
}

void PrepareScalpMap::mouseReleaseEvent(QMouseEvent* event) {
  const QRectF box = square();
  // Only the release point decides, so a press may start elsewhere on the map. The callback is
  // tested because calling an empty std::function throws.
  if (!box.contains(event->position()) || !options_.onSiteTap) return;
  if (auto site = geometryNow().siteAt(event->position() - box.topLeft()))
    options_.onSiteTap(*site);
}

void PrepareScalpMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = square();
  // From here on the origin is the square's corner, the same one mouseReleaseEvent subtracts
  // before it calls siteAt.
  painter.translate(box.topLeft());
  const PrepareScalpGeometry g = PrepareScalpGeometry::of(box.width());
  const double R = g.headRadius;
  const QPointF c = g.center;

  const QPen outline(kOutline, 2);
  painter.setPen(outline);
  painter.setBrush(kHeadFill);
  painter.drawEllipse(c, R, R);
  painter.setBrush(Qt::NoBrush);
  QPainterPath nose;
  nose.moveTo(c.x() - 0.07 * R, c.y() - R + 2);
  nose.lineTo(c.x(), c.y() - 1.1 * R);
  nose.lineTo(c.x() + 0.07 * R, c.y() - R + 2);
  painter.drawPath(nose);
  for (int e : {-1, 1}) {
    QPainterPath ear;
    ear.moveTo(c.x() + e * (R + 2), c.y() - 0.12 * R);
    // The two ears mirror each other through e. A quadratic curve reaches half way to its control
    // point, so the ear bulges by 0.03 R.
    ear.quadTo(c.x() + e * (R + 2) + 0.06 * e * R, c.y(), c.x() + e * (R + 2), c.y() + 0.12 * R);
    painter.drawPath(ear);
  }
  painter.setPen(QPen(kMidline, 1));
  dashedLine(painter, {c.x(), c.y() - R}, {c.x(), c.y() + R}, 10, 4);
  dashedLine(painter, {c.x() - R, c.y()}, {c.x() + R, c.y()}, 10, 4);

  const SmTextStyle freeLabel = scaled(SmText::small.withSize(12), g.scale);
  SmTextStyle siteLabel = scaled(SmText::label.withSize(14), g.scale);
  siteLabel.weight = 700;
  siteLabel.color = SmColors::ink;
  SmTextStyle channelLabel = scaled(SmText::mono.withSize(11), g.scale);
  channelLabel.weight = 500;
  channelLabel.color = SmColors::brand;

  const auto& coordinates = eegStandard1020TopViewCoordinates();
  for (EegElectrodePosition site : kEegElectrodePositions) {
    if (!coordinates.contains(site)) continue;
    const QPointF at = g.pointOf(site);
    const QString cap = fromUtf8View(capLabel(site));
    std::optional<int> channel;
    for (const auto& [held, position] : options_.assignments)
      if (position == site) channel = static_cast<int>(held);
    // A free site gets only a dashed ring and its cap label, and the midlines stay visible through
    // it.
    if (!channel) {
      painter.setPen(QPen(kFreeRing, 1.5));
      painter.setBrush(Qt::NoBrush);
      dashedCircle(painter, at, g.emptyRadius, 7, 4);
      centredText(painter, cap, freeLabel, at);
      continue;
    }
    painter.setPen(Qt::NoPen);
    // The white disc goes down first to cover the midlines, then the ring in the contact colour,
    // then the texts, so that none of them is hidden.
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, g.assignedRadius, g.assignedRadius);
    painter.setPen(QPen(ringColorOf(*channel), 3 * g.scale));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, g.assignedRadius, g.assignedRadius);
    // The cap label moves up by 6 and the channel down by 9, both scaled, so the two lines stay
    // inside a smaller disc.
    centredText(painter, cap, siteLabel, at - QPointF(0, 6 * g.scale));
    centredText(painter, QStringLiteral("CH%1").arg(*channel), channelLabel,
                at + QPointF(0, 9 * g.scale));
  }
}

}  // namespace sm
