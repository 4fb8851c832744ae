// Projection of curves onto surfaces: the points chosen along the curve, the
// frames on the surfaces and their turns, the failures, and the indexed search
// against the finder's walk over every facet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <NuVoUtilsAlgProjectCurveOnSurfaces.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "curves/project_curve_core.h"
#include "support/surface_fixtures.h"

namespace {

using nuvo::curves::CurveProjection;
using nuvo::curves::FrameSearch;
using Frames = RWClassicTValOrderedVector<LmTran3D>;
using Surfaces = RWClassicTValOrderedVector<JtNode*>;

Jt::SharedPtr<JtPolylineSet> curveOf(const std::vector<std::vector<LmVec3F>>& polylines) {
  pfs::MeshSpec m;
  for (const auto& line : polylines) {
    std::vector<int> idx;
    for (const LmVec3F& p : line) {
      idx.push_back(int(m.xyz.size() / 3));
      m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
    }
    m.prims.push_back(idx);
  }
  return pfs::SceneBuilder::polylineSet(m);
}

std::vector<LmVec3F> straight(int vertices, float step, float y = 5, float z = 5) {
  std::vector<LmVec3F> p;
  for (int i = 0; i < vertices; ++i) p.emplace_back(i * step, y, z);
  return p;
}

ApiApproxCurveProjectionData request(double maxDist, double maxDev, int normal = 2, int approach = 0) {
  ApiApproxCurveProjectionData d;
  d.setMaximumDistanceBetweenPoints(maxDist);
  d.setMaximumDeviation(maxDev);
  d.setNormalDirection(ApiApproxCurveProjectionData::direction(normal));
  d.setApproachDirection(ApiApproxCurveProjectionData::direction(approach));
  return d;
}

std::vector<LmVec3F> chosenPoints(const CurveProjection& c, const std::vector<LmVec3F>& vertices) {
  std::vector<LmVec3F> out;
  for (std::size_t k = 0; k < c.pointCodes().entries(); ++k) {
    const int code = c.pointCodes()(k);
    out.push_back(code >= 0 ? vertices[std::size_t(code)] : c.extraPoints()(std::size_t(-(code + 1))));
  }
  return out;
}

class ProjectCurveTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  Jt::SharedPtr<JtTriStripSet> floor_ = surface_fixtures::square(20).shape();
  Surfaces surfaces_;
  void SetUp() override { surfaces_.append(floor_.get()); }
};

TEST_F(ProjectCurveTest, PointsAlongTheCurve) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> curve;
    double maxDist, maxDev;
    std::vector<float> xs;  // x of the chosen points
  } cases[] = {
      // From 0 the chord to 4 is valid, to 5 is not, and so on.
      {"11 vertices 1 apart, chords of 4", straight(11, 1), 4, 1, {0, 4, 8, 10}},
      // An edge of 10 with chords of 3: four parts.
      {"edge of 10, chords of 3", straight(2, 10), 3, 1, {0, 2.5f, 5, 7.5f, 10}},
      // The middle vertex 0.5 off the chord is kept with a deviation of 0.2, not
      // with 0.6.
      {"bend kept", {LmVec3F(0, 5, 5), LmVec3F(2, 5.5f, 5), LmVec3F(4, 5, 5)}, 10, 0.2, {0, 2, 4}},
      {"bend skipped", {LmVec3F(0, 5, 5), LmVec3F(2, 5.5f, 5), LmVec3F(4, 5, 5)}, 10, 0.6, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto curve = curveOf({c.curve});
    const ApiApproxCurveProjectionData req = request(c.maxDist, c.maxDev);
    const LmTran3D identity;
    CurveProjection alg(curve.get(), surfaces_, identity, req, FrameSearch::kIndexed);
    Frames out;
    EXPECT_TRUE(alg.execute(out));
    const std::vector<LmVec3F> got = chosenPoints(alg, c.curve);
    ASSERT_EQ(got.size(), c.xs.size());
    ASSERT_EQ(out.entries(), c.xs.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_FLOAT_EQ(got[k][0], c.xs[k]);
      // Every point lies over the floor: its frame sits below it, on z = 0.
      EXPECT_NEAR(out(k).getTranslation()[0], c.xs[k], 1e-5);
      EXPECT_NEAR(out(k).getTranslation()[2], 0.0, 1e-9);
    }
  }
}

TEST_F(ProjectCurveTest, FramesFollowTheCurve) {
  auto curve = curveOf({straight(11, 1)});
  const ApiApproxCurveProjectionData req = request(4, 1);
  Frames out;
  ASSERT_TRUE(NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces_, LmTran3D(), req).execute(out));
  ASSERT_EQ(out.entries(), 4u);
  for (std::size_t k = 0; k < out.entries(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(out(k).isValidFrame(1e-9));
    // Normal 2, approach 0: the frame is only turned onto the curve: y along it.
    EXPECT_NEAR(out(k).getYOrientationVec()[0], 1.0, 1e-9);
    EXPECT_NEAR(std::fabs(out(k).getZOrientationVec()[2]), 1.0, 1e-9);
  }
  // The placement brings the curve over the floor: shifted up by 3 and along y.
  LmTran3D shift;
  shift(1, 3) = 2.0;
  shift(2, 3) = 3.0;
  Frames placed;
  ASSERT_TRUE(NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces_, shift, req).execute(placed));
  ASSERT_EQ(placed.entries(), 4u);
  EXPECT_NEAR(placed(1).getTranslation()[1], 7.0, 1e-6);
}

TEST_F(ProjectCurveTest, TurnsByNormalAndApproachDirection) {
  // Which axis of the frame ends along the surface normal and which along the
  // curve, with its sign: 0 = x, 1 = y, 2 = z.
  struct Case {
    int normal, approach;
    int normalAxis, normalSign, tangentAxis, tangentSign;
  } cases[] = {
      {0, 1, 0, 1, 2, 1},  {0, 0, 0, 1, 1, 1},  {0, 2, 0, 1, 1, 1},  {1, 0, 1, 1, 2, -1}, {1, 2, 1, 1, 0, 1},
      {2, 1, 2, 1, 0, -1}, {2, 0, 2, 1, 1, 1},  {2, 2, 2, 1, 1, 1},  {3, 0, 2, 1, 1, 1},  {5, 4, 2, 1, 1, 1},
  };
  auto curve = curveOf({straight(3, 5)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normal " << c.normal << " approach " << c.approach);
    const ApiApproxCurveProjectionData req = request(5, 1, c.normal, c.approach);
    Frames out;
    ASSERT_TRUE(NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces_, LmTran3D(), req).execute(out));
    ASSERT_EQ(out.entries(), 3u);
    const LmTran3D& f = out(1);
    EXPECT_TRUE(f.isValidFrame(1e-9));
    EXPECT_NEAR(f.getTranslation()[0], 5.0, 1e-6);
    const LmVec3D axes[3] = {f.getXOrientationVec(), f.getYOrientationVec(), f.getZOrientationVec()};
    // The floor's finder normal is +z; the curve runs along +x.
    EXPECT_NEAR(axes[c.normalAxis][2], c.normalSign, 1e-9);
    EXPECT_NEAR(axes[c.tangentAxis][0], c.tangentSign, 1e-9);
  }
}

TEST_F(ProjectCurveTest, FailuresAndSoundCases) {
  const ApiApproxCurveProjectionData req = request(4, 1);
  Frames out;
  out.append(LmTran3D());
  // One point over the floor: false, and that frame unturned.
  auto one = curveOf({{LmVec3F(30, 5, 5), LmVec3F(5, 5, 5)}});
  const ApiApproxCurveProjectionData whole = request(100, 1);
  EXPECT_FALSE(NuVoUtilsAlgProjectCurveOnSurfaces(one.get(), surfaces_, LmTran3D(), whole).execute(out));
  ASSERT_EQ(out.entries(), 1u);
  EXPECT_NEAR(out(0).getTranslation()[0], 5.0, 1e-6);
  EXPECT_TRUE(out(0).getXOrientationVec().equal(LmVec3D(1, 0, 0)));
  // Over no surface at all.
  auto away = curveOf({{LmVec3F(30, 5, 5), LmVec3F(40, 5, 5)}});
  EXPECT_FALSE(NuVoUtilsAlgProjectCurveOnSurfaces(away.get(), surfaces_, LmTran3D(), req).execute(out));
  EXPECT_EQ(out.entries(), 0u);
  // Not a vertex shape: false, out cleared.
  auto group = pfs::SceneBuilder::group();
  for (JtNode* n : {static_cast<JtNode*>(nullptr), static_cast<JtNode*>(group.get())}) {
    out.append(LmTran3D());
    EXPECT_FALSE(NuVoUtilsAlgProjectCurveOnSurfaces(n, surfaces_, LmTran3D(), req).execute(out));
    EXPECT_EQ(out.entries(), 0u);
  }
  // An empty curve and maximum distances that cannot be met: false, out untouched.
  auto empty = pfs::SceneBuilder::polylineSet(pfs::MeshSpec{});
  out.append(LmTran3D());
  EXPECT_FALSE(NuVoUtilsAlgProjectCurveOnSurfaces(empty.get(), surfaces_, LmTran3D(), req).execute(out));
  EXPECT_EQ(out.entries(), 1u);
  auto line = curveOf({straight(11, 1)});
  for (double bad : {0.0, -1.0, std::nan(""), 1e-7}) {
    SCOPED_TRACE(bad);
    const ApiApproxCurveProjectionData r = request(bad, 1);
    EXPECT_FALSE(NuVoUtilsAlgProjectCurveOnSurfaces(line.get(), surfaces_, LmTran3D(), r).execute(out));
    EXPECT_EQ(out.entries(), 1u);
  }
}

TEST_F(ProjectCurveTest, SeveralPolylinesWalkTheFirst) {
  // The first polyline along y = 5; the others elsewhere over the floor. None of
  // their vertices is chosen, also when a chord could reach into them.
  const std::vector<LmVec3F> first = straight(5, 1);
  for (int pieces : {2, 3}) {
    SCOPED_TRACE(pieces);
    std::vector<std::vector<LmVec3F>> lines{first};
    for (int k = 1; k < pieces; ++k) lines.push_back(straight(3, 1, 5.0f + 5 * k));
    auto curve = curveOf(lines);
    const ApiApproxCurveProjectionData req = request(100, 100);
    const LmTran3D identity;
    CurveProjection alg(curve.get(), surfaces_, identity, req, FrameSearch::kIndexed);
    Frames out;
    EXPECT_TRUE(alg.execute(out));
    const std::vector<LmVec3F> got = chosenPoints(alg, [&] {
      std::vector<LmVec3F> all;
      for (const auto& l : lines) all.insert(all.end(), l.begin(), l.end());
      return all;
    }());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].equal(first.front()));
    EXPECT_TRUE(got[1].equal(first.back()));
  }
}

TEST_F(ProjectCurveTest, RepeatedPointsStillGiveFrames) {
  // Two points land on one foot (the curve doubles back above the same place): the
  // chord between their frames has no length, so the next chord is used.
  auto curve = curveOf({{LmVec3F(2, 5, 5), LmVec3F(2, 5, 6), LmVec3F(4, 5, 6), LmVec3F(6, 5, 6)}});
  const ApiApproxCurveProjectionData req = request(1.5, 0.01);
  Frames out;
  ASSERT_TRUE(NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces_, LmTran3D(), req).execute(out));
  ASSERT_GE(out.entries(), 3u);
  for (std::size_t k = 0; k < out.entries(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(out(k).isValidFrame(1e-9));
    EXPECT_NEAR(out(k).getYOrientationVec()[0], 1.0, 1e-9);
  }
}

TEST_F(ProjectCurveTest, IndexedSearchGivesTheWalksFrames) {
  // Curves wandering over and around several random surfaces, some frames on
  // edges: both searches give the same frames, bit for bit.
  std::vector<Jt::SharedPtr<JtTriStripSet>> shapes;
  Surfaces surfaces;
  for (uint32_t seed : {5u, 6u, 7u}) {
    surface_fixtures::TriMesh m = surface_fixtures::randomTerrain(seed, 10);
    surface_fixtures::TriMesh moved;
    moved.append(m, float(seed - 5) * 6.0f, 0, float(seed - 5));
    shapes.push_back(moved.shape());
    surfaces.append(shapes.back().get());
  }
  shapes.push_back(surface_fixtures::sphere(16, 8, 3.0f, LmVec3F(8, 14, 2)).shape());
  surfaces.append(shapes.back().get());
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> x(-2, 24), y(-2, 16), z(-2, 8);
  for (int c = 0; c < 12; ++c) {
    SCOPED_TRACE(c);
    std::vector<LmVec3F> pts;
    for (int k = 0; k < 6; ++k) pts.emplace_back(x(rng), y(rng), z(rng));
    auto curve = curveOf({pts});
    const ApiApproxCurveProjectionData req = request(0.7, 0.05, c % 3, (c / 3) % 3);
    Frames fast, every;
    const bool a = CurveProjection(curve.get(), surfaces, LmTran3D(), req, FrameSearch::kIndexed).execute(fast);
    const bool b = CurveProjection(curve.get(), surfaces, LmTran3D(), req, FrameSearch::kEveryFacet).execute(every);
    EXPECT_EQ(a, b);
    ASSERT_EQ(fast.entries(), every.entries());
    EXPECT_GT(fast.entries(), 10u);
    for (std::size_t k = 0; k < fast.entries(); ++k) EXPECT_TRUE(fast(k) == every(k)) << "frame " << k;
  }
}

}  // namespace
