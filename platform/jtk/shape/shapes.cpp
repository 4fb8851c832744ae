#include <jtk/JtShape.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <jtk/JtErrorState.h>
#include <jtk/JtTriIter.h>

JT_DEFINE_TYPE(JtShape, JtNode)
JT_DEFINE_TYPE(JtVertexShape, JtShape)
JT_DEFINE_TYPE(JtTriStripSet, JtVertexShape)
JT_DEFINE_TYPE(JtPolylineSet, JtVertexShape)
JT_DEFINE_TYPE(JtPolygonSet, JtVertexShape)
JT_DEFINE_TYPE(JtPointSet, JtVertexShape)
JT_DEFINE_TYPE(JtPrimitiveShape, JtShape)
JT_DEFINE_TYPE(JtAggPrimSet, JtPrimitiveShape)

namespace Jt {
JT_DEFINE_TYPE(SkinnedShape, JtShape)
}

JtTriStripSet::JtTriStripSet(uint64_t bindings) : JtVertexShape(bindings) { mesh_ = new JtTriStripTopoMesh(bindings); }
JtPolylineSet::JtPolylineSet(uint64_t bindings) : JtVertexShape(bindings) { mesh_ = new JtLineStripTopoMesh(bindings); }
JtPolygonSet::JtPolygonSet(uint64_t bindings) : JtVertexShape(bindings) { mesh_ = new JtPolygonTopoMesh(bindings); }
JtPointSet::JtPointSet(uint64_t bindings) : JtVertexShape(bindings) { mesh_ = new JtPointTopoMesh(bindings); }
JtAggPrimSet::JtAggPrimSet(uint64_t bindings) : JtPrimitiveShape(bindings) { mesh_ = new JtTriStripTopoMesh(bindings); }

JtShape::JtShape(const JtShape& o)
    : JtNode(o),
      mesh_(o.mesh_),
      bindings_(o.bindings_),
      attrMask_(o.attrMask_),
      impl_(o.impl_),
      stats_(o.stats_),
      lateLoader_(o.lateLoader_),
      loaded_(o.loaded_.load()) {}

// ---------------------------------------------------------------- statistics

JtShape::StoredStats JtShape::statsOf(const JtTopoMesh* mesh) {
  StoredStats s;
  if (mesh == nullptr) return s;
  s.vertices[0] = s.vertices[1] = mesh->numVertices();
  s.polygons[0] = s.polygons[1] = mesh->numFacets();
  double a = 0.0;
  JtTopoMeshTriIter it(mesh);
  while (const float* t = it.next()) {
    const double u[3] = {double(t[3]) - t[0], double(t[4]) - t[1], double(t[5]) - t[2]};
    const double v[3] = {double(t[6]) - t[0], double(t[7]) - t[1], double(t[8]) - t[2]};
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  s.area = static_cast<float>(a);
  return s;
}

// True with the mesh when the shape is loaded (no loading is started here).
bool JtShape::loadedMesh(Jt::SharedPtr<const JtTopoMesh>& mesh) const {
  if (!isLoaded()) return false;
  mesh = getConstTopoMesh();
  return true;
}

bool JtShape::numPolygons(int& minCount, int& maxCount) const {
  Jt::SharedPtr<const JtTopoMesh> m;
  const int n = loadedMesh(m) ? (m ? m->numFacets() : 0) : -1;
  minCount = n >= 0 ? n : stats_.polygons[0];
  maxCount = n >= 0 ? n : stats_.polygons[1];
  return true;
}

bool JtShape::numVertices(int& minCount, int& maxCount) const {
  Jt::SharedPtr<const JtTopoMesh> m;
  const int n = loadedMesh(m) ? (m ? m->numVertices() : 0) : -1;
  minCount = n >= 0 ? n : stats_.vertices[0];
  maxCount = n >= 0 ? n : stats_.vertices[1];
  return true;
}

float JtShape::area() const {
  Jt::SharedPtr<const JtTopoMesh> m;
  if (loadedMesh(m)) return statsOf(m.get()).area;
  return stats_.area;
}

void JtShape::_setStoredStats(float area, int minVertices, int maxVertices, int minPolygons, int maxPolygons) {
  stats_.area = area;
  stats_.vertices[0] = minVertices;
  stats_.vertices[1] = maxVertices;
  stats_.polygons[0] = minPolygons;
  stats_.polygons[1] = maxPolygons;
}

void JtShape::setLateLoader(LateLoader loader) {
  std::lock_guard<std::recursive_mutex> g(loadMutex_);
  lateLoader_ = std::move(loader);
  loaded_.store(!lateLoader_);
}

bool JtShape::isLoaded() const { return loaded_.load(); }

bool JtShape::ensureLoaded() const {
  if (loaded_.load()) return true;
  std::lock_guard<std::recursive_mutex> g(loadMutex_);
  if (loaded_.load()) return true;
  if (loading_) return false;  // called from inside the loader
  loading_ = true;
  bool ok = false;
  try {
    ok = lateLoader_ && lateLoader_(const_cast<JtShape&>(*this));
  } catch (const std::exception&) {
    ok = false;
  }
  loading_ = false;
  // Tried once: a failed read leaves the shape as it was instead of retrying forever.
  loaded_.store(true);
  return ok;
}

bool JtShape::unload() {
  std::lock_guard<std::recursive_mutex> g(loadMutex_);
  if (!lateLoader_ || !loaded_.load()) return true;
  if (!hasSetBBox()) {
    const JtBox3<float> b = mesh_ ? mesh_->bbox() : JtBox3<float>();
    if (!b.isEmpty()) setBBox(b);
  }
  if (mesh_) stats_ = statsOf(getConstTopoMesh().get());
  // An empty mesh of the same kind takes its place, for the loader to fill again.
  mesh_ = mesh_ ? mesh_->emptyCopy() : nullptr;
  _implTakesMesh();
  loaded_.store(false);
  return true;
}

bool JtShape::setTopoMesh(JtTopoMesh* mesh) {
  if (mesh != nullptr && !acceptsMesh(mesh)) return false;
  mesh_ = mesh;
  _implTakesMesh();
  return true;
}

JtBox3<float> JtShape::bBox(uint64_t pathBits) const {
  if (hasSetBBox()) return JtNode::bBox(pathBits);
  Jt::SharedPtr<const JtTopoMesh> m = getConstTopoMesh();
  return m ? m->bbox() : JtBox3<float>();
}

namespace {
// Copies the elements of an iterator: reset, then advance(1) / current until null.
template <class T, int N>
int drain(JtShapeDataIter<T, N>* it, std::vector<T>& out) {
  out.clear();
  if (it == nullptr) return 0;
  int n = 0;
  it->reset();
  for (const T* p = it->advance(1); p != nullptr; p = it->advance(1)) {
    out.insert(out.end(), p, p + N);
    ++n;
  }
  return n;
}
}  // namespace

bool JtShape::addPrimitive(JtShapeDataIter<float, 3>* coords, JtShapeDataIter<float, 3>* normals,
                           JtShapeDataIter<float, 3>* colors, JtShapeDataIter<float, 2>* tex, int) {
  ensureLoaded();
  JtTopoMesh* mesh = mesh_.get();
  if (mesh == nullptr || coords == nullptr) return false;
  std::vector<float> xyz, nrm, col, uv;
  const int n = drain(coords, xyz);
  const bool haveN = drain(normals, nrm) == n && normals != nullptr;
  const bool haveC = drain(colors, col) == n && colors != nullptr;
  const bool haveT = drain(tex, uv) == n && tex != nullptr;
  const int cpv = mesh->vertexRecordPool()->coordsPerVertex();
  if (cpv != 3) {
    std::vector<float> conv(static_cast<std::size_t>(n) * static_cast<std::size_t>(cpv));
    for (int i = 0; i < n; ++i) {
      for (int a = 0; a < cpv; ++a) {
        conv[static_cast<std::size_t>(i * cpv + a)] = a < 3 ? xyz[static_cast<std::size_t>(i * 3 + a)] : 1.0f;
      }
    }
    xyz.swap(conv);
  }
  const bool ok = mesh->addPrimitive(0, n, xyz.data(), haveN ? nrm.data() : nullptr, haveC ? col.data() : nullptr,
                                     haveT ? uv.data() : nullptr);
  if (ok && isA(Jt::SkinnedShape::classTypeID())) static_cast<Jt::SkinnedShape*>(this)->setBaseTopoMesh(mesh, JtBox3<float>());
  return ok;
}

namespace Jt {

namespace {

// One bone's maps in double: the affine part of the row-vector matrix (p' = p . B)
// and the inverse transpose of its 3 x 3 block for normals (n' = n . N). A
// singular block takes its cofactor matrix instead (the same directions where they
// exist); the blended normal is renormalised anyway.
struct BoneMaps {
  double a[4][3];
  double n[3][3];
};

BoneMaps boneMaps(const JtSquareMatrix<float, 4>& b) {
  BoneMaps m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m.a[r][c] = b(r, c);
  const double (&a)[4][3] = m.a;
  // Cofactors of the 3 x 3 block: cof[r][c] = (-1)^(r+c) minor(r, c).
  double cof[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
    }
  }
  const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
  // (A^-1)^T = cof / det for row or column use alike.
  const double s = det != 0.0 && std::isfinite(det) ? 1.0 / det : 1.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.n[r][c] = cof[r][c] * s;
  return m;
}

// Writes the skinned records of base into target's records (both pools hold the
// same number of records with 3 coordinates). False when the pools do not match or
// an internals view is refused (the refusal's pending error is cleared).
bool skinRecords(const JtTopoMesh& base, JtTopoMesh& target, const JtVec<JtSquareMatrix<float, 4>>& bones) {
  const JtVertexRecordPool* bp = base.vertexRecordPool();
  JtVertexRecordPool* tp = target.vertexRecordPool();
  if (bp == nullptr || tp == nullptr || bp == tp || bp->numVertices() != tp->numVertices() ||
      bp->coordsPerVertex() != tp->coordsPerVertex() || bp->hasNormals() != tp->hasNormals()) {
    return false;
  }
  JtVertexRecordPoolConstInternals in;
  if (!bp->_acquireInternals(in)) {
    JtErrorState::clearPendingError();
    return false;
  }
  JtVertexRecordPoolInternals out;
  if (!tp->_acquireInternals(out)) {
    JtErrorState::clearPendingError();
    bp->_releaseInternals(in);
    return false;
  }
  const int n = in.numVertices, cpv = in.coordsPerVertex;
  const std::size_t nc = static_cast<std::size_t>(n) * static_cast<std::size_t>(cpv);
  std::copy(in.coords, in.coords + nc, out.coords);
  if (in.normals != nullptr && out.normals != nullptr) {
    std::copy(in.normals, in.normals + static_cast<std::size_t>(n) * 3, out.normals);
  }
  const AuxVertexField* w = bp->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS);
  const AuxVertexField* ix = bp->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_INDICES);
  if (w != nullptr && ix != nullptr && w->floats() != nullptr && ix->ints() != nullptr && cpv == 3) {
    std::vector<BoneMaps> maps;
    maps.reserve(bones.length());
    for (unsigned b = 0; b < bones.length(); ++b) maps.push_back(boneMaps(bones[b]));
    const int nb = static_cast<int>(maps.size());
    const int nSkin = std::min(n, std::min(w->numVertices(), ix->numVertices()));
    const float* wv = w->floats();
    const int32_t* iv = ix->ints();
    for (int v = 0; v < nSkin; ++v) {
      const float* p = in.coords + static_cast<std::ptrdiff_t>(v) * 3;
      const float* nr = in.normals != nullptr ? in.normals + static_cast<std::ptrdiff_t>(v) * 3 : nullptr;
      double q[3] = {0, 0, 0}, m[3] = {0, 0, 0};
      bool moved = false;
      for (int k = 0; k < 4; ++k) {
        const double wk = wv[4 * v + k];
        const int32_t b = iv[4 * v + k];
        if (wk == 0.0 || b < 0 || b >= nb) continue;
        const BoneMaps& bm = maps[static_cast<std::size_t>(b)];
        for (int c = 0; c < 3; ++c) {
          q[c] += wk * (p[0] * bm.a[0][c] + p[1] * bm.a[1][c] + p[2] * bm.a[2][c] + bm.a[3][c]);
          if (nr != nullptr) m[c] += wk * (nr[0] * bm.n[0][c] + nr[1] * bm.n[1][c] + nr[2] * bm.n[2][c]);
        }
        moved = true;
      }
      if (!moved) continue;
      float* po = out.coords + static_cast<std::ptrdiff_t>(v) * 3;
      for (int c = 0; c < 3; ++c) po[c] = static_cast<float>(q[c]);
      if (nr != nullptr && out.normals != nullptr) {
        const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (len > 0.0 && std::isfinite(len)) {
          float* no = out.normals + static_cast<std::ptrdiff_t>(v) * 3;
          for (int c = 0; c < 3; ++c) no[c] = static_cast<float>(m[c] / len);
        }
      }
    }
  }
  tp->_releaseInternals(out);
  bp->_releaseInternals(in);
  return true;
}

}  // namespace

SkinnedShape::SkinnedShape(uint64_t bindings) : JtShape(bindings) { mesh_ = new JtTriStripTopoMesh(bindings); }

SkinnedShape::SkinnedShape(const SkinnedShape& o) : JtShape(o), numBones_(o.numBones_), bones_(o.bones_) {}

Jt::SharedPtr<JtTopoMesh> SkinnedShape::getTopoMesh() const {
  ensureLoaded();
  std::lock_guard<std::mutex> g(deformMutex_);
  if (!mesh_) return nullptr;
  if (!deformed_) {
    // The new mesh is reachable from here only: it is written without its locks.
    Jt::SharedPtr<JtTopoMesh> d(mesh_->clone(true));
    if (d) skinRecords(*mesh_, *d, bones_);
    deformed_ = d;
  }
  return deformed_;
}

bool SkinnedShape::setBaseTopoMesh(JtTopoMesh* mesh, const JtBox3<float>& box) {
  if (mesh != nullptr && !acceptsMesh(mesh)) return false;
  Jt::SharedPtr<JtTopoMesh> old;  // released outside the lock
  {
    std::lock_guard<std::mutex> g(deformMutex_);
    mesh_ = mesh;
    old.swap(deformed_);
  }
  if (!box.isEmpty()) setBBox(box);
  return true;
}

bool SkinnedShape::setNumberBones(int n) {
  if (n < 0) return false;
  numBones_ = n;
  return true;
}

bool SkinnedShape::setBoneMatrices(const JtVec<JtSquareMatrix<float, 4>>& m) {
  Jt::SharedPtr<JtTopoMesh> target, base;
  {
    std::lock_guard<std::mutex> g(deformMutex_);
    bones_ = m;
    target = deformed_;
    base = mesh_;
  }
  if (!target || !base) return true;
  // The deformed mesh is rewritten in place under its pool's write lock (taken
  // before the shape's own mutex, never after), with the bones in force by then.
  JtVertexRecordPool* pool = target->vertexRecordPool();
  bool skinned = false;
  pool->lockWrite(true);
  {
    JtVec<JtSquareMatrix<float, 4>> bones;
    bool current = false;
    {
      std::lock_guard<std::mutex> g(deformMutex_);
      current = deformed_ == target && mesh_ == base;
      if (current) bones = bones_;
    }
    skinned = current && skinRecords(*base, *target, bones);
  }
  pool->lockWrite(false);
  if (!skinned) {
    // The deformed mesh no longer matches its base (edited, or replaced meanwhile):
    // the next access makes it anew.
    Jt::SharedPtr<JtTopoMesh> old;
    std::lock_guard<std::mutex> g(deformMutex_);
    if (deformed_ == target) old.swap(deformed_);
  }
  return true;
}

}  // namespace Jt
