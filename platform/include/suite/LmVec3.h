// The suite's 3-vectors: LmVec3F (float) and LmVec3D (double), one template.
//
// Plain values: three contiguous components, no other state, so an array of
// LmVec3F is a packed float array (x0 y0 z0 x1 y1 z1 ...) that data() hands on.
//
// Equality is per axis and absolute: a.equal(b, tol) <=> |a[i] - b[i]| <= tol for
// i = 0, 1, 2. The one-argument form uses LM_EQUAL_TOLERANCE.
#pragma once

#include <cmath>
#include <cstddef>

// The math library's own tolerance for the three-coordinate equal(v), in the units
// of the coordinates. 1e-6 sits well above double rounding of millimetre-sized
// values and below any feature a tessellation produces; float coordinates beyond
// about 16 carry an ulp larger than this, so for them equal(v) means "equal up to
// the last bit or two".
constexpr double LM_EQUAL_TOLERANCE = 1e-6;

template <typename T>
class LmVec3 {
public:
  using Scalar = T;

  // (0, 0, 0).
  LmVec3() : v_{T(0), T(0), T(0)} {}
  LmVec3(T x, T y, T z) : v_{x, y, z} {}
  // Widening or narrowing between precisions, component by component.
  template <typename U>
  explicit LmVec3(const LmVec3<U>& o) : v_{static_cast<T>(o[0]), static_cast<T>(o[1]), static_cast<T>(o[2])} {}

  // Component i; i must be 0, 1 or 2.
  T& operator[](std::size_t i) { return v_[i]; }
  const T& operator[](std::size_t i) const { return v_[i]; }
  // The three components, contiguous.
  T* data() { return v_; }
  const T* data() const { return v_; }

  LmVec3& operator+=(const LmVec3& o) {
    v_[0] += o.v_[0];
    v_[1] += o.v_[1];
    v_[2] += o.v_[2];
    return *this;
  }
  LmVec3& operator-=(const LmVec3& o) {
    v_[0] -= o.v_[0];
    v_[1] -= o.v_[1];
    v_[2] -= o.v_[2];
    return *this;
  }
  LmVec3& operator*=(T s) {
    v_[0] *= s;
    v_[1] *= s;
    v_[2] *= s;
    return *this;
  }
  LmVec3& operator/=(T s) {
    v_[0] /= s;
    v_[1] /= s;
    v_[2] /= s;
    return *this;
  }

  // this . o, in the vector's precision.
  T dot(const LmVec3& o) const { return v_[0] * o.v_[0] + v_[1] * o.v_[1] + v_[2] * o.v_[2]; }
  // this x o (right-handed).
  LmVec3 cross(const LmVec3& o) const {
    return LmVec3(v_[1] * o.v_[2] - v_[2] * o.v_[1], v_[2] * o.v_[0] - v_[0] * o.v_[2],
                  v_[0] * o.v_[1] - v_[1] * o.v_[0]);
  }

  // Euclidean length. The squares are summed in double, so a float vector neither
  // overflows nor underflows in the squares and gets its length rounded once.
  T norm() const {
    const double x = v_[0], y = v_[1], z = v_[2];
    return static_cast<T>(std::sqrt(x * x + y * y + z * z));
  }
  // Euclidean length computed entirely in the vector's own precision (for float:
  // float squares, float sum, float square root). Cheaper; may differ from norm()
  // in the last bit, and its squares overflow beyond about 1.8e19 for float.
  T norm_approx() const { return std::sqrt(dot(*this)); }

  // Scales the vector to unit length. A vector whose length is zero (or not
  // finite) cannot be normalised: it is left unchanged and the result is false.
  bool normalize() {
    const double x = v_[0], y = v_[1], z = v_[2];
    const double n = std::sqrt(x * x + y * y + z * z);
    if (!(n > 0.0) || !std::isfinite(n)) return false;
    v_[0] = static_cast<T>(x / n);
    v_[1] = static_cast<T>(y / n);
    v_[2] = static_cast<T>(z / n);
    return true;
  }

  // |this[i] - o[i]| <= tol on every axis (inclusive, absolute).
  bool equal(const LmVec3& o, T tol) const {
    return std::fabs(v_[0] - o.v_[0]) <= tol && std::fabs(v_[1] - o.v_[1]) <= tol &&
           std::fabs(v_[2] - o.v_[2]) <= tol;
  }
  // equal(o, LM_EQUAL_TOLERANCE).
  bool equal(const LmVec3& o) const { return equal(o, static_cast<T>(LM_EQUAL_TOLERANCE)); }

  // True when both vectors are non-zero and the angle between them is at most
  // maxAngle (radians): this . o >= |this| |o| cos(maxAngle), in double. With
  // maxAngle = pi/2 that is "this . o > 0": perpendicular vectors are not the same
  // direction (cos(pi/2) rounds to +6e-17).
  bool isSameDirection(const LmVec3& o, double maxAngle) const {
    const double a = norm(), b = o.norm();
    if (!(a > 0.0) || !(b > 0.0)) return false;
    const double d = static_cast<double>(v_[0]) * o.v_[0] + static_cast<double>(v_[1]) * o.v_[1] +
                     static_cast<double>(v_[2]) * o.v_[2];
    return d >= a * b * std::cos(maxAngle);
  }

private:
  T v_[3];
};

using LmVec3F = LmVec3<float>;
using LmVec3D = LmVec3<double>;

// Free arithmetic. These are function templates on purpose: a non-template
// operator for one precision declared elsewhere is preferred over them by overload
// resolution instead of clashing with them.
template <typename T>
LmVec3<T> operator+(const LmVec3<T>& a, const LmVec3<T>& b) {
  return LmVec3<T>(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}
template <typename T>
LmVec3<T> operator-(const LmVec3<T>& a, const LmVec3<T>& b) {
  return LmVec3<T>(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
template <typename T>
LmVec3<T> operator-(const LmVec3<T>& a) {
  return LmVec3<T>(-a[0], -a[1], -a[2]);
}
template <typename T>
LmVec3<T> operator*(const LmVec3<T>& a, typename LmVec3<T>::Scalar s) {
  return LmVec3<T>(a[0] * s, a[1] * s, a[2] * s);
}
template <typename T>
LmVec3<T> operator*(typename LmVec3<T>::Scalar s, const LmVec3<T>& a) {
  return LmVec3<T>(s * a[0], s * a[1], s * a[2]);
}
template <typename T>
LmVec3<T> operator/(const LmVec3<T>& a, typename LmVec3<T>::Scalar s) {
  return LmVec3<T>(a[0] / s, a[1] / s, a[2] / s);
}
