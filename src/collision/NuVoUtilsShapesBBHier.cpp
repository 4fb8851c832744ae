#include "collision/NuVoUtilsShapesBBHier.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <jt/JtTopoMeshLock.h>

namespace {

// Room for n more elements, growing geometrically (many small sources stay linear).
template <class T>
void roomFor(std::vector<T>& v, std::size_t n) {
  const std::size_t need = v.size() + n;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

// Appends the triangles of src to the strips of a merged mesh: the strips that hold
// triangles are copied as they are (polygons as one strip per fan triangle), over
// copies of the vertex positions they use, numbered in order of first use after the
// `records` already gathered. The merged atoms are then src's atoms in src's order,
// each with src's corners in facet order; vertex records shared in src stay shared.
void gatherTriangles(const JtTopoMesh& src, std::vector<int>& starts, std::vector<int>& indices,
                     std::vector<float>& xyz, int& records) {
  const JtTopoMesh::Kind kind = src.kind();
  if (kind != JtTopoMesh::kTriStrip && kind != JtTopoMesh::kPolygon) return;
  const JtVertexRecordPool* pool = src.vertexRecordPool();
  std::vector<int> local(static_cast<std::size_t>(src.numVertices()), -1);
  std::unordered_map<int, int> missing;
  // Room for every strip as it is (a polygon gives three corners per fan triangle).
  std::size_t corners = 0;
  for (int p = 0; p < src.numPrimitives(); ++p) {
    const int len = src.primitiveLength(p);
    if (len >= 3) corners += static_cast<std::size_t>(kind == JtTopoMesh::kTriStrip ? len : 3 * (len - 2));
  }
  roomFor(indices, corners);
  roomFor(starts, static_cast<std::size_t>(src.numPrimitives()));
  roomFor(xyz, 3 * local.size());
  const auto take = [&](int rec) {
    if (rec >= 0 && static_cast<std::size_t>(rec) < local.size()) {
      int& r = local[static_cast<std::size_t>(rec)];
      if (r < 0) {
        r = records++;
        float p[3] = {0.0f, 0.0f, 0.0f};
        pool->getRecord(rec, p);
        xyz.insert(xyz.end(), p, p + 3);
      }
      indices.push_back(r);
      return;
    }
    // A record the pool lacks (written through the internals): a corner at the
    // origin, still equal to the corners of the same number.
    auto it = missing.emplace(rec, records);
    if (it.second) {
      ++records;
      xyz.insert(xyz.end(), 3, 0.0f);
    }
    indices.push_back(it.first->second);
  };
  for (int p = 0; p < src.numPrimitives(); ++p) {
    const int len = src.primitiveLength(p);
    const int* idx = src.primitiveIndices(p);
    if (len < 3) continue;
    if (kind == JtTopoMesh::kTriStrip) {
      for (int j = 0; j < len; ++j) take(idx[j]);
      starts.push_back(static_cast<int>(indices.size()));
      continue;
    }
    for (int j = 1; j + 1 < len; ++j) {
      const int a = idx[0], b = idx[j], c = idx[j + 1];
      if (a == b || b == c || a == c) continue;
      take(a);
      take(b);
      take(c);
      starts.push_back(static_cast<int>(indices.size()));
    }
  }
}

}  // namespace

NuVoUtilsShapesBBHier::Source::Source(const JtTopoMesh* m)
    : mesh(m), meshVersion(m->contentVersion()), poolVersion(m->vertexRecordPool()->contentVersion()) {}

bool NuVoUtilsShapesBBHier::Source::changed() const {
  return mesh->contentVersion() != meshVersion || mesh->vertexRecordPool()->contentVersion() != poolVersion;
}

NuVoUtilsShapesBBHier::NuVoUtilsShapesBBHier(const std::vector<NuVoUtilsInterface::NuShapeItem>& items) {
  for (const NuVoUtilsInterface::NuShapeItem& item : items) {
    if (item.shape == nullptr) continue;
    // The mesh a triangle iterator over the shape walks.
    Jt::SharedPtr<const JtTopoMesh> mesh = item.shape->getConstTopoMesh();
    if (mesh) sources_.emplace_back(mesh.get());
  }
  build(shape_, hier_);
}

void NuVoUtilsShapesBBHier::build(Jt::SharedPtr<JtShape>& shape, Jt::SharedPtr<JtTopoMeshBBHier>& hier) const {
  // The reference is taken before the build, so a build that raises frees the shape.
  shape = new JtTriStripSet();
  std::vector<int> starts{0}, indices;
  std::vector<float> xyz;
  int records = 0;
  for (const Source& s : sources_) {
    JtTopoMeshReadLock lock(s.mesh.get());
    gatherTriangles(*s.mesh, starts, indices, xyz, records);
  }
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  const int nPrims = static_cast<int>(starts.size()) - 1;
  if (nPrims > 0) {
    mesh->addPrimitives(0, nPrims, starts.data(), indices.data(), xyz.data());
    mesh->shrink();
  }
  nuvo::collision::buildShapeBBHier(*shape);
  hier = nuvo::collision::shapeBBHier(*shape);
}

bool NuVoUtilsShapesBBHier::renewIfStale() {
  bool stale = false;
  for (const Source& s : sources_) stale = stale || s.changed();
  if (!stale) return false;
  // The versions are taken before the meshes are read: a change made meanwhile is
  // seen at the next comparison.
  std::vector<Source> now;
  now.reserve(sources_.size());
  for (const Source& s : sources_) now.emplace_back(s.mesh.get());
  Jt::SharedPtr<JtShape> shape;
  Jt::SharedPtr<JtTopoMeshBBHier> hier;
  build(shape, hier);
  // The new hierarchy has a new identity: the intersector's caches of the old one
  // are dropped at the next comparison.
  hier_ = hier;
  shape_ = shape;
  sources_.swap(now);
  return true;
}

NuVoUtilsShapesBBHier::~NuVoUtilsShapesBBHier() = default;

NuVoUtilsShapesBBHier::QueryLocks::QueryLocks(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b) {
  // Address order, so two comparisons never wait for each other in a cycle.
  NuVoUtilsShapesBBHier* lo = std::less<NuVoUtilsShapesBBHier*>()(a, b) ? a : b;
  NuVoUtilsShapesBBHier* hi = lo == a ? b : a;
  first_ = std::unique_lock<std::mutex>(lo->queryMutex_);
  if (hi != lo) second_ = std::unique_lock<std::mutex>(hi->queryMutex_);
}

bool NuVoUtilsShapesBBHier::compare(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b) {
  if (a == nullptr || b == nullptr) return false;
  const QueryLocks locks(a, b);
  a->renewIfStale();
  b->renewIfStale();
  const int32_t na = static_cast<int32_t>(a->atomCount());
  const int32_t nb = static_cast<int32_t>(b->atomCount());
  // The larger hierarchy receives (its cache then keeps the larger side); b on a tie.
  return na > nb ? a->checkCollisionLocked(b) : b->checkCollisionLocked(a);
}

bool NuVoUtilsShapesBBHier::checkCollision(NuVoUtilsShapesBBHier* other) {
  if (other == nullptr) return false;
  const QueryLocks locks(this, other);
  return checkCollisionLocked(other);
}

bool NuVoUtilsShapesBBHier::checkCollisionLocked(NuVoUtilsShapesBBHier* other) {
  renewIfStale();
  other->renewIfStale();
  if (!hier_ || !other->hier_) return false;
  // Both placements are the identity (the float identity in double precision).
  static const JtSquareMatrix<double, 4> identity = [] {
    const JtSquareMatrix<float, 4> identityF;
    JtSquareMatrix<double, 4> m;
    for (int k = 0; k < 16; ++k) m[k] = double(identityF[k]);
    return m;
  }();
  intersector_.evaluate(hier_.get(), identity, other->hier_.get(), identity, false, &atoms_, &other->atoms_);
  return intersector_.hit();
}
