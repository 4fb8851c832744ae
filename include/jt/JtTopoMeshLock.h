// Scope guards over the reader/writer locks of a topological mesh and its vertex
// record pool.
//
//   JtTopoMeshReadLock  lock(mesh);   // pool read lock, then mesh read lock
//   ... read facets, half-edges, vertex records ...
//   // leaving the scope (return or exception) unlocks the pool, then the mesh
//
// Lock order, fixed for the whole library: the vertex pool is locked before the
// mesh, and unlocked before the mesh. Taking the pair in one order everywhere is
// what keeps two threads from locking it crosswise; code that locks by hand keeps
// the same order. A mesh without a pool is locked alone.
//
// A guard holds one counted reference to the mesh while it is locked and one to the
// pool of the last mesh it locked (kept after unlock() until the guard dies or
// another pool replaces it), so neither can be deleted under the lock. The guard
// adds no locking of its own: it only drives the toolkit's re-entrant locks, whose
// results are trusted. Not copyable; one guard is used by one thread.
#pragma once

#include <type_traits>

#include <jt/JtSharedPtr.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

namespace Jt {
namespace detail {

// Write = false: lockRead on both objects; Write = true: lockWrite.
template <bool Write>
class JtTopoMeshLockGuard {
public:
  // The mesh type the guard accepts: any mesh for reading, a writable one for writing.
  using Mesh = std::conditional_t<Write, JtTopoMesh, const JtTopoMesh>;

  // mesh can be null (nothing is held until lock()); otherwise locks it as lock() does.
  explicit JtTopoMeshLockGuard(Mesh* mesh = nullptr) { lock(mesh); }
  ~JtTopoMeshLockGuard() { unlock(); }  // then the members drop the pool and mesh references

  JtTopoMeshLockGuard(const JtTopoMeshLockGuard&) = delete;
  JtTopoMeshLockGuard& operator=(const JtTopoMeshLockGuard&) = delete;

  // Locks mesh (pool first). A different mesh held before is unlocked and released
  // first; locking the mesh already held does nothing; null only unlocks.
  void lock(Mesh* mesh) {
    if (mesh_.get() != mesh) unlock();
    if (mesh == nullptr || locked_) return;
    JtVertexRecordPool* pool = mesh->vertexRecordPool();
    if (pool_.get() != pool) pool_ = pool;  // a null pool: the mesh is locked alone
    Jt::SharedPtr<Mesh> held(mesh);
    if (pool_) setLock(*pool_, true);
    try {
      setLock(*mesh, true);
    } catch (...) {
      // The toolkit's lock calls are trusted; should one raise all the same, the
      // guard gives back what it took and stays empty.
      if (pool_) setLock(*pool_, false);
      throw;
    }
    mesh_ = std::move(held);
    locked_ = true;
  }

  // Unlocks the pool, then the mesh, and drops the mesh reference (the pool
  // reference stays). Does nothing when nothing is locked.
  void unlock() {
    if (!locked_) return;
    if (pool_) setLock(*pool_, false);
    setLock(*mesh_, false);
    locked_ = false;
    mesh_.reset();
  }

  bool isLocked() const { return locked_; }
  // The mesh locked (borrowed), or null.
  Mesh* mesh() const { return mesh_.get(); }
  // The pool of the last mesh locked (borrowed), or null.
  JtVertexRecordPool* pool() const { return pool_.get(); }

private:
  template <class Lockable>
  static void setLock(const Lockable& obj, bool on) {
    if (Write) {
      obj.lockWrite(on);
    } else {
      obj.lockRead(on);
    }
  }

  Jt::SharedPtr<Mesh> mesh_;                // non-null exactly while locked_
  Jt::SharedPtr<JtVertexRecordPool> pool_;  // pool of the last mesh locked
  bool locked_ = false;
};

}  // namespace detail
}  // namespace Jt

// Read locks on a mesh and its pool for the guard's scope.
using JtTopoMeshReadLock = Jt::detail::JtTopoMeshLockGuard<false>;
// Write locks on a mesh and its pool for the guard's scope.
using JtTopoMeshWriteLock = Jt::detail::JtTopoMeshLockGuard<true>;
