// The two matrix conventions side by side: JtSquareMatrix applies to row vectors
// (p' = p . J, translation in elements 12..14), LmTran3 to column vectors
// (p' = M . p, translation in elements 3, 7, 11). Each test takes a rotated and
// translated JT matrix through the steps its user takes to reach an LmTran3 and
// compares the result with the JT (row-vector) map of the same points.
#include <jt/JtSquareMatrix.h>

#include <gtest/gtest.h>

#include <cmath>

#include <suite/LmPlane.h>
#include <suite/LmTran3.h>

namespace {

using J4d = JtSquareMatrix<double, 4>;
using J4f = JtSquareMatrix<float, 4>;
using V3d = JtFixedVec<double, 3>;
using V3f = JtFixedVec<float, 3>;

// A rotation of 40 degrees about the unit axis (2, 3, 6) / 7 followed by the
// translation (5, -7, 11), as a JT row-vector matrix: rows 0..2 are the images of
// the axes (Rodrigues), row 3 the translation.
J4d rotatedTranslated() {
  const double ang = 40.0 * 3.14159265358979323846 / 180.0;
  const double k[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
  const double c = std::cos(ang), s = std::sin(ang), t = 1 - c;
  // Column-vector rotation R; the JT matrix holds its transpose (row i = R e_i).
  const double R[3][3] = {
      {t * k[0] * k[0] + c, t * k[0] * k[1] - s * k[2], t * k[0] * k[2] + s * k[1]},
      {t * k[0] * k[1] + s * k[2], t * k[1] * k[1] + c, t * k[1] * k[2] - s * k[0]},
      {t * k[0] * k[2] - s * k[1], t * k[1] * k[2] + s * k[0], t * k[2] * k[2] + c},
  };
  J4d m;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) m(r, col) = R[col][r];
  m(3, 0) = 5;
  m(3, 1) = -7;
  m(3, 2) = 11;
  return m;
}

const V3d kPoints[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3.5, -2, 0.25}, {-10, 4, 7}};

V3d jtMap(const J4d& m, const V3d& p) {
  const JtFixedVec<double, 4> q = m.transformPoint(p);
  return V3d(q[0], q[1], q[2]);
}

void expectNear(const LmVec3D& a, const V3d& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// An element-by-element copy is the transpose: without transposing, the Lm map of a
// point is not the JT map (this is what the transposing users guard against).
TEST(LmConventionTest, ElementCopyIsTheTranspose) {
  const J4d j = rotatedTranslated();
  const LmTran3D copy(j.data());
  EXPECT_EQ(copy.getTranslation()[0], j[3]);  // column 3 holds JT's column 3, not the translation
  const LmVec3D p = copy.transform(LmVec3D(1, 2, 3));
  const V3d q = jtMap(j, V3d(1, 2, 3));
  EXPECT_GT(std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]), 1.0);
}

// The point-set projection onto surfaces: T[r][c] := J[c][r] from a float path
// matrix into an LmTran3D, then points are mapped by T.
TEST(LmConventionTest, TransposedCopyOfAFloatPathMatrix) {
  const J4d jd = rotatedTranslated();
  J4f jf;
  for (int k = 0; k < 16; ++k) jf[k] = static_cast<float>(jd[k]);
  double e[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e[r][c] = jf(c, r);
  const LmTran3D t(e);
  for (const V3d& p : kPoints) {
    SCOPED_TRACE(p[0]);
    const JtFixedVec<float, 4> q = jf.transformPoint(V3f(p));
    expectNear(t.transform(LmVec3D(p[0], p[1], p[2])), V3d(q[0], q[1], q[2]), 1e-5);
  }
}

// The planarity test: copy element by element, LmTran3D::transpose, then move the
// plane by the result; the moved plane holds the JT images of the plane's points
// and its normal is the JT direction map of the normal (rigid motion).
TEST(LmConventionTest, CopyTransposeAndMoveAPlane) {
  const J4d j = rotatedTranslated();
  LmTran3D t(j.data());
  t.transpose();
  const LmVec3D n(0, 0.6, 0.8);
  LmPlaneD plane(LmVec3D(1, 2, 3), n);
  ASSERT_TRUE(plane.transform(t));
  const V3d nj = j.transformDirection(V3d(0, 0.6, 0.8));
  expectNear(plane.getNormal(), nj, 1e-12);
  // Points of the original plane: (1, 2, 3) + a (1, 0, 0) + b (0, 0.8, -0.6).
  for (double a : {0.0, 2.0, -3.0}) {
    for (double b : {0.0, 1.5}) {
      const V3d p(1 + a, 2 + 0.8 * b, 3 - 0.6 * b);
      const V3d q = jtMap(j, p);
      EXPECT_NEAR(plane.distancePlaneToVertex(LmVec3D(q[0], q[1], q[2])), 0.0, 1e-12);
    }
  }
}

// The pick ray: the location copied element by element, then transposed, maps the
// ray's position as a point and its direction without the translation; the edge
// test's "transpose of the inverse" maps world points back into the shape.
TEST(LmConventionTest, TransposedLocationMapsRaysAndItsInverseMapsBack) {
  const J4d j = rotatedTranslated();
  LmTran3D loc(j.data());
  LmTran3D located = loc;
  located.transpose();
  const V3d pos(0.5, -1, 2), dir(0, 1, 1);
  expectNear(located.transform(LmVec3D(pos[0], pos[1], pos[2])), jtMap(j, pos), 1e-12);
  expectNear(located.transformVector(LmVec3D(dir[0], dir[1], dir[2])), j.transformDirection(dir), 1e-12);

  bool ok = false;
  LmTran3D back = loc.inverse(&ok);
  ASSERT_TRUE(ok);
  back.transpose();
  J4d ji = j;
  bool singular = true;
  ji.invert(singular);
  ASSERT_FALSE(singular);
  for (const V3d& p : kPoints) {
    const V3d w = jtMap(j, p);
    expectNear(back.transform(LmVec3D(w[0], w[1], w[2])), p, 1e-11);
    expectNear(back.transform(LmVec3D(w[0], w[1], w[2])), jtMap(ji, w), 1e-11);
  }
}

// The convex-body query: the 16 elements of the float path matrix in order into an
// LmTran3F, transposed into itself, then used as the Lm library's transform.
TEST(LmConventionTest, FloatCopyTransposedInPlace) {
  const J4d jd = rotatedTranslated();
  J4f jf;
  for (int k = 0; k < 16; ++k) jf[k] = static_cast<float>(jd[k]);
  LmTran3F t(jf.data());
  t.transpose();
  for (const V3d& p : kPoints) {
    SCOPED_TRACE(p[0]);
    const JtFixedVec<float, 4> q = jf.transformPoint(V3f(p));
    const LmVec3F r = t.transform(LmVec3F(float(p[0]), float(p[1]), float(p[2])));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], q[i], 1e-5);
  }
}

// Placements of curves: a frame given by its axes and origin maps local points the
// same way as the JT matrix built from the same axes, and its inverse brings world
// points back into the frame.
TEST(LmConventionTest, FrameFromAxesMatchesJtFromAxes) {
  const J4d j = rotatedTranslated();
  auto row = [&](int r) { return LmVec3D(j(r, 0), j(r, 1), j(r, 2)); };
  const LmTran3D frame(row(0), row(1), row(2), row(3));
  J4d fromAxes;
  fromAxes.fromAxes(V3d(j(0, 0), j(0, 1), j(0, 2)), V3d(j(1, 0), j(1, 1), j(1, 2)), V3d(j(2, 0), j(2, 1), j(2, 2)),
                    V3d(j(3, 0), j(3, 1), j(3, 2)));
  EXPECT_TRUE(fromAxes == j);
  bool ok = false;
  const LmTran3D inv = frame.inverse(&ok);
  ASSERT_TRUE(ok);
  for (const V3d& p : kPoints) {
    SCOPED_TRACE(p[0]);
    const LmVec3D lp(p[0], p[1], p[2]);
    expectNear(frame * lp, jtMap(j, p), 1e-12);
    const LmVec3D w = frame * lp;
    expectNear(inv.transform(w), p, 1e-11);
  }
}

}  // namespace
