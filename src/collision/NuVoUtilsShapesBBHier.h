// The bounding-box hierarchy over a group of shapes behind CreateBBHier: the
// triangles of every shape merged into one new tri-strip shape, that shape's
// hierarchy, the cache of the hierarchy's atoms (in its own coordinates, with the
// bounds of its subtrees) that every comparison with this object reads and extends,
// whichever the partner, and the traversal object used when this object receives.
//
// The meshes the triangles came from are held (counted) with the content versions
// they had (the mesh's and its pool's); a comparison first renews the merged shape
// and its hierarchy when one of them has changed since (new vertices written into
// it), so answers always follow the meshes' current coordinates. A shape given
// another mesh afterwards, or gone, does not matter: the mesh read is kept.
//
// Threads: a comparison holds the query locks of both objects (one lock for a
// comparison of an object with itself), taken in address order, for its whole run
// (the renewal included), so comparisons that share an object run one after the
// other and renew it and fill its caches one at a time, while comparisons of other
// objects run in parallel. The trees and meshes are only read, under their read
// locks (see JtBBHierShapeIntersect.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>

#include "collision/JtShapeBBHier.h"  // first: brings the hierarchy templates
#include "collision/JtBBHierShapeIntersect.h"

using JtBBHierShapeIntersect = JtBBHierShapeIntersectT<JtTopoMeshBBHier>;

class NuVoUtilsShapesBBHier {
public:
  // Merges the items' triangles (in item order, shape coordinates) and builds the
  // merged shape's hierarchy.
  // @throw Jt::StdException from the build (the references taken so far are given
  //        back by the members' destructors).
  explicit NuVoUtilsShapesBBHier(const std::vector<NuVoUtilsInterface::NuShapeItem>& items);
  virtual ~NuVoUtilsShapesBBHier();
  NuVoUtilsShapesBBHier(const NuVoUtilsShapesBBHier&) = delete;
  NuVoUtilsShapesBBHier& operator=(const NuVoUtilsShapesBBHier&) = delete;

  // Whether a triangle of this group touches one of other's: this hierarchy is the
  // traversal's left side (its triangles stay cached here), other's the right side.
  // Both sides are renewed first where their meshes changed. False for a null other.
  // Holds both objects' query locks (see above).
  bool checkCollision(NuVoUtilsShapesBBHier* other);
  // CheckCollisionByBBHier: under both query locks, both sides renewed, the side with
  // more atoms receives (b on a tie). False when either is null.
  static bool compare(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b);
  // Rebuilds the merged shape and its hierarchy when a source mesh changed since
  // they were made; true when it did.
  // @throw Jt::StdException from the build (the object then keeps its former state).
  bool renewIfStale();
  // Triangles in the hierarchy.
  unsigned atomCount() const { return hier_ ? hier_->_nAtoms : 0u; }

  const JtTopoMeshBBHier* hierarchy() const { return hier_.get(); }
  const JtShape* mergedShape() const { return shape_.get(); }
  const JtBBHierShapeIntersect& intersector() const { return intersector_; }
  const JtBBHierShapeIntersect::Cache& atomCache() const { return atoms_; }

private:
  // A mesh read, held, with the content versions (its own and its pool's) it had.
  struct Source {
    explicit Source(const JtTopoMesh* m);
    bool changed() const;
    Jt::SharedPtr<const JtTopoMesh> mesh;
    uint64_t meshVersion, poolVersion;
  };
  // Merges the sources' triangles into a new shape and builds its hierarchy.
  void build(Jt::SharedPtr<JtShape>& shape, Jt::SharedPtr<JtTopoMeshBBHier>& hier) const;
  // The comparison itself; the caller holds both query locks.
  bool checkCollisionLocked(NuVoUtilsShapesBBHier* other);
  // Both objects' query locks, in address order (one for an object with itself).
  class QueryLocks {
  public:
    QueryLocks(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b);

  private:
    std::unique_lock<std::mutex> first_, second_;
  };

  std::vector<Source> sources_;
  // Released in reverse order: the atom cache and the intersector, then the shape,
  // then the hierarchy.
  Jt::SharedPtr<JtTopoMeshBBHier> hier_;
  Jt::SharedPtr<JtShape> shape_;
  JtBBHierShapeIntersect intersector_;
  JtBBHierShapeIntersect::Cache atoms_;
  // Held by every comparison this object takes part in.
  std::mutex queryMutex_;
};
