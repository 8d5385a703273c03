/*
 * Checks the flat top view of the 19 electrode sites, in which the head is a circle of radius 1
 * with the front at positive y and the right at positive x. Positions in millimetres are turned
 * into angles from the vertex and scaled by one normalization angle, which puts the outermost site
 * on the circle. The tests compare the projected points with independent figures, then check the
 * order, the spacing and the labels built on the same table.
 */
#include "features/eeg/topography/eeg_standard_1020_montage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sm {
namespace {

using P = EegElectrodePosition;

// Reference positions computed independently at 40 significant digits from the millimetre table.
struct ReferenceProjection {
  P position;
  double x;
  double y;
};

// The literals have more digits than a double can hold and are rounded when compiled; the
// tolerance of 1e-12 also covers the rounding of the projection itself.
constexpr ReferenceProjection kReferenceProjections[] = {
    {P::fp1, -0.31919935388912380156, 0.90996219346084969008},
    {P::t3, -0.96467573339132121502, -0.18361037546414620735},
    {P::o2, 0.22478909889838692842, -0.84481399663727305627},
    {P::cz, 0.0023318950695656360385, -0.053321232483682180782},
    {P::f8, 0.85440275095717667503, 0.51961133470778784804},
    {P::pz, 0.0018168291317456252383, -0.45387155842792235008},
};

TEST(EegStandard1020Montage, ProjectsSitesOntoTheReferencePositions) {
  // This is the polar angle of F8: with z = -12 and a length of about 86.33 mm, acos(-0.139) is
  // about 1.7103. F8 therefore lands at radius 1.
  EXPECT_NEAR(eegStandard1020TopViewNormalizationAngleRadians(), 1.7102520903940241059, 1e-12);
  const auto& coordinates = eegStandard1020TopViewCoordinates();
  for (const auto& reference : kReferenceProjections) {
    SCOPED_TRACE(capLabel(reference.position));
    const EegTopViewCoordinate& c = coordinates.at(reference.position);
    EXPECT_NEAR(c.x, reference.x, 1e-12);
    EXPECT_NEAR(c.y, reference.y, 1e-12);
  }
}

TEST(EegStandard1020Montage, HoldsEverySiteInOrderInsideTheHeadWithOnlyF8OnTheCircle) {
  const auto& coordinates = eegStandard1020TopViewCoordinates();
  ASSERT_EQ(coordinates.size(), 19u);
  std::vector<P> order;
  for (const auto& [position, c] : coordinates) {
    order.push_back(position);
    const double radius = std::hypot(c.x, c.y);
    EXPECT_LE(radius, 1.0 + 1e-15) << capLabel(position);
    // Comparing two truth values checks both directions: F8 must be on the circle, and a second
    // site on it fails as well.
    EXPECT_EQ(std::abs(radius - 1.0) < 1e-12, position == P::f8) << capLabel(position);
    // Left sites have negative x; right and midline sites (just right of 0) positive x.
    const bool left = position == P::fp1 || position == P::f7 || position == P::f3 ||
                      position == P::t3 || position == P::c3 || position == P::t5 ||
                      position == P::p3 || position == P::o1;
    // Works both ways too, so a left site at x = 0 or a right site below 0 fails.
    EXPECT_EQ(c.x < 0.0, left) << capLabel(position);
  }
  // The screens and the engine can rely on the map being walked in the order of the position list.
  EXPECT_EQ(order, std::vector<P>(kEegElectrodePositions.begin(), kEegElectrodePositions.end()));
  EXPECT_GT(coordinates.at(P::fp1).y, 0.0);
  EXPECT_LT(coordinates.at(P::o1).y, 0.0);
}

TEST(EegStandard1020Montage, MinimumSpacingIsThePz_P3Distance) {
  EXPECT_NEAR(eegStandard1020MinimumTopViewSpacing(), 0.34438743958568642916, 1e-12);
  const auto& c = eegStandard1020TopViewCoordinates();
  // Measures the named pair directly, so the test fails if another pair becomes the closest, even
  // at nearly the same distance.
  EXPECT_DOUBLE_EQ(eegStandard1020MinimumTopViewSpacing(),
                   std::hypot(c.at(P::p3).x - c.at(P::pz).x, c.at(P::p3).y - c.at(P::pz).y));
  // No pair to measure: the screens fall back to one head radius.
  EXPECT_EQ(minimumEegTopViewSpacing({{P::cz, {0.0, 0.0}}}), 1.0);
  EXPECT_EQ(minimumEegTopViewSpacing({}), 1.0);
}

TEST(EegStandard1020Montage, PolarAngleIsMeasuredFromTheVertex) {
  // The origin has no direction, and dividing by its zero length would give NaN; the angle is
  // defined as 0 there. Straight up is 0, straight down pi and level pi / 2.
  EXPECT_EQ((EegCartesianCoordinateMm{0.0, 0.0, 0.0}.polarAngleRadians()), 0.0);
  EXPECT_EQ((EegCartesianCoordinateMm{0.0, 0.0, 5.0}.polarAngleRadians()), 0.0);
  EXPECT_DOUBLE_EQ((EegCartesianCoordinateMm{0.0, 0.0, -5.0}.polarAngleRadians()),
                   std::numbers::pi);
  EXPECT_DOUBLE_EQ((EegCartesianCoordinateMm{3.0, 0.0, 0.0}.polarAngleRadians()),
                   std::numbers::pi / 2.0);
}

TEST(EegStandard1020Montage, SiteTableCarriesBothLabelsOfRenamedSites) {
  const auto& sites = eegStandard1020Sites();
  ASSERT_EQ(sites.size(), 19u);
  // The vectors are compared in order, so the label that comes first counts.
  EXPECT_EQ(sites.at(P::t3).labels, (std::vector<std::string>{"T3", "T7"}));
  EXPECT_EQ(sites.at(P::t6).labels, (std::vector<std::string>{"T6", "P8"}));
  EXPECT_EQ(sites.at(P::fp1).labels, (std::vector<std::string>{"Fp1"}));
  EXPECT_EQ(sites.at(P::f8).coordinateMm, (EegCartesianCoordinateMm{73.0431, 44.4217, -12.0}));
}

}  // namespace
}  // namespace sm
