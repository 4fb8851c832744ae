// Topology utilities over the JT scene graph: how the library reaches the
// topological mesh behind a shape, and housekeeping walks over a subtree (own copies
// of meshes, building, dropping and measuring topology, merging vertex pools,
// unloading shapes, tessellation lines, copies that cope with unreadable B-reps).
//
//   const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
//   if (mesh != nullptr) { JtTopoMeshReadLock lock(mesh); ... }
//
//   JtNode* lines = nullptr;                        // the walk creates the group
//   NuVoUtilsTopology::generateTesselationLines(root, lines, true);
//   Jt::SharedPtr<JtNode> keep(lines);              // the caller owns it
//
// Walks: depth first, children in index order, along every instance path (a shared
// node is visited once per path). A vertex shape (tri-strip, polyline, polygon or
// point set) is acted on and not entered; every other node is entered; a null node
// does nothing. The walks take only the locks each one names: the host must not run
// them while other code edits the same meshes.
//
// Mesh-bearing kinds: shapes that are a JtVertexShape (tri-strip, polyline, polygon
// and point sets), a JtAggPrimSet (a JtPrimitiveShape) and Jt::SkinnedShape (whose
// mesh is the deformed one). Every other node has no mesh here.
//
// Every mesh handed out is borrowed: valid while the shape keeps that mesh (a
// skinned shape keeps its deformed mesh until its base mesh or bones change). Take
// a reference (Jt::SharedPtr) to keep a mesh beyond that.
#pragma once

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>

class JtNode;
class JtRenderFilter;
class JtShape;
class JtTopoMesh;
class JtVertexRecordPool;
namespace Jt {
template <class T>
class SharedPtrVec;
}

class NUVO_API NuVoUtilsTopology {
public:
  NuVoUtilsTopology() = delete;

  // The shape's constant mesh.
  // node: can be null.
  // Returns the mesh (borrowed, valid while the shape keeps its mesh), or null for
  // a null node, a node that bears no mesh, or a shape without one.
  static const JtTopoMesh* getShapeConstTopoMesh(const JtNode* node);

  // The shape's mesh, writable. Same kinds and results as getShapeConstTopoMesh.
  // node: can be null.
  // Returns the mesh (borrowed), or null.
  static JtTopoMesh* getShapeTopoMesh(const JtNode* node);

  // The mesh of a shape that has facets: getShapeTopoMesh, except that a polyline
  // set (segments, no facets) gives null.
  // node: can be null.
  // Returns the mesh (borrowed), or null.
  static JtTopoMesh* getShapeFacetsTopoMesh(const JtNode* node);

  // The mesh of the finest level of detail under node: follows child 0 down to the
  // first JtRangeLOD; its child 0 when that is a vertex shape, else that child's
  // child 0 when that is one (a part node holding the shape).
  // node: can be null.
  // Returns the mesh (borrowed), or null when a null node, a missing child or a
  // non-shape is met on the way.
  static JtTopoMesh* getTopoMeshOfLOD0(JtNode* node);

  // ---------------------------------------------------------------- walks

  // Gives every vertex shape under node a deep copy of its mesh (with its own vertex
  // pool), so that no two shapes share a mesh or pool any more. Each mesh is read
  // under its read locks while it is copied; a shape met again on another path is
  // not copied twice.
  // node: can be null.
  // @throw Jt::StdException when a copy cannot be made (the shapes copied so far
  //        keep their copies).
  static void cloneTopologyTraverse(JtNode* node);

  // Builds the topology (facets and half-edges) of the mesh of every loaded vertex
  // shape under node; shapes that are not loaded are not loaded for it.
  // node: can be null.
  static void ensureTopologyOfLoadedShpaes(JtNode* node);

  // Drops the topology of the mesh of every loaded vertex shape under node and gives
  // back the mesh's spare memory (records no primitive uses are dropped from a pool
  // that the mesh alone holds), under the write locks of pool and mesh.
  // node: can be null.
  // @throw Jt::StdException from the locks or the mesh's internals.
  static void freeTopology(JtNode* node);

  // Bytes held by the meshes (with their pools and topology) of the loaded vertex
  // shapes under node, a shape counted once per instance path; shapes that are not
  // loaded or have no mesh count 0. Summed in 64 bits.
  // node: can be null (0).
  // Returns the sum, saturated at INT_MAX.
  static int topologyMemSize(JtNode* node);

  // Merges the vertex pools of the loaded vertex shapes under node into one: the pool
  // of the first such shape becomes the target, and the pool of every later shape is
  // merged into it (JtVertexRecordPool::merge with collapsing of equal records) under
  // the target's write lock, so that its meshes use the target afterwards. Shapes the
  // filter refuses (test with path bits 1 and flags 0), and shapes whose pool already
  // is the target (a shape met again, or sharing the target's pool), are skipped.
  // node: can be null (nothing happens).
  // filter: can be null (every shape is taken).
  // @throw Jt::StdException from the locks (the target's lock is given back).
  static void mergeVertices(JtNode* node, JtRenderFilter* filter);

  // Draws the tessellation of every vertex shape with polygons under node as
  // polylines: per such shape a new polyline set, added to group, holding for each
  // primitive of the shape's mesh one polyline through all its vertices in order,
  // and, with edges, two more through the vertices at even places (0, 2, 4, ...) and
  // at odd places (1, 3, ...), the long sides of a triangle strip. Equal vertices of
  // a polyline set are shared (collocated). Shapes without polygons or mesh add
  // nothing. Reads each source mesh under its read locks and fills each new mesh
  // under its write locks.
  // node: can be null.
  // group: when null, a new group is created on the first shape drawn and stored
  //        here; it holds no reference (count 0) and the caller owns it. On an error
  //        a group created by the call is freed and group is null again.
  // @throw Jt::StdException from the locks; std::bad_alloc.
  static void generateTesselationLines(JtNode* node, JtNode*& group, bool edges);

  // A deep copy of node's subtree (Jt::clone). When the copy fails with
  // Jt::StdException (a part whose stored JT B-rep cannot be read), the parts in the
  // source subtree whose B-rep cannot be read lose it (OrbPartNode::setBrep(null):
  // the source is changed, and saving it no longer writes those B-reps), and the
  // subtree is copied once more.
  // node: must not be null.
  // Returns the copy, holding no reference (count 0; the caller takes the first).
  // @throw Jt::StdException when the second copy fails too.
  static JtNode* handleClone(JtNode* node);

  // Unloads every non-null shape of the list (unloadSingleShape), after the
  // toolkit's residency requests waiting have been carried out.
  static void unloadShapes(RWClassicTValOrderedVector<JtShape*> const& shapes);
  static void unloadShapesJtVec(Jt::SharedPtrVec<JtShape>& shapes);

  // Unloads one shape: its box, area and vertex counts are read first (so that the
  // shape keeps them), then the shape gives back the data it can read again from its
  // file (a shape built in memory keeps its data), is marked with the unload state
  // flag (128) and its one-level-loaded flag is cleared.
  // shape: must not be null.
  static void unloadSingleShape(JtShape* shape);

private:
  static void mergeVerticesToPool(JtNode* node, JtRenderFilter* filter, JtVertexRecordPool*& target);
  static void addPrimitiveTesselationLines(JtTopoMesh* source, int primitive, JtTopoMesh* target, bool edges);
  static void cleanFailedClonedNode(JtNode* node);
};
