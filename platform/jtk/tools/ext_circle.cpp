// The toolkit's circle fit and on-circle test for JtExtCircle3f (the record belongs
// to the JT templates, these two operations to the toolkit). All arithmetic is in
// double; the results are stored in single precision.
#include <jt/JtExtCircle3.h>

#include <cmath>

namespace {

struct CircleD3 {
  double x, y, z;
};
CircleD3 circleSub(const CircleD3& a, const CircleD3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CircleD3 circleCross(const CircleD3& a, const CircleD3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double circleDot(const CircleD3& a, const CircleD3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
template <class V>
CircleD3 circleD(const V& v) {
  return {double(v[0]), double(v[1]), double(v[2])};
}

}  // namespace

void JtExtCircle3f::define(const Vec& a, const Vec& b, const Vec& c, bool& ok) {
  const CircleD3 pa = circleD(a), pb = circleD(b), pc = circleD(c);
  const CircleD3 u = circleSub(pb, pa), v = circleSub(pc, pa);
  const CircleD3 w = circleCross(u, v);
  const double w2 = circleDot(w, w);
  const double uu = circleDot(u, u), vv = circleDot(v, v);
  // Height of b above the chord ac: |u x v| / |v|; with v = 0 or w = 0 nothing fits.
  const double height = vv > 0.0 ? std::sqrt(w2 / vv) : 0.0;
  if (!(w2 > 0.0) || !(uu > 0.0) || !(height > double(tolerance)) || !std::isfinite(w2)) {
    ok = false;
    const float tol = tolerance;
    *this = JtExtCircle3f();
    tolerance = tol;
    return;
  }
  // Circumcentre relative to a: ((|u|^2 v - |v|^2 u) x w) / (2 |w|^2).
  const CircleD3 m = {uu * v.x - vv * u.x, uu * v.y - vv * u.y, uu * v.z - vv * u.z};
  const CircleD3 r = circleCross(m, w);
  const double k = 1.0 / (2.0 * w2);
  const CircleD3 cen = {pa.x + r.x * k, pa.y + r.y * k, pa.z + r.z * k};
  const double wl = std::sqrt(w2);
  const CircleD3 nrm = {w.x / wl, w.y / wl, w.z / wl};
  const CircleD3 ra = circleSub(pa, cen);
  center = Vec(float(cen.x), float(cen.y), float(cen.z));
  normal = Vec(float(nrm.x), float(nrm.y), float(nrm.z));
  planeOffset = float(-circleDot(nrm, cen));
  radius = float(std::sqrt(circleDot(ra, ra)));
  flags = 0u;
  firstPoint = a;
  lastPoint = c;
  ok = true;
}

void JtExtCircle3f::define(const Vec& centerPoint, const Vec& planeNormal, float r, bool& ok) {
  const CircleD3 n = circleD(planeNormal);
  const double nl = std::sqrt(circleDot(n, n));
  if (!(r >= 0.0f) || !(nl > 0.0) || !std::isfinite(nl)) {
    ok = false;
    const float tol = tolerance;
    *this = JtExtCircle3f();
    tolerance = tol;
    return;
  }
  const CircleD3 nrm = {n.x / nl, n.y / nl, n.z / nl};
  center = centerPoint;
  normal = Vec(float(nrm.x), float(nrm.y), float(nrm.z));
  planeOffset = float(-circleDot(nrm, circleD(centerPoint)));
  radius = r;
  flags = 0u;
  firstPoint = Vec();
  lastPoint = Vec();
  ok = true;
}

void JtExtCircle3f::test(const Vec& p, bool& ok) const {
  if (!(radius >= 0.0f)) {
    ok = false;
    return;
  }
  const CircleD3 d = circleSub(circleD(p), circleD(center));
  const double offPlane = std::fabs(circleDot(d, circleD(normal)));
  const double radial = std::fabs(std::sqrt(circleDot(d, d)) - double(radius));
  ok = radial <= double(tolerance) && offPlane <= double(tolerance);
}
