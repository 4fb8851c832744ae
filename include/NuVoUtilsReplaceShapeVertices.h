// NuVoUtilsReplaceShapeVertices: overwrites the vertex positions and normals of a
// node's first level of detail with new ones of the same count (for instance
// positions the host computed from a deformation). Only coordinates change: the
// mesh's primitives and its vertex count stay as they are.
//
//   NuVoUtilsReplaceShapeVertices replace(positions, normals);
//   if (replace.upgradeVertices(part)) { /* the part's LOD 0 shows the new vertices */ }
//
// The mesh is the one NuVoUtilsTopology::getTopoMeshOfLOD0 finds; the vertex pool
// itself is rewritten, so every shape sharing that pool sees the new coordinates.
// Readers holding the mesh's read locks never see a half-written pool. Whatever was
// derived from the old positions is renewed: the pool's box is recomputed on
// request, and collision hierarchies over the mesh (CreateBBHier) rebuild before
// their next comparison.
#pragma once

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsReplaceShapeVertices {
public:
  // positions, normals: vertex i gets positions[i] and normals[i]. Both are borrowed
  // and must outlive the object.
  NuVoUtilsReplaceShapeVertices(RWClassicTValOrderedVector<LmVec3F> const& positions,
                                RWClassicTValOrderedVector<LmVec3F> const& normals);
  NuVoUtilsReplaceShapeVertices(const NuVoUtilsReplaceShapeVertices& other) = default;
  virtual ~NuVoUtilsReplaceShapeVertices();

  // Writes the positions and normals into the vertex pool of node's first-level
  // mesh, under the write locks of the pool and the mesh (pool first).
  // node: can be null.
  // Returns true when they were written, and true without touching anything when
  // the pool has no vertices and both vectors are empty. Returns false, with
  // nothing written, for a null node or one without such a mesh, a pool whose
  // records do not carry 3 coordinates or carry no normals, and when either
  // vector's length differs from the pool's vertex count.
  // @throw Jt::StdException when the toolkit refuses the pool's arrays.
  bool upgradeVertices(JtNode* node);

private:
  RWClassicTValOrderedVector<LmVec3F> const* positions_;
  RWClassicTValOrderedVector<LmVec3F> const* normals_;
};
