// What the analysis view shows, apart from its widgets: the selected band, the latest topography
// and heatmap computed from the analysis store's snapshot, and the two colour scales with their
// lock.
//
// Scales. Each scale (topography, percent; heatmap, dB) has an adaptive range and a frozen one.
// While the scale is not locked every recompute moves the adaptive ranges by their stable rule
// and clears the frozen ones. Locking copies the adaptive ranges into the frozen ones; a frozen
// range still absent is taken from the first values that arrive and then stays put, while the
// adaptive ranges stand still. Unlocking clears the frozen ranges; the adaptive ones resume from
// where they stood. A new band, another store or a configuration that differs by value clears
// all four ranges (the lock stays, so a locked view freezes the new band's first ranges); the
// band already selected and an equal configuration change nothing.
//
// Sensor notes. A channel enters the map only when the snapshot is neither stale nor in error,
// its quality is good and it has a finite band value; otherwise its note says why, the first
// that applies: analysis error, delayed data, band analysis pending, signal quality.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "features/eeg/analysis/eeg_analysis_snapshot.h"
#include "features/eeg/analysis/eeg_frequency_band.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/topography/eeg_topography_color_range.h"
#include "features/eeg/topography/eeg_topography_engine.h"
#include "l10n/app_l10n.h"
#include "ui/screens/measure/eeg_power_heatmap.h"

namespace sm {

// "Alpha 8~13 Hz": the label, the lower limit (one decimal unless whole), "~", the upper limit.
QString eegAnalysisBandOptionText(const EegFrequencyBand& band);

// The topography input of one channel (index 0..7) placed at the position.
EegTopographySensorInput eegAnalysisSensorInput(const EegAnalysisSnapshot& snapshot,
                                                int channelIndex, EegElectrodePosition position,
                                                const EegFrequencyBand& band, const AppL10n& l10n);

class EegAnalysisViewModel {
 public:
  // Alpha selected, scale not locked, no ranges, nothing computed until a language is known.
  explicit EegAnalysisViewModel(EegChannelConfiguration configuration);

  // The first language, or another one (compared by locale name), recomputes; the same one does
  // nothing. Returns whether it recomputed.
  bool setL10n(const AppL10n& l10n, const EegAnalysisSnapshot& snapshot);
  // Recomputes the topography and the heatmap from the snapshot and moves the ranges.
  void recompute(const EegAnalysisSnapshot& snapshot);
  void toggleScaleLock(const EegAnalysisSnapshot& snapshot);
  // False, changing nothing, for the band already selected.
  bool selectBand(const EegFrequencyBand& band, const EegAnalysisSnapshot& snapshot);
  // After the view got its inputs anew: another store, or a configuration that differs by value,
  // clears the ranges and recomputes. Returns whether it did.
  bool changeInputs(bool storeChanged, const EegChannelConfiguration& configuration,
                    const EegAnalysisSnapshot& snapshot);

  const EegChannelConfiguration& configuration() const { return configuration_; }
  const EegFrequencyBand& band() const { return band_; }
  bool scaleLocked() const { return scaleLocked_; }
  const AppL10n* l10n() const { return l10n_; }
  // Null until the first recompute.
  const std::shared_ptr<const EegTopographyResult>& result() const { return result_; }
  const std::shared_ptr<const EegPsdHeatmapData>& psd() const { return psd_; }

  const std::optional<EegTopographyColorRange>& autoTopographyRange() const {
    return autoTopographyRange_;
  }
  const std::optional<EegTopographyColorRange>& lockedTopographyRange() const {
    return lockedTopographyRange_;
  }
  const std::optional<EegPsdColorRange>& autoPsdRange() const { return autoPsdRange_; }
  const std::optional<EegPsdColorRange>& lockedPsdRange() const { return lockedPsdRange_; }
  // The frozen range while locked, else the adaptive one.
  const std::optional<EegTopographyColorRange>& activeTopographyRange() const {
    return scaleLocked_ ? lockedTopographyRange_ : autoTopographyRange_;
  }
  const std::optional<EegPsdColorRange>& activePsdRange() const {
    return scaleLocked_ ? lockedPsdRange_ : autoPsdRange_;
  }
  // A figure can be saved: the topography is available and has a colour range.
  bool canExport() const;

 private:
  void resetRanges();

  EegTopographyEngine engine_;
  EegChannelConfiguration configuration_;
  EegFrequencyBand band_;
  const AppL10n* l10n_ = nullptr;
  std::shared_ptr<const EegTopographyResult> result_;
  std::shared_ptr<const EegPsdHeatmapData> psd_;
  std::optional<EegTopographyColorRange> autoTopographyRange_;
  std::optional<EegTopographyColorRange> lockedTopographyRange_;
  std::optional<EegPsdColorRange> autoPsdRange_;
  std::optional<EegPsdColorRange> lockedPsdRange_;
  bool scaleLocked_ = false;
};

}  // namespace sm
