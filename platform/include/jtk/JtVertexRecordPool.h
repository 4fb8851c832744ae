// Vertex records shared by one or more topological meshes: positions (2, 3 or 4
// coordinates per record), and as the bindings ask normals (3 floats), colours
// (3 floats) and texture coordinates of set 0 (2 floats). Meshes index the records
// by number; every array is contiguous.
//
// Locks: a re-entrant reader/writer lock (Jt::RWLockable). The lock order is the
// pool's first, then each mesh's. The toolkit checks that order: when a thread asks
// for a pool's lock while it holds the lock of a mesh that uses that pool (and does
// not already hold the pool), the lock-order hook is told; without a hook a build
// with assertions (no NDEBUG) stops with a message, other builds go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <jt/JtBox3.h>
#include <jtk/JtAuxVertexField.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRWLockable.h>
#include <jtk/JtRefCounted.h>

class JtTopoMesh;
namespace pfs { class MeshSeams; }

// Vertex binding bits (a pool's and a mesh's binding word).
enum : uint64_t {
  JtVtxBindCoords = 0x2u,      // positions (always present)
  JtVtxBindNormals = 0x8u,     // per-vertex normals
  JtVtxBindColorRGB = 0x10u,   // per-vertex colours, RGB
  JtVtxBindColorRGBA = 0x20u,  // per-vertex colours, RGBA (stored as RGB here)
  JtVtxBindColors = 0x30u,     // either colour bit
  JtVtxBindTex0 = 0x200u,      // texture coordinates, set 0
};

// Writable and read-only views of a pool's arrays. Null arrays are absent.
struct JtVertexRecordPoolInternals {
  int numVertices = 0;
  int coordsPerVertex = 0;
  float* coords = nullptr;   // numVertices * coordsPerVertex
  float* normals = nullptr;  // numVertices * 3
  float* colors = nullptr;   // numVertices * 3
  float* tex0 = nullptr;     // numVertices * 2
};
struct JtVertexRecordPoolConstInternals {
  int numVertices = 0;
  int coordsPerVertex = 0;
  const float* coords = nullptr;
  const float* normals = nullptr;
  const float* colors = nullptr;
  const float* tex0 = nullptr;
};

class JtVertexRecordPool : public JtRefCounted, public Jt::RWLockable {
  JT_DECLARE_TYPE(JtVertexRecordPool)
public:
  // Flag byte bits.
  enum : uint8_t { kDynamic = 0x8u };
  // Record layout bits.
  enum : uint32_t { kLayoutColors = 0x10u };

  explicit JtVertexRecordPool(uint64_t bindings = JtVtxBindCoords, int coordsPerVertex = 3);
  // A copy of every record (a new pool, count 0, unlocked, used by no mesh).
  JtVertexRecordPool(const JtVertexRecordPool& o);
  ~JtVertexRecordPool() override;

  // Lock calls go through the lock-order check (see above).
  void lockRead(bool lock) const;
  void lockWrite(bool lock) const;

  uint64_t bindings() const { return bindings_; }
  // Adds or removes the arrays to match the new bindings (new ones are zero-filled).
  bool setBindings(uint64_t b);
  uint32_t recordLayout() const { return (bindings_ & JtVtxBindColors) != 0 ? kLayoutColors : 0u; }
  int coordsPerVertex() const { return cpv_; }
  int numVertices() const { return n_; }
  bool hasNormals() const { return (bindings_ & JtVtxBindNormals) != 0; }
  bool hasColors() const { return (bindings_ & JtVtxBindColors) != 0; }

  uint8_t flags() const { return flags_; }
  bool isDynamic() const { return (flags_ & kDynamic) != 0; }
  void setDynamic(bool d) { flags_ = d ? uint8_t(flags_ | kDynamic) : uint8_t(flags_ & ~kDynamic); }

  // The box of every record's position; a set box replaces it until records change.
  JtBox3<float> bbox() const;
  bool setBBox(const JtBox3<float>& b);

  // Appends n records; each array may be null (zeros), and arrays the bindings do
  // not ask for are ignored. xyz holds coordsPerVertex floats per record. Returns the
  // number of the first new record, or -1 (nothing added) for n < 0 or a null xyz
  // with n > 0.
  int appendRecords(int n, const float* xyz, const float* normals = nullptr, const float* colors = nullptr,
                    const float* tex0 = nullptr);
  // Record i: position (coordsPerVertex floats, missing ones 0 up to 3), normal and
  // colour (3 floats each) into the arrays that are not null. False for a bad i.
  bool getRecord(int i, float* xyz, float* normal = nullptr, float* color = nullptr) const;
  bool setRecordPosition(int i, const float* xyz);
  // Removes every record.
  void clear();
  // Gives back spare capacity.
  void shrink();
  // Keeps only the records marked in keep (size numVertices); newNumber[i] becomes
  // the new number of record i or -1. Meshes using the pool must be renumbered.
  void _compact(const std::vector<bool>& keep, std::vector<int>& newNumber);
  std::size_t _memSize() const;

  // A stamp of the records' state: every change of the records or their layout
  // (appending, setting, clearing, compacting, new bindings, a writable internals
  // view) gives a new value that no pool or mesh had before; a copy keeps the
  // stamp of the pool it copies. Equal stamps mean equal records.
  uint64_t contentVersion() const { return version_.load(std::memory_order_acquire); }
  // A stamp not given out before (pools and meshes share the sequence).
  static uint64_t _newContentVersion();

  // ---- merging ----
  // Moves every mesh that uses src onto this pool. src's records are appended here,
  // and each of src's meshes has its indices renumbered and takes this pool (src keeps
  // its records and is left without meshes). With collapseEqual, a record of src
  // that is bitwise equal, in every field this pool binds, to a record already here
  // (or to an earlier record of src) is not appended: its meshes point at that
  // record, so triangles whose corners collapse become degenerate. The bindings grow
  // to hold the fields of both pools (fields new to a record read as zeros). A set
  // box is dropped, as with every change of the records. Costs amortised O(records
  // of src): the lookup table of collapseEqual is kept from one merge to the next
  // until the records change in another way.
  // False (nothing changed) for a null src, src == this, or a different number of
  // coordinates per vertex. The caller holds this pool's write lock; src and its
  // meshes are changed without taking their locks.
  bool merge(JtVertexRecordPool* src, bool collapseEqual);
  // The meshes using the pool now (their number; the links are not counted).
  int numMeshes() const;

  // Orders the records for a front-to-back pass over the primitives: when exactly
  // one mesh uses the pool, its records are renumbered in the order the mesh first
  // uses them (records it does not use follow, in their order) and its indices are
  // rewritten; auxiliary field values move with their records. Nothing changes for a
  // pool used by no mesh or by several, or already in that order. The pool and the
  // mesh get new content stamps when records move. The caller holds the write locks
  // of the pool and the mesh, or neither is shared with other threads. True.
  bool optimizePoolCache();

  // ---- auxiliary vertex fields (see JtAuxVertexField.h) ----
  // Identifiers of a skinned shape's fields: four weights (kTypeFloat4) and four bone
  // indices (kTypeInt4) per vertex.
  static const char* const s_AUXFIELD_JT_SKIN_WEIGHTS;
  static const char* const s_AUXFIELD_JT_SKIN_INDICES;
  // The pool carries field (shared, not copied) under its identifier, replacing a
  // field bound under the same one, and marks it bound. Value v of a field belongs
  // to record v; records past the field's vertices have no values. Compacting the
  // pool keeps the values of the kept records, clearing it drops them, a copy of the
  // pool copies them. False (nothing changed) for a field without an identifier or a
  // type. The records' content stamp changes.
  bool bindAuxField(Jt::AuxVertexField& field);
  // The field bound under identifier (borrowed, valid until it is replaced or the
  // pool goes), or null.
  const Jt::AuxVertexField* auxField(const char* identifier) const;
  int numAuxFields() const { return static_cast<int>(aux_.size()); }

  // Internals views (see JtInternalsHolder): true when filled; a refusal leaves a
  // pending toolkit error and returns false. Every acquire is matched by a release.
  bool _acquireInternals(JtVertexRecordPoolInternals& rec);
  bool _releaseInternals(JtVertexRecordPoolInternals& rec);
  bool _acquireInternals(JtVertexRecordPoolConstInternals& rec) const;
  bool _releaseInternals(JtVertexRecordPoolConstInternals& rec) const;
  int _acquiredCount() const { return acquired_; }

  // Lock-order check. The hook is told the mesh held and the pool asked for.
  using LockOrderHook = void (*)(const JtTopoMesh* heldMesh, const JtVertexRecordPool* pool);
  static void setLockOrderHook(LockOrderHook hook);
  static LockOrderHook lockOrderHook();

private:
  friend class JtTopoMesh;
  friend class pfs::MeshSeams;
  struct WeldIndex;
  void touch() {
    hasSetBox_ = false;
    noteEdit();
    if (weld_) dropWeldIndex();
  }
  void noteEdit() { version_.store(_newContentVersion(), std::memory_order_release); }
  void dropWeldIndex();
  void checkLockOrder() const;
  static std::size_t auxMemSize(const Jt::PlatformVector<Jt::AuxVertexField>& fields);
  // Registry of the meshes using the pool (JtTopoMesh keeps it up to date).
  void _addUser(const JtTopoMesh* m);
  void _removeUser(const JtTopoMesh* m);

  uint64_t bindings_;
  int cpv_;
  int n_ = 0;
  Jt::PlatformVector<float> coords_, normals_, colors_, tex0_;
  uint8_t flags_ = 0;
  JtBox3<float> setBox_;
  bool hasSetBox_ = false;
  mutable std::atomic<int> acquired_{0};
  std::atomic<uint64_t> version_{_newContentVersion()};
  mutable std::mutex usersMutex_;
  std::unordered_set<const JtTopoMesh*, std::hash<const JtTopoMesh*>, std::equal_to<const JtTopoMesh*>,
                     Jt::PlatformAllocator<const JtTopoMesh*>>
      users_;
  std::unique_ptr<WeldIndex> weld_;
  Jt::PlatformVector<Jt::AuxVertexField> aux_;
};
