// Topological meshes: primitives (lists of vertex record numbers) over a vertex
// record pool, with a half-edge topology built on demand.
//
// Kinds: JtTriStripTopoMesh (each primitive a triangle strip), JtPolygonTopoMesh
// (each primitive one polygon), JtLineStripTopoMesh (polylines), JtPointTopoMesh.
//
// Tri-strip rules (shared by every consumer): a strip of L indices holds L - 2
// triangles, at positions 0 .. L - 3, triangle at position j made of the indices at
// j, j + 1, j + 2. A triangle with two equal vertex numbers is degenerate. Winding
// alternates with the position, degenerate positions included: at an even position
// the facet's corners are (a, b, c), at an odd one (b, a, c), so every facet has
// the winding of the strip's first triangle. The atoms of a tri-strip mesh are its
// non-degenerate triangles, numbered in strip order over all strips; its facets are
// the same triangles. A polygon primitive of n vertices is a fan of n - 2 triangles
// (0, j, j + 1); its non-degenerate triangles are the atoms and facets. Line-strip
// atoms are the segments of the polylines and point atoms the points; neither has
// facets.
//
// Handles: three 32-bit integers, invalid when any of them is -1 (the default).
//   JtFacetHdl  (primitive, triangle position in it, atom number)
//   JtHEdgeHdl  (primitive, triangle position, corner k 0..2): corner k to k + 1
//   JtVtxHdl    (record number, 0, 0): one handle per vertex record
//
// Locks: re-entrant reader/writer lock; the pool's lock is taken first (see
// JtVertexRecordPool.h). Topology is built on first use (or by ensureTopology) and
// dropped by every edit; building it from several readers at once is safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRWLockable.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtVertexRecordPool.h>

namespace pfs { class MeshSeams; }

struct JtFacetHdl {
  int32_t _prim = -1, _pos = -1, _atom = -1;
  JtFacetHdl() = default;
  JtFacetHdl(int32_t p, int32_t pos, int32_t atom) : _prim(p), _pos(pos), _atom(atom) {}
  bool isValid() const { return _prim != -1 && _pos != -1 && _atom != -1; }
  friend bool operator==(const JtFacetHdl& a, const JtFacetHdl& b) {
    return a._prim == b._prim && a._pos == b._pos && a._atom == b._atom;
  }
  friend bool operator!=(const JtFacetHdl& a, const JtFacetHdl& b) { return !(a == b); }
};

struct JtHEdgeHdl {
  int32_t _prim = -1, _pos = -1, _k = -1;
  JtHEdgeHdl() = default;
  JtHEdgeHdl(int32_t p, int32_t pos, int32_t k) : _prim(p), _pos(pos), _k(k) {}
  bool isValid() const { return _prim != -1 && _pos != -1 && _k != -1; }
  friend bool operator==(const JtHEdgeHdl& a, const JtHEdgeHdl& b) {
    return a._prim == b._prim && a._pos == b._pos && a._k == b._k;
  }
  friend bool operator!=(const JtHEdgeHdl& a, const JtHEdgeHdl& b) { return !(a == b); }
};

struct JtVtxHdl {
  int32_t _rec = -1, _a = -1, _b = -1;
  JtVtxHdl() = default;
  explicit JtVtxHdl(int32_t rec) : _rec(rec), _a(0), _b(0) {}
  bool isValid() const { return _rec != -1 && _a != -1 && _b != -1; }
  int32_t record() const { return _rec; }
  friend bool operator==(const JtVtxHdl& a, const JtVtxHdl& b) {
    return a._rec == b._rec && a._a == b._a && a._b == b._b;
  }
  friend bool operator!=(const JtVtxHdl& a, const JtVtxHdl& b) { return !(a == b); }
};

// Read-only and writable views of a mesh's arrays (the positions, normals and
// colours are the pool's). The default constructor clears every field.
struct JtTopoMeshConstInternals {
  int numVertices = 0;
  int coordsPerVertex = 0;
  const float* coords = nullptr;   // numVertices * coordsPerVertex
  const float* normals = nullptr;  // numVertices * 3, or null
  const float* colors = nullptr;   // numVertices * 3, or null
  int numPrimitives = 0;
  int numIndices = 0;
  const int* indices = nullptr;
  const int* primStarts = nullptr;       // numPrimitives + 1 entries
  int numFaceGroups = 0;
  const int* faceGroupStarts = nullptr;  // first atom of each group, numFaceGroups + 1 entries
};
struct JtTopoMeshInternals {
  int numVertices = 0;
  int coordsPerVertex = 0;
  float* coords = nullptr;
  float* normals = nullptr;
  float* colors = nullptr;
  int numPrimitives = 0;
  int numIndices = 0;
  int* indices = nullptr;
  int* primStarts = nullptr;
  int numFaceGroups = 0;
  int* faceGroupStarts = nullptr;
};

class JtTopoMesh : public JtRefCounted, public Jt::RWLockable {
  JT_DECLARE_TYPE(JtTopoMesh)
public:
  enum Kind { kTriStrip, kPolygon, kLineStrip, kPoint };

  ~JtTopoMesh() override;
  virtual Kind kind() const = 0;

  // Lock calls record the mesh as held by the calling thread (lock-order check).
  void lockRead(bool lock) const;
  void lockWrite(bool lock) const;

  // ---- pool and bindings ----
  JtVertexRecordPool* vertexRecordPool() const { return pool_.get(); }
  // Shares another pool. False (nothing changed) for null, or when the mesh's
  // indices would point past the new pool's records.
  bool setVtxRecPool(JtVertexRecordPool* pool);
  uint64_t bindings() const { return pool_->bindings(); }
  bool setBindings(uint64_t b) { return pool_->setBindings(b); }

  // ---- counts ----
  int numVertices() const { return pool_->numVertices(); }
  int numPrimitives() const { return static_cast<int>(starts_.size()) - 1; }
  int numIndices() const { return static_cast<int>(indices_.size()); }
  int primitiveLength(int p) const;
  const int* primitiveIndices(int p) const;
  // The face group primitive p was added to (0 for a bad p).
  int primitiveFaceGroup(int p) const;
  // Atoms: non-degenerate triangles (tri strip, polygon), segments, points.
  virtual int numAtoms() const;

  // ---- building ----
  // Appends n new vertex records (positions, normals, colours, texture set 0 as the
  // bindings ask; null arrays give zeros) and one primitive over them, in face group
  // `group`. False (nothing changed) for n < 0 or a null xyz with n > 0.
  bool addPrimitive(int group, int n, const float* xyz, const float* normals = nullptr,
                    const float* colors = nullptr, const float* tex0 = nullptr, const void* aux = nullptr,
                    bool weld = false);
  // Appends nPrims primitives: primitive p is indices[starts[p]] .. indices[starts[p+1]-1]
  // (starts has nPrims + 1 entries, starts[0] is usually 0). The index list numbers a
  // vertex list of (largest index + 1) records in xyz / normals / colours /
  // texSets[0], which are appended to the pool. False (nothing changed) when starts
  // do not rise, an index is negative, or arrays are missing.
  bool addPrimitives(int group, int nPrims, const int* starts, const int* indices, const float* xyz,
                     const float* normals = nullptr, const float* colors = nullptr,
                     const float* const* texSets = nullptr, const void* aux = nullptr, bool weld = false);
  // The same for data from outside (files): the vertex list has nVertices records,
  // and an index outside 0 .. nVertices - 1 refuses the whole call (false).
  bool addPrimitivesChecked(int group, int nPrims, const int* starts, const int* indices, int nVertices,
                            const float* xyz, const float* normals = nullptr, const float* colors = nullptr,
                            const float* tex0 = nullptr);
  // Appends primitives over records already in the pool (indices are record numbers).
  // False when an index is outside the pool.
  bool addIndexedPrimitives(int group, int nPrims, const int* starts, const int* indices);
  // Copies atoms firstAtom .. firstAtom + nAtoms - 1 of src as one triangle
  // primitive each (corners in facet order). Records are shared when src uses this
  // mesh's pool, copied otherwise. False when the range is outside src's atoms.
  bool addPrimitives(int group, const JtTopoMesh* src, int firstAtom, int nAtoms);
  // One primitive over existing records.
  bool createPrimitive(int group, const JtVtxHdl* v, int n);
  // A handle that names only the record.
  void makeWeak(JtVtxHdl& v) const {
    if (v._rec != -1) v._a = v._b = 0;
  }
  // Positions of primitive p's vertices (replacing positions' contents).
  bool getPrimitive(int p, JtVec<JtFixedVec<float, 3>>& positions) const;
  // Removes every primitive (the pool keeps its records).
  void clearPrimitives();

  // ---- face groups ----
  // Every mesh with primitives has at least one group. A primitive's group is the one
  // it was added with, but never lower than the group of the primitive before it, so
  // a group's atoms are contiguous.
  int numFaceGroups() const;
  bool atomToFaceGroup(int atom, int& group) const;

  // ---- topology ----
  // Builds facets and half-edges; true (also when there is nothing to build).
  bool ensureTopology() const;
  // Drops the facets and half-edges (rebuilt on demand); the mesh's content, and so
  // its content stamp, stay as they are.
  void invalidateTopology();
  bool hasTopology() const { return topo_.load(std::memory_order_acquire) != nullptr; }
  int numFacets() const;
  JtFacetHdl firstFacetOnPrim(int prim) const;
  JtFacetHdl nextFacetOnPrim(const JtFacetHdl& f) const;
  JtFacetHdl atomToFacet(int atom) const;
  int facetToAtom(const JtFacetHdl& f) const;
  JtHEdgeHdl halfedge(const JtFacetHdl& f, int k) const;
  JtHEdgeHdl nextHEdge(const JtHEdgeHdl& h) const;
  // The half-edge of the neighbouring facet that runs the other way between the same
  // two records; invalid on a border (no such half-edge, or more than one).
  JtHEdgeHdl oppositeHEdge(const JtHEdgeHdl& h) const;
  bool isBorder(const JtHEdgeHdl& h) const { return !oppositeHEdge(h).isValid(); }
  JtFacetHdl facet(const JtHEdgeHdl& h) const;
  JtVtxHdl sourceVtx(const JtHEdgeHdl& h) const;
  JtVtxHdl targetVtx(const JtHEdgeHdl& h) const;
  JtVtxHdl vertex(const JtFacetHdl& f, int k) const;
  // xyz: 3 floats (missing coordinates 0); colour, normal: 3 floats; null skips.
  bool getVertexRecord(const JtVtxHdl& v, float* xyz, float* color = nullptr, float* normal = nullptr) const;

  // ---- triangles, without the topology ----
  // The non-degenerate triangles of a tri-strip or polygon mesh (its atoms and
  // facets, numbered alike), found from the primitives alone: a table of 4 bytes per
  // triangle, made on first use and dropped by every edit; no half-edges are built.
  // Other kinds have none.
  int numTriangles() const;
  // Record numbers of triangle t's corners in facet order; false (rec untouched)
  // for t out of range.
  bool triangleRecords(int t, int rec[3]) const;
  // Positions of triangle t's corners in facet order, x y z per corner (missing
  // coordinates 0, and all three 0 for a record the pool lacks); false (xyz
  // untouched) for t out of range.
  bool trianglePositions(int t, float xyz[9]) const;
  // The boxes of triangles first .. first + n - 1 (each the box of its three corner
  // positions as trianglePositions gives them); false (nothing written) for a range
  // outside the triangles.
  bool triangleBoxes(int first, int n, JtBox3<float>* out) const;

  // ---- whole-mesh operations ----
  // A copy of the primitives (count 0); deep: with its own copy of the pool,
  // otherwise sharing the pool. Null when the copy cannot be made.
  JtTopoMesh* clone(bool deep) const;
  // A new mesh of the same kind, bindings and coordinates per vertex, with no
  // primitives and a new empty pool (count 0).
  JtTopoMesh* emptyCopy() const;
  // Applies p' = p . m to the positions of the records the mesh uses, and the
  // inverse transpose of m's 3 x 3 block to their normals (renormalised). Records
  // of 2 or 3 coordinates are taken as (x, y, 0, 1) or (x, y, z, 1) and divided by
  // the resulting w (a record whose w comes out 0 is left unchanged); records of 4
  // coordinates are multiplied as they are, without a divide. True.
  bool transform(const JtSquareMatrix<float, 4>& m);
  // clone(true) followed by transform(m), in one pass over the records: a copy with
  // its own pool (count 0), or null when it cannot be made.
  JtTopoMesh* _cloneTransformed(const JtSquareMatrix<float, 4>& m) const;
  // The box of the positions the mesh's indices use (the empty box without any).
  JtBox3<float> bbox() const;
  // Points every index at the first record with the same position, normal and colour.
  bool collocate();
  // Gives back spare capacity; when this mesh is the only mesh using its pool, records
  // it does not use are dropped and the indices renumbered.
  bool shrink();
  std::size_t _memSize(bool withPool) const;

  // A stamp of the primitives' state: every edit of the primitives, face groups or
  // the pool chosen (every call that drops the topology) gives a new value that no
  // mesh or pool had before; a copy keeps the stamp of the mesh it copies. With the
  // pool's contentVersion it tells whether a mesh holds the data it held when both
  // stamps were taken.
  uint64_t contentVersion() const { return version_.load(std::memory_order_acquire); }

  // ---- internals (see JtInternalsHolder) ----
  bool _acquireInternals(JtTopoMeshConstInternals& rec) const;
  bool _releaseInternals(JtTopoMeshConstInternals& rec) const;
  bool _acquireInternals(JtTopoMeshInternals& rec);
  bool _releaseInternals(JtTopoMeshInternals& rec);
  int _acquiredCount() const { return acquired_; }
  // Test seam (pfs::MeshSeams): true when the next internals acquire (or release)
  // of a mesh or pool is to be refused; the refusal leaves a pending error.
  static bool _takeRefusal(bool acquire);

protected:
  explicit JtTopoMesh(uint64_t bindings, int coordsPerVertex = 3);
  JtTopoMesh(const JtTopoMesh& o, bool deep);
  virtual JtTopoMesh* _copy(bool deep) const = 0;

private:
  friend class pfs::MeshSeams;
  friend class JtVertexRecordPool;
  static std::atomic<int> s_refuseAcquire;
  static std::atomic<int> s_refuseRelease;
  struct Topology;
  const Topology& topology() const;
  struct TriangleTable;
  const TriangleTable& triangleTable() const;
  bool appendPrimitives(int group, int nPrims, const int* starts, const int* indices, int base);
  void edited();
  void dropTopology();
  // First atom of each face group (numFaceGroups() + 1 entries), without building the
  // half-edge topology; valid until the next edit.
  const Jt::PlatformVector<int>& faceGroupStarts() const;
  // Takes pool `to` after a merge: record r of the old pool is now map[r] of `to`.
  void _moveToPool(JtVertexRecordPool* to, const std::vector<int>& map);

  Jt::SharedPtr<JtVertexRecordPool> pool_;
  Jt::PlatformVector<int> indices_;
  Jt::PlatformVector<int> starts_{0};
  Jt::PlatformVector<int> primGroup_;
  mutable std::mutex topoMutex_;
  mutable std::atomic<Topology*> topo_{nullptr};
  mutable std::unique_ptr<Topology> topoOwner_;
  mutable bool groupStartsValid_ = false;  // guarded by topoMutex_
  mutable Jt::PlatformVector<int> groupStarts_;
  mutable std::atomic<TriangleTable*> tris_{nullptr};  // guarded by topoMutex_ as topo_
  mutable std::unique_ptr<TriangleTable> trisOwner_;
  mutable std::atomic<int> acquired_{0};
  std::atomic<uint64_t> version_{JtVertexRecordPool::_newContentVersion()};
};

class JtTriStripTopoMesh : public JtTopoMesh {
  JT_DECLARE_TYPE(JtTriStripTopoMesh)
public:
  explicit JtTriStripTopoMesh(uint64_t bindings = JtVtxBindCoords) : JtTopoMesh(bindings) {}
  Kind kind() const override { return kTriStrip; }

protected:
  JtTriStripTopoMesh(const JtTriStripTopoMesh& o, bool deep) : JtTopoMesh(o, deep) {}
  JtTopoMesh* _copy(bool deep) const override { return new JtTriStripTopoMesh(*this, deep); }
};

class JtPolygonTopoMesh : public JtTopoMesh {
  JT_DECLARE_TYPE(JtPolygonTopoMesh)
public:
  explicit JtPolygonTopoMesh(uint64_t bindings = JtVtxBindCoords) : JtTopoMesh(bindings) {}
  Kind kind() const override { return kPolygon; }

protected:
  JtPolygonTopoMesh(const JtPolygonTopoMesh& o, bool deep) : JtTopoMesh(o, deep) {}
  JtTopoMesh* _copy(bool deep) const override { return new JtPolygonTopoMesh(*this, deep); }
};

class JtLineStripTopoMesh : public JtTopoMesh {
  JT_DECLARE_TYPE(JtLineStripTopoMesh)
public:
  explicit JtLineStripTopoMesh(uint64_t bindings = JtVtxBindCoords, int coordsPerVertex = 3);
  Kind kind() const override { return kLineStrip; }

protected:
  JtLineStripTopoMesh(const JtLineStripTopoMesh& o, bool deep) : JtTopoMesh(o, deep) {}
  JtTopoMesh* _copy(bool deep) const override { return new JtLineStripTopoMesh(*this, deep); }
};

class JtPointTopoMesh : public JtTopoMesh {
  JT_DECLARE_TYPE(JtPointTopoMesh)
public:
  explicit JtPointTopoMesh(uint64_t bindings = JtVtxBindCoords, int coordsPerVertex = 3);
  Kind kind() const override { return kPoint; }

protected:
  JtPointTopoMesh(const JtPointTopoMesh& o, bool deep) : JtTopoMesh(o, deep) {}
  JtTopoMesh* _copy(bool deep) const override { return new JtPointTopoMesh(*this, deep); }
};
