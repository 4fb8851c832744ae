// LmTran3: inverse, products, frames from a normal, rotations and the rigid and
// scale parts. Everything computes in double; float transforms round once at the
// end. Conventions are in suite/LmTran3.h (column vectors, element k = row k / 4,
// column k % 4).
#include "suite/LmTran3.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

using Vec3d = LmVec3<double>;

template <typename T>
void toDouble(const LmTran3<T>& m, double (&out)[16]) {
  const T* e = m.dataPtr();
  for (int k = 0; k < 16; ++k) out[k] = static_cast<double>(e[k]);
}

template <typename T>
LmTran3<T> fromDouble(const double (&in)[16]) {
  T e[16];
  for (int k = 0; k < 16; ++k) e[k] = static_cast<T>(in[k]);
  return LmTran3<T>(e);
}

// out := a . b, 4x4 row-major.
void multiply(const double (&a)[16], const double (&b)[16], double (&out)[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = s;
    }
}

// Gauss-Jordan elimination with partial pivoting on [B | I], B = Dr . A . Dc the
// matrix with every row and then every column scaled by a power of two so that its
// largest element lies in [0.5, 1). The scaling is exact and makes the pivot test
// independent of units: the translation (column 3 for a column-vector transform,
// row 3 for an untransposed row-vector copy) and the linear block get their own
// scales, so a 1e-4 scale next to a translation of 300 inverts like a rigid
// motion. A pivot of B not above 16 eps (eps the machine epsilon of the
// transform's own precision) means the matrix is singular up to the rounding of
// its elements. A^-1 = Dc . B^-1 . Dr.
bool invert4(const double (&in)[16], double eps, double (&out)[16]) {
  double a[16];
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(in[k])) return false;
    a[k] = in[k];
    out[k] = (k % 5 == 0) ? 1.0 : 0.0;
  }
  int rowExp[4], colExp[4];
  for (int r = 0; r < 4; ++r) {
    double m = 0.0;
    for (int c = 0; c < 4; ++c) m = std::fmax(m, std::fabs(a[r * 4 + c]));
    if (m == 0.0) return false;  // a zero row
    std::frexp(m, &rowExp[r]);
    for (int c = 0; c < 4; ++c) a[r * 4 + c] = std::ldexp(a[r * 4 + c], -rowExp[r]);
  }
  for (int c = 0; c < 4; ++c) {
    double m = 0.0;
    for (int r = 0; r < 4; ++r) m = std::fmax(m, std::fabs(a[r * 4 + c]));
    if (m == 0.0) return false;  // a zero column
    std::frexp(m, &colExp[c]);
    for (int r = 0; r < 4; ++r) a[r * 4 + c] = std::ldexp(a[r * 4 + c], -colExp[c]);
  }
  const double tiny = 16.0 * eps;
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r * 4 + c]) > std::fabs(a[p * 4 + c])) p = r;
    const double pivot = a[p * 4 + c];
    if (!(std::fabs(pivot) > tiny)) return false;
    if (p != c)
      for (int k = 0; k < 4; ++k) {
        std::swap(a[p * 4 + k], a[c * 4 + k]);
        std::swap(out[p * 4 + k], out[c * 4 + k]);
      }
    const double inv = 1.0 / pivot;
    for (int k = 0; k < 4; ++k) {
      a[c * 4 + k] *= inv;
      out[c * 4 + k] *= inv;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r * 4 + c];
      if (f == 0.0) continue;
      for (int k = 0; k < 4; ++k) {
        a[r * 4 + k] -= f * a[c * 4 + k];
        out[r * 4 + k] -= f * out[c * 4 + k];
      }
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = std::ldexp(out[i * 4 + j], -colExp[i] - rowExp[j]);
  return true;
}

template <typename T>
bool invert4(const LmTran3<T>& m, double (&out)[16]) {
  double e[16];
  toDouble(m, e);
  return invert4(e, std::numeric_limits<T>::epsilon(), out);
}

// Columns of the 3x3 block.
Vec3d column(const double (&e)[16], int c) { return Vec3d(e[c], e[4 + c], e[8 + c]); }

double det3(const double (&e)[16]) {
  return column(e, 0).cross(column(e, 1)).dot(column(e, 2));
}

}  // namespace

template <typename T>
LmTran3<T>::LmTran3(const Vec& o, const Vec& normal) {
  Vec3d z(normal);
  Vec3d x, y;
  if (!z.normalize()) {
    z = Vec3d(0.0, 0.0, 1.0);
    x = Vec3d(1.0, 0.0, 0.0);
    y = Vec3d(0.0, 1.0, 0.0);
  } else {
    // 0.9 keeps the reference axis at least 25 degrees away from Z, so the cross
    // product or projection never loses more than about 1.2 digits.
    if (std::fabs(z[1]) < 0.9) {
      x = Vec3d(z[2], 0.0, -z[0]);  // (0, 1, 0) x Z
    } else {
      x = Vec3d(1.0, 0.0, 0.0) - z * z[0];
    }
    x.normalize();
    y = z.cross(x);
  }
  set(Vec(x), Vec(y), Vec(z), o);
}

template <typename T>
LmVec3<T> LmTran3<T>::transformNormal(const Vec& n) const {
  double e[16];
  toDouble(*this, e);
  const Vec3d a0 = column(e, 0), a1 = column(e, 1), a2 = column(e, 2);
  // A^-T = [a1 x a2, a2 x a0, a0 x a1] / det A (as columns).
  Vec3d r = a1.cross(a2) * double(n[0]) + a2.cross(a0) * double(n[1]) + a0.cross(a1) * double(n[2]);
  if (a0.cross(a1).dot(a2) < 0.0) r = -r;
  if (!r.normalize()) return Vec();
  return Vec(r);
}

template <typename T>
LmTran3<T> LmTran3<T>::inverse(bool* ok) const {
  double inv[16];
  const bool good = invert4(*this, inv);
  if (ok) *ok = good;
  if (!good) return LmTran3();
  return fromDouble<T>(inv);
}

template <typename T>
LmTran3<T>& LmTran3<T>::transpose() {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(e_[r * 4 + c], e_[c * 4 + r]);
  return *this;
}

template <typename T>
bool LmTran3<T>::setRelative(const LmTran3& S, const LmTran3& F) {
  double s[16], fInv[16], out[16];
  toDouble(S, s);
  if (!invert4(F, fInv)) return false;
  multiply(fInv, s, out);
  *this = fromDouble<T>(out);
  return true;
}

template <typename T>
void LmTran3<T>::setRotationRPY(const Vec& rpy) {
  const double sx = std::sin(double(rpy[0])), cx = std::cos(double(rpy[0]));
  const double sy = std::sin(double(rpy[1])), cy = std::cos(double(rpy[1]));
  const double sz = std::sin(double(rpy[2])), cz = std::cos(double(rpy[2]));
  // Rz . Ry . Rx.
  const double r[9] = {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,
                       sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,
                       -sy,     cy * sx,                cy * cx};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e_[i * 4 + j] = static_cast<T>(r[i * 3 + j]);
}

template <typename T>
bool LmTran3<T>::isValidFrame(double tol) const {
  double e[16];
  toDouble(*this, e);
  const Vec3d x = column(e, 0), y = column(e, 1), z = column(e, 2);
  if (std::fabs(x.norm() - 1.0) > tol || std::fabs(y.norm() - 1.0) > tol || std::fabs(z.norm() - 1.0) > tol)
    return false;
  if (std::fabs(x.dot(y)) > tol || std::fabs(y.dot(z)) > tol || std::fabs(z.dot(x)) > tol) return false;
  if (!(x.cross(y).dot(z) > 0.0)) return false;
  return std::fabs(e[12]) <= tol && std::fabs(e[13]) <= tol && std::fabs(e[14]) <= tol &&
         std::fabs(e[15] - 1.0) <= tol;
}

template <typename T>
bool LmTran3<T>::isEqual(const LmTran3& t, double tol) const {
  for (int k = 0; k < 16; ++k)
    if (!(std::fabs(double(e_[k]) - double(t.e_[k])) <= tol)) return false;
  return true;
}

template <typename T>
bool LmTran3<T>::reduceToRigidBodyTransformation() {
  double e[16];
  toDouble(*this, e);
  Vec3d x = column(e, 0), y = column(e, 1);
  if (!x.normalize()) return false;
  y -= x * y.dot(x);
  if (!y.normalize()) return false;
  const Vec3d z = x.cross(y);
  set(Vec(x), Vec(y), Vec(z), Vec(column(e, 3)));
  return true;
}

template <typename T>
T LmTran3<T>::extractScalingFactor() const {
  double e[16];
  toDouble(*this, e);
  return static_cast<T>(std::cbrt(std::fabs(det3(e))));
}

template <typename T>
LmTran3<T> operator*(const LmTran3<T>& a, const LmTran3<T>& b) {
  double x[16], y[16], out[16];
  toDouble(a, x);
  toDouble(b, y);
  multiply(x, y, out);
  return fromDouble<T>(out);
}

template class LmTran3<float>;
template class LmTran3<double>;
template LmTran3<float> operator*(const LmTran3<float>&, const LmTran3<float>&);
template LmTran3<double> operator*(const LmTran3<double>&, const LmTran3<double>&);
