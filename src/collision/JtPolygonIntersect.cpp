#include "collision/JtPolygonIntersect.h"

#include <cmath>

#include <jtk/JtErrorState.h>

namespace {

using Vec = JtPolygonIntersect::Vec;
using Polygon = JtPolygonIntersect::Polygon;

constexpr float kLargest = 3.4028235e38f;

void bringUpToDate(Polygon& p) {
  if (p.isOutOfDate()) p.update();
}

Vec lerp(const Vec& a, const Vec& b, float t) { return a * (1.0f - t) + b * t; }

// Edges of `e` against the plane of `f`.
void crossEdges(Polygon& e, Polygon& f, bool& hit, float tol, Vec* point) {
  bringUpToDate(f);
  const unsigned n = e.numVertices();
  if (n == 0) return;
  // (n . p + d) / |n| with |n| taken once for the plane.
  const JtPlane3<float>& pl = f.plane();
  const float len = pl.normal.length();
  Vec prev = e.vertex(n - 1);
  float rprev = (pl.normal.dot(prev) + pl.d) / len;  // unsnapped
  float dprev = std::fabs(rprev) <= tol ? 0.0f : rprev;
  for (unsigned i = 0; i < n && !hit; ++i) {
    const Vec& cur = e.vertex(i);
    const float rcur = (pl.normal.dot(cur) + pl.d) / len;
    const float dcur = std::fabs(rcur) <= tol ? 0.0f : rcur;
    if (dcur * dprev <= 0.0f && !(dcur == 0.0f && dprev == 0.0f)) {
      const float ap = std::fabs(dprev);
      const float t = ap / (std::fabs(dcur) + ap);
      Vec x = lerp(prev, cur, t);
      JtPolygonIntersect::pointInPolygon(f, x, hit, tol);
      // A vertex snapped onto the plane stands for the edge's crossing only within
      // the tolerance: when it lies just outside the other polygon, the true
      // crossing of a shallow edge can still lie inside.
      if (!hit && (dprev == 0.0f || dcur == 0.0f) && rcur * rprev < 0.0f) {
        const float rp = std::fabs(rprev);
        x = lerp(prev, cur, rp / (std::fabs(rcur) + rp));
        JtPolygonIntersect::pointInPolygon(f, x, hit, tol);
      }
      if (hit && point != nullptr) *point = x;
    }
    prev = cur;
    rprev = rcur;
    dprev = dcur;
  }
}

}  // namespace

bool JtPolygonIntersect::intersect(Polygon& p, Polygon& q, bool& hit, float tol, Vec* point) {
  bringUpToDate(p);
  bringUpToDate(q);
  Polygon& a = q.numVertices() < p.numVertices() ? q : p;
  Polygon& b = &a == &p ? q : p;
  hit = false;
  const unsigned na = a.numVertices(), nb = b.numVertices();
  if (na == 0) {
    JtErrorState::throwStdError("JtPolygon3f", "intersect", "polygons being tested are not valid", 5);
  }
  if (na >= 3) return polygonPolygonIntersect(a, b, hit, tol, point);

  float dist = kLargest;
  if (na == 2) {
    if (nb == 2)
      segmentSegmentDistance(a.vertex(0), a.vertex(1), b.vertex(0), b.vertex(1), dist);
    else
      segmentPolygonDistance(a.vertex(0), a.vertex(1), b, dist);
  } else if (nb == 1) {
    dist = (a.vertex(0) - b.vertex(0)).length();
  } else if (nb == 2) {
    pointSegmentDistance(a.vertex(0), b.vertex(0), b.vertex(1), dist);
  } else {
    pointPolygonDistance(a.vertex(0), b, dist);
  }
  hit = tol > dist;
  return true;
}

bool JtPolygonIntersect::polygonPolygonIntersect(Polygon& a, Polygon& b, bool& hit, float tol, Vec* point) {
  hit = false;
  bringUpToDate(b);
  bringUpToDate(a);
  if (!boxesOverlap(a.bbox(), b.bbox(), tol)) return true;
  crossEdges(a, b, hit, tol, point);
  if (!hit) crossEdges(b, a, hit, tol, point);
  return true;
}

bool JtPolygonIntersect::pointInPolygon(Polygon& poly, const Vec& p, bool& inside, float tol) {
  bringUpToDate(poly);
  inside = false;
  const unsigned n = poly.numVertices();
  if (n == 2) {
    inside = (poly.vertex(0) - p).cross(poly.vertex(1) - p).length() < 1e-6f;
    return true;
  }
  if (n == 3) {
    bool strict = false;
    if (!pointInTriangle(poly, p, inside, tol, false, strict)) {
      JtErrorState::rethrowError();
      return false;
    }
    return true;
  }
  if (n < 2) return true;
  int u = 0, w = 1;
  if (!poly.projectionAxes(u, w)) return true;  // no plane: nothing is inside
  const float pu = p[u], pw = p[w];
  const Vec* prev = &poly.vertex(n - 1);
  bool above = (*prev)[w] > pw;
  for (unsigned i = 0; i < n; ++i) {
    const Vec& cur = poly.vertex(i);
    const bool now = cur[w] > pw;
    if (now != above) {
      const bool side = ((*prev)[u] - cur[u]) * (cur[w] - pw) >= ((*prev)[w] - cur[w]) * (cur[u] - pu);
      if (side == now) inside = !inside;
    }
    above = now;
    prev = &cur;
  }
  return true;
}

bool JtPolygonIntersect::pointInTriangle(Polygon& tri, const Vec& p, bool& inside, float tol, bool wantStrict,
                                         bool& strict) {
  if (tri.numVertices() != 3) {
    JtErrorState::throwStdError("JtPolygon3f", "pointInTriangle", "_nPoint == 3", 5);
  }
  bringUpToDate(tri);
  inside = true;
  strict = false;
  const double tol2 = static_cast<double>(tol * tol);
  const JtFixedVec<double, 3> P(p);
  const JtFixedVec<double, 3> N(tri.plane().normal);
  static const int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
  double q[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3 && inside; ++k) {
    const JtFixedVec<double, 3> s(tri.vertex(kEdges[k][0]));
    const JtFixedVec<double, 3> e(tri.vertex(kEdges[k][1]));
    const JtFixedVec<double, 3> E = e - s, W = P - s, C = E.cross(W);
    const double e2 = E.lengthSq();
    if (C.dot(N) < 0.0) {
      wantStrict = false;
      double d;
      if (E.dot(W) < 0.0) {
        d = W.lengthSq();
      } else {
        const double h = C.lengthSq() / e2;  // squared distance from the edge's line
        d = e2 + h > W.lengthSq() ? h : (P - e).lengthSq();
      }
      if (d > tol2) inside = false;
      q[k] = d;
    } else {
      q[k] = C.lengthSq() / e2;
    }
  }
  if (inside && wantStrict) strict = q[0] > tol2 && q[1] > tol2 && q[2] > tol2;
  return true;
}

void JtPolygonIntersect::pointSegmentDistance(const Vec& p, const Vec& a, const Vec& b, float& dist, Vec* closest) {
  const Vec D = b - a;
  const float d2 = D.lengthSq();
  Vec c = a;
  if (d2 != 0.0f) {
    const float t = (p - a).dot(D) / d2;
    if (t <= 0.0f)
      c = a;
    else if (t >= 1.0f)
      c = b;
    else
      c = a + D * t;
  }
  dist = (c - p).length();
  if (closest != nullptr) *closest = c;
}

void JtPolygonIntersect::segmentSegmentDistance(const Vec& a0, const Vec& a1, const Vec& b0, const Vec& b1,
                                                float& dist, Vec* ca, Vec* cb) {
  // Closest points of a(s) = a0 + s U and b(t) = b0 + t V over [0, 1]^2: minimise
  // over s for the unconstrained optimum, then clamp t and recompute s for it.
  using V3 = JtFixedVec<double, 3>;
  const V3 A0(a0), B0(b0);
  const V3 U = V3(a1) - A0, V = V3(b1) - B0, R = A0 - B0;
  const double a = U.lengthSq(), e = V.lengthSq(), f = V.dot(R);
  double s = 0.0, t = 0.0;
  if (a == 0.0 && e == 0.0) {
    s = t = 0.0;
  } else if (a == 0.0) {
    t = std::fmin(std::fmax(f / e, 0.0), 1.0);
  } else {
    const double c = U.dot(R);
    if (e == 0.0) {
      s = std::fmin(std::fmax(-c / a, 0.0), 1.0);
    } else {
      const double b = U.dot(V);
      const double denom = a * e - b * b;  // = |U x V|^2
      if (denom > 1e-12 * a * e) s = std::fmin(std::fmax((b * f - c * e) / denom, 0.0), 1.0);
      t = (b * s + f) / e;
      if (t < 0.0) {
        t = 0.0;
        s = std::fmin(std::fmax(-c / a, 0.0), 1.0);
      } else if (t > 1.0) {
        t = 1.0;
        s = std::fmin(std::fmax((b - c) / a, 0.0), 1.0);
      }
    }
  }
  const V3 pa = A0 + U * s, pb = B0 + V * t;
  dist = static_cast<float>((pa - pb).length());
  if (ca != nullptr) *ca = Vec(pa);
  if (cb != nullptr) *cb = Vec(pb);
}

void JtPolygonIntersect::segmentPolygonDistance(const Vec& p0, const Vec& p1, Polygon& f, float& dist, Vec* cs,
                                                Vec* cf) {
  float best = kLargest;
  bringUpToDate(f);
  const float d0 = signedDistance(f, p0), d1 = signedDistance(f, p1);
  const float nlen = f.plane().normal.length();
  const Vec n = f.plane().normal * (1.0f / nlen);
  if (!(d0 == 0.0f && d1 == 0.0f) && d0 * d1 <= 0.0f) {
    const float a0 = std::fabs(d0);
    const Vec x = p0 + (p1 - p0) * (a0 / (std::fabs(d1) + a0));
    bool in = false;
    pointInPolygon(f, x, in, 1e-6f);
    if (in) {
      dist = 0.0f;
      if (cs != nullptr) *cs = x;
      if (cf != nullptr) *cf = x;
      return;
    }
  }
  bool in = false;
  const Vec x0 = p0 - n * d0;
  pointInPolygon(f, x0, in, 1e-6f);
  if (in) {
    best = std::fabs(d0);
    if (cs != nullptr) *cs = p0;
    if (cf != nullptr) *cf = x0;
  }
  if (best > std::fabs(d1)) {
    const Vec x1 = p1 - n * d1;
    pointInPolygon(f, x1, in, 1e-6f);
    if (in) {
      best = std::fabs(d1);
      if (cs != nullptr) *cs = p1;
      if (cf != nullptr) *cf = x1;
    }
  }
  const unsigned m = f.numVertices();
  for (unsigned i = 0; i < m; ++i) {
    const Vec& e0 = f.vertex(i == 0 ? m - 1 : i - 1);
    const Vec& e1 = f.vertex(i);
    float d;
    Vec onEdge, onSeg;
    segmentSegmentDistance(e0, e1, p0, p1, d, &onEdge, &onSeg);
    if (d < best) {
      best = d;
      if (cs != nullptr) *cs = onSeg;
      if (cf != nullptr) *cf = onEdge;
    }
  }
  dist = best;
}

void JtPolygonIntersect::pointPolygonDistance(const Vec& p, Polygon& f, float& dist, Vec* cf) {
  bringUpToDate(f);
  const float s = signedDistance(f, p);
  const float nlen = f.plane().normal.length();
  const Vec x = p - f.plane().normal * (s / nlen);
  bool in = false;
  pointInPolygon(f, p, in, 1e-6f);
  if (in) {
    dist = std::fabs(s);
    if (cf != nullptr) *cf = x;
    return;
  }
  float best = kLargest;
  const unsigned m = f.numVertices();
  for (unsigned i = 0; i < m; ++i) {
    float d;
    Vec c;
    pointSegmentDistance(p, f.vertex(i == 0 ? m - 1 : i - 1), f.vertex(i), d, &c);
    if (d < best) {
      best = d;
      if (cf != nullptr) *cf = c;
    }
  }
  dist = best;
}
