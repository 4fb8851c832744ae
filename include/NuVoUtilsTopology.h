// Topology utilities over the JT scene graph: how the library reaches the
// topological mesh behind a shape.
//
//   const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
//   if (mesh != nullptr) { JtTopoMeshReadLock lock(mesh); ... }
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

class JtNode;
class JtTopoMesh;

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
};
