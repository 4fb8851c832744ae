// JtFixedVec<T, N>: N components of type T stored contiguously, nothing else.
//
// A plain value (trivially copyable, no heap memory): arrays of vectors are packed
// arrays of T, so a JtFixedVec<float, 3> array is the x0 y0 z0 x1 y1 z1 ... layout
// that the toolkit's point interfaces take. Every default-constructed vector is all
// zeros, whatever T and N.
//
// Instances in use: float 2, float 3, double 3, double 4 and unsigned 3. The
// operations are written for any N; the ones that only make sense for a given size
// (cross, the homogeneous forms) say so.
#pragma once

#include <cmath>
#include <type_traits>

template <class T, int N>
class JtFixedVec {
  static_assert(N > 0, "a JtFixedVec has at least one component");

public:
  using value_type = T;
  static constexpr int kSize = N;

  JtFixedVec() : v_{} {}
  JtFixedVec(T x, T y) : v_{x, y} { static_assert(N == 2, "two components"); }
  JtFixedVec(T x, T y, T z) : v_{x, y, z} { static_assert(N == 3, "three components"); }
  JtFixedVec(T x, T y, T z, T w) : v_{x, y, z, w} { static_assert(N == 4, "four components"); }
  // The first N values of p.
  explicit JtFixedVec(const T* p) : v_{} {
    for (int i = 0; i < N; ++i) v_[i] = p[i];
  }
  // Component-by-component conversion between element types (float 3 <-> double 3;
  // the narrowing direction rounds to the nearest float).
  template <class U, class = std::enable_if_t<!std::is_same<U, T>::value>>
  explicit JtFixedVec(const JtFixedVec<U, N>& o) : v_{} {
    for (int i = 0; i < N; ++i) v_[i] = static_cast<T>(o[i]);
  }

  T& operator[](int i) { return v_[i]; }
  const T& operator[](int i) const { return v_[i]; }
  T* data() { return v_; }
  const T* data() const { return v_; }
  static constexpr int size() { return N; }

  T& x() { return v_[0]; }
  T& y() { static_assert(N >= 2, "no y"); return v_[1]; }
  T& z() { static_assert(N >= 3, "no z"); return v_[2]; }
  T& w() { static_assert(N >= 4, "no w"); return v_[3]; }
  const T& x() const { return v_[0]; }
  const T& y() const { static_assert(N >= 2, "no y"); return v_[1]; }
  const T& z() const { static_assert(N >= 3, "no z"); return v_[2]; }
  const T& w() const { static_assert(N >= 4, "no w"); return v_[3]; }

  void set(const T* p) {
    for (int i = 0; i < N; ++i) v_[i] = p[i];
  }
  void get(T* p) const {
    for (int i = 0; i < N; ++i) p[i] = v_[i];
  }

  JtFixedVec& operator+=(const JtFixedVec& o) {
    for (int i = 0; i < N; ++i) v_[i] += o.v_[i];
    return *this;
  }
  JtFixedVec& operator-=(const JtFixedVec& o) {
    for (int i = 0; i < N; ++i) v_[i] -= o.v_[i];
    return *this;
  }
  JtFixedVec& operator*=(T s) {
    for (int i = 0; i < N; ++i) v_[i] *= s;
    return *this;
  }

  // Componentwise; for unsigned elements in modular integer arithmetic.
  friend JtFixedVec operator+(JtFixedVec a, const JtFixedVec& b) { return a += b; }
  friend JtFixedVec operator-(JtFixedVec a, const JtFixedVec& b) { return a -= b; }
  friend JtFixedVec operator*(JtFixedVec a, T s) { return a *= s; }
  friend JtFixedVec operator*(T s, JtFixedVec a) { return a *= s; }
  // Componentwise quotient.
  friend JtFixedVec operator/(JtFixedVec a, const JtFixedVec& b) {
    for (int i = 0; i < N; ++i) a.v_[i] /= b.v_[i];
    return a;
  }
  // Negation of every component: for floating elements the sign bit flips, so 0
  // becomes -0.
  JtFixedVec operator-() const {
    JtFixedVec r;
    for (int i = 0; i < N; ++i) r.v_[i] = static_cast<T>(-v_[i]);
    return r;
  }

  friend bool operator==(const JtFixedVec& a, const JtFixedVec& b) {
    for (int i = 0; i < N; ++i) {
      if (!(a.v_[i] == b.v_[i])) return false;
    }
    return true;
  }
  friend bool operator!=(const JtFixedVec& a, const JtFixedVec& b) { return !(a == b); }
  // Lexicographic: the first component in which the two differ decides; equal
  // vectors compare false.
  friend bool operator<(const JtFixedVec& a, const JtFixedVec& b) {
    for (int i = 0; i < N; ++i) {
      if (a.v_[i] < b.v_[i]) return true;
      if (b.v_[i] < a.v_[i]) return false;
    }
    return false;
  }

  T dot(const JtFixedVec& o) const {
    T s = T(0);
    for (int i = 0; i < N; ++i) s += v_[i] * o.v_[i];
    return s;
  }
  T lengthSq() const { return dot(*this); }
  T length() const { return static_cast<T>(std::sqrt(lengthSq())); }

  // this x other.
  JtFixedVec cross(const JtFixedVec& o) const {
    static_assert(N == 3, "cross product of 3-vectors");
    return JtFixedVec(v_[1] * o.v_[2] - v_[2] * o.v_[1], v_[2] * o.v_[0] - v_[0] * o.v_[2],
                      v_[0] * o.v_[1] - v_[1] * o.v_[0]);
  }

  // In place: every component times 1 / sqrt(sum of squares). A zero vector is left
  // unchanged (no division by zero, no NaN).
  JtFixedVec& normalize() {
    const T len2 = lengthSq();
    if (len2 == T(0)) return *this;
    const T inv = static_cast<T>(T(1) / std::sqrt(len2));
    for (int i = 0; i < N; ++i) v_[i] *= inv;
    return *this;
  }

  // The direction (x, y, z) as the homogeneous 4-vector (x, y, z, 0).
  JtFixedVec<T, 4> toHomogeneousDirection() const {
    static_assert(N == 3, "a 3-vector");
    return JtFixedVec<T, 4>(v_[0], v_[1], v_[2], T(0));
  }
  // The point (x, y, z, 1).
  JtFixedVec<T, 4> toHomogeneousPoint() const {
    static_assert(N == 3, "a 3-vector");
    return JtFixedVec<T, 4>(v_[0], v_[1], v_[2], T(1));
  }
  // (x / w, y / w, z / w); w is not tested (w = 0 gives infinities or NaN).
  JtFixedVec<T, 3> fromHomogeneous() const {
    static_assert(N == 4, "a 4-vector");
    return JtFixedVec<T, 3>(v_[0] / v_[3], v_[1] / v_[3], v_[2] / v_[3]);
  }

private:
  T v_[N];
};

using JtFixedVec2f = JtFixedVec<float, 2>;
using JtFixedVec3f = JtFixedVec<float, 3>;
using JtFixedVec3d = JtFixedVec<double, 3>;
using JtFixedVec4d = JtFixedVec<double, 4>;
using JtFixedVec3u = JtFixedVec<unsigned, 3>;
