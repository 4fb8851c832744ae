// LmVec3F / LmVec3D: the tolerance forms of equal, normalisation, lengths and the
// direction test.
#include "suite/LmVec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(LmVec3, EqualIsPerAxisAbsoluteAndInclusive) {
  struct Case {
    const char* name;
    LmVec3F a, b;
    float tol;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"identical", LmVec3F(1, 2, 3), LmVec3F(1, 2, 3), 0.0f, true},
      {"0.002 apart on one axis, tol 0.002", LmVec3F(0, 0, 0), LmVec3F(0, 0.002f, 0), 0.002f, true},
      {"just over on one axis", LmVec3F(0, 0, 0), LmVec3F(0, 0.0021f, 0), 0.002f, false},
      // Per axis, not Euclidean: 0.0015 on each of three axes is 0.0026 apart.
      {"under on every axis", LmVec3F(0, 0, 0), LmVec3F(0.0015f, -0.0015f, 0.0015f), 0.002f, true},
      {"negative difference", LmVec3F(5, 5, 5), LmVec3F(5, 5, 4.85f), 0.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.equal(c.b, c.tol), c.equal);
    EXPECT_EQ(c.b.equal(c.a, c.tol), c.equal);
  }
  // The three-coordinate form uses the library tolerance 1e-6.
  EXPECT_TRUE(LmVec3D(0, 0, 0).equal(LmVec3D(1e-6, -1e-6, 0)));
  EXPECT_FALSE(LmVec3D(0, 0, 0).equal(LmVec3D(0, 0, 2e-6)));
  EXPECT_TRUE(LmVec3F(0, 0, 0).equal(LmVec3F(0, 5e-7f, 0)));
}

TEST(LmVec3, NormalizeReportsZeroAndKeepsIt) {
  LmVec3D z;
  EXPECT_FALSE(z.normalize());
  EXPECT_EQ(z[0], 0.0);
  LmVec3D v(3, 0, 4);
  ASSERT_TRUE(v.normalize());
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[2], 0.8);
  // Float components whose squares underflow in float still normalise.
  LmVec3F tiny(3e-30f, 0, 4e-30f);
  ASSERT_TRUE(tiny.normalize());
  EXPECT_NEAR(tiny[0], 0.6f, 1e-7f);
  LmVec3F nan(NAN, 0, 1);
  EXPECT_FALSE(nan.normalize());
}

TEST(LmVec3, NormsAndArithmetic) {
  const LmVec3F big(3e20f, 4e20f, 0);
  EXPECT_FLOAT_EQ(big.norm(), 5e20f);  // float squares would overflow
  EXPECT_FLOAT_EQ(LmVec3F(1, 2, 2).norm_approx(), 3.0f);
  EXPECT_DOUBLE_EQ(LmVec3D(1, 2, 2).norm(), 3.0);

  const LmVec3D a(1, 2, 3), b(-4, 0.5, 2);
  const LmVec3D c = a.cross(b);
  EXPECT_DOUBLE_EQ(c.dot(a), 0.0);
  EXPECT_DOUBLE_EQ(c.dot(b), 0.0);
  const LmVec3D x(1, 0, 0), y(0, 1, 0);
  EXPECT_TRUE(x.cross(y).equal(LmVec3D(0, 0, 1), 0));  // right-handed
  EXPECT_TRUE((a + b - b).equal(a, 0));
  EXPECT_TRUE((a * 2.0).equal(2.0 * a, 0));
  EXPECT_TRUE((a / 2.0).equal(LmVec3D(0.5, 1, 1.5), 0));
  EXPECT_TRUE((-a).equal(LmVec3D(-1, -2, -3), 0));
  // Packed layout: data() is the three components.
  const LmVec3F pts[2] = {LmVec3F(1, 2, 3), LmVec3F(4, 5, 6)};
  EXPECT_EQ(pts[0].data()[3], 4.0f);
  EXPECT_EQ(sizeof(pts), 6 * sizeof(float));
  EXPECT_TRUE(LmVec3D(LmVec3F(0.5f, 1, 2)).equal(LmVec3D(0.5, 1, 2), 0));
}

TEST(LmVec3, IsSameDirection) {
  const double halfPi = 1.57079632679489661923;
  struct Case {
    const char* name;
    LmVec3D a, b;
    double angle;
    bool same;
  };
  const std::vector<Case> cases = {
      {"parallel", LmVec3D(1, 0, 0), LmVec3D(5, 0, 0), halfPi, true},
      {"89 degrees", LmVec3D(1, 0, 0), LmVec3D(std::cos(89 * halfPi / 90), std::sin(89 * halfPi / 90), 0), halfPi, true},
      {"perpendicular", LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), halfPi, false},
      {"opposite", LmVec3D(1, 0, 0), LmVec3D(-1, 0.1, 0), halfPi, false},
      {"outside a small cone", LmVec3D(1, 0, 0), LmVec3D(1, 0.2, 0), 0.1, false},
      {"inside a small cone", LmVec3D(1, 0, 0), LmVec3D(1, 0.05, 0), 0.1, true},
      {"zero vector", LmVec3D(), LmVec3D(1, 0, 0), halfPi, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.isSameDirection(c.b, c.angle), c.same);
  }
}

}  // namespace
