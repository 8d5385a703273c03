/*
 * Takes the topography engine from sensor inputs to a 64 by 64 map and checks what can happen on
 * the way. Invalid arguments throw; a sensor that cannot be used is kept in the result with its
 * reason; and when no map can be made, the result carries an explanation in place of the grid. The
 * helpers supply values from a known plane and work out grid nodes and hull on their own, so the
 * expected figures do not come from the engine. Tests that need a special shape give the engine
 * their own coordinates.
 */
#include "features/eeg/topography/eeg_topography_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

using P = EegElectrodePosition;
using Inputs = std::vector<EegTopographySensorInput>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr const char* kBadText = "Marked as a bad channel and excluded from interpolation.";
constexpr const char* kCoverageText =
    "The valid electrode sites do not cover both left/right and front/back regions with enough "
    "area for stable interpolation.";

// A valid band. The argument test copies it and spoils one field at a time.
const EegFrequencyBand& alpha() {
  return defaultEegFrequencyBands()[2];
}

// With a finite value this is a usable sensor: not bad and without a reason.
EegTopographySensorInput good(P position, double value) {
  return {position, value, false, std::nullopt};
}

// Relative power that rises toward the right and falls toward the front.
double linearPercent(const EegTopViewCoordinate& c) {
  // At (1, 0) this gives 42 and at (0, 1) it gives 23. Inside the head circle it stays between
  // about 16.1 and 43.9, well within a percentage.
  return 30.0 + 12.0 * c.x - 7.0 * c.y;
}

Inputs linearInputs(const std::vector<P>& positions) {
  Inputs inputs;
  for (P position : positions) {
    inputs.push_back(
        good(position, linearPercent(eegStandard1020TopViewCoordinates().at(position))));
  }
  return inputs;
}

// The 64 nodes of a row run from -1 to 1 in steps of 2/63, and row 0 is the front edge at y = 1.
// As 64 is even, no node lies at the centre: columns 31 and 32 are at -1/63 and 1/63.
EegTopViewCoordinate nodeOf(int row, int column) {
  return {2.0 * column / 63.0 - 1.0, 1.0 - 2.0 * row / 63.0};
}

// The hull's edges found by brute force: pairs of sites with every site on their left.
std::vector<std::pair<EegTopViewCoordinate, EegTopViewCoordinate>> hullEdges(
    const std::vector<EegTopViewCoordinate>& sites) {
  std::vector<std::pair<EegTopViewCoordinate, EegTopViewCoordinate>> edges;
  for (const auto& a : sites) {
    for (const auto& b : sites) {
      if (a == b) continue;
      bool allLeft = true;
      for (const auto& p : sites) {
        // The cross product is positive when p is to the left of the line from a to b: for (0, 0),
        // (1, 0) and p = (0, 1) it is 1. The ends a and b themselves give about 0, so the small
        // negative limit keeps rounding from rejecting an edge.
        allLeft = allLeft && (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) >= -1e-12;
      }
      if (allLeft) edges.emplace_back(a, b);
    }
  }
  return edges;
}

// The edges run counterclockwise, so a point is inside when it is to the right of none of them. A
// point on an edge gives 0 and counts as inside.
bool insideHull(const std::vector<std::pair<EegTopViewCoordinate, EegTopViewCoordinate>>& edges,
                const EegTopViewCoordinate& p) {
  for (const auto& [a, b] : edges) {
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0.0) return false;
  }
  return true;
}

// Each case sends one sensor, far too few for a map, which shows that the outcome per sensor is
// reported regardless of the grid.
TEST(EegTopographyEngine, ExclusionRuleGivesEachInputItsOutcome) {
  // Reasons as plain texts (null for none).
  struct Case {
    const char* name;
    std::optional<double> inputValue;
    bool isBad;
    const char* inputReason;
    std::optional<double> value;
    const char* reason;
  };
  // The bad mark is looked at first, then a given reason, then a missing value, then a non-finite
  // one. Reasons are trimmed, and a blank one counts as none. An excluded sensor keeps its finite
  // value for display, but NaN and infinity become no value.
  const Case cases[] = {
      {"bad with a reason", 12.0, true, "Poor contact", 12.0, "Poor contact"},
      {"bad with a blank reason", 12.0, true, "  ", 12.0, kBadText},
      {"bad without a reason", std::nullopt, true, nullptr, std::nullopt, kBadText},
      {"reason without bad, finite value", 12.0, false, "\tAnalysis is stale. ", 12.0,
       "Analysis is stale."},
      {"no value", std::nullopt, false, "", std::nullopt, "Band-power value is unavailable."},
      {"NaN value", kNaN, false, nullptr, std::nullopt,
       "Band-power value must be finite and was excluded."},
      {"infinite value", -kInfinity, false, nullptr, std::nullopt,
       "Band-power value must be finite and was excluded."},
      {"usable", 12.0, false, nullptr, 12.0, nullptr},
  };
  const EegTopographyEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EegTopographySensorInput input{P::fp1, c.inputValue, c.isBad, std::nullopt};
    // A null pointer stands for "no reason" and must not reach the string constructor, so the
    // field is set just when there is a text. The check of the result below does the same.
    if (c.inputReason) input.exclusionReason = c.inputReason;
    const auto result = engine.compute(alpha(), {input});
    ASSERT_EQ(result.sensors.size(), 1u);
    const EegTopographySensor& sensor = result.sensors[0];
    EXPECT_EQ(sensor.position, P::fp1);
    EXPECT_EQ(sensor.coordinate, eegStandard1020TopViewCoordinates().at(P::fp1));
    EXPECT_EQ(sensor.isBad, c.isBad);
    EXPECT_EQ(sensor.value, c.value);
    EXPECT_EQ(sensor.exclusionReason.has_value(), c.reason != nullptr);
    if (c.reason) {
      EXPECT_EQ(sensor.exclusionReason, std::string(c.reason));
    }
    // The flag says that the sensor qualifies, not that a map was made: the usable case has it set
    // although one site gives no grid.
    EXPECT_EQ(sensor.isUsedForInterpolation, c.reason == nullptr);
  }
}

// The checks go from the count of usable sites to their shape, then to the spread over the head,
// then to the triangulation. Each case is built to pass the checks before the one it names.
TEST(EegTopographyEngine, ReportsWhyNoMapCanBeMade) {
  // The points lie on y = x / 2 and reach both sides and both halves of the head, so their lack of
  // area is what stops them.
  const EegTopViewCoordinateMap line{
      {P::fp1, {-0.6, -0.3}}, {P::fp2, {-0.2, -0.1}}, {P::f7, {0.2, 0.1}}, {P::f8, {0.6, 0.3}}};
  // Two sites at one place: the later one replaces the earlier in the triangulation.
  const EegTopViewCoordinateMap stacked{{P::fp1, {-0.5, -0.5}},
                                        {P::fp2, {0.5, -0.5}},
                                        {P::f7, {0.5, 0.5}},
                                        {P::f8, {-0.5, 0.5}},
                                        {P::f3, {0.5, 0.5}}};
  struct Case {
    const char* name;
    EegTopViewCoordinateMap coordinates;
    Inputs inputs;
    std::string reason;
  };
  // The stacked case has five usable sites at four places. Those form a full square, so count,
  // shape and spread are in order and the triangulation is the step that gives up.
  const Case cases[] = {
      {"three sites",
       eegStandard1020TopViewCoordinates(),
       {good(P::fp1, 10), good(P::o1, 11), good(P::t4, 12)},
       "At least 4 finite, non-bad electrode sites are required; found 3."},
      {"none usable",
       eegStandard1020TopViewCoordinates(),
       {{P::fp1, kNaN, false, std::nullopt}},
       "At least 4 finite, non-bad electrode sites are required; found 0."},
      {"collinear",
       line,
       {good(P::fp1, 10), good(P::fp2, 11), good(P::f7, 12), good(P::f8, 13)},
       "The valid electrode sites are collinear or have an unstable convex hull."},
      {"front only",
       eegStandard1020TopViewCoordinates(),
       {good(P::fp1, 10), good(P::fp2, 11), good(P::f7, 12), good(P::f8, 13)},
       kCoverageText},
      {"left only",
       eegStandard1020TopViewCoordinates(),
       {good(P::fp1, 10), good(P::f7, 11), good(P::t3, 12), good(P::o1, 13)},
       kCoverageText},
      {"stacked sites",
       stacked,
       {good(P::fp1, 10), good(P::fp2, 11), good(P::f7, 12), good(P::f8, 13), good(P::f3, 14)},
       "A Delaunay triangulation could not be created from the valid electrode sites."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = EegTopographyEngine(c.coordinates).compute(alpha(), c.inputs);
    EXPECT_FALSE(result.grid.has_value());
    ASSERT_TRUE(result.unavailableReason.has_value());
    EXPECT_EQ(result.unavailableReason->message, c.reason);
    // The band and the sensors are filled in even without a grid, so a caller can still show them
    // beside the reason.
    EXPECT_EQ(result.band, alpha());
    EXPECT_EQ(result.sensors.size(), c.inputs.size());
  }
}

TEST(EegTopographyEngine, ListsEverySensorWhenTooFewAreUsable) {
  Inputs inputs{good(P::fp1, 20), good(P::c4, 25), good(P::o2, 30)};
  for (P position : {P::fp2, P::c3, P::p3, P::p4, P::o1}) {
    inputs.push_back({position, 22.0, true, std::nullopt});
  }
  // Index 4 is C3: three good sites come first, then Fp2. Among the excluded sensors it is
  // therefore number 1.
  inputs[4].exclusionReason = "Flatline";
  const auto result = EegTopographyEngine().compute(alpha(), inputs);
  ASSERT_EQ(result.sensors.size(), 8u);
  EXPECT_EQ(result.unavailableReason->message,
            "At least 4 finite, non-bad electrode sites are required; found 3.");
  // Both lists keep the order of the inputs, which is what the indexes below rely on.
  const auto valid = result.validSensors();
  const auto excluded = result.excludedSensors();
  ASSERT_EQ(valid.size(), 3u);
  ASSERT_EQ(excluded.size(), 5u);
  EXPECT_EQ(valid[1].position, P::c4);
  EXPECT_EQ(excluded[0].position, P::fp2);
  EXPECT_EQ(excluded[0].exclusionReason, kBadText);
  EXPECT_EQ(excluded[1].exclusionReason, "Flatline");
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(result.sensors[i].position, inputs[i].position);
}

// Inside the electrodes' hull the map is linear between electrodes, so a linear field comes
// back unchanged; outside it the ring's neighbour means keep every value within the sites'
// range; outside the head circle there is nothing.
TEST(EegTopographyEngine, ReproducesALinearFieldInsideTheHullAndFillsTheHead) {
  const std::vector<P> all(kEegElectrodePositions.begin(), kEegElectrodePositions.end());
  // The full set, a smaller symmetric one, four sites as the least that gives a map, and an
  // irregular six. Their sizes differ, so the size in the trace identifies the montage.
  const std::vector<std::vector<P>> montages{
      all,
      {P::fp1, P::fp2, P::c3, P::c4, P::p3, P::p4, P::o1, P::o2},
      {P::fp1, P::fp2, P::o1, P::o2},
      {P::f3, P::f4, P::t3, P::cz, P::pz, P::t6}};
  const EegTopographyEngine engine;
  for (const auto& positions : montages) {
    SCOPED_TRACE(positions.size());
    const auto result = engine.compute(alpha(), linearInputs(positions));
    ASSERT_TRUE(result.grid.has_value());
    EXPECT_FALSE(result.unavailableReason.has_value());
    std::vector<EegTopViewCoordinate> sites;
    // Start at the opposite infinities so that the first site sets both.
    double lowest = kInfinity, highest = -kInfinity;
    for (P position : positions) {
      sites.push_back(engine.coordinates().at(position));
      lowest = std::min(lowest, linearPercent(sites.back()));
      highest = std::max(highest, linearPercent(sites.back()));
    }
    const auto edges = hullEdges(sites);
    int insideCount = 0;
    for (int row = 0; row < 64; ++row) {
      for (int column = 0; column < 64; ++column) {
        const EegTopViewCoordinate node = nodeOf(row, column);
        const auto value = result.grid->valueAt(row, column);
        // In units of 1/63 a node's coordinates are odd, so its squared radius is an even number
        // over 3969 and misses 1 by at least 1/3969. The tiny margin cannot change which nodes
        // count as outside.
        if (node.x * node.x + node.y * node.y > 1.0000000001) {
          EXPECT_FALSE(value.has_value()) << row << "," << column;
          continue;
        }
        ASSERT_TRUE(value.has_value()) << row << "," << column;
        // The 1e-9 is for rounding alone: a weighted mean with weights from 0 to 1 cannot leave
        // the range of its sites.
        EXPECT_GE(*value, lowest - 1e-9);
        EXPECT_LE(*value, highest + 1e-9);
        if (insideHull(edges, node)) {
          ++insideCount;
          // A plane comes back the same from any triangulation of the sites, so this check does
          // not depend on which diagonals the engine picks.
          EXPECT_NEAR(*value, linearPercent(node), 1e-9) << row << "," << column;
        }
      }
    }
    // Guards against a hull test that rejects nearly all nodes, which would leave the linear check
    // above with nothing to compare.
    EXPECT_GT(insideCount, 100);
  }
}

TEST(EegTopographyEngine, GridCornersAreEmptyAndTheCentreHasValues) {
  const auto result =
      EegTopographyEngine().compute(alpha(), linearInputs({P::fp1, P::fp2, P::o1, P::o2}));
  const auto& grid = *result.grid;
  EXPECT_EQ(grid.width(), 64);
  EXPECT_EQ(grid.height(), 64);
  EXPECT_EQ(grid.values().size(), 4096u);
  // The corners lie at a distance of about 1.41 from the centre, outside the head circle. The four
  // nodes around the centre are at 1/63 on each axis.
  for (auto [row, column] : {std::pair{0, 0}, {0, 63}, {63, 0}, {63, 63}}) {
    EXPECT_FALSE(grid.valueAt(row, column).has_value());
  }
  for (auto [row, column] : {std::pair{31, 31}, {31, 32}, {32, 31}, {32, 32}}) {
    EXPECT_TRUE(grid.valueAt(row, column).has_value());
  }
  // The values are stored row by row: row 2, column 40 is entry 168.
  EXPECT_EQ(grid.valueAt(2, 40), grid.values()[2 * 64 + 40]);
}

// A node within the matching tolerance of an electrode shows that electrode's own value, not
// one rebuilt from the triangle weights.
TEST(EegTopographyEngine, NodeAtAnElectrodeTakesItsValue) {
  // The node is at (19/63, 23/63), about (0.302, 0.365). Fp2 is moved from it by 5e-11 on each
  // axis, roughly 7e-11 in all.
  const EegTopViewCoordinate node = nodeOf(20, 41);
  const EegTopographyEngine engine({{P::fp1, {-0.6, 0.5}},
                                    {P::fp2, {node.x + 5e-11, node.y - 5e-11}},
                                    {P::o1, {-0.5, -0.6}},
                                    {P::o2, {0.6, -0.5}}});
  // One third has no exact binary form, and the other sites have quite different values, so a
  // value mixed from triangle weights would miss the exact comparison below.
  const double value = 1.0 / 3.0;
  const auto result = engine.compute(
      alpha(), {good(P::fp1, 17.25), good(P::fp2, value), good(P::o1, 40), good(P::o2, 3.5)});
  EXPECT_EQ(result.grid->valueAt(20, 41), value);
}

// On a square the two diagonals are equally Delaunay; the order of the inputs decides, and the
// same inputs always give the same map.
TEST(EegTopographyEngine, InputOrderDecidesTheDiagonalOfCocircularSites) {
  const EegTopographyEngine engine(
      {{P::fp1, {-0.5, -0.5}}, {P::fp2, {0.5, -0.5}}, {P::f7, {0.5, 0.5}}, {P::f8, {-0.5, 0.5}}});
  const auto a = good(P::fp1, 0.0), b = good(P::fp2, 0.0), c = good(P::f7, 1.0),
             d = good(P::f8, 0.0);
  // Node (31, 31) lies at (-1/63, 1/63): on the b-d diagonal, inside the a-c-d triangle.
  const auto bd = engine.compute(alpha(), {a, b, c, d});
  const auto ac = engine.compute(alpha(), {a, b, d, c});
  EXPECT_NEAR(*bd.grid->valueAt(31, 31), 0.0, 1e-12);
  // In the triangle a-c-d the plane is x + 0.5, which gives 0.5 - 1/63, about 0.484, at x = -1/63.
  EXPECT_NEAR(*ac.grid->valueAt(31, 31), 0.5 - 1.0 / 63.0, 1e-12);
  // Compares the whole result, sensors and grid included, after another input order has run on the
  // same engine.
  EXPECT_EQ(engine.compute(alpha(), {a, b, c, d}), bd);
}

TEST(EegTopographyEngine, RejectsInvalidArguments) {
  const EegTopographyEngine engine;
  EegFrequencyBand blankKey = alpha();
  blankKey.key = " ";
  EegFrequencyBand negative = alpha();
  negative.lowerHz = -1.0;
  EegFrequencyBand reversed = alpha();
  // Equal limits make an empty band, so the upper limit has to be strictly above the lower one.
  reversed.lowerHz = reversed.upperHz;
  EegFrequencyBand infinite = alpha();
  infinite.upperHz = kInfinity;
  const std::string bandText =
      "Invalid argument(s) (band): must have a non-empty key and finite, increasing frequency "
      "limits";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // The band cases pass no sensors, which leaves the band as the one thing to object to. The bad
  // bands are captured by reference and have to outlive the calls. A grid needs 64 * 64 = 4096
  // values, so 4095 is one short, and 64 is the first row past the end.
  const std::vector<Case> cases{
      {"empty coordinates", [] { EegTopographyEngine(EegTopViewCoordinateMap{}); },
       "Invalid argument(s) (coordinates): must not be empty"},
      {"NaN coordinate",
       [] {
         EegTopographyEngine({{P::t3, {kNaN, 0.0}}});
       },
       "Invalid argument(s) (coordinates[T3]): x and y must be finite"},
      {"coordinate off the grid",
       [] {
         EegTopographyEngine({{P::o2, {0.0, -1.001}}});
       },
       "Invalid argument(s) (coordinates[O2]): x and y must be normalized to the -1 to +1 grid"},
      {"blank band key", [&] { engine.compute(blankKey, {}); }, bandText},
      {"negative lower limit", [&] { engine.compute(negative, {}); }, bandText},
      {"empty band", [&] { engine.compute(reversed, {}); }, bandText},
      {"infinite upper limit", [&] { engine.compute(infinite, {}); }, bandText},
      {"repeated position",
       [&] {
         // The second Cz is bad and has no value, yet it still counts as a duplicate: positions
         // must be unique among all inputs, not just the usable ones.
         engine.compute(alpha(), {good(P::cz, 1), good(P::pz, 2), {P::cz, {}, true, {}}});
       },
       "Invalid argument(s): Duplicate topography position: Cz."},
      {"position without coordinate",
       [] {
         // T5 is a known site, but this engine was given a coordinate for Cz alone. That is an
         // error of the caller and throws, where an unusable value would merely exclude the
         // sensor.
         EegTopographyEngine({{P::cz, {0.0, 0.0}}}).compute(alpha(), {good(P::t5, 1)});
       },
       "Invalid argument(s): No top-view coordinate for T5."},
      {"short grid", [] { EegTopographyGrid(std::vector<std::optional<double>>(4095)); },
       "Invalid argument(s) (values.length): must equal width * height (4096)"},
      {"row past the grid",
       [] { EegTopographyGrid(std::vector<std::optional<double>>(4096)).valueAt(64, 0); },
       "RangeError (row): Invalid value: Not in inclusive range 0..63: 64"},
      {"negative column",
       [] { EegTopographyGrid(std::vector<std::optional<double>>(4096)).valueAt(0, -1); },
       "RangeError (column): Invalid value: Not in inclusive range 0..63: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

}  // namespace
}  // namespace sm
