// Convex-body vertex selection.
//
// The body's planes come from its strip triangles: for the triangle at strip
// position j with corners p0, p1, p2, e1 = p1 - p0 and e2 = p2 - p1, the normal is
// e2 x e1 at even and e1 x e2 at odd positions, which undoes the alternating winding
// of a strip, so every triangle of a consistently wound body gives a normal facing
// the same way (inward for a body wound outward). A vertex of the queried shape is
// first tested in the shape's own coordinates against the body's box and inscribed
// sphere moved there; only vertices that pass the box and miss the sphere are
// taken to world coordinates and tested against the planes, through an octree that
// keeps the few planes undecided in each cell (convex_planes.h).
#include <NuVoUtilsPaintManager.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <rw/RWBoundsErr.h>

#include "construction/convex_planes.h"

namespace {

// Below this length of a triangle's normal (twice its area) the triangle counts as
// degenerate and gives no plane.
constexpr float kMinNormalLength = 1e-4f;

// Vertex i of a packed coordinate array as a 3-D point: 2 coordinates lie in z = 0,
// 4 are homogeneous and divided by w.
LmVec3F recordPoint(const float* coords, int cpv, int i) {
  const float* c = coords + static_cast<std::ptrdiff_t>(i) * cpv;
  switch (cpv) {
    case 2:
      return LmVec3F(c[0], c[1], 0.0f);
    case 4:
      return LmVec3F(c[0] / c[3], c[1] / c[3], c[2] / c[3]);
    default:
      return LmVec3F(c[0], c[1], c[2]);
  }
}

bool isFinite(const LmVec3F& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool boxesOverlap(const JtBox3<float>& a, const JtBox3<float>& b) {
  for (int i = 0; i < 3; ++i) {
    if (!(a.min[i] <= b.max[i] && a.max[i] >= b.min[i])) return false;
  }
  return true;
}

// The largest singular value of the linear part of m (rows 0 to 2, columns 0 to
// 2): the square root of the largest eigenvalue of A A^T, by the closed form for
// symmetric 3 x 3 matrices, in double, rounded up by a relative 1e-6 (the closed
// form loses up to about sqrt(eps) near repeated eigenvalues). A sphere of radius r
// in world coordinates holds the sphere of radius r / sigma about the moved centre
// in shape coordinates.
double largestScale(const JtSquareMatrix<float, 4>& m) {
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m(r, c);
  double b[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) b[r][c] = a[r][0] * a[c][0] + a[r][1] * a[c][1] + a[r][2] * a[c][2];
  const double p1 = b[0][1] * b[0][1] + b[0][2] * b[0][2] + b[1][2] * b[1][2];
  const double q = (b[0][0] + b[1][1] + b[2][2]) / 3.0;
  const double p2 = (b[0][0] - q) * (b[0][0] - q) + (b[1][1] - q) * (b[1][1] - q) + (b[2][2] - q) * (b[2][2] - q) +
                    2.0 * p1;
  double lambda = q;
  if (p2 > 0.0) {
    const double p = std::sqrt(p2 / 6.0);
    double c[3][3];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) c[r][k] = (b[r][k] - (r == k ? q : 0.0)) / p;
    const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                       c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                       c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    const double r = std::max(-1.0, std::min(1.0, det / 2.0));
    lambda = q + 2.0 * p * std::cos(std::acos(r) / 3.0);
  }
  return std::sqrt(std::max(lambda, 0.0)) * (1.0 + 1e-6);
}

bool isAffine(const JtSquareMatrix<float, 4>& m) {
  return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

bool allFinite(const JtSquareMatrix<float, 4>& m) {
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(m[k])) return false;
  }
  return true;
}

}  // namespace

NuVoUtilsPaintManager::NuVoUtilsPaintManager() = default;
NuVoUtilsPaintManager::NuVoUtilsPaintManager(const NuVoUtilsPaintManager& other) = default;
NuVoUtilsPaintManager& NuVoUtilsPaintManager::operator=(const NuVoUtilsPaintManager& other) = default;

NuVoUtilsPaintManager::NuVoUtilsPaintManager(NuVoUtilsPaintManager&& other) noexcept
    : body_(other.body_),
      bodyPath_(other.bodyPath_),
      bodyBox_(other.bodyBox_),
      bodySphere_(other.bodySphere_),
      bodyTransform_(other.bodyTransform_),
      localBox_(other.localBox_),
      localSphere_(other.localSphere_),
      shapeMatrix_(other.shapeMatrix_),
      sphereDone_(other.sphereDone_),
      localValid_(other.localValid_),
      planeIndex_(std::move(other.planeIndex_)) {
  planes_.swap(other.planes_);
}

NuVoUtilsPaintManager& NuVoUtilsPaintManager::operator=(NuVoUtilsPaintManager&& other) noexcept {
  if (this == &other) return *this;
  body_ = other.body_;
  bodyPath_ = other.bodyPath_;
  bodyBox_ = other.bodyBox_;
  bodySphere_ = other.bodySphere_;
  bodyTransform_ = other.bodyTransform_;
  localBox_ = other.localBox_;
  localSphere_ = other.localSphere_;
  shapeMatrix_ = other.shapeMatrix_;
  sphereDone_ = other.sphereDone_;
  localValid_ = other.localValid_;
  JtVec<LmPlaneF> none;
  planes_.swap(none);
  planes_.swap(other.planes_);
  planeIndex_ = std::move(other.planeIndex_);
  other.planeIndex_.reset();
  return *this;
}

NuVoUtilsPaintManager::~NuVoUtilsPaintManager() = default;

// ---------------------------------------------------------------- transforms

void NuVoUtilsPaintManager::getMatrix(JtShape const* shape, unsigned long long path, JtSquareMatrix<float, 4>& m) {
  m.makeIdentity();
  if (shape == nullptr) return;
  Jt::SharedPtr<JtState> state = shape->getState(path);
  JtAttribute* a = state ? state->attribute(JtState::s_iPosXform) : nullptr;
  if (a != nullptr && a->isA(JtXform::classTypeID())) static_cast<const JtXform*>(a)->getMatrix(m);
}

void NuVoUtilsPaintManager::getMatrix(JtShape const* shape, unsigned long long path, LmTran3F& m) {
  JtSquareMatrix<float, 4> jt;
  getMatrix(shape, path, jt);
  m = LmTran3F(jt.data());
  m.transpose();
}

// ---------------------------------------------------------------- the body

bool NuVoUtilsPaintManager::setConvexBody(JtShape const* body, unsigned long long path) {
  planes_.setLength(0);
  planeIndex_.reset();
  bodySphere_ = BoundingSphere();
  sphereDone_ = false;
  body_ = body;
  bodyPath_ = path;
  if (body == nullptr) {
    bodyBox_ = JtBox3<float>();
    bodyTransform_ = LmTran3F();
    return false;
  }
  bodyBox_ = body->bBoxWC(path);
  getMatrix(body, path, bodyTransform_);
  return bodyBox_.isValid();
}

bool NuVoUtilsPaintManager::ensureConvexPlanes() {
  if (planes_.isEmpty() && body_ != nullptr) {
    const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(body_);
    if (mesh != nullptr && mesh->numFaceGroups() >= 1) createConvexPlanesFromTopoMesh(mesh);
  }
  if (planes_.length() < 3) return false;
  if (!planeIndex_) {
    // The index serves the body's box and as much again on every side, which
    // covers the vertices that pass the box test in a shape's coordinates; points
    // beyond it are tested plane by plane.
    JtBox3<float> region = bodyBox_;
    if (region.isValid()) {
      const JtFixedVec<float, 3> ext = region.diagonal();
      const float grow = std::max(std::max(ext[0], ext[1]), std::max(ext[2], 1e-3f));
      region.enlarge(grow);
    }
    planeIndex_ = std::make_shared<const nuvo::construction::ConvexPlaneIndex>(planes_.data(), planes_.length(), region);
  }
  return true;
}

void NuVoUtilsPaintManager::createConvexPlanesFromTopoMesh(const JtTopoMesh* mesh) {
  if (mesh->kind() != JtTopoMesh::kTriStrip || !mesh->ensureTopology()) return;
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  if (!holder.acquire(mesh) || rec.coords == nullptr || rec.indices == nullptr || rec.primStarts == nullptr) return;
  addConvexPlanes(rec.numPrimitives, rec.numIndices, rec.coords, rec.coordsPerVertex, rec.numVertices, rec.indices,
                  rec.primStarts);
  nuvo::construction::mergeEqualPlanes(planes_);
}

void NuVoUtilsPaintManager::addConvexPlanes(int strips, int indexCount, const float* coords, int cpv,
                                            int numVertices, const int* indices, const int* starts) {
  // One plane per triangle at most: the index count less two per strip, in signed
  // arithmetic because strips shorter than three indices hold no triangle.
  const long long most = static_cast<long long>(indexCount) - 2LL * strips;
  if (most > 0 && most <= static_cast<long long>(UINT32_MAX)) {
    planes_.preallocate(planes_.length() + static_cast<unsigned>(std::min<long long>(most, UINT32_MAX - planes_.length())));
  }
  for (int s = 0; s < strips; ++s) {
    const int start = starts[s], end = starts[s + 1];
    if (start < 0 || end > indexCount || end - start < 3) continue;
    for (int j = 0; j + 2 < end - start; ++j) {
      const int* t = indices + start + j;
      if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[0] >= numVertices || t[1] >= numVertices || t[2] >= numVertices) {
        continue;
      }
      const LmVec3F p0 = recordPoint(coords, cpv, t[0]), p1 = recordPoint(coords, cpv, t[1]),
                    p2 = recordPoint(coords, cpv, t[2]);
      const LmVec3F e1 = p1 - p0, e2 = p2 - p1;
      const LmVec3F n = (j % 2 == 0) ? e2.cross(e1) : e1.cross(e2);
      if (!(n.norm_approx() > kMinNormalLength)) continue;
      LmPlaneF plane(p0, n);
      plane.transform(bodyTransform_);
      if (!planes_.isEmpty() && planes_[planes_.length() - 1] == plane) continue;
      planes_.append(plane);
    }
  }
}

bool NuVoUtilsPaintManager::ensureBoundedSphere() {
  if (!sphereDone_) {
    sphereDone_ = true;
    bodySphere_ = BoundingSphere();
    if (!planes_.isEmpty() && bodyBox_.isValid()) {
      const JtFixedVec<float, 3> c = bodyBox_.center();
      const LmVec3F centre(c[0], c[1], c[2]);
      float radius = FLT_MAX;
      int sign = 0;
      bool sameSide = true;
      for (const LmPlaneF& plane : planes_) {
        const float d = plane.distancePlaneToVertex(centre);
        const int s = d > 0.0f ? 1 : (d < 0.0f ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) {
          sameSide = false;
          break;
        }
        sign = s;
        radius = std::min(radius, std::fabs(d));
      }
      if (sameSide) {
        bodySphere_.center = c;
        bodySphere_.radius = radius;
      }
    }
  }
  return bodySphere_.radius >= 0.0f;
}

// ---------------------------------------------------------------- selection

void NuVoUtilsPaintManager::getSurfPointsInConvexBody(JtShape const* shape, unsigned long long path,
                                                      RWClassicTValOrderedVector<unsigned int>& out) {
  out.clear();
  if (shape == nullptr || body_ == nullptr) return;
  if (!boxesOverlap(shape->bBoxWC(path), bodyBox_)) return;
  if (!ensureConvexPlanes()) return;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  if (mesh == nullptr || mesh->numFaceGroups() < 1) return;
  ensureBoundedSphere();
  getMatrix(shape, path, shapeMatrix_);
  getTopoMeshPointsInBody(mesh, out);
}

void NuVoUtilsPaintManager::getTopoMeshPointsInBody(const JtTopoMesh* mesh,
                                                    RWClassicTValOrderedVector<unsigned int>& out) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  if (!holder.acquire(mesh) || rec.coords == nullptr) return;

  JtSquareMatrix<float, 4> inverse = shapeMatrix_;
  bool singular = false;
  inverse.invert(singular);
  localValid_ = !singular && allFinite(inverse);
  localBox_ = bodyBox_;
  localSphere_ = bodySphere_;
  if (localValid_) {
    if (localBox_.isValid()) {
      JtBox3<float> moved;
      for (int k = 0; k < 8; ++k) {
        const JtFixedVec<float, 3> corner((k & 1) ? bodyBox_.max[0] : bodyBox_.min[0],
                                          (k & 2) ? bodyBox_.max[1] : bodyBox_.min[1],
                                          (k & 4) ? bodyBox_.max[2] : bodyBox_.min[2]);
        JtFixedVec<float, 4> h = inverse.transformPoint(corner);
        float w = h[3];
        if (w >= 0.0f && w < 1e-6f) w = 1e-6f;
        if (w < 0.0f && w > -1e-6f) w = -1e-6f;
        const JtFixedVec<float, 3> p(h[0] / w, h[1] / w, h[2] / w);
        moved.extendBy(&p, 1);
      }
      localBox_ = moved;
    }
    if (localSphere_.radius >= 0.0f) {
      const JtFixedVec<float, 4> c = inverse.transformPoint(bodySphere_.center);
      localSphere_.center = JtFixedVec<float, 3>(c[0], c[1], c[2]);
      const double scale = largestScale(shapeMatrix_);
      if (isAffine(shapeMatrix_) && scale > 0.0 && std::isfinite(scale)) {
        localSphere_.radius = static_cast<float>(double(bodySphere_.radius) / scale);
      } else {
        localSphere_.radius = -1.0f;
      }
    }
  }

  std::vector<unsigned int> hits;
  const int n = rec.numVertices, cpv = rec.coordsPerVertex;
  for (int i = 0; i < n; ++i) {
    const LmVec3F p = recordPoint(rec.coords, cpv, i);
    if (!isFinite(p)) continue;
    if (isPointInConvexBody(JtFixedVec<float, 3>(p[0], p[1], p[2]))) hits.push_back(static_cast<unsigned int>(i));
  }
  out.resize(out.entries() + hits.size());
  for (unsigned int h : hits) out.append(h);
}

bool NuVoUtilsPaintManager::isPointInConvexBody(JtFixedVec<float, 3> const& p) const {
  if (localValid_) {
    for (int i = 0; i < 3; ++i) {
      if (!(p[i] >= localBox_.min[i] && p[i] <= localBox_.max[i])) return false;
    }
    if (localSphere_.contains(p)) return true;
  }
  const JtFixedVec<float, 4> h = shapeMatrix_.transformPoint(p);
  const float w = h[3];
  if (!(w != 0.0f)) return false;
  const LmVec3F q(h[0] / w, h[1] / w, h[2] / w);
  if (!isFinite(q)) return false;
  return isPointInConvexBodyPlanes(q);
}

bool NuVoUtilsPaintManager::isPointInConvexBodyPlanes(LmVec3F const& q) const {
  if (planeIndex_) return planeIndex_->inside(q);
  return nuvo::construction::pointInsidePlanes(planes_.data(), planes_.length(), q);
}

// ---------------------------------------------------------------- surface vertices

void NuVoUtilsPaintManager::getSurfVertices(JtShape const* shape, unsigned long long path, LmTran3D& frame,
                                            RWClassicTValOrderedVector<LmVec3F>& vertices,
                                            RWClassicTValOrderedVector<LmVec3F>& normals) {
  if (shape == nullptr) return;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  if (mesh == nullptr || mesh->numFaceGroups() < 1) return;
  if (normals.entries() < vertices.entries()) RWThrow(RWBoundsErr(normals.entries(), normals.entries()));
  const std::size_t firstVertex = vertices.entries(), firstNormal = normals.entries();
  const unsigned n = getTopoMeshVertices(mesh, vertices, normals);
  if (n == 0) return;
  LmTran3F f(frame);
  transformVertices(shape, path, f, vertices, normals, firstVertex, firstNormal, n);
}

unsigned NuVoUtilsPaintManager::getTopoMeshVertices(const JtTopoMesh* mesh,
                                                    RWClassicTValOrderedVector<LmVec3F>& vertices,
                                                    RWClassicTValOrderedVector<LmVec3F>& normals) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  if (!holder.acquire(mesh) || rec.coords == nullptr || rec.normals == nullptr || rec.numVertices <= 0) return 0;
  const unsigned n = static_cast<unsigned>(rec.numVertices);
  vertices.resize(vertices.entries() + n);
  normals.resize(normals.entries() + n);
  for (unsigned i = 0; i < n; ++i) {
    vertices.append(recordPoint(rec.coords, rec.coordsPerVertex, static_cast<int>(i)));
    normals.append(LmVec3F(rec.normals[3 * i], rec.normals[3 * i + 1], rec.normals[3 * i + 2]));
  }
  return n;
}

void NuVoUtilsPaintManager::transformVertices(JtShape const* shape, unsigned long long path, LmTran3F& frame,
                                              RWClassicTValOrderedVector<LmVec3F>& vertices,
                                              RWClassicTValOrderedVector<LmVec3F>& normals, std::size_t firstVertex,
                                              std::size_t firstNormal, std::size_t count) {
  LmTran3F s;
  getMatrix(shape, path, s);
  if (s == frame) return;
  LmTran3F r;
  r.setRelative(s, frame);
  if (r == LmTran3F(LmTran3D::unit())) return;
  for (std::size_t k = 0; k < count; ++k) {
    vertices(firstVertex + k) = r.transform(vertices(firstVertex + k));
    normals(firstNormal + k) = r.transformNormal(normals(firstNormal + k));
  }
}
