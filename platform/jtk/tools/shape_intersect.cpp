// JtShape::intersect: whether any triangle of one placed shape shares a point with
// any triangle of another, decided exactly.
//
// Two closed triangles meet exactly when an edge of one meets the other triangle
// (the overlap of their traces on the planes' common line ends on an edge; a
// degenerate triangle is the union of its edges). The segment-triangle tests use
// only the signs of 2x2 and 3x3 orientation determinants; each sign is first taken
// from the double-precision value when that is safely away from zero, and otherwise
// computed exactly with floating-point expansions (sums of non-overlapping doubles),
// so the answer is exact for the placed single-precision corners.
#include <jtk/JtShape.h>
#include <jtk/JtTriIter.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// ---- exact arithmetic on expansions (components in increasing magnitude) ----
using Expansion = std::vector<double>;

inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

inline void twoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

// e + b, exact (Shewchuk's grow-expansion with zero elimination).
Expansion grow(const Expansion& e, double b) {
  Expansion h;
  h.reserve(e.size() + 1);
  double q = b;
  for (double ei : e) {
    double s, t;
    twoSum(q, ei, s, t);
    if (t != 0.0) h.push_back(t);
    q = s;
  }
  if (q != 0.0 || h.empty()) h.push_back(q);
  return h;
}

Expansion add(const Expansion& e, const Expansion& f) {
  Expansion h = e;
  for (double fi : f) h = grow(h, fi);
  return h;
}

// e * b, exact (scale-expansion with zero elimination).
Expansion scale(const Expansion& e, double b) {
  Expansion h;
  if (e.empty()) return h;
  double q, hh;
  twoProduct(e[0], b, q, hh);
  if (hh != 0.0) h.push_back(hh);
  for (size_t i = 1; i < e.size(); ++i) {
    double p1, p0;
    twoProduct(e[i], b, p1, p0);
    double s, t;
    twoSum(q, p0, s, t);
    if (t != 0.0) h.push_back(t);
    twoSum(p1, s, q, t);
    if (t != 0.0) h.push_back(t);
  }
  if (q != 0.0 || h.empty()) h.push_back(q);
  return h;
}

Expansion mul(const Expansion& e, const Expansion& f) {
  Expansion h{0.0};
  for (double fi : f) h = add(h, scale(e, fi));
  return h;
}

Expansion diff(double a, double b) {
  double x, y;
  twoSum(a, -b, x, y);
  return y != 0.0 ? Expansion{y, x} : Expansion{x};
}

int signOf(const Expansion& e) {
  for (size_t i = e.size(); i-- > 0;) {
    if (e[i] > 0.0) return 1;
    if (e[i] < 0.0) return -1;
  }
  return 0;
}

struct P3 {
  double x[3];
};

// Sign of (b - a) x (c - a) in the projection on axes (u, v).
int orient2d(const P3& a, const P3& b, const P3& c, int u, int v) {
  const double l = (b.x[u] - a.x[u]) * (c.x[v] - a.x[v]);
  const double r = (b.x[v] - a.x[v]) * (c.x[u] - a.x[u]);
  const double det = l - r;
  const double bound = 1e-14 * (std::fabs(l) + std::fabs(r));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  const Expansion e = add(mul(diff(b.x[u], a.x[u]), diff(c.x[v], a.x[v])),
                          scale(mul(diff(b.x[v], a.x[v]), diff(c.x[u], a.x[u])), -1.0));
  return signOf(e);
}

// Sign of the determinant of (a - d, b - d, c - d).
int orient3d(const P3& a, const P3& b, const P3& c, const P3& d) {
  const double adx = a.x[0] - d.x[0], ady = a.x[1] - d.x[1], adz = a.x[2] - d.x[2];
  const double bdx = b.x[0] - d.x[0], bdy = b.x[1] - d.x[1], bdz = b.x[2] - d.x[2];
  const double cdx = c.x[0] - d.x[0], cdy = c.x[1] - d.x[1], cdz = c.x[2] - d.x[2];
  const double t1 = bdy * cdz - bdz * cdy, t2 = cdy * adz - cdz * ady, t3 = ady * bdz - adz * bdy;
  const double det = adx * t1 + bdx * t2 + cdx * t3;
  const double perm = std::fabs(adx) * (std::fabs(bdy * cdz) + std::fabs(bdz * cdy)) +
                      std::fabs(bdx) * (std::fabs(cdy * adz) + std::fabs(cdz * ady)) +
                      std::fabs(cdx) * (std::fabs(ady * bdz) + std::fabs(adz * bdy));
  const double bound = 1e-14 * perm;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  Expansion D[3][3];
  const P3* rows[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) D[i][k] = diff(rows[i]->x[k], d.x[k]);
  const auto minor = [&](int r1, int r2, int c1, int c2) {
    return add(mul(D[r1][c1], D[r2][c2]), scale(mul(D[r1][c2], D[r2][c1]), -1.0));
  };
  Expansion e = mul(D[0][0], minor(1, 2, 1, 2));
  e = add(e, scale(mul(D[0][1], minor(1, 2, 0, 2)), -1.0));
  e = add(e, mul(D[0][2], minor(1, 2, 0, 1)));
  return signOf(e);
}

bool sameOrZero(int s1, int s2, int s3) { return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0); }

bool onSegment2(const P3& a, const P3& b, const P3& p, int u, int v) {
  // p is collinear with a, b (in the projection): within their box?
  return std::min(a.x[u], b.x[u]) <= p.x[u] && p.x[u] <= std::max(a.x[u], b.x[u]) &&
         std::min(a.x[v], b.x[v]) <= p.x[v] && p.x[v] <= std::max(a.x[v], b.x[v]);
}

// Closed segments ab, cd meet in the projection on (u, v).
bool segments2(const P3& a, const P3& b, const P3& c, const P3& d, int u, int v) {
  const int o1 = orient2d(a, b, c, u, v), o2 = orient2d(a, b, d, u, v);
  const int o3 = orient2d(c, d, a, u, v), o4 = orient2d(c, d, b, u, v);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  if (o1 == 0 && onSegment2(a, b, c, u, v)) return true;
  if (o2 == 0 && onSegment2(a, b, d, u, v)) return true;
  if (o3 == 0 && onSegment2(c, d, a, u, v)) return true;
  if (o4 == 0 && onSegment2(c, d, b, u, v)) return true;
  return false;
}

// Closed segments ab, cd meet in space.
bool segments3(const P3& a, const P3& b, const P3& c, const P3& d) {
  if (orient3d(a, b, c, d) != 0) return false;
  // Coplanar: a point shared in space shows in every axis projection, and at least
  // one projection is one-to-one on the common plane (or line).
  return segments2(a, b, c, d, 1, 2) && segments2(a, b, c, d, 0, 2) && segments2(a, b, c, d, 0, 1);
}

struct Tri {
  P3 v[3];
  double lo[3], hi[3];
  int dropAxis;  // projection that keeps the triangle non-degenerate, or -1 (degenerate)
};

// Closed segment ab meets closed triangle t.
bool segmentTriangle(const P3& a, const P3& b, const Tri& t) {
  const P3 &p = t.v[0], &q = t.v[1], &r = t.v[2];
  if (t.dropAxis < 0) return segments3(a, b, p, q) || segments3(a, b, q, r) || segments3(a, b, r, p);
  const int da = orient3d(p, q, r, a), db = orient3d(p, q, r, b);
  if (da * db > 0) return false;
  if (da == 0 && db == 0) {
    const int u = t.dropAxis == 0 ? 1 : 0, v = t.dropAxis == 2 ? 1 : 2;
    const auto inside = [&](const P3& x) {
      return sameOrZero(orient2d(p, q, x, u, v), orient2d(q, r, x, u, v), orient2d(r, p, x, u, v));
    };
    return inside(a) || inside(b) || segments2(a, b, p, q, u, v) || segments2(a, b, q, r, u, v) ||
           segments2(a, b, r, p, u, v);
  }
  // ab reaches the plane at one point: inside when the line passes the three edges
  // on one side.
  return sameOrZero(orient3d(a, b, p, q), orient3d(a, b, q, r), orient3d(a, b, r, p));
}

bool trianglesMeet(const Tri& s, const Tri& t) {
  for (int k = 0; k < 3; ++k) {
    if (segmentTriangle(s.v[k], s.v[(k + 1) % 3], t)) return true;
    if (segmentTriangle(t.v[k], t.v[(k + 1) % 3], s)) return true;
  }
  return false;
}

std::vector<Tri> placedTriangles(const JtShape* shape, const JtSquareMatrix<float, 4>& m) {
  std::vector<Tri> out;
  Jt::SharedPtr<JtTriIter> it(shape->triIter());
  if (!it) return out;
  const bool ident = m.isIdentity();
  while (const float* c = it->next()) {
    Tri t;
    for (int k = 0; k < 3; ++k) {
      const float x = c[3 * k], y = c[3 * k + 1], z = c[3 * k + 2];
      for (int h = 0; h < 3; ++h) {
        // The placed corner in single precision, as the toolkit stores placed data.
        const float w = ident ? c[3 * k + h] : x * m(0, h) + y * m(1, h) + z * m(2, h) + m(3, h);
        t.v[k].x[h] = double(w);
      }
    }
    for (int h = 0; h < 3; ++h) {
      t.lo[h] = std::min({t.v[0].x[h], t.v[1].x[h], t.v[2].x[h]});
      t.hi[h] = std::max({t.v[0].x[h], t.v[1].x[h], t.v[2].x[h]});
    }
    t.dropAxis = -1;
    for (int h = 2; h >= 0 && t.dropAxis < 0; --h) {
      const int u = h == 0 ? 1 : 0, v = h == 2 ? 1 : 2;
      if (orient2d(t.v[0], t.v[1], t.v[2], u, v) != 0) t.dropAxis = h;
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace

bool JtShape::intersect(const JtShape* a, const JtShape* b, const JtSquareMatrix<float, 4>& ma,
                        const JtSquareMatrix<float, 4>& mb, bool& hit) {
  if (a == nullptr || b == nullptr) return false;
  std::vector<Tri> ta = placedTriangles(a, ma), tb = placedTriangles(b, mb);
  hit = false;
  // Sweep along x: triangles of both lists in order of their lower x bound; each is
  // tested against the other list's triangles whose x interval is still open.
  struct Ev {
    double lo;
    unsigned idx;
    int side;
  };
  std::vector<Ev> ev;
  ev.reserve(ta.size() + tb.size());
  for (unsigned i = 0; i < ta.size(); ++i) ev.push_back({ta[i].lo[0], i, 0});
  for (unsigned i = 0; i < tb.size(); ++i) ev.push_back({tb[i].lo[0], i, 1});
  std::sort(ev.begin(), ev.end(), [](const Ev& x, const Ev& y) { return x.lo < y.lo; });
  const std::vector<Tri>* lists[2] = {&ta, &tb};
  std::vector<unsigned> active[2];
  for (const Ev& e : ev) {
    const Tri& s = (*lists[e.side])[e.idx];
    std::vector<unsigned>& other = active[1 - e.side];
    const std::vector<Tri>& otherTris = *lists[1 - e.side];
    for (size_t k = 0; k < other.size();) {
      const Tri& t = otherTris[other[k]];
      if (t.hi[0] < s.lo[0]) {  // closed before s opens, and before every later one
        other[k] = other.back();
        other.pop_back();
        continue;
      }
      ++k;
      if (t.hi[1] < s.lo[1] || s.hi[1] < t.lo[1] || t.hi[2] < s.lo[2] || s.hi[2] < t.lo[2]) continue;
      if (trianglesMeet(s, t)) {
        hit = true;
        return true;
      }
    }
    active[e.side].push_back(e.idx);
  }
  return true;
}
