// The shared geometry functions: projection parameter and point-segment distance
// (with the short-segment rule), segment-segment closest points against dense
// sampling, and the line-triangle intersection with its output contract.
#include <jt/JtGeomFunctions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using nuvo::geom::interpolatePoint;
using nuvo::geom::lineTriangleIntersect;
using nuvo::geom::pointDistance;
using nuvo::geom::pointDistSq;
using nuvo::geom::pointSegmentDistance;
using nuvo::geom::segmentParameter;
using nuvo::geom::segmentSegmentClosest;
using nuvo::geom::squaredDistanceToSegment;

template <class V>
class SegmentTest : public ::testing::Test {};
using VecTypes = ::testing::Types<LmVec3F, LmVec3D>;
TYPED_TEST_SUITE(SegmentTest, VecTypes);

TYPED_TEST(SegmentTest, ParameterAndDistanceTable) {
  using V = TypeParam;
  struct Case {
    const char* name;
    V p, a, b;
    double t;
    double distSq;
  };
  const Case cases[] = {
      {"interior", V(1, 1, 0), V(0, 0, 0), V(2, 0, 0), 0.5, 1.0},
      {"beyond b", V(3, 1, 0), V(0, 0, 0), V(2, 0, 0), 1.5, 2.0},
      {"before a", V(-1, 0, 2), V(0, 0, 0), V(2, 0, 0), -0.5, 5.0},
      {"at a", V(0, 0, 0), V(0, 0, 0), V(2, 0, 0), 0.0, 0.0},
      // ends 0.005 apart (squared length 2.5e-5 < 1e-4): a point segment at a
      {"short segment", V(0.0025f, 1, 0), V(0, 0, 0), V(0.005f, 0, 0), 0.0, 1.0 + 0.0025 * 0.0025},
      {"zero length", V(1, 2, 2), V(0, 0, 0), V(0, 0, 0), 0.0, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(segmentParameter(c.p, c.a, c.b), c.t, 1e-7);
    EXPECT_NEAR(double(squaredDistanceToSegment(c.p, c.a, c.b)), c.distSq, 1e-6);
  }
}

TYPED_TEST(SegmentTest, InterpolateAndPointDistances) {
  using V = TypeParam;
  const V q = interpolatePoint(0.25, V(0, 4, 8), V(4, 0, 8));
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 3);
  EXPECT_EQ(q[2], 8);
  EXPECT_EQ(pointDistSq(V(1, 2, 3), V(4, 6, 3)), 25);
  EXPECT_EQ(pointDistance(V(1, 2, 3), V(4, 6, 3)), 5);
}

// Points along a segment, widened to double as a caller keeps them: each coordinate
// is the float nearest to a (1 - t) + b t. Optimised builds once kept two of the three
// unrounded (the vectoriser folded the narrowing of x and y away).
__attribute__((noinline)) std::vector<double> pointsAlong(const LmVec3F& a, const LmVec3F& b, long k) {
  std::vector<double> out;
  for (long m = 1; m < k; ++m) {
    const LmVec3F q = interpolatePoint(double(m) / double(k), a, b);
    const LmVec3D d(static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2]));
    out.insert(out.end(), {d[0], d[1], d[2]});
  }
  return out;
}

TEST(GeomFunctionsTest, InterpolatedFloatPointsAreRoundedInEveryBuild) {
  const LmVec3F a(0.1f, 0.3f, 1.7f), b(5.3f, 2.9f, -3.1f);
  const std::vector<double> pts = pointsAlong(a, b, 997);
  ASSERT_EQ(pts.size(), 996u * 3);
  for (size_t i = 0; i < pts.size(); ++i) {
    const double t = double(i / 3 + 1) / 997.0;
    const int k = int(i % 3);
    const float expected = float(double(a[k]) * (1.0 - t) + double(b[k]) * t);
    ASSERT_EQ(pts[i], double(expected)) << "point " << i / 3 << " axis " << k;
  }
  // Two pinned values, so that the check above cannot agree with a build that drops
  // the rounding in both places.
  EXPECT_EQ(pts[0], double(0x1.aef69ap-4f));
  EXPECT_EQ(pts[3 * 500 + 1], double(0x1.9b44dep+0f));
}

TEST(GeomFunctionsTest, PointSegmentDistanceIsTheRootOfTheSquare) {
  EXPECT_FLOAT_EQ(pointSegmentDistance(LmVec3F(3, 4, 0), LmVec3F(0, 0, 0), LmVec3F(0, 0, 0)), 5.0f);
  EXPECT_FLOAT_EQ(pointSegmentDistance(LmVec3F(1, 3, 0), LmVec3F(0, 0, 0), LmVec3F(2, 0, 0)), 3.0f);
}

// Squared distance of two segments by dense sampling of one and exact projection
// onto the other, in long double.
long double sampledSegmentDistSq(const LmVec3F& p0, const LmVec3F& p1, const LmVec3F& q0, const LmVec3F& q1) {
  long double best = std::numeric_limits<long double>::max();
  const int kSteps = 4000;
  for (int i = 0; i <= kSteps; ++i) {
    const long double s = (long double)i / kSteps;
    long double x[3], v[3], w[3];
    for (int a = 0; a < 3; ++a) {
      x[a] = p0[a] + (p1[a] - (long double)p0[a]) * s;
      v[a] = (long double)q1[a] - q0[a];
      w[a] = x[a] - q0[a];
    }
    const long double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    long double t = vv > 0 ? (w[0] * v[0] + w[1] * v[1] + w[2] * v[2]) / vv : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    long double d = 0;
    for (int a = 0; a < 3; ++a) {
      const long double e = x[a] - (q0[a] + v[a] * t);
      d += e * e;
    }
    best = d < best ? d : best;
  }
  return best;
}

TEST(GeomFunctionsTest, SegmentSegmentClosestTable) {
  struct Case {
    const char* name;
    LmVec3F p0, p1, q0, q1;
    double distSq, s, t;
  };
  const Case cases[] = {
      {"crossing", {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, 0.0, 0.5, 0.5},
      {"skew", {0, 0, 0}, {2, 0, 0}, {1, -1, 3}, {1, 1, 3}, 9.0, 0.5, 0.5},
      // parallel: s = 0, t = the clamped projection of p0 onto the second segment
      {"parallel overlapping", {1, 0, 0}, {3, 0, 0}, {0, 2, 0}, {4, 2, 0}, 4.0, 0.0, 0.25},
      {"parallel apart", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, 2.0, 1.0, 0.0},
      {"collinear apart", {0, 0, 0}, {1, 0, 0}, {-3, 0, 0}, {-2, 0, 0}, 4.0, 0.0, 1.0},
      {"end to end", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 5, 0}, 0.0, 1.0, 0.0},
      {"first is a point", {1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, 1.0, 0.0, 0.5},
      {"second is a point", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 1, 0}, 1.0, 0.5, 0.0},
      {"both points", {0, 0, 0}, {0, 0, 0}, {0, 3, 4}, {0, 3, 4}, 25.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmVec3F c1(9, 9, 9), c2(9, 9, 9);
    double s = -1, t = -1;
    const float d = segmentSegmentClosest(c.p0, c.p1, c.q0, c.q1, c1, c2, s, t);
    EXPECT_NEAR(d, c.distSq, 1e-6);
    EXPECT_NEAR(s, c.s, 1e-9);
    EXPECT_NEAR(t, c.t, 1e-9);
    EXPECT_FALSE(std::isnan(c1[0]) || std::isnan(c2[0]));
    const LmVec3F e1 = interpolatePoint(s, c.p0, c.p1), e2 = interpolatePoint(t, c.q0, c.q1);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(c1[a], e1[a]);
      EXPECT_EQ(c2[a], e2[a]);
    }
    EXPECT_NEAR(d, double(sampledSegmentDistSq(c.p0, c.p1, c.q0, c.q1)), 1e-5);
  }
}

TEST(GeomFunctionsTest, SegmentSegmentClosestAgreesWithSamplingOnRandomSegments) {
  const unsigned seed = 11;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2, 2);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    const LmVec3F p0(u(rng), u(rng), u(rng)), p1(u(rng), u(rng), u(rng)), q0(u(rng), u(rng), u(rng)),
        q1(u(rng), u(rng), u(rng));
    LmVec3F c1, c2;
    double s, t;
    const float d = segmentSegmentClosest(p0, p1, q0, q1, c1, c2, s, t);
    const long double ref = sampledSegmentDistSq(p0, p1, q0, q1);
    // Sampling only overestimates; its step is 1/4000 of a segment of length <= 7.
    EXPECT_LE(double(d), double(ref) + 1e-5);
    EXPECT_GE(double(d), double(ref) - 0.01);
    EXPECT_TRUE(s >= 0 && s <= 1 && t >= 0 && t <= 1);
  }
}

TEST(GeomFunctionsTest, LineTriangleTable) {
  const LmVec3F a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
  const LmVec3F kSentinel(-77, -77, -77);
  struct Case {
    const char* name;
    LmVec3F origin, dir;
    bool hit;
    bool written;
    LmVec3F point;
    double r;
  };
  const Case cases[] = {
      {"interior", {1, 1, 5}, {0, 0, -1}, true, true, {1, 1, 0}, 5},
      {"behind the origin", {1, 1, -2}, {0, 0, -1}, true, true, {1, 1, 0}, -2},
      {"through a corner", {4, 0, 3}, {0, 0, 1}, true, true, {4, 0, 0}, -3},
      {"through an edge", {2, 0, 1}, {0, 0, -2}, true, true, {2, 0, 0}, 0.5},
      {"through the hypotenuse", {2, 2, 1}, {0, 0, -1}, true, true, {2, 2, 0}, 1},
      {"oblique", {0, 0, 2}, {1, 1, -2}, true, true, {1, 1, 0}, 1},
      {"outside the triangle", {3, 3, 1}, {0, 0, -1}, false, true, {3, 3, 0}, 1},
      {"outside past an edge", {-0.5f, 1, 1}, {0, 0, -1}, false, true, {-0.5f, 1, 0}, 1},
      {"in the triangle's plane", {-1, 1, 0}, {1, 0, 0}, false, false, {}, 0},
      {"parallel above", {1, 1, 1}, {1, 1, 0}, false, false, {}, 0},
      {"NaN direction", {1, 1, 1}, {0, 0, std::numeric_limits<float>::quiet_NaN()}, false, false, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LmVec3F hit = kSentinel;
    double r = -777;
    EXPECT_EQ(lineTriangleIntersect(k.origin, k.dir, a, b, c, hit, r), k.hit);
    if (!k.written) {
      EXPECT_EQ(hit[0], kSentinel[0]);
      EXPECT_EQ(r, -777);
      continue;
    }
    EXPECT_DOUBLE_EQ(r, k.r);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(hit[i], k.point[i]);
  }
}

TEST(GeomFunctionsTest, DegenerateTrianglesNeverHit) {
  const LmVec3F kSentinel(-77, -77, -77);
  struct Case {
    const char* name;
    LmVec3F a, b, c;
  };
  const Case cases[] = {
      {"collinear", {0, 0, 0}, {1, 1, 0}, {2, 2, 0}},
      {"coincident", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      {"tiny", {0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LmVec3F hit = kSentinel;
    double r = -777;
    EXPECT_FALSE(lineTriangleIntersect(LmVec3F(0.5f, 0.5f, 1), LmVec3F(0, 0, -1), k.a, k.b, k.c, hit, r));
    EXPECT_EQ(hit[0], kSentinel[0]);
  }
  // A sliver that passes the normal test but whose barycentric denominator cancels
  // in float: the answer may be either, but never comes from a NaN.
  LmVec3F hit;
  double r = 0;
  const bool got = lineTriangleIntersect(LmVec3F(1e6f, 1, 1), LmVec3F(0, 0, -1), LmVec3F(0, 0, 0),
                                         LmVec3F(1e7f, 0.5f, 0), LmVec3F(2e7f, 1.0f, 0.001f), hit, r);
  if (got) {
    EXPECT_FALSE(std::isnan(hit[0]) || std::isnan(r));
  }
}

}  // namespace
