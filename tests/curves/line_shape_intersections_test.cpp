// Line-shape intersections: the triangle walk (signed parameters, shared edges,
// one-triangle shapes, parallel lines) and the planar shortcut (unsigned
// distances, the planar box), kinds that are left alone, and duplicates.
#include <gtest/gtest.h>

#include <vector>

#include <NuVoUtilsAlgLineShapeIntersections.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "support/surface_fixtures.h"

namespace {

using pfs::SceneBuilder;
using surface_fixtures::TriMesh;

struct Hits {
  RWClassicTValOrderedVector<LmVec3D> points;
  RWClassicTValOrderedVector<double> params;
};

Hits intersect(JtNode* node, LmVec3D origin, LmVec3D dir, bool tryPlanar, Hits h = Hits()) {
  NuVoUtilsAlgLineShapeIntersections(node, origin, dir, tryPlanar, h.points, h.params).execute();
  return h;
}

class LineShapeTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(LineShapeTest, TrianglesAndThePlanarShortcut) {
  // A 4 x 4 square of two triangles in z = 0 (its diagonal from (0,0) to (4,4)),
  // as one real strip.
  pfs::MeshSpec strip;
  strip.xyz = {0, 0, 0, 4, 0, 0, 0, 4, 0, 4, 4, 0};
  strip.prims = {{0, 1, 2, 3}};
  auto square = SceneBuilder::triStripSet(strip);
  auto tri = surface_fixtures::oneTriangle().shape();
  // An L of three 4 x 4 squares: (6, 6) lies in its planar box but on no facet.
  TriMesh l;
  l.append(surface_fixtures::square(4));
  l.append(surface_fixtures::square(4), 4, 0, 0);
  l.append(surface_fixtures::square(4), 0, 4, 0);
  auto lShape = l.shape();
  struct Case {
    const char* name;
    JtNode* node;
    LmVec3D origin, dir;
    bool tryPlanar;
    std::vector<double> params;
  } cases[] = {
      {"through a triangle", square.get(), LmVec3D(1, 3, 5), LmVec3D(0, 0, -1), false, {5}},
      // Across the diagonal both triangles hit at one parameter: one point.
      {"through the shared edge", square.get(), LmVec3D(2, 2, 5), LmVec3D(0, 0, -2), false, {2.5}},
      // Behind the origin: negative along the triangles, a distance on the plane.
      {"behind, triangles", square.get(), LmVec3D(1, 3, -5), LmVec3D(0, 0, -1), false, {-5}},
      {"behind, planar", square.get(), LmVec3D(1, 3, -5), LmVec3D(0, 0, -1), true, {5}},
      {"parallel", square.get(), LmVec3D(1, 3, 1), LmVec3D(1, 0, 0), false, {}},
      {"one triangle", tri.get(), LmVec3D(1, 1, 2), LmVec3D(0, 0, 1), false, {-2}},
      // The planar shortcut is a box test: it meets the L's notch.
      {"notch, planar", lShape.get(), LmVec3D(6, 6, 3), LmVec3D(0, 0, -1), true, {3}},
      {"notch, triangles", lShape.get(), LmVec3D(6, 6, 3), LmVec3D(0, 0, -1), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hits h = intersect(c.node, c.origin, c.dir, c.tryPlanar);
    ASSERT_EQ(h.params.entries(), c.params.size());
    ASSERT_EQ(h.points.entries(), c.params.size());
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_NEAR(h.params(i), c.params[i], 1e-6);
      EXPECT_NEAR(h.points(i)[2], 0.0, 1e-6);
    }
  }
}

TEST_F(LineShapeTest, KindsAndTheCallersLists) {
  auto square = surface_fixtures::square(4).shape();
  // A hit at a parameter the caller's list already holds is dropped; the lists are
  // appended to, never cleared.
  Hits before;
  before.points.append(LmVec3D(9, 9, 9));
  before.params.append(5.0000005);
  const Hits h = intersect(square.get(), LmVec3D(1, 3, 5), LmVec3D(0, 0, -1), false, before);
  EXPECT_EQ(h.params.entries(), 1u);
  const Hits h2 = intersect(square.get(), LmVec3D(1, 3, 6), LmVec3D(0, 0, -1), false, before);
  ASSERT_EQ(h2.params.entries(), 2u);
  EXPECT_NEAR(h2.params(1), 6.0, 1e-9);

  // Other kinds leave both lists alone; aggregate sets and skinned shapes are met
  // only through their plane.
  auto lines = SceneBuilder::polylineSet(surface_fixtures::square(4).spec());
  auto polygons = SceneBuilder::polygonSet(surface_fixtures::square(4).spec());
  auto group = SceneBuilder::group({square.get()});
  for (JtNode* n : {static_cast<JtNode*>(nullptr), static_cast<JtNode*>(lines.get()),
                    static_cast<JtNode*>(polygons.get()), static_cast<JtNode*>(group.get())}) {
    EXPECT_EQ(intersect(n, LmVec3D(1, 3, 5), LmVec3D(0, 0, -1), true).params.entries(), 0u);
  }
  auto agg = SceneBuilder::aggPrimSet(surface_fixtures::square(4).spec());
  auto skinned = SceneBuilder::skinnedShape(surface_fixtures::square(4).spec());
  for (JtNode* n : {static_cast<JtNode*>(agg.get()), static_cast<JtNode*>(skinned.get())}) {
    EXPECT_EQ(intersect(n, LmVec3D(1, 3, 5), LmVec3D(0, 0, -1), false).params.entries(), 0u);
    const Hits p = intersect(n, LmVec3D(1, 3, 5), LmVec3D(0, 0, -1), true);
    ASSERT_EQ(p.params.entries(), 1u);
    EXPECT_NEAR(p.params(0), 5.0, 1e-6);
  }
}

}  // namespace
