// Places, ratios, distances and lengths along chained curves.
#include <gtest/gtest.h>

#include <vector>

#include "curves/curve_eval_core.h"
#include "support/curve_fixtures.h"

namespace {

using nuvo::curves::ChainView;

struct Curve {
  std::vector<LmVec3F> pts;
  std::vector<int> chain;
  explicit Curve(std::vector<LmVec3F> p) : pts(std::move(p)), chain(curve_fixtures::iotaChain(pts.size())) {}
  ChainView view() const { return ChainView{chain, pts}; }
};

void expectNear(const LmVec3F& p, double x, double y, double tol = 1e-4) {
  EXPECT_NEAR(p[0], x, tol);
  EXPECT_NEAR(p[1], y, tol);
  EXPECT_NEAR(p[2], 0.0, tol);
}

const LmVec3D kFwd1(1, 0, 0), kFwd2(2, 0, 0);  // direction points running with both fixtures

TEST(CurveEvaluate, RatioOnAnOpenCurve) {
  const Curve c(curve_fixtures::openL100());  // (0,0)-(60,0)-(60,40), length 100
  struct Case {
    const char* name;
    LmVec3D a, b;
    double ratio;
    LmVec3D d1, d2;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"ratio 0.0005 gives A exactly", {5, 0, 0}, {60, 20, 0}, 0.0005, kFwd1, kFwd2, 5, 0},
      {"ratio 0.9985 gives B exactly", {5, 0, 0}, {60, 20, 0}, 0.9985, kFwd1, kFwd2, 60, 20},
      {"A and B on one segment: the mid parameter", {1, 0, 0}, {9, 0, 0}, 0.5, kFwd1, kFwd2, 5, 0},
      {"A after B, direction kept: a quarter from B", {60, 20, 0}, {5, 0, 0}, 0.25, kFwd1, kFwd2, 23.75, 0},
      {"A after B, direction reversed: a quarter from A", {60, 20, 0}, {5, 0, 0}, 0.25, kFwd2, kFwd1, 60, 1.25},
      {"range across the corner", {50, 0, 0}, {60, 10, 0}, 0.5, kFwd1, kFwd2, 60, 0},
      {"direction points on one place keep the direction", {0, 0, 0}, {60, 40, 0}, 0.3, {30, 0, 0}, {30, 0, 0},
       30, 0},
  };
  std::vector<double> acc;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expectNear(nuvo::curves::evaluateRatio(c.view(), k.a, k.b, k.ratio, k.d1, k.d2, acc), k.x, k.y);
  }
}

TEST(CurveEvaluate, RatioOnAClosedCurveTakesTheShortWay) {
  const Curve c(curve_fixtures::closedSquare100());  // square of side 25, 10 segments
  std::vector<double> acc;
  // A at length 95, B at 5: the short way runs through the closing point.
  expectNear(nuvo::curves::evaluateRatio(c.view(), {0, 5, 0}, {5, 0, 0}, 0.5, kFwd1, kFwd2, acc), 0, 0);
  expectNear(nuvo::curves::evaluateRatio(c.view(), {0, 5, 0}, {5, 0, 0}, 0.25, kFwd1, kFwd2, acc), 0, 2.5);
  expectNear(nuvo::curves::evaluateRatio(c.view(), {0, 5, 0}, {5, 0, 0}, 0.75, kFwd1, kFwd2, acc), 2.5, 0);
  // A and B apart by less than half the loop the other way: the way between them.
  expectNear(nuvo::curves::evaluateRatio(c.view(), {25, 5, 0}, {20, 25, 0}, 0.5, kFwd1, kFwd2, acc), 25, 17.5);
}

TEST(CurveEvaluate, RatioRangeEndingOnAnInnerVertexIsFinite) {
  // B lies exactly on vertex 1 and is located as (segment 0, t 1): the span of its
  // segment from A is zero.
  const Curve c(std::vector<LmVec3F>{LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), LmVec3F(10, 10, 0)});
  std::vector<double> acc;
  const LmVec3F p = nuvo::curves::evaluateRatio(c.view(), {10, 0, 0}, {10, 5, 0}, 0.5, kFwd1, kFwd2, acc);
  EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  expectNear(p, 10, 2.5);
}

TEST(CurveEvaluate, DirectionRuleCountsTheWayAcrossTheEndsOnOpenCurvesToo) {
  const Curve c(curve_fixtures::openL100());
  EXPECT_TRUE(nuvo::curves::keepCurveDirection(c.view(), {10, 0, 0}, {20, 0, 0}));
  EXPECT_FALSE(nuvo::curves::keepCurveDirection(c.view(), {20, 0, 0}, {10, 0, 0}));
  // D2 far ahead: the way back across the ends (20) is shorter than ahead (80).
  EXPECT_FALSE(nuvo::curves::keepCurveDirection(c.view(), {10, 0, 0}, {60, 30, 0}));
}

TEST(CurveEvaluate, ByDistance) {
  const Curve open(curve_fixtures::openL100());
  const Curve closed(curve_fixtures::closedSquare100());
  struct Case {
    const char* name;
    const Curve* curve;
    LmVec3D start;
    double distance;
    bool reversed;
    bool ok;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"open, inside", &open, {30, 0, 0}, 20, false, true, 50, 0},
      {"open, past the end", &open, {30, 0, 0}, 80, false, false, 0, 0},
      {"open, before the start", &open, {30, 0, 0}, -40, false, false, 0, 0},
      {"open, reversed direction negates", &open, {30, 0, 0}, 20, true, true, 10, 0},
      {"closed, past the closing point", &closed, {25, 5, 0}, 80, false, true, 10, 0},
      {"closed, back across the closing point", &closed, {25, 5, 0}, -40, false, true, 0, 10},
      {"closed, more than one turn wraps by the remainder", &closed, {25, 5, 0}, 250, false, true, 0, 20},
      {"closed, more than one turn back", &closed, {25, 5, 0}, -240, false, true, 0, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double d = k.distance;
    LmVec3F p(-1, -1, -1);
    const bool ok = nuvo::curves::evaluateByDistance(k.curve->view(), k.reversed ? kFwd2 : kFwd1,
                                                     k.reversed ? kFwd1 : kFwd2, k.start, d, p);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(d, k.reversed ? -k.distance : k.distance);
    if (k.ok) expectNear(p, k.x, k.y);
  }
}

TEST(CurveEvaluate, LengthToPlace) {
  const Curve c(curve_fixtures::openL100());
  struct Case {
    const char* name;
    LmVec3D q;
    double length;
  };
  const std::vector<Case> cases = {
      {"before the first point: distance to its projection", {-3, 4, 0}, 3},
      {"on an inner vertex", {10, 0, 0}, 10},
      {"off the curve beside the second leg", {62, 25, 0}, 85},
      {"the last point", {60, 40, 0}, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(nuvo::curves::lengthToPlace(c.view(), nuvo::curves::firstClosePlace(c.view(), k.q)), k.length,
                1e-4);
  }
  EXPECT_NEAR(nuvo::curves::chainLength(c.view()), 100.0, 1e-4);
}

TEST(CurveEvaluate, ClosestPlaceStopsAtTheFirstSegmentOnTheCurve) {
  // The curve passes (5,0) twice: segment 0 and segment 2 (a hairpin). The first
  // search takes segment 0; the nearest-place search takes the strictly nearest.
  const Curve c(std::vector<LmVec3F>{LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), LmVec3F(10, 0.005f, 0),
                                     LmVec3F(0, 0.005f, 0)});
  EXPECT_EQ(nuvo::curves::firstClosePlace(c.view(), {5, 0.005, 0}).seg, 0u);
  EXPECT_EQ(nuvo::curves::nearestPlace(c.view(), {5, 0.005, 0}).seg, 2u);
}

TEST(CurveEvaluate, NearlyEqual) {
  EXPECT_TRUE(nuvo::curves::nearlyEqual(0.0005, 0.0, 0.001));
  EXPECT_FALSE(nuvo::curves::nearlyEqual(0.0015, 0.0, 0.001));
  EXPECT_TRUE(nuvo::curves::nearlyEqual(1000.0, 1000.9, 0.001));  // relative far from 0
  EXPECT_FALSE(nuvo::curves::nearlyEqual(1000.0, 1001.1, 0.001));
}

}  // namespace
