// NuVoUtilsReplaceShapeVertices: new coordinates for a node's first level of detail.
#include <NuVoUtilsReplaceShapeVertices.h>

#include <cstddef>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

// Keeps pointers to the caller's vectors, not copies, so both must outlive this object.
NuVoUtilsReplaceShapeVertices::NuVoUtilsReplaceShapeVertices(RWClassicTValOrderedVector<LmVec3F> const& positions,
                                                             RWClassicTValOrderedVector<LmVec3F> const& normals)
    : positions_(&positions), normals_(&normals) {}

NuVoUtilsReplaceShapeVertices::~NuVoUtilsReplaceShapeVertices() = default;

// Every check comes before the first write, so a false result leaves the coordinates as they were.
bool NuVoUtilsReplaceShapeVertices::upgradeVertices(JtNode* node) {
  JtTopoMesh* mesh = NuVoUtilsTopology::getTopoMeshOfLOD0(node);
  if (mesh == nullptr) return false;
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  if (pool == nullptr) return false;
  const std::size_t np = positions_->entries(), nn = normals_->entries();

  // Taken before the count is read, so that the count checked is still the count written.
  JtTopoMeshWriteLock lock(mesh);
  const std::size_t count = static_cast<std::size_t>(pool->numVertices());
  // Entries are matched by index: one position and one normal for each vertex record.
  if (count != np || count != nn) return false;
  if (count == 0) return true;  // nothing to write
  // The copy below steps three floats per vertex, so another layout would be written out of place.
  if (pool->coordsPerVertex() != 3 || !pool->hasNormals()) return false;

  JtVertexRecordPoolInternals rec;
  // Declared after the lock and so destroyed before it: the view is given back while the lock is
  // still held.
  JtVertexRecordPoolInternalsHolder holder(&rec);
  holder.acquire(pool);
  if (rec.coords == nullptr || rec.normals == nullptr || static_cast<std::size_t>(rec.numVertices) != count) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = (*positions_)(i).data();
    const float* n = (*normals_)(i).data();
    // Vertex 2, for example, starts at float 6 in both arrays.
    float* xyz = rec.coords + 3 * i;
    float* nrm = rec.normals + 3 * i;
    xyz[0] = p[0];
    xyz[1] = p[1];
    xyz[2] = p[2];
    nrm[0] = n[0];
    nrm[1] = n[1];
    nrm[2] = n[2];
  }
  // Giving the view back marks the pool changed (its box and everything built on
  // its positions are renewed from now on).
  return true;
}
