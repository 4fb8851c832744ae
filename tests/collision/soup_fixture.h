// A triangle soup with hierarchy traits that count what the hierarchy code asks of
// it (atom reads, lock calls), for traversal tests independent of the toolkit mesh;
// and a brute-force all-pairs reference of the traversal's answer.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtPolygon3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtArray.h>
#include <jtk/JtBBHierHelpers.h>
#include <jtk/JtRWLockable.h>
#include <jtk/JtRefCounted.h>

#include "collision/BBHier.h"
#include "collision/JtBBHierShapeIntersect.h"
#include "collision/JtPolygonIntersect.h"

namespace soup {

using V3 = JtFixedVec<float, 3>;

struct Soup : JtRefCounted, Jt::RWLockable {
  std::vector<V3> v;  // three per triangle
  mutable int atomReads = 0;
  mutable int lockCalls = 0;
  unsigned numTris() const { return unsigned(v.size() / 3); }
  void add(const V3& a, const V3& b, const V3& c) {
    v.push_back(a);
    v.push_back(b);
    v.push_back(c);
  }
  JtBox3<float> triBox(unsigned i) const {
    JtBox3<float> b;
    b.setFromPoints(&v[3 * i], 3);
    return b;
  }
};

struct SoupTraits {
  static inline Jt::BBHierTypes::JtBBHierBuildType s_eDefBuildType = Jt::BBHierTypes::BBH_BUILD_DEFAULT;
  using P = Jt::SharedPtr<Soup>;
  static unsigned numAtoms(const P& s) { return s ? s->numTris() : 0; }
  static JtBox3<float> bBox(const P& s) {
    JtBox3<float> b;
    if (s && !s->v.empty()) b.setFromPoints(s->v.data(), int(s->v.size()));
    return b;
  }
  static void atomQBBoxes(const P& s, JtArray<Jt::QBBox>& out, const JtBox3<float>& scene) {
    JtFixedVec<float, 3> o, st, inv;
    Jt::bbhQuantFrame(scene, o, st, inv);
    out.setLength(s->numTris());
    for (unsigned i = 0; i < s->numTris(); ++i) {
      Jt::QBBox q;
      Jt::bbhQuantizeBox(s->triBox(i), o, inv, q.qmin, q.qmax);
      out.data()[i] = q;
    }
  }
  static void atomBBoxes(const P& s, JtArray<JtBox3<float>>& out) {
    out.setLength(s->numTris());
    for (unsigned i = 0; i < s->numTris(); ++i) out.data()[i] = s->triBox(i);
  }
  static void atom(const P& s, unsigned i, JtPolygon3<float>& p) {
    ++s->atomReads;
    p.setVertices(&s->v[3 * i], 3);
  }
  static void lockRead(const P& s, bool on) {
    ++s->lockCalls;
    s->Jt::RWLockable::lockRead(on);
  }
};

using Hier = Jt::BBHier<Soup, SoupTraits>;
using Intersector = JtBBHierShapeIntersectT<Hier>;

// Sets the default build kind for a scope.
class KindScope {
public:
  explicit KindScope(int kind) : old_(SoupTraits::s_eDefBuildType) {
    SoupTraits::s_eDefBuildType = static_cast<Jt::BBHierTypes::JtBBHierBuildType>(kind);
  }
  ~KindScope() { SoupTraits::s_eDefBuildType = old_; }

private:
  Jt::BBHierTypes::JtBBHierBuildType old_;
};

inline Jt::SharedPtr<Hier> build(Soup* s, int kind) {
  KindScope k(kind);
  Jt::SharedPtr<Hier> h(new Hier(Jt::SharedPtr<Soup>(s)));
  h->build();
  return h;
}

// n random small triangles in the unit cube, edge length up to `size`.
inline Jt::SharedPtr<Soup> randomSoup(unsigned n, float size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-1.0f, 1.0f);
  Jt::SharedPtr<Soup> s(new Soup);
  for (unsigned i = 0; i < n; ++i) {
    const V3 c(u(rng), u(rng), u(rng));
    s->add(c, c + V3(d(rng), d(rng), d(rng)) * size, c + V3(d(rng), d(rng), d(rng)) * size);
  }
  return s;
}

// The axis-aligned cube [lo, lo + side]^3 as 12 triangles.
inline void addCube(Soup& s, const V3& lo, float side) {
  const auto P = [&](int x, int y, int z) { return lo + V3(float(x), float(y), float(z)) * side; };
  const int f[6][4][3] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                          {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
                          {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
  for (const auto& q : f) {
    const V3 a = P(q[0][0], q[0][1], q[0][2]), b = P(q[1][0], q[1][1], q[1][2]), c = P(q[2][0], q[2][1], q[2][2]),
             e = P(q[3][0], q[3][1], q[3][2]);
    s.add(a, b, c);
    s.add(a, c, e);
  }
}

// A rigid placement: rotation about a unit axis by angle (radians), then a translation.
inline JtSquareMatrix<double, 4> placement(const JtFixedVec<double, 3>& axis, double angle,
                                           const JtFixedVec<double, 3>& t) {
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  // Row-vector convention: row i is the image of axis i.
  const double r[3][3] = {{c + x * x * k, x * y * k + z * s, x * z * k - y * s},
                          {y * x * k - z * s, c + y * y * k, y * z * k + x * s},
                          {z * x * k + y * s, z * y * k - x * s, c + z * z * k}};
  JtSquareMatrix<double, 4> m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
  for (int j = 0; j < 3; ++j) m(3, j) = t[j];
  return m;
}

// The traversal's answer by testing every atom pair: the atoms and the tolerance
// are made exactly as the traversal makes them.
inline bool bruteForce(const Hier& l, const JtSquareMatrix<double, 4>& ml, const Hier& r,
                       const JtSquareMatrix<double, 4>& mr) {
  if (l._nLevels == 0 || r._nLevels == 0) return false;
  JtSquareMatrix<double, 4> inv(ml);
  bool singular = false;
  inv.invert(singular);
  JtSquareMatrix<double, 4> rel(mr);
  rel.mult(inv);
  JtSquareMatrix<float, 4> relF;
  for (int k = 0; k < 16; ++k) relF[k] = float(rel[k]);
  const bool ident = relF.isIdentity();
  JtBox3<float> bl = l.rootIterator().bbox(), br = r.rootIterator().bbox();
  if (!ident) br.transformAffine(relF);
  const JtBox3<float> u = bl | br;
  const float eps = (u.center().length() + u.diagonal().length()) * 1e-6f;
  const Soup& a = *l._Shape;
  const Soup& b = *r._Shape;
  std::vector<JtPolygon3<float>> pa(a.numTris()), pb(b.numTris());
  for (unsigned i = 0; i < a.numTris(); ++i) pa[i].setVertices(&a.v[3 * i], 3);
  for (unsigned j = 0; j < b.numTris(); ++j) {
    pb[j].setVertices(&b.v[3 * j], 3);
    if (!ident) pb[j].transform(relF);
  }
  for (auto& p : pa) p.update();
  for (auto& q : pb) q.update();
  for (auto& p : pa) {
    for (auto& q : pb) {
      if (!JtPolygonIntersect::boxesOverlap(p.bbox(), q.bbox(), eps)) continue;
      bool hit = false;
      JtPolygonIntersect::intersect(p, q, hit, eps);
      if (hit) return true;
    }
  }
  return false;
}

}  // namespace soup
