// LmTran3: inversion against an independent inverse, the column-vector convention
// as the library's callers use it with JT (row-vector) matrices, frames, rotations
// and the rigid and scale parts.
#include "suite/LmTran3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "suite/LmPlane.h"

#ifdef NUVO_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// A JT matrix as the toolkit hands it over: 16 elements, row-major, applied to row
// vectors (p' = p . J), rows 0..2 the images of the axes, row 3 the translation.
struct JtMatrix {
  double e[16];
};

// Rodrigues: the rotation by angle about the unit axis k, as the three images of
// the axes (image[i] = R e_i), built here without the library.
void rotationImages(LmVec3D k, double angle, LmVec3D (&image)[3]) {
  const double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  for (int i = 0; i < 3; ++i) k[i] /= n;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 3; ++i) {
    double e[3] = {0, 0, 0};
    e[i] = 1;
    const double kd = k[0] * e[0] + k[1] * e[1] + k[2] * e[2];
    const double kx[3] = {k[1] * e[2] - k[2] * e[1], k[2] * e[0] - k[0] * e[2], k[0] * e[1] - k[1] * e[0]};
    for (int j = 0; j < 3; ++j) image[i][j] = e[j] * c + kx[j] * s + k[j] * kd * (1 - c);
  }
}

// J = rotation (angle about axis), uniform scale, then translation t, as a JT matrix.
JtMatrix jtMatrix(LmVec3D axis, double angle, double scale, LmVec3D t) {
  LmVec3D img[3];
  rotationImages(axis, angle, img);
  JtMatrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.e[r * 4 + c] = img[r][c] * scale;
  for (int c = 0; c < 3; ++c) m.e[12 + c] = t[c];
  m.e[15] = 1;
  return m;
}

// p . J by hand: p'_c = sum_r p_r J[r][c] + J[3][c].
LmVec3D jtApply(const JtMatrix& j, const LmVec3D& p) {
  LmVec3D out;
  for (int c = 0; c < 3; ++c) out[c] = p[0] * j.e[c] + p[1] * j.e[4 + c] + p[2] * j.e[8 + c] + j.e[12 + c];
  return out;
}
// The direction part: v . J without translation.
LmVec3D jtApplyDir(const JtMatrix& j, const LmVec3D& v) {
  LmVec3D out;
  for (int c = 0; c < 3; ++c) out[c] = v[0] * j.e[c] + v[1] * j.e[4 + c] + v[2] * j.e[8 + c];
  return out;
}

void expectNear(const LmVec3D& a, const LmVec3D& b, double tol, const char* what = "") {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " axis " << i;
}

// A matrix that rotates by 40 degrees about (1, 2, 3) and moves by (10, -20, 5).
const JtMatrix kJ = jtMatrix(LmVec3D(1, 2, 3), 40 * kPi / 180, 1.0, LmVec3D(10, -20, 5));
const LmVec3D kP(1.5, -0.25, 2.0);

// --- Inversion -------------------------------------------------------------------

struct InverseCase {
  const char* name;
  double m[16];  // storage order of LmTran3
  bool invertible;
};

std::vector<InverseCase> inverseCases() {
  std::vector<InverseCase> cases;
  cases.push_back({"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true});
  {
    // Rigid motion in column form: the transpose of kJ.
    InverseCase c{"rigid motion", {}, true};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) c.m[r * 4 + k] = kJ.e[k * 4 + r];
    cases.push_back(c);
  }
  {
    // The same rigid motion copied untransposed: translation in row 3.
    InverseCase c{"rigid motion, JT order", {}, true};
    for (int k = 0; k < 16; ++k) c.m[k] = kJ.e[k];
    cases.push_back(c);
  }
  {
    // 1e-4 scale (a metre-to-0.1-millimetre change) with a large translation.
    const JtMatrix s = jtMatrix(LmVec3D(0, 1, 1), 0.7, 1e-4, LmVec3D(250, 125, -300));
    InverseCase c{"small scale", {}, true};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) c.m[r * 4 + k] = s.e[k * 4 + r];
    cases.push_back(c);
  }
  cases.push_back({"non-uniform scale and shear", {2, 0.5, 0, 1, 0, 0.25, 0, -2, 0, 0, 8, 3, 0, 0, 0, 1}, true});
  // x -> y, y -> z, z -> x, plus a translation: every diagonal pivot is zero.
  cases.push_back({"permutation", {0, 0, 1, 4, 1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 0, 1}, true});
  cases.push_back({"mirror", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true});
  cases.push_back({"singular: z scaled to 0", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1}, false});
  // Third column = first + second: rank 2 in the linear part.
  cases.push_back({"singular: dependent columns", {0.1, 0.2, 0.3, 1, 0.7, 0.3, 1.0, 2, 0.3, 0.9, 1.2, 3, 0, 0, 0, 1}, false});
  cases.push_back({"singular: zero matrix", {}, false});
  return cases;
}

TEST(LmTran3Inverse, TableAgainstIndependentInverse) {
  for (const InverseCase& c : inverseCases()) {
    SCOPED_TRACE(c.name);
    const LmTran3D m(c.m);
    bool ok = !c.invertible;
    const LmTran3D inv = m.inverse(&ok);
    ASSERT_EQ(ok, c.invertible);
    if (!c.invertible) {
      EXPECT_EQ(inv, LmTran3D::unit());
      bool fok = true;
      (void)LmTran3F(m).inverse(&fok);
      EXPECT_FALSE(fok);
      continue;
    }
    // m . inv = I.
    const LmTran3D prod = m * inv;
    EXPECT_TRUE(prod.isEqual(LmTran3D::unit(), 1e-12));
#ifdef NUVO_HAVE_EIGEN
    using RowMajor4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
    const RowMajor4 ref = Eigen::Map<const RowMajor4>(c.m).fullPivLu().inverse();
    double scale = 1.0;
    for (int k = 0; k < 16; ++k) scale = std::fmax(scale, std::fabs(ref.data()[k]));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(inv.dataPtr()[k], ref.data()[k], 1e-12 * scale) << "element " << k;
    // The float inverse is the double one rounded.
    bool fok = false;
    const LmTran3F invF = LmTran3F(m).inverse(&fok);
    EXPECT_TRUE(fok);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(invF.dataPtr()[k], ref.data()[k], 1e-6 * scale) << "element " << k;
#endif
  }
}

#ifdef NUVO_HAVE_EIGEN
TEST(LmTran3Inverse, SingularCasesAreSingularForTheReference) {
  for (const InverseCase& c : inverseCases()) {
    SCOPED_TRACE(c.name);
    using RowMajor4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
    Eigen::FullPivLU<RowMajor4> lu(Eigen::Map<const RowMajor4>(c.m));
    lu.setThreshold(1e-14);
    EXPECT_EQ(lu.isInvertible(), c.invertible);
  }
}
#endif

TEST(LmTran3Inverse, SetRelativeIsTheInverseOfTheFrameTimesTheTransform) {
  const LmTran3D S = LmTran3D(LmVec3D(1, 2, 3), LmVec3D(0.2, -1, 0.5));
  const LmTran3D F = LmTran3D(LmVec3D(-4, 0, 9), LmVec3D(1, 1, 0));
  LmTran3D R;
  ASSERT_TRUE(R.setRelative(S, F));
  expectNear(R.transform(kP), F.inverse().transform(S.transform(kP)), 1e-12);

  // Relative to itself: the unit transform (up to rounding).
  ASSERT_TRUE(R.setRelative(S, S));
  EXPECT_TRUE(R.isEqual(LmTran3D::unit(), 1e-12));

  // A singular frame leaves the result as it was.
  const LmTran3D before = R;
  double zero[16] = {};
  EXPECT_FALSE(R.setRelative(S, LmTran3D(zero)));
  EXPECT_EQ(R, before);
}

// --- The convention, through the steps the callers take --------------------------

TEST(LmTran3Convention, ElementLayoutAndFrameConstructor) {
  // Element k is row k / 4, column k % 4; the axes are columns, the origin column 3.
  const LmVec3D X(0, 1, 0), Y(-1, 0, 0), Z(0, 0, 1), o(7, 8, 9);
  const LmTran3D F(X, Y, Z, o);
  const double* e = F.dataPtr();
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[4], 1);  // X.y in row 1, column 0
  EXPECT_EQ(e[1], -1);  // Y.x in row 0, column 1
  EXPECT_EQ(e[3], 7);
  EXPECT_EQ(e[7], 8);
  EXPECT_EQ(e[11], 9);
  EXPECT_EQ(e[15], 1);
  EXPECT_EQ(F(1, 0), e[4]);
  double rows[4][4] = {{0, -1, 0, 7}, {1, 0, 0, 8}, {0, 0, 1, 9}, {0, 0, 0, 1}};
  EXPECT_EQ(LmTran3D(rows), F);

  // A frame times a point: o + p.x X + p.y Y + p.z Z (the point emission of a point
  // set through its placement).
  const LmVec3D p(1, 2, 3);
  expectNear(F * p, o + X * p[0] + Y * p[1] + Z * p[2], 0, "F * p");
  expectNear(F.inverse().transform(F * p), p, 1e-12, "inverse");
  expectNear(F.getXOrientationVec(), X, 0);
  expectNear(F.getYOrientationVec(), Y, 0);
  expectNear(F.getZOrientationVec(), Z, 0);
  expectNear(F.getTranslation(), o, 0);

  // A . B applies B first.
  const LmTran3D G(LmVec3D(3, 0, 1), LmVec3D(0, 1, 1));
  expectNear((F * G) * p, F * (G * p), 1e-12, "product order");
}

// A shape's accumulated JT matrix copied transposed (T[r][c] = J[c][r]) maps
// shape points to world points; its float inverse brings a world point back; a
// frame found in shape coordinates is placed by T * frame.
TEST(LmTran3Convention, TransposedCopyOfAPathMatrix) {
  double t[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r][c] = kJ.e[c * 4 + r];
  const LmTran3D T(t);
  const LmVec3D pW = jtApply(kJ, kP);
  expectNear(T * kP, pW, 1e-12, "T * p");

  const LmVec3F back = LmTran3F(T).inverse().transform(LmVec3F(pW));
  expectNear(LmVec3D(back), kP, 1e-5, "float inverse");

  const LmVec3D n(0.3, 0.4, -0.5);
  const LmTran3D frameS(kP, n);
  const LmTran3D frameW = T * frameS;
  expectNear(frameW.getTranslation(), pW, 1e-12, "frame origin");
  LmVec3D nW = jtApplyDir(kJ, n);
  ASSERT_TRUE(nW.normalize());
  expectNear(frameW.getZOrientationVec(), nW, 1e-12, "frame normal");
  EXPECT_TRUE(frameW.isValidFrame());

  // Under a scaled instance the rigid part keeps origin and normal.
  const JtMatrix scaled = jtMatrix(LmVec3D(1, 2, 3), 40 * kPi / 180, 2.5, LmVec3D(10, -20, 5));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r][c] = scaled.e[c * 4 + r];
  LmTran3D frameScaled = LmTran3D(t) * frameS;
  EXPECT_FALSE(frameScaled.isValidFrame());
  ASSERT_TRUE(frameScaled.reduceToRigidBodyTransformation());
  EXPECT_TRUE(frameScaled.isValidFrame());
  expectNear(frameScaled.getTranslation(), jtApply(scaled, kP), 1e-12, "scaled origin");
  expectNear(frameScaled.getZOrientationVec(), nW, 1e-12, "scaled normal");
}

// A plane found in shape coordinates goes to world by an element copy of the JT
// matrix, transpose, and LmPlaneD::transform.
TEST(LmTran3Convention, ElementCopyTransposedMovesAPlaneToWorld) {
  double rows[4][4];
  for (int k = 0; k < 16; ++k) rows[k / 4][k % 4] = kJ.e[k];
  LmTran3D L(rows);
  L.transpose();

  const LmVec3D q(0.5, 1.0, -2.0), n(1, -1, 2);
  LmPlaneD plane(q, n);
  ASSERT_TRUE(plane.transform(L));
  // Points of the local plane land on the world plane; the normal is the image of n.
  const LmVec3D u(2, 2, 0), v(-2, 0, 1);  // perpendicular to n
  for (const LmVec3D& p : {q, q + u, q + v * 3.0, q - u * 0.5 + v})
    EXPECT_NEAR(plane.distancePlaneToVertex(jtApply(kJ, p)), 0.0, 1e-12);
  LmVec3D nW = jtApplyDir(kJ, n);
  ASSERT_TRUE(nW.normalize());
  expectNear(plane.getNormal(), nW, 1e-12, "normal");
  // A rigid move keeps distances.
  LmVec3D nUnit = n;
  nUnit.normalize();
  EXPECT_NEAR(plane.distancePlaneToVertex(jtApply(kJ, q + nUnit * 1.5)), 1.5, 1e-12);

  // Translation (0, 0, 5): the plane z = 0 becomes z = 5.
  double up[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}};
  LmTran3D U(up);
  U.transpose();
  LmPlaneD ground(LmVec3D(0, 0, 0), LmVec3D(0, 0, 1));
  ground.transform(U);
  EXPECT_NEAR(ground.getOffset(), 5.0, 0);
  EXPECT_NEAR(ground.distancePlaneToVertex(LmVec3D(3, 4, 5)), 0.0, 0);
}

// A pick location copied element by element: its transpose carries the pick ray to
// world; the transpose of its inverse brings a world point into the shape, and the
// scale of that map converts shape distances to world distances.
TEST(LmTran3Convention, PickLocationCopiedElementByElement) {
  const double s = 4.0;
  const JtMatrix j = jtMatrix(LmVec3D(-1, 0.5, 2), 1.1, s, LmVec3D(3, 2, 1));
  float loc[16];
  for (int k = 0; k < 16; ++k) loc[k] = static_cast<float>(j.e[k]);
  double rows[4][4];
  for (int k = 0; k < 16; ++k) rows[k / 4][k % 4] = loc[k];
  const LmTran3D location(rows);

  LmTran3D toWorld = location;
  toWorld.transpose();
  JtMatrix jf{};
  for (int k = 0; k < 16; ++k) jf.e[k] = loc[k];
  expectNear(toWorld * kP, jtApply(jf, kP), 1e-12, "ray position");
  LmVec3D dir(0, 0, 1), dirW = jtApplyDir(jf, dir);
  expectNear(toWorld.transformVector(dir), dirW, 1e-12, "ray direction");

  const LmTran3D M = location.inverse().transpose();
  expectNear(M * jtApply(jf, kP), kP, 1e-12, "world to shape");
  EXPECT_NEAR(M.extractScalingFactor(), 1.0 / s, 1e-7);
  // A world distance d between two points is d / s in the shape; times 1/scale of M
  // it is d again.
  const LmVec3D a = jtApply(jf, kP), b = jtApply(jf, kP + LmVec3D(0, 0, 1));
  const double dShape = ((M * a) - (M * b)).norm();
  // (The location holds float-rounded elements, so its scale is 4 to ~1e-7.)
  EXPECT_NEAR(dShape / M.extractScalingFactor(), (a - b).norm(), 1e-5);
}

// A body's path transform: the 16 floats copied in order into an LmTran3F and
// transposed in place. Points, planes and normals then reach world coordinates,
// and a shape transform relative to a frame equal to itself is the unit transform.
TEST(LmTran3Convention, FloatCopyTransposedInPlace) {
  float jf[16];
  for (int k = 0; k < 16; ++k) jf[k] = static_cast<float>(kJ.e[k]);
  JtMatrix jd{};
  for (int k = 0; k < 16; ++k) jd.e[k] = jf[k];
  LmTran3F S(jf);
  S.transpose();

  const LmVec3F p(1.5f, -0.25f, 2.0f);
  expectNear(LmVec3D(S.transform(p)), jtApply(jd, LmVec3D(p)), 1e-5, "point");

  LmPlaneF plane(p, LmVec3F(0, 0, 2));
  ASSERT_TRUE(plane.transform(S));
  EXPECT_NEAR(plane.distancePlaneToVertex(LmVec3F(jtApply(jd, LmVec3D(p) + LmVec3D(3, -1, 0)))), 0.0f, 1e-5f);
  EXPECT_NEAR(plane.distancePlaneToVertex(LmVec3F(jtApply(jd, LmVec3D(p) + LmVec3D(0, 0, 0.75)))), 0.75f, 1e-5f);

  LmVec3D nW = jtApplyDir(jd, LmVec3D(0, 0, 1));
  nW.normalize();
  expectNear(LmVec3D(S.transformNormal(LmVec3F(0, 0, 1))), nW, 1e-6, "normal");

  // Frame equal to the shape transform: relative transform is the unit.
  LmTran3F R;
  ASSERT_TRUE(R.setRelative(S, S));
  EXPECT_TRUE(R.isEqual(LmTran3F(LmTran3D::unit()), 1e-6));
  // Another frame: vertices come out in that frame's coordinates.
  const LmTran3F F(LmTran3D(LmVec3D(5, 5, 5), LmVec3D(0, 1, 1)));
  ASSERT_TRUE(R.setRelative(S, F));
  const LmVec3D expected = LmTran3D(F).inverse().transform(jtApply(jd, LmVec3D(p)));
  expectNear(LmVec3D(R.transform(p)), expected, 1e-5, "relative");
}

// --- Frames -----------------------------------------------------------------------

TEST(LmTran3Frame, FromNormalIsOrthonormalRightHandedAndFixed) {
  struct Case {
    const char* name;
    LmVec3D normal;
    LmVec3D x;  // expected X axis, or (0,0,0) to check only the invariants
  };
  const double r = 1.0 / std::sqrt(2.0);
  const std::vector<Case> cases = {
      {"+z", LmVec3D(0, 0, 3), LmVec3D(1, 0, 0)},
      {"-z", LmVec3D(0, 0, -1), LmVec3D(-1, 0, 0)},
      {"+x", LmVec3D(2, 0, 0), LmVec3D(0, 0, -1)},
      {"-x", LmVec3D(-1, 0, 0), LmVec3D(0, 0, 1)},
      {"+y", LmVec3D(0, 5, 0), LmVec3D(1, 0, 0)},
      {"-y", LmVec3D(0, -1, 0), LmVec3D(1, 0, 0)},
      {"xz diagonal", LmVec3D(1, 0, 1), LmVec3D(r, 0, -r)},
      {"oblique", LmVec3D(0.3, -0.8, 0.2), LmVec3D()},
      {"near +y", LmVec3D(0.01, 1, -0.02), LmVec3D()},
      {"tiny", LmVec3D(1e-30, 2e-30, -1e-30), LmVec3D()},
  };
  const LmVec3D o(1, -2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LmTran3D F(o, c.normal);
    EXPECT_TRUE(F.isValidFrame(1e-12));
    LmVec3D z = c.normal;
    ASSERT_TRUE(z.normalize());
    expectNear(F.getZOrientationVec(), z, 1e-15, "Z");
    expectNear(F.getTranslation(), o, 0, "origin");
    if (c.x.norm() > 0) expectNear(F.getXOrientationVec(), c.x, 1e-15, "X");
    const LmTran3F Ff(LmVec3F(o), LmVec3F(c.normal));
    EXPECT_TRUE(Ff.isValidFrame(1e-6));
  }
  // Around +z the axes turn continuously: a small tilt moves X only a little.
  const LmTran3D tilted(o, LmVec3D(1e-3, -2e-3, 1));
  EXPECT_GT(tilted.getXOrientationVec().dot(LmVec3D(1, 0, 0)), 0.999);
  // No normal: the identity axes.
  const LmTran3D none(o, LmVec3D(0, 0, 0));
  EXPECT_TRUE(none.isEqual(LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), o), 0));
}

TEST(LmTran3Frame, IsValidFrame) {
  const LmVec3D o(4, 5, 6);
  struct Case {
    const char* name;
    LmTran3D frame;
    bool valid;
  };
  double badRow[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.5, 1}};
  const std::vector<Case> cases = {
      {"identity", LmTran3D(), true},
      // The first frame an x-axis point set builds when it keeps the normal up:
      // T = (1,0,0), C = (0,-1,0), N = (0,0,1) is left-handed; negating C fixes it.
      {"left-handed T, C, N", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0, -1, 0), LmVec3D(0, 0, 1), o), false},
      {"T, -C, N", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), o), true},
      {"scaled axis", LmTran3D(LmVec3D(2, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), o), false},
      {"sheared", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0.01, 1, 0), LmVec3D(0, 0, 1), o), false},
      {"zero axis", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(), LmVec3D(0, 0, 1), o), false},
      {"translation in row 3", LmTran3D(badRow), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame.isValidFrame(), c.valid);
  }
}

// Rz . Ry . Rx, checked through the turns that align a frame along a curve: the
// frame's own axes are turned (frame * R keeps the origin).
TEST(LmTran3Frame, RotationRPYTurnsTheFrameInItsOwnAxes) {
  // Tangent D along the xy diagonal, normal Z up: X = D x Z, Y = Z x X = D.
  const double r = 1.0 / std::sqrt(2.0);
  const LmVec3D D(r, r, 0), Z(0, 0, 1), X = D.cross(Z), Y = Z.cross(X), o(3, 4, 5);
  const LmTran3D F(X, Y, Z, o);
  struct Case {
    const char* name;
    LmVec3D r1, r2;
    LmVec3D x, y, z;  // the expected axes of F * R1 * R2
  };
  const double h = kPi / 2;
  const std::vector<Case> cases = {
      // Normal on Y, tangent on X.
      {"(pi/2,0,0) then (0,pi/2,0)", LmVec3D(h, 0, 0), LmVec3D(0, h, 0), D, Z, X},
      // Normal on Y, tangent on Z: the two-axis turn needs Rz . Rx (x first).
      {"(pi/2,0,pi)", LmVec3D(h, 0, kPi), LmVec3D(), -X, Z, D},
      // Normal on X.
      {"(0,3pi/2,0)", LmVec3D(0, 3 * h, 0), LmVec3D(), Z, D, -X},
      // Tangent on X, normal kept on Z.
      {"(0,0,pi/2)", LmVec3D(0, 0, h), LmVec3D(), D, -X, Z},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmTran3D R1, R2;
    R1.setRotationRPY(c.r1);
    R2.setRotationRPY(c.r2);
    const LmTran3D G = (F * R1) * R2;
    expectNear(G.getXOrientationVec(), c.x, 1e-15, "X");
    expectNear(G.getYOrientationVec(), c.y, 1e-15, "Y");
    expectNear(G.getZOrientationVec(), c.z, 1e-15, "Z");
    expectNear(G.getTranslation(), o, 1e-15, "origin");
    EXPECT_TRUE(G.isValidFrame());
  }
  // The translation column survives setRotationRPY.
  LmTran3D moved(LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), o);
  moved.setRotationRPY(LmVec3D(0.1, 0.2, 0.3));
  expectNear(moved.getTranslation(), o, 0);
  // General angles: Rz(c) Ry(b) Rx(a) applied to a vector equals the three turns in
  // sequence x, then y, then z.
  const double a = 0.3, b = -1.1, cc = 2.0;
  LmTran3D Rx, Ry, Rz, R;
  Rx.setRotationRPY(LmVec3D(a, 0, 0));
  Ry.setRotationRPY(LmVec3D(0, b, 0));
  Rz.setRotationRPY(LmVec3D(0, 0, cc));
  R.setRotationRPY(LmVec3D(a, b, cc));
  EXPECT_TRUE(R.isEqual(Rz * Ry * Rx, 1e-15));
  // Right-handed: a quarter turn about z takes x to y.
  expectNear(Rz.transformVector(LmVec3D(1, 0, 0)), LmVec3D(std::cos(cc), std::sin(cc), 0), 1e-15);
}

// --- Normals, the rigid part and the scale ------------------------------------------

TEST(LmTran3Parts, TransformNormalStaysPerpendicularToTangents) {
  struct Case {
    const char* name;
    LmTran3D m;
  };
  LmTran3D rot;
  rot.setRotationRPY(LmVec3D(0.4, -0.2, 1.3));
  const std::vector<Case> cases = {
      {"rotation", rot},
      {"non-uniform scale and shear", LmTran3D(LmVec3D(3, 0, 0), LmVec3D(1, 0.5, 0), LmVec3D(0, 0.2, 2), LmVec3D(1, 1, 1))},
      {"mirror", LmTran3D(LmVec3D(-1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), LmVec3D())},
  };
  const LmVec3D n(1, 2, -1), t1(2, -1, 0), t2(1, 0, 1);  // t1, t2 perpendicular to n
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LmVec3D nn = c.m.transformNormal(n);
    EXPECT_NEAR(nn.norm(), 1.0, 1e-15);
    EXPECT_NEAR(nn.dot(c.m.transformVector(t1)), 0.0, 1e-14);
    EXPECT_NEAR(nn.dot(c.m.transformVector(t2)), 0.0, 1e-14);
    // It still points to the image of the side n pointed to.
    EXPECT_GT(nn.dot(c.m.transformVector(n)), 0.0);
  }
  EXPECT_EQ(rot.transformNormal(LmVec3D()).norm(), 0.0);
}

TEST(LmTran3Parts, ReduceToRigidBodyAndScalingFactor) {
  struct Case {
    const char* name;
    LmTran3D m;
    bool reducible;
    double scale;  // extractScalingFactor
  };
  LmTran3D rot;
  rot.setRotationRPY(LmVec3D(0.4, -0.2, 1.3));
  const LmVec3D o(1, 2, 3);
  LmTran3D uniform = rot * LmTran3D(LmVec3D(3, 0, 0), LmVec3D(0, 3, 0), LmVec3D(0, 0, 3), LmVec3D());
  const std::vector<Case> cases = {
      {"identity", LmTran3D(), true, 1.0},
      {"rotation", rot, true, 1.0},
      {"uniform scale 3", uniform, true, 3.0},
      {"axis scales 1, 2, 4", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0, 2, 0), LmVec3D(0, 0, 4), o), true, 2.0},
      {"shear", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(1, 1, 0), LmVec3D(0, 0, 1), o), true, 1.0},
      {"mirror", LmTran3D(LmVec3D(-2, 0, 0), LmVec3D(0, 2, 0), LmVec3D(0, 0, 2), o), true, 2.0},
      {"flat", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(), o), true, 0.0},
      {"X zero", LmTran3D(LmVec3D(), LmVec3D(0, 1, 0), LmVec3D(0, 0, 1), o), false, 0.0},
      {"Y along X", LmTran3D(LmVec3D(1, 0, 0), LmVec3D(2, 0, 0), LmVec3D(0, 0, 1), o), false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.m.extractScalingFactor(), c.scale, 1e-12);
    LmTran3D r = c.m;
    EXPECT_EQ(r.reduceToRigidBodyTransformation(), c.reducible);
    if (!c.reducible) {
      EXPECT_EQ(r, c.m);
      continue;
    }
    EXPECT_TRUE(r.isValidFrame(1e-12));
    expectNear(r.getTranslation(), c.m.getTranslation(), 0, "translation");
    LmVec3D x = c.m.getXOrientationVec();
    x.normalize();
    expectNear(r.getXOrientationVec(), x, 1e-15, "X direction");
    // Z is perpendicular to the images of the x and y axes.
    EXPECT_NEAR(r.getZOrientationVec().dot(c.m.getYOrientationVec()), 0.0, 1e-15);
  }
}

TEST(LmTran3Parts, EqualityAndPrecisionConversion) {
  const LmTran3D a(LmVec3D(1, 2, 3), LmVec3D(0, 1, 1));
  LmTran3D b = a;
  EXPECT_TRUE(a == b);
  b.dataPtr()[7] += 1e-9;
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a.isEqual(b, 2e-9));
  EXPECT_FALSE(a.isEqual(b, 5e-10));
  // Double -> float -> double is exact for float-valued elements, so a frame built
  // from float data compares equal after the round trip.
  const LmTran3F f(a);
  EXPECT_EQ(LmTran3F(LmTran3D(f)), f);
  EXPECT_EQ(LmTran3F(LmTran3D::unit()), LmTran3F::unit());
  EXPECT_FALSE(LmTran3F(a) != f);
}

}  // namespace
