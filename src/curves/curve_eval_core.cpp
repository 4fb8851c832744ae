#include "curves/curve_eval_core.h"

#include <cmath>
#include <limits>

#include <jt/JtGeomFunctions.h>

namespace nuvo {
namespace curves {

namespace {

// Squared distance (model units squared) at which the closest-segment search of
// the evaluators stops: a query point that close to a segment lies on the curve.
constexpr float kOnCurveDistSq = 1e-4f;
// Segments shorter than this (model units) have no direction of their own.
constexpr float kShortSegment = 1e-4f;

double projectionParam(const LmVec3F& p, const LmVec3F& a, const LmVec3F& b) {
  const LmVec3F d = b - a;
  const float len2 = d.dot(d);
  if (len2 < kOnCurveDistSq) return 0.0;
  return double((p - a).dot(d)) / double(len2);
}

double segLength(const ChainView& c, std::size_t k) { return double((c.vertex(k + 1) - c.vertex(k)).norm()); }

}  // namespace

bool nearlyEqual(double a, double b, double tol) {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b) + 2.0) * tol * 0.5;
}

Place firstClosePlace(const ChainView& c, const LmVec3D& p) {
  const LmVec3F q(p);
  double best = std::numeric_limits<double>::max();
  Place r;
  for (std::size_t i = 0; i < c.segCount() && best > double(kOnCurveDistSq); ++i) {
    const double d = double(nuvo::geom::squaredDistanceToSegment(q, c.vertex(i), c.vertex(i + 1)));
    if (d < best) {
      best = d;
      r.seg = unsigned(i);
    }
  }
  r.t = projectionParam(q, c.vertex(r.seg), c.vertex(r.seg + 1));
  return r;
}

Place nearestPlace(const ChainView& c, const LmVec3D& p) {
  const LmVec3F q(p);
  double best = std::numeric_limits<double>::max();
  Place r;
  for (std::size_t i = 0; i < c.segCount(); ++i) {
    const double d = double(nuvo::geom::squaredDistanceToSegment(q, c.vertex(i), c.vertex(i + 1)));
    if (d < best) {
      best = d;
      r.seg = unsigned(i);
    }
  }
  r.t = projectionParam(q, c.vertex(r.seg), c.vertex(r.seg + 1));
  return r;
}

LmVec3F pointAt(const ChainView& c, const Place& p) {
  return nuvo::geom::interpolatePoint(p.t, c.vertex(p.seg), c.vertex(p.seg + 1));
}

double lengthToPlace(const ChainView& c, const Place& p) {
  double sum = 0.0;
  for (std::size_t k = 0; k < p.seg; ++k) sum += segLength(c, k);
  return sum + double((pointAt(c, p) - c.vertex(p.seg)).norm());
}

double chainLength(const ChainView& c) {
  Place end;
  end.seg = unsigned(c.segCount() - 1);
  end.t = 1.0;
  return lengthToPlace(c, end);
}

bool chainClosedLm(const ChainView& c) { return c.vertex(0).equal(c.vertex(c.chain.size() - 1)); }

void edgesAccumulatedLengths(const ChainView& c, const Place& a, const Place& b, std::vector<double>& acc) {
  acc.resize(std::size_t(b.seg) + 1, 0.0);
  acc[a.seg] = double((c.vertex(a.seg + 1) - pointAt(c, a)).norm());
  for (std::size_t k = std::size_t(a.seg) + 1; k < b.seg; ++k) acc[k] = segLength(c, k) + acc[k - 1];
  acc[b.seg] = double((pointAt(c, b) - c.vertex(b.seg)).norm()) + acc[b.seg - 1];
}

bool keepCurveDirection(const ChainView& c, const LmVec3D& d1, const LmVec3D& d2) {
  const Place p1 = firstClosePlace(c, d1);
  const Place p2 = firstClosePlace(c, d2);
  if (nearlyEqual(p1.pos(), p2.pos(), 1e-6)) return true;
  const double l1 = lengthToPlace(c, p1);
  const double l2 = lengthToPlace(c, p2);
  const double total = chainLength(c);
  if (l2 > l1) return total + l1 - l2 > l2 - l1;
  return l1 - l2 > total + l2 - l1;
}

Place paramsGeneral(const ChainView& c, const Place& a, const Place& b, double r, std::vector<double>& acc) {
  Place out;
  if (a.seg == b.seg) {
    out.seg = a.seg;
    out.t = a.t + (b.t - a.t) * r;
    return out;
  }
  edgesAccumulatedLengths(c, a, b, acc);
  const double target = r * acc[b.seg];
  unsigned seg = a.seg;
  while (target > acc[seg] && seg + 1 <= b.seg) ++seg;
  out.seg = seg;
  if (seg > a.seg) {
    // A zero-length span (the range ends on a vertex, or on a degenerate segment)
    // has no parameter of its own: take the segment's start.
    const double span = acc[seg] - acc[seg - 1];
    out.t = span > 0.0 ? (target - acc[seg - 1]) / span : 0.0;
    if (seg == b.seg) out.t *= b.t;
  } else {
    out.t = acc[a.seg] > 0.0 ? a.t + (1.0 - a.t) * target / acc[a.seg] : a.t;
  }
  return out;
}

Place paramsOnClosedCurve(const ChainView& c, const Place& a, const Place& b, double r, std::vector<double>& acc) {
  const double total = chainLength(c);
  const double lc = lengthToPlace(c, a);
  const double ld = lengthToPlace(c, b);
  const double le = total - ld;
  Place chainEnd;
  chainEnd.seg = unsigned(c.segCount() - 1);
  chainEnd.t = 1.0;
  if (a.seg == 0 && nearlyEqual(a.t, 0.0, double(1e-4f)) && ld >= le) {
    // The first place is the closing point: take it as the chain's end.
    return paramsGeneral(c, b, chainEnd, 1.0 - r, acc);
  }
  if (le + lc >= ld - lc) return paramsGeneral(c, a, b, r, acc);
  // The way from b through the closing point to a is the shorter one.
  const double h = (le + lc) * r;
  if (nearlyEqual(h, le, double(1e-4f))) return Place();
  if (le > h) return paramsGeneral(c, b, chainEnd, h / le, acc);
  return paramsGeneral(c, Place(), a, lc > 0.0 ? (h - le) / lc : 0.0, acc);
}

LmVec3F evaluateRatio(const ChainView& c, const LmVec3D& a, const LmVec3D& b, double ratio, const LmVec3D& d1,
                      const LmVec3D& d2, std::vector<double>& acc) {
  const Place pa = firstClosePlace(c, a);
  const Place pb = firstClosePlace(c, b);
  Place res;
  if (nearlyEqual(ratio, 0.0, 0.001)) {
    res = pa;
  } else if (nearlyEqual(ratio, 1.0, 0.001)) {
    res = pb;
  } else if (nearlyEqual(pa.pos(), pb.pos(), 0.001)) {
    res = pa;
  } else {
    Place p1 = pa, p2 = pb;
    if (p1.pos() > p2.pos()) std::swap(p1, p2);
    const double r = keepCurveDirection(c, d1, d2) ? ratio : 1.0 - ratio;
    res = chainClosedLm(c) ? paramsOnClosedCurve(c, p1, p2, r, acc) : paramsGeneral(c, p1, p2, r, acc);
  }
  return pointAt(c, res);
}

LmVec3F pointAtLength(const ChainView& c, double s) {
  const std::size_t n = c.segCount();
  double before = 0.0;
  std::size_t seg = n - 1;
  double local = segLength(c, n - 1);
  for (std::size_t k = 0; k < n; ++k) {
    const double len = segLength(c, k);
    if (before + len > s) {
      seg = k;
      local = s - before;
      break;
    }
    before += len;
  }
  const double len = segLength(c, seg);
  if (len > double(kShortSegment)) return nuvo::geom::interpolatePoint(local / len, c.vertex(seg), c.vertex(seg + 1));
  return c.vertex(seg);
}

bool evaluateByDistance(const ChainView& c, const LmVec3D& d1, const LmVec3D& d2, const LmVec3D& start,
                        double& distance, LmVec3F& out) {
  if (!keepCurveDirection(c, d1, d2)) distance = -distance;
  const double a = lengthToPlace(c, firstClosePlace(c, start));
  const double total = chainLength(c);
  double s = distance + a;
  if (s < -1e-6 || s > total + 1e-6) {
    if (!chainClosedLm(c)) return false;
    // Around a closed chain as often as needed: the remainder of the length.
    s = total > 0.0 ? std::fmod(s, total) : 0.0;
    if (s < 0.0) s += total;
  }
  out = pointAtLength(c, s);
  return true;
}

}  // namespace curves
}  // namespace nuvo
