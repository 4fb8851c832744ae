// Test seams of the toolkit's meshes and pools: refusing internals, and observing
// the lock-order check.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

namespace pfs {

class MeshSeams {
public:
  // The n-th internals acquire (release) of any mesh or pool from now on is refused
  // (n >= 1); 0 disarms.
  static void refuseNthAcquire(int n);
  static void refuseNthRelease(int n);
  static void disarm() {
    refuseNthAcquire(0);
    refuseNthRelease(0);
  }
};

// Test builds stop on a lock-order inversion: every test program that links this
// library gets, before main, a lock-order hook that prints the mesh and pool and
// aborts (unless a hook was installed already). A LockOrderRecorder replaces it for
// its lifetime.
void abortOnLockOrderInversion(const JtTopoMesh* mesh, const JtVertexRecordPool* pool);

// Records every lock-order report while alive (one recorder at a time).
class LockOrderRecorder {
public:
  struct Report {
    const JtTopoMesh* mesh;
    const JtVertexRecordPool* pool;
  };
  LockOrderRecorder();
  ~LockOrderRecorder();
  LockOrderRecorder(const LockOrderRecorder&) = delete;
  LockOrderRecorder& operator=(const LockOrderRecorder&) = delete;
  std::vector<Report> reports() const;
  std::size_t count() const;

private:
  JtVertexRecordPool::LockOrderHook previous_;
};

}  // namespace pfs
