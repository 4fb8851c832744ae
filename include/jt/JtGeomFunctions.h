// Small geometry functions on the suite's vectors (LmVec3F, LmVec3D) shared by the
// curve and surface algorithms: the point at a parameter on a segment, the projection
// parameter, point-segment, point-point and segment-segment distances, and the
// intersection of a line with a triangle. They keep no state and allocate nothing.
//
// Example:
//   double t = nuvo::geom::segmentParameter(p, a, b);        // 0 at a, 1 at b
//   LmVec3F q = nuvo::geom::interpolatePoint(t, a, b);        // projection of p on ab
#pragma once

#include <cmath>

#include <suite/LmVec3.h>

// Sum and difference of two float vectors, component by component.
inline LmVec3F operator+(const LmVec3F& a, const LmVec3F& b) { return LmVec3F(a[0] + b[0], a[1] + b[1], a[2] + b[2]); }
inline LmVec3F operator-(const LmVec3F& a, const LmVec3F& b) { return LmVec3F(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

namespace nuvo {
namespace geom {

// Segments whose squared length is below this (in squared model units) count as a
// point: the projection parameter is then 0, so distances measure to the start.
// 1e-4 squared is a segment of 0.01, far below any feature of a tessellated model
// and far above float rounding of millimetre coordinates.
constexpr double kPointSegmentLengthSq = 1e-4;

namespace detail {
// v rounded to S. GCC 12's SLP vectoriser can drop that rounding when it narrows two
// adjacent lanes and the caller widens them again (the unrounded doubles leak
// through, so optimised builds give other points than unoptimised ones); passing the
// rounded value through an empty asm makes it opaque, so the rounding stays.
template <class S>
inline S roundTo(double v) {
  S r = static_cast<S>(v);
#if defined(__GNUC__) && defined(__SSE2__)
  if (sizeof(S) < sizeof(double)) __asm__("" : "+x"(r));
#endif
  return r;
}
}  // namespace detail

// a (1 - t) + b t, computed in double and stored in the vector's precision.
template <class V>
V interpolatePoint(double t, const V& a, const V& b) {
  using S = typename V::Scalar;
  const double u = 1.0 - t;
  return V(detail::roundTo<S>(double(a[0]) * u + double(b[0]) * t),
           detail::roundTo<S>(double(a[1]) * u + double(b[1]) * t),
           detail::roundTo<S>(double(a[2]) * u + double(b[2]) * t));
}

// t = ((p - a) . (b - a)) / |b - a|^2, not clamped. The products are formed in the
// vector's precision, the quotient in double. 0 when |b - a|^2 < 1e-4 (compared in
// double with 1e-4 rounded to the vector's precision).
template <class V>
double segmentParameter(const V& p, const V& a, const V& b) {
  using S = typename V::Scalar;
  const V ab = b - a;
  const S len2 = ab.dot(ab);
  if (double(len2) < double(static_cast<S>(kPointSegmentLengthSq))) return 0.0;
  const V ap = p - a;
  return double(ap.dot(ab)) / double(len2);
}

// Squared distance from p to the closest point of segment ab: a when the projection
// parameter t <= 0 (also for segments shorter than the point threshold), b when
// t >= 1, otherwise the point at t. Computed in the vector's precision.
template <class V>
typename V::Scalar squaredDistanceToSegment(const V& p, const V& a, const V& b) {
  const double t = segmentParameter(p, a, b);
  const V c = t <= 0.0 ? a : (t >= 1.0 ? b : interpolatePoint(t, a, b));
  const V d = c - p;
  return d.dot(d);
}

// Distance from p to segment ab: the square root of squaredDistanceToSegment.
inline float pointSegmentDistance(const LmVec3F& p, const LmVec3F& a, const LmVec3F& b) {
  return std::sqrt(squaredDistanceToSegment(p, a, b));
}

// Squared distance of two points.
inline double pointDistSq(const LmVec3D& a, const LmVec3D& b) {
  const LmVec3D d = a - b;
  return d.dot(d);
}
inline float pointDistSq(const LmVec3F& a, const LmVec3F& b) {
  const LmVec3F d = a - b;
  return d.dot(d);
}

// Distance of two points (the math library's norm).
inline double pointDistance(const LmVec3D& a, const LmVec3D& b) { return (a - b).norm(); }
inline float pointDistance(const LmVec3F& a, const LmVec3F& b) { return (a - b).norm(); }

// Closest points of the segments p0p1 and q0q1.
//   c1 := the point at s on p0p1, c2 := the point at t on q0q1 (s, t in [0, 1]);
//   result: the squared distance |c1 - c2|^2 (the difference rounded to the
//   vector's precision, then squared).
// Differences are formed in the vector's precision, everything after in double.
// With u = p1 - p0, v = q1 - q0, w = p0 - q0 and A = u.u, B = u.v, C = v.v,
// D = u.w, E = v.w, the unclamped minimiser is s = (B E - C D) / (A C - B^2),
// t = (A E - B D) / (A C - B^2); each is clamped to its segment and the other
// recomputed for the clamped value. Nearly parallel segments (A C - B^2 < 1e-10)
// take s = 0 and t the clamped projection of p0 onto q0q1; when q0q1 is itself a
// point (C < 1e-10), s is the clamped projection of q0 onto p0p1 instead, so that a
// point segment measures to the nearest point of the other. Degenerate segments give
// no NaN.
template <class V>
typename V::Scalar segmentSegmentClosest(const V& p0, const V& p1, const V& q0, const V& q1, V& c1, V& c2, double& s,
                                         double& t) {
  using S = typename V::Scalar;
  const V uv = p1 - p0, vv = q1 - q0, wv = p0 - q0;
  auto dot = [](const V& x, const V& y) {
    return double(x[0]) * double(y[0]) + double(x[1]) * double(y[1]) + double(x[2]) * double(y[2]);
  };
  const double A = dot(uv, uv), B = dot(uv, vv), C = dot(vv, vv), D = dot(uv, wv), E = dot(vv, wv);
  const double det = A * C - B * B;
  constexpr double kSmall = 1e-10;
  double sN, sD, tN, tD;
  if (det < kSmall) {
    if (C < kSmall && A >= kSmall) {
      // q0q1 is a point: project it onto p0p1.
      tN = 0.0;
      tD = 1.0;
      sD = A;
      sN = -D < 0.0 ? 0.0 : (-D > A ? A : -D);
    } else {
      sN = 0.0;
      sD = 1.0;
      tN = E;
      tD = C;
    }
  } else {
    sD = tD = det;
    sN = B * E - C * D;
    tN = A * E - B * D;
    if (sN < 0.0) {
      sN = 0.0;
      tN = E;
      tD = C;
    } else if (sN > sD) {
      sN = sD;
      tN = E + B;
      tD = C;
    }
  }
  if (tN < 0.0) {
    tN = 0.0;
    if (-D < 0.0) {
      sN = 0.0;
    } else if (-D > A) {
      sN = sD;
    } else {
      sN = -D;
      sD = A;
    }
  } else if (tN > tD) {
    tN = tD;
    if (-D + B < 0.0) {
      sN = 0.0;
    } else if (-D + B > A) {
      sN = sD;
    } else {
      sN = -D + B;
      sD = A;
    }
  }
  s = std::fabs(sN) < kSmall ? 0.0 : sN / sD;
  t = std::fabs(tN) < kSmall ? 0.0 : tN / tD;
  c1 = interpolatePoint(s, p0, p1);
  c2 = interpolatePoint(t, q0, q1);
  const V dP(static_cast<S>(double(wv[0]) + s * double(uv[0]) - t * double(vv[0])),
             static_cast<S>(double(wv[1]) + s * double(uv[1]) - t * double(vv[1])),
             static_cast<S>(double(wv[2]) + s * double(uv[2]) - t * double(vv[2])));
  return dP.dot(dP);
}

// Intersection of the line origin + r direction (every real r, also negative) with
// the triangle abc; edges and corners count as inside.
//   Returns false without writing the outputs when the triangle is degenerate (its
//   normal (b - a) x (c - a) equals zero within the math library's tolerance) or
//   the line is parallel to its plane (|direction . n| < 1e-6).
//   Otherwise writes r (double) and the hit point origin + direction r (r narrowed
//   to float), then returns whether the hit lies in the triangle. The barycentric
//   test runs in double and fails for NaN or an infinite value (a sliver whose
//   denominator vanishes is not a hit).
inline bool lineTriangleIntersect(const LmVec3F& origin, const LmVec3F& direction, const LmVec3F& a, const LmVec3F& b,
                                  const LmVec3F& c, LmVec3F& hit, double& r) {
  const LmVec3F e1 = b - a, e2 = c - a;
  const LmVec3F n = e1.cross(e2);
  if (n.equal(LmVec3F(0.0f, 0.0f, 0.0f))) return false;
  const float k = direction.dot(n);
  if (!(std::fabs(k) >= 1e-6f)) return false;
  const LmVec3F ao = origin - a;
  r = -double(n.dot(ao)) / double(k);
  const float rf = static_cast<float>(r);
  hit = LmVec3F(origin[0] + direction[0] * rf, origin[1] + direction[1] * rf, origin[2] + direction[2] * rf);

  auto dot = [](const LmVec3F& x, const LmVec3F& y) {
    return double(x[0]) * double(y[0]) + double(x[1]) * double(y[1]) + double(x[2]) * double(y[2]);
  };
  const LmVec3F w = hit - a;
  const double uu = dot(e1, e1), uv = dot(e1, e2), vv = dot(e2, e2), wu = dot(w, e1), wv = dot(w, e2);
  const double den = uv * uv - uu * vv;
  if (!(den != 0.0) || !std::isfinite(den)) return false;
  const double s = (uv * wv - vv * wu) / den;
  if (!(s >= 0.0 && s <= 1.0)) return false;
  const double tt = (uv * wu - uu * wv) / den;
  if (!(tt >= 0.0 && s + tt <= 1.0)) return false;
  return true;
}

}  // namespace geom
}  // namespace nuvo
