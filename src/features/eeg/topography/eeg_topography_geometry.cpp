/*
 * Reduces electrode positions to a convex hull, the area inside it and a triangle mesh that refers
 * to points by index. The mesh starts as one huge enclosing triangle. Inserting each point removes
 * the triangles whose circumcircle holds it and joins the border of the resulting hole to the
 * point. Triangles must stay counter-clockwise throughout, because the circumcircle test reads the
 * sign of a determinant. Nothing is kept between calls.
 */
#include "features/eeg/topography/eeg_topography_geometry.h"

#include <algorithm>
#include <cmath>

namespace sm {

namespace {

constexpr double kSuperTriangleSpans = 20.0;

// An undirected edge: the smaller and the larger vertex index.
struct EdgeKey {
  int low = 0;
  int high = 0;

  EdgeKey(int u, int v) : low(std::min(u, v)), high(std::max(u, v)) {}
  bool operator==(const EdgeKey&) const = default;
};

// How many removed triangles share an edge: 1 means it borders the hole, 2 means it lies inside.
struct EdgeCount {
  EdgeKey key;
  int count = 0;
};

// A point on the circle, or outside it by the tolerance, counts as inside.
bool circumcircleContains(const EegTopographyVertex& a, const EegTopographyVertex& b,
                          const EegTopographyVertex& c, const EegTopographyVertex& p) {
  // Shifting p to the origin reduces the test to one determinant, positive inside for
  // counter-clockwise a, b, c. With (1,0), (0,1), (-1,0) and p at (0,0) it is 2; swapping two
  // corners would give -2.
  const double ax = a.x - p.x;
  const double ay = a.y - p.y;
  const double bx = b.x - p.x;
  const double by = b.y - p.y;
  const double cx = c.x - p.x;
  const double cy = c.y - p.y;
  const double determinant = (ax * ax + ay * ay) * (bx * cy - by * cx) -
                             (bx * bx + by * by) * (ax * cy - ay * cx) +
                             (cx * cx + cy * cy) * (ax * by - ay * bx);
  return determinant >= -kEegTopographyGeometryEpsilon;
}

EegTopographyTriangle counterClockwise(const std::vector<EegTopographyVertex>& points, int a, int b,
                                       int c) {
  // Swapping the last two corners reverses the turn, which keeps the sign in circumcircleContains
  // meaningful for later insertions.
  if (eegTopographyCross(points[a], points[b], points[c]) >= 0.0) return {a, b, c};
  return {a, c, b};
}

void countEdge(std::vector<EdgeCount>& edges, EdgeKey key) {
  for (auto& edge : edges) {
    if (edge.key == key) {
      ++edge.count;
      return;
    }
  }
  edges.push_back({key, 1});
}

}  // namespace

std::vector<EegTopographyVertex> eegTopographyConvexHull(std::vector<EegTopographyVertex> points) {
  std::sort(points.begin(), points.end(),
            [](const auto& p, const auto& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
  if (points.size() < 2) return points;
  const auto chain = [](auto first, auto last) {
    std::vector<EegTopographyVertex> out;
    for (auto it = first; it != last; ++it) {
      // Drops the middle point unless the turn is clearly to the left, so collinear and repeated
      // points go too.
      while (out.size() >= 2 && eegTopographyCross(out[out.size() - 2], out.back(), *it) <=
                                    kEegTopographyGeometryEpsilon) {
        out.pop_back();
      }
      out.push_back(*it);
    }
    // The other chain starts at this end point, so keeping it would list it twice. Collinear input
    // thus leaves just its two extremes, whose area is 0.
    out.pop_back();
    return out;
  };
  std::vector<EegTopographyVertex> hull = chain(points.begin(), points.end());
  const std::vector<EegTopographyVertex> upper = chain(points.rbegin(), points.rend());
  hull.insert(hull.end(), upper.begin(), upper.end());
  return hull;
}

double eegTopographyPolygonArea(const std::vector<EegTopographyVertex>& polygon) {
  if (polygon.size() < 3) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const auto& p = polygon[i];
    const auto& q = polygon[(i + 1) % polygon.size()];
    sum += p.x * q.y - q.x * p.y;
  }
  return std::abs(sum) / 2.0;
}

std::array<EegTopographyVertex, 3> eegTopographySuperTriangle(
    const std::vector<EegTopographyVertex>& points) {
  double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
  if (!points.empty()) {
    minX = maxX = points.front().x;
    minY = maxY = points.front().y;
    for (const auto& p : points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  double span = std::max(maxX - minX, maxY - minY);
  // Empty or coincident points have no extent; a unit span keeps the three corners apart.
  if (span <= kEegTopographyGeometryEpsilon) span = 1.0;
  const double cx = (minX + maxX) / 2.0;
  const double cy = (minY + maxY) / 2.0;
  // Listed left, top, right the three corners would run clockwise, and the circumcircle test
  // (which assumes counter-clockwise order) would then find no triangle containing any point:
  // every insertion would be lost. Left, right, top is the counter-clockwise order.
  return {{{cx - kSuperTriangleSpans * span, cy - span},
           {cx + kSuperTriangleSpans * span, cy - span},
           {cx, cy + kSuperTriangleSpans * span}}};
}

std::vector<EegTopographyTriangle> triangulateEegTopographyDelaunay(
    const std::vector<EegTopographyVertex>& points) {
  const int n = static_cast<int>(points.size());
  // The corners go after the points, so point indexes stay valid for the caller and any index from
  // n up marks a corner.
  std::vector<EegTopographyVertex> vertices = points;
  for (const auto& corner : eegTopographySuperTriangle(points)) vertices.push_back(corner);

  std::vector<EegTopographyTriangle> triangles{{n, n + 1, n + 2}};
  std::vector<EegTopographyTriangle> kept;
  std::vector<EdgeCount> edges;
  for (int i = 0; i < n; ++i) {
    const EegTopographyVertex& p = vertices[i];
    kept.clear();
    edges.clear();
    for (const auto& t : triangles) {
      if (circumcircleContains(vertices[t.a], vertices[t.b], vertices[t.c], p)) {
        countEdge(edges, EdgeKey(t.a, t.b));
        countEdge(edges, EdgeKey(t.b, t.c));
        countEdge(edges, EdgeKey(t.c, t.a));
      } else {
        kept.push_back(t);
      }
    }
    // No circumcircle held the point: the mesh stays as it was, and the point appears in no
    // triangle.
    if (edges.empty()) continue;
    for (const auto& edge : edges) {
      // An edge shared by two removed triangles is interior to the hole and disappears; only the
      // outline is joined to the new point.
      if (edge.count != 1) continue;
      // A point on the edge's line would give a flat triangle.
      if (std::abs(eegTopographyCross(vertices[edge.key.low], vertices[edge.key.high], p)) <=
          kEegTopographyGeometryEpsilon) {
        continue;
      }
      kept.push_back(counterClockwise(vertices, edge.key.low, edge.key.high, i));
    }
    triangles.swap(kept);
  }
  // Only after the last insertion, since triangles on the corners enclose points still to come.
  std::erase_if(triangles,
                [n](const EegTopographyTriangle& t) { return t.a >= n || t.b >= n || t.c >= n; });
  return triangles;
}

}  // namespace sm
