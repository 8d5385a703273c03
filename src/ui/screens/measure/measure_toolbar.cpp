/*
 * Builds a row of two dropdowns and a toggle and, in the wide form, a painted legend that shrinks
 * to the room left over. The constructor passes the starting values and the callbacks straight to
 * the controls, and setState later writes new values into those same controls. The legend adds up
 * its full-size width from the same mark and text measures that its painting uses, and derives one
 * scale for the whole drawing from that sum. Changing a mark's size or a gap therefore has to
 * reach both the measuring and the painting.
 */
#include "ui/screens/measure/measure_toolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <algorithm>

#include "ui/kit/measure_toggle.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr LocalizedText kRange{"Range", "범위"};
constexpr LocalizedText kAutoPerChannel{"Auto per channel", "채널별 자동"};
constexpr LocalizedText kTime{"Time", "시간"};
constexpr LocalizedText kMotionBand{"Motion time", "움직임 구간"};
constexpr LocalizedText kAutoMarker{"Auto marker", "자동 마커"};
constexpr LocalizedText kManualMarker{"Manual marker", "수동 마커"};

constexpr int kControlGap = 8;
constexpr int kLegendItemGap = 12;
constexpr int kLegendMarkGap = 6;

// The marks the lanes draw for motion bands and markers.
const QColor kMotionFill{0xFD, 0xF3, 0xE7};
const QColor kMotionBorder{0xF3, 0xD9, 0xB8};
const QColor kAutoMarkerColor{0xD9, 0x77, 0x06};
const QColor kManualMarkerColor{0x24, 0x30, 0x6B};
constexpr QSizeF kSwatchSize{14, 10};
constexpr double kDiamondSide = 8;
constexpr double kFlagSize = 12;

enum class LegendKind { motionBand, autoMarker, manualMarker };
// Drawing order of the legend. The index into this array is also the index into labels_, so the
// MeasureLegend constructor must list its texts in the same order.
constexpr LegendKind kLegendKinds[] = {LegendKind::motionBand, LegendKind::autoMarker,
                                       LegendKind::manualMarker};

// Horizontal room of a mark, shared by naturalWidth and paintEvent so that measured and painted
// positions agree. The diamond has side 8, so its diagonal is about 11.3 and 8 * 1.5 = 12 covers
// it.
double markWidth(LegendKind kind) {
  switch (kind) {
    case LegendKind::motionBand:
      return kSwatchSize.width();
    case LegendKind::autoMarker:
      return kDiamondSide * 1.5;  // the turned square's diagonal, rounded up
    case LegendKind::manualMarker:
      return kFlagSize;
  }
  return 0;
}

// Draws around y = 0, which the caller has moved to the vertical middle of the legend; left is the
// mark's left edge in unscaled legend units.
void paintMark(QPainter& painter, LegendKind kind, double left) {
  switch (kind) {
    case LegendKind::motionBand: {
      QPainterPath swatch;
      // Inset by half a unit on each side so the border of width 1 stays within the swatch: at
      // left 0 the path spans 0.5 to 13.5 and its stroke reaches 0 to 14.
      swatch.addRoundedRect(
          QRectF(QPointF(left + 0.5, -kSwatchSize.height() / 2 + 0.5), kSwatchSize - QSizeF(1, 1)),
          3, 3);
      painter.fillPath(swatch, kMotionFill);
      painter.setPen(QPen(kMotionBorder, 1));
      painter.drawPath(swatch);
      break;
    }
    case LegendKind::autoMarker: {
      // The move and the 45 degree turn must be undone, or the labels and marks painted after this
      // one would be turned as well.
      painter.save();
      painter.translate(left + markWidth(kind) / 2, 0);
      painter.rotate(45);
      painter.fillRect(QRectF(-kDiamondSide / 2, -kDiamondSide / 2, kDiamondSide, kDiamondSide),
                       kAutoMarkerColor);
      painter.restore();
      break;
    }
    case LegendKind::manualMarker:
      drawSermeIcon(painter, SermeIcon::flagOutline,
                    QRectF(left, -kFlagSize / 2, kFlagSize, kFlagSize), kManualMarkerColor);
      break;
  }
}

QScrollArea* sidewaysScroll(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content fill a wider viewport; once the viewport is narrower than the content's
  // minimum width, the row scrolls instead of being squeezed.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row shows the page behind it.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                     "{ background: transparent; }"));
  scroll->setWidget(content);
  return scroll;
}
}  // namespace

MeasureLegend::MeasureLegend(const AppL10n& l10n, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("measure-legend"));
  labels_ = {pickText(l10n, kMotionBand), pickText(l10n, kAutoMarker),
             pickText(l10n, kManualMarker)};
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Marks and gaps alone take 14 + 12 + 12 for the marks, 3 * 6 before the labels and 2 * 12 between
// items, 80 in total; the text widths come on top. The sum is rounded up so the last label is not
// cut.
int MeasureLegend::naturalWidth() const {
  double width = 0;
  for (std::size_t i = 0; i < std::size(kLegendKinds); ++i) {
    if (i > 0) width += kLegendItemGap;
    width += markWidth(kLegendKinds[i]) + kLegendMarkGap +
             smTextWidth(SmText::small, labels_[static_cast<int>(i)]);
  }
  return static_cast<int>(std::ceil(width));
}

// Shrinks but does not enlarge: a natural width of 400 in a widget 320 wide gives 0.8, in one 500
// wide 1.0. The zero test keeps the division defined.
double MeasureLegend::scale() const {
  const int natural = naturalWidth();
  return natural <= width() || natural == 0 ? 1.0 : static_cast<double>(width()) / natural;
}

QSize MeasureLegend::sizeHint() const {
  return {naturalWidth(), smLineHeight(SmText::small)};
}

void MeasureLegend::paintEvent(QPaintEvent* /*event*/) {
  if (!shown()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  // Aligns the legend to the right edge: with natural width 400 in a widget 500 wide it starts at
  // 100, and when scaled down it starts at 0. The move comes before the scaling so that it counts
  // in widget pixels.
  painter.translate(width() - naturalWidth() * s, height() / 2.0);
  painter.scale(s, s);
  painter.setFont(SmText::small.font());
  const int lineHeight = smLineHeight(SmText::small);
  double x = 0;
  for (std::size_t i = 0; i < std::size(kLegendKinds); ++i) {
    const LegendKind kind = kLegendKinds[i];
    paintMark(painter, kind, x);
    x += markWidth(kind) + kLegendMarkGap;
    const QString& label = labels_[static_cast<int>(i)];
    const int textWidth = smTextWidth(SmText::small, label);
    // Set again for each item, because the motion band mark leaves its border pen on the painter.
    painter.setPen(SmText::small.color);
    painter.drawText(QRectF(x, -lineHeight / 2.0, textWidth, lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    x += textWidth + kLegendItemGap;
  }
}

MeasureToolbar::MeasureToolbar(const AppL10n& l10n, bool phone, MeasureToolbarState state,
                               MeasureToolbarActions actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("measure-toolbar"));
  setFixedHeight(kMeasureToolbarHeight);
  auto* controls = new QWidget(this);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kControlGap);

  range_ = new MeasureDropdown<double>(pickText(l10n, kRange), state.halfRangeMicrovolts,
                                       {{50.0, QStringLiteral("±50 μV")},
                                        {100.0, QStringLiteral("±100 μV")},
                                        {200.0, QStringLiteral("±200 μV")},
                                        {500.0, QStringLiteral("±500 μV")}},
                                       actions.onRange, controls);
  range_->setObjectName(QStringLiteral("measure-range-choice"));
  auto_ = new MeasureToggle(pickText(l10n, kAutoPerChannel), state.autoPerChannel,
                            actions.onToggleAuto, controls);
  auto_->setObjectName(QStringLiteral("measure-auto-per-channel"));
  time_ = new MeasureDropdown<int>(
      pickText(l10n, kTime), state.displaySeconds,
      {{5, QStringLiteral("5 s")}, {10, QStringLiteral("10 s")}, {20, QStringLiteral("20 s")}},
      actions.onTime, controls);
  time_->setObjectName(QStringLiteral("measure-time-choice"));
  for (QWidget* control :
       {static_cast<QWidget*>(range_), static_cast<QWidget*>(auto_), static_cast<QWidget*>(time_)})
    row->addWidget(control, 0, Qt::AlignVCenter);

  auto* outer = new QHBoxLayout(this);
  outer_ = outer;
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(kControlGap);
  // The stretch keeps the controls at the left when the viewport is wider than they are. Returning
  // here leaves legend_ null, so callers of legend() must expect that; outer_ is already set, so
  // reserveTrailingWidth works in both forms.
  if (phone) {
    row->addStretch(1);
    outer->addWidget(sidewaysScroll(controls, this), 1);
    return;
  }
  outer->addWidget(controls, 0);
  legend_ = new MeasureLegend(l10n, this);
  outer->addWidget(legend_, 1);
}

// Replaces the earlier reservation rather than adding to it; 0 gives the width back. In the wide
// form this can narrow the legend below its minimum, and it then paints nothing.
void MeasureToolbar::reserveTrailingWidth(int width) {
  outer_->setContentsMargins(0, 0, width, 0);
}

void MeasureToolbar::setState(const MeasureToolbarState& state) {
  range_->setValue(state.halfRangeMicrovolts);
  auto_->setValue(state.autoPerChannel);
  time_->setValue(state.displaySeconds);
}

}  // namespace sm
