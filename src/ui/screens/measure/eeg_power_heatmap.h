// The channel-by-frequency power heatmap of the analysis view: for every analysed channel its
// power spectral density over 0.5 to 100 Hz as one row of decibel-coloured frequency bins, with
// the selected band highlighted. A channel whose analysis is missing, delayed or of poor quality
// is a hatched row stating why, never an error. The decibel scale is carried from one snapshot
// to the next (resolveStableEegPsdColorRange) so the colours change slowly.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/eeg/analysis/eeg_analysis_snapshot.h"
#include "features/eeg/analysis/eeg_frequency_band.h"
#include "features/eeg/analysis/eeg_signal_quality.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "l10n/app_l10n.h"

class QPainter;

namespace sm {

inline constexpr double kEegPsdMinFrequencyHz = 0.5;
inline constexpr double kEegPsdMaxFrequencyHz = 100.0;
inline constexpr double kEegPsdMinimumSpanDb = 20.0;

struct EegPsdHeatmapRow {
  std::string channelLabel;  // "CH" + number
  std::string capLabel;
  std::vector<double> frequenciesHz;
  std::vector<std::optional<double>> densityDb;  // none where the density is not positive
  bool usable = false;
  QString unavailableReason;  // empty when usable

  // The finite decibel values, none for an unusable row.
  std::vector<double> usableDensityDb() const;
};

struct EegPsdHeatmapData {
  std::vector<EegPsdHeatmapRow> rows;  // ascending channel order
  double minFrequencyHz = kEegPsdMinFrequencyHz;
  double maxFrequencyHz = kEegPsdMaxFrequencyHz;

  std::vector<double> usableDensityDb() const;
  bool hasUsableData() const;
};

struct EegPsdColorRange {
  double minimumDb = 0.0;
  double maximumDb = 0.0;

  bool operator==(const EegPsdColorRange&) const = default;
};

// The operator's word for a channel's signal quality ("Good", "Not attached", ...).
QString eegSignalQualityLabel(const AppL10n& l10n, EegSignalQualityStatus status);

// The rows of the configured channels that the snapshot analyses (all configured channels when
// it analyses none of them), ascending.
std::shared_ptr<const EegPsdHeatmapData> buildEegPsdHeatmapData(
    const EegChannelConfiguration& configuration, const AppL10n& l10n,
    const EegAnalysisSnapshot& snapshot);

// The range from the 5th to the 95th percentile (padded, at least 20 dB wide); against a previous
// range a widening end is taken at once and a narrowing end moves a tenth of the way. Without a
// finite value the previous range comes back unchanged.
std::optional<EegPsdColorRange> resolveStableEegPsdColorRange(
    const std::optional<EegPsdColorRange>& previous, const std::vector<double>& valuesDb);

// Paints the heatmap into a canvas of the given size.
void paintEegPsdHeatmap(QPainter& painter, QSizeF size, const EegPsdHeatmapData& data,
                        const std::optional<EegPsdColorRange>& range, const EegFrequencyBand& band,
                        const QString& emptyMessage);

// The canvas of the heatmap card; repaints only when what it shows changed.
class EegPsdHeatmapCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit EegPsdHeatmapCanvas(QWidget* parent = nullptr);

  void setContent(std::shared_ptr<const EegPsdHeatmapData> data,
                  std::optional<EegPsdColorRange> range, EegFrequencyBand band,
                  QString emptyMessage);
  const std::optional<EegPsdColorRange>& range() const { return range_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const EegPsdHeatmapData> data_;
  std::optional<EegPsdColorRange> range_;
  EegFrequencyBand band_;
  QString emptyMessage_;
};

}  // namespace sm
