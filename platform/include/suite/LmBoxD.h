// The suite's axis-aligned box in double precision: a minimum and a maximum corner.
//
// A point p is inside when min[i] <= p[i] <= max[i] on every axis (closed box). A
// box with max[i] < min[i] on some axis contains nothing; extending it by a point
// makes that axis the point's value (minimum and maximum are taken per axis).
#pragma once

#include <cfloat>

#include "suite/LmVec3.h"

class LmBoxD {
public:
  // Empty: min = (DBL_MAX, DBL_MAX, DBL_MAX), max = -min.
  LmBoxD() : min_(DBL_MAX, DBL_MAX, DBL_MAX), max_(-DBL_MAX, -DBL_MAX, -DBL_MAX) {}
  // The corners as given; they need not be ordered (a partly empty box is allowed).
  LmBoxD(const LmVec3D& min, const LmVec3D& max) : min_(min), max_(max) {}

  const LmVec3D& getMin() const { return min_; }
  const LmVec3D& getMax() const { return max_; }

  // Per axis: min := min(min, p), max := max(max, p).
  void extend(const LmVec3D& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] < min_[i]) min_[i] = p[i];
      if (p[i] > max_[i]) max_[i] = p[i];
    }
  }
  // Grows the box by tol on every side: min -= tol, max += tol (tol may be
  // negative to shrink it).
  void enlarge(double tol) {
    for (int i = 0; i < 3; ++i) {
      min_[i] -= tol;
      max_[i] += tol;
    }
  }
  // min[i] <= p[i] <= max[i] for i = 0, 1, 2.
  bool contains(const LmVec3D& p) const {
    for (int i = 0; i < 3; ++i)
      if (!(min_[i] <= p[i] && p[i] <= max_[i])) return false;
    return true;
  }

private:
  LmVec3D min_;
  LmVec3D max_;
};
