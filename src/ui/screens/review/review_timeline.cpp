/*
 * Draws a recording's timeline as three lanes over a shared time axis: activity as a stepped
 * curve, motion spans, and reception with its gaps, with time labels below. Path building is
 * separate from painting, and both derive the same axis from the duration and the width, so curve
 * and marks line up. The canvas widget repaints from a shared, read-only timeline, and the outer
 * widget sets a fixed label column beside it. Lane positions are fixed pixel values that the label
 * bands must match.
 */
#include "ui/screens/review/review_timeline.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/review_texts.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

// Vertical layout in pixels from the top. The curve rises at most 54 from the baseline at 60, so
// its peak reaches y = 6 and stays inside the lane.
constexpr double kBaseline = 60;
constexpr double kActivityHeight = 54;
constexpr double kActivityBottom = 64;
constexpr double kMotionTop = 70;
constexpr double kMotionBottom = 80;
constexpr double kReceptionTop = 94;
constexpr double kReceptionBottom = 100;
constexpr double kLabelTop = 112;
constexpr double kFullCoverage = 0.99;
// Keeps very short events visible: on a long recording they would otherwise shrink to a fraction
// of a pixel.
constexpr double kMinMarkWidth = 2;

// Linear mapping: with 60,000 ms over 600 px, 15,000 ms lands at x = 150.
struct TimeAxis {
  double durationMs;
  double width;
  double x(double ms) const { return ms / durationMs * width; }
};

// The lower bound of 1 ms keeps x() from dividing by zero for an empty recording.
TimeAxis axisOf(const EegRecordingTimeline& timeline, double width) {
  return {std::max<double>(static_cast<double>(timeline.durationMilliseconds), 1.0), width};
}

// Starting at 1.0 avoids division by zero and keeps faint signals low: a maximum of 0.5 is drawn
// at half height, not stretched. Infinite values are skipped, as one would flatten the rest of the
// curve.
double peakOf(const EegRecordingTimeline& timeline) {
  double peak = 1.0;
  for (const auto& value : timeline.amplitudes) {
    if (value && std::isfinite(*value)) peak = std::max(peak, *value);
  }
  return peak;
}

// The bin's right edge: the next whole second, but never past the recording's end.
double binEnd(const TimeAxis& axis, std::size_t bin) {
  // With one-second bins and a 2,500 ms recording, bin 2 would end at 3,000 and is clipped to
  // 2,500, which is the right edge.
  const double end = static_cast<double>(bin + 1) * EegRecordingTimeline::kBinMilliseconds;
  return axis.x(std::min(axis.durationMs, end));
}

double binStart(const TimeAxis& axis, std::size_t bin) {
  return axis.x(static_cast<double>(bin) * EegRecordingTimeline::kBinMilliseconds);
}

// A mark that is too narrow grows to the right; its left edge stays at the true start time.
QRectF markRect(double left, double right, double top, double bottom) {
  return QRectF(QPointF(left, top), QPointF(std::max(left + kMinMarkWidth, right), bottom));
}

}  // namespace

// Builds a step curve with one flat piece per bin. "open" tells whether a run of valid bins is in
// progress; a missing or non-finite value ends the run, so neither path bridges missing data.
ReviewTimelinePaths reviewTimelinePaths(const EegRecordingTimeline& timeline, double width) {
  const TimeAxis axis = axisOf(timeline, width);
  const double peak = peakOf(timeline);
  ReviewTimelinePaths paths;
  bool open = false;
  for (std::size_t i = 0; i < timeline.amplitudes.size(); ++i) {
    const auto& value = timeline.amplitudes[i];
    const double xs = binStart(axis, i);
    if (!value || !std::isfinite(*value)) {
      if (open) {
        // The missing bin starts where the last valid one ended, so the area drops straight to the
        // baseline before it is closed.
        paths.area.lineTo(xs, kBaseline);
        paths.area.closeSubpath();
      }
      open = false;
      continue;
    }
    const double xe = binEnd(axis, i);
    // The y axis points down, so larger values subtract more: half the peak gives 60 - 27 = 33.
    const double y = kBaseline - *value / peak * kActivityHeight;
    if (open) {
      paths.line.lineTo(xs, y);
    } else {
      // A new run starts new subpaths. The area begins on the baseline so it can be filled; the
      // line begins at the value and gets no vertical edge at the ends of a run.
      paths.line.moveTo(xs, y);
      paths.area.moveTo(xs, kBaseline);
    }
    paths.area.lineTo(xs, y);
    paths.area.lineTo(xe, y);
    paths.line.lineTo(xe, y);
    open = true;
  }
  // A run that lasts to the final bin has no missing bin to close it, so it is closed here at the
  // right edge.
  if (open) {
    paths.area.lineTo(width, kBaseline);
    paths.area.closeSubpath();
  }
  return paths;
}

QString reviewTimelineLabel(std::int64_t milliseconds) {
  const std::int64_t seconds = milliseconds / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Later drawing covers earlier drawing, so each lane paints its background first and its marks
// afterwards. The painter's state is saved and restored for the caller.
void paintReviewTimeline(QPainter& painter, double width, const EegRecordingTimeline& timeline) {
  const TimeAxis axis = axisOf(timeline, width);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.fillRect(QRectF(0, 0, width, kActivityBottom), SmColors::surface);

  const ReviewTimelinePaths paths = reviewTimelinePaths(timeline, width);
  QColor areaColor = SmColors::brand;
  areaColor.setAlphaF(0.14F);
  painter.fillPath(paths.area, areaColor);
  painter.strokePath(paths.line, QPen(SmColors::brand, 1.2));

  painter.setBrush(SmColors::hairline);
  painter.drawRoundedRect(QRectF(0, kMotionTop, width, kMotionBottom - kMotionTop), 3, 3);
  painter.setBrush(SmColors::amber);
  for (const auto& span : timeline.motionSpans) {
    painter.drawRoundedRect(
        markRect(axis.x(static_cast<double>(span.startMilliseconds)),
                 axis.x(static_cast<double>(span.endMilliseconds)), kMotionTop, kMotionBottom),
        2, 2);
  }

  // The lane starts out as fully received, and only shortfalls are painted over it.
  painter.setBrush(SmColors::teal);
  painter.drawRoundedRect(QRectF(0, kReceptionTop, width, kReceptionBottom - kReceptionTop), 3, 3);
  for (std::size_t j = 0; j < timeline.coverage.size(); ++j) {
    const double coverage = timeline.coverage[j];
    // Coverage of 0.995 keeps the teal, 0.5 turns the bin amber and 0 turns it red.
    if (coverage >= kFullCoverage) continue;
    painter.fillRect(markRect(binStart(axis, j), binEnd(axis, j), kReceptionTop, kReceptionBottom),
                     coverage > 0 ? SmColors::amber : SmColors::red);
  }
  // Gaps come after the bins so that the exact red span stays visible on top of an amber bin.
  for (const auto& span : timeline.gapSpans) {
    painter.fillRect(markRect(axis.x(static_cast<double>(span.startMilliseconds)),
                              axis.x(static_cast<double>(span.endMilliseconds)), kReceptionTop,
                              kReceptionBottom),
                     SmColors::red);
  }

  const SmTextStyle style = SmText::monoSmall.withColor(SmColors::subtle);
  painter.setFont(style.font());
  // The lanes were drawn without a pen; text needs one to show.
  painter.setPen(style.color);
  const QFontMetricsF metrics(painter.font());
  for (const double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    // Labels drop fractions of a second: a 90 s recording shows 0:00, 0:22, 0:45, 1:07 and 1:30.
    const auto at = static_cast<std::int64_t>(std::llround(axis.durationMs * fraction));
    const QString text = reviewTimelineLabel(at);
    const double labelWidth = metrics.horizontalAdvance(text);
    // Shifting by the same fraction of the label's width aligns the first label left, centres the
    // middle one and aligns the last right. At 600 px a 30 px label for the end starts at 570.
    double left = axis.x(static_cast<double>(at)) - fraction * labelWidth;
    // A canvas narrower than a label keeps the label at the left edge.
    left = std::max(0.0, std::min(left, width - labelWidth));
    // drawText() takes the text's baseline, so adding the ascent puts the top of the letters at
    // kLabelTop.
    painter.drawText(QPointF(left, kLabelTop + metrics.ascent()), text);
  }
  painter.restore();
}

ReviewTimelineCanvas::ReviewTimelineCanvas(std::shared_ptr<const EegRecordingTimeline> timeline,
                                           QWidget* parent)
    : QWidget(parent), timeline_(std::move(timeline)) {
  setObjectName(QStringLiteral("review-timeline-canvas"));
  setFixedHeight(kReviewTimelineHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Compares pointers, not contents: a timeline changed in place would not be redrawn, so pass a new
// object for new data.
void ReviewTimelineCanvas::setTimeline(std::shared_ptr<const EegRecordingTimeline> timeline) {
  if (timeline == timeline_) return;  // the same object: nothing to repaint
  timeline_ = std::move(timeline);
  update();
}

// A null timeline leaves the canvas blank. The width is read at each paint, so resizing rescales
// the whole drawing.
void ReviewTimelineCanvas::paintEvent(QPaintEvent* /*event*/) {
  if (!timeline_) return;
  QPainter painter(this);
  paintReviewTimeline(painter, width(), *timeline_);
}

// The label texts are picked once, here; l10n is not kept for later.
ReviewTimeline::ReviewTimeline(std::shared_ptr<const EegRecordingTimeline> timeline,
                               const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), canvas_(new ReviewTimelineCanvas(std::move(timeline), this)) {
  setFixedHeight(kReviewTimelineHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The labels stand in bands that line up with the canvas lanes.
  auto* labels = new QWidget(this);
  labels->setFixedWidth(kReviewTimelineLabelWidth);
  struct Band {
    const LocalizedText& text;
    SmTextStyle style;
    int top;
    int height;
  };
  // Motion spans 64 to 86 and reception 86 to 108, centred at 75 and 97 like their lanes at 70 to
  // 80 and 94 to 100. Moving a lane constant means changing its band too.
  const Band bands[] = {
      {review_texts::kEegActivity, SmText::caption, 0, 64},
      {review_texts::kMotion, SmText::caption.withColor(SmColors::amberInk), 64, 22},
      {review_texts::kReception, SmText::caption, 86, 22},
  };
  for (const Band& band : bands) {
    auto* line = new SmTextLine(pickText(l10n, band.text), band.style, labels);
    line->setGeometry(0, band.top, kReviewTimelineLabelWidth, band.height);
  }
  row->addWidget(labels);
  row->addWidget(canvas_, 1);
}

}  // namespace sm
