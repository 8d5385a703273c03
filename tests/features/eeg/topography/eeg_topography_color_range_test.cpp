/*
 * Checks how the color limits follow a series of maps. Each resolved range is handed back for the
 * next map, which lets the limits widen at once but narrow slowly. A map without finite values
 * leaves the range as it was, and the range type itself refuses limits that do not ascend.
 */
#include "features/eeg/topography/eeg_topography_color_range.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Step {
  std::vector<double> values;
  double minimum;
  double maximum;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// Each step resolves against the range of the step before it.
TEST(EegTopographyColorRange, SuccessiveMapsKeepTheScaleSteady) {
  // Values 40 to 60 are padded by 5 % of their span, giving 39 to 61. For 45 to 55 the target is
  // 44.5 to 55.5, and each limit moves a tenth of the way: 39 + 0.55 = 39.55 and 61 - 0.55 =
  // 60.45. With 20 to 55 the target is 18.25 to 56.75; the minimum drops there directly, while the
  // maximum eases to 60.575.
  const Sequence sequences[] = {
      {"padded, then narrowing a tenth of the way", {{{40, 60}, 39, 61}, {{45, 55}, 39.55, 60.45}}},
      {"a lower minimum applies at once", {{{40, 60}, 39, 61}, {{20, 35, 55}, 18.25, 60.575}}},
      {"narrow and low: re-centred at 0", {{{2, 2}, 0, 5}}},
      {"narrow and high: clamped at 100", {{{99, 100}, 94.05, 100}}},
      {"above the scale: pushed back below 100", {{{250, 260}, 95, 100}}},
      {"non-finite values are ignored", {{{kNaN, 50, kInfinity}, 47.5, 52.5}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    // Starts empty for each sequence, so its first step is resolved without a past.
    std::optional<EegTopographyColorRange> range;
    for (const Step& step : sequence.steps) {
      range = resolveStableEegTopographyColorRange(range, step.values);
      ASSERT_TRUE(range.has_value());
      EXPECT_NEAR(range->minimum(), step.minimum, 1e-12);
      EXPECT_NEAR(range->maximum(), step.maximum, 1e-12);
      EXPECT_EQ(range->mode(), EegTopographyColorRangeMode::stableAuto);
    }
  }
}

// Without an earlier range the answer is empty, not a default one.
TEST(EegTopographyColorRange, NoFiniteValueKeepsThePreviousRange) {
  EXPECT_FALSE(resolveStableEegTopographyColorRange(std::nullopt, {}).has_value());
  const EegTopographyColorRange previous(12.0, 30.0);
  EXPECT_EQ(resolveStableEegTopographyColorRange(previous, {kNaN, -kInfinity}), previous);
}

TEST(EegTopographyColorRange, RejectsLimitsThatDoNotFormARange) {
  // Equal limits are refused as well, since the range would have no width.
  for (auto [minimum, maximum] : {std::pair{5.0, 5.0}, {6.0, 5.0}, {kNaN, 5.0}, {0.0, kInfinity}}) {
    try {
      EegTopographyColorRange(minimum, maximum);
      ADD_FAILURE() << minimum << " " << maximum;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "Color range limits must be finite and maximum must exceed minimum.");
    }
  }
  EXPECT_EQ(eegTopographyColorRangeModeText(EegTopographyColorRangeMode::stableAuto),
            "EegTopographyColorRangeMode.stableAuto");
}

}  // namespace
}  // namespace sm
