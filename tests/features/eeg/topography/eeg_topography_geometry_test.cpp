/*
 * Checks the plane geometry behind the topography maps: the enclosing super triangle, the Delaunay
 * triangulation, the convex hull and the polygon area. Triangles hold indexes into the point list
 * they were built from, so the two must be read together. The scattered-point test judges the
 * triangulation by its properties, using a circumcircle computed here on its own, while the others
 * mostly compare small inputs with exact results.
 */
#include "features/eeg/topography/eeg_topography_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace sm {
namespace {

using V = EegTopographyVertex;
using T = EegTopographyTriangle;

double triangleArea(const std::vector<V>& points, const T& t) {
  return eegTopographyCross(points[t.a], points[t.b], points[t.c]) / 2.0;
}

// The divisor d is four times the signed area, so a, b and c must not be collinear. The 1e-9
// margin keeps points on the circle out, which matters because the caller also passes the
// triangle's own corners.
bool strictlyInsideCircumcircle(const V& a, const V& b, const V& c, const V& p) {
  // Circumcentre from the perpendicular bisectors.
  const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
  const double ux = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  const double uy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  const double r = std::hypot(a.x - ux, a.y - uy);
  return std::hypot(p.x - ux, p.y - uy) < r - 1e-9;
}

TEST(EegTopographyGeometry, SuperTriangleIsCounterClockwiseAndEnclosesThePoints) {
  const std::vector<V> points{{-0.9, -0.2}, {0.8, 0.7}, {0.1, -0.95}};
  const auto corners = eegTopographySuperTriangle(points);
  EXPECT_GT(eegTopographyCross(corners[0], corners[1], corners[2]), 0.0);
  for (const V& p : points) {
    EXPECT_GT(eegTopographyCross(corners[0], corners[1], p), 0.0);
    EXPECT_GT(eegTopographyCross(corners[1], corners[2], p), 0.0);
    EXPECT_GT(eegTopographyCross(corners[2], corners[0], p), 0.0);
  }
  // Without a spread the span falls back to one, centred on the single point.
  const auto single = eegTopographySuperTriangle({{0.5, 0.5}});
  EXPECT_EQ(single[0], (V{0.5 - 20.0, 0.5 - 1.0}));
  EXPECT_EQ(single[1], (V{0.5 + 20.0, 0.5 - 1.0}));
  EXPECT_EQ(single[2], (V{0.5, 0.5 + 20.0}));
}

TEST(EegTopographyGeometry, TriangulationOfScatteredPointsIsDelaunayAndFillsTheHull) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<V> points;
  // Draws outside the unit circle are thrown away, so the loop runs until 40 points have been
  // accepted.
  while (points.size() < 40) {
    const V p{coordinate(random), coordinate(random)};
    if (p.x * p.x + p.y * p.y <= 1.0) points.push_back(p);
  }
  const auto triangles = triangulateEegTopographyDelaunay(points);
  double area = 0.0;
  for (const T& t : triangles) {
    EXPECT_GT(triangleArea(points, t), 0.0);  // stored counter-clockwise
    area += triangleArea(points, t);
    for (const V& p : points) {
      EXPECT_FALSE(strictlyInsideCircumcircle(points[t.a], points[t.b], points[t.c], p));
    }
  }
  // With positive areas throughout, a hole in the cover would lower the sum and an overlap would
  // raise it.
  EXPECT_NEAR(area, eegTopographyPolygonArea(eegTopographyConvexHull(points)), 1e-9);
}

// Four cocircular corners admit two Delaunay diagonals; the last corner inserted finds the
// first three's circumcircle through it, so the diagonal runs from it to the opposite corner.
TEST(EegTopographyGeometry, CocircularCornersTakeTheDiagonalOfTheLastInsertedCorner) {
  const V a{-0.5, -0.5}, b{0.5, -0.5}, c{0.5, 0.5}, d{-0.5, 0.5};
  // A corner on the diagonal belongs to both triangles, the other two corners to one each. No
  // triangles at all would return all four indexes, since all_of is true for an empty range.
  const auto diagonalOf = [](const std::vector<V>& points) {
    const auto triangles = triangulateEegTopographyDelaunay(points);
    EXPECT_EQ(triangles.size(), 2u);
    std::vector<int> shared;
    for (int i = 0; i < 4; ++i) {
      const auto uses = [i](const T& t) { return t.a == i || t.b == i || t.c == i; };
      if (std::all_of(triangles.begin(), triangles.end(), uses)) shared.push_back(i);
    }
    return shared;
  };
  EXPECT_EQ(diagonalOf({a, b, c, d}), (std::vector<int>{1, 3}));  // b-d
  EXPECT_EQ(diagonalOf({a, b, d, c}), (std::vector<int>{0, 3}));  // a-c
  EXPECT_EQ(triangulateEegTopographyDelaunay({a, b, c, d}), (std::vector<T>{{0, 1, 3}, {1, 2, 3}}));
}

TEST(EegTopographyGeometry, ConvexHullRunsCounterClockwiseWithoutCollinearPoints) {
  // (0.5, 0) and (0, 0.5) lie on edges and (0.5, 0.5) lies inside, so only the four corners may
  // remain.
  const std::vector<V> points{{0.0, 0.0}, {1.0, 0.0}, {0.5, 0.0}, {1.0, 1.0},
                              {0.0, 1.0}, {0.5, 0.5}, {0.0, 0.5}};
  const auto hull = eegTopographyConvexHull(points);
  EXPECT_EQ(hull, (std::vector<V>{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}));
  EXPECT_DOUBLE_EQ(eegTopographyPolygonArea(hull), 1.0);
  EXPECT_EQ(eegTopographyConvexHull({{0.3, 0.1}}), (std::vector<V>{{0.3, 0.1}}));
  EXPECT_EQ(eegTopographyPolygonArea({{0.0, 0.0}, {1.0, 1.0}}), 0.0);
}

}  // namespace
}  // namespace sm
