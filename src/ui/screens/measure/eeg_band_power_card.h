// The band-power card: the relative power of the five bands per channel as a grid of cells whose
// opacity follows the value (or, compact, one summary line with the alpha peak and mean), the
// analysis state in its subtitle, and the button that swaps the lanes for the analysis view.
// A channel whose electrode needs checking shows no values. Also the power colour ramp that
// every power display of the measure screen shares.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/eeg/analysis/eeg_analysis_snapshot.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_pressable.h"

namespace sm {

class BandCell;
class SmButton;
class SmCard;
class SmTextLine;

// Near white through teal and blue to the brand navy: seven stops, t clamped to 0..1 and
// interpolated channel by channel between the two stops around it. Always opaque.
QColor eegPowerRampColor(double t);
// The same colour; the function the analysis view's gradient legend is handed.
QColor eegRelativePowerColor(double t);

inline constexpr std::array<std::string_view, 5> kBandPowerKeys = {"delta", "theta", "alpha",
                                                                   "beta", "gamma"};

QString bandPowerSubtitle(const EegAnalysisSnapshot& snapshot, const AppL10n& l10n);
// None beyond the results, for a channel whose contact is check, or without the band's value.
std::optional<double> bandRelativePercent(const EegAnalysisSnapshot& snapshot, int channel,
                                          std::string_view bandKey);

struct BandCellLook {
  QString text;      // rounded percent, or "–"
  QColor fill;       // brand at the value's opacity, or the page colour without a value
  QColor textColor;  // light on dark cells
};
// Opacity (v / 60 x 0.85 + 0.07) clamped to 0.07..0.92: saturated from 60 % up.
double bandCellOpacity(double percent);
BandCellLook bandCellLook(std::optional<double> percent);

// The compact line: "Analyzing" without alpha values, else the first channel with the largest
// alpha value, that value and the mean of all.
struct BandPowerSummary {
  bool analyzing = true;
  QString peakLabel;
  QString peakValue;  // "42%"
  QString mean;       // "Mean 31%"
};
BandPowerSummary bandPowerSummary(const EegAnalysisSnapshot& snapshot,
                                  const std::vector<int>& channels,
                                  const std::map<int, std::string>& labels, const AppL10n& l10n);

struct BandPowerCardOptions {
  std::shared_ptr<const EegAnalysisSnapshot> snapshot;  // null: nothing analysed yet
  std::map<int, std::string> channelLabels;
  std::vector<int> channels;
  bool fill = false;
  bool compact = false;
  bool analysisVisible = false;
  SmAction onToggleAnalysis;
};

class BandPowerCard : public QWidget {
  Q_OBJECT
 public:
  BandPowerCard(BandPowerCardOptions options, const AppL10n& l10n, QWidget* parent = nullptr);
  SmButton* toggleButton() const { return toggle_; }
  // Shows a new snapshot in the widgets already made: the caption, cells and summary lines take
  // their new text and colours. False, leaving the card as it was, when the new values need other
  // widgets (the summary turning from "Analyzing" to a peak or back): the caller makes a new card.
  bool setSnapshot(std::shared_ptr<const EegAnalysisSnapshot> snapshot);

 private:
  QWidget* buildGrid(const EegAnalysisSnapshot& snapshot);
  QWidget* buildSummary(const EegAnalysisSnapshot& snapshot);

  BandPowerCardOptions options_;
  const AppL10n& l10n_;
  SmButton* toggle_ = nullptr;
  SmCard* card_ = nullptr;
  struct Cell {
    int channel;
    std::string_view key;
    BandCell* widget;
  };
  std::vector<Cell> cells_;
  // The compact summary's lines; only the first is made while analysing.
  bool summaryAnalyzing_ = true;
  SmTextLine* peakLabel_ = nullptr;
  SmTextLine* peakValue_ = nullptr;
  SmTextLine* mean_ = nullptr;
};

}  // namespace sm
