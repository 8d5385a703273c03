#include "features/eeg/topography/eeg_topography_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/unicode_space.h"
#include "features/eeg/topography/eeg_topography_geometry.h"

namespace sm {

namespace {

constexpr std::size_t kGridCellCount =
    static_cast<std::size_t>(kEegTopographyGridSize) * kEegTopographyGridSize;
// Coordinates may sit on the unit circle up to rounding.
constexpr double kUnitLimit = 1.0000000001;
// Coverage: the valid sites must reach both sides and both halves of the head.
constexpr double kMinimumAxisSpan = 0.25;
constexpr double kMinimumHullArea = 0.05;
constexpr double kMinimumReachFromMidline = 0.02;
constexpr double kMinimumStableHullArea = 1e-10;
// The triangles must add up to the hull's area within the larger of these.
constexpr double kRelativeAreaTolerance = 1e-7;
constexpr double kAbsoluteAreaTolerance = 1e-10;

constexpr std::string_view kBadChannelText =
    "Marked as a bad channel and excluded from interpolation.";
constexpr std::string_view kMissingValueText = "Band-power value is unavailable.";
constexpr std::string_view kNonFiniteValueText =
    "Band-power value must be finite and was excluded.";
constexpr std::string_view kUnstableHullText =
    "The valid electrode sites are collinear or have an unstable convex hull.";
constexpr std::string_view kPoorCoverageText =
    "The valid electrode sites do not cover both left/right and front/back regions with enough "
    "area for stable interpolation.";
constexpr std::string_view kNoTriangulationText =
    "A Delaunay triangulation could not be created from the valid electrode sites.";
constexpr std::string_view kNoHeadMeshText =
    "A full-head interpolation mesh could not be created from the valid electrode sites and "
    "boundary points.";

// A point the map passes through: an electrode (with its position) or a ring point.
struct SpatialSample {
  std::optional<EegElectrodePosition> position;
  EegTopographyVertex coordinate;
  double value = 0.0;
};

// Triangles that are not sliver-thin are skipped for cells outside their bounding box widened by
// this margin. With |d| >= kBoxedTriangleMinimumDeterminant the rounding of a weight stays below
// 1e-8, so a cell that passes the weight test lies within about 1e-7 of the triangle: the skip
// never changes which triangle a cell falls in.
constexpr double kBoxedTriangleMinimumDeterminant = 1e-6;
constexpr double kBoundingBoxMargin = 1e-6;

// One interpolation triangle with the parts of its barycentric weights that do not depend on
// the cell, evaluated in the same order as the per-cell formula so the result is unchanged.
struct InterpolationTriangle {
  double p3x, p3y;
  double k23y;  // P2.y - P3.y
  double k32x;  // P3.x - P2.x
  double k31y;  // P3.y - P1.y
  double k13x;  // P1.x - P3.x
  double d;
  double v1, v2, v3;
  double minX, maxX, minY, maxY;  // where a cell can fall in it; unbounded for slivers
};

EegTopographySensor sensorFor(const EegTopographySensorInput& input,
                              const EegTopViewCoordinate& coordinate) {
  std::optional<std::string> reason;
  if (input.exclusionReason) {
    const std::string_view trimmed = trimUnicodeSpace(*input.exclusionReason);
    if (!trimmed.empty()) reason = std::string(trimmed);
  }
  EegTopographySensor sensor{input.position, coordinate, input.value,
                             input.isBad,    false,      std::nullopt};
  if (reason) {
    sensor.exclusionReason = std::move(reason);
  } else if (input.isBad) {
    sensor.exclusionReason = std::string(kBadChannelText);
  } else if (!input.value) {
    sensor.exclusionReason = std::string(kMissingValueText);
  } else if (!std::isfinite(*input.value)) {
    sensor.value = std::nullopt;
    sensor.exclusionReason = std::string(kNonFiniteValueText);
  } else {
    sensor.isUsedForInterpolation = true;
  }
  return sensor;
}

void validateBand(const EegFrequencyBand& band) {
  if (trimBlanks(band.key).empty() || !std::isfinite(band.lowerHz) ||
      !std::isfinite(band.upperHz) || !(band.lowerHz >= 0.0) || !(band.lowerHz < band.upperHz)) {
    throw ArgumentError("band",
                        "must have a non-empty key and finite, increasing frequency limits");
  }
}

std::vector<EegTopographyVertex> coordinatesOf(const std::vector<SpatialSample>& samples) {
  std::vector<EegTopographyVertex> points;
  points.reserve(samples.size());
  for (const auto& sample : samples) points.push_back(sample.coordinate);
  return points;
}

// The coverage rule: wide enough on both axes, enough area, and sites on both sides of both
// midlines.
bool coversHead(const std::vector<EegTopographyVertex>& points, double hullArea) {
  const auto [minX, maxX] = std::minmax_element(
      points.begin(), points.end(), [](const auto& p, const auto& q) { return p.x < q.x; });
  const auto [minY, maxY] = std::minmax_element(
      points.begin(), points.end(), [](const auto& p, const auto& q) { return p.y < q.y; });
  return maxX->x - minX->x >= kMinimumAxisSpan && maxY->y - minY->y >= kMinimumAxisSpan &&
         hullArea >= kMinimumHullArea && minX->x <= -kMinimumReachFromMidline &&
         maxX->x >= kMinimumReachFromMidline && minY->y <= -kMinimumReachFromMidline &&
         maxY->y >= kMinimumReachFromMidline;
}

// A triangulation of the sites is usable when it covers every site and exactly the hull.
bool acceptsTriangulation(const std::vector<EegTopographyTriangle>& triangles,
                          const std::vector<EegTopographyVertex>& points, double hullArea) {
  if (triangles.empty()) return false;
  std::vector<bool> covered(points.size(), false);
  double area = 0.0;
  for (const auto& t : triangles) {
    covered[t.a] = covered[t.b] = covered[t.c] = true;
    area += std::abs(eegTopographyCross(points[t.a], points[t.b], points[t.c])) / 2.0;
  }
  if (std::find(covered.begin(), covered.end(), false) != covered.end()) return false;
  return std::abs(area - hullArea) <=
         std::max(kRelativeAreaTolerance * hullArea, kAbsoluteAreaTolerance);
}

// The ring just outside the head: each point takes the mean of its nearest electrodes, ties
// going to the earlier site of the 10-20 order.
void appendHeadBoundaryRing(std::vector<SpatialSample>& samples) {
  const std::size_t electrodeCount = samples.size();
  const std::size_t neighbours =
      std::min<std::size_t>(kEegTopographyBorderNeighbourCount, electrodeCount);
  std::vector<std::pair<double, std::size_t>> nearest(electrodeCount);
  for (int i = 0; i < kEegTopographyBorderPointCount; ++i) {
    const double angle = i * 2.0 * std::numbers::pi / kEegTopographyBorderPointCount;
    const EegTopographyVertex point{kEegTopographyBorderRadius * std::cos(angle),
                                    kEegTopographyBorderRadius * std::sin(angle)};
    for (std::size_t s = 0; s < electrodeCount; ++s) {
      const double dx = samples[s].coordinate.x - point.x;
      const double dy = samples[s].coordinate.y - point.y;
      nearest[s] = {dx * dx + dy * dy, s};
    }
    std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(neighbours),
                      nearest.end(), [&](const auto& p, const auto& q) {
                        if (p.first != q.first) return p.first < q.first;
                        return *samples[p.second].position < *samples[q.second].position;
                      });
    double sum = 0.0;
    for (std::size_t k = 0; k < neighbours; ++k) sum += samples[nearest[k].second].value;
    samples.push_back({std::nullopt, point, sum / static_cast<double>(neighbours)});
  }
}

std::vector<InterpolationTriangle> interpolationTriangles(
    const std::vector<SpatialSample>& samples,
    const std::vector<EegTopographyTriangle>& triangles) {
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  std::vector<InterpolationTriangle> out;
  out.reserve(triangles.size());
  for (const auto& t : triangles) {
    const auto& p1 = samples[t.a].coordinate;
    const auto& p2 = samples[t.b].coordinate;
    const auto& p3 = samples[t.c].coordinate;
    const double d = (p2.y - p3.y) * (p1.x - p3.x) + (p1.y - p3.y) * (p3.x - p2.x);
    // A flat triangle holds no cell.
    if (std::abs(d) <= kEegTopographyGeometryEpsilon) continue;
    InterpolationTriangle triangle{
        p3.x,        p3.y,       p2.y - p3.y,        p3.x - p2.x,        p3.y - p1.y,
        p1.x - p3.x, d,          samples[t.a].value, samples[t.b].value, samples[t.c].value,
        -kUnbounded, kUnbounded, -kUnbounded,        kUnbounded};
    if (std::abs(d) >= kBoxedTriangleMinimumDeterminant) {
      triangle.minX = std::min({p1.x, p2.x, p3.x}) - kBoundingBoxMargin;
      triangle.maxX = std::max({p1.x, p2.x, p3.x}) + kBoundingBoxMargin;
      triangle.minY = std::min({p1.y, p2.y, p3.y}) - kBoundingBoxMargin;
      triangle.maxY = std::max({p1.y, p2.y, p3.y}) + kBoundingBoxMargin;
    }
    out.push_back(triangle);
  }
  return out;
}

// Interpolates the cells of one grid row after another. For each row it keeps, in their order,
// only the samples at the row's height and the triangles that reach it, so a cell is compared
// with a handful of candidates instead of every sample and triangle.
class RowInterpolator {
 public:
  RowInterpolator(const std::vector<SpatialSample>& samples,
                  const std::vector<InterpolationTriangle>& triangles)
      : samples_(samples), triangles_(triangles) {
    rowSamples_.reserve(samples.size());
    rowTriangles_.reserve(triangles.size());
  }

  void beginRow(double y) {
    y_ = y;
    rowSamples_.clear();
    for (const auto& sample : samples_) {
      if (std::abs(sample.coordinate.y - y) <= kEegTopographyGeometryEpsilon) {
        rowSamples_.push_back(&sample);
      }
    }
    rowTriangles_.clear();
    for (const auto& triangle : triangles_) {
      if (y >= triangle.minY && y <= triangle.maxY) rowTriangles_.push_back(&triangle);
    }
  }

  // The first sample within the tolerance of (x, y), else the first triangle holding it.
  std::optional<double> valueAt(double x) const {
    const double y = y_;
    for (const SpatialSample* sample : rowSamples_) {
      if (std::abs(sample->coordinate.x - x) <= kEegTopographyGeometryEpsilon) {
        return sample->value;
      }
    }
    for (const InterpolationTriangle* t : rowTriangles_) {
      if (x < t->minX || x > t->maxX) continue;
      const double w1 = (t->k23y * (x - t->p3x) + t->k32x * (y - t->p3y)) / t->d;
      const double w2 = (t->k31y * (x - t->p3x) + t->k13x * (y - t->p3y)) / t->d;
      const double w3 = 1.0 - w1 - w2;
      if (w1 >= -kEegTopographyGeometryEpsilon && w2 >= -kEegTopographyGeometryEpsilon &&
          w3 >= -kEegTopographyGeometryEpsilon) {
        return w1 * t->v1 + w2 * t->v2 + w3 * t->v3;
      }
    }
    return std::nullopt;
  }

 private:
  const std::vector<SpatialSample>& samples_;
  const std::vector<InterpolationTriangle>& triangles_;
  double y_ = 0.0;
  std::vector<const SpatialSample*> rowSamples_;
  std::vector<const InterpolationTriangle*> rowTriangles_;
};

EegTopographyResult unavailable(const EegFrequencyBand& band,
                                std::vector<EegTopographySensor> sensors, std::string message) {
  return {band, std::move(sensors), std::nullopt,
          EegTopographyUnavailableReason{std::move(message)}};
}

std::vector<EegTopographySensor> sensorsWhere(const std::vector<EegTopographySensor>& sensors,
                                              bool used) {
  std::vector<EegTopographySensor> out;
  for (const auto& sensor : sensors) {
    if (sensor.isUsedForInterpolation == used) out.push_back(sensor);
  }
  return out;
}

}  // namespace

EegTopographyGrid::EegTopographyGrid(std::vector<std::optional<double>> values)
    : values_(std::move(values)) {
  if (values_.size() != kGridCellCount) {
    throw ArgumentError("values.length", "must equal width * height (4096)");
  }
}

std::optional<double> EegTopographyGrid::valueAt(int row, int column) const {
  if (row < 0 || row >= kEegTopographyGridSize) {
    throw RangeError::range(row, 0, kEegTopographyGridSize - 1, "row");
  }
  if (column < 0 || column >= kEegTopographyGridSize) {
    throw RangeError::range(column, 0, kEegTopographyGridSize - 1, "column");
  }
  return values_[static_cast<std::size_t>(row) * kEegTopographyGridSize +
                 static_cast<std::size_t>(column)];
}

std::vector<EegTopographySensor> EegTopographyResult::validSensors() const {
  return sensorsWhere(sensors, true);
}

std::vector<EegTopographySensor> EegTopographyResult::excludedSensors() const {
  return sensorsWhere(sensors, false);
}

EegTopographyEngine::EegTopographyEngine()
    : EegTopographyEngine(eegStandard1020TopViewCoordinates()) {}

EegTopographyEngine::EegTopographyEngine(EegTopViewCoordinateMap coordinates)
    : coordinates_(std::move(coordinates)) {
  if (coordinates_.empty()) throw ArgumentError("coordinates", "must not be empty");
  for (const auto& [position, coordinate] : coordinates_) {
    const std::string name = "coordinates[" + std::string(capLabel(position)) + "]";
    if (!std::isfinite(coordinate.x) || !std::isfinite(coordinate.y)) {
      throw ArgumentError(name, "x and y must be finite");
    }
    if (std::abs(coordinate.x) > kUnitLimit || std::abs(coordinate.y) > kUnitLimit) {
      throw ArgumentError(name, "x and y must be normalized to the -1 to +1 grid");
    }
  }
}

EegTopographyResult EegTopographyEngine::compute(
    const EegFrequencyBand& band, const std::vector<EegTopographySensorInput>& inputs) const {
  validateBand(band);

  std::vector<EegTopographySensor> sensors;
  sensors.reserve(inputs.size());
  std::vector<SpatialSample> samples;
  std::vector<bool> seen(kEegElectrodePositions.size(), false);
  for (const auto& input : inputs) {
    const auto index = static_cast<std::size_t>(input.position);
    if (seen[index]) {
      throw ArgumentError::unnamed(
          "Duplicate topography position: " + std::string(capLabel(input.position)) + ".");
    }
    seen[index] = true;
    const auto found = coordinates_.find(input.position);
    if (found == coordinates_.end()) {
      throw ArgumentError::unnamed("No top-view coordinate for " +
                                   std::string(capLabel(input.position)) + ".");
    }
    sensors.push_back(sensorFor(input, found->second));
    if (sensors.back().isUsedForInterpolation) {
      samples.push_back({input.position, {found->second.x, found->second.y}, *input.value});
    }
  }

  if (samples.size() < static_cast<std::size_t>(kEegTopographyMinimumValidSensorCount)) {
    return unavailable(band, std::move(sensors),
                       "At least " + std::to_string(kEegTopographyMinimumValidSensorCount) +
                           " finite, non-bad electrode sites are required; found " +
                           std::to_string(samples.size()) + ".");
  }

  const std::vector<EegTopographyVertex> sites = coordinatesOf(samples);
  const std::vector<EegTopographyVertex> hull = eegTopographyConvexHull(sites);
  const double hullArea = eegTopographyPolygonArea(hull);
  if (hull.size() < 3 || hullArea <= kMinimumStableHullArea) {
    return unavailable(band, std::move(sensors), std::string(kUnstableHullText));
  }
  if (!coversHead(sites, hullArea)) {
    return unavailable(band, std::move(sensors), std::string(kPoorCoverageText));
  }

  std::vector<EegTopographyTriangle> triangles = triangulateEegTopographyDelaunay(sites);
  if (!acceptsTriangulation(triangles, sites, hullArea)) {
    return unavailable(band, std::move(sensors), std::string(kNoTriangulationText));
  }

  // The electrodes keep their indexes in the augmented list, so the electrode-only triangles
  // are searched first and the ring only shapes the band outside the electrodes' hull.
  appendHeadBoundaryRing(samples);
  const std::vector<EegTopographyTriangle> headMesh =
      triangulateEegTopographyDelaunay(coordinatesOf(samples));
  if (headMesh.empty()) {
    return unavailable(band, std::move(sensors), std::string(kNoHeadMeshText));
  }
  triangles.insert(triangles.end(), headMesh.begin(), headMesh.end());
  const std::vector<InterpolationTriangle> mesh = interpolationTriangles(samples, triangles);

  std::vector<std::optional<double>> values(kGridCellCount);
  RowInterpolator interpolator(samples, mesh);
  const double last = kEegTopographyGridSize - 1;
  for (int row = 0; row < kEegTopographyGridSize; ++row) {
    const double y = 1.0 - 2.0 * row / last;
    interpolator.beginRow(y);
    for (int column = 0; column < kEegTopographyGridSize; ++column) {
      const double x = 2.0 * column / last - 1.0;
      if (x * x + y * y > kUnitLimit) continue;
      values[static_cast<std::size_t>(row) * kEegTopographyGridSize +
             static_cast<std::size_t>(column)] = interpolator.valueAt(x);
    }
  }
  return {band, std::move(sensors), EegTopographyGrid(std::move(values)), std::nullopt};
}

}  // namespace sm
