// The surface-normal finder on small meshes: facet frames, edge frames with their
// averaged normals, feature lines, the edge-frame rule, triangle centroids, the
// planar shortcut, and runs that do not share state.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsAlgNormalsAtPoint.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "support/surface_fixtures.h"

namespace {

using surface_fixtures::TriMesh;

struct Found {
  RWClassicTValOrderedVector<LmTran3D> frames;
  RWClassicTValOrderedVector<float> distances;
  bool found = false;
};

Found run(JtNode* node, LmVec3F p, bool featureLines = false, bool tryPlanar = false, bool triCent = false) {
  Found f;
  NuVoUtilsAlgNormalsAtPoint finder(node, p, f.frames, f.distances, featureLines, tryPlanar, 0.0);
  finder.setGetTriCent(triCent);
  finder.execute();
  f.found = finder.found();
  return f;
}

void expectVec(const LmVec3D& got, const LmVec3D& want, double tol, const char* what) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " [" << k << "]";
}

class NormalsAtPointTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(NormalsAtPointTest, FacetFrameAtTheFootWithTheWindingNormal) {
  auto tri = surface_fixtures::oneTriangle().shape();
  for (float z : {2.0f, -2.0f}) {
    SCOPED_TRACE(z);
    const Found f = run(tri.get(), LmVec3F(2, 3, z));
    ASSERT_EQ(f.frames.entries(), 1u);
    EXPECT_TRUE(f.found);
    EXPECT_FLOAT_EQ(f.distances(0), 2.0f);
    expectVec(f.frames(0).getTranslation(), LmVec3D(2, 3, 0), 1e-6, "origin");
    expectVec(f.frames(0).getZOrientationVec(), LmVec3D(0, 0, 1), 1e-6, "normal");
    EXPECT_TRUE(f.frames(0).isValidFrame(1e-6));
  }
  // Off the triangle by more than the 1 % allowance: nothing (its edges are
  // borders, 3 away).
  EXPECT_EQ(run(tri.get(), LmVec3F(-3, 3, 2)).frames.entries(), 0u);
  // Within sqrt(0.6) of a border edge: the facet frame at the outside foot.
  const Found near = run(tri.get(), LmVec3F(-0.5f, 3, 2));
  ASSERT_EQ(near.frames.entries(), 1u);
  expectVec(near.frames(0).getTranslation(), LmVec3D(-0.5, 3, 0), 1e-6, "outside origin");
  // Triangle centroids instead of the feet.
  const Found cent = run(tri.get(), LmVec3F(2, 3, 2), false, false, true);
  ASSERT_EQ(cent.frames.entries(), 1u);
  expectVec(cent.frames(0).getTranslation(), LmVec3D(10.0 / 3, 10.0 / 3, 0), 1e-6, "centroid");
  EXPECT_FLOAT_EQ(cent.distances(0), 2.0f);
}

TEST_F(NormalsAtPointTest, EdgeFramesOnRidgesAndFolds) {
  const double c15 = std::cos(15 * surface_fixtures::kPi / 180);
  struct Case {
    const char* name;
    TriMesh mesh;
    LmVec3F point;
    bool featureLines;
    bool triCent;
    int frames;         // expected frame count
    LmVec3D origin;     // of the last frame
    LmVec3D normal;     // of the last frame
    float distance;     // of the last frame
  } cases[] = {
      // Normals 30 degrees apart: the point above the ridge projects outside both
      // faces and sees the edge within 15 degrees of each normal: one edge frame,
      // the normals averaged.
      {"30-degree ridge", surface_fixtures::ridge(15), LmVec3F(0, 0, 3), false, false, 1, LmVec3D(0, 0, 0),
       LmVec3D(0, 0, 1), 3.0f},
      {"30-degree ridge, centroids", surface_fixtures::ridge(15), LmVec3F(0, 0, 3), false, true, 0, {}, {}, 0},
      // A 90-degree fold: 45 degrees from each normal is beyond 20: nothing.
      {"90-degree fold", surface_fixtures::ridge(45), LmVec3F(0, 0, 3), false, false, 0, {}, {}, 0},
      // Off the ridge's axis the edge is seen from one face only: its normal alone.
      {"30-degree ridge, seen from one face", surface_fixtures::ridge(15), LmVec3F(0.6f, 0, 3), false, false, 1,
       LmVec3D(0, 0, 0), LmVec3D(std::sin(15 * surface_fixtures::kPi / 180), 0, c15), 0.0f},
      // An edge bent by 60 degrees is a feature line: a projection 0.5 outside it
      // keeps the flat face's frame there.
      {"60-degree feature edge", surface_fixtures::bentEdge(60), LmVec3F(0.5f, 0, 2), true, false, 1,
       LmVec3D(0.5, 0, 0), LmVec3D(0, 0, 1), 2.0f},
      // Without feature lines the same point gets the edge frame instead.
      {"60-degree edge, no feature lines", surface_fixtures::bentEdge(60), LmVec3F(0.5f, 0, 2), false, false, 1,
       LmVec3D(0, 0, 0), LmVec3D(0, 0, 1), float(std::sqrt(4.25))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = c.mesh.shape();
    const Found f = run(shape.get(), c.point, c.featureLines, false, c.triCent);
    ASSERT_EQ(int(f.frames.entries()), c.frames);
    if (c.frames == 0) continue;
    const std::size_t last = f.frames.entries() - 1;
    expectVec(f.frames(last).getTranslation(), c.origin, 1e-5, "origin");
    expectVec(f.frames(last).getZOrientationVec(), c.normal, 1e-5, "normal");
    if (c.distance > 0) {
      EXPECT_NEAR(f.distances(last), c.distance, 1e-5);
    } else {
      EXPECT_NEAR(f.distances(last), (LmVec3D(c.point) - c.origin).norm(), 1e-5);
    }
  }
}

TEST_F(NormalsAtPointTest, EdgeFrameRuleAgainstTheNearestFacet) {
  // A ridge of 30 degrees with a large flat triangle below it: the point above the
  // ridge has a facet frame on the triangle 50 away and an edge candidate on the
  // ridge. The edge frame follows the facet frame when it is nearer than a tenth
  // of 50 and by more than 10; the edge's triangles lie within 10 degrees only
  // with feature lines (which give the edge its cosine), and then any nearer edge
  // counts.
  struct Case {
    const char* name;
    float ridgeHalfAngle;
    float height;  // of the point above the ridge
    bool featureLines;
    bool edgeFrame;
  } cases[] = {
      {"edge at 4 of 50", 15, 4, false, true},
      {"edge at 6 of 50", 15, 6, false, false},
      {"flat edge at 6 of 50, feature lines", 4, 6, true, true},
      {"flat edge at 6 of 50, no cosine", 4, 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh m = surface_fixtures::ridge(c.ridgeHalfAngle);
    const float floorZ = c.height - 50.0f;
    m.tri(m.add(-100, -100, floorZ), m.add(100, -100, floorZ), m.add(0, 100, floorZ));
    auto shape = m.shape();
    const Found f = run(shape.get(), LmVec3F(0, 0, c.height), c.featureLines);
    ASSERT_EQ(f.frames.entries(), c.edgeFrame ? 2u : 1u);
    EXPECT_FLOAT_EQ(f.distances(0), 50.0f);
    EXPECT_NEAR(f.frames(0).getTranslation()[2], floorZ, 1e-5);
    if (c.edgeFrame) {
      EXPECT_NEAR(f.distances(1), c.height, 1e-5);
      expectVec(f.frames(1).getZOrientationVec(), LmVec3D(0, 0, 1), 1e-6, "averaged normal");
    }
  }
}

TEST_F(NormalsAtPointTest, RunsDoNotShareTheEdgeState) {
  // The same ridge with its triangles in the two orders: in each the edge is first
  // offered from one face, then from the other, and the edge frame carries the mean
  // of both normals, whatever ran before on another mesh.
  TriMesh forward = surface_fixtures::ridge(15);
  TriMesh backward = forward;
  std::swap(backward.t[0], backward.t[1]);
  auto a = forward.shape(), b = backward.shape();
  const Found alone = run(b.get(), LmVec3F(0, 0, 3));
  const Found first = run(a.get(), LmVec3F(0, 0, 3));
  const Found after = run(b.get(), LmVec3F(0, 0, 3));
  ASSERT_EQ(alone.frames.entries(), 1u);
  ASSERT_EQ(first.frames.entries(), 1u);
  ASSERT_EQ(after.frames.entries(), 1u);
  expectVec(after.frames(0).getZOrientationVec(), LmVec3D(0, 0, 1), 1e-9, "after another run");
  EXPECT_TRUE(after.frames(0) == alone.frames(0));
  EXPECT_TRUE(first.frames(0) == alone.frames(0));
}

TEST_F(NormalsAtPointTest, OppositeNormalsOnOneEdgeKeepAFrame) {
  // Two triangles back to back on one edge (a sheet folded flat onto itself): the
  // point beside the edge sees it along both normals, which cancel; the edge frame
  // keeps the first triangle's normal rather than a frame without one.
  TriMesh m;
  const int a = m.add(0, -5, 0), b = m.add(0, 5, 0), l = m.add(-10, 0, 0);
  m.tri(a, l, b);  // normal -z, offered first
  m.tri(a, b, l);  // normal +z
  auto shape = m.shape();
  const Found f = run(shape.get(), LmVec3F(1, 0, 3));
  ASSERT_EQ(f.frames.entries(), 1u);
  expectVec(f.frames(0).getTranslation(), LmVec3D(0, 0, 0), 1e-6, "origin");
  expectVec(f.frames(0).getZOrientationVec(), LmVec3D(0, 0, -1), 1e-9, "normal");
  EXPECT_TRUE(f.frames(0).isValidFrame(1e-6));
}

TEST_F(NormalsAtPointTest, PointOnAnEdgeLiesOnBothFaces) {
  auto shape = surface_fixtures::ridge(15).shape();
  EXPECT_EQ(run(shape.get(), LmVec3F(0, 1, 0)).frames.entries(), 2u);  // on both faces' border
  auto fold = surface_fixtures::ridge(45).shape();
  // On the fold's edge itself: inside both faces (their boundary), no edge frame.
  const Found f = run(fold.get(), LmVec3F(0, 1, 0));
  for (std::size_t i = 0; i < f.distances.entries(); ++i) EXPECT_EQ(f.distances(i), 0.0f);
}

TEST_F(NormalsAtPointTest, PlanarShortcut) {
  // An L of three 4 x 4 squares at z = 0; the point above the missing corner lies
  // inside the planar box but over no facet and more than sqrt(0.6) from the
  // border edges.
  TriMesh l;
  l.append(surface_fixtures::square(4));
  l.append(surface_fixtures::square(4), 4, 0, 0);
  l.append(surface_fixtures::square(4), 0, 4, 0);
  auto shape = l.shape();
  const LmVec3F notch(6, 6, 3);
  EXPECT_EQ(run(shape.get(), notch).frames.entries(), 0u);
  const Found planar = run(shape.get(), notch, false, true);
  ASSERT_EQ(planar.frames.entries(), 1u);
  EXPECT_FLOAT_EQ(planar.distances(0), 3.0f);
  expectVec(planar.frames(0).getTranslation(), LmVec3D(6, 6, 0), 1e-6, "origin");
  EXPECT_NEAR(std::fabs(planar.frames(0).getZOrientationVec()[2]), 1.0, 1e-9);
  // Above a facet the shortcut still gives exactly one frame.
  EXPECT_EQ(run(shape.get(), LmVec3F(1, 1, 3), false, true).frames.entries(), 1u);
  // Outside the planar box: the facets are walked.
  EXPECT_EQ(run(shape.get(), LmVec3F(20, 20, 3), false, true).frames.entries(), 0u);
  // A bent shape is not planar: the walk gives the facet frame.
  auto bent = surface_fixtures::bentEdge(30).shape();
  EXPECT_EQ(run(bent.get(), LmVec3F(-3, 0, 2), false, true).frames.entries(), 1u);
}

TEST_F(NormalsAtPointTest, NodesWithoutFacets) {
  JtNode* none = nullptr;
  EXPECT_EQ(run(none, LmVec3F(0, 0, 1)).frames.entries(), 0u);
  auto lines = pfs::SceneBuilder::polylineSet(surface_fixtures::oneTriangle().spec());
  auto group = pfs::SceneBuilder::group();
  for (JtNode* n : {static_cast<JtNode*>(lines.get()), static_cast<JtNode*>(group.get())}) {
    const Found f = run(n, LmVec3F(1, 1, 1), true, true);
    EXPECT_EQ(f.frames.entries(), 0u);
    EXPECT_FALSE(f.found);
  }
  // The finder reads the node through the caller's variable when it runs.
  auto tri = surface_fixtures::oneTriangle().shape();
  JtNode* var = nullptr;
  RWClassicTValOrderedVector<LmTran3D> frames;
  RWClassicTValOrderedVector<float> distances;
  NuVoUtilsAlgNormalsAtPoint finder(var, LmVec3F(1, 1, 1), frames, distances, false, false, 0.0);
  var = tri.get();
  finder.execute();
  EXPECT_EQ(frames.entries(), 1u);
}

}  // namespace
