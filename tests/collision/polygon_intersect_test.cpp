// Triangle, segment and point tests of JtPolygonIntersect: a table of hand-made
// triangle pairs, random pairs against CGAL's exact triangle intersection, the
// point/segment distance paths (strict tolerance), the point-in-triangle and
// crossing-number tests, and the reports for invalid polygons.
#include "collision/JtPolygonIntersect.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <jtk/JtStdException.h>

namespace {

using V3 = JtFixedVec<float, 3>;
using Poly = JtPolygon3<float>;
using T = JtPolygonIntersect;

Poly make(std::vector<V3> pts) {
  Poly p;
  p.setVertices(pts.data(), unsigned(pts.size()));
  return p;
}

bool hits(std::vector<V3> a, std::vector<V3> b, float tol = 1e-6f) {
  Poly p = make(std::move(a)), q = make(std::move(b));
  bool hit = true;
  EXPECT_TRUE(T::intersect(p, q, hit, tol));
  return hit;
}

TEST(PolygonIntersectTest, TrianglePairTable) {
  struct Case {
    const char* name;
    std::vector<V3> a, b;
    float tol;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"crossing", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}}, 1e-6f, true},
      {"coplanar overlapping is not a hit",
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
       {{0.2f, 0.2f, 0}, {3, 0.2f, 0}, {0.2f, 3, 0}},
       1e-6f,
       false},
      {"coplanar nested is not a hit",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
       {{0.5f, 0.5f, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}},
       1e-6f,
       false},
      {"shared vertex, not coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {-1, 0, 1}, {0, -1, 1}}, 1e-6f, true},
      {"shared edge, not coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 1e-6f, true},
      {"vertex within tol above the plane, inside",
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
       {{0.5f, 0.5f, 5e-7f}, {0.5f, 0.5f, 1}, {1, 0.6f, 1}},
       1e-6f,
       true},
      {"vertex beyond tol above the plane",
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
       {{0.5f, 0.5f, 1e-3f}, {0.5f, 0.5f, 1}, {1, 0.6f, 1}},
       1e-6f,
       false},
      {"vertex on the plane but outside the triangle",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{2, 2, 0}, {2, 2, 1}, {3, 2, 1}},
       1e-6f,
       false},
      {"parallel planes apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0.1f}, {1, 0, 0.1f}, {0, 1, 0.1f}}, 1e-6f, false},
      {"boxes apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{5, 5, -1}, {5, 5, 1}, {6, 5, 0}}, 1e-6f, false},
      {"piercing through the middle (edge of b crosses a)",
       {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}},
       {{0, 0, -1}, {0.1f, 0, 1}, {5, 5, 5}},
       1e-6f,
       true},
      {"skew edges crossing (each pierces the other's edge)",
       {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       {{0, -1, 0.5f}, {0, 1, 0.5f}, {0, 0, -1}},
       1e-6f,
       true},
      {"corner within tol below the plane, outside, its shallow edges crossing inside",
       {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
       {{-5e-4f, 5, -1.6e-7f}, {9, 4, 1e-3f}, {9, 6, 1e-3f}},
       1.9e-7f,
       true},
      {"close but apart by more than tol", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2f, 0.2f, 1e-4f}, {0.2f, 0.2f, 1}, {0.4f, 0.2f, 1}}, 1e-5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits(c.a, c.b, c.tol), c.hit);
    EXPECT_EQ(hits(c.b, c.a, c.tol), c.hit) << "swapped";
  }
}

TEST(PolygonIntersectTest, HitPointLiesOnBothTriangles) {
  Poly a = make({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
  Poly b = make({{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}});
  bool hit = false;
  V3 x(9, 9, 9);
  ASSERT_TRUE(T::intersect(a, b, hit, 1e-6f, &x));
  ASSERT_TRUE(hit);
  EXPECT_NEAR(x[2], 0.0f, 1e-6f);
  EXPECT_GE(x[0], 0.0f);
  EXPECT_GE(x[1], 0.0f);
  EXPECT_LE(x[0] + x[1], 2.0f);
}

// Double-precision distance between two triangles (vertex-triangle and edge-edge
// minima), to keep near-contacts out of the exact comparison.
using D3 = JtFixedVec<double, 3>;
double pointTriangleDist(const D3& p, const D3& a, const D3& b, const D3& c) {
  const D3 n = (b - a).cross(c - a);
  const double nl = n.length();
  if (nl > 0) {
    const double s = (p - a).dot(n) / nl;
    const D3 x = p - n * (s / nl);
    const double e0 = (b - a).cross(x - a).dot(n), e1 = (c - b).cross(x - b).dot(n), e2 = (a - c).cross(x - c).dot(n);
    if (e0 >= 0 && e1 >= 0 && e2 >= 0) return std::fabs(s);
  }
  return 1e300;
}
double segSegDist(const D3& p0, const D3& p1, const D3& q0, const D3& q1) {
  // Reference: minimise over a parameter grid, refined three times around the best.
  double best = 1e300, bs = 0, bt = 0, span = 1.0;
  for (int round = 0; round < 4; ++round) {
    const double s0 = std::max(0.0, bs - span), s1 = std::min(1.0, bs + span);
    const double t0 = std::max(0.0, bt - span), t1 = std::min(1.0, bt + span);
    for (int i = 0; i <= 40; ++i) {
      for (int j = 0; j <= 40; ++j) {
        const double s = s0 + (s1 - s0) * i / 40, t = t0 + (t1 - t0) * j / 40;
        const double d = ((p0 + (p1 - p0) * s) - (q0 + (q1 - q0) * t)).length();
        if (d < best) {
          best = d;
          bs = s;
          bt = t;
        }
      }
    }
    span /= 10;
  }
  return best;
}
double triTriDist(const std::vector<D3>& a, const std::vector<D3>& b) {
  double d = 1e300;
  for (int i = 0; i < 3; ++i) {
    d = std::min(d, pointTriangleDist(a[i], b[0], b[1], b[2]));
    d = std::min(d, pointTriangleDist(b[i], a[0], a[1], a[2]));
    for (int j = 0; j < 3; ++j) d = std::min(d, segSegDist(a[i], a[(i + 1) % 3], b[j], b[(j + 1) % 3]));
  }
  return d;
}

TEST(PolygonIntersectTest, RandomPairsAgreeWithExactIntersection) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float tol = 1e-5f;
  int compared = 0, hitsSeen = 0;
  for (int it = 0; it < 4000; ++it) {
    std::vector<V3> a(3), b(3);
    const V3 off(u(rng) * 0.7f, u(rng) * 0.7f, u(rng) * 0.7f);
    for (int i = 0; i < 3; ++i) {
      a[i] = V3(u(rng), u(rng), u(rng));
      b[i] = V3(u(rng), u(rng), u(rng)) * 0.8f + off;
    }
    std::vector<D3> da, db;
    for (int i = 0; i < 3; ++i) {
      da.emplace_back(a[i]);
      db.emplace_back(b[i]);
    }
    const auto pt = [](const V3& v) { return K::Point_3(v[0], v[1], v[2]); };
    const K::Triangle_3 ta(pt(a[0]), pt(a[1]), pt(a[2])), tb(pt(b[0]), pt(b[1]), pt(b[2]));
    if (ta.is_degenerate() || tb.is_degenerate()) continue;
    if (CGAL::coplanar(ta[0], ta[1], ta[2], tb[0]) && CGAL::coplanar(ta[0], ta[1], ta[2], tb[1]) &&
        CGAL::coplanar(ta[0], ta[1], ta[2], tb[2]))
      continue;
    const bool exact = CGAL::do_intersect(ta, tb);
    if (!exact && triTriDist(da, db) < 2.0 * tol) continue;
    // A crossing that reaches less than 2 tol beyond the plane may be snapped away.
    if (exact) {
      bool shallow = false;
      for (int side = 0; side < 2 && !shallow; ++side) {
        const std::vector<D3>& e = side ? db : da;
        const std::vector<D3>& f = side ? da : db;
        D3 n = (f[1] - f[0]).cross(f[2] - f[0]);
        n.normalize();
        double lo = 1e300, hi = -1e300;
        for (const D3& v : e) {
          const double s = (v - f[0]).dot(n);
          lo = std::min(lo, s);
          hi = std::max(hi, s);
        }
        if (std::min(std::fabs(lo), std::fabs(hi)) < 2.0 * tol) shallow = true;
      }
      if (shallow) continue;
    }
    SCOPED_TRACE(it);
    EXPECT_EQ(hits(a, b, tol), exact);
    ++compared;
    hitsSeen += exact ? 1 : 0;
  }
  EXPECT_GT(compared, 3000);
  EXPECT_GT(hitsSeen, 300);
}

TEST(PolygonIntersectTest, PointAndSegmentAtomsHitStrictlyBelowTolerance) {
  struct Case {
    const char* name;
    std::vector<V3> a, b;
    float tol;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"points at distance 0.5, tol 0.5", {{0, 0, 0}}, {{0.5f, 0, 0}}, 0.5f, false},
      {"points at distance 0.5, tol just above", {{0, 0, 0}}, {{0.5f, 0, 0}}, 0.50001f, true},
      {"point 0.25 from a segment, tol 0.25", {{0.5f, 0.25f, 0}}, {{0, 0, 0}, {1, 0, 0}}, 0.25f, false},
      {"point 0.25 from a segment, tol above", {{0.5f, 0.25f, 0}}, {{0, 0, 0}, {1, 0, 0}}, 0.2501f, true},
      {"point beyond a segment's end", {{2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, 0.9f, false},
      {"point over a triangle", {{0.2f, 0.2f, 0.1f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.11f, true},
      {"point over a triangle, tol equal", {{0.2f, 0.2f, 0.125f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.125f, false},
      {"point beside a triangle (edge distance)", {{2, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1.01f, true},
      // Closest points (1, 0, 0) and (2.2, -0.6, 0), distance sqrt(1.8) = 1.3416;
      // clamping the line-line point on b alone would measure 1.5.
      {"skew segments, exact clamped distance", {{0, 0, 0}, {1, 0, 0}}, {{2, -1, 0}, {3, 1, 0}}, 1.35f, true},
      {"skew segments, below their distance", {{0, 0, 0}, {1, 0, 0}}, {{2, -1, 0}, {3, 1, 0}}, 1.34f, false},
      {"parallel segments offset", {{0, 0, 0}, {1, 0, 0}}, {{2, 1, 0}, {3, 1, 0}}, 1.4143f, true},
      {"parallel segments offset, tol below", {{0, 0, 0}, {1, 0, 0}}, {{2, 1, 0}, {3, 1, 0}}, 1.414f, false},
      {"segment through a triangle", {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-6f, true},
      {"segment above a triangle", {{0.2f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.25f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.26f, true},
      {"segment above a triangle, tol below", {{0.2f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.25f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.24f, false},
      {"segment beside a triangle", {{2, -1, 0.0f}, {2, 1, 0.0f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1.01f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits(c.a, c.b, c.tol), c.hit);
    EXPECT_EQ(hits(c.b, c.a, c.tol), c.hit) << "swapped";
  }
}

TEST(PolygonIntersectTest, SegmentDistanceMatchesDenseMinimisation) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int it = 0; it < 300; ++it) {
    V3 p[4];
    for (V3& v : p) v = V3(u(rng), u(rng), u(rng));
    if (it % 5 == 0) p[3] = p[2] + (p[1] - p[0]) * 0.5f;  // parallel pairs
    if (it % 7 == 0) p[1] = p[0];                         // a point
    float d = -1;
    V3 ca, cb;
    T::segmentSegmentDistance(p[0], p[1], p[2], p[3], d, &ca, &cb);
    const double ref = segSegDist(D3(p[0]), D3(p[1]), D3(p[2]), D3(p[3]));
    SCOPED_TRACE(it);
    EXPECT_NEAR(d, ref, 1e-5);
    EXPECT_NEAR((ca - cb).length(), d, 1e-5);
  }
}

TEST(PolygonIntersectTest, PointInTriangleInsideEdgeAndStrict) {
  Poly tri = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  struct Case {
    const char* name;
    V3 p;
    bool inside, strict;
  };
  const Case cases[] = {
      {"deep inside", {0.25f, 0.25f, 0}, true, true},
      {"deep inside, high above the plane", {0.25f, 0.25f, 7}, true, true},
      {"on an edge", {0.5f, 0, 0}, true, false},
      {"on a vertex", {1, 0, 0}, true, false},
      {"outside within tol of an edge", {0.5f, -5e-4f, 0}, true, false},
      {"outside beyond tol", {0.5f, -2e-3f, 0}, false, false},
      {"beyond a vertex", {1.01f, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool inside = !c.inside, strict = !c.strict;
    ASSERT_TRUE(T::pointInTriangle(tri, c.p, inside, 1e-3f, true, strict));
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(strict, c.strict);
  }
}

TEST(PolygonIntersectTest, CrossingNumberOnConcavePentagon) {
  // A "house" with a notch cut into its top: concave at (1, 1.2).
  Poly pent = make({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1.2f, 0}, {0, 2, 0}});
  struct Case {
    V3 p;
    bool inside;
  };
  const Case cases[] = {{{1, 0.5f, 0}, true}, {{0.3f, 1.7f, 0}, true}, {{1.7f, 1.7f, 0}, true},
                        {{1, 1.6f, 0}, false}, {{3, 1, 0}, false}, {{-0.1f, 1, 0}, false}};
  for (const Case& c : cases) {
    bool inside = !c.inside;
    ASSERT_TRUE(T::pointInPolygon(pent, c.p, inside, 1e-6f));
    EXPECT_EQ(inside, c.inside) << c.p[0] << ", " << c.p[1];
  }
}

TEST(PolygonIntersectTest, InvalidPolygonsAreReported) {
  Poly empty, tri = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  Poly quad = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  bool hit = true;
  try {
    T::intersect(empty, tri, hit, 1e-6f);
    FAIL() << "no report";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "JtPolygon3f");
    EXPECT_EQ(e.functionName(), "intersect");
    EXPECT_EQ(e.expression(), "polygons being tested are not valid");
    EXPECT_EQ(e.code(), 5);
  }
  EXPECT_FALSE(hit);
  bool inside = false, strict = false;
  try {
    T::pointInTriangle(quad, V3(0.5f, 0.5f, 0), inside, 1e-6f, false, strict);
    FAIL() << "no report";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.functionName(), "pointInTriangle");
    EXPECT_EQ(e.expression(), "_nPoint == 3");
    EXPECT_EQ(e.code(), 5);
  }
}

TEST(PolygonIntersectTest, DegenerateTriangleStillCrossesAsEdges) {
  // A collinear "triangle" has no plane of its own, but its edges still pierce a
  // proper triangle.
  EXPECT_TRUE(hits({{0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_FALSE(hits({{3, 3, -1}, {3, 3, 1}, {3, 3, 0.5f}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

}  // namespace
