// Projection of point sets onto surfaces: the shapes visited, the candidates and
// their pruning, the choice of one frame per point, world placement of instances,
// failures, and the indexed search against the finder's walk over every facet.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <NuVoUtilsAlgProjectPointsSetOnSurfaces.h>
#include <jtk/JtGroup.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "curves/project_points_set_core.h"
#include "support/surface_fixtures.h"

namespace {

using Alg = NuVoUtilsAlgProjectPointsSetOnSurfaces;
using shapeDat = Alg::shapeDat;
using locDat = Alg::locDat;
using Lists = Alg::CandidateLists;
using Out = RWClassicTValOrderedVector<locDat>;
using nuvo::curves::FrameSearch;
using nuvo::curves::PointsSetCandidates;
using surface_fixtures::TriMesh;

ApiApproxPointsSet pointsOf(const std::vector<LmVec3D>& pts) {
  ApiApproxPointsSet s;
  for (const LmVec3D& p : pts) s.addPoint(p);
  if (pts.size() > 1) s.addSegment(ApiApproxPointsSet::LINE, 0, int(pts.size()) - 1);
  return s;
}

// A candidate with the z axis z at origin o.
locDat cand(int id, float dist, LmVec3D z, LmVec3D o = LmVec3D()) {
  locDat l;
  l.frame = LmTran3D(LmTran3F(LmVec3F(o), LmVec3F(z)));
  l.id = id;
  l.dist = dist;
  return l;
}

RWClassicTValOrderedVector<locDat> listOf(std::initializer_list<locDat> c) {
  RWClassicTValOrderedVector<locDat> l;
  for (const locDat& x : c) l.append(x);
  return l;
}

class ProjectPointsSetTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(ProjectPointsSetTest, ShapesAreVisitedWhileTheyMayBeNearer) {
  // Shape 1: a floor under the point, its box reaching to 0.5 below the point (a
  // small triangle at z = 0). Shape 2: a square 3 below the point. Shape 2 is asked
  // only while the best distance found exceeds 3 - 1.
  for (float floorZ : {-2.0f, -1.0f}) {
    SCOPED_TRACE(floorZ);
    TriMesh a;
    a.tri(a.add(-20, -20, floorZ), a.add(20, -20, floorZ), a.add(0, 20, floorZ));
    a.tri(a.add(30, 0, 0), a.add(31, 0, 0), a.add(30, 1, 0));
    TriMesh b = surface_fixtures::square(10);
    TriMesh bMoved;
    bMoved.append(b, -5, -5, -2.5f);
    auto sa = a.shape(), sb = bMoved.shape();
    std::vector<shapeDat> shapes{{sb.get(), 1, 0.0f, 2}, {sa.get(), 1, 0.0f, 1}};
    const ApiApproxPointsSet pts = pointsOf({LmVec3D(0, 0, 0.5)});
    Out out;
    ASSERT_TRUE(Alg(pts, shapes).execute(out));
    // The shapes were sorted by box distance.
    EXPECT_EQ(shapes[0].id, 1);
    EXPECT_FLOAT_EQ(shapes[0].dist, 0.5f);
    EXPECT_FLOAT_EQ(shapes[1].dist, 3.0f);
    PointsSetCandidates c(shapes, false, FrameSearch::kIndexed);
    RWClassicTValOrderedVector<locDat> list;
    ASSERT_TRUE(c.projectPointOnShapes(pts.point(0), list));
    const bool secondVisited = 0.5f - floorZ > 2.0f;
    ASSERT_EQ(list.entries(), secondVisited ? 2u : 1u);
    EXPECT_EQ(list(0).id, 1);
    EXPECT_FLOAT_EQ(list(0).dist, 0.5f - floorZ);
    if (secondVisited) {
      EXPECT_EQ(list(1).id, 2);
      EXPECT_FLOAT_EQ(list(1).dist, 3.0f);
    }
    ASSERT_EQ(out.entries(), 1u);
    EXPECT_EQ(out(0).id, 1);
  }
}

TEST_F(ProjectPointsSetTest, CandidateListsAreCutAtLargeGaps) {
  struct Case {
    std::vector<float> dists;
    std::size_t kept;
  } cases[] = {{{2.0f, 5.0f, 2.3f}, 2}, {{0.5f, 0.0f}, 2}, {{4.0f, 5.5f}, 2}, {{0.0f, 3.0f}, 1}, {{1.0f, 1.5f, 9.0f, 9.1f}, 2}};
  for (const Case& c : cases) {
    const ApiApproxPointsSet pts = pointsOf({LmVec3D()});
    std::vector<shapeDat> none;
    Lists lists(1);
    for (float d : c.dists) lists[0].append(cand(0, d, LmVec3D(0, 0, 1)));
    Out out;
    ASSERT_TRUE(Alg(pts, none).selectLocs(lists, out));
    ASSERT_EQ(lists[0].entries(), c.kept);
    for (std::size_t i = 1; i < lists[0].entries(); ++i) EXPECT_LE(lists[0](i - 1).dist, lists[0](i).dist);
  }
}

TEST_F(ProjectPointsSetTest, ChoiceContinuesThePreviousNormal) {
  const LmVec3D up(0, 0, 1), down(0, 0, -1), tilted(std::sin(1.0), 0, std::cos(1.0)), side(1, 0, 0);
  const ApiApproxPointsSet pts = pointsOf({LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(2, 0, 0)});
  std::vector<shapeDat> none;
  {
    // Point 1 is the only one with a single candidate and starts. Point 2 prefers
    // the candidate flipped against the start's normal (it counts as aligned) over
    // a nearer tilted one; point 0 the aligned one over a nearer side one.
    Lists lists{listOf({cand(1, 0.1f, side), cand(2, 0.3f, up)}), listOf({cand(3, 0.0f, up)}),
                listOf({cand(4, 0.1f, tilted), cand(5, 0.2f, down)})};
    Out out;
    ASSERT_TRUE(Alg(pts, none).selectLocs(lists, out));
    ASSERT_EQ(out.entries(), 3u);
    EXPECT_EQ(out(0).id, 2);
    EXPECT_EQ(out(1).id, 3);
    EXPECT_EQ(out(2).id, 5);
  }
  {
    // No single candidate anywhere: point 0 starts with the candidate whose normal
    // agrees best with the other points' candidates.
    Lists lists{listOf({cand(1, 0.0f, side), cand(2, 0.1f, up)}), listOf({cand(3, 0.0f, up), cand(4, 0.1f, tilted)}),
                listOf({cand(5, 0.0f, up), cand(6, 0.0f, down)})};
    Out out;
    ASSERT_TRUE(Alg(pts, none).selectLocs(lists, out));
    EXPECT_EQ(out(0).id, 2);
    EXPECT_EQ(out(1).id, 3);
    EXPECT_EQ(out(2).id, 5);
  }
  {
    // A reference frame: the point nearest its origin starts, with the candidate
    // nearest its z axis.
    Lists lists{listOf({cand(1, 0.0f, up), cand(2, 0.1f, side)}), listOf({cand(3, 0.0f, up), cand(4, 0.0f, side)}),
                listOf({cand(5, 0.0f, up), cand(6, 0.0f, side)})};
    Alg alg(pts, none);
    alg.setRefFrame(LmTran3D(LmTran3F(LmVec3F(2, 0, 0), LmVec3F(1, 0, 0))));
    alg.setArcProjection(true);  // ignored with a reference frame
    Out out;
    ASSERT_TRUE(alg.selectLocs(lists, out));
    EXPECT_EQ(out(2).id, 6);
    EXPECT_EQ(out(1).id, 4);
    EXPECT_EQ(out(0).id, 2);
  }
}

TEST_F(ProjectPointsSetTest, ArcProjectionTakesThePerpendicularCandidate) {
  // Points along x: candidates along the tangent are skipped; the one most
  // perpendicular to the previous normal is taken, while the previous normal
  // follows the one that continues it.
  const LmVec3D up(0, 0, 1), along(1, 0, 0), across(0, 1, 0);
  const ApiApproxPointsSet pts = pointsOf({LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(2, 0, 0)});
  std::vector<shapeDat> none;
  // The tangents come from the first candidates' origins, which lie at the points.
  const LmVec3D p0(0, 0, 0), p1(1, 0, 0), p2(2, 0, 0);
  Lists lists{listOf({cand(1, 0.0f, up, p0), cand(2, 0.0f, across, p0)}),
              listOf({cand(3, 0.0f, along, p1), cand(4, 0.0f, up, p1), cand(5, 0.0f, across, p1)}),
              listOf({cand(6, 0.0f, up, p2), cand(7, 0.0f, across, p2)})};
  Alg alg(pts, none);
  alg.setArcProjection(true);
  Out out;
  ASSERT_TRUE(alg.selectLocs(lists, out));
  // Start: point 0, candidate 1 (up agrees with points 1 and 2). Then at each
  // point the candidate across the previous normal.
  EXPECT_EQ(out(0).id, 2);
  EXPECT_EQ(out(1).id, 5);
  EXPECT_EQ(out(2).id, 7);
}

TEST_F(ProjectPointsSetTest, EmptyInputsLeaveTheOutputAlone) {
  std::vector<shapeDat> none;
  const ApiApproxPointsSet pts = pointsOf({LmVec3D(), LmVec3D(1, 0, 0)});
  Out out;
  out.append(cand(9, 1.0f, LmVec3D(0, 0, 1)));
  Lists noLists;
  EXPECT_FALSE(Alg(pts, none).selectLocs(noLists, out));
  Lists oneEmpty{listOf({cand(1, 0.0f, LmVec3D(0, 0, 1)), cand(2, 0.5f, LmVec3D(0, 1, 0))}), {}};
  EXPECT_FALSE(Alg(pts, none).selectLocs(oneEmpty, out));
  const ApiApproxPointsSet empty;
  EXPECT_FALSE(Alg(empty, none).execute(out));
  // A point over no shape.
  auto floor = surface_fixtures::square(4).shape();
  std::vector<shapeDat> shapes{{floor.get(), 1, 0.0f, 1}};
  const ApiApproxPointsSet offside = pointsOf({LmVec3D(1, 1, 1), LmVec3D(50, 50, 1)});
  EXPECT_FALSE(Alg(offside, shapes).execute(out));
  ASSERT_EQ(out.entries(), 1u);
  EXPECT_EQ(out(0).id, 9);
}

TEST_F(ProjectPointsSetTest, InstancesInWorldCoordinates) {
  // A square in its own z = 0, placed by a rotation of 90 degrees about x (its z
  // axis becomes world -y) and a translation (1, 2, 3); reached through two groups,
  // the second with the same transform.
  auto square = surface_fixtures::square(4).shape();
  auto g1 = pfs::SceneBuilder::group({square.get()});
  auto g2 = pfs::SceneBuilder::group({square.get()});
  JtSquareMatrix<double, 4> m;  // row vectors: p_world = p . m
  m(1, 1) = 0;
  m(1, 2) = 1;
  m(2, 1) = -1;
  m(2, 2) = 0;
  m(3, 0) = 1;
  m(3, 1) = 2;
  m(3, 2) = 3;
  pfs::SceneBuilder::setMatrix(g1.get(), m);
  pfs::SceneBuilder::setMatrix(g2.get(), m);
  // Shape point (1, 1, 0) -> world (1 + 1, 2 + 0, 3 + 1) = (2, 2, 4); the normal
  // (0, 0, 1) -> (0, -1, 0). A point 2 in front of it: (2, 0, 4).
  std::vector<shapeDat> shapes{{square.get(), 1, 0.0f, 7}, {square.get(), 3, 0.0f, 7}};
  const ApiApproxPointsSet pts = pointsOf({LmVec3D(2, 0, 4)});
  PointsSetCandidates c(shapes, false, FrameSearch::kIndexed);
  RWClassicTValOrderedVector<locDat> list;
  ASSERT_TRUE(c.projectPointOnShapes(pts.point(0), list));
  ASSERT_EQ(list.entries(), 1u) << "the same facet through two instance paths is one candidate";
  const LmTran3D& f = list(0).frame;
  EXPECT_TRUE(f.getTranslation().equal(LmVec3D(2, 2, 4), 1e-5));
  EXPECT_TRUE(f.getZOrientationVec().equal(LmVec3D(0, -1, 0), 1e-6));
  EXPECT_FLOAT_EQ(list(0).dist, 2.0f);
  Out out;
  ASSERT_TRUE(Alg(pts, shapes).execute(out));
  ASSERT_EQ(out.entries(), 1u);
  EXPECT_TRUE(out(0).frame.isValidFrame(1e-6));
  EXPECT_TRUE(out(0).frame.getTranslation().equal(LmVec3D(2, 2, 4), 1e-5));
}

TEST_F(ProjectPointsSetTest, IndexedSearchGivesTheWalksCandidates) {
  // Random surfaces, some placed by transforms, one instanced twice; points near
  // and between them: the candidates of every point, and the shapes' order and
  // distances after it, are the same with both searches.
  std::vector<Jt::SharedPtr<JtTriStripSet>> keep;
  std::vector<Jt::SharedPtr<JtGroup>> groups;
  std::vector<shapeDat> shapes;
  for (uint32_t seed : {21u, 22u, 23u}) {
    keep.push_back(surface_fixtures::randomTerrain(seed, 8).shape());
    groups.push_back(pfs::SceneBuilder::group({keep.back().get()}));
    JtSquareMatrix<double, 4> m;
    const double a = 0.3 * seed;
    m(0, 0) = std::cos(a);
    m(0, 1) = std::sin(a);
    m(1, 0) = -std::sin(a);
    m(1, 1) = std::cos(a);
    m(3, 0) = double(seed - 21) * 5;
    m(3, 2) = double(seed - 22);
    pfs::SceneBuilder::setMatrix(groups.back().get(), m);
    shapes.push_back({keep.back().get(), 1, 0.0f, int(seed)});
  }
  groups.push_back(pfs::SceneBuilder::group({keep[0].get()}));
  pfs::SceneBuilder::setTranslation(groups.back().get(), 0, 0, 4);
  shapes.push_back({keep[0].get(), 3, 0.0f, 99});
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> x(-4, 16), y(-4, 12), z(-3, 7);
  for (bool triCent : {false, true}) {
    std::vector<shapeDat> fastShapes = shapes, everyShapes = shapes;
    PointsSetCandidates fast(fastShapes, triCent, FrameSearch::kIndexed);
    PointsSetCandidates every(everyShapes, triCent, FrameSearch::kEveryFacet);
    std::size_t total = 0;
    for (int q = 0; q < 150; ++q) {
      const LmVec3D p(x(rng), y(rng), z(rng));
      SCOPED_TRACE(testing::Message() << "point " << q << " triCent " << triCent);
      RWClassicTValOrderedVector<locDat> a, b;
      EXPECT_EQ(fast.projectPointOnShapes(p, a), every.projectPointOnShapes(p, b));
      ASSERT_EQ(a.entries(), b.entries());
      total += a.entries();
      for (std::size_t i = 0; i < a.entries(); ++i) {
        EXPECT_TRUE(a(i).frame == b(i).frame) << "candidate " << i;
        EXPECT_EQ(a(i).id, b(i).id);
        EXPECT_EQ(a(i).dist, b(i).dist);
      }
      for (std::size_t s = 0; s < shapes.size(); ++s) {
        EXPECT_EQ(fastShapes[s].id, everyShapes[s].id);
        EXPECT_EQ(fastShapes[s].dist, everyShapes[s].dist);
      }
    }
    EXPECT_GT(total, 150u);
  }
}

}  // namespace
