// Per-thread record of the mesh locks a thread holds, for the pool-first check.
#pragma once

class JtTopoMesh;
class JtVertexRecordPool;

namespace jtk_detail {
void noteMeshLocked(const JtTopoMesh* m);
void noteMeshUnlocked(const JtTopoMesh* m);
// A mesh locked by this thread whose pool is `pool`, or null.
const JtTopoMesh* heldMeshUsing(const JtVertexRecordPool* pool);
}  // namespace jtk_detail
