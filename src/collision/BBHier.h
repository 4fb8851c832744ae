// Bounding-box hierarchy over the atoms (triangles) of a shape.
//
// Records (fixed layouts, read bit by bit by the builds and the traversal):
//   Jt::QBBox        two words qmin, qmax; bits 10a .. 10a+9 hold the grid
//                    coordinate (0 .. 1023) on axis a, bits 30-31 are 0. The empty
//                    box is qmin = 0xffffffff, qmax = 0.
//   Jt::JtBBHierNode four words: the QBBox; indexData (bit 0 cflag: 1 interior,
//                    0 leaf; bits 1-31 num: child count or atom count); bits 0-23
//                    of the last word `first`: the first child's index in the node
//                    list (interior) or the first entry in the atom index list
//                    (leaf). Bits 24-31 of that word are left alone by every write of
//                    `first`.
// Tree rules: node 0 is the root; an interior node's children are the num
// consecutive nodes from first; a leaf's atoms are _viAtomIndices[first ..
// first + num); every atom index lies in exactly one leaf; a node's box encloses
// everything below it. The node list may hold nodes nothing references.
//
// Quantisation: the frame of the shape's box, origin = min, step = (max - min) /
// 1023, invStep = 1 / step (0 on a flat axis). A float box quantises to
//   min field = trunc((min - origin) invStep), max field = min(trunc((max - origin)
//   invStep + 1), 1023)
// and dequantises to field * step + origin, so the dequantised box encloses the float
// box. The per-atom box query of the traits uses the same kernel.
//
// Traits concept (TraitsT, all static):
//   JtBBHierBuildType s_eDefBuildType      default build kind, read once per build
//   unsigned numAtoms(SharedPtr<ShapeT>)   atom count
//   JtBox3<float> bBox(SharedPtr<ShapeT>)  shape box, encloses every atom
//   void atomQBBoxes(SharedPtr<ShapeT>, JtArray<QBBox>&, JtBox3<float> scene)
//                                          one QBBox per atom in scene's frame
//   void atomBBoxes(SharedPtr<ShapeT>, JtArray<JtBox3<float>>&)
//                                          one float box per atom
//   unsigned s_nBuildThreads               optional: threads a large balanced-iso
//                                          build may use (0 all, 1 or absent: one)
// The traversal additionally uses atom(shape, i, polygon) and lockRead(shape, bool).
//
// Build kinds (Jt::BBHierTypes): 1 quick-cut, 6 quick-cut whose large leaves are
// split when a traversal first asks for their size, 3 Hilbert, 4 octree with octant
// clustering, 5 balanced-iso, every other value the interval sweep.
//
// Locking: the hierarchy is its own re-entrant reader/writer lock. build and clear
// hold the write lock; readers hold the read lock, except on kind-6 hierarchies,
// whose readers hold the write lock (Iterator::num may split a leaf).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtVec.h>
#include <jtk/JtArray.h>
#include <jtk/JtBBHierHelpers.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtRWLockable.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtStdException.h>

#include "collision/BBHierSort.h"
#include "collision/BBHierThreads.h"

namespace Jt {

namespace detail {
struct BBHierLaneBox;
}

struct QBBox {
  uint32_t qmin = kQBBoxEmptyMin;
  uint32_t qmax = kQBBoxEmptyMax;

  QBBox() = default;
  QBBox(uint32_t lo, uint32_t hi) : qmin(lo), qmax(hi) {}

  // Grows acc to enclose b, field by field.
  static void q_accumBox(QBBox& acc, const QBBox& b) { qAccumWords(acc.qmin, acc.qmax, b.qmin, b.qmax); }
  static void minCorner(uint32_t word, unsigned out[3]) {
    for (int a = 0; a < 3; ++a) out[a] = qField(word, a);
  }
  static void maxCorner(uint32_t word, unsigned out[3]) { minCorner(word, out); }
  unsigned lo(int axis) const { return qField(qmin, axis); }
  unsigned hi(int axis) const { return qField(qmax, axis); }
  bool isEmpty() const { return qmin == kQBBoxEmptyMin && qmax == kQBBoxEmptyMax; }
  // True when every field of b lies within this box.
  bool encloses(const QBBox& b) const {
    for (int a = 0; a < 3; ++a) {
      if (b.lo(a) < lo(a) || b.hi(a) > hi(a)) return false;
    }
    return true;
  }
  friend bool operator==(const QBBox& a, const QBBox& b) { return a.qmin == b.qmin && a.qmax == b.qmax; }
  friend bool operator!=(const QBBox& a, const QBBox& b) { return !(a == b); }
};
static_assert(sizeof(QBBox) == 8, "two words");

struct JtBBHierNode {
  static constexpr unsigned maxNum = kBBHierMaxNum;
  static constexpr unsigned kFirstLimit = 1u << 24;  // `first` holds 24 bits

  QBBox box;
  uint32_t indexData = 0;  // bit 0 cflag, bits 1-31 num
  uint32_t firstWord = 0;  // bits 0-23 first, bits 24-31 not ours

  bool isLeaf() const { return (indexData & 1u) == 0; }
  unsigned cflag() const { return indexData & 1u; }
  unsigned num() const { return indexData >> 1; }
  unsigned first() const { return firstWord & 0x00ffffffu; }
  void setFirst(unsigned f) { firstWord = (firstWord & 0xff000000u) | (f & 0x00ffffffu); }
  void setIndex(bool interior, unsigned n) { indexData = (n << 1) | (interior ? 1u : 0u); }
  void setLeaf(unsigned n, unsigned f) {
    setIndex(false, n);
    setFirst(f);
  }
  void setInterior(unsigned n, unsigned f) {
    setIndex(true, n);
    setFirst(f);
  }
};
static_assert(sizeof(JtBBHierNode) == 16, "four words");

// Elements of the builds' work arrays.
struct IndexedFloatValue {
  unsigned index = 0;
  float value = 0.0f;
  IndexedFloatValue() = default;
  IndexedFloatValue(unsigned i, float v) : index(i), value(v) {}
};

struct BBHierHilbertKey {
  uint32_t code = 0;  // Hilbert index << 5 | size level (0 .. 9)
  uint16_t x = 0, y = 0, z = 0;
  uint32_t order() const { return code >> 5; }
  uint32_t level() const { return code & 31u; }
};

// A pair of expected test counts: t atom tests, b box tests.
struct BBHierCost {
  float t = 0.0f, b = 0.0f;
  BBHierCost() = default;
  BBHierCost(float tt, float bb) : t(tt), b(bb) {}
  friend BBHierCost operator+(BBHierCost a, BBHierCost o) { return BBHierCost(a.t + o.t, a.b + o.b); }
  friend BBHierCost operator*(float s, BBHierCost a) { return BBHierCost(s * a.t, s * a.b); }
};

struct BBHierBuildElem {
  BBHierHilbertKey hkey;
  BBHierCost cost;
  uint32_t index = 0;
  uint32_t nNum = 0;
  JtBox3<float> box;
};

struct BBHierOctNode {
  JtVec<unsigned> atoms;
  int aChild[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  JtBox3<float> box;
  int order = -1;
  BBHierOctNode() = default;
  BBHierOctNode(BBHierOctNode&& o) noexcept : atoms(std::move(o.atoms)), box(o.box), order(o.order) {
    std::memcpy(aChild, o.aChild, sizeof aChild);
  }
  BBHierOctNode& operator=(BBHierOctNode&& o) noexcept {
    atoms.swap(o.atoms);
    std::memcpy(aChild, o.aChild, sizeof aChild);
    box = o.box;
    order = o.order;
    return *this;
  }
  BBHierOctNode(const BBHierOctNode&) = delete;
  BBHierOctNode& operator=(const BBHierOctNode&) = delete;
  int numChildren() const {
    int n = 0;
    for (int c : aChild) n += c != -1 ? 1 : 0;
    return n;
  }
};

namespace Internal {
struct JtBBH2IntervalEnd {
  int32_t kind;   // -1 start, 0 zero-length interval, +1 end
  int32_t coord;  // quantised coordinate
};
struct JtBBH2SweepState {
  unsigned start = 0;
  unsigned count = 0;
  JtVec<JtBBH2IntervalEnd> ends;
};
}  // namespace Internal

namespace detail {
// The sweep writes every interval end it uses: setLength makes room only.
template <>
struct JtVecSkipsInit<Internal::JtBBH2IntervalEnd> : std::true_type {};
}  // namespace detail

// The sorts of the builds (see BBHierSort.h).
inline void bbhSort(IndexedFloatValue* a, unsigned n, unsigned budget) {
  // Largest value first.
  bbhSortBy(a, n, [](const IndexedFloatValue& x, const IndexedFloatValue& y) { return x.value - y.value > 0.0f; },
            budget);
}
inline void bbhSort(IndexedFloatValue* a, unsigned n) { bbhSort(a, n, n); }
inline void bbhSort(Internal::JtBBH2IntervalEnd* a, unsigned n, unsigned budget) {
  bbhSortBy(a, n,
            [](const Internal::JtBBH2IntervalEnd& x, const Internal::JtBBH2IntervalEnd& y) {
              return x.coord < y.coord || (x.coord == y.coord && x.kind < y.kind);
            },
            budget);
}
inline void bbhSort(Internal::JtBBH2IntervalEnd* a, unsigned n) { bbhSort(a, n, n); }
inline void bbhSort(BBHierBuildElem* a, unsigned n, unsigned budget) {
  bbhSortBy(a, n, [](const BBHierBuildElem& x, const BBHierBuildElem& y) { return x.hkey.order() < y.hkey.order(); },
            budget);
}
inline void bbhSort(BBHierBuildElem* a, unsigned n) { bbhSort(a, n, n); }
// Atom indices ordered by their keys (keys indexed by atom).
inline void bbhSort(unsigned* atoms, unsigned n, const BBHierHilbertKey* keys, unsigned budget) {
  bbhSortBy(atoms, n, [keys](unsigned x, unsigned y) { return keys[x].order() < keys[y].order(); }, budget);
}
inline void bbhSort(unsigned* atoms, unsigned n, const BBHierHilbertKey* keys) { bbhSort(atoms, n, keys, n); }

// Write lock for a scope: taken at construction, released at the end of the scope
// while still held.
class JtRWLockableWriteLock {
public:
  explicit JtRWLockableWriteLock(const RWLockable* l) : lock_(l) {
    lock_->lockWrite(true);
    held_ = true;
  }
  ~JtRWLockableWriteLock() { release(); }
  void release() {
    if (held_) lock_->lockWrite(false);
    held_ = false;
  }
  JtRWLockableWriteLock(const JtRWLockableWriteLock&) = delete;
  JtRWLockableWriteLock& operator=(const JtRWLockableWriteLock&) = delete;

private:
  const RWLockable* lock_;
  bool held_ = false;
};

// A process-wide serial number for hierarchy contents (never 0).
inline uint64_t bbhNextIdentity() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

template <class ShapeT, class TraitsT = BBHierTraits<ShapeT>>
class BBHier : public JtRefCounted, public RWLockable {
public:
  using Shape = ShapeT;
  using Traits = TraitsT;
  using BuildType = BBHierTypes::JtBBHierBuildType;
  static constexpr unsigned kLeafSize = 10;
  static constexpr unsigned kDeferredLeafSize = 100000;
  // Builds of at least this many atoms use several threads where the traits allow.
  static constexpr unsigned kParallelBuildAtoms = 1u << 16;
  static constexpr const char* kClassName = "JtBBoxHierarchy";

  // Position in the tree: node index and hierarchy.
  struct Iterator {
    unsigned iNode = 0;
    const BBHier* pBBH = nullptr;

    Iterator() = default;
    Iterator(unsigned i, const BBHier* h) : iNode(i), pBBH(h) {}
    static Iterator root(const BBHier* h) { return Iterator(0, h); }

    const JtBBHierNode& node() const { return pBBH->_vNodeList.data()[iNode]; }
    // Child i of an interior node.
    Iterator child(unsigned i) const { return Iterator(node().first() + i, pBBH); }
    bool isLeaf() const { return node().isLeaf(); }
    unsigned first() const { return node().first(); }
    // The node's box dequantised in the hierarchy's frame.
    JtBox3<float> bbox() const { return pBBH->_dequantize(node().box); }
    // Atom i of a leaf.
    unsigned atom(unsigned i) const { return pBBH->_viAtomIndices.data()[node().first() + i]; }
    // The node's num. On a kind-6 hierarchy a leaf of more than 10 atoms is split
    // once first (its num becomes its child count); that needs the calling thread to
    // hold the hierarchy's write lock.
    // @throw Jt::StdException code 5 "pBBH->isWriteLocked()" when it does not (nothing
    //        changes), or "iNode < _vNodeList.length()" for a node past the list.
    unsigned num() const;
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.iNode == b.iNode && a.pBBH == b.pBBH; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }
  };

  BBHier() = default;
  explicit BBHier(ShapeT* shape) : _Shape(shape) {}
  explicit BBHier(const SharedPtr<ShapeT>& shape) : _Shape(shape) {}
  BBHier(const BBHier&) = delete;
  BBHier& operator=(const BBHier&) = delete;
  ~BBHier() override = default;

  void setShape(const SharedPtr<ShapeT>& shape) {
    JtRWLockableWriteLock lock(this);
    _Shape = shape;
  }
  const SharedPtr<ShapeT>& shape() const { return _Shape; }

  // Rebuilds the hierarchy from the shape with the traits' default build kind.
  // Returns true on success, also for a shape without atoms (the hierarchy then stays
  // empty). Holds the write lock throughout. A failed build leaves the hierarchy
  // empty (as after clear(), the per-atom boxes freed too).
  // @throw Jt::StdException (class "JtBBoxHierarchy") on a failure reported by a
  //        build step: code 5 for inconsistent atom counts, code 1 for an invalid
  //        shape box or a tree that would not fit the 24-bit `first` fields (more
  //        than 2^24 atoms or nodes); array errors pass through as raised.
  bool build();
  // Empties the hierarchy (the per-atom boxes are kept). Holds the write lock.
  void clear();

  // Quantisation frame of a box; false (frame zeroed) for a box with max < min on
  // some axis, a NaN or the empty box.
  // @throw Jt::StdException code 1 "Invalid shape bbox" from "initQuantumData".
  bool initQuantumData(const JtBox3<float>& box, JtFixedVec<float, 3>& origin, JtFixedVec<float, 3>& step,
                       JtFixedVec<float, 3>& invStep) const;
  static void _quantize(const JtBox3<float>& box, const JtFixedVec<float, 3>& origin,
                        const JtFixedVec<float, 3>& invStep, QBBox& out) {
    bbhQuantizeBox(box, origin, invStep, out.qmin, out.qmax);
  }
  JtBox3<float> _dequantize(const QBBox& q) const {
    JtBox3<float> b;
    for (int a = 0; a < 3; ++a) {
      b.min[a] = float(q.lo(a)) * _vQuantStep[a] + _vQuantOrigin[a];
      b.max[a] = float(q.hi(a)) * _vQuantStep[a] + _vQuantOrigin[a];
    }
    return b;
  }

  Iterator rootIterator() const { return Iterator::root(this); }
  unsigned numAtoms() const { return _nAtoms; }
  unsigned numLevels() const { return _nLevels; }
  // Identity of the hierarchy's contents: new for every hierarchy object and after
  // every build and clear (not after a kind-6 leaf split, which only refines). Caches
  // of atoms keyed by it never take a new or rebuilt hierarchy that happens to sit at
  // a freed one's address for the old one.
  uint64_t identity() const { return _uIdentity; }
  BuildType buildType() const { return _eBuildType; }
  // Bytes held by the built hierarchy's lists (capacities).
  uint64_t memoryBytes() const {
    return uint64_t(_vNodeList.capacity()) * sizeof(JtBBHierNode) + uint64_t(_viAtomIndices.capacity()) * 4u +
           uint64_t(_vAtomBBoxes.capacity()) * sizeof(QBBox);
  }

  // ---- strategies (one header each) ----
  bool _buildQuickCutRecursion(unsigned level, unsigned iNode);
  bool _quickCutNode(unsigned level, unsigned iNode);
  bool _buildSweepRecursion(unsigned level, unsigned iNode, const QBBox& box, Internal::JtBBH2SweepState& state);
  void _buildBalancedIsoRecursion(unsigned level, unsigned iNode);
  // The balanced-iso subtree of node iNode on the build's pool (the same tree).
  void _buildBalancedIsoParallel(unsigned level, unsigned iNode, detail::BBHierLaneBox* work);
  bool _buildViaHilbert();
  bool _initAtomsHilbert(JtVec<BBHierBuildElem>& elems);
  static BBHierHilbertKey _hilbertKey(const JtBox3<float>& box, const JtBox3<float>& scene);
  bool _buildViaOctree();

  // ---- records (read directly by the builds and the traversal) ----
  JtVec<JtBBHierNode> _vNodeList;
  JtVec<uint32_t> _viAtomIndices;
  JtFixedVec<float, 3> _vQuantOrigin;
  JtFixedVec<float, 3> _vQuantStep;
  JtFixedVec<float, 3> _vQuantInvStep;
  JtArray<QBBox> _vAtomBBoxes;
  uint32_t _uReserved = 0;
  uint64_t _uIdentity = bbhNextIdentity();
  JtVec<JtBox3<float>> _vPrefixBoxes;
  JtVec<JtBox3<float>> _vSuffixBoxes;
  JtVec<uint32_t> _viClusterWork;
  JtVec<JtVec<uint32_t>> _vviClusters;
  JtVec<JtBox3<float>> _vClusterBoxes;
  JtVec<uint32_t> _viOctantAtoms;
  uint32_t _nLeafSize = 0xffffffffu;
  // Threads of a build of many atoms, for the build's duration (null otherwise).
  detail::BBHierThreadPool* _pBuildPool = nullptr;
  SharedPtr<ShapeT> _Shape;
  uint32_t _nAtoms = 0;
  uint32_t _nLevels = 0;
  BuildType _eBuildType = BBHierTypes::BBH_BUILD_DEFAULT;

  // ---- helpers shared by the builds ----
  [[noreturn]] static void _report(const char* method, const char* expr, int code) {
    JtErrorState::throwStdError(kClassName, method, expr, code);
  }
  // Appends k default nodes and returns the index of the first; refuses (code 1) a
  // list that would outgrow the 24-bit `first` field.
  unsigned _appendNodes(unsigned k, const char* method) {
    const unsigned l0 = _vNodeList.size();
    if (uint64_t(l0) + k > JtBBHierNode::kFirstLimit) _report(method, "_vNodeList.length() <= 1 << 24", 1);
    _vNodeList._growLength(l0 + k, true);
    return l0;
  }
  void _noteLevel(unsigned level) {
    if (level >= _nLevels) _nLevels = level + 1;
  }
  // Depth of the written tree + 1 (0 for no nodes), by an explicit walk.
  unsigned _measureLevels() const;
  // Union of the quantised boxes of the atoms at _viAtomIndices[from .. from + n).
  QBBox _accumAtoms(unsigned from, unsigned n) const {
    QBBox acc;
    const uint32_t* idx = _viAtomIndices.data();
    const QBBox* boxes = _vAtomBBoxes.data();
    for (unsigned k = 0; k < n; ++k) QBBox::q_accumBox(acc, boxes[idx[from + k]]);
    return acc;
  }

private:
  bool _buildFrame(int kind);
  void _clearAfterFailure() {
    clear();
    _vAtomBBoxes.setLength(0);
    _vAtomBBoxes.shrink();
  }
};

namespace detail {
// The thread count the traits ask builds to use: s_nBuildThreads where they have one
// (0: as many as the machine runs at once), else 1.
template <class T>
auto bbhBuildThreadsSetting(int) -> decltype(static_cast<unsigned>(T::s_nBuildThreads)) {
  return static_cast<unsigned>(T::s_nBuildThreads);
}
template <class T>
unsigned bbhBuildThreadsSetting(long) {
  return 1u;
}
template <class T>
unsigned bbhBuildThreads() {
  const unsigned s = bbhBuildThreadsSetting<T>(0);
  if (s != 0) return s;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw != 0 ? hw : 1u;
}
// Quantised atom boxes of a range, where the traits can give them by range.
template <class T, class Sh, class Q>
auto bbhAtomQBBoxRange(int, const SharedPtr<Sh>& s, unsigned first, unsigned n, Q* out, const JtBox3<float>& scene)
    -> decltype(T::atomQBBoxRange(s, first, n, out, scene), true) {
  T::atomQBBoxRange(s, first, n, out, scene);
  return true;
}
template <class T, class Sh, class Q>
bool bbhAtomQBBoxRange(long, const SharedPtr<Sh>&, unsigned, unsigned, Q*, const JtBox3<float>&) {
  return false;
}
}  // namespace detail

template <class S, class T>
bool BBHier<S, T>::initQuantumData(const JtBox3<float>& box, JtFixedVec<float, 3>& origin, JtFixedVec<float, 3>& step,
                                   JtFixedVec<float, 3>& invStep) const {
  if (!bbhQuantFrame(box, origin, step, invStep)) {
    _report("initQuantumData", "Invalid shape bbox", 1);
  }
  return true;
}

template <class S, class T>
void BBHier<S, T>::clear() {
  JtRWLockableWriteLock lock(this);
  _uIdentity = bbhNextIdentity();
  _vNodeList.setLength(0);
  _vNodeList.shrink();
  _viAtomIndices.setLength(0);
  _viAtomIndices.shrink();
  _nAtoms = 0;
  _nLevels = 0;
  _vQuantOrigin = _vQuantStep = _vQuantInvStep = JtFixedVec<float, 3>();
  _eBuildType = BBHierTypes::BBH_BUILD_DEFAULT;
  _nLeafSize = 0xffffffffu;
}

template <class S, class T>
bool BBHier<S, T>::build() {
  JtRWLockableWriteLock lock(this);
  // The toolkit-wide setting is read once, so the kind recorded is the kind built.
  const int kind = static_cast<int>(T::s_eDefBuildType);
  bool ok = false;
  try {
    ok = _buildFrame(kind);
  } catch (...) {
    _clearAfterFailure();
    throw;
  }
  if (!ok) _clearAfterFailure();
  _uIdentity = bbhNextIdentity();
  return ok;
}

template <class S, class T>
bool BBHier<S, T>::_buildFrame(int kind) {
  if (_nAtoms != 0) clear();
  _nAtoms = T::numAtoms(_Shape);
  _nLeafSize = kind == BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED ? kDeferredLeafSize : kLeafSize;
  if (_nAtoms == 0) {
    _nLeafSize = 0xffffffffu;
    return true;
  }
  // Leaf `first` fields index the atom list in 24 bits.
  if (_nAtoms > JtBBHierNode::kFirstLimit) _report("build", "_nAtoms <= 1 << 24", 1);

  // A balanced-iso build of many atoms runs on several threads where the traits
  // allow (the same tree): the atom boxes by range, then the build.
  std::unique_ptr<detail::BBHierThreadPool> pool;
  if (kind == BBHierTypes::BBH_BUILD_BALANCED_ISO && _nAtoms >= kParallelBuildAtoms) {
    const unsigned threads = detail::bbhBuildThreads<T>();
    if (threads > 1) pool.reset(new detail::BBHierThreadPool(threads));
  }
  struct PoolScope {
    BBHier& h;
    ~PoolScope() { h._pBuildPool = nullptr; }
  } poolScope{*this};
  _pBuildPool = pool.get();

  const JtBox3<float> scene = T::bBox(_Shape);
  bool ranged = false;
  if (pool) {
    // Probed on an empty range: whether the traits give boxes by range.
    ranged = detail::bbhAtomQBBoxRange<T>(0, _Shape, 0u, 0u, static_cast<QBBox*>(nullptr), scene);
  }
  if (ranged) {
    if (!_vAtomBBoxes.setLength(_nAtoms)) {
      JtErrorState::rethrowError();
      return false;
    }
    constexpr unsigned kChunk = 1u << 15;
    QBBox* out = _vAtomBBoxes.data();
    pool->run((_nAtoms + kChunk - 1) / kChunk, [&](unsigned c, unsigned) {
      const unsigned first = c * kChunk, n = std::min(kChunk, _nAtoms - first);
      detail::bbhAtomQBBoxRange<T>(0, _Shape, first, n, out + first, scene);
    });
  } else {
    T::atomQBBoxes(_Shape, _vAtomBBoxes, scene);
  }
  if (_nAtoms != _vAtomBBoxes.length()) _report("build", "_nAtoms == _vAtomBBoxes.length()", 5);
  if (!initQuantumData(scene, _vQuantOrigin, _vQuantStep, _vQuantInvStep)) {
    JtErrorState::rethrowError();
    return false;
  }
  if (!_viAtomIndices.setLength(_nAtoms)) {
    JtErrorState::rethrowError();
    return false;
  }
  for (unsigned i = 0; i < _nAtoms; ++i) _viAtomIndices.data()[i] = i;
  _uReserved = 0;
  _eBuildType = BBHierTypes::BBH_BUILD_DEFAULT;
  QBBox rootBox;
  _quantize(scene, _vQuantOrigin, _vQuantInvStep, rootBox);

  bool ok = true;
  switch (kind) {
    case BBHierTypes::BBH_BUILD_QUICKCUT:
    case BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED:
    case BBHierTypes::BBH_BUILD_BALANCED_ISO: {
      _vNodeList.setLength(1);
      JtBBHierNode& root = _vNodeList.data()[0];
      root.box = rootBox;
      root.setLeaf(_nAtoms, 0);
      if (kind == BBHierTypes::BBH_BUILD_BALANCED_ISO) {
        _buildBalancedIsoRecursion(0, 0);
      } else {
        ok = _buildQuickCutRecursion(0, 0);
      }
      break;
    }
    case BBHierTypes::BBH_BUILD_HILBERT:
      ok = _buildViaHilbert();
      break;
    case BBHierTypes::BBH_BUILD_OCTREE:
      ok = _buildViaOctree();
      break;
    default: {
      Internal::JtBBH2SweepState state;
      if (!state.ends.setLength(2u * _nAtoms)) {
        JtErrorState::rethrowError();
        return false;
      }
      state.start = 0;
      state.count = _nAtoms;
      const unsigned n = _nAtoms > _nLeafSize ? (_nAtoms / (3u * _nLeafSize)) * 16u : 1u;
      if (!_vNodeList.preallocate(n < JtBBHierNode::kFirstLimit ? n : JtBBHierNode::kFirstLimit)) {
        JtErrorState::rethrowError();
        return false;
      }
      ok = _buildSweepRecursion(0, 0, rootBox, state);
      break;
    }
  }
  if (!ok) {
    JtErrorState::rethrowError();
    return false;
  }
  _eBuildType = static_cast<BuildType>(kind);
  if (kind != BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED) {
    _vAtomBBoxes.setLength(0);
    _vAtomBBoxes.shrink();
  }
  _vNodeList.shrink();
  _nLeafSize = 0xffffffffu;
  return true;
}

template <class S, class T>
unsigned BBHier<S, T>::_measureLevels() const {
  if (_vNodeList.size() == 0) return 0;
  JtVec<uint64_t> stack;  // node index << 32 | depth
  stack.append(0);
  unsigned deepest = 0;
  const JtBBHierNode* nodes = _vNodeList.data();
  while (stack.size() != 0) {
    const uint64_t e = stack.data()[stack.size() - 1];
    stack.setLength(stack.size() - 1);
    const unsigned i = unsigned(e >> 32), d = unsigned(e & 0xffffffffu);
    if (d > deepest) deepest = d;
    const JtBBHierNode& n = nodes[i];
    if (!n.isLeaf()) {
      for (unsigned c = 0; c < n.num(); ++c) stack.append((uint64_t(n.first() + c) << 32) | (d + 1));
    }
  }
  return deepest + 1;
}

template <class S, class T>
unsigned BBHier<S, T>::Iterator::num() const {
  static constexpr const char* kFunc =
      "unsigned int __thiscall Jt::BBHier<class JtTopoMesh,class Jt::BBHierTraits<class JtTopoMesh> "
      ">::Iterator::num(void) const";
  if (iNode >= pBBH->_vNodeList.size()) throw makeStdException(kFunc, "iNode < _vNodeList.length()", 5);
  const JtBBHierNode& n = pBBH->_vNodeList.data()[iNode];
  if (pBBH->_eBuildType == BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED && n.isLeaf() && n.num() > kLeafSize) {
    // Only the thread that holds the write lock may change the tree.
    if (pBBH->writeHoldsOfThisThread() == 0) throw makeStdException(kFunc, "pBBH->isWriteLocked()", 5);
    const_cast<BBHier*>(pBBH)->_quickCutNode(0, iNode);
  }
  return pBBH->_vNodeList.data()[iNode].num();
}

}  // namespace Jt

#include "collision/BBHierBuildQuickCut.h"
#include "collision/BBHierBuildSweep.h"
#include "collision/BBHierBuildBalancedIso.h"
#include "collision/BBHierBuildHilbert.h"
#include "collision/BBHierBuildOctree.h"
