/*
 * Turns an analysis snapshot into what the view draws: one topography input per assigned channel,
 * the computed map, the heatmap and the colour ranges for both. Each change of language, band,
 * inputs or lock updates its own state first and then goes through recompute(), which rebuilds the
 * results and settles the ranges. The model keeps no snapshot, so callers pass the current one
 * every time. Until setL10n() has supplied a language, recompute() returns at once and the results
 * stay null.
 */
#include "ui/screens/measure/eeg_analysis_view_state.h"

#include <cmath>

#include "core/number_text.h"
#include "features/eeg/model/eeg_physical_channel.h"
#include "ui/kit/view_l10n.h"

namespace sm {

namespace {

constexpr LocalizedText kAnalysisError{"Analysis error", "분석 오류"};
constexpr LocalizedText kDelayed{"Recent data is delayed; the result is out of date",
                                 "최근 데이터가 지연되어 결과가 오래되었습니다"};
constexpr LocalizedText kBandPending{"Band analysis pending", "밴드 분석 준비 중"};
constexpr LocalizedText kSignalQuality{"Signal quality: ", "신호 품질: "};

// Falls back to the first band when no key matches, so the default list must not be empty.
const EegFrequencyBand& alphaBand() {
  for (const auto& band : defaultEegFrequencyBands())
    if (band.key == "alpha") return band;
  return defaultEegFrequencyBands().front();
}

}  // namespace

QString eegAnalysisBandOptionText(const EegFrequencyBand& band) {
  // A lower limit of 8 is written "8" and one of 0.5 is written "0.5". The upper limit is always
  // written without decimals.
  const bool whole = std::floor(band.lowerHz) == band.lowerHz;
  return fromUtf8View(band.label) + QStringLiteral(" ") +
         QString::fromStdString(formatFixed(band.lowerHz, whole ? 0 : 1)) + QStringLiteral("~") +
         QString::fromStdString(formatFixed(band.upperHz, 0)) + QStringLiteral(" Hz");
}

// channelIndex is used on both snapshot arrays without a range check, so the caller must pass a
// valid one.
EegTopographySensorInput eegAnalysisSensorInput(const EegAnalysisSnapshot& snapshot,
                                                int channelIndex, EegElectrodePosition position,
                                                const EegFrequencyBand& band, const AppL10n& l10n) {
  EegTopographySensorInput input;
  input.position = position;
  const auto quality = snapshot.channelQuality[channelIndex].status;
  if (const auto* value = snapshot.channelResults[channelIndex].band(band.key))
    input.value = value->relativePercent;
  const bool statusBad =
      snapshot.status == EegAnalysisStatus::stale || snapshot.status == EegAnalysisStatus::error;
  // Badness and a missing value are recorded separately. A good channel without a value has isBad
  // false but still gets the pending note, and a poor channel without a value gets that note too,
  // since the value is tested before the quality.
  input.isBad = statusBad || quality != EegSignalQualityStatus::good;
  if (snapshot.status == EegAnalysisStatus::error) {
    input.exclusionReason = l10n(kAnalysisError);
  } else if (snapshot.status == EegAnalysisStatus::stale) {
    input.exclusionReason = l10n(kDelayed);
  } else if (!input.value) {
    input.exclusionReason = l10n(kBandPending);
  } else if (input.isBad) {
    input.exclusionReason =
        l10n(kSignalQuality) + eegSignalQualityLabel(l10n, quality).toStdString();
  }
  return input;
}

EegAnalysisViewModel::EegAnalysisViewModel(EegChannelConfiguration configuration)
    : configuration_(std::move(configuration)), band_(alphaBand()) {}

// Only a pointer is kept, and a second object with the same locale name is not adopted, so the
// object first passed in must outlive its use here.
bool EegAnalysisViewModel::setL10n(const AppL10n& l10n, const EegAnalysisSnapshot& snapshot) {
  if (l10n_ != nullptr && l10n_->localeName() == l10n.localeName()) return false;
  l10n_ = &l10n;
  recompute(snapshot);
  return true;
}

void EegAnalysisViewModel::recompute(const EegAnalysisSnapshot& snapshot) {
  if (l10n_ == nullptr) return;
  std::vector<EegTopographySensorInput> inputs;
  // Channel numbers start at 1 and the snapshot arrays at 0, so channel 1 reads index 0.
  for (const auto& [channel, position] : configuration_.assignments())
    inputs.push_back(
        eegAnalysisSensorInput(snapshot, channelNumber(channel) - 1, position, band_, *l10n_));
  // Each pass makes a new constant result instead of changing the old one, so a holder of the
  // earlier pointer keeps a consistent picture.
  result_ = std::make_shared<const EegTopographyResult>(engine_.compute(band_, inputs));
  psd_ = buildEegPsdHeatmapData(configuration_, *l10n_, snapshot);

  std::vector<double> values;
  for (const auto& sensor : result_->validSensors())
    if (sensor.value) values.push_back(*sensor.value);
  if (!scaleLocked_) {
    // The previous range goes in along with the new values, which is why resetRanges() must run
    // before values of another band or source arrive.
    autoTopographyRange_ = resolveStableEegTopographyColorRange(autoTopographyRange_, values);
    autoPsdRange_ = resolveStableEegPsdColorRange(autoPsdRange_, psd_->usableDensityDb());
    lockedTopographyRange_.reset();
    lockedPsdRange_.reset();
    return;
  }
  // A frozen range that is already set is left alone. One that is still empty, for example after a
  // band change under lock, is tried again at each recompute until it gets a value.
  if (!lockedTopographyRange_)
    lockedTopographyRange_ = resolveStableEegTopographyColorRange(autoTopographyRange_, values);
  if (!lockedPsdRange_)
    lockedPsdRange_ = resolveStableEegPsdColorRange(autoPsdRange_, psd_->usableDensityDb());
}

// The copies are made before recompute(), which then finds them set and keeps them, so locking
// does not shift the colours on screen.
void EegAnalysisViewModel::toggleScaleLock(const EegAnalysisSnapshot& snapshot) {
  scaleLocked_ = !scaleLocked_;
  if (scaleLocked_) {
    lockedTopographyRange_ = autoTopographyRange_;
    lockedPsdRange_ = autoPsdRange_;
  } else {
    lockedTopographyRange_.reset();
    lockedPsdRange_.reset();
  }
  recompute(snapshot);
}

bool EegAnalysisViewModel::selectBand(const EegFrequencyBand& band,
                                      const EegAnalysisSnapshot& snapshot) {
  if (band == band_) return false;
  band_ = band;
  resetRanges();
  recompute(snapshot);
  return true;
}

// The caller says whether the store changed, because the model holds no store to compare with.
bool EegAnalysisViewModel::changeInputs(bool storeChanged,
                                        const EegChannelConfiguration& configuration,
                                        const EegAnalysisSnapshot& snapshot) {
  if (!storeChanged && configuration == configuration_) return false;
  configuration_ = configuration;
  resetRanges();
  recompute(snapshot);
  return true;
}

// The tests run from left to right, so a null result ends the check before it is dereferenced.
bool EegAnalysisViewModel::canExport() const {
  return result_ && result_->grid && !result_->unavailableReason &&
         activeTopographyRange().has_value();
}

// scaleLocked_ is deliberately not touched: a locked view stays locked, and the next recompute
// fills the empty frozen ranges.
void EegAnalysisViewModel::resetRanges() {
  autoTopographyRange_.reset();
  lockedTopographyRange_.reset();
  autoPsdRange_.reset();
  lockedPsdRange_.reset();
}

}  // namespace sm
