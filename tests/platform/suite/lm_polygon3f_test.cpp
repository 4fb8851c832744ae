// LmPolygon3F::getNormal (Newell) and LmBoxD.
#include "suite/LmPolygon3F.h"

#include <gtest/gtest.h>

#include <vector>

#include "suite/LmBoxD.h"

namespace {

TEST(LmPolygon3F, NewellNormal) {
  struct Case {
    const char* name;
    std::vector<LmVec3F> points;
    bool ok;
    LmVec3F normal;
  };
  const std::vector<Case> cases = {
      {"unit square ccw", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true, {0, 0, 1}},
      {"unit square cw", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, true, {0, 0, -1}},
      // Non-convex L shape in the yz plane, far from the origin.
      {"L shape far away",
       {{5000, 0, 0}, {5000, 2, 0}, {5000, 2, 1}, {5000, 1, 1}, {5000, 1, 2}, {5000, 0, 2}},
       true,
       {1, 0, 0}},
      // An open polyline's vertices: the closing edge makes the loop.
      {"planar polyline", {{0, 0, 3}, {4, 0, 3}, {4, 3, 3}, {8, 5, 3}}, true, {0, 0, 1}},
      {"tiny square (0.001 wide)", {{0, 0, 0}, {0.001f, 0, 0}, {0.001f, 0.001f, 0}, {0, 0.001f, 0}}, true, {0, 0, 1}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, false, {}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}, false, {}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LmPolygon3F poly(c.points.data(), static_cast<int>(c.points.size()));
    LmVec3F n(9, 9, 9);
    ASSERT_EQ(poly.getNormal(n), c.ok);
    if (c.ok)
      EXPECT_TRUE(n.equal(c.normal, 1e-6f));
    else
      EXPECT_TRUE(n.equal(LmVec3F(9, 9, 9), 0));
  }
  // Only the first n points are used; a negative count is no points.
  const LmVec3F pts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {7, 7, 7}};
  LmVec3F n;
  EXPECT_TRUE(LmPolygon3F(pts, 3).getNormal(n));
  EXPECT_TRUE(n.equal(LmVec3F(0, 0, 1), 1e-6f));
  EXPECT_FALSE(LmPolygon3F(pts, -2).getNormal(n));
  EXPECT_FALSE(LmPolygon3F(nullptr, 3).getNormal(n));
}

TEST(LmBoxD, SlabAcrossAPlane) {
  // Empty across the plane, +-0.01 along the normal.
  const double big = 3.4028234663852886e38;
  LmBoxD box(LmVec3D(big, big, -0.01), LmVec3D(-big, -big, 0.01));
  const LmVec3D origin(0, 0, 0);
  EXPECT_FALSE(box.contains(origin));
  box.extend(LmVec3D(1, 1, 0));
  box.extend(LmVec3D(2, 3, 0.001));
  EXPECT_FALSE(box.contains(origin));
  EXPECT_TRUE(box.contains(LmVec3D(1, 1, -0.01)));  // closed
  EXPECT_TRUE(box.getMin().equal(LmVec3D(1, 1, -0.01), 0));
  EXPECT_TRUE(box.getMax().equal(LmVec3D(2, 3, 0.01), 0));
  box.enlarge(1.0);
  EXPECT_TRUE(box.contains(origin));
  EXPECT_FALSE(box.contains(LmVec3D(0, 0, 1.02)));
  // The default box is empty and takes the first point exactly.
  LmBoxD e;
  EXPECT_FALSE(e.contains(origin));
  e.extend(LmVec3D(4, 5, 6));
  EXPECT_TRUE(e.contains(LmVec3D(4, 5, 6)));
  EXPECT_FALSE(e.contains(LmVec3D(4, 5, 6.0000001)));
}

}  // namespace
