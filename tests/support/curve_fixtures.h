// Fixture curves for the curve algorithms: polyline shapes as the shape
// approximation arrays give them (polyline starts, index list, vertex list), built
// by small named functions. Lengths in model units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include <suite/LmVec3.h>

namespace curve_fixtures {

struct PolylineShape {
  std::vector<int> starts;
  std::vector<int> indices;
  std::vector<LmVec3F> points;

  int addPoint(float x, float y, float z = 0.0f) {
    points.emplace_back(x, y, z);
    return int(points.size()) - 1;
  }
  void addPolyline(const std::vector<int>& idx) {
    starts.push_back(int(indices.size()));
    indices.insert(indices.end(), idx.begin(), idx.end());
  }
};

// The vertices of an open run as two-point polylines, every segment on its own,
// sharing vertex indices.
inline PolylineShape segmentsOf(const std::vector<LmVec3F>& pts) {
  PolylineShape s;
  s.points = pts;
  for (int i = 0; i + 1 < int(pts.size()); ++i) s.addPolyline({i, i + 1});
  return s;
}

// One polyline through all the points.
inline PolylineShape singlePolyline(const std::vector<LmVec3F>& pts) {
  PolylineShape s;
  s.points = pts;
  std::vector<int> idx(pts.size());
  std::iota(idx.begin(), idx.end(), 0);
  s.addPolyline(idx);
  return s;
}

// The same polylines in another order, each reversed where the generator says.
inline PolylineShape scrambled(const PolylineShape& in, uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = int(in.starts.size());
  std::vector<int> order(size_t(n), 0);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  PolylineShape out;
  out.points = in.points;
  for (int p : order) {
    const int b = in.starts[size_t(p)];
    const int e = p + 1 < n ? in.starts[size_t(p) + 1] : int(in.indices.size());
    std::vector<int> idx(in.indices.begin() + b, in.indices.begin() + e);
    if (rng() & 1u) std::reverse(idx.begin(), idx.end());
    out.addPolyline(idx);
  }
  return out;
}

// Square of side `side` in the xy plane, corners (0,0), (s,0), (s,s), (0,s).
inline std::vector<LmVec3F> squareLoop(float side) {
  return {LmVec3F(0, 0, 0), LmVec3F(side, 0, 0), LmVec3F(side, side, 0), LmVec3F(0, side, 0), LmVec3F(0, 0, 0)};
}

// A closed square of side 10 as four two-point polylines in mixed order and
// direction over four shared vertices: (1,2) (3,2)->(0,3) reversed ... closes.
inline PolylineShape closedSquareScrambled() {
  PolylineShape s;
  const int a = s.addPoint(0, 0), b = s.addPoint(10, 0), c = s.addPoint(10, 10), d = s.addPoint(0, 10);
  s.addPolyline({c, b});  // reversed
  s.addPolyline({d, a});
  s.addPolyline({c, d});
  s.addPolyline({b, a});  // reversed
  return s;
}

// Two segments along x whose touching ends are distinct vertices `gap` apart:
// (-5,0,0)->(0,0,0) and (gap,0,0)->(5,0,0). A gap of 0.002f is exactly the
// chainer's tolerance in float.
inline PolylineShape twoSegmentsWithGap(float gap) {
  PolylineShape s;
  const int a = s.addPoint(-5, 0), b = s.addPoint(0, 0), c = s.addPoint(gap, 0), d = s.addPoint(5, 0);
  s.addPolyline({a, b});
  s.addPolyline({c, d});
  return s;
}

// Points on a circle of radius r about `centre` in the xy plane, from angle a0 to
// a1 (radians) in `segments` segments (segments + 1 points). A full turn closes
// with a copy of the first point.
inline std::vector<LmVec3F> arcPoints(float r, double a0, double a1, int segments, LmVec3F centre = LmVec3F()) {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= segments; ++i) {
    const double a = a0 + (a1 - a0) * double(i) / double(segments);
    p.emplace_back(float(centre[0] + r * std::cos(a)), float(centre[1] + r * std::sin(a)), centre[2]);
  }
  return p;
}

// An arc of 32 segments: a quarter circle of radius 50.
inline std::vector<LmVec3F> arc32() { return arcPoints(50.0f, 0.0, M_PI / 2, 32); }

// A full circle of radius 50 in n segments, the last point the first one again.
inline std::vector<LmVec3F> fullCircle(int n) {
  std::vector<LmVec3F> p = arcPoints(50.0f, 0.0, 2 * M_PI, n);
  p.back() = p.front();
  return p;
}

// A straight line with a kink: (0,0) .. (10,0) in 1-steps, then on to (10,10).
inline std::vector<LmVec3F> lineWithKink() {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= 10; ++i) p.emplace_back(float(i), 0.0f, 0.0f);
  for (int i = 1; i <= 10; ++i) p.emplace_back(10.0f, float(i), 0.0f);
  return p;
}

// An open L of length 100: (0,0) -> (60,0) -> (60,40), vertices every 10.
inline std::vector<LmVec3F> openL100() {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= 6; ++i) p.emplace_back(float(10 * i), 0.0f, 0.0f);
  for (int i = 1; i <= 4; ++i) p.emplace_back(60.0f, float(10 * i), 0.0f);
  return p;
}

// A closed loop of 10 segments, side 25 (a square with vertices every 10 units):
// total length 100.
inline std::vector<LmVec3F> closedSquare100() {
  std::vector<LmVec3F> p;
  const float c[5][2] = {{0, 0}, {25, 0}, {25, 25}, {0, 25}, {0, 0}};
  for (int s = 0; s < 4; ++s) {
    const int k = s % 2 == 0 ? 3 : 2;  // 3 + 2 + 3 + 2 = 10 segments
    for (int i = 0; i < k; ++i) {
      const float t = float(i) / float(k);
      p.emplace_back(c[s][0] + (c[s + 1][0] - c[s][0]) * t, c[s][1] + (c[s + 1][1] - c[s][1]) * t, 0.0f);
    }
  }
  p.emplace_back(0.0f, 0.0f, 0.0f);
  return p;
}

// A slot profile, closed, in the xy plane: a line of 40 along x, a half circle of
// radius 10 in 16 segments, a line of 40 back, a half circle back to the start.
inline std::vector<LmVec3F> slotProfile() {
  std::vector<LmVec3F> p;
  for (int i = 0; i < 4; ++i) p.emplace_back(float(10 * i), -10.0f, 0.0f);
  const std::vector<LmVec3F> right = arcPoints(10.0f, -M_PI / 2, M_PI / 2, 16, LmVec3F(40, 0, 0));
  p.insert(p.end(), right.begin(), right.end() - 1);
  for (int i = 0; i < 4; ++i) p.emplace_back(float(40 - 10 * i), 10.0f, 0.0f);
  const std::vector<LmVec3F> left = arcPoints(10.0f, M_PI / 2, 3 * M_PI / 2, 16, LmVec3F(0, 0, 0));
  p.insert(p.end(), left.begin(), left.end() - 1);
  p.push_back(p.front());
  return p;
}

// Chain points: the vertices named by a chain.
inline std::vector<LmVec3F> chainPoints(const std::vector<int>& chain, const std::vector<LmVec3F>& pts) {
  std::vector<LmVec3F> out;
  for (int i : chain) out.push_back(pts[size_t(i)]);
  return out;
}

// Identity chain 0..n-1 over a point list.
inline std::vector<int> iotaChain(size_t n) {
  std::vector<int> c(n);
  std::iota(c.begin(), c.end(), 0);
  return c;
}

}  // namespace curve_fixtures
