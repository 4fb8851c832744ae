// The suite's planes: LmPlaneF (float) and LmPlaneD (double), one template.
//
// A plane is a unit normal n and an offset d; the signed distance of a point p is
//   dist(p) = n . p - d,
// positive on the side the normal points to. Every constructor and setter stores n
// at unit length, so distances are true distances whatever length of normal the
// caller passes. A zero normal cannot be normalised: it is kept as zero, and every
// distance is then -d.
#pragma once

#include <cmath>
#include <limits>

#include "suite/LmTran3.h"
#include "suite/LmVec3.h"

template <typename T>
class LmPlane {
public:
  using Vec = LmVec3<T>;

  // The plane z = 0: n = (0, 0, 1), d = 0.
  LmPlane() : n_(T(0), T(0), T(1)), d_(T(0)) {}
  // The plane through point with the normal's direction (normalised here).
  LmPlane(const Vec& point, const Vec& normal) { setPointNormal(point, normal); }

  // The plane through p0, p1, p2 with n = unit((p1 - p0) x (p2 - p0)) (counter-
  // clockwise seen from the normal's side). Three points count as collinear when
  // |(p1 - p0) x (p2 - p0)| <= 16 eps |p1 - p0| |p2 - p0| (eps the precision's
  // machine epsilon: zero up to the rounding of the cross product itself); then the
  // plane is left unchanged and the result is false.
  bool SetPlaneBy3Points(const Vec& p0, const Vec& p1, const Vec& p2) {
    const LmVec3<double> a(p0), e1 = LmVec3<double>(p1) - a, e2 = LmVec3<double>(p2) - a;
    LmVec3<double> n = e1.cross(e2);
    const double limit = 16.0 * std::numeric_limits<T>::epsilon() * e1.norm() * e2.norm();
    if (!(n.norm() > limit) || !n.normalize()) return false;
    n_ = Vec(n);
    d_ = static_cast<T>(n.dot(a));
    return true;
  }

  // n . p - d: signed, positive on the normal's side.
  T distancePlaneToVertex(const Vec& p) const {
    return static_cast<T>(double(n_[0]) * p[0] + double(n_[1]) * p[1] + double(n_[2]) * p[2] - double(d_));
  }
  // The foot of p on the plane: p - dist(p) n.
  Vec ProjectPointOnPlane(const Vec& p) const {
    const double s = distancePlaneToVertex(p);
    return Vec(static_cast<T>(p[0] - s * n_[0]), static_cast<T>(p[1] - s * n_[1]), static_cast<T>(p[2] - s * n_[2]));
  }

  // Meets the infinite line through p0 and p1 (p0 + s (p1 - p0), any real s) with
  // the plane. The line counts as parallel when |n . (p1 - p0)| <= tol |p1 - p0|,
  // i.e. when it makes an angle of less than about tol radians with the plane, and
  // p0 == p1 gives no line: both return false with hit unchanged. Otherwise hit is
  // the intersection point and the result is true.
  bool intersectWithInfiniteRay(const Vec& p0, const Vec& p1, double tol, Vec& hit) const {
    const LmVec3<double> a(p0), dir = LmVec3<double>(p1) - a, n(n_);
    const double len = dir.norm();
    if (!(len > 0.0)) return false;
    const double denom = n.dot(dir);
    if (!(std::fabs(denom) > tol * len)) return false;
    const double s = (double(d_) - n.dot(a)) / denom;
    hit = Vec(a + dir * s);
    return true;
  }

  // Moves the plane by the transform m (column vectors, see LmTran3.h): the normal
  // by m.transformNormal, the point d n by m.transform. False (plane then has a
  // zero normal) when the transformed normal vanishes, which needs a singular m.
  bool transform(const LmTran3<T>& m) {
    const Vec p = m.transform(n_ * d_);
    n_ = m.transformNormal(n_);
    d_ = static_cast<T>(double(n_[0]) * p[0] + double(n_[1]) * p[1] + double(n_[2]) * p[2]);
    return n_[0] != T(0) || n_[1] != T(0) || n_[2] != T(0);
  }

  // The same plane: normals equal within LM_EQUAL_TOLERANCE per axis, offsets within
  // LM_EQUAL_TOLERANCE times max(1, |d|) (the offset's rounding grows with the
  // plane's distance from the origin).
  bool operator==(const LmPlane& o) const {
    const double tol = LM_EQUAL_TOLERANCE;
    const double scale = std::fmax(1.0, std::fmax(std::fabs(double(d_)), std::fabs(double(o.d_))));
    return n_.equal(o.n_, static_cast<T>(tol)) && std::fabs(double(d_) - double(o.d_)) <= tol * scale;
  }
  bool operator!=(const LmPlane& o) const { return !(*this == o); }

  // The unit normal and the offset d (n . p = d on the plane).
  const Vec& getNormal() const { return n_; }
  T getOffset() const { return d_; }

private:
  void setPointNormal(const Vec& point, const Vec& normal) {
    LmVec3<double> n(normal);
    if (!n.normalize()) n = LmVec3<double>();
    n_ = Vec(n);
    d_ = static_cast<T>(n.dot(LmVec3<double>(point)));
  }

  Vec n_;
  T d_;
};

using LmPlaneF = LmPlane<float>;
using LmPlaneD = LmPlane<double>;
