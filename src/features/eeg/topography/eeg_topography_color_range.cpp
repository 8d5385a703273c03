/*
 * Picks the colour limits for a topographic map of percent values so that they stay steady from
 * one map to the next. The limits are padded around the finite values, eased inwards from the
 * previous range, cut to 0 to 100 and widened again if too narrow. The caller hands each result
 * back as the next call's previous range, since nothing is kept here.
 */
#include "features/eeg/topography/eeg_topography_color_range.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"

namespace sm {

namespace {

constexpr double kMinimumSpanPercent = 5.0;
constexpr double kPaddingShare = 0.05;   // of the span, at each end
constexpr double kNarrowWidening = 0.1;  // of |lowest value|, at least the minimum span
constexpr double kNarrowingStep = 0.1;   // share of the way a limit moves inwards per map
constexpr double kLowestPercent = 0.0;
constexpr double kHighestPercent = 100.0;

}  // namespace

std::string eegTopographyColorRangeModeText(EegTopographyColorRangeMode mode) {
  std::string_view name = "stableAuto";
  switch (mode) {
    case EegTopographyColorRangeMode::stableAuto:
      name = "stableAuto";
      break;
  }
  return "EegTopographyColorRangeMode." + std::string(name);
}

EegTopographyColorRange::EegTopographyColorRange(double minimum, double maximum,
                                                 EegTopographyColorRangeMode mode)
    : minimum_(minimum), maximum_(maximum), mode_(mode) {
  // Equal limits are rejected too, so a range always has a positive width to divide by.
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum)) {
    throw ArgumentError::unnamed(
        "Color range limits must be finite and maximum must exceed minimum.");
  }
}

std::optional<EegTopographyColorRange> resolveStableEegTopographyColorRange(
    const std::optional<EegTopographyColorRange>& previous, const std::vector<double>& values) {
  std::optional<double> lowest;
  std::optional<double> highest;
  for (double value : values) {
    if (!std::isfinite(value)) continue;
    lowest = lowest ? std::min(*lowest, value) : value;
    highest = highest ? std::max(*highest, value) : value;
  }
  // With no finite value the earlier range stays, or none if there was none.
  if (!lowest) return previous;

  double lo = *lowest;
  double hi = *highest;
  if (hi - lo >= kMinimumSpanPercent) {
    // Values from 20 to 40 get a padding of 1 at each end: 19 to 41.
    const double padding = kPaddingShare * (hi - lo);
    lo -= padding;
    hi += padding;
  } else {
    // Values from 60 to 62 are widened by max(6, 5) = 6 in total, giving 57 to 65.
    const double widening = std::max(kNarrowWidening * std::abs(lo), kMinimumSpanPercent);
    lo -= widening / 2.0;
    hi += widening / 2.0;
  }
  // A limit moves outwards at once, so new extremes are covered, but inwards by only a tenth of
  // the way. From 10 to 50, a target of 19 to 41 gives 10.9 to 49.1.
  if (previous) {
    if (lo >= previous->minimum())
      lo = previous->minimum() + kNarrowingStep * (lo - previous->minimum());
    if (hi <= previous->maximum())
      hi = previous->maximum() + kNarrowingStep * (hi - previous->maximum());
  }
  lo = std::max(lo, kLowestPercent);
  hi = std::min(hi, kHighestPercent);
  // The cut can leave too little span. All-zero values with no previous range give -2.5 to 2.5,
  // cut to 0 to 2.5; recentring on 1.25 gives -1.25 to 3.75, and the shift below ends at 0 to 5.
  if (hi - lo < kMinimumSpanPercent) {
    const double centre = std::clamp((lo + hi) / 2.0, kLowestPercent, kHighestPercent);
    lo = centre - kMinimumSpanPercent / 2.0;
    hi = centre + kMinimumSpanPercent / 2.0;
    if (lo < kLowestPercent) {
      hi += kLowestPercent - lo;
      lo = kLowestPercent;
    }
    if (hi > kHighestPercent) {
      lo -= hi - kHighestPercent;
      hi = kHighestPercent;
    }
  }
  return EegTopographyColorRange(lo, hi);
}

}  // namespace sm
