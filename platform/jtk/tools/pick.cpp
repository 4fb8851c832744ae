// Pick results and the ray pick through a scene: every triangle of every shape
// instance is placed in world coordinates and tested with the Moeller-Trumbore
// ray-triangle test in double precision; the nearest hit in front of the origin wins.
#include <jtk/JtPickResult.h>

#include <cmath>

#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <jtk/JtTriIter.h>

JT_DEFINE_TYPE(JtPickResult, JtRefCounted)

JtPickResult::JtPickResult(JtShape* shape, uint64_t pathBits, int atom, const Vec& pointSCS, const float ray[8],
                           const Vec& pointWCS)
    : shape_(shape), pathBits_(pathBits), atom_(atom), pointSCS_(pointSCS), ray_{}, pointWCS_(pointWCS) {
  for (int i = 0; i < 8; ++i) ray_[i] = ray != nullptr ? ray[i] : 0.0f;
}

JtPickResult::JtPickResult(const JtPickResult& o)
    : JtRefCounted(o),
      shape_(o.shape_),
      pathBits_(o.pathBits_),
      atom_(o.atom_),
      pointSCS_(o.pointSCS_),
      ray_{},
      pointWCS_(o.pointWCS_) {
  for (int i = 0; i < 8; ++i) ray_[i] = o.ray_[i];
}

namespace {

struct Hit {
  double t = 0.0;
  JtShape* shape = nullptr;
  uint64_t bits = 0;
  int atom = -1;
  double scs[3] = {0, 0, 0};
};

// Ray-triangle test; t and the barycentric (u, v) of the hit.
bool rayTriangle(const double o[3], const double d[3], const double a[3], const double b[3], const double c[3],
                 double& t, double& u, double& v) {
  const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  if (std::fabs(det) < 1e-300) return false;
  const double inv = 1.0 / det;
  const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
  u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
  if (u < 0.0 || u > 1.0) return false;
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
  if (v < 0.0 || u + v > 1.0) return false;
  t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
  return t >= 0.0;
}

void pickShape(JtShape* shape, const JtPath& path, const double o[3], const double d[3], Hit& best) {
  const Jt::SharedPtr<const JtTopoMesh> mesh = shape->getConstTopoMesh();
  if (!mesh || (mesh->kind() != JtTopoMesh::kTriStrip && mesh->kind() != JtTopoMesh::kPolygon)) return;
  JtSquareMatrix<double, 4> m;  // shape -> world, row vectors
  path.accumulateTransforms(m);
  JtTopoMeshTriIter it(mesh.get());
  int atom = 0;
  for (const float* t = it.next(); t != nullptr; t = it.next(), ++atom) {
    double w[3][3];
    for (int k = 0; k < 3; ++k) {
      const JtFixedVec<double, 4> p = m.transformPoint(JtFixedVec<double, 3>(t[3 * k], t[3 * k + 1], t[3 * k + 2]));
      for (int a = 0; a < 3; ++a) w[k][a] = p[a];
    }
    double h, u, v;
    if (!rayTriangle(o, d, w[0], w[1], w[2], h, u, v)) continue;
    if (best.shape != nullptr && h >= best.t) continue;
    best.t = h;
    best.shape = shape;
    best.bits = path.getPathBitVec();
    best.atom = atom;
    for (int a = 0; a < 3; ++a) best.scs[a] = (1.0 - u - v) * t[a] + u * t[3 + a] + v * t[6 + a];
  }
}

void pickNode(JtNode* n, JtPath& path, const double o[3], const double d[3], Hit& best) {
  if (n == nullptr || n->visibility() == 0 || path.findNode(n) >= 0) return;
  path.append(n);
  if (n->isA(JtShape::classTypeID())) {
    pickShape(static_cast<JtShape*>(n), path, o, d, best);
  } else if (n->isA(JtLOD::classTypeID())) {
    pickNode(n->child(0), path, o, d, best);
  } else if (n->isA(JtSwitch::classTypeID())) {
    pickNode(n->child(static_cast<JtSwitch*>(n)->selectedChild()), path, o, d, best);
  } else {
    for (int i = 0; i < n->numChildren(); ++i) pickNode(n->child(i), path, o, d, best);
  }
  path.pop();
}

}  // namespace

JtPickResult* JtPickResult::pick(JtNode* root, const Vec& origin, const Vec& direction) {
  if (root == nullptr) return nullptr;
  double o[3] = {origin[0], origin[1], origin[2]};
  double d[3] = {direction[0], direction[1], direction[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return nullptr;
  for (double& c : d) c /= len;
  JtPath path(root, 1);
  path.pop();
  Hit best;
  pickNode(root, path, o, d, best);
  if (best.shape == nullptr) return nullptr;
  const float ray[8] = {origin[0], origin[1], origin[2], float(d[0]), float(d[1]), float(d[2]), 0.0f, 0.0f};
  const Vec w(float(o[0] + best.t * d[0]), float(o[1] + best.t * d[1]), float(o[2] + best.t * d[2]));
  const Vec s(float(best.scs[0]), float(best.scs[1]), float(best.scs[2]));
  return new JtPickResult(best.shape, best.bits, best.atom, s, ray, w);
}
