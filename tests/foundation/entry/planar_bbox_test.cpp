// The planar-box point test over a unit square on a tilted plane away from the
// origin. The points are chosen so that the answer does not depend on the in-plane
// axes of the frame: inside the square's inscribed disc, or farther from its centre
// than the box of the square can reach in any orientation (sqrt(2)/2) plus the
// tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace ni = NuVoUtilsInterface;
using pfs::MeshSpec;
using pfs::SceneBuilder;

class PlanarBBoxTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// The square O, O + u, O + v, O + u + v as one strip of two triangles.
struct TiltedSquare {
  LmVec3D o{10.0, -5.0, 3.0};
  LmVec3D u, v, n;
  TiltedSquare() {
    const double s = 1.0 / std::sqrt(2.0), t = 1.0 / std::sqrt(3.0), w = 1.0 / std::sqrt(6.0);
    u = LmVec3D(s, -s, 0.0);
    v = LmVec3D(w, w, -2.0 * w);
    n = LmVec3D(t, t, t);  // u x v
  }
  LmVec3D at(double a, double b, double h = 0.0) const { return o + u * a + v * b + n * h; }
  MeshSpec spec(std::vector<std::vector<int>> prims = {{0, 1, 2, 3}}) const {
    MeshSpec m;
    for (const LmVec3D& p : {at(0, 0), at(1, 0), at(0, 1), at(1, 1)}) {
      m.xyz.insert(m.xyz.end(), {float(p[0]), float(p[1]), float(p[2])});
    }
    m.prims = std::move(prims);
    return m;
  }
  LmPlaneD plane() const { return LmPlaneD(o, n); }
};

TEST_F(PlanarBBoxTest, OnThePlaneAndInsideTheFacetsBox) {
  const TiltedSquare sq;
  auto square = SceneBuilder::triStripSet(sq.spec());
  auto lines = SceneBuilder::polylineSet(sq.spec());
  auto degenerate = SceneBuilder::triStripSet(sq.spec({{0, 0, 1, 1}}));
  ASSERT_TRUE(square && lines && degenerate);
  struct Case {
    const char* name;
    const JtShape* shape;
    LmVec3D point;
    double tolerance;
    bool inside;
  } cases[] = {
      {"centre", square.get(), sq.at(0.5, 0.5), 0.0, true},
      {"near a corner, inside the inscribed disc", square.get(), sq.at(0.2, 0.8), 0.0, true},
      {"1e-3 off the plane", square.get(), sq.at(0.5, 0.5, 1e-3), 0.0, false},
      {"1e-3 off the plane, large tolerance", square.get(), sq.at(0.5, 0.5, 1e-3), 1.0, false},
      {"0.9e-6 off counts as on", square.get(), sq.at(0.5, 0.5, 0.9e-6), 0.0, true},
      {"1.1e-6 off does not", square.get(), sq.at(0.5, 0.5, 1.1e-6), 0.0, false},
      {"0.5 outside an edge", square.get(), sq.at(1.5, 0.5), 0.0, false},
      {"0.5 outside an edge, tolerance 1", square.get(), sq.at(1.5, 0.5), 1.0, true},
      {"a tolerance of 1e-6 or less counts as none", square.get(), sq.at(1.5, 0.5), 1e-6, false},
      {"polyline set on the plane", lines.get(), sq.at(7, -3), 0.0, true},
      {"polyline set off the plane", lines.get(), sq.at(0.5, 0.5, 0.5), 0.0, false},
      {"a mesh whose triangles are all degenerate", degenerate.get(), sq.at(0.5, 0.0), 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ni::isPointInShapePlanarBBox(c.point, c.shape, sq.plane(), c.tolerance), c.inside);
  }
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(square.get());
  EXPECT_FALSE(mesh->isLockedByThisThread());
  EXPECT_FALSE(mesh->vertexRecordPool()->isLockedByThisThread());
}

TEST_F(PlanarBBoxTest, AZeroNormalDefinesNoPlane) {
  const TiltedSquare sq;
  auto square = SceneBuilder::triStripSet(sq.spec());
  auto lines = SceneBuilder::polylineSet(sq.spec());
  const LmPlaneD none(sq.o, LmVec3D(0, 0, 0));
  EXPECT_FALSE(ni::isPointInShapePlanarBBox(sq.at(0.5, 0.5), square.get(), none, 1.0));
  EXPECT_FALSE(ni::isPointInShapePlanarBBox(sq.at(0.5, 0.5), lines.get(), none, 1.0));
}

}  // namespace
