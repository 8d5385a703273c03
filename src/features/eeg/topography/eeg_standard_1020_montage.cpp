/*
 * Holds the electrode sites of the 10-20 montage and flattens them onto a unit circle seen from
 * above. Each site's angle from the vertex becomes its distance from the centre, divided by the
 * largest such angle in the table, and its direction around the head is kept. The site map, that
 * largest angle, the projected positions and their smallest spacing are each computed on first use
 * and then kept, each step calling the ones it needs, so callers need no set-up order.
 */
#include "features/eeg/topography/eeg_standard_1020_montage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace sm {

namespace {

// Millimetres, in site order.
constexpr std::array<EegCartesianCoordinateMm, 19> kSiteCoordinatesMm = {{
    {-29.4367, 83.9171, -6.99},    // Fp1
    {29.8723, 84.8959, -7.08},     // Fp2
    {-70.2629, 42.4743, -11.42},   // F7
    {73.0431, 44.4217, -12.0},     // F8
    {-50.2438, 53.1112, 42.192},   // F3
    {51.8362, 54.3048, 40.814},    // F4
    {0.3122, 58.512, 66.462},      // Fz
    {-84.1611, -16.0187, -9.346},  // T3 / T7
    {85.0799, -15.0203, -9.49},    // T4 / T8
    {-65.3581, -11.6317, 64.358},  // C3
    {67.1179, -10.9003, 63.58},    // C4
    {0.4009, -9.167, 100.244},     // Cz
    {-72.4343, -73.4527, -2.487},  // T5 / P7
    {73.0557, -73.0683, -2.54},    // T6 / P8
    {-53.0073, -78.7878, 55.94},   // P3
    {55.6667, -78.5602, 56.561},   // P4
    {0.3247, -81.115, 82.615},     // Pz
    {-29.4134, -112.449, 8.839},   // O1
    {29.8426, -112.156, 8.8},      // O2
}};

}  // namespace

// Sites below the origin's level have a negative z and an angle above a quarter turn. Cz, close to
// the axis, comes to about 0.091 rad.
double EegCartesianCoordinateMm::polarAngleRadians() const {
  const double r = std::sqrt(x * x + y * y + z * z);
  if (r == 0.0) return 0.0;
  // Rounding could push the ratio just past 1, where acos returns NaN.
  return std::acos(std::clamp(z / r, -1.0, 1.0));
}

const std::map<EegElectrodePosition, EegStandard1020Site>& eegStandard1020Sites() {
  static const auto sites = [] {
    std::map<EegElectrodePosition, EegStandard1020Site> map;
    // The enum value is the index into the coordinate table, so the rows and the enumerators must
    // stay in the same order; moving one alone would silently give sites the wrong places.
    for (EegElectrodePosition position : kEegElectrodePositions) {
      std::vector<std::string> labels{std::string(capLabel(position))};
      for (auto& alias : aliasLabels(position)) labels.push_back(std::move(alias));
      map.emplace(position,
                  EegStandard1020Site{position, std::move(labels),
                                      kSiteCoordinatesMm[static_cast<std::size_t>(position)]});
    }
    return map;
  }();
  return sites;
}

double eegStandard1020TopViewNormalizationAngleRadians() {
  static const double angle = [] {
    double largest = 0.0;
    for (const auto& coordinate : kSiteCoordinatesMm) {
      largest = std::max(largest, coordinate.polarAngleRadians());
    }
    return largest;
  }();
  return angle;
}

// For Cz the radius is 0.091 / 1.710, about 0.053, directed almost straight back. A point with a
// larger polar angle than any site in the table lands outside the unit circle.
EegTopViewCoordinate projectEegStandard1020TopView(const EegCartesianCoordinateMm& coordinate) {
  const double theta = coordinate.polarAngleRadians();
  const double thetaMax = eegStandard1020TopViewNormalizationAngleRadians();
  const double phi = std::atan2(coordinate.y, coordinate.x);
  return {theta / thetaMax * std::cos(phi), theta / thetaMax * std::sin(phi)};
}

const EegTopViewCoordinateMap& eegStandard1020TopViewCoordinates() {
  static const auto coordinates = [] {
    EegTopViewCoordinateMap map;
    for (const auto& [position, site] : eegStandard1020Sites()) {
      map.emplace(position, projectEegStandard1020TopView(site.coordinateMm));
    }
    return map;
  }();
  return coordinates;
}

// Compares each pair once by starting the inner loop after the outer position. Two sites at the
// same point give 0, which is finite and is returned as it is.
double minimumEegTopViewSpacing(const EegTopViewCoordinateMap& coordinates) {
  double smallest = std::numeric_limits<double>::infinity();
  for (auto a = coordinates.begin(); a != coordinates.end(); ++a) {
    for (auto b = std::next(a); b != coordinates.end(); ++b) {
      const double dx = a->second.x - b->second.x;
      const double dy = a->second.y - b->second.y;
      smallest = std::min(smallest, std::sqrt(dx * dx + dy * dy));
    }
  }
  // The starting infinity survives when there was no pair to measure.
  return std::isfinite(smallest) ? smallest : 1.0;
}

double eegStandard1020MinimumTopViewSpacing() {
  static const double spacing = minimumEegTopViewSpacing(eegStandard1020TopViewCoordinates());
  return spacing;
}

}  // namespace sm
