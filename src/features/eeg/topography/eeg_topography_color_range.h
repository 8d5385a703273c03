// The colour scale of the scalp map, in percent of total band power. Successive maps share a
// scale that widens at once when a value falls outside it and narrows only a tenth of the way
// per map, so the colours of a steady recording do not flicker from one snapshot to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

enum class EegTopographyColorRangeMode { stableAuto };

// "EegTopographyColorRangeMode.stableAuto".
std::string eegTopographyColorRangeModeText(EegTopographyColorRangeMode mode);

class EegTopographyColorRange {
 public:
  // Throws ArgumentError unless both limits are finite and maximum > minimum.
  EegTopographyColorRange(
      double minimum, double maximum,
      EegTopographyColorRangeMode mode = EegTopographyColorRangeMode::stableAuto);

  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  EegTopographyColorRangeMode mode() const { return mode_; }

  bool operator==(const EegTopographyColorRange&) const = default;

 private:
  double minimum_;
  double maximum_;
  EegTopographyColorRangeMode mode_;
};

// The range for the next map from the previous one and the values shown (the used sensors'
// values). Without a finite value the previous range (possibly none) comes back unchanged.
std::optional<EegTopographyColorRange> resolveStableEegTopographyColorRange(
    const std::optional<EegTopographyColorRange>& previous, const std::vector<double>& values);

}  // namespace sm
