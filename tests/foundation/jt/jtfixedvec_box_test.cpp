// JtFixedVec and JtBox3: layout, zero defaults, signed zeros, ordering, the exact
// empty box, union, overlap, enlarge and its reports, affine transformation.
#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <pfs/PlatformSeams.h>

namespace {

using V3 = JtFixedVec<float, 3>;
using Box = JtBox3<float>;

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

static_assert(sizeof(V3) == 12 && sizeof(JtFixedVec<double, 4>) == 32, "packed components");
static_assert(sizeof(Box) == 24, "six floats");
static_assert(std::is_trivially_copyable<V3>::value && std::is_trivially_copyable<Box>::value,
              "plain values");

TEST(JtFixedVecTest, EveryInstanceDefaultsToZero) {
  // Fill the storage with garbage first so that a missing initialisation shows.
  alignas(8) unsigned char raw[64];
  std::memset(raw, 0xAB, sizeof raw);
  auto* d4 = new (raw) JtFixedVec<double, 4>();
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*d4)[i], 0.0);
  std::memset(raw, 0xAB, sizeof raw);
  auto* u3 = new (raw) JtFixedVec<unsigned, 3>();
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*u3)[i], 0u);
  std::memset(raw, 0xAB, sizeof raw);
  auto* f2 = new (raw) JtFixedVec<float, 2>();
  EXPECT_EQ((*f2)[0], 0.0f);
  EXPECT_EQ((*f2)[1], 0.0f);
}

TEST(JtFixedVecTest, Arithmetic) {
  const V3 a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, V3(5, -3, 9));
  EXPECT_EQ(a - b, V3(-3, 7, -3));
  EXPECT_EQ(a * 2.0f, V3(2, 4, 6));
  EXPECT_EQ(V3(8, 9, -12) / V3(2, 3, 4), V3(4, 3, -3));
  EXPECT_EQ(a.cross(b), V3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
  EXPECT_EQ(JtFixedVec3d(1, 0, 0).cross(JtFixedVec3d(0, 1, 0)), JtFixedVec3d(0, 0, 1));
  EXPECT_EQ(2.0f * JtFixedVec2f(1, -2), JtFixedVec2f(2, -4));
  // Unsigned difference wraps in integer arithmetic.
  const JtFixedVec3u d = JtFixedVec3u(1, 5, 0) - JtFixedVec3u(2, 3, 0);
  EXPECT_EQ(d[0], 0xFFFFFFFFu);
  EXPECT_EQ(d[1], 2u);
}

TEST(JtFixedVecTest, UnaryMinusFlipsTheSignBitOfZero) {
  const V3 n = -V3(0.0f, -0.0f, 1.5f);
  EXPECT_EQ(bitsOf(n[0]), 0x80000000u);
  EXPECT_EQ(bitsOf(n[1]), 0x00000000u);
  EXPECT_EQ(n[2], -1.5f);
}

TEST(JtFixedVecTest, NormalizeLeavesZeroAlone) {
  V3 z(0, 0, 0);
  z.normalize();
  EXPECT_EQ(z, V3(0, 0, 0));
  V3 nz(-0.0f, 0.0f, -0.0f);
  nz.normalize();
  EXPECT_FALSE(std::isnan(nz[0]));
  V3 v(3, 0, 4);
  v.normalize();
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[2], 0.8f);
}

TEST(JtFixedVecTest, LexicographicOrder) {
  struct Case {
    V3 a, b;
    bool less;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 4}, true},  {{1, 2, 4}, {1, 2, 3}, false}, {{1, 2, 3}, {1, 2, 3}, false},
      {{0, 9, 9}, {1, 0, 0}, true},  {{1, 3, 0}, {1, 2, 9}, false}, {{-1, 5, 5}, {-1, 6, -9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a[0] << "," << c.a[1] << "," << c.a[2] << " < " << c.b[0] << ","
                                      << c.b[1] << "," << c.b[2]);
    EXPECT_EQ(c.a < c.b, c.less);
  }
}

TEST(JtFixedVecTest, ConversionsAndHomogeneousForms) {
  const JtFixedVec3d d(V3(0.1f, -2, 3));
  EXPECT_EQ(d[0], double(0.1f));
  const V3 back(JtFixedVec3d(0.1, 1e40, 2));
  EXPECT_EQ(back[0], 0.1f);
  EXPECT_TRUE(std::isinf(back[1]));
  EXPECT_EQ(JtFixedVec3d(1, 2, 3).toHomogeneousDirection(), JtFixedVec4d(1, 2, 3, 0));
  EXPECT_EQ(JtFixedVec4d(2, 4, 6, 2).fromHomogeneous(), JtFixedVec3d(1, 2, 3));
}

void expectEmpty(const Box& b) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(bitsOf(b.min[a]), bitsOf(3.4e38f));
    EXPECT_EQ(bitsOf(b.max[a]), bitsOf(-3.4e38f));
  }
}

TEST(JtBox3Test, EmptyBoxIsExactlyPlusMinus3_4e38) {
  // The float nearest to 3.4e38, not the largest float.
  EXPECT_EQ(bitsOf(3.4e38f), 0x7F7FC99Eu);
  EXPECT_NE(bitsOf(Box::kEmptyMin), bitsOf(3.4028235e38f));
  expectEmpty(Box());
  Box b(V3(0, 0, 0), V3(1, 1, 1));
  b.makeEmpty();
  expectEmpty(b);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_FALSE(b.isValid());
}

TEST(JtBox3Test, SetFromPoints) {
  const V3 pts[] = {{1, 5, -2}, {-3, 6, 0}, {2, 4, -1}};
  struct Case {
    int n;
    bool empty;
    V3 lo, hi;
  };
  const Case cases[] = {
      {0, true, {}, {}},
      {-1, true, {}, {}},
      {1, false, {1, 5, -2}, {1, 5, -2}},
      {3, false, {-3, 4, -2}, {2, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Box b(V3(7, 7, 7), V3(8, 8, 8));
    EXPECT_TRUE(b.setFromPoints(pts, c.n));
    if (c.empty) {
      expectEmpty(b);
    } else {
      EXPECT_EQ(b.min, c.lo);
      EXPECT_EQ(b.max, c.hi);
      EXPECT_TRUE(b.isValid());
    }
  }
}

TEST(JtBox3Test, MeasuresOfValidAndInvalidBoxes) {
  const Box b(V3(0, 0, 0), V3(1, 2, 3));
  EXPECT_EQ(b.diagonal(), V3(1, 2, 3));
  EXPECT_EQ(b.center(), V3(0.5f, 1, 1.5f));
  EXPECT_EQ(b.area(), 2 * (2 + 6 + 3));
  EXPECT_EQ(b.volume(), 6);
  const Box inv(V3(0, 0, 0), V3(-1, 2, 3));
  EXPECT_EQ(inv.volume(), 0);
  EXPECT_EQ(inv.area(), 0);
  EXPECT_EQ(inv.areaUnchecked(), 2 * (-2 + 6 - 3));
  const Box point(V3(1, 1, 1), V3(1, 1, 1));
  EXPECT_TRUE(point.isValid());
  EXPECT_EQ(point.volume(), 0);
  const Box withNaN(V3(0, std::nanf(""), 0), V3(1, 1, 1));
  EXPECT_FALSE(withNaN.isValid());
}

TEST(JtBox3Test, UnionHasTheEmptyBoxAsNeutralElement) {
  const Box a(V3(0, 1, 2), V3(3, 4, 5));
  Box e;
  e += a;
  EXPECT_EQ(e.min, a.min);
  EXPECT_EQ(e.max, a.max);
  Box u = a | Box(V3(-1, 2, 2), V3(2, 9, 6));
  EXPECT_EQ(u.min, V3(-1, 1, 2));
  EXPECT_EQ(u.max, V3(3, 9, 6));
  Box x(a);
  x.extend(Box());
  EXPECT_EQ(x.min, a.min);
  EXPECT_EQ(x.max, a.max);
}

TEST(JtBox3Test, OverlapIsClosed) {
  const Box a(V3(0, 0, 0), V3(1, 1, 1));
  struct Case {
    Box b;
    bool overlap;
  };
  const Case cases[] = {
      {Box(V3(1, 0, 0), V3(2, 1, 1)), true},            // shares a face
      {Box(V3(1, 1, 1), V3(2, 2, 2)), true},            // shares a corner
      {Box(V3(0.25f, 0.25f, 0.25f), V3(0.5f, 0.5f, 0.5f)), true},
      {Box(V3(1.0001f, 0, 0), V3(2, 1, 1)), false},
      {Box(V3(0, 0, -2), V3(1, 1, -0.5f)), false},
      {Box(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b.min[0]);
    bool flag = !c.overlap;
    EXPECT_TRUE(a.intersects(c.b, flag));
    EXPECT_EQ(flag, c.overlap);
    EXPECT_TRUE(c.b.intersects(a, flag));
    EXPECT_EQ(flag, c.overlap);
  }
}

TEST(JtBox3Test, Enlarge) {
  Box b(V3(0, 0, 0), V3(1, 1, 1));
  EXPECT_TRUE(b.enlarge(0.5f));
  EXPECT_EQ(b.min, V3(-0.5f, -0.5f, -0.5f));
  EXPECT_EQ(b.max, V3(1.5f, 1.5f, 1.5f));
  Box e;
  EXPECT_TRUE(e.enlarge(0.5f));
  expectEmpty(e);
  for (float bad : {-1.0f, std::nanf("")}) {
    SCOPED_TRACE(bad);
    Box c(V3(0, 0, 0), V3(1, 1, 1));
    try {
      c.enlarge(bad);
      ADD_FAILURE() << "no report";
    } catch (const Jt::StdException& ex) {
      EXPECT_EQ(ex.className(), "JtBox3");
      EXPECT_EQ(ex.functionName(), "enlarge");
      EXPECT_EQ(ex.expression(), "tDist >= T(0.0)");
      EXPECT_EQ(ex.code(), 1);
    }
    EXPECT_EQ(c.max, V3(1, 1, 1));
  }
}

TEST(JtBox3Test, ExtendByPoints) {
  Box b;
  const V3 pts[] = {{1, 2, 3}, {-1, 5, 0}};
  EXPECT_TRUE(b.extendBy(pts, 2));
  EXPECT_EQ(b.min, V3(-1, 2, 0));
  EXPECT_EQ(b.max, V3(1, 5, 3));
  EXPECT_TRUE(b.extendBy(pts, 0));
  EXPECT_EQ(b.max, V3(1, 5, 3));
}

TEST(JtBox3Test, TransformAffineEnclosesTheMovedBox) {
  // A quarter turn about z (x -> y, y -> -x) then a translation (10, 0, 1).
  JtSquareMatrix<double, 4> m;
  m.fromAxes(JtFixedVec3d(0, 1, 0), JtFixedVec3d(-1, 0, 0), JtFixedVec3d(0, 0, 1), JtFixedVec3d(10, 0, 1));
  Box b(V3(0, 0, 0), V3(1, 2, 3));
  EXPECT_TRUE(b.transformAffine(m));
  EXPECT_EQ(b.min, V3(8, 0, 1));
  EXPECT_EQ(b.max, V3(10, 1, 4));
  Box e;
  e.transformAffine(m);
  expectEmpty(e);
}

// Arrays construct their new elements through the default constructors: boxes come
// out empty, matrices as the identity, vectors as zeros.
TEST(JtBox3Test, ArrayElementsStartAsTheirDefaults) {
  pfs::ToolkitScope toolkit;
  JtVec<Box> boxes;
  boxes.setLength(3);
  boxes[5].min[0] = 1;  // grows to 6
  for (unsigned i = 0; i < 5; ++i) expectEmpty(boxes[i]);
  JtVec<JtSquareMatrix<float, 4>> ms;
  ms.setLength(2);
  EXPECT_TRUE(ms[1].isIdentity());
  JtVec<JtFixedVec<unsigned, 2>> us;
  us.setLength(4);
  EXPECT_EQ(us[3], (JtFixedVec<unsigned, 2>(0u, 0u)));
}

}  // namespace
