/*
 * Turns a power status into a presentation and draws it as a battery glyph with two texts.
 * SmBatteryPresentation::of makes every decision about tone, level, flags and wording, and the
 * drawing code only reads the result. In the indicator both the constructor and setStatus() go
 * through present(), which hands the presentation to the glyph and sets the texts, colours and
 * accessible name from it. The glyph holds the one stored copy, which the indicator's
 * presentation() returns.
 */
#include "ui/kit/sm_battery.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"

namespace sm {

namespace {
constexpr LocalizedText kNoValue{"No value", "값 없음"};
constexpr LocalizedText kStale{"Stale", "오래됨"};
constexpr LocalizedText kUsbCharging{"USB · Charging", "USB · 충전 중"};
constexpr LocalizedText kUsbCharged{"USB · Charged", "USB · 충전 완료"};
constexpr LocalizedText kStopRecommended{"Stop recommended", "기록 종료 권장"};
constexpr LocalizedText kBatteryLow{"Battery low", "배터리 낮음"};
constexpr LocalizedText kBattery{"Battery", "배터리"};
const QString kNoValueText = QStringLiteral("—");

constexpr int kIndicatorGap = 6;
}  // namespace

SmBatteryPresentation SmBatteryPresentation::of(const std::optional<PowerStatus>& status,
                                                const AppL10n& l10n, UtcTime now,
                                                SmBatteryThresholds thresholds) {
  SmBatteryPresentation p;
  // A status without a percent counts as no reading at all, whatever its age or power source;
  // level then stays empty, so no charge is drawn.
  if (!status || !status->percent) {
    p.valueText = kNoValueText;
    p.label = pickText(l10n, kNoValue);
    p.noReading = true;
  } else {
    const int percent = *status->percent;
    p.valueText = QString::number(percent) + QStringLiteral("%");
    // Only the level is clamped, to keep the charge inside the body; the text shows the number as
    // received. A percent of 104 reads "104%" with a level of 1.0.
    p.level = std::clamp(percent, 0, 100) / 100.0;
    // A stale reading keeps its level but leaves the tone neutral and the charging flag off, so an
    // old low value raises no warning colour.
    if (status->isStale(now)) {
      p.label = pickText(l10n, kStale);
      p.stale = true;
    } else if (status->source == PowerSource::usbCharging) {
      p.tone = SmTone::accent;
      p.label = pickText(l10n, kUsbCharging);
      p.charging = true;
    } else if (status->source == PowerSource::usbNotCharging) {
      p.tone = SmTone::ok;
      p.label = pickText(l10n, kUsbCharged);
    } else if (percent <= thresholds.stopPercent) {
      p.tone = SmTone::danger;
      p.label = pickText(l10n, kStopRecommended);
    } else if (percent <= thresholds.warnPercent) {
      p.tone = SmTone::warn;
      p.label = pickText(l10n, kBatteryLow);
    } else {
      p.label = pickText(l10n, kBattery);
    }
  }
  p.accessibleLabel =
      pickText(l10n, kBattery) + QStringLiteral(" ") + p.valueText + QStringLiteral(" ") + p.label;
  return p;
}

// Comparing the doubles exactly works because equal clamped percents give the same quotient; two
// empty levels are equal too.
bool SmBatteryPresentation::sameLook(const SmBatteryPresentation& other) const {
  return tone == other.tone && level == other.level && charging == other.charging &&
         noReading == other.noReading && stale == other.stale;
}

QColor smBatteryOutlineColor(const SmBatteryPresentation& p) {
  if (p.tone != SmTone::neutral) return SmToneColors::of(p.tone).text;
  return p.noReading ? SmColors::subtle : SmColors::muted;
}

QColor smBatteryFillColor(const SmBatteryPresentation& p) {
  if (p.tone != SmTone::neutral) return SmToneColors::of(p.tone).dot;
  return p.stale ? SmColors::muted : SmColors::ink;
}

void paintSmBattery(QPainter& painter, const QRectF& box, const SmBatteryPresentation& p) {
  // The width alone sets the scale for both axes and the box's height is not read, so callers
  // should pass a 20:11 box. A width of 40 gives s = 2 and a body outline 2 thick.
  const double s = box.width() / kSmBatteryGlyphWidth;
  auto at = [&](double x, double y) { return QPointF(box.left() + x * s, box.top() + y * s); };
  auto rectOf = [&](double x0, double y0, double x1, double y1) {
    return QRectF(at(x0, y0), at(x1, y1));
  };
  const QColor outline = smBatteryOutlineColor(p);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  // Body; without a reading its outline is dashed, dashes and gaps of 2s from the path's start.
  QPen body(outline, s);
  if (p.noReading) {
    body.setCapStyle(Qt::FlatCap);
    body.setDashPattern({2, 2});  // in units of the pen's width, s
  }
  painter.setPen(body);
  painter.setBrush(Qt::NoBrush);
  // These are the pen's centre lines: with a stroke of one unit the outline covers 0 to 17 across
  // and 0 to 11 down, leaving half a unit before the terminal at 17.5.
  painter.drawRoundedRect(rectOf(0.5, 0.5, 16.5, 10.5), 2 * s, 2 * s);

  // Terminal.
  painter.setPen(Qt::NoPen);
  painter.setBrush(outline);
  painter.drawRoundedRect(rectOf(17.5, 3, 19.5, 8), 0.5 * s, 0.5 * s);

  // Charge.
  if (p.level && *p.level > 0) {
    painter.setBrush(smBatteryFillColor(p));
    painter.drawRoundedRect(rectOf(2, 2, 2 + 13 * *p.level, 9), s, s);
  }

  // The charging bolt, cut out of the charge in the page colour.
  if (p.charging) {
    const QPointF bolt[] = {at(9.5, 1.5), at(6.5, 6),  at(8.5, 6),
                            at(7.5, 9.5), at(10.5, 5), at(8.5, 5)};
    // The bolt is painted over the charge, not made transparent, so it must come after it and
    // blends in only on a background of the page colour.
    painter.setBrush(SmColors::page);
    painter.drawPolygon(bolt, 6);
  }
  painter.restore();
}

SmBatteryGlyph::SmBatteryGlyph(SmBatteryPresentation presentation, QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SmBatteryGlyph::setPresentation(const SmBatteryPresentation& presentation) {
  const bool changed = !presentation.sameLook(presentation_);
  // Stored even when the look is the same, because the texts may differ and presentation() has to
  // return the latest ones.
  presentation_ = presentation;
  if (changed) {
    ++repaintRequests_;
    update();
  }
}

void SmBatteryGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The glyph keeps its 20 x 11 proportions inside whatever box it is given.
  const double width = std::min<double>(
      this->width(), height() * kSmBatteryGlyphWidth / double(kSmBatteryGlyphHeight));
  const double glyphHeight = width * kSmBatteryGlyphHeight / kSmBatteryGlyphWidth;
  paintSmBattery(
      painter,
      QRectF((this->width() - width) / 2, (height() - glyphHeight) / 2, width, glyphHeight),
      presentation_);
}

SmBatteryIndicator::SmBatteryIndicator(const std::optional<PowerStatus>& status, UtcTime now,
                                       SmBatteryThresholds thresholds, const AppL10n& l10n,
                                       QWidget* parent)
    : QWidget(parent), l10n_(l10n) {
  setObjectName(QStringLiteral("sm-battery-indicator"));
  const SmBatteryPresentation p = SmBatteryPresentation::of(status, l10n_, now, thresholds);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kIndicatorGap);
  glyph_ = new SmBatteryGlyph(p, this);
  row->addWidget(glyph_, 0, Qt::AlignVCenter);
  value_ = new SmTextLine(p.valueText, SmText::mono, this);
  value_->setShrinks(false);
  row->addWidget(value_, 0, Qt::AlignVCenter);
  label_ = new SmTextLine(p.label, SmText::small, this);
  label_->setShrinks(false);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The children already have their texts; this call adds the colours and the accessible name. The
  // glyph was built from the same presentation, so it counts no repaint request.
  present(p);
}

void SmBatteryIndicator::setStatus(const std::optional<PowerStatus>& status, UtcTime now,
                                   SmBatteryThresholds thresholds) {
  present(SmBatteryPresentation::of(status, l10n_, now, thresholds));
}

void SmBatteryIndicator::present(const SmBatteryPresentation& p) {
  glyph_->setPresentation(p);
  // A neutral tone splits the colours, ink for the value and muted for the label; any other tone
  // gives both texts the colour of the glyph's outline.
  const bool neutral = p.tone == SmTone::neutral;
  const QColor toneText = SmToneColors::of(p.tone).text;
  value_->setText(p.valueText);
  value_->setColor(neutral ? SmColors::ink : toneText);
  label_->setText(p.label);
  label_->setColor(neutral ? SmColors::muted : toneText);
  setAccessibleName(p.accessibleLabel);
}

}  // namespace sm
