// JtSquareMatrix: row-vector convention, products (with aliasing), the identity and
// uniform-scale tests, and Gauss-Jordan inversion in float and double against an
// independent inverse.
#include <jt/JtSquareMatrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <string>

#if defined(NUVO_HAVE_EIGEN)
#include <Eigen/Dense>
#endif

namespace {

using M4d = JtSquareMatrix<double, 4>;
using M4f = JtSquareMatrix<float, 4>;
using V3d = JtFixedVec<double, 3>;
using V4d = JtFixedVec<double, 4>;

// Rotation by `deg` about z then translation t, as a row-vector matrix.
M4d rotZThenTranslate(double deg, V3d t) {
  const double r = deg * 3.14159265358979323846 / 180.0;
  M4d m;
  m.fromAxes(V3d(std::cos(r), std::sin(r), 0), V3d(-std::sin(r), std::cos(r), 0), V3d(0, 0, 1), t);
  return m;
}

TEST(JtSquareMatrixTest, DefaultIsIdentityAndRowVectorsApply) {
  EXPECT_TRUE(M4d().isIdentity());
  EXPECT_TRUE(M4f().isIdentity());
  const M4d m = rotZThenTranslate(90, V3d(10, 20, 30));
  EXPECT_EQ(m[12], 10.0);
  EXPECT_EQ(m[13], 20.0);
  EXPECT_EQ(m[14], 30.0);
  EXPECT_EQ(m[15], 1.0);
  EXPECT_EQ(m(0, 3), 0.0);
  // (1, 0, 0) rotates to (0, 1, 0), then moves by the translation.
  const V4d p = m.transformPoint(V3d(1, 0, 0));
  EXPECT_NEAR(p[0], 10.0, 1e-12);
  EXPECT_NEAR(p[1], 21.0, 1e-12);
  EXPECT_NEAR(p[2], 30.0, 1e-12);
  EXPECT_EQ(p[3], 1.0);
  const V3d d = m.transformDirection(V3d(1, 0, 0));
  EXPECT_NEAR(d[0], 0.0, 1e-12);
  EXPECT_NEAR(d[1], 1.0, 1e-12);
  EXPECT_EQ(d[2], 0.0);
  const V4d q = m.multVecLeft(V4d(0, 0, 0, 1));
  EXPECT_EQ(q, V4d(10, 20, 30, 1));
  M4d n = m;
  EXPECT_TRUE(n.setRow(3, V4d(0, 0, 0, 1)));
  EXPECT_EQ(n.getRow(3), V4d(0, 0, 0, 1));
  EXPECT_EQ(n.getRow(0), m.getRow(0));
}

TEST(JtSquareMatrixTest, IsIdentityIsExact) {
  M4d m;
  m(2, 1) = 1e-300;
  EXPECT_FALSE(m.isIdentity());
  M4d n;
  n(3, 3) = -0.0 + 1.0;
  EXPECT_TRUE(n.isIdentity());
}

TEST(JtSquareMatrixTest, MultAppliesThisThenOther) {
  const M4d a = rotZThenTranslate(90, V3d(1, 0, 0));
  const M4d b = rotZThenTranslate(0, V3d(0, 5, 0));
  M4d ab = a;
  ab.mult(b);
  // p . (A . B) = (p . A) . B.
  const V4d viaProduct = ab.transformPoint(V3d(1, 2, 3));
  const V4d pa = a.transformPoint(V3d(1, 2, 3));
  const V4d viaSteps = b.multVecLeft(pa);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(viaProduct[i], viaSteps[i], 1e-12);
}

TEST(JtSquareMatrixTest, MultWithItselfSquares) {
  M4d m = rotZThenTranslate(30, V3d(1, 2, 3));
  M4d expected = m;
  const M4d copy = m;
  expected.mult(copy);
  m.mult(m);
  for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(m[k], expected[k]) << k;
  // Two 30-degree turns make 60 degrees.
  EXPECT_NEAR(m(0, 0), 0.5, 1e-12);
}

TEST(JtSquareMatrixTest, UniformScale) {
  struct Case {
    float sx, sy, sz;
    bool uniform;
  };
  const Case cases[] = {{2, 2, 2, true}, {2, 2, 2.1f, false}, {1, 1, 1.000001f, true}, {0, 0, 0, true}, {1, 1, 1.0001f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sz);
    M4f m;
    m(0, 0) = c.sx;
    m(1, 1) = c.sy;
    m(2, 2) = c.sz;
    m(3, 0) = 100;  // translation does not count
    float maxLen = -1;
    EXPECT_EQ(m.hasUniformScale(maxLen), c.uniform);
    EXPECT_FLOAT_EQ(maxLen, std::max(c.sx, std::max(c.sy, c.sz)));
  }
}

struct InvCase {
  const char* name;
  double m[16];
  bool singular;
};

const InvCase kInvCases[] = {
    {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
    {"rigid motion",
     {0.36, 0.48, -0.8, 0, -0.8, 0.6, 0, 0, 0.48, 0.64, 0.6, 0, 12.5, -3, 7.25, 1},
     false},
    {"small scale with translation", {1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1e-3, 0, 5, -6, 7, 1}, false},
    {"permutation with zero diagonal", {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}, false},
    {"general", {2, -1, 0, 3, 1, 4, 2, -2, 0, 3, -5, 1, 7, 0, 1, 2}, false},
    {"zero row", {1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6, 0, 1, 1, 1, 1}, true},
    {"two equal rows", {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 1}, true},
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
};

// An independent inverse: Eigen's full-pivot LU where available, otherwise the
// adjugate over the determinant.
bool referenceInverse(const double in[16], double out[16]) {
#if defined(NUVO_HAVE_EIGEN)
  Eigen::Matrix<double, 4, 4, Eigen::RowMajor> a;
  for (int k = 0; k < 16; ++k) a(k / 4, k % 4) = in[k];
  Eigen::FullPivLU<Eigen::Matrix4d> lu(a);
  if (!lu.isInvertible()) return false;
  const Eigen::Matrix4d inv = lu.inverse();
  for (int k = 0; k < 16; ++k) out[k] = inv(k / 4, k % 4);
  return true;
#else
  auto minor3 = [&](int r, int c) {
    double s[9];
    int n = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (i != r && j != c) s[n++] = in[i * 4 + j];
    return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) + s[2] * (s[3] * s[7] - s[4] * s[6]);
  };
  double det = 0;
  for (int c = 0; c < 4; ++c) det += ((c % 2) ? -1 : 1) * in[c] * minor3(0, c);
  if (std::fabs(det) < 1e-12) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = (((r + c) % 2) ? -1 : 1) * minor3(r, c) / det;
  return true;
#endif
}

template <class T>
void checkInversionTable(double tol) {
  for (const InvCase& c : kInvCases) {
    SCOPED_TRACE(c.name);
    T elems[16];
    for (int k = 0; k < 16; ++k) elems[k] = static_cast<T>(c.m[k]);
    JtSquareMatrix<T, 4> m(elems);
    const JtSquareMatrix<T, 4> before = m;
    bool singular = !c.singular;
    EXPECT_TRUE(m.invert(singular));
    EXPECT_EQ(singular, c.singular);
    double ref[16];
    const bool invertible = referenceInverse(c.m, ref);
    EXPECT_EQ(invertible, !c.singular);
    if (c.singular) {
      // A failed inversion leaves the matrix exactly as it was.
      EXPECT_TRUE(m == before);
      continue;
    }
    // Rounding errors scale with the largest element of the inverse.
    double scale = 1.0;
    for (double r : ref) scale = std::max(scale, std::fabs(r));
    for (int k = 0; k < 16; ++k) {
      EXPECT_NEAR(double(m[k]), ref[k], tol * scale) << "element " << k;
    }
  }
}

TEST(JtSquareMatrixTest, InversionTableDouble) { checkInversionTable<double>(1e-12); }
TEST(JtSquareMatrixTest, InversionTableFloat) { checkInversionTable<float>(2e-5); }

TEST(JtSquareMatrixTest, InverseTimesMatrixIsIdentityForRandomMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int trial = 0; trial < 200; ++trial) {
    double e[16];
    for (double& x : e) x = u(rng);
    double ref[16];
    if (!referenceInverse(e, ref)) continue;
    M4d m(e);
    bool singular = true;
    m.invert(singular);
    ASSERT_FALSE(singular);
    M4d prod(e);
    prod.mult(m);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod(r, c), r == c ? 1.0 : 0.0, 1e-9) << trial;
  }
}

TEST(JtSquareMatrixTest, NonFiniteElementRaisesAndLeavesMatrixUnchanged) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    M4d m = rotZThenTranslate(10, V3d(1, 2, 3));
    m(3, 2) = bad;
    M4d before = m;
    bool singular = true;
    try {
      m.invert(singular);
      ADD_FAILURE() << "no exception";
    } catch (const Jt::StdException& ex) {
      EXPECT_EQ(ex.expression(), "Jt::Math::isFinite(temp)");
      EXPECT_EQ(ex.code(), 1);
      // The function text names the member (its exact form is the compiler's).
      EXPECT_NE(ex.functionName().find("invert"), std::string::npos) << ex.functionName();
    }
    for (int k = 0; k < 16; ++k) {
      if (k != 14) {
        EXPECT_EQ(m[k], before[k]);
      }
    }
    EXPECT_EQ(std::isnan(m[14]), std::isnan(bad));
  }
}

}  // namespace
