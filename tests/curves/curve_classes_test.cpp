// The exported curve classes over polyline shapes from the test scene builder:
// kinds, chaining through the shape approximation arrays, lengths, closure, the
// line test, evaluation with a placement, and point sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsAlgPointsSetOnCurve.h>
#include <NuVoUtilsCurveEvaluate.h>
#include <NuVoUtilsCurveEvaluateByDistance.h>
#include <NuVoUtilsCurveIsLine.h>
#include <NuVoUtilsCurveLength.h>
#include <NuVoUtilsCurveLengthToPoint.h>
#include <NuVoUtilsIsClosedCurve.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "curves/NuVoUtilsPolylineChainer.h"
#include "support/curve_fixtures.h"

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;

MeshSpec specOf(const curve_fixtures::PolylineShape& s) {
  MeshSpec m;
  for (size_t p = 0; p < s.starts.size(); ++p) {
    const int b = s.starts[p];
    const int e = p + 1 < s.starts.size() ? s.starts[p + 1] : int(s.indices.size());
    m.prims.emplace_back(s.indices.begin() + b, s.indices.begin() + e);
  }
  for (const LmVec3F& v : s.points) m.xyz.insert(m.xyz.end(), {v[0], v[1], v[2]});
  return m;
}

Jt::SharedPtr<JtPolylineSet> polylines(const curve_fixtures::PolylineShape& s) {
  return SceneBuilder::polylineSet(specOf(s));
}

Jt::SharedPtr<JtPolylineSet> scrambledSegments(const std::vector<LmVec3F>& pts, uint32_t seed = 7) {
  return polylines(curve_fixtures::scrambled(curve_fixtures::segmentsOf(pts), seed));
}

class CurveClassesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(CurveClassesTest, ChainerKindsAndOutputs) {
  auto square = polylines(curve_fixtures::closedSquareScrambled());
  ASSERT_TRUE(square);
  std::vector<int> chain;
  std::vector<LmVec3F> points;
  EXPECT_TRUE(NuVoUtilsPolylineChainer(square.get(), &chain, &points).execute());
  EXPECT_EQ(chain, (std::vector<int>{2, 1, 0, 3, 2}));
  EXPECT_EQ(points.size(), 4u);

  auto strip = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  auto group = SceneBuilder::group();
  for (JtNode* n : {static_cast<JtNode*>(nullptr), static_cast<JtNode*>(strip.get()), static_cast<JtNode*>(group.get())}) {
    std::vector<int> c{7};
    std::vector<LmVec3F> p{LmVec3F(1, 1, 1)};
    EXPECT_FALSE(NuVoUtilsPolylineChainer(n, &c, &p).execute());
    EXPECT_FALSE(NuVoUtilsPolylineChainer(n, &c, &p).executeFrom(0));
    EXPECT_EQ(c, std::vector<int>{7});
    EXPECT_EQ(p.size(), 1u);
  }
  std::vector<int> c{7};
  std::vector<LmVec3F> p;
  EXPECT_FALSE(NuVoUtilsPolylineChainer(square.get(), &c, &p).executeFrom(4));
  EXPECT_EQ(c, std::vector<int>{7});
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(NuVoUtilsPolylineChainer(square.get(), &c, &p).executeFrom(2));
  EXPECT_EQ(c, (std::vector<int>{7, 2, 3, 0, 1, 2}));
}

TEST_F(CurveClassesTest, LengthAndClosure) {
  curve_fixtures::PolylineShape apart;  // two pieces of length 5, 20 apart end to start
  apart.addPolyline({apart.addPoint(0, 0), apart.addPoint(5, 0)});
  apart.addPolyline({apart.addPoint(25, 0), apart.addPoint(30, 0)});
  auto nearlyClosed = [](float gap) {
    curve_fixtures::PolylineShape s = curve_fixtures::singlePolyline(curve_fixtures::squareLoop(10));
    s.points.back() = LmVec3F(gap, 0, 0);
    return s;
  };
  curve_fixtures::PolylineShape sameIndex = curve_fixtures::singlePolyline(curve_fixtures::squareLoop(10));
  sameIndex.indices.back() = 0;
  struct Case {
    const char* name;
    curve_fixtures::PolylineShape shape;
    double length;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"square of side 10 in mixed directions", curve_fixtures::closedSquareScrambled(), 40, true},
      {"two pieces: the gap counts", apart, 30, false},
      {"ends 0.009 apart are closed", nearlyClosed(0.009f), 40, true},
      {"ends 0.011 apart are not", nearlyClosed(0.011f), 40, false},
      {"the same index at both ends", sameIndex, 40, true},
      {"an open arc", curve_fixtures::segmentsOf(curve_fixtures::arc32()), 3200 * std::sin(M_PI / 128), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = polylines(c.shape);
    ASSERT_TRUE(shape);
    double len = -1;
    EXPECT_TRUE(NuVoUtilsCurveLength(shape.get()).execute(len));
    EXPECT_NEAR(len, c.length, 1e-3);
    bool closed = !c.closed;
    EXPECT_TRUE(NuVoUtilsIsClosedCurve(shape.get()).execute(closed));
    EXPECT_EQ(closed, c.closed);
  }
  auto strip = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  double len = -1;
  bool closed = true;
  EXPECT_FALSE(NuVoUtilsCurveLength(strip.get()).execute(len));
  EXPECT_FALSE(NuVoUtilsIsClosedCurve(strip.get()).execute(closed));
  EXPECT_EQ(len, 0.0);
  EXPECT_FALSE(closed);
}

TEST_F(CurveClassesTest, LineTest) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> pts;
    double tol;
    bool ok, isLine;
    LmVec3D end;
  };
  std::vector<LmVec3F> loop = {LmVec3F(0, 0, 0), LmVec3F(5, 0, 0), LmVec3F(10, 0, 0), LmVec3F(0.05f, 0, 0),
                               LmVec3F(0, 0, 0)};
  const std::vector<Case> cases = {
      {"within 0.1", {LmVec3F(0, 0, 0), LmVec3F(5, 0.05f, 0), LmVec3F(10, 0, 0)}, 0.1, true, true, {10, 0, 0}},
      {"not within 0.04", {LmVec3F(0, 0, 0), LmVec3F(5, 0.05f, 0), LmVec3F(10, 0, 0)}, 0.04, true, false, {}},
      {"a closed loop takes the last vertex farther than 0.1 back", loop, 0.01, true, true, {10, 0, 0}},
      {"one vertex", {LmVec3F(1, 2, 3), LmVec3F(1, 2, 3)}, 0.1, true, false, {}},
      {"a kink", curve_fixtures::lineWithKink(), 0.1, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = polylines(curve_fixtures::singlePolyline(c.pts));
    ASSERT_TRUE(shape);
    bool isLine = !c.isLine;
    LmLine3D line;
    line.setSegmentPoints(LmVec3D(7, 7, 7), LmVec3D(7, 7, 7));
    EXPECT_EQ(NuVoUtilsCurveIsLine(shape.get()).execute(c.tol, isLine, line), c.ok);
    EXPECT_EQ(isLine, c.isLine);
    if (c.isLine) {
      EXPECT_EQ(line.getStartPoint()[0], 0.0);
      EXPECT_NEAR(line.getEndPoint()[0], c.end[0], 1e-6);
    }
  }
  bool isLine = true;
  LmLine3D line;
  auto group = SceneBuilder::group();
  EXPECT_FALSE(NuVoUtilsCurveIsLine(group.get()).execute(0.1, isLine, line));
  EXPECT_FALSE(isLine);
  EXPECT_FALSE(NuVoUtilsCurveIsLine(nullptr).execute(0.1, isLine, line));
}

TEST_F(CurveClassesTest, EvaluatorsWithAPlacement) {
  // The open L of length 100, scrambled, placed 100 up in z and turned a quarter
  // about z: (x, y, z) -> (-y, x, z + 100). Queries are in the placed frame.
  auto shape = scrambledSegments(curve_fixtures::openL100());
  ASSERT_TRUE(shape);
  LmTran3D placement;
  placement.setRotationRPY(LmVec3D(0, 0, M_PI / 2));
  placement(2, 3) = 100;
  auto placed = [&](double x, double y) { return placement.transform(LmVec3D(x, y, 0)); };
  // The chain may run either way; direction points pin it.
  const LmVec3D d1 = placed(10, 0), d2 = placed(11, 0);

  LmVec3D p;
  ASSERT_TRUE(NuVoUtilsCurveEvaluate(shape.get(), placement, placed(5, 0), placed(60, 20), 0.25, d1, d2).execute(p));
  const LmVec3D e = placed(23.75, 0);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[size_t(a)], e[size_t(a)], 1e-4);

  ASSERT_TRUE(NuVoUtilsCurveEvaluateByDistance(shape.get(), placement, d1, d2, placed(30, 0), 50).execute(p));
  const LmVec3D f = placed(60, 20);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[size_t(a)], f[size_t(a)], 1e-4);
  p = LmVec3D(1, 2, 3);
  EXPECT_FALSE(NuVoUtilsCurveEvaluateByDistance(shape.get(), placement, d1, d2, placed(30, 0), 80).execute(p));
  EXPECT_EQ(p[0], 1.0);

  // No placement: lengths from the chain's first point, whichever end that is.
  double len = -1;
  ASSERT_TRUE(NuVoUtilsCurveLengthToPoint(shape.get(), LmVec3D(60, 10, 0)).execute(len));
  EXPECT_TRUE(std::fabs(len - 70) < 1e-4 || std::fabs(len - 30) < 1e-4) << len;
}

TEST_F(CurveClassesTest, EvaluatorsRefuseCurvesWithoutASegment) {
  curve_fixtures::PolylineShape onePoint;
  onePoint.addPolyline({onePoint.addPoint(1, 2, 3)});
  auto empty = SceneBuilder::polylineSet(MeshSpec{});
  auto single = polylines(onePoint);
  auto strip = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  for (JtNode* n : {static_cast<JtNode*>(empty.get()), static_cast<JtNode*>(single.get()),
                    static_cast<JtNode*>(strip.get()), static_cast<JtNode*>(nullptr)}) {
    LmVec3D p(4, 5, 6);
    EXPECT_FALSE(NuVoUtilsCurveEvaluate(n, LmTran3D::unit(), {}, {1, 0, 0}, 0.5, {}, {1, 0, 0}).execute(p));
    EXPECT_FALSE(NuVoUtilsCurveEvaluateByDistance(n, LmTran3D::unit(), {}, {1, 0, 0}, {}, 1).execute(p));
    EXPECT_EQ(p[0], 4.0);
    double len = -1;
    EXPECT_FALSE(NuVoUtilsCurveLengthToPoint(n, {}).execute(len));
    EXPECT_EQ(len, 0.0);
    ApiApproxPointsSetCreationData d;
    ApiApproxPointsSet out;
    out.addPoint(LmVec3D(1, 1, 1));
    EXPECT_FALSE(NuVoUtilsAlgPointsSetOnCurve(n, LmTran3D::unit(), d, out).execute());
    EXPECT_EQ(out.nPoints(), 0);
  }
}

TEST_F(CurveClassesTest, PointSetOfAScrambledCurve) {
  // The typical request over a shape: a full circle given as scrambled segments,
  // recognition on, a frame moved up by 5.
  auto shape = scrambledSegments(curve_fixtures::fullCircle(36), 3);
  ASSERT_TRUE(shape);
  LmTran3D placement;
  placement(2, 3) = 5;
  ApiApproxPointsSetCreationData d;
  d.setRecognize(true);
  d.setMaxStep(100);
  d.setMaxDeviation(0.01);
  d.setArcTolerance(0.01);
  ApiApproxPointsSet out;
  NuVoUtilsAlgPointsSetOnCurve alg(shape.get(), placement, d, out);
  ASSERT_TRUE(alg.execute());
  ASSERT_EQ(out.nSegments(), 2);
  EXPECT_EQ(out.getSegment(0).type, ApiApproxPointsSet::ARC);
  EXPECT_EQ(out.getSegment(1).type, ApiApproxPointsSet::ARC);
  ASSERT_EQ(out.nPoints(), 5);
  for (const LmVec3D& q : out.points()) {
    EXPECT_NEAR(std::hypot(q[0], q[1]), 50.0, 1e-3);
    EXPECT_NEAR(q[2], 5.0, 1e-6);
  }
}

}  // namespace
