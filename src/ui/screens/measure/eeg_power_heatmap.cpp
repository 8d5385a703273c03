/*
 * Turns an analysis snapshot into heatmap rows, one per channel, and paints them as power over
 * frequency. buildEegPsdHeatmapData picks the channels, converts densities to decibels and marks
 * each row usable or gives the reason it is not. The usable values can then feed
 * resolveStableEegPsdColorRange, which derives a colour scale that widens at once and narrows
 * slowly. The canvas holds the data, range, band and empty message it is given and hands them to
 * paintEegPsdHeatmap, which does the drawing without keeping state.
 */
#include "ui/screens/measure/eeg_power_heatmap.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

#include "features/eeg/model/eeg_electrode_position.h"
#include "features/eeg/model/eeg_physical_channel.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

constexpr LocalizedText kWaiting{"Waiting", "판정 대기"};
constexpr LocalizedText kGood{"Good", "정상"};
constexpr LocalizedText kDelayed{"Delayed", "지연"};
constexpr LocalizedText kPacketLoss{"Packet loss", "패킷 누락"};
constexpr LocalizedText kWeak{"Weak", "약함"};
constexpr LocalizedText kNotAttached{"Not attached", "부착 안됨"};
constexpr LocalizedText kAnalysisError{"Analysis error", "분석 오류"};
constexpr LocalizedText kDataDelayed{"Data delayed", "데이터 지연"};
constexpr LocalizedText kAnalysisPending{"Analysis pending", "분석 준비 중"};

const QColor kEmptyBin(0xF0, 0xF3, 0xF8);
const QColor kMuted(0x66, 0x70, 0x85);
const QColor kDark(0x17, 0x20, 0x33);
const QColor kAmber(0xB4, 0x53, 0x09);
const QColor kOutline(0x98, 0xA2, 0xB3);
const QColor kDivider(0xDD, 0xE3, 0xEE);
const QColor kHighlight(0x55, 0x72, 0xE8);

// Either of these states makes every row unusable, however good the single channel's signal is.
bool statusIsBad(EegAnalysisStatus status) {
  return status == EegAnalysisStatus::stale || status == EegAnalysisStatus::error;
}

// Causes that affect the whole analysis come before the channel's own quality. A good channel that
// still lacks a segment or a finite value falls through to the pending text.
QString unavailableReason(const AppL10n& l10n, EegAnalysisStatus status,
                          EegSignalQualityStatus quality) {
  if (status == EegAnalysisStatus::error) return pickText(l10n, kAnalysisError);
  if (status == EegAnalysisStatus::stale) return pickText(l10n, kDataDelayed);
  if (quality != EegSignalQualityStatus::good) return eegSignalQualityLabel(l10n, quality);
  return pickText(l10n, kAnalysisPending);
}

// Interpolates between the two nearest ranks. For five values and p = 0.05, x is 0.2 and the
// result lies a fifth of the way from the first to the second. The input must be sorted ascending
// and not empty, since size() - 1 would wrap round for an empty one.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.size() == 1) return sorted.front();
  const double x = p * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(x));
  const auto k = static_cast<std::size_t>(std::ceil(x));
  if (i == k) return sorted[i];
  return sorted[i] + (sorted[k] - sorted[i]) * (x - static_cast<double>(i));
}

// Gives a window of exactly the minimum span around the same middle: -10 and -8 become a window
// centred on -9.
std::pair<double, double> centred(double lo, double hi) {
  const double c = (lo + hi) / 2.0;
  return {c - kEegPsdMinimumSpanDb / 2.0, c + kEegPsdMinimumSpanDb / 2.0};
}

QFont painterFont(double size) {
  return smFont(SmFontFamily::sans, size, 700);
}

// One line, cut with "…" to the width, aligned within the box.
void paintLine(QPainter& painter, const QRectF& box, const QString& text, double size,
               const QColor& colour, Qt::Alignment alignment) {
  const QFont font = painterFont(size);
  painter.setFont(font);
  painter.setPen(colour);
  // The width is held at zero or more because a narrow box can come out negative once margins are
  // taken off.
  const QString shown =
      QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, box.width()));
  painter.drawText(box, static_cast<int>(alignment | Qt::TextSingleLine), shown);
}

}  // namespace

// An unusable row yields nothing even when it holds numbers, so its values stay out of whatever is
// computed from this list.
std::vector<double> EegPsdHeatmapRow::usableDensityDb() const {
  std::vector<double> out;
  if (!usable) return out;
  for (const auto& value : densityDb)
    if (value && std::isfinite(*value)) out.push_back(*value);
  return out;
}

std::vector<double> EegPsdHeatmapData::usableDensityDb() const {
  std::vector<double> out;
  for (const auto& row : rows) {
    const auto values = row.usableDensityDb();
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

bool EegPsdHeatmapData::hasUsableData() const {
  return std::any_of(rows.begin(), rows.end(),
                     [](const EegPsdHeatmapRow& row) { return !row.usableDensityDb().empty(); });
}

// Flatline, clipping and detached share one label. The return after the switch serves a value
// outside the listed enumerators.
QString eegSignalQualityLabel(const AppL10n& l10n, EegSignalQualityStatus status) {
  switch (status) {
    case EegSignalQualityStatus::waiting:
      return pickText(l10n, kWaiting);
    case EegSignalQualityStatus::good:
      return pickText(l10n, kGood);
    case EegSignalQualityStatus::stale:
      return pickText(l10n, kDelayed);
    case EegSignalQualityStatus::packetGap:
      return pickText(l10n, kPacketLoss);
    case EegSignalQualityStatus::excessiveNoise:
      return pickText(l10n, kWeak);
    case EegSignalQualityStatus::flatline:
    case EegSignalQualityStatus::clipping:
    case EegSignalQualityStatus::detached:
      return pickText(l10n, kNotAttached);
  }
  return pickText(l10n, kWaiting);
}

std::shared_ptr<const EegPsdHeatmapData> buildEegPsdHeatmapData(
    const EegChannelConfiguration& configuration, const AppL10n& l10n,
    const EegAnalysisSnapshot& snapshot) {
  const auto& assignments = configuration.assignments();
  std::vector<int> shown;
  // The bounds test comes before the table lookup. Keeping only assigned channels is what lets
  // assignments.at further down find its entry without throwing.
  for (const int index : snapshot.activeChannelIndices) {
    if (index < 0 || index >= kEegChannelCount) continue;
    if (assignments.contains(kEegPhysicalChannels[index])) shown.push_back(index);
  }
  // When no active channel can be shown, all assigned ones are listed instead, so the rows can
  // still state why there is no data. channelNumber counts from one here and the index from zero.
  if (shown.empty()) {
    for (const auto& [channel, position] : assignments) shown.push_back(channelNumber(channel) - 1);
  }
  // Puts the rows in channel order and drops repeated indices; unique removes only neighbours, so
  // the sort must come first.
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());

  auto data = std::make_shared<EegPsdHeatmapData>();
  const bool bad = statusIsBad(snapshot.status);
  for (const int index : shown) {
    const EegPhysicalChannel channel = kEegPhysicalChannels[index];
    const auto& result = snapshot.channelResults[index];
    const auto quality = snapshot.channelQuality[index].status;
    EegPsdHeatmapRow row;
    row.channelLabel = channelLabel(channel);
    row.capLabel = std::string(capLabel(assignments.at(channel)));
    bool finiteData = false;
    // The shorter list sets the count, so index j is valid in both.
    const std::size_t bins =
        std::min(result.frequenciesHz.size(), result.powerSpectralDensity.size());
    for (std::size_t j = 0; j < bins; ++j) {
      const double f = result.frequenciesHz[j];
      // A bin with a bad or out-of-range frequency is dropped whole, while one with a bad density
      // keeps its frequency and gets an empty value. The two row lists therefore stay equally
      // long, and the painter relies on that when it indexes both with j.
      if (!std::isfinite(f) || f < kEegPsdMinFrequencyHz || f > kEegPsdMaxFrequencyHz) continue;
      const double density = result.powerSpectralDensity[j];
      row.frequenciesHz.push_back(f);
      // Zero and negative densities have no logarithm. A density of 100 becomes 20 dB and 0.01
      // becomes -20 dB.
      if (std::isfinite(density) && density > 0.0) {
        row.densityDb.emplace_back(10.0 * std::log10(density));
        finiteData = true;
      } else {
        row.densityDb.emplace_back(std::nullopt);
      }
    }
    // All four conditions must hold: a healthy analysis, a good channel, at least one segment used
    // and at least one finite value in range. A row that fails keeps its bins but is painted
    // hatched with its reason.
    row.usable = !bad && quality == EegSignalQualityStatus::good && result.usedSegmentCount >= 1 &&
                 finiteData;
    if (!row.usable) row.unavailableReason = unavailableReason(l10n, snapshot.status, quality);
    data->rows.push_back(std::move(row));
  }
  return data;
}

std::optional<EegPsdColorRange> resolveStableEegPsdColorRange(
    const std::optional<EegPsdColorRange>& previous, const std::vector<double>& valuesDb) {
  std::vector<double> values;
  for (const double v : valuesDb)
    if (std::isfinite(v)) values.push_back(v);
  // With nothing to measure the former scale is kept, so a gap in the data does not reset the
  // colours. The result is empty only if there was no former scale either.
  if (values.empty()) return previous;
  std::sort(values.begin(), values.end());
  // Taking the 5th and 95th percentiles instead of the extremes keeps a few outlying bins from
  // stretching the scale.
  double lo = percentile(values, 0.05);
  double hi = percentile(values, 0.95);
  if (hi - lo >= kEegPsdMinimumSpanDb) {
    // Adds 4 % of the span at each end: where -10 to 10 is wide enough, it becomes -10.8 to 10.8.
    const double pad = 0.04 * (hi - lo);
    lo -= pad;
    hi += pad;
  } else {
    std::tie(lo, hi) = centred(lo, hi);
  }
  if (previous) {
    // An end that moves outward is taken at once, so stronger or weaker values fit straight away.
    // An end that moves inward covers a tenth of the way per call: from a former minimum of -20
    // and a new one of -10 the result is -19. This keeps the colours from flickering between
    // updates.
    if (lo >= previous->minimumDb) lo = previous->minimumDb + 0.1 * (lo - previous->minimumDb);
    if (hi <= previous->maximumDb) hi = previous->maximumDb + 0.1 * (hi - previous->maximumDb);
  }
  // The painter divides by this span, so the minimum is enforced on the final pair too.
  if (hi - lo < kEegPsdMinimumSpanDb) std::tie(lo, hi) = centred(lo, hi);
  return EegPsdColorRange{lo, hi};
}

void paintEegPsdHeatmap(QPainter& painter, QSizeF size, const EegPsdHeatmapData& data,
                        const std::optional<EegPsdColorRange>& range, const EegFrequencyBand& band,
                        const QString& emptyMessage) {
  const double width = size.width();
  const double height = size.height();
  if (width <= 1 || height <= 1) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The strip left of the plot holds the channel labels and is narrower on a canvas under 340
  // units wide.
  const double labelWidth = width >= 340 ? 84 : 68;
  // The space below the plot is for the tick numbers and the unit. The max calls keep the plot at
  // least one unit wide and high on a tiny canvas.
  const QRectF plot(QPointF(labelWidth, 12),
                    QPointF(std::max(labelWidth + 1, width - 8), std::max(13.0, height - 29)));
  QPainterPath plotShape;
  plotShape.addRoundedRect(plot, 7, 7);
  painter.fillPath(plotShape, Qt::white);
  // Maps frequency linearly to x and holds anything off the axis at the nearer edge, so cells,
  // highlight and ticks stay within the plot's width.
  auto frequencyX = [&](double f) {
    const double t = std::clamp(
        (f - kEegPsdMinFrequencyHz) / (kEegPsdMaxFrequencyHz - kEegPsdMinFrequencyHz), 0.0, 1.0);
    return plot.left() + t * plot.width();
  };

  // Returns before the row height is computed, which would divide by zero rows, and restores the
  // painter to balance the save above.
  if (data.rows.empty()) {
    paintLine(painter, plot, emptyMessage, 11, kMuted, Qt::AlignCenter);
    painter.restore();
    return;
  }

  const double rowHeight = plot.height() / static_cast<double>(data.rows.size());
  for (std::size_t i = 0; i < data.rows.size(); ++i) {
    const auto& row = data.rows[i];
    const QRectF rowBox(plot.left(), plot.top() + static_cast<double>(i) * rowHeight, plot.width(),
                        rowHeight);
    const bool large = rowHeight >= 30;
    // A usable row still needs a colour range. Without one it is hatched as well, and since it has
    // no reason text it shows a dash.
    if (row.usable && range && !row.frequenciesHz.empty()) {
      const std::size_t n = row.frequenciesHz.size();
      const double span = range->maximumDb - range->minimumDb;
      for (std::size_t j = 0; j < n; ++j) {
        // Each cell reaches halfway to its neighbours, and the first and last stretch to the ends
        // of the axis so no gap is left. With bins at 10, 11 and 12 Hz the middle cell covers 10.5
        // to 11.5 Hz.
        const double lowerHz = j == 0 ? kEegPsdMinFrequencyHz
                                      : (row.frequenciesHz[j - 1] + row.frequenciesHz[j]) / 2.0;
        const double upperHz = j + 1 == n ? kEegPsdMaxFrequencyHz
                                          : (row.frequenciesHz[j] + row.frequenciesHz[j + 1]) / 2.0;
        const auto& db = row.densityDb[j];
        // The value's place in the range picks the colour: -15 dB in a range of -20 to 0 gives 5 /
        // 20 = 0.25. The range comes from percentiles, so some values give a place below 0 or
        // above 1.
        const QColor colour = db ? eegPowerRampColor((*db - range->minimumDb) / span) : kEmptyBin;
        const double x0 = frequencyX(lowerHz);
        const double x1 = frequencyX(upperHz);
        // Overlap by a hair so anti-aliased neighbours leave no seams.
        painter.fillRect(QRectF(x0, rowBox.top(), x1 - x0 + 0.5, rowBox.height()), colour);
      }
    } else {
      // The hatch lines run past both sides of the row, so they are clipped to it; the restore
      // lifts the clip before the reason and the label are drawn.
      painter.save();
      painter.setClipRect(rowBox);
      painter.fillRect(rowBox, kEmptyBin);
      QColor hatch = kOutline;
      hatch.setAlphaF(0.34);
      painter.setPen(QPen(hatch, 1));
      // Each line rises one row height over the same width, at 45°. Starting a row height left of
      // the box lets the hatch fill the upper left corner too.
      for (double b = -rowHeight; b < rowBox.width() + rowHeight; b += 12) {
        painter.drawLine(QPointF(rowBox.left() + b, rowBox.bottom()),
                         QPointF(rowBox.left() + b + rowHeight, rowBox.top()));
      }
      painter.restore();
      paintLine(painter, rowBox,
                row.unavailableReason.isEmpty() ? QStringLiteral("—") : row.unavailableReason,
                large ? 9 : 8, kMuted, Qt::AlignCenter);
    }
    const QString label =
        fromUtf8View(row.channelLabel) + QStringLiteral(" · ") + fromUtf8View(row.capLabel);
    const double labelSize = large ? 9.5 : 8;
    const double centre = rowBox.center().y();
    paintLine(painter, QRectF(0, centre, labelWidth - 7, labelSize * 1.4), label, labelSize,
              row.usable ? kDark : kAmber, Qt::AlignRight | Qt::AlignTop);
    // Dividers go between rows only; the outline drawn at the end closes the last one.
    if (i + 1 < data.rows.size()) {
      painter.setPen(QPen(kDivider, 0.7));
      painter.drawLine(QPointF(plot.left(), rowBox.bottom()),
                       QPointF(plot.right(), rowBox.bottom()));
    }
  }

  // A band partly off the axis is cut to it, and one wholly outside ends with lo equal to hi and
  // gets no highlight.
  const double lo = std::clamp(band.lowerHz, kEegPsdMinFrequencyHz, kEegPsdMaxFrequencyHz);
  const double hi = std::clamp(band.upperHz, kEegPsdMinFrequencyHz, kEegPsdMaxFrequencyHz);
  if (lo < hi) {
    const QRectF highlight(QPointF(frequencyX(lo), plot.top()),
                           QPointF(frequencyX(hi), plot.bottom()));
    QColor fill = kHighlight;
    fill.setAlphaF(0.09);
    QColor edge = kHighlight;
    edge.setAlphaF(0.9);
    // Laid over the finished rows at 9 % opacity, so the colours under the selected band stay
    // readable.
    painter.fillRect(highlight, fill);
    painter.setPen(QPen(edge, 1.4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(highlight);
  }

  QColor grid = kMuted;
  grid.setAlphaF(0.18);
  for (const double f : {0.5, 20.0, 40.0, 60.0, 80.0, 100.0}) {
    const double x = frequencyX(f);
    painter.setPen(QPen(grid, 0.7));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    // The lowest tick is written out because the cast to int would turn 0.5 into 0.
    const QString tick = f == 0.5 ? QStringLiteral("0.5") : QString::number(static_cast<int>(f));
    paintLine(painter, QRectF(x - 20, plot.bottom() + 5, 40, 12), tick, 8.5, kMuted,
              Qt::AlignHCenter | Qt::AlignTop);
  }
  paintLine(painter, QRectF(plot.right() - 40, plot.bottom() + 18, 40, 12), QStringLiteral("Hz"),
            8.5, kDark, Qt::AlignRight | Qt::AlignTop);

  // The outline comes last so that rows, highlight and grid lines do not cover it.
  painter.setPen(QPen(kOutline, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(plotShape);
  painter.restore();
}

EegPsdHeatmapCanvas::EegPsdHeatmapCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("measure-psd-heatmap-canvas"));
  // The painter leaves the label strip and the margins unfilled, so Qt must supply the background
  // behind them.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMinimumSize(160, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void EegPsdHeatmapCanvas::setContent(std::shared_ptr<const EegPsdHeatmapData> data,
                                     std::optional<EegPsdColorRange> range, EegFrequencyBand band,
                                     QString emptyMessage) {
  // Compared before the moves below empty the arguments. The data is compared by pointer, so a
  // newly built object repaints even if its numbers are equal.
  const bool same =
      data == data_ && range == range_ && band == band_ && emptyMessage == emptyMessage_;
  data_ = std::move(data);
  range_ = range;
  // Reads the label while band still owns it; after the move on the next line it could be empty.
  setAccessibleName(QStringLiteral("PSD heatmap ") + fromUtf8View(band.label));
  band_ = std::move(band);
  emptyMessage_ = std::move(emptyMessage);
  if (!same) update();
}

void EegPsdHeatmapCanvas::paintEvent(QPaintEvent* /*event*/) {
  // Until setContent has delivered data there is nothing to draw, not even the empty message,
  // which needs a data object without rows.
  if (!data_) return;
  QPainter painter(this);
  paintEegPsdHeatmap(painter, size(), *data_, range_, band_, emptyMessage_);
}

}  // namespace sm
