// JtBox3<T>: an axis-aligned box, the minimum corner then the maximum corner
// (six values: min x, y, z, max x, y, z). This layout is the one the toolkit's
// bounding-box interfaces read and write.
//
// A box is valid when max >= min on all three axes; a comparison with a NaN is not
// true, so such a box is invalid. The empty box holds 3.4e38 in every minimum and
// -3.4e38 in every maximum coordinate: the float nearest to 3.4e38 (bits
// 0x7F7FC99E), deliberately not FLT_MAX (3.4028235e38). Code that recognises an
// empty box compares with exactly these values, so every path that empties a box
// writes them (kEmptyMin / kEmptyMax). The empty box is the neutral element of the
// union.
#pragma once

#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGeometryKernels.h>

template <class T>
class JtBox3 {
public:
  using Vec = JtFixedVec<T, 3>;
  // 3.4e38 rounded to single precision (also for a double box, so that a box
  // converted between precisions stays recognisably empty).
  static constexpr T kEmptyMin = static_cast<T>(3.4e38f);
  static constexpr T kEmptyMax = static_cast<T>(-3.4e38f);

  Vec min;
  Vec max;

  // The empty box.
  JtBox3() : min(kEmptyMin, kEmptyMin, kEmptyMin), max(kEmptyMax, kEmptyMax, kEmptyMax) {}
  JtBox3(const Vec& lo, const Vec& hi) : min(lo), max(hi) {}

  bool makeEmpty() {
    min = Vec(kEmptyMin, kEmptyMin, kEmptyMin);
    max = Vec(kEmptyMax, kEmptyMax, kEmptyMax);
    return true;
  }
  // True when the box holds exactly the empty values.
  bool isEmpty() const {
    return min == Vec(kEmptyMin, kEmptyMin, kEmptyMin) && max == Vec(kEmptyMax, kEmptyMax, kEmptyMax);
  }

  bool set(const Vec& lo, const Vec& hi) {
    min = lo;
    max = hi;
    return true;
  }
  bool get(Vec& lo, Vec& hi) const {
    lo = min;
    hi = max;
    return true;
  }

  // n <= 0: the empty box. Otherwise min = max = the first point, then per axis the
  // minimum and maximum over the rest.
  bool setFromPoints(const Vec* points, int n) {
    if (n <= 0 || points == nullptr) return makeEmpty();
    min = max = points[0];
    for (int i = 1; i < n; ++i) {
      for (int a = 0; a < 3; ++a) {
        const T c = points[i][a];
        if (c < min[a]) min[a] = c;
        if (c > max[a]) max[a] = c;
      }
    }
    return true;
  }

  bool isValid() const { return max[0] >= min[0] && max[1] >= min[1] && max[2] >= min[2]; }
  Vec diagonal() const { return max - min; }
  Vec center() const { return (min + max) * T(0.5); }

  // Surface area 2 (dx dy + dy dz + dz dx); 0 for an invalid box.
  T area() const { return isValid() ? areaUnchecked() : T(0); }
  // The same formula without the validity test.
  T areaUnchecked() const {
    const Vec d = diagonal();
    return T(2) * (d[0] * d[1] + d[1] * d[2] + d[2] * d[0]);
  }
  // dx dy dz; 0 for an invalid box.
  T volume() const {
    if (!isValid()) return T(0);
    const Vec d = diagonal();
    return d[0] * d[1] * d[2];
  }

  // Union: per axis the smaller minimum and the larger maximum.
  bool extend(const JtBox3& o) {
    for (int a = 0; a < 3; ++a) {
      if (o.min[a] < min[a]) min[a] = o.min[a];
      if (o.max[a] > max[a]) max[a] = o.max[a];
    }
    return true;
  }
  JtBox3& operator+=(const JtBox3& o) {
    extend(o);
    return *this;
  }
  // A new box enclosing both.
  JtBox3 operator|(const JtBox3& o) const {
    JtBox3 r(*this);
    r.extend(o);
    return r;
  }

  // overlap := the closed intervals overlap on all three axes (boxes that only touch
  // overlap; a NaN makes the comparison fail).
  bool intersects(const JtBox3& o, bool& overlap) const {
    overlap = max[0] >= o.min[0] && o.max[0] >= min[0] && max[1] >= o.min[1] && o.max[1] >= min[1] &&
              max[2] >= o.min[2] && o.max[2] >= min[2];
    return true;
  }

  // A valid box grows by dist on every side; an invalid one (the empty box in
  // particular) is left as it is. dist must be >= 0 (NaN is refused too).
  bool enlarge(T dist) {
    if (!(dist >= T(0.0))) JtErrorState::throwStdError("JtBox3", "enlarge", "tDist >= T(0.0)", 1);
    if (!isValid()) return true;
    for (int a = 0; a < 3; ++a) {
      min[a] -= dist;
      max[a] += dist;
    }
    return true;
  }

  // Grows the box to enclose n points (the toolkit's box extension).
  bool extendBy(const Vec* points, int n) {
    return _jtBox3fExtendBy(this, points != nullptr ? points->data() : nullptr, 3, n);
  }

  // The box of the transformed box under the affine map p' = p . M (row vectors).
  // An invalid box stays unchanged. Per output axis h the new interval starts at
  // the translation M[3][h] and takes, for each input axis k, the smaller and the
  // larger of M[k][h] min[k] and M[k][h] max[k]: exact for affine matrices.
  template <class U>
  bool transformAffine(const JtSquareMatrix<U, 4>& m) {
    if (!isValid()) return true;
    Vec lo, hi;
    for (int h = 0; h < 3; ++h) {
      T nlo = static_cast<T>(m(3, h));
      T nhi = nlo;
      for (int k = 0; k < 3; ++k) {
        const T e = static_cast<T>(m(k, h)) * min[k];
        const T f = static_cast<T>(m(k, h)) * max[k];
        nlo += e < f ? e : f;
        nhi += e < f ? f : e;
      }
      lo[h] = nlo;
      hi[h] = nhi;
    }
    min = lo;
    max = hi;
    return true;
  }
};

template <class T>
constexpr T JtBox3<T>::kEmptyMin;
template <class T>
constexpr T JtBox3<T>::kEmptyMax;

using JtBox3f = JtBox3<float>;
