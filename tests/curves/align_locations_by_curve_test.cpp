// Frames along curves: the direction of the frames along the chain (open and
// closed), tangents inside segments, at vertices and at the ends, the turns by
// normal and approach direction, the placement, the failures, and the nearest
// place found through the segment tree against the scan of every segment.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <NuVoUtilsAlignLocationsByCurve.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "support/curve_fixtures.h"

namespace {

using Frames = RWClassicTValOrderedVector<LmTran3D>;
using Data = ApiApproxPointsSetProjectionData;

Jt::SharedPtr<JtPolylineSet> curveOf(const std::vector<LmVec3F>& pts) {
  pfs::MeshSpec m;
  std::vector<int> idx;
  for (const LmVec3F& p : pts) {
    idx.push_back(int(m.xyz.size() / 3));
    m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
  }
  m.prims.push_back(idx);
  return pfs::SceneBuilder::polylineSet(m);
}

// Ten segments of 1 along x.
std::vector<LmVec3F> openTen() {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= 10; ++i) p.emplace_back(float(i), 0.0f, 0.0f);
  return p;
}

// Frames with z up at the given points, their x axes off the curve's direction.
Frames framesAt(const std::vector<LmVec3D>& pts, LmVec3D z = LmVec3D(0, 0, 1)) {
  Frames f;
  for (const LmVec3D& p : pts) {
    LmTran3D t(p, z);
    LmTran3D turn;
    turn.setRotationRPY(LmVec3D(0, 0, 0.7));
    f.append(t * turn);
  }
  return f;
}

// The point at a position (segment + parameter) of a chain of points.
LmVec3D at(const std::vector<LmVec3F>& chain, double pos) {
  const std::size_t n = std::size_t(pos);
  const double t = pos - double(n);
  const LmVec3D a(chain[n]), b(chain[std::min(n + 1, chain.size() - 1)]);
  return a * (1 - t) + b * t;
}

class AlignByCurveTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(AlignByCurveTest, FramesFollowTheirListingOrder) {
  const std::vector<LmVec3F> open = openTen(), loop = curve_fixtures::closedSquare100();
  auto openCurve = curveOf(open), loopCurve = curveOf(loop);
  struct Case {
    const char* name;
    bool closed;
    std::vector<double> positions;
    bool withChain;
  } cases[] = {
      {"open, with the chain", false, {2.5, 5.5, 8.5}, true},
      {"open, against the chain", false, {8.5, 5.5, 2.5}, false},
      // The first three straddle the closing point and decide nothing; frame 3 does.
      {"loop across the start, forward", true, {9.5, 0.5, 1.5, 2.5}, true},
      {"loop across the start, backward", true, {0.5, 9.5, 8.5, 7.5}, false},
      // Two frames on a loop: the shorter way between them.
      {"loop, two frames forward", true, {9.5, 0.5}, true},
      {"loop, two frames backward", true, {0.5, 9.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<LmVec3F>& chain = c.closed ? loop : open;
    std::vector<LmVec3D> pts;
    for (double p : c.positions) pts.push_back(at(chain, p));
    Frames f = framesAt(pts);
    const Data data;  // normal Z, approach X: x along the tangent
    ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(c.closed ? loopCurve.get() : openCurve.get(), LmTran3D(), data, f).execute());
    for (std::size_t k = 0; k < f.entries(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(f(k).isValidFrame(1e-9));
      EXPECT_TRUE(f(k).getTranslation().equal(pts[k], 1e-12));
      EXPECT_TRUE(f(k).getZOrientationVec().equal(LmVec3D(0, 0, 1), 1e-12));
      // The segment's direction, reversed against the chain.
      const std::size_t seg = std::size_t(c.positions[k]);
      LmVec3D d = LmVec3D(chain[seg + 1]) - LmVec3D(chain[seg]);
      d.normalize();
      if (!c.withChain) d = -d;
      EXPECT_TRUE(f(k).getXOrientationVec().equal(d, 1e-6));
    }
  }
}

TEST_F(AlignByCurveTest, TangentsAtVerticesAndEnds) {
  // An open L: (0,0) -> (5,0) -> (5,5), vertices every 1.
  std::vector<LmVec3F> l;
  for (int i = 0; i <= 5; ++i) l.emplace_back(float(i), 0.0f, 0.0f);
  for (int i = 1; i <= 5; ++i) l.emplace_back(5.0f, float(i), 0.0f);
  auto curve = curveOf(l);
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    std::vector<LmVec3D> pts;
    std::vector<LmVec3D> x;  // expected x axes
  } cases[] = {
      // A middle frame at the corner vertex takes the bisector; a frame at
      // parameter 0.99995 counts as the segment's end vertex.
      {"corner in the middle", {LmVec3D(0.5, 0, 0), LmVec3D(5, 0, 0), LmVec3D(5, 4.5, 0)},
       {LmVec3D(1, 0, 0), LmVec3D(h, h, 0), LmVec3D(0, 1, 0)}},
      {"near the end vertex", {LmVec3D(0.5, 0, 0), LmVec3D(4.99995, 0, 0), LmVec3D(5, 4.5, 0)},
       {LmVec3D(1, 0, 0), LmVec3D(h, h, 0), LmVec3D(0, 1, 0)}},
      // The first frame at the curve's start and the last at its end: the edges
      // that exist there.
      {"at both ends", {LmVec3D(0, 0, 0), LmVec3D(2.5, 0, 0), LmVec3D(5, 5, 0)},
       {LmVec3D(1, 0, 0), LmVec3D(1, 0, 0), LmVec3D(0, 1, 0)}},
      // Listed backwards, the ends' own edges do not exist: the other edge there.
      {"at both ends, backwards", {LmVec3D(5, 5, 0), LmVec3D(2.5, 0, 0), LmVec3D(0, 0, 0)},
       {LmVec3D(0, -1, 0), LmVec3D(-1, 0, 0), LmVec3D(-1, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames f = framesAt(c.pts);
    const Data data;
    ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), LmTran3D(), data, f).execute());
    for (std::size_t k = 0; k < f.entries(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(f(k).isValidFrame(1e-9));
      EXPECT_TRUE(f(k).getXOrientationVec().equal(c.x[k], 1e-6));
    }
  }
}

TEST_F(AlignByCurveTest, TurnsByNormalAndApproachDirection) {
  // Which axis ends along the frame's old z (the normal) and which along the curve.
  struct Case {
    int normal, approach;
    int normalAxis, tangentAxis;
  } cases[] = {{0, 2, 0, 2}, {0, 0, 0, 1}, {0, 1, 0, 1}, {1, 2, 1, 2}, {1, 0, 1, 0}, {1, 1, 1, 0},
               {2, 0, 2, 0}, {2, 1, 2, 1}, {2, 2, 2, 1}, {3, 0, 2, 1}, {5, 2, 2, 1}};
  auto curve = curveOf(openTen());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normal " << c.normal << " approach " << c.approach);
    Frames f = framesAt({LmVec3D(1.5, 0, 0), LmVec3D(4.5, 0, 0)}, LmVec3D(0, 0.6, 0.8));
    const Data data{Data::direction(c.normal), Data::direction(c.approach)};
    ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), LmTran3D(), data, f).execute());
    for (std::size_t k = 0; k < 2; ++k) {
      const LmVec3D axes[3] = {f(k).getXOrientationVec(), f(k).getYOrientationVec(), f(k).getZOrientationVec()};
      EXPECT_TRUE(f(k).isValidFrame(1e-9));
      EXPECT_TRUE(axes[c.normalAxis].equal(LmVec3D(0, 0.6, 0.8), 1e-9));
      EXPECT_TRUE(axes[c.tangentAxis].equal(LmVec3D(1, 0, 0), 1e-9));
    }
  }
}

TEST_F(AlignByCurveTest, PlacementAndFailures) {
  auto curve = curveOf(openTen());
  const Data data;
  // The curve placed 5 along y: frames there follow it.
  LmTran3D shift;
  shift(1, 3) = 5.0;
  Frames f = framesAt({LmVec3D(8.5, 5, 0), LmVec3D(3.5, 5, 0)});
  ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), shift, data, f).execute());
  EXPECT_TRUE(f(0).getXOrientationVec().equal(LmVec3D(-1, 0, 0), 1e-9));

  // Not a polyline set, an empty one: false, frames untouched. A frame whose z
  // axis lies along the curve keeps its orientation.
  auto strip = pfs::SceneBuilder::triStripSet(pfs::SceneBuilder::ribbon(2));
  auto empty = pfs::SceneBuilder::polylineSet(pfs::MeshSpec{});
  for (JtNode* n : {static_cast<JtNode*>(nullptr), static_cast<JtNode*>(strip.get()), static_cast<JtNode*>(empty.get())}) {
    const Frames before = framesAt({LmVec3D(1, 0, 0), LmVec3D(2, 0, 0)});
    Frames g = before;
    EXPECT_FALSE(NuVoUtilsAlignLocationsByCurve(n, LmTran3D(), data, g).execute());
    for (std::size_t k = 0; k < g.entries(); ++k) EXPECT_TRUE(g(k) == before(k));
  }
  const Frames along = framesAt({LmVec3D(1, 0, 0), LmVec3D(2, 0, 0)}, LmVec3D(1, 0, 0));
  Frames g = along;
  EXPECT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), LmTran3D(), data, g).execute());
  EXPECT_TRUE(g(0) == along(0));
}

TEST_F(AlignByCurveTest, SegmentTreeFindsTheScansPlace) {
  // A long zig-zag with vertices where segments tie, and many frames on it, some
  // exactly on vertices: above the work where the tree is used, every middle frame
  // gets what it gets in a small run (which scans every segment).
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
  std::vector<LmVec3F> zig;
  for (int i = 0; i <= 2000; ++i) zig.emplace_back(float(i) * 0.5f, (i % 2) ? 1.0f : 0.0f, jitter(rng) * 0.1f);
  auto curve = curveOf(zig);
  std::vector<LmVec3D> pts;
  for (int k = 0; k < 600; ++k) {
    const double pos = 1.0 + k * (1998.0 / 600.0);
    LmVec3D p = at(zig, k % 7 == 0 ? std::floor(pos) : pos);
    p[1] += k % 3 == 0 ? 0.0 : double(jitter(rng));
    pts.push_back(p);
  }
  const Data data;
  Frames big = framesAt(pts);
  ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), LmTran3D(), data, big).execute());
  for (std::size_t k = 1; k + 1 < pts.size(); ++k) {
    Frames small = framesAt({pts.front(), pts[k], pts.back()});
    ASSERT_TRUE(NuVoUtilsAlignLocationsByCurve(curve.get(), LmTran3D(), data, small).execute());
    EXPECT_TRUE(small(1) == big(k)) << "frame " << k;
  }
}

}  // namespace
