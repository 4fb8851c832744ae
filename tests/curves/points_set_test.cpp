// Point sets on chained curves: recognition of arcs and lines, general runs, equal
// steps, the start point on closed curves, placement and refused requests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "curves/points_set_core.h"
#include "support/curve_fixtures.h"

namespace {

using Seg = ApiApproxPointsSet::segment;
constexpr int L = ApiApproxPointsSet::LINE, A = ApiApproxPointsSet::ARC, G = ApiApproxPointsSet::GENERAL;

Seg seg(int type, int first, int last) {
  Seg s;
  s.type = type;
  s.first = first;
  s.last = last;
  return s;
}

ApiApproxPointsSetCreationData recognition() {
  ApiApproxPointsSetCreationData d;
  d.setRecognize(true);
  d.setMaxStep(1000.0);
  d.setMaxDeviation(0.01);
  d.setMinSegLength(1.0);
  d.setArcTolerance(0.01);
  return d;
}

ApiApproxPointsSetCreationData general(double maxStep, double maxDev) {
  ApiApproxPointsSetCreationData d;
  d.setMaxStep(maxStep);
  d.setMaxDeviation(maxDev);
  return d;
}

struct SetRun {
  std::vector<LmVec3F> pts;
  std::vector<int> chain;
  ApiApproxPointsSet out;
  bool ok = false;
  std::vector<nuvo::curves::PointRun> runs;

  SetRun(std::vector<LmVec3F> p, const ApiApproxPointsSetCreationData& d, const LmTran3D& placement = LmTran3D::unit())
      : pts(std::move(p)), chain(curve_fixtures::iotaChain(pts.size())) {
    nuvo::curves::PointsSetBuilder b(chain, pts, placement, d, out);
    ok = b.run();
    runs = b.runs();
  }
  // Output point i equals vertex k of the (possibly rearranged) chain.
  bool pointIsVertex(int i, size_t k) const {
    const LmVec3F& v = pts[size_t(chain[k])];
    const LmVec3D& p = out.point(i);
    return std::fabs(p[0] - v[0]) < 1e-5 && std::fabs(p[1] - v[1]) < 1e-5 && std::fabs(p[2] - v[2]) < 1e-5;
  }
};

// Consecutive segments share their boundary point; an arc spans three points.
void expectWellFormed(const ApiApproxPointsSet& s) {
  for (int k = 0; k < s.nSegments(); ++k) {
    const Seg& g = s.getSegment(k);
    EXPECT_LE(g.first, g.last);
    EXPECT_LT(g.last, s.nPoints());
    if (g.type == A) {
      EXPECT_EQ(g.last - g.first, 2);
    }
    EXPECT_EQ(g.first, k == 0 ? 0 : s.getSegment(k - 1).last);
  }
  if (s.nSegments() > 0) {
    EXPECT_EQ(s.getSegment(s.nSegments() - 1).last, s.nPoints() - 1);
  }
}

std::vector<LmVec3F> join(std::vector<LmVec3F> a, const std::vector<LmVec3F>& b) {
  a.insert(a.end(), b.begin() + 1, b.end());
  return a;
}

std::vector<LmVec3F> straight(LmVec3F from, LmVec3F to, int segments) {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= segments; ++i) {
    const float t = float(i) / float(segments);
    p.emplace_back(from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t, from[2] + (to[2] - from[2]) * t);
  }
  return p;
}

TEST(PointsSet, RecognitionSegmentTypes) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> pts;
    std::vector<Seg> segments;
  };
  // Four vertices on a circle (3 segments) then a straight part of 10.
  const std::vector<LmVec3F> fourThenLine =
      join(curve_fixtures::arcPoints(50, M_PI / 2, M_PI / 2 - 0.3, 3, LmVec3F(0, -50, 0)),
           straight(curve_fixtures::arcPoints(50, M_PI / 2 - 0.3, 0, 1, LmVec3F(0, -50, 0))[0], LmVec3F(20, 20, 0), 5));
  // Vertices on a circle of radius 20000: nearly collinear, taken as a line.
  const std::vector<LmVec3F> flat = curve_fixtures::arcPoints(20000, -0.000075, 0.000075, 8, LmVec3F(-20000, 0, 0));
  // A line of 0.5 between two arcs: too short, a general run spans it.
  const std::vector<LmVec3F> arcA = curve_fixtures::arcPoints(10, M_PI, M_PI / 2, 8, LmVec3F(10, 0, 0));
  const std::vector<LmVec3F> arcB = curve_fixtures::arcPoints(10, M_PI / 2, 0, 8, LmVec3F(10.5f, 0, 0));
  const std::vector<LmVec3F> shortGap = join(join(arcA, straight(arcA.back(), arcB.front(), 1)), arcB);
  const std::vector<LmVec3F> offMiddle = {LmVec3F(0, 0, 0), LmVec3F(5, 2e-4f, 0), LmVec3F(10, 0, 0)};
  const std::vector<Case> cases = {
      {"an arc of 32 segments is one arc", curve_fixtures::arc32(), {seg(A, 0, 2)}},
      {"a full circle of 36 segments is two arcs", curve_fixtures::fullCircle(36), {seg(A, 0, 2), seg(A, 2, 4)}},
      {"a full circle of 7 segments is two arcs", curve_fixtures::fullCircle(7), {seg(A, 0, 2), seg(A, 2, 4)}},
      {"a line with a kink is two lines", curve_fixtures::lineWithKink(), {seg(L, 0, 1), seg(L, 1, 2)}},
      {"four circle vertices: no arc; the straight part a line", fourThenLine,
       {seg(L, 0, 1), seg(L, 1, 2), seg(L, 2, 3), seg(L, 3, 4)}},
      {"radius 20000 is a line", flat, {seg(L, 0, 1)}},
      {"a short line between two arcs becomes a general run", shortGap,
       {seg(A, 0, 2), seg(G, 2, 3), seg(A, 3, 5)}},
      {"a middle vertex 2e-4 off ends the line there", offMiddle, {seg(L, 0, 1), seg(L, 1, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetRun r(c.pts, recognition());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out.segments(), c.segments);
    expectWellFormed(r.out);
  }
}

TEST(PointsSet, FullCirclePointsAreQuarterVertices) {
  const SetRun r(curve_fixtures::fullCircle(36), recognition());
  ASSERT_EQ(r.out.nPoints(), 5);
  const size_t expected[] = {0, 9, 18, 27, 36};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.pointIsVertex(i, expected[i])) << i;
}

TEST(PointsSet, SixSegmentCircleIsNoArc) {
  const SetRun r(curve_fixtures::fullCircle(6), recognition());
  ASSERT_TRUE(r.ok);
  for (const Seg& s : r.out.segments()) EXPECT_NE(s.type, A);
  expectWellFormed(r.out);
}

TEST(PointsSet, ArcRunEndingAtTheLastVertexWithALargeRadius) {
  // A line of 30 then, after a corner, an arc of radius 3000 in 9 segments that
  // ends the curve: its run reaches the last vertex with 10 vertices, where the
  // large-radius refit would ask for the vertex past the end.
  const std::vector<LmVec3F> pts =
      join(straight(LmVec3F(0, 0, 0), LmVec3F(30, 0, 0), 30),
           curve_fixtures::arcPoints(3000, M_PI, M_PI - 0.018, 9, LmVec3F(3030, 0, 0)));
  const SetRun r(pts, recognition());
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(r.runs.empty());
  bool arcAtEnd = false;
  for (const auto& run : r.runs) arcAtEnd |= run.type == A && run.first == 30 && run.last == 39;
  EXPECT_TRUE(arcAtEnd);
  expectWellFormed(r.out);
}

TEST(PointsSet, GeneralRuns) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> pts;
    double maxStep, maxDev;
    std::vector<double> xs;  // expected x of every output point (all on y = 0)
  };
  std::vector<LmVec3F> wobbly = straight(LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), 10);
  wobbly[5][1] = 0.004f;
  const std::vector<Case> cases = {
      {"chord within maxStep and maxDeviation: first and last vertex", wobbly, 20, 0.01, {0, 10}},
      {"a vertex beyond maxDeviation is kept", wobbly, 20, 0.001, {0, 4, 5, 6, 10}},
      {"maxStep limits the chord", straight(LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), 10), 4, 0.01, {0, 4, 8, 10}},
      {"an edge of 10 with maxStep 3 is cut into 4", straight(LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), 1), 3, 0.01,
       {0, 2.5, 5, 7.5, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetRun r(c.pts, general(c.maxStep, c.maxDev));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.nPoints(), int(c.xs.size()));
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_NEAR(r.out.point(int(i))[0], c.xs[i], 1e-5);
    EXPECT_EQ(r.out.segments(), std::vector<Seg>{seg(G, 0, int(c.xs.size()) - 1)});
  }
}

TEST(PointsSet, LongStraightRunMatchesEveryInnerVertexCheck) {
  // A dense straight run with float noise and one bump near the end: the chord
  // walk must stop exactly where checking every inner vertex stops.
  std::vector<LmVec3F> pts = straight(LmVec3F(100, 200, 0), LmVec3F(600, 700, 0), 5000);
  pts[3750][2] = 0.02f;
  const SetRun r(pts, general(1e6, 0.01));
  ASSERT_TRUE(r.ok);
  // The chord from vertex 0 passes the bump within 0.01 while it is short enough:
  // find by brute force where the first chord fails.
  size_t expectKept = 0;
  for (size_t i = 2; i < pts.size(); ++i) {
    bool ok = true;
    for (size_t k = 1; k < i && ok; ++k) {
      const LmVec3F ab = pts[i] - pts[0];
      const double t = std::max(0.0, std::min(1.0, double((pts[k] - pts[0]).dot(ab)) / double(ab.dot(ab))));
      const LmVec3F c(float(pts[0][0] + ab[0] * t), float(pts[0][1] + ab[1] * t), float(pts[0][2] + ab[2] * t));
      ok = (c - pts[k]).norm() <= 0.01f;
    }
    if (!ok) {
      expectKept = i - 1;
      break;
    }
  }
  ASSERT_GT(expectKept, 2000u);
  ASSERT_GE(r.out.nPoints(), 2);
  EXPECT_TRUE(r.pointIsVertex(1, expectKept));
}

TEST(PointsSet, EqualDistances) {
  const std::vector<LmVec3F> line = straight(LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), 7);
  struct Case {
    const char* name;
    double start, end, step;
    bool ok;
    std::vector<double> xs;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"start 1, end 1, step 3: n = 2", 1, 1, 3, true, {1, 5, 9}},
      {"step 9 leaves less than one step", 1, 1, 9, false, {}},
      {"step 0 is refused", 1, 1, 0, false, {}},
      {"negative step is refused", 1, 1, -2, false, {}},
      {"NaN step is refused", 1, 1, nan, false, {}},
      {"NaN start distance is refused", nan, 1, 3, false, {}},
      {"a step asking for more than the point bound is refused", 0, 0, 1e-9, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiApproxPointsSetCreationData d;
    d.setUseEqualDist(true);
    d.setStartDistance(c.start);
    d.setEndDistance(c.end);
    d.setMaxStep(c.step);
    const SetRun r(line, d);
    EXPECT_EQ(r.ok, c.ok);
    ASSERT_EQ(r.out.nPoints(), int(c.xs.size()));
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_NEAR(r.out.point(int(i))[0], c.xs[i], 1e-5);
    if (c.ok) {
      EXPECT_EQ(r.out.segments(), std::vector<Seg>{seg(G, 0, int(c.xs.size()) - 1)});
    }
  }
}

// Points between vertices (an edge cut by maxStep, equal steps) are computed in double
// and stored as floats. The exact floats are pinned, so every build type (optimised,
// sanitised) must give the same bits; a build that kept the double values would
// also fail the representability check.
TEST(PointsSet, InterpolatedPointsAreTheSameFloatsInEveryBuild) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> pts;
    ApiApproxPointsSetCreationData data;
    std::vector<LmVec3F> expected;
  };
  ApiApproxPointsSetCreationData equal;
  equal.setUseEqualDist(true);
  equal.setStartDistance(0.37);
  equal.setEndDistance(0.11);
  equal.setMaxStep(0.83);
  const std::vector<Case> cases = {
      {"an edge cut by maxStep",
       {{0.1f, 0.2f, 0.3f}, {10.7f, -3.3f, 5.9f}},
       general(1.7, 0.01),
       {
         {0x1.99999ap-4f, 0x1.99999ap-3f, 0x1.333334p-2f},
         {0x1.6cccccp+0f, -0x1.e66666p-3f, 0x1p+0f},
         {0x1.6p+1f, -0x1.59999ap-1f, 0x1.b33334p+0f},
         {0x1.04ccccp+2f, -0x1.1cccccp+0f, 0x1.333334p+1f},
         {0x1.59999ap+2f, -0x1.8cccccp+0f, 0x1.8ccccep+1f},
         {0x1.ae6666p+2f, -0x1.fcccccp+0f, 0x1.e66666p+1f},
         {0x1.01999ap+3f, -0x1.366666p+1f, 0x1.2p+2f},
         {0x1.2cp+3f, -0x1.6e6666p+1f, 0x1.4ccccep+2f},
         {0x1.566666p+3f, -0x1.a66666p+1f, 0x1.79999ap+2f},
       }},
      {"equal steps over two edges",
       {{0.1f, 0.2f, 0.3f}, {4.9f, 1.3f, -2.2f}, {9.1f, -0.7f, 3.3f}},
       equal,
       {
         {0x1.afb372p-2f, 0x1.1843cap-2f, 0x1.0f60d2p-3f},
         {0x1.2e8d5ap+0f, 0x1.caac3cp-2f, -0x1.0dc89ep-2f},
         {0x1.f12dd8p+0f, 0x1.3e8a58p-1f, -0x1.51a0d2p-1f},
         {0x1.59e72cp+1f, 0x1.97be92p-1f, -0x1.0e2eacp+0f},
         {0x1.bb376ap+1f, 0x1.f0f2cap-1f, -0x1.738cecp+0f},
         {0x1.0e43d4p+2f, 0x1.251382p+0f, -0x1.d8eb2ep+0f},
         {0x1.3d2b84p+2f, 0x1.460002p+0f, -0x1.104004p+1f},
         {0x1.5dcf88p+2f, 0x1.07d3ccp+0f, -0x1.758672p+0f},
         {0x1.7e738ap+2f, 0x1.934f2ap-1f, -0x1.9519bap-1f},
         {0x1.9f178ep+2f, 0x1.16f6bep-1f, -0x1.f93474p-4f},
         {0x1.bfbb9p+2f, 0x1.353ca4p-2f, 0x1.16cc9cp-1f},
         {0x1.e05f94p+2f, 0x1.e45e52p-5f, 0x1.365fe4p+0f},
         {0x1.0081ccp+3f, -0x1.784a1ep-3f, 0x1.e1597ap+0f},
         {0x1.10d3ccp+3f, -0x1.b4d5e8p-2f, 0x1.462988p+1f},
         {0x1.2125cep+3f, -0x1.56c36p-1f, 0x1.9ba652p+1f},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetRun r(c.pts, c.data);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.nPoints(), int(c.expected.size()));
    for (int i = 0; i < r.out.nPoints(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const double v = r.out.point(i)[k];
        EXPECT_EQ(v, double(float(v))) << "point " << i << " axis " << k << " is not a float";
        EXPECT_EQ(v, double(c.expected[size_t(i)][k])) << "point " << i << " axis " << k;
      }
    }
  }
}

TEST(PointsSet, RefusedRequests) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<LmVec3F> pts;
    ApiApproxPointsSetCreationData data;
  };
  ApiApproxPointsSetCreationData zeroDev = general(5, 0);
  ApiApproxPointsSetCreationData nanStep = general(nan, 0.1);
  ApiApproxPointsSetCreationData tinyStep = general(1e-7, 0.1);
  ApiApproxPointsSetCreationData zeroArcTol = recognition();
  zeroArcTol.setArcTolerance(0);
  ApiApproxPointsSetCreationData recTinyStep = recognition();
  recTinyStep.setMaxStep(1e-7);
  const std::vector<LmVec3F> line = straight(LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), 2);
  const std::vector<Case> cases = {
      {"general, maxDeviation 0", line, zeroDev},
      {"general, NaN maxStep", line, nanStep},
      {"general, a step that would emit 1e8 points", line, tinyStep},
      {"recognition, arcTolerance 0", line, zeroArcTol},
      {"recognition, a step that would emit 1e8 points", line, recTinyStep},
      {"one-point chain", {LmVec3F(1, 2, 3)}, general(5, 0.1)},
      {"empty chain", {}, general(5, 0.1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetRun r(c.pts, c.data);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out.nPoints(), 0);
    EXPECT_EQ(r.out.nSegments(), 0);
  }
}

TEST(PointsSet, StartPointOnAClosedCurve) {
  // Square of side 25 in 10 segments; vertex 5 = (25,25), segment 5 runs to
  // (16.67,25), segment 4 comes up from (25,12.5).
  const float justBelow25 = std::nextafter(25.0f, 0.0f);
  const int N = -1;  // the inserted vertex
  struct Case {
    const char* name;
    LmVec3D start, via;
    std::vector<int> chain;  // vertex numbers of the original chain, N for the new one
  };
  const std::vector<Case> cases = {
      {"inside segment 5, via ahead", {21.0 + 2.0 / 3.0, 25, 0}, {10, 25, 0}, {N, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, N}},
      {"inside segment 5, via behind", {21.0 + 2.0 / 3.0, 25, 0}, {25, 10, 0}, {N, 5, 4, 3, 2, 1, 10, 9, 8, 7, 6, N}},
      {"at vertex 0, via ahead: unchanged", {0, 0, 0}, {5, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"at vertex 0, via behind", {0, 0, 0}, {0, 5, 0}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 10}},
      {"just past vertex 5, via ahead: starts at vertex 5", {justBelow25, 25, 0}, {10, 25, 0},
       {5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5}},
      {"just before vertex 5, via behind: starts at vertex 5", {25, justBelow25, 0}, {25, 10, 0},
       {5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 5}},
      {"start and via equal: ignored", {10, 25, 0}, {10, 25, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiApproxPointsSetCreationData d = general(1000, 1e-3);
    d.setStartPoint(c.start);
    d.setViaPoint(c.via);
    const SetRun r(curve_fixtures::closedSquare100(), d);
    ASSERT_TRUE(r.ok);
    std::vector<int> expected;
    for (int v : c.chain) expected.push_back(v == N ? 11 : v);
    EXPECT_EQ(r.chain, expected);
    // The point set begins (and ends) at the start point, when one is taken.
    if (expected.front() != 0) {
      EXPECT_NEAR(r.out.point(0)[0], c.start[0], 1e-5);
      EXPECT_NEAR(r.out.point(0)[1], c.start[1], 1e-5);
      EXPECT_NEAR(r.out.point(r.out.nPoints() - 1)[0], c.start[0], 1e-5);
    }
  }
  // An open curve ignores the start point.
  ApiApproxPointsSetCreationData d = general(1000, 1e-3);
  d.setStartPoint({30, 0, 0});
  d.setViaPoint({40, 0, 0});
  const SetRun open(curve_fixtures::openL100(), d);
  EXPECT_EQ(open.chain, curve_fixtures::iotaChain(11));
}

TEST(PointsSet, StartPointInsideAnArcMovesOntoTheCircle) {
  // Circle of radius 50 in 36 segments; a start point on the chord of segment 3 lies
  // inside the circle; the new vertex is pushed out onto the circle, and the
  // recognised arcs begin there.
  const std::vector<LmVec3F> circle = curve_fixtures::fullCircle(36);
  const LmVec3F mid = (circle[3] + circle[4]) * 0.5f;
  ApiApproxPointsSetCreationData d = recognition();
  d.setStartPoint(LmVec3D(mid));
  d.setViaPoint(LmVec3D(circle[6]));
  const SetRun r(circle, d);
  ASSERT_TRUE(r.ok);
  const LmVec3D p0 = r.out.point(0);
  EXPECT_NEAR(std::sqrt(p0[0] * p0[0] + p0[1] * p0[1]), 50.0, 1e-3);
  for (const Seg& s : r.out.segments()) EXPECT_EQ(s.type, A);
  expectWellFormed(r.out);
}

// The typical request: a closed slot profile, recognition on, a start point on
// the first line and the via point ahead, emitted in a placement frame.
TEST(PointsSet, TypicalRequestSlotProfileInAPlacement) {
  ApiApproxPointsSetCreationData d = recognition();
  d.setStartPoint({15, -10, 0});
  d.setViaPoint({25, -10, 0});
  const SetRun local(curve_fixtures::slotProfile(), d);
  ASSERT_TRUE(local.ok);
  // Line from the start point to the first arc, the arc (half circle), the top line,
  // the other half circle, and the line back to the start point.
  const std::vector<Seg> expected = {seg(L, 0, 1), seg(A, 1, 3), seg(L, 3, 4), seg(A, 4, 6), seg(L, 6, 7)};
  EXPECT_EQ(local.out.segments(), expected);
  expectWellFormed(local.out);
  EXPECT_NEAR(local.out.point(0)[0], 15, 1e-5);
  EXPECT_NEAR(local.out.point(7)[0], 15, 1e-5);
  EXPECT_NEAR(local.out.point(2)[0], 50, 1e-4);  // the right arc's middle point
  EXPECT_NEAR(local.out.point(2)[1], 0, 1e-4);

  // The same request in a rotated and moved frame: the start and via points are
  // given in that frame, and every point comes out placed once.
  LmTran3D placement;
  placement.setRotationRPY(LmVec3D(0.3, -0.2, 1.1));
  placement(0, 3) = 100;
  placement(1, 3) = -50;
  placement(2, 3) = 7;
  ApiApproxPointsSetCreationData dp = d;
  dp.setStartPoint(placement.transform(d.startPoint()));
  dp.setViaPoint(placement.transform(d.viaPoint()));
  const SetRun placed(curve_fixtures::slotProfile(), dp, placement);
  ASSERT_TRUE(placed.ok);
  EXPECT_EQ(placed.out.segments(), expected);
  ASSERT_EQ(placed.out.nPoints(), local.out.nPoints());
  for (int i = 0; i < local.out.nPoints(); ++i) {
    const LmVec3D q = placement.transform(local.out.point(i));
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(placed.out.point(i)[size_t(a)], q[size_t(a)], 1e-4) << i;
  }
}

}  // namespace
