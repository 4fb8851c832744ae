// Tri-strippers: turn the triangles of a mesh into triangle strips.
//
//   Jt::SharedPtr<JtTriStripperEngine> engine(new JtTriStripperEngine);
//   engine->apply(mesh, mesh);                 // re-strips a mesh in place
//
//   Jt::SharedPtr<JtTriStripper> stripper(new JtTriStripper);
//   JtShape* stripped = nullptr;               // new, holds no reference yet
//   if (stripper->strip(shape, stripped)) { ... }
//
// What a stripped mesh holds: exactly the non-degenerate triangles (atoms) of its
// source, each with its corners' vertex records and its winding (a strip of L
// indices holds L - 2 triangles, winding alternating with the position; see
// JtTopoMesh.h), plus degenerate triangles that turn a strip where its winding
// would otherwise flip. Triangles are grouped into strips along shared edges; a
// triangle that shares no edge ends up as a strip of its own. The order of the
// triangles is not kept, face groups are: each group is stripped on its own and its
// strips keep its group number.
//
// The strips are found by vertex-cache ordering followed by greedy strip growth;
// the strip boundaries become primitive boundaries, so no joining triangles are
// spent between strips.
#pragma once

#include <vector>

#include <jtk/JtRefCounted.h>

class JtShape;
class JtTopoMesh;

class JtTriStripperEngine : public JtRefCounted {
  JT_DECLARE_TYPE(JtTriStripperEngine)
public:
  JtTriStripperEngine() = default;

  // Strips a triangle list.
  // corners: 3 * nTriangles vertex numbers, three per triangle in winding order;
  // every number must be >= 0; triangles with two equal numbers are dropped.
  // starts, indices: replaced by the strips: strip s is indices[starts[s]] ..
  // indices[starts[s + 1] - 1] over the same vertex numbers (starts has one entry
  // more than there are strips, starting at 0).
  // Returns false (outputs emptied) for a null corner list with nTriangles > 0, a
  // negative count or vertex number; true otherwise (also for no triangles).
  static bool stripTriangles(const int* corners, int nTriangles, std::vector<int>& starts,
                             std::vector<int>& indices);

  // Re-strips the triangles of source into target. target and source can be the
  // same mesh: its primitives are then replaced by the strips over the same vertex
  // records (records no strip uses stay in the pool). A different target loses its
  // primitives and gets the strips over records appended to its own pool: only the
  // records the strips use, in the order the strips first use them (none are copied
  // when the two meshes share one pool).
  // target: a tri-strip mesh. source: a tri-strip or polygon mesh.
  // Neither mesh is locked here: the caller holds the locks it needs (target
  // written, source read), or the meshes are not shared with other threads.
  // Records copied into a pool of other bindings keep what that pool's bindings
  // ask for (missing arrays are zeros, see JtVertexRecordPool::appendRecords).
  // Returns false, with target unchanged, for a null mesh, a target that is not a
  // tri-strip mesh, a source that is neither kind, or a target whose pool has
  // another number of coordinates per vertex than source's.
  virtual bool apply(JtTopoMesh* target, const JtTopoMesh* source);
};

class JtTriStripper : public JtRefCounted {
  JT_DECLARE_TYPE(JtTriStripper)
public:
  JtTriStripper() = default;

  // Makes a stripped copy of a shape: a new shape of the same class with the
  // source's node data (properties, attributes, set box) and a new tri-strip mesh
  // with its own pool of the same bindings, filled by JtTriStripperEngine::apply. The source's mesh is
  // read-locked while it is read.
  // source: can be null. result: set to the new shape (holds no reference yet) on
  // success, untouched otherwise.
  // Returns false (declines) for a null source, a shape that is neither a
  // JtTriStripSet nor a JtAggPrimSet, a shape without a mesh, or a mesh without
  // triangles.
  virtual bool strip(const JtShape* source, JtShape*& result);
};
