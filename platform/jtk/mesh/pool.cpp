/*
 * Keeps vertex records as parallel float arrays, one per bound field, that several meshes can
 * index, and edits, reorders and merges them. Record r occupies the same position in each bound
 * array, so operations that move records must renumber the arrays and the meshes' indices
 * together. Meshes register under a mutex; reordering and merging use that set to reach the
 * indices they have to rewrite. A thread takes the pool's lock before that of a mesh using it.
 * Merging can collapse records with identical bits through a hash table kept between calls.
 */
#include <jtk/JtVertexRecordPool.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jtk/JtErrorState.h>
#include <jtk/JtTopoMesh.h>
#include "lockorder.h"

JT_DEFINE_TYPE(JtVertexRecordPool, JtRefCounted)

// Open-addressing table of record numbers keyed by the records' bits (every bound
// field), for collapsing equal records. Slots hold a record number and the high
// half of its hash, -1 when empty; the table stays at most half full.
struct JtVertexRecordPool::WeldIndex {
  struct Slot {
    int32_t rec;
    uint32_t tag;
  };
  // The size is a power of two, so a hash is reduced to a slot with a mask of size - 1.
  Jt::PlatformVector<Slot> slots;
  std::size_t count = 0;
  uint64_t bindings = 0;  // the layout the hashes were taken with
};

namespace {
std::atomic<JtVertexRecordPool::LockOrderHook> s_hook{nullptr};
}  // namespace

// Counts reserved capacity for the array itself, then adds whatever each field reports for its own
// storage.
std::size_t JtVertexRecordPool::auxMemSize(const Jt::PlatformVector<Jt::AuxVertexField>& fields) {
  std::size_t n = fields.capacity() * sizeof(Jt::AuxVertexField);
  for (const Jt::AuxVertexField& f : fields) n += f.memSize();
  return n;
}

// Coordinates are bound whatever the caller asks for, and the width is clamped to 2..4: 0 becomes
// 2 and 7 becomes 4. The 12-float limit of FlatRecord relies on this.
JtVertexRecordPool::JtVertexRecordPool(uint64_t bindings, int coordsPerVertex)
    : bindings_(bindings | JtVtxBindCoords), cpv_(coordsPerVertex < 2 ? 2 : (coordsPerVertex > 4 ? 4 : coordsPerVertex)) {}

// Copies the records and the content version, but not the registered meshes, the count of acquired
// views or the collapsing table. Those belong to the source object, and no mesh indexes the copy
// yet.
JtVertexRecordPool::JtVertexRecordPool(const JtVertexRecordPool& o)
    : JtRefCounted(o),
      Jt::RWLockable(o),
      bindings_(o.bindings_),
      cpv_(o.cpv_),
      n_(o.n_),
      coords_(o.coords_),
      normals_(o.normals_),
      colors_(o.colors_),
      tex0_(o.tex0_),
      flags_(o.flags_),
      setBox_(o.setBox_),
      hasSetBox_(o.hasSetBox_),
      version_(o.version_.load(std::memory_order_acquire)) {
  aux_.reserve(o.aux_.size());
  // Auxiliary fields are duplicated through copy() and marked bound again one by one, rather than
  // by copying the vector.
  for (const Jt::AuxVertexField& f : o.aux_) {
    aux_.push_back(f.copy());
    aux_.back().setBound();
  }
}

// One counter serves all pools, so two calls do not get the same number. Relaxed order is enough
// because only uniqueness matters; the counter publishes no other data.
uint64_t JtVertexRecordPool::_newContentVersion() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

JtVertexRecordPool::~JtVertexRecordPool() = default;

// ---------------------------------------------------------------- meshes using the pool

void JtVertexRecordPool::_addUser(const JtTopoMesh* m) {
  // The set holds plain pointers that optimizePoolCache() and merge() dereference, so a mesh must
  // be removed before it is destroyed.
  std::lock_guard<std::mutex> g(usersMutex_);
  users_.insert(m);
}

void JtVertexRecordPool::_removeUser(const JtTopoMesh* m) {
  std::lock_guard<std::mutex> g(usersMutex_);
  users_.erase(m);
}

int JtVertexRecordPool::numMeshes() const {
  // The count is a snapshot; another thread may add or remove a mesh as soon as the mutex is
  // released.
  std::lock_guard<std::mutex> g(usersMutex_);
  return static_cast<int>(users_.size());
}

// ---------------------------------------------------------------- locks

void JtVertexRecordPool::setLockOrderHook(LockOrderHook hook) { s_hook.store(hook); }
JtVertexRecordPool::LockOrderHook JtVertexRecordPool::lockOrderHook() { return s_hook.load(); }

// The required order is pool first, then mesh. A thread holding a mesh while waiting for its pool
// could deadlock with one that holds the pool and waits for the mesh.
void JtVertexRecordPool::checkLockOrder() const {
  if (isLockedByThisThread()) return;  // taking it again cannot invert the order
  const JtTopoMesh* held = jtk_detail::heldMeshUsing(this);
  if (held == nullptr) return;
  // An installed hook takes over the report, so the abort below is not reached even in debug
  // builds.
  if (LockOrderHook h = s_hook.load()) {
    h(held, this);
    return;
  }
#ifndef NDEBUG
  std::fprintf(stderr, "lock order: a vertex pool was locked while a mesh using it was locked by the same thread\n");
  std::abort();
#endif
}

void JtVertexRecordPool::lockRead(bool lock) const {
  // The check runs before the wait, so a wrong order is reported instead of possibly hanging in
  // the lock call. With lock false nothing is acquired and there is no order to check.
  if (lock) checkLockOrder();
  Jt::RWLockable::lockRead(lock);
}

void JtVertexRecordPool::lockWrite(bool lock) const {
  if (lock) checkLockOrder();
  Jt::RWLockable::lockWrite(lock);
}

// ---------------------------------------------------------------- records

bool JtVertexRecordPool::setBindings(uint64_t b) {
  b |= JtVtxBindCoords;
  // Each array is brought to n_ records: fields that stay bound keep their values, newly bound
  // ones start as zeros, and unbound ones lose their contents. Rebinding a dropped field therefore
  // gives zeros, not the old values.
  const std::size_t n = static_cast<std::size_t>(n_);
  if ((b & JtVtxBindNormals) == 0) normals_.clear(); else normals_.resize(n * 3, 0.0f);
  if ((b & JtVtxBindColors) == 0) colors_.clear(); else colors_.resize(n * 3, 0.0f);
  if ((b & JtVtxBindTex0) == 0) tex0_.clear(); else tex0_.resize(n * 2, 0.0f);
  bindings_ = b;
  noteEdit();
  // The table's hashes cover the bound fields, so they do not match records laid out under another
  // binding.
  if (weld_) dropWeldIndex();
  return true;
}

JtBox3<float> JtVertexRecordPool::bbox() const {
  // A box given through setBBox() wins over the records and is returned without looking at them.
  if (hasSetBox_) return setBox_;
  JtBox3<float> b;
  for (int i = 0; i < n_; ++i) {
    const float* p = coords_.data() + static_cast<std::size_t>(i) * cpv_;
    // Two-coordinate records lie in the plane z = 0. A fourth coordinate is ignored, not divided
    // by.
    JtFixedVec<float, 3> v(p[0], p[1], cpv_ >= 3 ? p[2] : 0.0f);
    b.extendBy(&v, 1);
  }
  return b;
}

bool JtVertexRecordPool::setBBox(const JtBox3<float>& b) {
  setBox_ = b;
  hasSetBox_ = true;
  return true;
}

// Returns the number of the first new record, or -1 on a negative count or missing positions. xyz
// holds n * cpv_ floats. With 5 records present, appending 3 returns 5 and the new ones are 5, 6
// and 7.
int JtVertexRecordPool::appendRecords(int n, const float* xyz, const float* normals, const float* colors,
                                      const float* tex0) {
  if (n < 0 || (n > 0 && xyz == nullptr)) return -1;
  const int base = n_;
  const std::size_t m = static_cast<std::size_t>(n);
  coords_.insert(coords_.end(), xyz, xyz + m * cpv_);
  // A bound field with no source data is padded with zeros, which keeps its array in step with the
  // coordinates. Data passed for an unbound field is ignored.
  auto add = [m](Jt::PlatformVector<float>& dst, const float* src, int width) {
    if (src != nullptr) {
      dst.insert(dst.end(), src, src + m * width);
    } else {
      dst.resize(dst.size() + m * width, 0.0f);
    }
  };
  if (hasNormals()) add(normals_, normals, 3);
  if (hasColors()) add(colors_, colors, 3);
  if ((bindings_ & JtVtxBindTex0) != 0) add(tex0_, tex0, 2);
  n_ += n;
  touch();
  return base;
}

// Writes three floats to each non-null output whatever the pool's layout: a missing z or an
// unbound field reads as 0, and a fourth coordinate is not returned.
bool JtVertexRecordPool::getRecord(int i, float* xyz, float* normal, float* color) const {
  if (i < 0 || i >= n_) return false;
  const std::size_t k = static_cast<std::size_t>(i);
  if (xyz != nullptr) {
    const float* p = coords_.data() + k * cpv_;
    for (int a = 0; a < 3; ++a) xyz[a] = a < cpv_ ? p[a] : 0.0f;
  }
  if (normal != nullptr) {
    for (int a = 0; a < 3; ++a) normal[a] = hasNormals() ? normals_[k * 3 + a] : 0.0f;
  }
  if (color != nullptr) {
    for (int a = 0; a < 3; ++a) color[a] = hasColors() ? colors_[k * 3 + a] : 0.0f;
  }
  return true;
}

// Reads cpv_ floats from xyz, so a four-coordinate pool needs four, unlike getRecord(), which
// delivers three.
bool JtVertexRecordPool::setRecordPosition(int i, const float* xyz) {
  if (i < 0 || i >= n_ || xyz == nullptr) return false;
  std::copy(xyz, xyz + cpv_, coords_.begin() + static_cast<std::ptrdiff_t>(i) * cpv_);
  touch();
  return true;
}

// Removes the records but keeps the bindings and the auxiliary field entries, which are
// reallocated for zero vertices.
void JtVertexRecordPool::clear() {
  n_ = 0;
  coords_.clear();
  normals_.clear();
  colors_.clear();
  tex0_.clear();
  for (Jt::AuxVertexField& f : aux_) f._allocate(0);
  touch();
}

// May move the arrays, which leaves pointers handed out by _acquireInternals() dangling.
void JtVertexRecordPool::shrink() {
  coords_.shrink_to_fit();
  normals_.shrink_to_fit();
  colors_.shrink_to_fit();
  tex0_.shrink_to_fit();
}

// Drops the records not marked in keep and fills newNumber for the caller to renumber its indices,
// with -1 for dropped ones. Keeping records 0 and 2 of three gives {0, -1, 1}. Records beyond the
// end of keep are dropped.
void JtVertexRecordPool::_compact(const std::vector<bool>& keep, std::vector<int>& newNumber) {
  newNumber.assign(static_cast<std::size_t>(n_), -1);
  int next = 0;
  for (int i = 0; i < n_; ++i) {
    if (static_cast<std::size_t>(i) >= keep.size() || !keep[static_cast<std::size_t>(i)]) continue;
    const std::size_t from = static_cast<std::size_t>(i), to = static_cast<std::size_t>(next);
    // The target never lies after the source, so moving forward in place overwrites only records
    // already handled.
    if (from != to) {
      std::copy_n(coords_.begin() + from * cpv_, cpv_, coords_.begin() + to * cpv_);
      if (hasNormals()) std::copy_n(normals_.begin() + from * 3, 3, normals_.begin() + to * 3);
      if (hasColors()) std::copy_n(colors_.begin() + from * 3, 3, colors_.begin() + to * 3);
      if (!tex0_.empty()) std::copy_n(tex0_.begin() + from * 2, 2, tex0_.begin() + to * 2);
    }
    newNumber[from] = next++;
  }
  const std::size_t m = static_cast<std::size_t>(next);
  coords_.resize(m * cpv_);
  if (hasNormals()) normals_.resize(m * 3);
  if (hasColors()) colors_.resize(m * 3);
  if (!tex0_.empty()) tex0_.resize(m * 2);
  for (Jt::AuxVertexField& f : aux_) f.compact(keep);
  n_ = next;
  touch();
}

std::size_t JtVertexRecordPool::_memSize() const {
  return sizeof(*this) +
         (coords_.capacity() + normals_.capacity() + colors_.capacity() + tex0_.capacity()) * sizeof(float) +
         (weld_ ? weld_->slots.capacity() * sizeof(WeldIndex::Slot) : 0) + auxMemSize(aux_);
}

// ---------------------------------------------------------------- record order

bool JtVertexRecordPool::optimizePoolCache() {
  JtTopoMesh* mesh = nullptr;
  {
    std::lock_guard<std::mutex> g(usersMutex_);
    // Only the indices of a single mesh are rewritten below, so a pool with several meshes, or
    // none, is left as it is and still reports success.
    if (users_.size() != 1) return true;
    mesh = const_cast<JtTopoMesh*>(*users_.begin());
  }
  // newNumber[old] by first use, then the unused records.
  std::vector<int> newNumber(static_cast<std::size_t>(n_), -1);
  int next = 0;
  // With four records and indices 2 0 2 3, record 2 becomes 0, 0 becomes 1 and 3 becomes 2; the
  // unused record 1 then gets 3. Negative and out-of-range indices are passed over.
  for (int i : mesh->indices_) {
    if (i >= 0 && i < n_ && newNumber[static_cast<std::size_t>(i)] < 0) newNumber[static_cast<std::size_t>(i)] = next++;
  }
  for (int& v : newNumber) {
    if (v < 0) v = next++;
  }
  bool moved = false;
  // If the order is already right, nothing is copied and neither the mesh nor the pool is marked
  // as changed.
  for (int i = 0; i < n_ && !moved; ++i) moved = newNumber[static_cast<std::size_t>(i)] != i;
  if (!moved) return true;
  auto permute = [&](Jt::PlatformVector<float>& a, int per) {
    if (a.empty()) return;
    // A separate array is needed because a record's new place may still hold one that has not been
    // moved yet.
    Jt::PlatformVector<float> out(a.size());
    for (int i = 0; i < n_; ++i) {
      std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(i) * per, per,
                  out.begin() + static_cast<std::ptrdiff_t>(newNumber[static_cast<std::size_t>(i)]) * per);
    }
    a.swap(out);
  };
  permute(coords_, cpv_);
  if (hasNormals()) permute(normals_, 3);
  if (hasColors()) permute(colors_, 3);
  permute(tex0_, 2);
  for (Jt::AuxVertexField& f : aux_) f.permute(newNumber);
  // Must use the same numbering as the arrays, or the triangles would point at other vertices.
  for (int& i : mesh->indices_) {
    if (i >= 0 && i < n_) i = newNumber[static_cast<std::size_t>(i)];
  }
  mesh->edited();
  touch();
  return true;
}

// ---------------------------------------------------------------- auxiliary fields

const char* const JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS = "JT_SKIN_WEIGHTS";
const char* const JtVertexRecordPool::s_AUXFIELD_JT_SKIN_INDICES = "JT_SKIN_INDICES";

// A field whose identifier matches one already bound replaces it; otherwise it is added. The
// caller's object is marked bound too. An empty identifier or a type with no values per vertex is
// rejected.
bool JtVertexRecordPool::bindAuxField(Jt::AuxVertexField& field) {
  const char* id = field.identifier();
  if (id[0] == '\0' || Jt::AuxVertexField::valuesPerVertex(field.type()) == 0) return false;
  field.setBound();
  bool replaced = false;
  for (Jt::AuxVertexField& f : aux_) {
    if (std::strcmp(f.identifier(), id) == 0) {
      f = field;
      replaced = true;
      break;
    }
  }
  if (!replaced) aux_.push_back(field);
  noteEdit();
  return true;
}

// The pointer refers to an element of aux_, so a later bindAuxField() may overwrite or move what
// it points to.
const Jt::AuxVertexField* JtVertexRecordPool::auxField(const char* identifier) const {
  if (identifier == nullptr) return nullptr;
  for (const Jt::AuxVertexField& f : aux_) {
    if (std::strcmp(f.identifier(), identifier) == 0) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------- internals

namespace {
// Asks JtTopoMesh whether this acquire or release is to be refused; if so, it posts the error and
// the caller returns false with its state unchanged.
bool refuse(bool acquire) {
  if (!JtTopoMesh::_takeRefusal(acquire)) return false;
  JtErrorState::setPendingError(Jt::StdException("JtVertexRecordPool", acquire ? "_acquireInternals" : "_releaseInternals",
                                                 "refused", 5));
  return true;
}
}  // namespace

// Hands out direct pointers into the arrays, null for an empty one. They stay valid only while the
// arrays are not resized or reallocated, and each successful call needs a matching release.
bool JtVertexRecordPool::_acquireInternals(JtVertexRecordPoolInternals& rec) {
  if (refuse(true)) return false;
  rec.numVertices = n_;
  rec.coordsPerVertex = cpv_;
  rec.coords = coords_.empty() ? nullptr : coords_.data();
  rec.normals = normals_.empty() ? nullptr : normals_.data();
  rec.colors = colors_.empty() ? nullptr : colors_.data();
  rec.tex0 = tex0_.empty() ? nullptr : tex0_.data();
  ++acquired_;
  touch();  // a writable view may change positions
  return true;
}

bool JtVertexRecordPool::_releaseInternals(JtVertexRecordPoolInternals& rec) {
  // The count is tested first, so a release without an acquire reports its own error and does not
  // consult refuse(). Writable and read-only views share this count.
  if (acquired_ == 0 || refuse(false)) {
    if (acquired_ == 0)
      JtErrorState::setPendingError(Jt::StdException("JtVertexRecordPool", "_releaseInternals", "acquired", 5));
    return false;
  }
  --acquired_;
  // Resetting the view removes the caller's pointers into the arrays.
  rec = JtVertexRecordPoolInternals();
  touch();  // the positions may have been written through the view
  return true;
}

// Read-only counterpart: it counts the view the same way but does not call touch(), since nothing
// can be written through it.
bool JtVertexRecordPool::_acquireInternals(JtVertexRecordPoolConstInternals& rec) const {
  if (refuse(true)) return false;
  rec.numVertices = n_;
  rec.coordsPerVertex = cpv_;
  rec.coords = coords_.empty() ? nullptr : coords_.data();
  rec.normals = normals_.empty() ? nullptr : normals_.data();
  rec.colors = colors_.empty() ? nullptr : colors_.data();
  rec.tex0 = tex0_.empty() ? nullptr : tex0_.data();
  ++acquired_;
  return true;
}

bool JtVertexRecordPool::_releaseInternals(JtVertexRecordPoolConstInternals& rec) const {
  if (acquired_ == 0 || refuse(false)) {
    if (acquired_ == 0)
      JtErrorState::setPendingError(Jt::StdException("JtVertexRecordPool", "_releaseInternals", "acquired", 5));
    return false;
  }
  --acquired_;
  rec = JtVertexRecordPoolConstInternals();
  return true;
}

// ---------------------------------------------------------------- merging

void JtVertexRecordPool::dropWeldIndex() { weld_.reset(); }

namespace {

// One record as this pool lays it out: position, normal, colour, texture set 0 (the
// fields the pool binds), at most 12 floats.
struct FlatRecord {
  // The worst case is 4 coordinates, 3 normal, 3 colour and 2 texture floats, which makes 12.
  float v[12];
  std::size_t n = 0;
};

// Works on bit patterns, as the comparison in merge() does: 0.0 and -0.0 count as different, while
// NaNs with equal bits count as equal. The shifts fold high bits into the low ones, which select
// the slot.
uint64_t hashRecord(const float* v, std::size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (std::size_t k = 0; k < n; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &v[k], sizeof bits);
    h = (h ^ bits) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

// Appends src's records here and moves its meshes over, giving them map[r], the new number of
// src's record r. If this pool holds A B C and src holds D B D, collapsing gives map {3, 1, 3} and
// 4 records; without it the map is {3, 4, 5}. Pools with different coordinate counts are refused.
bool JtVertexRecordPool::merge(JtVertexRecordPool* src, bool collapseEqual) {
  if (src == nullptr || src == this || src->cpv_ != cpv_) return false;
  Jt::SharedPtr<JtVertexRecordPool> keep(src);  // its last mesh may let go of it below
  const uint64_t both = bindings_ | src->bindings_;
  // The pool is widened to the union of both layouts first, so no field of src is lost.
  if (both != bindings_) {
    setBindings(both);
    dropWeldIndex();
  }
  const std::size_t cpv = static_cast<std::size_t>(cpv_);
  const std::size_t nN = hasNormals() ? 3 : 0, nC = hasColors() ? 3 : 0, nT = (bindings_ & JtVtxBindTex0) ? 2 : 0;

  // Record r of a pool with this pool's layout; fields the pool lacks read as zeros.
  auto flatten = [&](const JtVertexRecordPool& p, std::size_t r, FlatRecord& out) {
    out.n = 0;
    auto field = [&](const auto& a, std::size_t width) {
      if (width == 0) return;
      if (a.size() >= (r + 1) * width) {
        std::memcpy(out.v + out.n, &a[r * width], width * sizeof(float));
      } else {
        std::fill(out.v + out.n, out.v + out.n + width, 0.0f);
      }
      out.n += width;
    };
    field(p.coords_, cpv);
    field(p.normals_, nN);
    field(p.colors_, nC);
    field(p.tex0_, nT);
  };
  // Compares against the stored arrays directly, in the field order flatten() uses. Zero-width
  // fields are skipped because their arrays may be empty and must not be indexed.
  auto sameAs = [&](std::size_t r, const FlatRecord& f) {
    const float* v = f.v;
    if (std::memcmp(&coords_[r * cpv], v, cpv * sizeof(float)) != 0) return false;
    v += cpv;
    if (nN != 0 && std::memcmp(&normals_[r * nN], v, nN * sizeof(float)) != 0) return false;
    v += nN;
    if (nC != 0 && std::memcmp(&colors_[r * nC], v, nC * sizeof(float)) != 0) return false;
    v += nC;
    return nT == 0 || std::memcmp(&tex0_[r * nT], v, nT * sizeof(float)) == 0;
  };
  // The record equal to f (hash h) already in the table, or -1 after noting that
  // record `next` (about to be appended) holds f.
  auto lookupOrInsertHashed = [&](const FlatRecord& f, uint64_t h, int next) -> int {
    WeldIndex& w = *weld_;
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    const std::size_t mask = w.slots.size() - 1;
    // Linear probing that wraps at the end. Slots are not freed one by one, so reaching an empty
    // one proves the record is absent, and the half-full limit guarantees that one exists.
    for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
      WeldIndex::Slot& slot = w.slots[s];
      if (slot.rec < 0) {
        slot.rec = next;
        slot.tag = tag;
        ++w.count;
        return -1;
      }
      // The tag rules out most mismatches without touching the record arrays; only a full
      // comparison decides.
      if (slot.tag == tag && sameAs(static_cast<std::size_t>(slot.rec), f)) return slot.rec;
    }
  };
  auto lookupOrInsert = [&](const FlatRecord& f, int next) {
    return lookupOrInsertHashed(f, hashRecord(f.v, f.n), next);
  };

  const std::size_t n = static_cast<std::size_t>(src->n_);
  if (collapseEqual) {
    if (!weld_ || weld_->bindings != bindings_) {
      weld_.reset(new WeldIndex);
      weld_->bindings = bindings_;
    }
    // At most half full once src's records are in; a larger table takes this pool's
    // records again.
    const std::size_t needed = static_cast<std::size_t>(n_) + n;
    WeldIndex& w = *weld_;
    if (w.slots.empty() || 2 * needed > w.slots.size()) {
      // With 10 records here and 20 in src, needed is 30 and the capacity doubles from 16 to 64,
      // the first power of two not below 60.
      std::size_t cap = 16;
      while (cap < 2 * needed) cap *= 2;
      w.slots.assign(cap, WeldIndex::Slot{-1, 0});
      w.count = 0;
      FlatRecord f;
      // Equal records already in this pool keep their separate numbers; the table holds the first
      // of them, and later matches map to that one.
      for (std::size_t r = 0; r < static_cast<std::size_t>(n_); ++r) {
        flatten(*this, r, f);
        lookupOrInsert(f, static_cast<int>(r));
      }
    }
  }
  coords_.reserve(coords_.size() + n * cpv);
  normals_.reserve(normals_.size() + n * nN);
  colors_.reserve(colors_.size() + n * nC);
  tex0_.reserve(tex0_.size() + n * nT);
  std::vector<int> map(n);
  // Records go in blocks: their hashes first, with the table slots they start at
  // asked into the cache, then one by one in order (the lookups are what costs).
  constexpr std::size_t kBlock = 16;
  FlatRecord block[kBlock];
  uint64_t hashes[kBlock];
  for (std::size_t b = 0; b < n; b += kBlock) {
    // The last block may be short: 40 records go as 16, 16 and 8.
    const std::size_t m = std::min(kBlock, n - b);
    for (std::size_t j = 0; j < m; ++j) {
      flatten(*src, b + j, block[j]);
      if (!collapseEqual) continue;
      hashes[j] = hashRecord(block[j].v, block[j].n);
      __builtin_prefetch(&weld_->slots[static_cast<std::size_t>(hashes[j]) & (weld_->slots.size() - 1)]);
    }
    // Each new record is appended before the next lookup, because the table already names it and
    // sameAs() may have to read it. This is also how duplicates within src collapse.
    for (std::size_t j = 0; j < m; ++j) {
      const FlatRecord& f = block[j];
      const int found = collapseEqual ? lookupOrInsertHashed(f, hashes[j], n_) : -1;
      if (found >= 0) {
        map[b + j] = found;
        continue;
      }
      // Unpacks the record in the order flatten() packed it; an unbound field has width 0 and
      // inserts nothing.
      const float* v = f.v;
      coords_.insert(coords_.end(), v, v + cpv);
      v += cpv;
      normals_.insert(normals_.end(), v, v + nN);
      v += nN;
      colors_.insert(colors_.end(), v, v + nC);
      v += nC;
      tex0_.insert(tex0_.end(), v, v + nT);
      map[b + j] = n_++;
    }
  }
  // The records changed (the collapsing table stays: it holds every record).
  hasSetBox_ = false;
  noteEdit();

  // The set is copied so that src's mutex is not held while the meshes move, as a mesh leaving src
  // would need that mutex and would change the set being walked.
  std::vector<const JtTopoMesh*> meshes;
  {
    std::lock_guard<std::mutex> g(src->usersMutex_);
    meshes.assign(src->users_.begin(), src->users_.end());
  }
  for (const JtTopoMesh* m : meshes) const_cast<JtTopoMesh*>(m)->_moveToPool(this, map);
  return true;
}
