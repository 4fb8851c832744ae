// The suite's 4x4 transforms: LmTran3F (float) and LmTran3D (double), one template.
//
// Layout and convention (column vectors):
//
//   element k (k = 0..15, dataPtr()[k]) is row k / 4, column k % 4 of M;
//   a point maps as      p' = M . (p, 1)     (M applied to a column vector);
//   a direction maps as  v' = A . v          (A = the upper-left 3x3 block);
//   columns 0, 1, 2 hold the images of the x, y and z axes (the frame's axes),
//   column 3 the translation: elements 3, 7 and 11; row 3 is (0, 0, 0, 1).
//
//   M = | e0  e1  e2  e3  |      p'x = e0 px + e1 py + e2  pz + e3
//       | e4  e5  e6  e7  |      p'y = e4 px + e5 py + e6  pz + e7
//       | e8  e9  e10 e11 |      p'z = e8 px + e9 py + e10 pz + e11
//       | e12 e13 e14 e15 |
//
//   A . B applies B first: (A * B).transform(p) == A.transform(B.transform(p)).
//
// A JT matrix (JtSquareMatrix: row-major, row vectors, p' = p . J, translation in
// elements 12..14) copied element by element into an LmTran3 is therefore the
// transpose of the transform it stands for; transpose() after the copy gives M with
// M . p == p . J. Copies that only carry a JT matrix through to the toolkit and back
// (bone matrices, locations handed to a host) stay untransposed.
//
// The point and direction maps ignore row 3 (affine use). inverse(), the product
// and transpose() work on the full 4x4, so an untransposed JT copy (translation in
// row 3) inverts correctly too.
//
// Float transforms compute in double and round the results to float.
#pragma once

#include "suite/LmVec3.h"

template <typename T>
class LmTran3 {
public:
  using Scalar = T;
  using Vec = LmVec3<T>;

  // The identity.
  LmTran3();
  // m[r][c] is row r, column c: element k = m[k / 4][k % 4].
  explicit LmTran3(const T (&m)[4][4]);
  // Sixteen elements in storage order (element k = row k / 4, column k % 4);
  // elements must point at 16 values.
  explicit LmTran3(const T* elements);
  // The frame with axes x, y, z (columns 0, 1, 2) and origin o (column 3). The axes
  // are stored as given: not normalised, not orthogonalised.
  LmTran3(const Vec& x, const Vec& y, const Vec& z, const Vec& o);
  // A frame at origin o whose z axis is the unit vector along normal. The other two
  // axes follow one fixed rule, computed in double (Z = normal / |normal|):
  //   |Z.y| < 0.9:  X = unit((0, 1, 0) x Z) = unit((Z.z, 0, -Z.x)),
  //   otherwise:    X = unit((1, 0, 0) - Z.x Z)   (the x axis projected),
  //   Y = Z x X.
  // The result is orthonormal and right-handed. It is continuous for every normal
  // with |Z.y| < 0.9, which includes the whole xz great circle: Z = +z gives the
  // identity axes, Z = -z gives X = -x, Y = +y. A zero normal gives the identity
  // axes.
  LmTran3(const Vec& o, const Vec& normal);
  // Element by element between precisions.
  template <typename U>
  explicit LmTran3(const LmTran3<U>& o) {
    const U* s = o.dataPtr();
    for (int k = 0; k < 16; ++k) e_[k] = static_cast<T>(s[k]);
  }

  // The identity.
  static LmTran3 unit() { return LmTran3(); }

  // Replaces the whole matrix by the frame (x, y, z, o); see the constructor.
  void set(const Vec& x, const Vec& y, const Vec& z, const Vec& o);

  // The 16 elements in storage order.
  T* dataPtr() { return e_; }
  const T* dataPtr() const { return e_; }
  // Row r, column c (0..3 each).
  T& operator()(int r, int c) { return e_[r * 4 + c]; }
  T operator()(int r, int c) const { return e_[r * 4 + c]; }

  // Columns 0, 1, 2 (the images of the axes) and column 3 (the translation).
  Vec getXOrientationVec() const { return Vec(e_[0], e_[4], e_[8]); }
  Vec getYOrientationVec() const { return Vec(e_[1], e_[5], e_[9]); }
  Vec getZOrientationVec() const { return Vec(e_[2], e_[6], e_[10]); }
  Vec getTranslation() const { return Vec(e_[3], e_[7], e_[11]); }

  // p' = A p + t: the point p.
  Vec transform(const Vec& p) const;
  // v' = A v: a direction (no translation).
  Vec transformVector(const Vec& v) const;
  // A surface normal: n' = unit(A^-T n), the inverse transpose of A, so that n'
  // stays perpendicular to every transformed tangent. Computed as sign(det A) times
  // the cofactor matrix of A, which needs no inverse and stays defined for a
  // singular A. The result is unit length; a zero result (n = 0, or n in the null
  // space of the cofactors) stays zero.
  Vec transformNormal(const Vec& n) const;

  // The inverse of the full 4x4 matrix (Gauss-Jordan with partial pivoting, in
  // double, after scaling each row and then each column by a power of two to a
  // largest element in [0.5, 1)). The matrix is singular when a pivot of the scaled
  // matrix is not above 16 eps, eps the machine epsilon of T (2.2e-16 for double,
  // 1.2e-7 for float: singular up to the rounding of the elements), or when an
  // element is not finite. Then the result is the identity and *ok (when given) is
  // false; otherwise *ok is true. Scaling makes the test independent of units: a
  // 1e-4 scale beside a translation of 300 is as invertible as a rigid motion.
  LmTran3 inverse(bool* ok = nullptr) const;
  // Transposes the full 4x4 matrix in place; returns *this.
  LmTran3& transpose();
  // *this := F^-1 . S: S expressed in the frame F (a point in S's coordinates
  // mapped by the result lands in F's coordinates). With F singular nothing changes
  // and the result is false.
  bool setRelative(const LmTran3& S, const LmTran3& F);

  // Replaces A by the rotation Rz(rpy[2]) . Ry(rpy[1]) . Rx(rpy[0]) (radians,
  // right-handed: roll about x first, then pitch about y, then yaw about z, all
  // about the fixed axes). The translation column and row 3 are kept.
  void setRotationRPY(const Vec& rpy);

  // A located frame: columns 0..2 are unit length and pairwise perpendicular within
  // tol, they form a right-handed set (det A > 0; a mirrored frame is not valid),
  // and row 3 is (0, 0, 0, 1) within tol.
  bool isValidFrame(double tol = 1e-6) const;
  // |this[k] - t[k]| <= tol for all 16 elements.
  bool isEqual(const LmTran3& t, double tol) const;
  // Keeps the rigid part: Gram-Schmidt on the columns, X' = unit(X),
  // Y' = unit(Y - (Y . X') X'), Z' = X' x Y'; translation kept, row 3 reset to
  // (0, 0, 0, 1). X keeps its direction and Z' is the true image of the surface
  // normal when X and Y are the images of two tangents. When X or Y (after the
  // projection) cannot be normalised nothing changes and the result is false.
  bool reduceToRigidBodyTransformation();
  // The uniform scale of A: cbrt(|det A|). 1 for a rigid motion, s for a uniform
  // scale s (rotation or mirror aside), the geometric mean of the axis scales for a
  // non-uniform one, 0 for a singular A.
  T extractScalingFactor() const;

  // Exact element-by-element comparison.
  bool operator==(const LmTran3& o) const {
    for (int k = 0; k < 16; ++k)
      if (!(e_[k] == o.e_[k])) return false;
    return true;
  }
  bool operator!=(const LmTran3& o) const { return !(*this == o); }

private:
  T e_[16];
};

template <typename T>
LmTran3<T>::LmTran3() : e_{T(1), T(0), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(0), T(1)} {}

template <typename T>
LmTran3<T>::LmTran3(const T (&m)[4][4]) {
  for (int k = 0; k < 16; ++k) e_[k] = m[k / 4][k % 4];
}

template <typename T>
LmTran3<T>::LmTran3(const T* elements) {
  for (int k = 0; k < 16; ++k) e_[k] = elements[k];
}

template <typename T>
LmTran3<T>::LmTran3(const Vec& x, const Vec& y, const Vec& z, const Vec& o) {
  set(x, y, z, o);
}

template <typename T>
void LmTran3<T>::set(const Vec& x, const Vec& y, const Vec& z, const Vec& o) {
  for (int r = 0; r < 3; ++r) {
    e_[r * 4 + 0] = x[r];
    e_[r * 4 + 1] = y[r];
    e_[r * 4 + 2] = z[r];
    e_[r * 4 + 3] = o[r];
  }
  e_[12] = T(0);
  e_[13] = T(0);
  e_[14] = T(0);
  e_[15] = T(1);
}

template <typename T>
LmVec3<T> LmTran3<T>::transform(const Vec& p) const {
  const double x = p[0], y = p[1], z = p[2];
  const T* e = e_;
  return Vec(static_cast<T>(double(e[0]) * x + double(e[1]) * y + double(e[2]) * z + double(e[3])),
             static_cast<T>(double(e[4]) * x + double(e[5]) * y + double(e[6]) * z + double(e[7])),
             static_cast<T>(double(e[8]) * x + double(e[9]) * y + double(e[10]) * z + double(e[11])));
}

template <typename T>
LmVec3<T> LmTran3<T>::transformVector(const Vec& v) const {
  const double x = v[0], y = v[1], z = v[2];
  const T* e = e_;
  return Vec(static_cast<T>(double(e[0]) * x + double(e[1]) * y + double(e[2]) * z),
             static_cast<T>(double(e[4]) * x + double(e[5]) * y + double(e[6]) * z),
             static_cast<T>(double(e[8]) * x + double(e[9]) * y + double(e[10]) * z));
}

// a . b: b applied first.
template <typename T>
LmTran3<T> operator*(const LmTran3<T>& a, const LmTran3<T>& b);
// t.transform(p).
template <typename T>
LmVec3<T> operator*(const LmTran3<T>& t, const LmVec3<T>& p) {
  return t.transform(p);
}

extern template class LmTran3<float>;
extern template class LmTran3<double>;
extern template LmTran3<float> operator*(const LmTran3<float>&, const LmTran3<float>&);
extern template LmTran3<double> operator*(const LmTran3<double>&, const LmTran3<double>&);

using LmTran3F = LmTran3<float>;
using LmTran3D = LmTran3<double>;
