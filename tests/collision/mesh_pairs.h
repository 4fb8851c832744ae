// Tri-strip meshes for the collision tests: UV spheres (one strip per band), boxes
// with grid faces, random triangle soups; the build kind of the toolkit for a scope;
// and the brute-force answer of a comparison of two hierarchy objects.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <jt/JtSquareMatrix.h>
#include <jtk/JtBBHierTraits.h>
#include <pfs/SceneBuilder.h>

#include "collision/JtPolygonIntersect.h"
#include "collision/NuVoUtilsShapesBBHier.h"

namespace meshes {

using V3 = JtFixedVec<float, 3>;

// A UV sphere: nu bands of nv quads, each band one strip of 2 (nv + 1) indices; the
// two poles are single vertex records, so the polar strips alternate proper
// triangles with degenerate positions (nv triangles per polar band, 2 nv per other
// band). Rotated about z by `twist` radians.
inline pfs::MeshSpec sphere(const V3& c, float r, int nu, int nv, double twist = 0.0) {
  pfs::MeshSpec m;
  const double pi = 3.14159265358979323846;
  const auto put = [&](double th, double ph) {
    m.xyz.push_back(c[0] + float(r * std::sin(th) * std::cos(ph)));
    m.xyz.push_back(c[1] + float(r * std::sin(th) * std::sin(ph)));
    m.xyz.push_back(c[2] + float(r * std::cos(th)));
  };
  put(0.0, 0.0);  // record 0: north pole
  for (int i = 1; i < nu; ++i) {
    for (int j = 0; j <= nv; ++j) put(pi * i / nu, 2 * pi * j / nv + twist);
  }
  put(pi, 0.0);  // the last record: south pole
  const int south = 1 + (nu - 1) * (nv + 1);
  const auto index = [&](int i, int j) { return i == 0 ? 0 : (i == nu ? south : 1 + (i - 1) * (nv + 1) + j); };
  for (int i = 0; i < nu; ++i) {
    std::vector<int> strip;
    for (int j = 0; j <= nv; ++j) {
      strip.push_back(index(i, j));
      strip.push_back(index(i + 1, j));
    }
    m.prims.push_back(strip);
  }
  return m;
}

// Atoms of sphere(.., nu, nv).
inline unsigned sphereAtoms(int nu, int nv) { return unsigned(2 * nv + (nu - 2) * 2 * nv); }

// The box [lo, hi] with every face an n x n grid of quads, two triangles each (one
// primitive per triangle).
inline pfs::MeshSpec box(const V3& lo, const V3& hi, int n) {
  pfs::MeshSpec m;
  const auto corner = [&](int axis, int side, double s, double t) {
    V3 p;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    p[axis] = side ? hi[axis] : lo[axis];
    p[u] = float(lo[u] + (hi[u] - lo[u]) * s);
    p[v] = float(lo[v] + (hi[v] - lo[v]) * t);
    return p;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          const V3 a = corner(axis, side, double(i) / n, double(j) / n);
          const V3 b = corner(axis, side, double(i + 1) / n, double(j) / n);
          const V3 c = corner(axis, side, double(i + 1) / n, double(j + 1) / n);
          const V3 d = corner(axis, side, double(i) / n, double(j + 1) / n);
          for (const V3* t : {&a, &b, &c, &a, &c, &d}) {
            for (int k = 0; k < 3; ++k) m.xyz.push_back((*t)[k]);
          }
          const int base = int(m.xyz.size() / 3) - 6;
          m.prims.push_back({base, base + 1, base + 2});
          m.prims.push_back({base + 3, base + 4, base + 5});
        }
      }
    }
  }
  return m;
}

// n random triangles of edge up to `size` with corners around points of [lo, hi].
inline pfs::MeshSpec soup(unsigned n, const V3& lo, const V3& hi, float size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-1.0f, 1.0f);
  pfs::MeshSpec m;
  for (unsigned i = 0; i < n; ++i) {
    V3 c;
    for (int k = 0; k < 3; ++k) c[k] = lo[k] + (hi[k] - lo[k]) * u(rng);
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < 3; ++k) m.xyz.push_back(v == 0 ? c[k] : c[k] + size * d(rng));
    }
    const int base = int(3 * i);
    m.prims.push_back({base, base + 1, base + 2});
  }
  return m;
}

// Sets the toolkit's default build kind for a scope.
class KindScope {
public:
  explicit KindScope(int kind) : old_(Jt::BBHierTraits_TopoMesh::s_eDefBuildType) {
    Jt::BBHierTraits_TopoMesh::s_eDefBuildType = static_cast<Jt::BBHierTypes::JtBBHierBuildType>(kind);
  }
  ~KindScope() { Jt::BBHierTraits_TopoMesh::s_eDefBuildType = old_; }

private:
  Jt::BBHierTypes::JtBBHierBuildType old_;
};

// What CheckCollisionByBBHier must answer: every triangle pair of the two merged
// shapes through the same test, with the traversal's tolerance.
inline bool bruteForce(const NuVoUtilsShapesBBHier& a, const NuVoUtilsShapesBBHier& b) {
  const JtTopoMeshBBHier* ha = a.hierarchy();
  const JtTopoMeshBBHier* hb = b.hierarchy();
  if (ha->_nLevels == 0 || hb->_nLevels == 0) return false;
  const JtBox3<float> u = ha->rootIterator().bbox() | hb->rootIterator().bbox();
  const float eps = (u.center().length() + u.diagonal().length()) * 1e-6f;
  const auto atoms = [](const JtTopoMeshBBHier* h) {
    std::vector<JtPolygon3<float>> out(h->_nAtoms);
    for (unsigned i = 0; i < h->_nAtoms; ++i) {
      Jt::BBHierTraits_TopoMesh::atom(h->_Shape, i, out[i]);
      out[i].update();
    }
    return out;
  };
  std::vector<JtPolygon3<float>> pa = atoms(ha), pb = atoms(hb);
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

}  // namespace meshes
