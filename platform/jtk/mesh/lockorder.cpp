#include "lockorder.h"

#include <algorithm>
#include <vector>

#include <jtk/JtTopoMesh.h>

namespace {
// Meshes this thread holds a lock on, once per hold.
thread_local std::vector<const JtTopoMesh*> t_heldMeshes;
}  // namespace

namespace jtk_detail {

void noteMeshLocked(const JtTopoMesh* m) { t_heldMeshes.push_back(m); }

void noteMeshUnlocked(const JtTopoMesh* m) {
  auto it = std::find(t_heldMeshes.rbegin(), t_heldMeshes.rend(), m);
  if (it != t_heldMeshes.rend()) t_heldMeshes.erase(std::next(it).base());
}

const JtTopoMesh* heldMeshUsing(const JtVertexRecordPool* pool) {
  for (const JtTopoMesh* m : t_heldMeshes) {
    if (m->vertexRecordPool() == pool) return m;
  }
  return nullptr;
}

}  // namespace jtk_detail
