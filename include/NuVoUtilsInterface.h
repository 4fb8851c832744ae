// The library's procedural front door: free functions that a host calls one at a
// time on its own thread.
//
//   NuVoUtilsInterface::JtInitialize();
//   if (JtPartition* part = NuVoUtilsInterface::OpenJt("/data/model.jt")) {
//     std::vector<JtPartition*> parts;
//     NuVoUtilsInterface::ListPartitions(part, parts);
//     ...
//     NuVoUtilsInterface::unref(part);
//   }
//   NuVoUtilsInterface::JtRelease();
//
// Calling order expected of a host:
//   1. JtInitialize before any other call: the library's JT containers allocate
//      through the toolkit's platform allocator, so nearly every operation needs the
//      started toolkit (memUsage alone tests for it).
//   2. OpenJt, the listing and query functions and the algorithms, in any order,
//      one at a time.
//   3. unref for every object handed over with a reference and for every ref the
//      host made.
//   4. JtRelease last; the library never calls it.
//
// Ownership words: "holds one reference" means the caller releases it once with
// unref; "borrowed" means no reference was taken for the caller and the pointer is
// valid only while its owner keeps the object.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <rw/RWClassicCString.h>
#include <suite/LmVec3.h>

class JtNode;
class JtPartition;
class JtShape;
class JtVertexShape;
namespace Jt {
template <class T>
class SharedPtrVec;
}

namespace NuVoUtilsInterface {

// ---------------------------------------------------------------- toolkit start and stop

// Starts the JT toolkit (JtLib::init and nothing else). A second call while started
// is harmless.
NUVO_API void JtInitialize();

// Stops the JT toolkit (JtLib::fini and nothing else). Objects still referenced
// must not be used afterwards except to be released.
NUVO_API void JtRelease();

// ---------------------------------------------------------------- JT files and partitions

// Opens the JT file at path into a partition, with the partitions nested in it.
// path: file path, UTF-8; can be null (gives null).
// Returns the partition, holding one reference (release with unref), or null when
// anything fails: a missing, unreadable or non-JT file, a storage location that
// cannot be made, or an error while the nested partitions are opened (no
// reference is left behind then). A nested partition that merely fails to open
// does not fail the call.
// Writes the toolkit's process-wide JtPartition::_autoLoadShapes (set false,
// never restored, also when the open fails), so shape data is read on first use in
// every partition the process opens afterwards. Files may be opened on several
// threads at once.
NUVO_API JtPartition* OpenJt(char const* path);

// ListPartitionsRecursive with partition as the root.
NUVO_API void ListPartitions(JtPartition* partition, std::vector<JtPartition*>& list);

// Appends to list the partitions found under root, depth first in child order. A
// partition found is listed and not entered (partitions nested in it are not
// listed); every other child is searched completely before the next child. The root
// itself is never listed, and list is not cleared: entries go behind what it held.
// A partition reached along several paths is listed once per path.
// root: can be null (nothing is appended).
// list: receives borrowed pointers (no reference is taken).
NUVO_API void ListPartitionsRecursive(JtNode* root, std::vector<JtPartition*>& list);

// The partition's name property (key Jt::jtPropName) when it is a string atom, as
// UTF-8 of any length and script; "Undefined" when there is no such property, when
// its value is not a string atom, or for a null partition.
// @throw Jt::StdException code 5, expression "_sIter.valid()", when the name atom
//        holds no string.
NUVO_API RWClassicCString partitionName(JtPartition* partition);

// ---------------------------------------------------------------- reference counts

// One atomic increment of the object's count. The object must be live; null does
// nothing. Safe from any thread.
NUVO_API void ref(JtNode const* node);
NUVO_API void ref(JtPartition const* partition);
NUVO_API void ref(JtShape const* shape);

// Releases one reference: the object's release hook, an atomic decrement, and the
// object's deletion when that was the last reference (the pointer dangles then).
// The object must be live; null does nothing. Safe from any thread.
NUVO_API void unref(JtNode const* node);
NUVO_API void unref(JtPartition const* partition);
NUVO_API void unref(JtShape const* shape);

// ---------------------------------------------------------------- toolkit memory

// Bytes in use, as counted by the toolkit's platform allocator (the JT containers'
// capacity), saturated at INT_MAX; -1 when the toolkit is not started.
NUVO_API int memUsage();

// Writes the version of the JT toolkit the library is built for: 8, 3, 1, 10.
NUVO_API void getNubrixVersion(int& major, int& minor, int& patch, int& build);

// Asks the toolkit to give back its scratch and pooled buffers. Needs the started
// toolkit.
NUVO_API void shrinkNUBuffers();

// Releases and empties the library's reusable-data slot (one counted reference to a
// JT object, released at the latest when the library is unloaded). Harmless at any
// time, also twice.
// Not reentrant: changes the process-wide slot.
NUVO_API void cleanupReusedData();

// ---------------------------------------------------------------- shape approximation arrays
//
// Flat copies of a shape's constant topological mesh (the mesh is read without a
// lock: the caller must not run these while the same mesh is being edited).
//   n        strip kinds: the number of non-degenerate triangles; other kinds: the
//            number of primitives
//   starts   strip kinds: position in indices of the first index of each
//            non-degenerate triangle; other kinds: start of each primitive
//   indices  vertex numbers (0-based) into vertices
//   vertices the mesh's vertex positions, shape coordinates, in the mesh's order
//   normals  the mesh's vertex normals (unit vectors), one per vertex
// Strip kinds are tri-strip sets, aggregate primitive sets and skinned shapes; a
// strip of L indices holds L - 2 triangles at positions start .. start + L - 3, the
// triangle at position j made of the indices at j, j + 1, j + 2, degenerate when two
// of its vertex numbers are equal. Polyline, polygon and point sets are primitive
// kinds. A shape without a mesh (or a null shape) leaves every output untouched, n
// included: set n to 0 before the call. The arrays are owned by the caller, who
// passes them empty. Array growth errors (std::bad_alloc, std::length_error) and
// the toolkit's refusal to hand out the mesh's arrays (Jt::StdException) reach the
// caller.

// The full arrays. Strip kinds append to starts; other kinds resize it to n. When
// n > 0, indices becomes the mesh's whole index list (unchanged, degenerate
// triangles included), vertices the positions and, when withNormals, normals the
// normals (zero vectors when the mesh has none); when n is 0 they are untouched.
// shape: can be null.
NUVO_API void GetShapeApxFromTopoMesh(JtVertexShape const* shape, int& n, std::vector<int>& starts,
                                      std::vector<int>& indices, std::vector<LmVec3F>& vertices,
                                      std::vector<LmVec3F>& normals, bool withNormals);

// GetShapeApxFromTopoMesh without normals, for any shape kind.
// shape: can be null.
NUVO_API void GetShapeApx(JtShape const* shape, int& n, std::vector<int>& starts, std::vector<int>& indices,
                          std::vector<LmVec3F>& vertices);

// GetShapeApx of a polyline set, plus the segments: one entry appended to
// segmentStarts per segment, the position in indices of its first index (the
// segment joins the indices at that position and the next). A polyline of fewer than
// two indices has no segment. Nothing is appended when n is 0 or there is no mesh.
// shape: can be null; meant for polyline sets (the kind is not tested).
NUVO_API void GetPolylineShapeApx(JtShape const* shape, int& n, std::vector<int>& starts,
                                  std::vector<int>& indices, std::vector<LmVec3F>& vertices,
                                  std::vector<int>& segmentStarts);

// The arrays with a rebuilt triangle list for strip kinds: indices receives three
// vertex numbers per non-degenerate triangle, all wound like the strip's first
// triangle (an odd position's first two corners swapped), triangle k at positions
// 3k .. 3k + 2, and starts receives 0, 3, 6, ...; both are appended to. Other kinds
// as GetShapeApxFromTopoMesh. When n > 0, vertices and (withNormals) normals as
// there.
// shape: can be null.
NUVO_API void getValidShapeApxFromTopoMesh(JtShape const* shape, int& n, std::vector<int>& starts,
                                           std::vector<int>& indices, std::vector<LmVec3F>& vertices,
                                           std::vector<LmVec3F>& normals, bool withNormals);

// The mesh's vertex count and its packed positions (x, y, z floats per vertex,
// shape coordinates).
// shape: can be null.
// positions: borrowed, valid while the shape keeps that mesh and the mesh is not
// changed.
// Returns false (nothing written) for a null shape, a shape without a mesh, or a
// mesh whose records do not carry exactly three coordinates.
NUVO_API bool GetShapeVertices(JtShape const* shape, int& count, float const*& positions);

// Vertex i of the shape's mesh, shape coordinates.
// Returns false (v untouched) when GetShapeVertices fails or i is outside
// 0 .. count - 1.
NUVO_API bool GetShapeVertexAtIndex(JtShape const* shape, int i, LmVec3F& v);

// n as GetShapeApxFromTopoMesh counts it, and the mesh's vertex count when n >= 1
// (0 otherwise). Nothing is written for a null shape or a shape without a mesh.
NUVO_API void countShapeVerticesAndStrips(JtVertexShape const* shape, int& n, int& vertexCount);

// An upper bound on the triangles of all the shapes (every kind): the sum over the
// primitives of every mesh of max(0, L - 2), L the primitive's index count, which
// counts every triangle position of a tri-strip mesh, degenerate ones included.
// Null entries and shapes without a mesh add 0; an empty list gives 0.
NUVO_API long getUpperBoundForNumOfTriStrips(Jt::SharedPtrVec<JtShape> const& shapes);

}  // namespace NuVoUtilsInterface

// ==================================================================== collision
// Collision queries over groups of shapes (bounding-box hierarchies), exact shape
// intersection and box disjointness. Every coordinate is taken in the shapes' own
// frames: no instance transform is applied.
//
//   std::vector<NuVoUtilsInterface::NuShapeItem> a = {{shape1, 0}, {shape2, 0}};
//   NuVoUtilsShapesBBHier* ha = NuVoUtilsInterface::CreateBBHier(a);
//   NuVoUtilsShapesBBHier* hb = NuVoUtilsInterface::CreateBBHier(b);
//   bool touch = NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb);  // as often as needed
//   NuVoUtilsInterface::DeleteBBHier(hb);
//   NuVoUtilsInterface::DeleteBBHier(ha);

class NuVoUtilsShapesBBHier;

namespace NuVoUtilsInterface {

// One shape of a hierarchy's group. The second field is carried along and never read.
class NuShapeItem {
public:
  JtShape const* shape;
  unsigned int data;
};

// A hierarchy over the triangles of all the items' shapes, merged into one new
// tri-strip shape. The shapes' meshes are read now and held: a shape may go away or
// be given another mesh afterwards without affecting the hierarchy, while new
// coordinates written into a held mesh (NuVoUtilsReplaceShapeVertices, a mesh
// transform) renew the hierarchy before its next comparison.
// items: null shapes and shapes without triangles add nothing; an empty list gives a
// hierarchy without triangles, which collides with nothing.
// Returns a new object owned by the caller (free it with DeleteBBHier).
// @throw std::bad_alloc, or Jt::StdException from the hierarchy build; nothing is
//        left allocated then.
NUVO_API NuVoUtilsShapesBBHier* CreateBBHier(std::vector<NuShapeItem> const& items);

// Frees a hierarchy made by CreateBBHier. p: can be null (nothing happens).
NUVO_API void DeleteBBHier(NuVoUtilsShapesBBHier* p);

// True when some triangle of a touches some triangle of b, within a tolerance of
// 1e-6 of the size (plus distance from the origin) of the two groups' boxes.
// Triangles that only overlap inside one common plane do not count as touching.
// The hierarchy with more triangles (b on a tie) runs the comparison and keeps both
// sides' triangles cached for the next call, so repeating a comparison is cheap.
// a, b: can be null (false). One object must not take part in two comparisons at
// the same time.
// @throw Jt::StdException from the build that renews a hierarchy whose meshes
//        changed (the hierarchy then stays as it was).
NUVO_API bool CheckCollisionByBBHier(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b);

// Rebuilds the shape's own hierarchy in place with the toolkit's current default
// build kind, unless its last build was of kind 2. shape: can be null; a shape that
// has no hierarchy is left alone.
NUVO_API void BuildSlowShapeBBHier(JtShape const* shape);

// True when some triangle of a shares a point with some triangle of b (the toolkit's
// exact test, identity placements). a, b: can be null (false).
NUVO_API bool CheckIntersection(JtShape const* a, JtShape const* b);

// True when the two boxes (bBox with path bit vector 1) do not meet. Boxes that only
// touch meet; an empty box (or one with a NaN) meets nothing. Null arguments give
// true.
NUVO_API bool IsDisjoint(JtPartition* x, JtPartition* y);
NUVO_API bool IsDisjoint(JtNode const* x, JtNode const* y);
NUVO_API bool IsDisjoint(JtShape const* x, JtShape const* y);

}  // namespace NuVoUtilsInterface
// ==================================================================== end of collision

// ==================================================================== shape and node queries
// Questions about single nodes and shapes (colours, boxes, the shapes under levels of
// detail, instance paths, the transform from an ancestor to a shape, the planar-box
// point test) and a few small edits (a transform matrix, a vertex pool's dynamic
// state, surplus light sets).
//
//   JtFixedVec<float, 4> rgba;
//   if (NuVoUtilsInterface::computeShapeColor(shape, rgba)) { ... }
//
//   JtPath path;
//   path.append(const_cast<JtShape*>(shape));
//   JtVec<uint64_t> instances;
//   NuVoUtilsInterface::buildAllPathsToRoot(shape, path, instances, nullptr);
//   for (unsigned i = 0; i < instances.length(); ++i) {
//     LmTran3D x;  // shape to root, JT element order (row vectors, translation in 12-14)
//     NuVoUtilsInterface::computeShapeRelLoc(shape, root, instances[i], x);
//   }
//
// Colours are red, green, blue (and alpha), each 0 to 1; where a source has no alpha
// it is 1. Boxes and transforms are in the shapes' own coordinates unless said.

#include <cstdint>
#include <cstring>
#include <set>

#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <suite/LmPlane.h>
#include <suite/LmTran3.h>

class JtPath;
class JtPrimData;
class JtTriIter;
class JtXform;
namespace Jt {
class SkinnedShape;
}

namespace NuVoUtilsInterface {

// The order of the distinct-colour set: lexicographic over the three components,
// each compared by the IEEE-754 total order of its bits (-NaN < -inf < ... < -0 <
// +0 < ... < +inf < +NaN). It agrees with < on ordinary values and stays a strict
// weak order when colours hold NaNs (each NaN bit pattern, and each zero sign, is a
// colour of its own).
struct NuColorOrder {
  static int32_t key(float f) {
    int32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b < 0 ? b ^ 0x7fffffff : b;  // negative values: larger magnitude, smaller key
  }
  bool operator()(const JtFixedVec<float, 3>& a, const JtFixedVec<float, 3>& b) const {
    for (int i = 0; i < 3; ++i) {
      const int32_t x = key(a[i]), y = key(b[i]);
      if (x != y) return x < y;
    }
    return false;
  }
};
using NuColorSet = std::set<JtFixedVec<float, 3>, NuColorOrder>;

// ---------------------------------------------------------------- colours

// The first colour of the primitive data: the first of its RGB colour source (alpha
// 1), or else the first of its RGBA source. The source read is restarted first.
// data: must not be null.
// Returns false (c untouched) when the data has neither source, or the source that
// is read holds no colour.
NUVO_API bool computeJtPrimDataColor(JtPrimData const* data, JtFixedVec<float, 4>& c);

// The diffuse colour of the node's first material attribute (a mixed accumulated
// material is resolved first).
// node: must not be null.
// Returns false (c untouched) when the node has no material.
NUVO_API bool computeNodeColor(JtNode* node, JtFixedVec<float, 4>& c);

// The shape's colour, after its data is brought up to date: for a vertex shape with
// colour bindings, the first colour of the first primitive whose data has one; for an
// aggregate primitive set, the colour of the first vertex record of its first
// triangle (alpha 1).
// shape: must not be null.
// Returns false (c untouched) for other kinds, a vertex shape without colour
// bindings or colours, and an aggregate set without triangles or whose records carry
// no colours.
NUVO_API bool computeShapeColor(JtShape const* shape, JtFixedVec<float, 4>& c);

// The colour of one atom of the shape: for a vertex shape, the colour of the first
// vertex record of the atom's facet (alpha 1), read under the read locks of mesh and
// pool; an aggregate primitive set answers as computeShapeColor.
// shape: must not be null.
// atom: atom number of the shape's mesh (its non-degenerate triangles in strip order).
// Returns false (c untouched) for other kinds, a shape without a mesh, records that
// carry no colours, and an atom that has no facet (out of range, or an atom of lines
// or points).
// @throw Jt::StdException from the mesh locks.
NUVO_API bool computeShapeVertexColor(JtShape const* shape, int atom, JtFixedVec<float, 4>& c);

// Adds the colour of every vertex record of the shape's mesh to colors, read under
// the read locks of mesh and pool; colors keeps each colour once (bitwise: see
// NuColorOrder) and is not cleared.
// shape: must not be null.
// Returns false (colors untouched) for a shape that is not a vertex shape, has no
// mesh, or whose records carry no colours.
// @throw Jt::StdException from the locks or the pool's internals; std::bad_alloc.
NUVO_API bool computeShapeVertexAllColors(JtShape const* shape, NuColorSet& colors);

// ---------------------------------------------------------------- boxes, levels of detail, paths

// The shape's box (JtNode::bBox with path bits 1, shape coordinates); for a loaded
// shape whose vertex pool is dynamic, the pool's own box instead. An empty box gives
// min 3.4e38 and max -3.4e38.
// shape: must not be null.
// Returns true.
NUVO_API bool getShapeBBox(JtShape const* shape, float& xMin, float& xMax, float& yMin, float& yMax,
                           float& zMin, float& zMax);

// Appends to shapes the shapes of every level of every level-of-detail node in
// node's subtree (node included), each holding a reference: a level that is a shape,
// and the shapes directly under a level that is a group. LOD nodes come in depth-first
// order along every instance path (a shared LOD node once per path), the levels of
// one LOD in order. shapes is not cleared.
// node: can be null (nothing is appended).
NUVO_API void getLODShapes(JtNode* node, Jt::SharedPtrVec<JtShape>& shapes);

// Appends to bits the path bit vector of every instance path from node up to a root
// (JtPath::getPathBitVec, root first), depth first over the parents in index order.
// Where a node with several parents has preferredParent among them, only the way
// through it is followed.
// node: can be null (nothing happens).
// path: must hold node as its last entry; parents are pushed and popped on it, and it
//       is left as it was given.
// preferredParent: can be null (every parent is followed).
NUVO_API void buildAllPathsToRoot(JtNode const* node, JtPath& path, JtVec<uint64_t>& bits,
                                  JtNode const* preferredParent);

// The transform from the shape's coordinates to the ancestor's, along the instance
// path named by pathBits: the product of the transforms of the nodes below the
// ancestor down to the shape (the ancestor's own transform not included), copied
// element by element in JT order (row vectors, p_A = p_S . X, translation in
// elements 12 to 14).
// shape, ancestor: must not be null.
// pathBits: path bit vector of the shape's instance (1: through every first parent).
// Returns false (out untouched) when the ancestor is not on that path.
NUVO_API bool computeShapeRelLoc(JtShape const* shape, JtNode const* ancestor, unsigned long long pathBits,
                                 LmTran3D& out);
NUVO_API bool computeShapeRelLoc(JtShape const* shape, JtNode const* ancestor, unsigned long long pathBits,
                                 LmTran3F& out);

// True when the shape is a point set. shape: must not be null.
NUVO_API bool isPointShape(JtShape const* shape);

// ---------------------------------------------------------------- small edits

// Sets the transform's matrix (row vectors, translation in elements 12 to 14); a
// matrix the toolkit refuses (an infinite or NaN element) sets the identity instead.
// xform: must not be null.
NUVO_API void setMatrix(JtXform* xform, JtSquareMatrix<float, 4> const& m);

// Turns the dynamic state of the shape's vertex pool on or off, under the write locks
// of pool and mesh (pool first). Turning it on enlarges the shape's box by twice its
// diagonal on every side and makes that the box of both pool and shape (an empty box
// stays empty), so the records may move within it without the boxes changing;
// turning it off hands the mesh's arrays back to the toolkit, which drops the pool's
// set box (the shape keeps its box).
// shape: can be null.
// Returns false for a null shape, one that is not a vertex shape or has no mesh;
// true otherwise (at once when the pool is already in the state asked for).
// @throw Jt::StdException from the locks or the mesh's internals.
NUVO_API bool setShapeVertexPoolDynamic(JtShape* shape, bool dynamic);

// On a node with more than 20 attributes, removes every light-set attribute (of
// exactly that kind, not a subclass) but the last one; other attributes and nodes
// with 20 or fewer are left alone.
// node: must not be null.
NUVO_API void cleanupUnusedAttributes(JtNode* node);

// A triangle iterator over the skinned shape's deformed mesh. The iterator holds a
// reference to that mesh, so it stays valid after the shape changes or goes away.
// shape: must not be null.
// Returns a new iterator (count 0; the caller deletes it), or null when the shape has
// no mesh or the iterator cannot be allocated.
NUVO_API JtTriIter* skinnedShapeDeformedTriIter(Jt::SkinnedShape* shape);

// ---------------------------------------------------------------- planar-box point test

// Whether point lies on a planar shape: on the plane (|d| <= (|d| + 2) 1e-6 / 2, d
// the plane's signed distance of the point), and inside the box, seen in a frame
// that has its origin at the point and its z axis along the plane normal, of the
// shape's facets projected onto the plane; with tolerance above 1e-6 the box is
// first enlarged by it on every side. A shape without facets (a polyline set, or a
// shape without a mesh) answers with the on-plane test alone. Reads the mesh under
// the read locks of pool and mesh, and builds its topology if needed.
// point, plane: shape coordinates.
// shape: must not be null.
// tolerance: length, shape units.
// Returns false for a point off the plane and for a plane whose normal is zero.
// @throw Jt::StdException from the locks.
NUVO_API bool isPointInShapePlanarBBox(LmVec3D point, JtShape const* shape, LmPlaneD const& plane,
                                       double tolerance);

}  // namespace NuVoUtilsInterface
// ==================================================================== end of shape and node queries

// ==================================================================== polygon-offset drawing
// A host that draws lines or highlights over a shaded tri-strip shape switches the
// shape into polygon-offset drawing: its filled triangles are then drawn pushed back
// in depth (OpenGL polygon offset, units 0.5, factor 0), so what lies on the surface
// is not hidden. See NuVoUtilsTriStripImpl.h.
//
//   NuVoUtilsInterface::setPolygonOffset(shape, true);
//   ... draw ...
//   NuVoUtilsInterface::setPolygonOffset(shape, false);

namespace NuVoUtilsInterface {

// Switches a tri-strip shape into polygon-offset drawing (on: a new
// NuVoUtilsTriStripImpl over the shape's strips, offset units 0.5 and factor 0, and
// the property "GraJtPolygonOffset" with a null pointer value) or back (off: a plain
// JtTriStripSetImpl over the same strips, the property removed). Each call installs
// a new implementation; the strips (the mesh) stay the shape's.
// shape: can be null; a tri-strip shape (JtTriStripSet or a subclass). Its
//        implementation is loaded first when it has none (reading its data).
// Returns false, nothing changed, for a null shape, another kind of shape, or an
// implementation that is not a tri-strip one; true otherwise.
// Not reentrant: the host must not draw the shape while it is switched.
// @throw Jt::StdException (function text "class Jt::SharedPtr<class JtShapeImpl>
//        __thiscall JtShape::ensureImpl<class JtShapeImpl>(void) const", expression
//        "pThis->loadImpl(JtTrue)") when the shape's data cannot be read.
NUVO_API bool setPolygonOffset(JtShape* shape, bool on);

}  // namespace NuVoUtilsInterface
// ==================================================================== end of polygon-offset drawing
