// JtPlane3: the Newell fit and its reports; the box clip by a plane against a brute
// force reference. JtExtCircle3f: defaults, the three-point fit, the centre form and
// the on-circle test.
#include <jt/JtExtCircle3.h>
#include <jt/JtPlane3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <vector>

namespace {

using V3 = JtFixedVec<float, 3>;
using Box = JtBox3<float>;
using Plane = JtPlane3<float>;

TEST(JtPlane3Test, NewellFit) {
  struct Case {
    const char* name;
    std::vector<V3> pts;
    bool ok;
    V3 normal;
    float d;
  };
  const Case cases[] = {
      {"ccw square z=3", {{0, 0, 3}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}}, true, {0, 0, 1}, -3},
      {"cw square z=3", {{0, 0, 3}, {0, 1, 3}, {1, 1, 3}, {1, 0, 3}}, true, {0, 0, -1}, 3},
      {"triangle x=2", {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}}, true, {1, 0, 0}, -2},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, false, {}, 0},
      {"coincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane p(V3(7, 7, 7), 9);
    EXPECT_EQ(p.set(c.pts.data(), int(c.pts.size())), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.normal, V3(7, 7, 7));
      EXPECT_EQ(p.d, 9);
      continue;
    }
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(p.normal[a], c.normal[a], 1e-7);
    EXPECT_NEAR(p.d, c.d, 1e-6);
  }
}

TEST(JtPlane3Test, NonPlanarQuadGetsAUnitAverageNormal) {
  const V3 q[] = {{0, 0, 0}, {1, 0, 0.1f}, {1, 1, 0}, {0, 1, 0.1f}};
  Plane p;
  ASSERT_TRUE(p.set(q, 4));
  EXPECT_NEAR(p.normal.length(), 1.0f, 1e-6);
  EXPECT_GT(p.normal[2], 0.99f);
  // The centroid (0.5, 0.5, 0.05) lies on the plane.
  EXPECT_NEAR(p.evaluate(V3(0.5f, 0.5f, 0.05f)), 0.0f, 1e-6);
}

TEST(JtPlane3Test, FewerThanThreePointsRaise) {
  const V3 q[] = {{0, 0, 0}, {1, 0, 0}};
  for (int n : {2, 0, -1}) {
    SCOPED_TRACE(n);
    Plane p;
    try {
      p.set(q, n);
      ADD_FAILURE() << "no report";
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.className(), "JtPlane3f");
      EXPECT_EQ(e.functionName(), "set");
      EXPECT_EQ(e.expression(), "Need at least three vertices to form a plane.");
      EXPECT_EQ(e.code(), 1);
    }
  }
}

// Reference box clip: the bounding box of the kept corners and of every edge
// crossing, computed in double with the plane normalised.
Box referenceClip(const Box& b, const Plane& pl, bool keepPositive) {
  Box out;
  if (!b.isValid()) return out;
  const double nx = pl.normal[0], ny = pl.normal[1], nz = pl.normal[2];
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const double s = keepPositive ? 1 : -1;
  double c[8][3], d[8];
  bool anyPos = false, anyNeg = false;
  for (int k = 0; k < 8; ++k) {
    c[k][0] = (k & 1) ? b.max[0] : b.min[0];
    c[k][1] = (k & 2) ? b.max[1] : b.min[1];
    c[k][2] = (k & 4) ? b.max[2] : b.min[2];
    d[k] = (nx * c[k][0] + ny * c[k][1] + nz * c[k][2] + pl.d) / len;
    anyPos |= s * d[k] > 0;
    anyNeg |= s * d[k] < 0;
  }
  if (!anyPos) return out;
  if (!anyNeg) return b;
  auto add = [&](double x, double y, double z) {
    const V3 p{float(x), float(y), float(z)};
    for (int a = 0; a < 3; ++a) {
      out.min[a] = std::min(out.min[a], p[a]);
      out.max[a] = std::max(out.max[a], p[a]);
    }
  };
  for (int k = 0; k < 8; ++k)
    if (s * d[k] >= 0) add(c[k][0], c[k][1], c[k][2]);
  for (int a = 0; a < 8; ++a) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      const int bb = a | bit;
      if (bb == a) continue;
      if ((d[a] < 0 && d[bb] > 0) || (d[a] > 0 && d[bb] < 0)) {
        const double t = std::fabs(d[a]) / (std::fabs(d[a]) + std::fabs(d[bb]));
        add(c[a][0] + (c[bb][0] - c[a][0]) * t, c[a][1] + (c[bb][1] - c[a][1]) * t, c[a][2] + (c[bb][2] - c[a][2]) * t);
      }
    }
  }
  return out;
}

void expectBoxNear(const Box& got, const Box& want, float tol) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(got.min[a], want.min[a], tol) << "min " << a;
    EXPECT_NEAR(got.max[a], want.max[a], tol) << "max " << a;
  }
}

TEST(JtPlane3Test, BoxClipTable) {
  const Box unit(V3(0, 0, 0), V3(1, 1, 1));
  struct Case {
    const char* name;
    Box box;
    Plane plane;
    bool keepPositive;
    Box expected;
  };
  const Case cases[] = {
      {"through the centre, keep x > 0.5", unit, Plane(V3(1, 0, 0), -0.5f), true, Box(V3(0.5f, 0, 0), V3(1, 1, 1))},
      {"through the centre, keep x < 0.5", unit, Plane(V3(1, 0, 0), -0.5f), false, Box(V3(0, 0, 0), V3(0.5f, 1, 1))},
      // (0.5, 0, 0, -0.25) is the plane x = 0.5 with a normal of length 0.5.
      {"non-unit normal", unit, Plane(V3(0.5f, 0, 0), -0.25f), true, Box(V3(0.5f, 0, 0), V3(1, 1, 1))},
      {"non-unit normal, steep", unit, Plane(V3(0, 0, 4), -2), false, Box(V3(0, 0, 0), V3(1, 1, 0.5f))},
      {"touching from the kept side", unit, Plane(V3(1, 0, 0), 0), true, unit},
      {"touching from the removed side", unit, Plane(V3(1, 0, 0), 0), false, Box()},
      {"wholly removed", unit, Plane(V3(0, 1, 0), -2), true, Box()},
      {"wholly kept", unit, Plane(V3(0, 1, 0), -2), false, unit},
      {"flat box in the plane", Box(V3(0, 0, 1), V3(1, 1, 1)), Plane(V3(0, 0, 1), -1), true, Box()},
      {"invalid box", Box(V3(0, 0, 0), V3(-1, 1, 1)), Plane(V3(1, 0, 0), 0), true, Box()},
      {"empty box", Box(), Plane(V3(1, 0, 0), 0), true, Box()},
      {"zero normal leaves the box", unit, Plane(V3(0, 0, 0), 1), true, unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box b = c.box;
    EXPECT_TRUE(c.plane.clip(b, c.keepPositive));
    expectBoxNear(b, c.expected, 1e-6f);
  }
}

TEST(JtPlane3Test, ObliqueBoxClipsAgreeWithBruteForce) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  const Box b(V3(-1, -0.5f, 0), V3(2, 1.5f, 0.75f));
  for (int trial = 0; trial < 300; ++trial) {
    const Plane p(V3(u(rng), u(rng), u(rng)) * 3.0f, u(rng));
    const bool keep = trial % 2 == 0;
    Box got = b;
    p.clip(got, keep);
    const Box want = referenceClip(b, p, keep);
    SCOPED_TRACE(trial);
    EXPECT_EQ(got.isEmpty(), want.isEmpty());
    if (!want.isEmpty()) expectBoxNear(got, want, 1e-5f);
  }
}

TEST(JtExtCircle3fTest, DefaultsAndCopies) {
  const JtExtCircle3f c;
  EXPECT_EQ(c.tolerance, 1e-5f);
  EXPECT_EQ(c.radius, -1.0f);
  EXPECT_EQ(c.flags, 1u);
  EXPECT_EQ(c.center, V3());
  EXPECT_FALSE(c.isDefined());
  JtExtCircle3f d;
  bool ok = false;
  d.define(V3(50, 0, 0), V3(0, 50, 0), V3(-50, 0, 0), ok);
  ASSERT_TRUE(ok);
  JtExtCircle3f e(d);
  EXPECT_EQ(e.radius, d.radius);
  e = c;
  EXPECT_EQ(e.radius, -1.0f);
}

TEST(JtExtCircle3fTest, ThreePointFit) {
  struct Case {
    const char* name;
    V3 a, b, c;
    float tol;
    bool ok;
    V3 center;
    float radius;
  };
  const float s = 50.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {"radius 50 in xy", {50, 0, 0}, {0, 50, 0}, {-50, 0, 0}, 1e-5f, true, {0, 0, 0}, 50},
      {"offset, tilted", {10 + s, 5, 3 + s}, {10, 5 + 50, 3}, {10 - s, 5, 3 - s}, 1e-5f, true, {10, 5, 3}, 50},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 1e-6f, false, {}, -1},
      {"nearly collinear within tolerance", {0, 0, 0}, {1, 1e-7f, 0}, {2, 0, 0}, 1e-6f, false, {}, -1},
      {"coincident", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, 1e-6f, false, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JtExtCircle3f circ;
    circ.tolerance = c.tol;
    bool ok = !c.ok;
    circ.define(c.a, c.b, c.c, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(circ.tolerance, c.tol);
    if (!c.ok) {
      EXPECT_EQ(circ.radius, -1.0f);
      continue;
    }
    EXPECT_NEAR(circ.radius, c.radius, 1e-4);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(circ.center[i], c.center[i], 1e-4);
    EXPECT_NEAR(circ.normal.length(), 1.0f, 1e-6);
    // All three points pass the test at a tolerance that covers float rounding.
    circ.tolerance = 1e-4f;
    for (const V3& p : {c.a, c.b, c.c}) {
      circ.test(p, ok);
      EXPECT_TRUE(ok);
    }
  }
}

TEST(JtExtCircle3fTest, TestOnBothSidesOfTheTolerance) {
  JtExtCircle3f c;
  bool ok = false;
  c.define(V3(0, 0, 0), V3(0, 0, 1), 50.0f, ok);
  ASSERT_TRUE(ok);
  c.tolerance = 0.01f;
  struct Case {
    V3 p;
    bool on;
  };
  const Case cases[] = {
      {{50.005f, 0, 0}, true}, {{50.02f, 0, 0}, false}, {{0, -49.995f, 0}, true},
      {{0, 50, 0.005f}, true}, {{0, 50, 0.02f}, false}, {{0, 0, 0}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.p[0] << " " << k.p[1] << " " << k.p[2]);
    c.test(k.p, ok);
    EXPECT_EQ(ok, k.on);
  }
  // The reset form: zero vectors and radius -1.
  c.define(V3(), V3(), -1.0f, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c.radius, -1.0f);
  c.test(V3(50, 0, 0), ok);
  EXPECT_FALSE(ok);
}

}  // namespace
