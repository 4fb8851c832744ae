#include "collision/NuVoUtilsShapesBBHier.h"

#include <functional>

#include <jtk/JtTriIter.h>
#include <jtk/JtTriSet.h>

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
  Jt::SharedPtr<JtMappedTriSet> set(new JtMappedTriSet(false, false, false));
  const JtSquareMatrix<float, 4> identity;
  for (const Source& s : sources_) {
    Jt::SharedPtr<JtTriIter> it(new JtTopoMeshTriIter(s.mesh.get()));
    set->addTriangles(it.get(), identity);
  }
  JtTriStripSet* merged = nullptr;
  set->doexport(merged);
  // The reference is taken before the build, so a build that raises frees the shape.
  shape = merged;
  if (shape) {
    nuvo::collision::buildShapeBBHier(*shape);
    hier = nuvo::collision::shapeBBHier(*shape);
  }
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
  const JtSquareMatrix<float, 4> identityF;
  JtSquareMatrix<double, 4> ml, mr;
  for (int k = 0; k < 16; ++k) ml[k] = mr[k] = double(identityF[k]);
  intersector_.evaluate(hier_.get(), ml, other->hier_.get(), mr, false);
  return intersector_.hit();
}
