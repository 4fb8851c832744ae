// Fixtures for the pick-result builder: triangle meshes with face groups, small
// scenes (partition, part, range LOD, shape) and pick results made by hand at a
// triangle and point of a shape (header-only).
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPath.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriIter.h>

namespace nuvo_test {

// Triangles over shared vertices, each in the face group given (0 when groups is
// empty); every triangle becomes a strip of its own.
struct TriMesh {
  std::vector<float> xyz;
  std::vector<std::array<int, 3>> tris;
  std::vector<int> groups;

  int vertex(float x, float y, float z) {
    xyz.insert(xyz.end(), {x, y, z});
    return static_cast<int>(xyz.size() / 3) - 1;
  }
  void tri(int a, int b, int c, int group = 0) {
    tris.push_back({a, b, c});
    groups.push_back(group);
  }
  // The triangles as corner positions, in order.
  std::vector<std::array<float, 9>> corners() const {
    std::vector<std::array<float, 9>> out;
    for (const auto& t : tris) {
      std::array<float, 9> c{};
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) c[static_cast<std::size_t>(3 * k + a)] = xyz[static_cast<std::size_t>(3 * t[k] + a)];
      out.push_back(c);
    }
    return out;
  }
};

// A tri-strip shape of the mesh. Face groups must not decrease along the list.
// faceGroupBit: the shape reports B-rep face groups (as shapes read from 9.x files).
inline Jt::SharedPtr<JtTriStripSet> triShape(const TriMesh& m, uint64_t bindings = JtVtxBindCoords,
                                             bool faceGroupBit = false) {
  Jt::SharedPtr<JtTriStripSet> s(new JtTriStripSet(bindings));
  Jt::SharedPtr<JtTopoMesh> mesh = s->getTopoMesh();
  const int nv = static_cast<int>(m.xyz.size() / 3);
  std::vector<float> normals(m.xyz.size(), 0.0f);
  for (int v = 0; v < nv; ++v) normals[static_cast<std::size_t>(3 * v + 2)] = 1.0f;
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  pool->appendRecords(nv, m.xyz.data(), normals.data());
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    const int starts[2] = {0, 3};
    mesh->addIndexedPrimitives(m.groups.empty() ? 0 : m.groups[t], 1, starts, m.tris[t].data());
  }
  if (faceGroupBit) s->setAttributeBits(JtShape::kAttrFaceGroups, true);
  return s;
}

// The triangles of a shape's mesh as corner positions, in atom order.
inline std::vector<std::array<float, 9>> trianglesOf(const JtShape* shape) {
  std::vector<std::array<float, 9>> out;
  const Jt::SharedPtr<const JtTopoMesh> mesh = shape->getConstTopoMesh();
  if (!mesh) return out;
  JtTopoMeshTriIter it(mesh.get());
  while (const float* t = it.next()) {
    std::array<float, 9> c{};
    for (int i = 0; i < 9; ++i) c[static_cast<std::size_t>(i)] = t[i];
    out.push_back(c);
  }
  return out;
}

// The same triangle whatever corner it starts from (winding kept).
inline bool sameTriangle(const std::array<float, 9>& a, const std::array<float, 9>& b, float tol = 1e-5f) {
  for (int rot = 0; rot < 3; ++rot) {
    bool eq = true;
    for (int k = 0; k < 3 && eq; ++k)
      for (int c = 0; c < 3 && eq; ++c)
        eq = std::fabs(a[static_cast<std::size_t>(3 * k + c)] - b[static_cast<std::size_t>(3 * ((k + rot) % 3) + c)]) <= tol;
    if (eq) return true;
  }
  return false;
}

// Whether two triangle lists hold the same triangles (any order).
inline bool sameTriangles(std::vector<std::array<float, 9>> a, const std::vector<std::array<float, 9>>& b,
                          float tol = 1e-5f) {
  if (a.size() != b.size()) return false;
  for (const auto& t : b) {
    bool found = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (sameTriangle(a[i], t, tol)) {
        a.erase(a.begin() + static_cast<long>(i));
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// partition -> (xform holder group) -> part -> range LOD -> shape.
struct PickScene {
  Jt::SharedPtr<JtPartition> root;
  Jt::SharedPtr<JtGroup> placed;  // carries the instance transform
  Jt::SharedPtr<OrbPartNode> part;
  Jt::SharedPtr<JtShape> shape;
};

inline PickScene pickScene(JtShape* shape, const JtSquareMatrix<double, 4>& placement = JtSquareMatrix<double, 4>()) {
  PickScene s;
  s.shape = shape;
  Jt::SharedPtr<JtRangeLOD> lod(new JtRangeLOD);
  lod->addChild(shape);
  s.part = new OrbPartNode(1);
  s.part->addChild(lod.get());
  s.placed = new JtGroup;
  if (!placement.isIdentity()) s.placed->addAttribute(new JtXform(placement));
  s.placed->addChild(s.part.get());
  s.root = new JtPartition;
  s.root->addChild(s.placed.get());
  return s;
}

// The shape-to-world transform of the shape's first instance.
inline JtSquareMatrix<double, 4> toWorld(const JtShape* shape, uint64_t bits = 1) {
  JtSquareMatrix<double, 4> m;
  JtPath(const_cast<JtShape*>(shape), bits).accumulateTransforms(m);
  return m;
}

inline JtFixedVec<float, 3> worldPoint(const JtShape* shape, const JtFixedVec<float, 3>& p, uint64_t bits = 1) {
  const JtFixedVec<double, 4> w = toWorld(shape, bits).transformPoint(JtFixedVec<double, 3>(p[0], p[1], p[2]));
  return JtFixedVec<float, 3>(float(w[0]), float(w[1]), float(w[2]));
}

// A pick of atom `atom` at point p (shape coordinates), seen along dir (world) from
// 10 units before the point.
inline Jt::SharedPtr<JtPickResult> pickAt(JtShape* shape, int atom, const JtFixedVec<float, 3>& p,
                                          const JtFixedVec<float, 3>& dir = JtFixedVec<float, 3>(0, 0, -1),
                                          uint64_t bits = 1) {
  const JtFixedVec<float, 3> w = worldPoint(shape, p, bits);
  const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  const float d[3] = {dir[0] / len, dir[1] / len, dir[2] / len};
  const float ray[8] = {w[0] - 10 * d[0], w[1] - 10 * d[1], w[2] - 10 * d[2], d[0], d[1], d[2], 0, 0};
  return Jt::SharedPtr<JtPickResult>(new JtPickResult(shape, bits, atom, p, ray, w));
}

// Row-vector transforms.
inline JtSquareMatrix<double, 4> translation(double x, double y, double z) {
  JtSquareMatrix<double, 4> m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}
inline JtSquareMatrix<double, 4> rotationZ(double deg) {
  JtSquareMatrix<double, 4> m;
  const double r = deg * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
  return m;
}
inline JtSquareMatrix<double, 4> scaling(double sx, double sy, double sz) {
  JtSquareMatrix<double, 4> m;
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  return m;
}
inline JtSquareMatrix<double, 4> product(JtSquareMatrix<double, 4> first, const JtSquareMatrix<double, 4>& then) {
  return first.mult(then);
}

// The shape of a built part node: OrbPartNode -> JtRangeLOD -> shape.
inline JtShape* shapeOfNode(JtNode* node) {
  if (node == nullptr || node->numChildren() != 1) return nullptr;
  JtNode* lod = node->child(0);
  if (lod == nullptr || !lod->isA(JtRangeLOD::classTypeID()) || lod->numChildren() != 1) return nullptr;
  JtNode* s = lod->child(0);
  return s != nullptr && s->isA(JtShape::classTypeID()) ? static_cast<JtShape*>(s) : nullptr;
}

}  // namespace nuvo_test
