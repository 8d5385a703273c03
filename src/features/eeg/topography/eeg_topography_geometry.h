// The plane geometry behind the scalp topography: the convex hull of the electrode sites
// (monotone chain) and their Delaunay triangulation (Bowyer-Watson inside a large
// super-triangle). Both are deterministic in the order of their input: where sites are
// cocircular, the insertion order decides the diagonal, and with it the interpolated values,
// so successive maps of the same montage are identical.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace sm {

struct EegTopographyVertex {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const EegTopographyVertex&) const = default;
};

// Three indexes into the point list, counter-clockwise.
struct EegTopographyTriangle {
  int a = 0;
  int b = 0;
  int c = 0;

  bool operator==(const EegTopographyTriangle&) const = default;
};

// The tolerance of every orientation, on-line and circumcircle test.
inline constexpr double kEegTopographyGeometryEpsilon = 1e-10;

// (b - a) x (c - a): positive when a, b, c turn counter-clockwise.
inline double eegTopographyCross(const EegTopographyVertex& a, const EegTopographyVertex& b,
                                 const EegTopographyVertex& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Counter-clockwise, collinear points removed; fewer than two points come back sorted by x, y.
std::vector<EegTopographyVertex> eegTopographyConvexHull(std::vector<EegTopographyVertex> points);

// Half the absolute shoelace sum; 0 for fewer than three points.
double eegTopographyPolygonArea(const std::vector<EegTopographyVertex>& polygon);

// The triangle that encloses the points before the first insertion: 20 spans to either side of
// the bounding box's centre, counter-clockwise (left, right, top).
std::array<EegTopographyVertex, 3> eegTopographySuperTriangle(
    const std::vector<EegTopographyVertex>& points);

// Triangles over indexes into points, none using a super-triangle vertex.
std::vector<EegTopographyTriangle> triangulateEegTopographyDelaunay(
    const std::vector<EegTopographyVertex>& points);

}  // namespace sm
