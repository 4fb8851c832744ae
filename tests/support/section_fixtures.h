// Fixtures for the plane cut, the cross-section utility and their benchmark
// (header-only): triangle meshes built from boxes, the shapes of a JT scene placed
// in world coordinates, and measures of sections (lengths, loop areas, cap areas).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtCrossSectionUtil.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNode.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace nuvo_test {

// Triangles over shared vertices.
struct TriangleMesh {
  std::vector<float> xyz;
  std::vector<int> tris;
  int addVertex(double x, double y, double z) {
    xyz.insert(xyz.end(), {float(x), float(y), float(z)});
    return int(xyz.size() / 3) - 1;
  }
  void addTriangle(int a, int b, int c) { tris.insert(tris.end(), {a, b, c}); }
  int numTriangles() const { return int(tris.size() / 3); }
};

// The closed surface of the box [x0, x1] x [y0, y1] x [z0, z1], 12 triangles wound
// outward (inward when `inward`), without the face -x when `open`.
inline void addBox(TriangleMesh& m, double x0, double y0, double z0, double x1, double y1, double z1,
                   bool inward = false, bool open = false) {
  int v[8];
  for (int k = 0; k < 8; ++k) v[k] = m.addVertex(k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? z1 : z0);
  // Faces as quads (a, b, c, d) counter-clockwise seen from outside.
  const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (int f = open ? 1 : 0; f < 6; ++f) {
    const int a = v[quads[f][0]], b = v[quads[f][1]], c = v[quads[f][2]], d = v[quads[f][3]];
    if (inward) {
      m.addTriangle(a, c, b);
      m.addTriangle(a, d, c);
    } else {
      m.addTriangle(a, b, c);
      m.addTriangle(a, c, d);
    }
  }
}

// A tri-strip shape of the mesh: each triangle a strip of its own. With `shared`
// the triangles share vertex records; otherwise every corner has a record of its
// own (positions repeated), as many JT tessellations store them.
inline Jt::SharedPtr<JtTriStripSet> triStripShape(const TriangleMesh& m, bool shared = true) {
  Jt::SharedPtr<JtTriStripSet> s(new JtTriStripSet(JtVtxBindCoords));
  const int n = m.numTriangles();
  std::vector<int> starts(std::size_t(n) + 1);
  for (int t = 0; t <= n; ++t) starts[std::size_t(t)] = 3 * t;
  if (shared) {
    s->getTopoMesh()->addPrimitives(0, n, starts.data(), m.tris.data(), m.xyz.data());
  } else {
    std::vector<float> xyz;
    std::vector<int> idx;
    for (std::size_t k = 0; k < m.tris.size(); ++k) {
      const std::size_t v = std::size_t(m.tris[k]);
      xyz.insert(xyz.end(), m.xyz.begin() + long(3 * v), m.xyz.begin() + long(3 * v + 3));
      idx.push_back(int(k));
    }
    s->getTopoMesh()->addPrimitives(0, n, starts.data(), idx.data(), xyz.data());
  }
  return s;
}

// The shapes of a scene with their world matrices (row vectors: the shape's own
// transform first, then its ancestors' up to the root), one per instance path; of
// a level-of-detail node only the finest level (child 0).
struct PlacedShape {
  Jt::SharedPtr<JtShape> shape;
  JtSquareMatrix<double, 4> world;
};
inline void placedShapes(const JtNode* node, const JtSquareMatrix<double, 4>& parent,
                         std::vector<PlacedShape>& out, int depth = 0) {
  if (node == nullptr || depth > 64) return;
  JtSquareMatrix<double, 4> m = node->localMatrix();
  m.mult(parent);
  if (node->isA(JtShape::classTypeID())) {
    out.push_back({Jt::SharedPtr<JtShape>(const_cast<JtShape*>(static_cast<const JtShape*>(node))), m});
  }
  const int n = node->isA(JtLOD::classTypeID()) ? std::min(1, node->numChildren()) : node->numChildren();
  for (int i = 0; i < n; ++i) placedShapes(node->child(i), m, out, depth + 1);
}

// Lists for the cut: the shapes with facets, each with a transform of its world matrix.
inline void sectionLists(const std::vector<PlacedShape>& placed, Jt::SharedPtrVec<JtShape>& shapes,
                         Jt::SharedPtrVec<JtXform>& xforms) {
  for (const PlacedShape& p : placed) {
    if (!p.shape->isA(JtTriStripSet::classTypeID())) continue;
    shapes.append(p.shape.get());
    xforms.append(Jt::SharedPtr<JtXform>(new JtXform(p.world)));
  }
}

// Sum of the lengths of every segment of a polyline or tri-strip-free line shape.
inline double polylineLength(const JtShape* s) {
  if (s == nullptr) return 0.0;
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  double sum = 0.0;
  for (int p = 0; p < m->numPrimitives(); ++p) {
    JtVec<JtFixedVec<float, 3>> pts;
    m->getPrimitive(p, pts);
    for (unsigned k = 1; k < pts.length(); ++k) {
      const double dx = double(pts[k][0]) - pts[k - 1][0], dy = double(pts[k][1]) - pts[k - 1][1],
                   dz = double(pts[k][2]) - pts[k - 1][2];
      sum += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return sum;
}

// Planar measures in the frame of a plane with unit normal n.
struct PlaneFrame {
  double n[3], e1[3], e2[3];
  explicit PlaneFrame(const double normal[3]) {
    const double l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (int k = 0; k < 3; ++k) n[k] = normal[k] / l;
    const int axis = std::fabs(n[0]) <= std::fabs(n[1]) && std::fabs(n[0]) <= std::fabs(n[2])
                         ? 0
                         : (std::fabs(n[1]) <= std::fabs(n[2]) ? 1 : 2);
    double a[3] = {0, 0, 0};
    a[axis] = 1.0;
    const double d = a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
    for (int k = 0; k < 3; ++k) e1[k] = a[k] - d * n[k];
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& c : e1) c /= l1;
    e2[0] = n[1] * e1[2] - n[2] * e1[1];
    e2[1] = n[2] * e1[0] - n[0] * e1[2];
    e2[2] = n[0] * e1[1] - n[1] * e1[0];
  }
  double u(const JtFixedVec<float, 3>& p) const { return p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2]; }
  double w(const JtFixedVec<float, 3>& p) const { return p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2]; }
};

// Shoelace area of a loop (signed: counter-clockwise seen from the front is positive).
inline double loopArea(const PlaneFrame& f, const JtCrossSectionUtil::Loop& loop) {
  double sum = 0.0;
  const unsigned n = loop.length();
  if (n < 3) return 0.0;
  const double u0 = f.u(loop[0u]), w0 = f.w(loop[0u]);
  for (unsigned i = 0; i < n; ++i) {
    const auto& a = loop[i];
    const auto& b = loop[(i + 1) % n];
    sum += (f.u(a) - u0) * (f.w(b) - w0) - (f.u(b) - u0) * (f.w(a) - w0);
  }
  return 0.5 * sum;
}

// The area of a group by its loops: outer loop minus holes (absolute values).
inline double groupArea(const PlaneFrame& f, const JtCrossSectionUtil::LoopGroup& g) {
  double a = 0.0;
  for (unsigned k = 0; k < g.length(); ++k) a += (k == 0 ? 1.0 : -1.0) * std::fabs(loopArea(f, g[k]));
  return a;
}

// Whether (u, w) lies inside the group by the odd-even rule.
inline bool insideGroup(const PlaneFrame& f, const JtCrossSectionUtil::LoopGroup& g, double u, double w) {
  bool inside = false;
  for (const auto& loop : g) {
    const unsigned n = loop.length();
    for (unsigned i = 0, j = n - 1; i < n; j = i++) {
      const double ui = f.u(loop[i]), wi = f.w(loop[i]), uj = f.u(loop[j]), wj = f.w(loop[j]);
      if ((wi > w) != (wj > w) && u < ui + (w - wi) / (wj - wi) * (uj - ui)) inside = !inside;
    }
  }
  return inside;
}

// Whether two edges of a group's loops cross properly (each edge's ends strictly on
// both sides of the other's line); edges that share a point do not count.
inline bool loopsCross(const PlaneFrame& f, const JtCrossSectionUtil::LoopGroup& g) {
  struct E {
    double au, aw, bu, bw;
  };
  std::vector<E> edges;
  for (const auto& loop : g) {
    const unsigned n = loop.length();
    for (unsigned i = 0; i < n; ++i) {
      const auto& a = loop[i];
      const auto& b = loop[(i + 1) % n];
      edges.push_back({f.u(a), f.w(a), f.u(b), f.w(b)});
    }
  }
  const auto side = [](double pu, double pw, double qu, double qw, double ru, double rw) {
    const double c = (qu - pu) * (rw - pw) - (qw - pw) * (ru - pu);
    return (c > 0.0) - (c < 0.0);
  };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const E &p = edges[i], &q = edges[j];
      const int s1 = side(p.au, p.aw, p.bu, p.bw, q.au, q.aw), s2 = side(p.au, p.aw, p.bu, p.bw, q.bu, q.bw);
      const int s3 = side(q.au, q.aw, q.bu, q.bw, p.au, p.aw), s4 = side(q.au, q.aw, q.bu, q.bw, p.bu, p.bw);
      if (s1 * s2 < 0 && s3 * s4 < 0) return true;
    }
  }
  return false;
}

// The triangles of a tri-strip mesh (strip rule: alternate windings), as corner
// positions.
inline std::vector<std::array<JtFixedVec<float, 3>, 3>> stripTriangles(const JtTopoMesh& m) {
  std::vector<std::array<JtFixedVec<float, 3>, 3>> out;
  for (int p = 0; p < m.numPrimitives(); ++p) {
    JtVec<JtFixedVec<float, 3>> pts;
    m.getPrimitive(p, pts);
    const int* idx = m.primitiveIndices(p);
    for (unsigned j = 0; j + 2 < pts.length(); ++j) {
      if (idx[j] == idx[j + 1] || idx[j + 1] == idx[j + 2] || idx[j] == idx[j + 2]) continue;
      if (j % 2 == 0) {
        out.push_back({pts[j], pts[j + 1], pts[j + 2]});
      } else {
        out.push_back({pts[j + 1], pts[j], pts[j + 2]});
      }
    }
  }
  return out;
}

}  // namespace nuvo_test
