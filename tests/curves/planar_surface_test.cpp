// The planarity test: one triangle, the sample of 100 triangles against every
// vertex, cancelling normals, short primitives, and the plane in world coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsIsPlanarSurface.h>
#include <jtk/JtGroup.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "support/surface_fixtures.h"

namespace {

using pfs::SceneBuilder;
using surface_fixtures::TriMesh;

struct Answer {
  bool result = false, planar = false;
  LmPlaneD plane;
};

Answer test(const JtShape* shape, double tolerance, uint64_t bits = 1, bool toWorld = false) {
  Answer a;
  a.plane = LmPlaneD(LmVec3D(7, 7, 7), LmVec3D(1, 1, 1));  // a marker: written only when planar
  a.result = NuVoUtilsIsPlanarSurface(shape, bits, toWorld).execute(tolerance, a.planar, a.plane);
  return a;
}

class PlanarSurfaceTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(PlanarSurfaceTest, SampleAndCheck) {
  // 150 coplanar triangles in z = 0 (a 5 x 15 grid), then one more whose far
  // corner lies 0.2 above the plane: after the sample of 100, within the check.
  TriMesh flat = surface_fixtures::heightField(5, 1.0f, [](float, float) { return 0.0f; });
  TriMesh more = surface_fixtures::heightField(5, 1.0f, [](float, float) { return 0.0f; });
  flat.append(more, 0, 5, 0);
  flat.append(more, 0, 10, 0);
  ASSERT_EQ(flat.t.size(), 150u);
  TriMesh bent = flat;
  bent.tri(bent.add(20, 0, 0), bent.add(21, 0, 0), bent.add(20, 1, 0.2f));
  // Two triangles on each other with opposite windings: the normals cancel.
  TriMesh folded;
  const int a = folded.add(0, 0, 0), b = folded.add(1, 0, 0), c = folded.add(0, 1, 0);
  folded.tri(a, b, c);
  folded.tri(a, c, b);
  // A single triangle, tilted.
  TriMesh one;
  one.tri(one.add(0, 0, 0), one.add(1, 0, 1), one.add(0, 1, 0));
  auto sFlat = flat.shape(), sBent = bent.shape(), sFolded = folded.shape(), sOne = one.shape();
  struct Case {
    const char* name;
    const JtShape* shape;
    double tolerance;
    bool planar;
  } cases[] = {
      {"150 coplanar", sFlat.get(), 0.1, true},     {"one vertex 0.2 off, tolerance 0.1", sBent.get(), 0.1, false},
      {"one vertex 0.2 off, tolerance 0.3", sBent.get(), 0.3, true}, {"cancelling normals", sFolded.get(), 0.1, false},
      {"one triangle, tolerance 0", sOne.get(), 0.0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Answer ans = test(k.shape, k.tolerance);
    EXPECT_TRUE(ans.result);
    EXPECT_EQ(ans.planar, k.planar);
    if (!k.planar) {
      EXPECT_TRUE(ans.plane == LmPlaneD(LmVec3D(7, 7, 7), LmVec3D(1, 1, 1))) << "plane untouched";
    }
  }
  EXPECT_TRUE(test(sFlat.get(), 0.1).plane == LmPlaneD(LmVec3D(0, 0, 0), LmVec3D(0, 0, 1)));
  // The single triangle's plane goes through its corners in index order.
  EXPECT_TRUE(test(sOne.get(), 0.0).plane == LmPlaneD(LmVec3D(0, 0, 0), LmVec3D(-1, 0, 1)));
}

TEST_F(PlanarSurfaceTest, PrimitiveKindsAndFailures) {
  // A polygon set: each primitive's first three vertices make its triangle;
  // primitives of fewer than three are skipped.
  pfs::MeshSpec polys;
  polys.xyz = {0, 0, 2, 4, 0, 2, 4, 4, 2, 0, 4, 2, 9, 9, 9};
  polys.prims = {{4, 0}, {0, 1, 2, 3}, {0}, {2, 3, 0}};
  auto polygons = SceneBuilder::polygonSet(polys);
  const Answer ans = test(polygons.get(), 0.01);
  EXPECT_TRUE(ans.result);
  EXPECT_FALSE(ans.planar) << "vertex 4 is named by the index list";
  polys.prims = {{4, 0}, {0, 1, 2, 3}, {0}, {2, 3, 0}};
  polys.xyz[12] = 1;
  polys.xyz[13] = 1;
  polys.xyz[14] = 2;
  auto flatPolys = SceneBuilder::polygonSet(polys);
  const Answer flat = test(flatPolys.get(), 0.01);
  EXPECT_TRUE(flat.planar);
  EXPECT_TRUE(flat.plane == LmPlaneD(LmVec3D(0, 0, 2), LmVec3D(0, 0, 1)));

  pfs::MeshSpec shortOnly;
  shortOnly.xyz = {0, 0, 0, 1, 0, 0};
  shortOnly.prims = {{0, 1}, {1}};
  auto lines = SceneBuilder::polygonSet(shortOnly);
  auto bare = SceneBuilder::triStripSet(pfs::MeshSpec{});
  for (const JtShape* s : {static_cast<const JtShape*>(nullptr), static_cast<const JtShape*>(lines.get()),
                           static_cast<const JtShape*>(bare.get())}) {
    const Answer a = test(s, 0.1);
    EXPECT_FALSE(a.result);
    EXPECT_FALSE(a.planar);
  }
}

TEST_F(PlanarSurfaceTest, PlaneInWorldCoordinates) {
  auto square = surface_fixtures::square(4).shape();
  auto top = SceneBuilder::group({square.get()});
  // Row vectors: rotation of 90 degrees about x (z -> -y), then translation (0, 0, 5).
  JtSquareMatrix<double, 4> m;
  m(1, 1) = 0;
  m(1, 2) = 1;
  m(2, 1) = -1;
  m(2, 2) = 0;
  m(3, 2) = 5;
  pfs::SceneBuilder::setMatrix(top.get(), m);
  const Answer local = test(square.get(), 0.1, 1, false);
  EXPECT_TRUE(local.plane == LmPlaneD(LmVec3D(0, 0, 0), LmVec3D(0, 0, 1)));
  // The square's plane z = 0 goes to y = 0 with normal -y, moved to z = 5 (which
  // leaves the plane y = 0 itself in place).
  const Answer world = test(square.get(), 0.1, 1, true);
  EXPECT_TRUE(world.planar);
  EXPECT_TRUE(world.plane == LmPlaneD(LmVec3D(0, 0, 5), LmVec3D(0, -1, 0)));
  // A translation alone moves z = 0 to z = 5.
  JtSquareMatrix<double, 4> t;
  t(3, 2) = 5;
  pfs::SceneBuilder::setMatrix(top.get(), t);
  EXPECT_TRUE(test(square.get(), 0.1, 1, true).plane == LmPlaneD(LmVec3D(0, 0, 5), LmVec3D(0, 0, 1)));
  // The identity leaves the plane as it is.
  pfs::SceneBuilder::setMatrix(top.get(), JtSquareMatrix<double, 4>());
  EXPECT_TRUE(test(square.get(), 0.1, 1, true).plane == local.plane);
}

}  // namespace
