// LmPlaneD / LmPlaneF: unit normals, signed distances, the three-point plane, the
// line intersection and plane equality.
#include "suite/LmPlane.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LmPlane, NormalIsStoredUnitSoDistancesAreTrue) {
  // A normal of length 50 (a triangle's cross product) must not scale distances.
  const LmPlaneF p(LmVec3F(0, 0, 1), LmVec3F(0, 0, 50));
  EXPECT_FLOAT_EQ(p.getNormal().norm(), 1.0f);
  EXPECT_FLOAT_EQ(p.distancePlaneToVertex(LmVec3F(7, -3, 4)), 3.0f);
  EXPECT_FLOAT_EQ(p.distancePlaneToVertex(LmVec3F(0, 0, -1)), -2.0f);
  const LmPlaneD d(LmVec3D(1, 1, 1), LmVec3D(-2, 0, 0));
  EXPECT_DOUBLE_EQ(d.distancePlaneToVertex(LmVec3D(0, 9, 9)), 1.0);
  const LmVec3D q = d.ProjectPointOnPlane(LmVec3D(-5, 2, 3));
  EXPECT_TRUE(q.equal(LmVec3D(1, 2, 3), 1e-15));
}

TEST(LmPlane, SetPlaneBy3Points) {
  struct Case {
    const char* name;
    LmVec3D a, b, c;
    bool ok;
    LmVec3D normal;
  };
  const std::vector<Case> cases = {
      {"counter-clockwise in xy", LmVec3D(0, 0, 2), LmVec3D(1, 0, 2), LmVec3D(0, 1, 2), true, LmVec3D(0, 0, 1)},
      {"clockwise in xy", LmVec3D(0, 0, 2), LmVec3D(0, 1, 2), LmVec3D(1, 0, 2), true, LmVec3D(0, 0, -1)},
      {"thin but real", LmVec3D(0, 0, 0), LmVec3D(1000, 0, 0), LmVec3D(500, 1e-6, 0), true, LmVec3D(0, 0, 1)},
      {"collinear", LmVec3D(0, 0, 0), LmVec3D(0.1, 0.2, 0.3), LmVec3D(0.3, 0.6, 0.9), false, LmVec3D()},
      {"coincident", LmVec3D(1, 1, 1), LmVec3D(1, 1, 1), LmVec3D(2, 0, 0), false, LmVec3D()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmPlaneD p(LmVec3D(0, 0, 7), LmVec3D(1, 0, 0));
    ASSERT_EQ(p.SetPlaneBy3Points(c.a, c.b, c.c), c.ok);
    if (!c.ok) {  // unchanged
      EXPECT_TRUE(p.getNormal().equal(LmVec3D(1, 0, 0), 0));
      continue;
    }
    EXPECT_TRUE(p.getNormal().equal(c.normal, 1e-12));
    for (const LmVec3D& v : {c.a, c.b, c.c}) EXPECT_NEAR(p.distancePlaneToVertex(v), 0.0, 1e-12);
  }
}

TEST(LmPlane, IntersectWithInfiniteRay) {
  const LmPlaneD p(LmVec3D(0, 0, 5), LmVec3D(0, 0, 1));
  struct Case {
    const char* name;
    LmVec3D p0, p1;
    bool hit;
    LmVec3D at;
  };
  const std::vector<Case> cases = {
      {"down through the plane", LmVec3D(1, 2, 10), LmVec3D(1, 2, 9), true, LmVec3D(1, 2, 5)},
      {"plane behind the origin", LmVec3D(1, 2, 0), LmVec3D(1, 2, -3), true, LmVec3D(1, 2, 5)},
      {"slanted, any length", LmVec3D(0, 0, 0), LmVec3D(100, 0, 100), true, LmVec3D(5, 0, 5)},
      {"parallel", LmVec3D(0, 0, 1), LmVec3D(1, 0, 1), false, LmVec3D()},
      {"within 1e-7 rad of parallel", LmVec3D(0, 0, 1), LmVec3D(1, 0, 1 + 1e-7), false, LmVec3D()},
      {"no line", LmVec3D(3, 3, 3), LmVec3D(3, 3, 3), false, LmVec3D()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmVec3D hit(-1, -1, -1);
    ASSERT_EQ(p.intersectWithInfiniteRay(c.p0, c.p1, 1e-6, hit), c.hit);
    if (c.hit)
      EXPECT_TRUE(hit.equal(c.at, 1e-12));
    else
      EXPECT_TRUE(hit.equal(LmVec3D(-1, -1, -1), 0));
  }
}

TEST(LmPlane, EqualityIgnoresThePointAndTheNormalLength) {
  // The two triangles of one face give the same plane through different points.
  LmPlaneF a(LmVec3F(0, 0, 1000), LmVec3F(0, 0, 2));
  LmPlaneF b(LmVec3F(37, -12, 1000), LmVec3F(0, 0, 0.5f));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == LmPlaneF(LmVec3F(0, 0, 1000.01f), LmVec3F(0, 0, 1)));
  EXPECT_FALSE(a == LmPlaneF(LmVec3F(0, 0, 1000), LmVec3F(0, 0, -1)));  // flipped
  EXPECT_FALSE(a == LmPlaneF(LmVec3F(0, 0, 1000), LmVec3F(0, 0.01f, 1)));
  // Tilted face far from the origin: equal up to float rounding of d.
  const LmVec3F n(1, 2, 2);
  const LmPlaneF c(LmVec3F(500, 500, 500), n), d(LmVec3F(500, 500, 500) + LmVec3F(2, -1, 0), n);
  EXPECT_TRUE(c == d);
}

TEST(LmPlane, TransformKeepsAUnitNormal) {
  // A non-uniform scale: the plane x + z = 1 under x * 2 becomes x / 2 + z = 1.
  const LmTran3D scale(LmVec3D(2, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), LmVec3D());
  LmPlaneD p(LmVec3D(1, 0, 0), LmVec3D(1, 0, 1));
  ASSERT_TRUE(p.transform(scale));
  EXPECT_NEAR(p.getNormal().norm(), 1.0, 1e-15);
  EXPECT_NEAR(p.distancePlaneToVertex(LmVec3D(2, 5, 0)), 0.0, 1e-15);
  EXPECT_NEAR(p.distancePlaneToVertex(LmVec3D(0, 5, 1)), 0.0, 1e-15);
  // A singular map that flattens the normal direction reports it.
  const LmTran3D flat(LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(), LmVec3D());
  LmPlaneD q(LmVec3D(0, 0, 0), LmVec3D(1, 0, 0));
  EXPECT_FALSE(q.transform(flat));
}

}  // namespace
