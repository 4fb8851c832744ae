// Two-hierarchy intersection traversal: does any atom (triangle) of one
// bounding-box hierarchy touch any atom of another, each placed in the world by its
// own matrix?
//
// Both trees are walked at once with an explicit stack of node pairs. All work
// happens in the left hierarchy's frame: left boxes and atoms are used as they are,
// right ones are carried into the left frame by Rel = MR . inverse(ML) (row vectors:
// a right-frame point times MR lands in the world, times inverse(ML) in the left
// frame). Leaf pairs are tested atom by atom (JtPolygonIntersect) with the tolerance
//   eps = (|centre(U)| + |diagonal(U)|) x 1e-6,
// U the union of the two root boxes in the left frame, so eps scales with both the
// size of the scene and its distance from the origin.
//
// Pruning beyond the node boxes (none of it changes an answer): a contact that the
// atom test reports lies within eps of both atoms (plus rounding), so node pairs are
// also dropped when bounds of their subtrees keep them apart: the union of the
// atoms' boxes, and a slab along the mean normal of the atoms (thin for surface
// patches, where axis-aligned boxes are thick), with a margin of 4 eps. Leaves get
// these bounds when cached, interior nodes once all their children have them. A node
// met a second time in one walk (so it meets several partner nodes) gets bounds for
// its whole subtree at once when that holds at most 4096 atoms, the leaves not
// cached from their triangles' corners read from the mesh (without caching them),
// so comparisons prune high in the trees once a region has been walked. Walking the
// same pair again meets no node twice that was not met twice before, and so reads
// nothing from the meshes.
//
// Atoms are read from a hierarchy's mesh once and kept, already transformed, in atom
// caches that survive from one evaluation to the next: by default two in the
// intersector (one per side); a caller may pass caches of its own (kept with each
// hierarchy, in its own frame, and so shared by all its partners). A cache is valid
// for exactly one (hierarchy, matrix) pair; the hierarchy is recognised by its
// address and by its identity (a number that is new for every hierarchy object and
// after every build or clear of it), so neither a new hierarchy allocated where a
// freed one was nor a rebuilt hierarchy ever reuses stale atoms. Its per-node tables
// (parents, subtree sizes, bounds) are made once per hierarchy, at its first walk
// (for kind 6, again after leaves were split), and grow with the leaves cached.
//
// Locks: an evaluation holds, for its whole run, both hierarchies' locks (read locks;
// the write lock for build kind 6, whose leaves are split while they are read) and
// both meshes' read locks, the left before the right, released right first, on
// every return and when an error passes through. The hierarchies must be held by
// counted references (the lock holder takes one of its own for its duration).
//
// An intersector serves one evaluation at a time; its caches are not guarded here
// (NuVoUtilsShapesBBHier serialises the comparisons that share one of its objects).
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtPolygon3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <jtk/JtBBHierHelpers.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtLogStreamMgr.h>

#include "collision/JtPolygonIntersect.h"

namespace Jt {
namespace detail {
// The identity of a hierarchy's current contents, where the hierarchy type keeps one.
template <class H>
auto bbhIdentityOf(const H& h, int) -> decltype(static_cast<uint64_t>(h.identity())) {
  return static_cast<uint64_t>(h.identity());
}
template <class H>
uint64_t bbhIdentityOf(const H&, long) {
  return 0;
}
}  // namespace detail

// Holds one hierarchy locked: the hierarchy's own lock (write lock for build kind 6,
// read lock otherwise), then its mesh's read lock. acquire releases a lock held on
// another hierarchy first; the destructor releases.
template <class HierT>
class BBHierLockT {
public:
  BBHierLockT() = default;
  explicit BBHierLockT(const HierT* h) { acquire(h); }
  ~BBHierLockT() { release(); }
  BBHierLockT(const BBHierLockT&) = delete;
  BBHierLockT& operator=(const BBHierLockT&) = delete;

  void acquire(const HierT* h) {
    if (held_ && hier_.get() != h) release();
    if (h == nullptr || held_) return;
    hier_ = h;
    lockHier(true);
    try {
      HierT::Traits::lockRead(hier_->_Shape, true);
    } catch (...) {
      lockHier(false);
      hier_ = nullptr;
      throw;
    }
    held_ = true;
  }
  void release() {
    if (!held_) return;
    lockHier(false);
    HierT::Traits::lockRead(hier_->_Shape, false);
    held_ = false;
    hier_ = nullptr;
  }
  bool isHeld() const { return held_; }

private:
  void lockHier(bool on) {
    if (hier_->_eBuildType == BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED)
      hier_->lockWrite(on);
    else
      hier_->lockRead(on);
  }

  SharedPtr<const HierT> hier_;
  bool held_ = false;
};

}  // namespace Jt

// The atoms of one hierarchy's leaves, transformed by one matrix, leaf after leaf.
template <class HierT>
class JtBBHAtomCache {
public:
  using Iterator = typename HierT::Iterator;
  using Polygon = JtPolygon3<float>;

  // Empties the cache for (h, m) unless it already holds exactly that pair (the same
  // hierarchy object with the same identity, and all 16 floats of m equal; a NaN
  // counts as different).
  void reset(const HierT* h, const JtSquareMatrix<float, 4>& m) {
    const uint64_t id = h != nullptr ? Jt::detail::bbhIdentityOf(*h, 0) : 0;
    if (h == hier_ && id == identity_ && m == matrix_) return;
    hier_ = h;
    identity_ = id;
    matrix_ = m;
    identityMatrix_ = m.isIdentity();
    polygons_.setLength(0);
    boxes_.setLength(0);
    leaves_.setLength(0);
    starts_.setLength(0);
    leafBounds_.setLength(0);
    slotOfNode_.setLength(0);
    nodeBounds_.setLength(0);
    nodeSlot_.setLength(0);
    leavesAtRefresh_ = 0;
    parent_.setLength(0);
    atomsBelow_.setLength(0);
    visit_.setLength(0);
    parentNodes_ = 0;
  }

  // Makes sure the leaf's atoms are cached and gives the index of its first polygon.
  // The leaf's num is asked first (on a kind-6 hierarchy that may split it; the
  // caller holds the write lock then). False, after a line on the toolkit's log
  // stream, when the cache has no hierarchy, the node belongs to another hierarchy or
  // is not a leaf.
  bool getCache(const Iterator& it, unsigned& start) {
    unsigned slot = 0;
    return getCache(it, start, slot);
  }
  // The same, also giving the leaf's position among the cached leaves (for leafBox).
  bool getCache(const Iterator& it, unsigned& start, unsigned& slot) {
    if (hier_ == nullptr || it.pBBH != hier_) return invalid();
    const unsigned n = it.num();
    if (!it.isLeaf()) return invalid();
    if (it.iNode < slotOfNode_.size()) {
      const uint32_t k = slotOfNode_.data()[it.iNode];
      if (k != 0) {
        slot = k - 1;
        start = starts_.data()[slot];
        return true;
      }
    }
    // First visit: read the leaf's atoms from the mesh.
    start = polygons_.size();
    if (uint64_t(start) + n > UINT32_MAX) return invalid();
    polygons_._growLength(start + n, true);
    boxes_._growLength(start + n, true);
    const unsigned first = it.first();
    const uint32_t* atomIdx = hier_->_viAtomIndices.data();
    Polygon* polys = polygons_.data();
    LeafBounds lb;
    JtFixedVec<float, 3> nsum;
    for (unsigned i = 0; i < n; ++i) {
      Polygon& p = polys[start + i];
      HierT::Traits::atom(hier_->_Shape, atomIdx[first + i], p);
      if (!identityMatrix_) p.transform(matrix_);
      p.update();  // plane and box once, here, instead of at every test
      boxes_.data()[start + i] = p.bbox();
      lb.box.extend(p.bbox());
      const JtFixedVec<float, 3>& pn = p.plane().normal;
      if (Jt::Math::isFinite(pn.lengthSq())) nsum += pn;
    }
    // The slab of the leaf along its mean normal: every vertex of its atoms lies
    // within [lo, hi] along the unit direction.
    const float len = nsum.length();
    if (len > 0.0f && Jt::Math::isFinite(len)) {
      lb.dir = nsum * (1.0f / len);
      lb.lo = 3.4028235e38f;
      lb.hi = -3.4028235e38f;
      for (unsigned i = 0; i < n; ++i) {
        const Polygon& p = polys[start + i];
        for (unsigned v = 0; v < p.numVertices(); ++v) {
          const float d = lb.dir.dot(p.vertex(v));
          if (d < lb.lo) lb.lo = d;
          if (d > lb.hi) lb.hi = d;
        }
      }
      widen(lb);
      lb.hasSlab = Jt::Math::isFinite(lb.lo) && Jt::Math::isFinite(lb.hi);
    }
    slot = leaves_.size();
    leaves_.append(it);
    starts_.append(start);
    leafBounds_.append(lb);
    if (it.iNode >= slotOfNode_.size()) {
      // Room for every node the tree has now (a kind-6 tree grows as it is walked).
      const unsigned nodes = hier_->_vNodeList.size();
      slotOfNode_._growLength(nodes > it.iNode ? nodes : it.iNode + 1, true);
    }
    slotOfNode_.data()[it.iNode] = leaves_.size();
    return true;
  }

  // Starts a walk: visits are counted per walk (see secondVisit). Makes the per-node
  // tables for a tree that has none yet (a kind-6 tree, whose node list grows during
  // a walk, gets them from refreshNodeBounds after the walk).
  void beginWalk() {
    if (hier_ == nullptr) return;
    if (parentNodes_ != hier_->_vNodeList.size() &&
        hier_->_eBuildType != Jt::BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED) {
      makeTables();
    }
    if (++walk_ == 0) {  // the stamps wrapped: start them again
      if (visit_.size() != 0) std::memset(visit_.data(), 0, sizeof(uint32_t) * visit_.size());
      walk_ = 1;
    }
  }
  // Whether node iNode, of at most maxAtoms atoms and without bounds, is met for the
  // second time in this walk: bounds of its subtree then pay off for the pairs still
  // to come. False while the tables do not match the tree.
  bool secondVisit(unsigned iNode, unsigned maxAtoms) {
    if (hier_ == nullptr || parentNodes_ != hier_->_vNodeList.size() || iNode >= parentNodes_) return false;
    if (nodeSlot_.data()[iNode] != 0 || atomsBelow_.data()[iNode] > maxAtoms) return false;
    uint32_t& v = visit_.data()[iNode];
    if (v == walk_) return true;
    v = walk_;
    return false;
  }
  // Gives every node of the subtree of it bounds: cached leaves from their atoms,
  // the others from their triangles' corners read from the mesh (transformed by the
  // cache's matrix) without caching them, interior nodes from their children; then
  // the ancestors that can be. The boxes hold the atoms' boxes as the polygon tests
  // see them (zero extents widened), so these bounds keep apart no pair the tests
  // would report. The caller holds the hierarchy's lock; the tables match the tree.
  void boundSubtree(const Iterator& it) {
    const Jt::JtBBHierNode* nodes = hier_->_vNodeList.data();
    JtVec<uint64_t> stack;  // node << 1 | children done
    stack.append(uint64_t(it.iNode) << 1);
    while (stack.size() != 0) {
      const uint64_t e = stack.data()[stack.size() - 1];
      stack.setLength(stack.size() - 1);
      const unsigned i = unsigned(e >> 1);
      if (nodeSlot_.data()[i] != 0) continue;
      const Jt::JtBBHierNode& nd = nodes[i];
      LeafBounds b;
      if (nd.isLeaf()) {
        const uint32_t k = i < slotOfNode_.size() ? slotOfNode_.data()[i] : 0;
        if (k != 0) {
          b = leafBounds_.data()[k - 1];
        } else {
          boundsFromMesh(nd, b);
        }
      } else if ((e & 1u) == 0) {
        stack.append(e | 1u);
        for (unsigned c = 0; c < nd.num(); ++c) stack.append(uint64_t(nd.first() + c) << 1);
        continue;
      } else if (!combineChildren(nd, b)) {
        continue;
      }
      nodeBounds_.append(b);
      nodeSlot_.data()[i] = nodeBounds_.size();
    }
    for (unsigned p = parent_.data()[it.iNode]; p != kNoParent && nodeSlot_.data()[p] == 0; p = parent_.data()[p]) {
      LeafBounds b;
      if (!combineChildren(nodes[p], b)) break;
      nodeBounds_.append(b);
      nodeSlot_.data()[p] = nodeBounds_.size();
    }
  }

  Polygon& polygon(unsigned i) { return polygons_.data()[i]; }
  // The box of cached polygon i (as its own cached box), and the union of the boxes of
  // the atoms of cached leaf `slot`: a box as tight as the atoms allow.
  const JtBox3<float>& atomBox(unsigned i) const { return boxes_.data()[i]; }
  const JtBox3<float>& leafBox(unsigned slot) const { return leafBounds_.data()[slot].box; }

  // Bounds of a cached leaf's atoms: the union of their boxes, and (when the atoms
  // have a mean normal) the slab [lo, hi] along that unit direction that holds every
  // vertex. Curved or tilted surface patches have thin slabs where their boxes are
  // thick.
  struct LeafBounds {
    JtBox3<float> box;
    JtFixedVec<float, 3> dir;
    float lo = 0.0f, hi = 0.0f;
    bool hasSlab = false;
  };
  const LeafBounds& leafBounds(unsigned slot) const { return leafBounds_.data()[slot]; }
  // True when every vertex of the n polygons from `first` lies more than margin
  // outside the slab of a (checked vertex by vertex, stopping at the first inside).
  static bool slabSeparates(const LeafBounds& a, const Polygon* polys, unsigned first, unsigned n, float margin) {
    if (!a.hasSlab) return false;
    const float top = a.hi + margin, bottom = a.lo - margin;
    int side = 0;  // +1 all above, -1 all below
    for (unsigned i = 0; i < n; ++i) {
      const Polygon& p = polys[first + i];
      for (unsigned v = 0; v < p.numVertices(); ++v) {
        const float d = a.dir.dot(p.vertex(v));
        const int s = d > top ? 1 : (d < bottom ? -1 : 0);
        if (s == 0 || (side != 0 && s != side)) return false;
        side = s;
      }
    }
    return side != 0;
  }
  const Polygon* polygons() const { return polygons_.data(); }

  // Bounds of a whole subtree whose leaves are all cached, as of the last
  // refreshNodeBounds: the union of the atoms' boxes and a slab along the subtree's
  // mean normal; null for a node not (yet) covered.
  const LeafBounds* nodeBounds(unsigned iNode) const {
    if (iNode >= nodeSlot_.size() || nodeSlot_.data()[iNode] == 0) return nullptr;
    return nodeBounds_.data() + (nodeSlot_.data()[iNode] - 1);
  }
  // Bounds of an interior node from its children's; false while a child has none.
  bool combineChildren(const Jt::JtBBHierNode& node, LeafBounds& b) const {
    b = LeafBounds();
    JtFixedVec<float, 3> dsum;
    bool slabs = true;
    for (unsigned c = 0; c < node.num(); ++c) {
      const unsigned k = node.first() + c;
      if (k >= nodeSlot_.size() || nodeSlot_.data()[k] == 0) return false;
      const LeafBounds& cb = nodeBounds_.data()[nodeSlot_.data()[k] - 1];
      b.box.extend(cb.box);
      slabs = slabs && cb.hasSlab;
      // Children facing the other way count with their direction reversed.
      if (cb.hasSlab) dsum += cb.dir * (cb.box.diagonal().length() * (dsum.dot(cb.dir) < 0.0f ? -1.0f : 1.0f));
    }
    const float len = dsum.length();
    if (!slabs || !(len > 0.0f) || !Jt::Math::isFinite(len)) return true;
    b.dir = dsum * (1.0f / len);
    b.lo = 3.4028235e38f;
    b.hi = -3.4028235e38f;
    for (unsigned c = 0; c < node.num(); ++c) {
      const LeafBounds& cb = nodeBounds_.data()[nodeSlot_.data()[node.first() + c] - 1];
      const bool flip = b.dir.dot(cb.dir) < 0.0f;
      const JtFixedVec<float, 3> cdir = flip ? -cb.dir : cb.dir;
      const float clo = flip ? -cb.hi : cb.lo, chi = flip ? -cb.lo : cb.hi;
      const JtFixedVec<float, 3> d = b.dir - cdir, m = cb.box.center(), h = cb.box.diagonal() * 0.5f;
      const float mid = d.dot(m);
      const float rad = std::fabs(d[0]) * h[0] + std::fabs(d[1]) * h[1] + std::fabs(d[2]) * h[2];
      if (clo + mid - rad < b.lo) b.lo = clo + mid - rad;
      if (chi + mid + rad > b.hi) b.hi = chi + mid + rad;
    }
    widen(b);
    b.hasSlab = Jt::Math::isFinite(b.lo) && Jt::Math::isFinite(b.hi);
    return true;
  }
  // Widens a slab by 1e-6 of the size and distance from the origin of its box (some
  // eight float steps of the coordinates), more than the rounding of the products
  // and sums that made it, so bounds built level on level stay conservative.
  static void widen(LeafBounds& b) {
    const float slack = (b.box.center().length() + b.box.diagonal().length()) * 1e-6f;
    b.lo -= slack;
    b.hi += slack;
  }

  // Extends the subtree bounds by the leaves cached since the last call: each new
  // leaf's bounds go to its node, and every ancestor whose children all have bounds
  // gets bounds made from theirs (a child's slab carried to the parent's direction d
  // by the support of d - d_child over the child's box), climbing by a parent table
  // made once per tree shape. Cost: the nodes that gain bounds, plus one pass over
  // the node list when the table is (re)made. The caller holds the hierarchy's lock.
  void refreshNodeBounds() {
    if (hier_ == nullptr || leaves_.size() == leavesAtRefresh_) return;
    const unsigned nn = hier_->_vNodeList.size();
    const Jt::JtBBHierNode* nodes = hier_->_vNodeList.data();
    if (parentNodes_ != nn) makeTables();
    for (unsigned k = leavesAtRefresh_; k < leaves_.size(); ++k) {
      unsigned i = leaves_.data()[k].iNode;
      if (i >= nn) continue;
      if (nodeSlot_.data()[i] != 0) continue;
      nodeBounds_.append(leafBounds_.data()[k]);
      nodeSlot_.data()[i] = nodeBounds_.size();
      for (unsigned p = parent_.data()[i]; p != kNoParent && nodeSlot_.data()[p] == 0; p = parent_.data()[p]) {
        LeafBounds b;
        if (!combineChildren(nodes[p], b)) break;
        nodeBounds_.append(b);
        nodeSlot_.data()[p] = nodeBounds_.size();
      }
    }
    leavesAtRefresh_ = leaves_.size();
  }
  // The per-node tables of the tree as it is (first use, or kind-6 leaves split
  // since): parents, subtree atom counts, the nodes with a cached leaf below; the
  // bounds are dropped, and every cached leaf is taken again by the next refresh.
  void makeTables() {
    const unsigned nn = hier_->_vNodeList.size();
    const Jt::JtBBHierNode* nodes = hier_->_vNodeList.data();
    parent_.setLength(nn);
    std::memset(parent_.data(), 0xff, sizeof(uint32_t) * nn);
    bool childrenAfter = true;  // every child listed after its parent (top-down builds)
    for (unsigned i = 0; i < nn; ++i) {
      if (nodes[i].isLeaf()) continue;
      for (unsigned c = 0; c < nodes[i].num(); ++c) {
        const unsigned k = nodes[i].first() + c;
        if (k < nn) parent_.data()[k] = i;
        childrenAfter = childrenAfter && k > i;
      }
    }
    if (nn != 0) parent_.data()[0] = kNoParent;
    // Atoms below each node, children before parents: one backward pass where every
    // child follows its parent, else an explicit post-order walk.
    atomsBelow_.setLength(nn);
    std::memset(atomsBelow_.data(), 0, sizeof(uint32_t) * nn);
    if (childrenAfter) {
      for (unsigned i = nn; i-- > 0;) {
        const Jt::JtBBHierNode& nd = nodes[i];
        uint64_t sum = nd.isLeaf() ? nd.num() : 0u;
        for (unsigned c = 0; !nd.isLeaf() && c < nd.num(); ++c) sum += atomsBelow_.data()[nd.first() + c];
        atomsBelow_.data()[i] = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
      }
    } else if (nn != 0) {
      JtVec<uint64_t> stack;  // node << 1 | children done
      stack.append(0);
      while (stack.size() != 0) {
        const uint64_t e = stack.data()[stack.size() - 1];
        stack.setLength(stack.size() - 1);
        const unsigned i = unsigned(e >> 1);
        const Jt::JtBBHierNode& nd = nodes[i];
        if (nd.isLeaf()) {
          atomsBelow_.data()[i] = nd.num();
        } else if (e & 1u) {
          uint64_t sum = 0;
          for (unsigned c = 0; c < nd.num(); ++c) sum += atomsBelow_.data()[nd.first() + c];
          atomsBelow_.data()[i] = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
        } else {
          stack.append((uint64_t(i) << 1) | 1u);
          for (unsigned c = 0; c < nd.num(); ++c) {
            if (nd.first() + c < nn) stack.append(uint64_t(nd.first() + c) << 1);
          }
        }
      }
    }
    visit_.setLength(nn);
    if (nn != 0) std::memset(visit_.data(), 0, sizeof(uint32_t) * nn);
    nodeBounds_.setLength(0);
    nodeSlot_.setLength(nn);
    if (nn != 0) std::memset(nodeSlot_.data(), 0, sizeof(uint32_t) * nn);
    parentNodes_ = nn;
    leavesAtRefresh_ = 0;
  }
  // Bounds of a leaf that is not cached, from its triangles' corners.
  void boundsFromMesh(const Jt::JtBBHierNode& leaf, LeafBounds& b) {
    const uint32_t* atomIdx = hier_->_viAtomIndices.data() + leaf.first();
    scratch_.setLength(0);
    JtFixedVec<float, 3> nsum;
    Polygon p;
    for (unsigned a = 0; a < leaf.num(); ++a) {
      HierT::Traits::atom(hier_->_Shape, atomIdx[a], p);
      if (!identityMatrix_) p.transform(matrix_);
      JtBox3<float> box;
      box.extendBy(p.vertices(), int(p.numVertices()));
      // Wider than the polygon tests' own box (zero extents widened by 1e-6 of the
      // diagonal), whatever the rounding.
      const float w = box.diagonal().length() * 2e-6f;
      for (int k = 0; k < 3; ++k) {
        if (box.max[k] - box.min[k] <= w) {
          box.min[k] -= w;
          box.max[k] += w;
        }
      }
      b.box.extend(box);
      for (unsigned v = 0; v < p.numVertices(); ++v) scratch_.append(p.vertex(v));
      if (p.numVertices() >= 3) {
        const JtFixedVec<float, 3> n = (p.vertex(1) - p.vertex(0)).cross(p.vertex(2) - p.vertex(0));
        const float len = n.length();
        if (len > 0.0f && Jt::Math::isFinite(len)) nsum += n * (1.0f / len);
      }
    }
    const float len = nsum.length();
    if (!(len > 0.0f) || !Jt::Math::isFinite(len)) return;
    b.dir = nsum * (1.0f / len);
    b.lo = 3.4028235e38f;
    b.hi = -3.4028235e38f;
    for (unsigned v = 0; v < scratch_.size(); ++v) {
      const float d = b.dir.dot(scratch_.data()[v]);
      if (d < b.lo) b.lo = d;
      if (d > b.hi) b.hi = d;
    }
    widen(b);
    b.hasSlab = Jt::Math::isFinite(b.lo) && Jt::Math::isFinite(b.hi);
  }

  // The same question answered from b's bounds alone, in constant time: b's vertices
  // v satisfy dir_b . v in [b.lo, b.hi] and lie in b.box, and
  //   dir_a . v = dir_b . v + (dir_a - dir_b) . v,
  // whose last term is bounded by the box's support along dir_a - dir_b (small for
  // the nearly parallel normals of neighbouring surface patches). False when it
  // cannot tell.
  // A slab is the same along -dir with [-hi, -lo]; b is taken in the orientation
  // nearer to a's (facing surfaces have opposite normals).
  static bool slabSeparates(const LeafBounds& a, const LeafBounds& b, float margin) {
    if (!a.hasSlab || !b.hasSlab) return false;
    const bool flip = a.dir.dot(b.dir) < 0.0f;
    const JtFixedVec<float, 3> bdir = flip ? -b.dir : b.dir;
    const float blo = flip ? -b.hi : b.lo, bhi = flip ? -b.lo : b.hi;
    const JtFixedVec<float, 3> d = a.dir - bdir, c = b.box.center(), h = b.box.diagonal() * 0.5f;
    const float mid = d.dot(c);
    const float rad = std::fabs(d[0]) * h[0] + std::fabs(d[1]) * h[1] + std::fabs(d[2]) * h[2];
    return blo + mid - rad > a.hi + margin || bhi + mid + rad < a.lo - margin;
  }

  // Observers (tests and the benchmark).
  const HierT* hierarchy() const { return hier_; }
  const JtSquareMatrix<float, 4>& matrix() const { return matrix_; }
  unsigned numPolygons() const { return polygons_.size(); }
  unsigned numLeaves() const { return leaves_.size(); }
  uint64_t memoryBytes() const {
    return uint64_t(polygons_.capacity()) * sizeof(Polygon) + uint64_t(boxes_.capacity()) * sizeof(JtBox3<float>) +
           uint64_t(leaves_.capacity()) * sizeof(Iterator) + uint64_t(starts_.capacity()) * 4u +
           uint64_t(leafBounds_.capacity()) * sizeof(LeafBounds) + uint64_t(slotOfNode_.capacity()) * 4u +
           uint64_t(nodeBounds_.capacity()) * sizeof(LeafBounds) + uint64_t(nodeSlot_.capacity()) * 4u +
           uint64_t(parent_.capacity()) * 4u + uint64_t(atomsBelow_.capacity()) * 4u + uint64_t(visit_.capacity()) * 4u;
  }

private:
  static bool invalid() {
    if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) {
      *os << "JtBBHAtomCache<T, ShapeT>::getCache() -- Invalid arguments." << std::endl;
    }
    return false;
  }

  const HierT* hier_ = nullptr;  // not counted
  uint64_t identity_ = 0;
  JtSquareMatrix<float, 4> matrix_;
  bool identityMatrix_ = true;
  JtVec<Polygon> polygons_;
  JtVec<JtBox3<float>> boxes_;  // polygons_[i].bbox(), packed for the leaf-pair filter
  JtVec<Iterator> leaves_;
  JtVec<uint32_t> starts_;
  JtVec<LeafBounds> leafBounds_;  // per cached leaf
  JtVec<LeafBounds> nodeBounds_;  // bounds of the nodes that have them, in the order made
  JtVec<uint32_t> nodeSlot_;      // per node: 0, or the position + 1 in nodeBounds_
  unsigned leavesAtRefresh_ = 0;
  static constexpr uint32_t kNoParent = 0xffffffffu;
  JtVec<uint32_t> parent_;  // per node: its parent, or kNoParent
  JtVec<uint32_t> atomsBelow_;  // per node: the atoms of its subtree
  JtVec<uint32_t> visit_;       // per node: the walk that last met it
  uint32_t walk_ = 0;
  JtVec<JtFixedVec<float, 3>> scratch_;  // corners of a leaf bounded from the mesh
  unsigned parentNodes_ = 0;  // node count when parent_ was made
  // Per node: 0, or the position + 1 in leaves_ of the cached leaf.
  JtVec<uint32_t> slotOfNode_;
};

template <class HierT>
class JtBBHierShapeIntersectT {
public:
  using Iterator = typename HierT::Iterator;
  using Cache = JtBBHAtomCache<HierT>;
  // A node pair still to visit, with the two node boxes (the right one in the left
  // frame) as computed when the pair was pushed.
  struct Pair {
    Iterator left, right;
    JtBox3<float> leftBox, rightBox;
  };

  // Decides whether an atom of l (placed by ml) touches an atom of r (placed by mr);
  // the answer is hit(). With wantPoint and a hit, hitPoint() receives a point of the
  // contact in world coordinates (otherwise it keeps its old value). Returns true
  // when the traversal ran to its end, with or without a hit; an empty hierarchy
  // (no levels) gives true and no hit without locking anything.
  // @throw Jt::StdException (class "JtBBHierShapeIntersect", function "evaluate"):
  //        code 1 "pLBBHier != 0 && pRBBHier != 0" for a null hierarchy; code 5
  //        "!bSingular" when ml cannot be inverted (before anything is locked);
  //        code 5 "Cache access failed" when a leaf's atoms cannot be had. Errors of
  //        the arrays, the mesh and the polygon tests pass through.
  bool evaluate(const HierT* l, const JtSquareMatrix<double, 4>& ml, const HierT* r,
                const JtSquareMatrix<double, 4>& mr, bool wantPoint) {
    return evaluate(l, ml, r, mr, wantPoint, nullptr, nullptr);
  }
  // The same, with caches of l's and r's atoms in their own frames that their owners
  // keep from one evaluation to the next, whoever the partner (null: this
  // intersector's own). ownL serves as the left cache; ownR serves as the right cache
  // when the relative placement is exactly the identity, otherwise the right atoms
  // go to this intersector's right cache, carried into the left frame. The caller
  // guards the caches: no other evaluation may use them meanwhile.
  bool evaluate(const HierT* l, const JtSquareMatrix<double, 4>& ml, const HierT* r,
                const JtSquareMatrix<double, 4>& mr, bool wantPoint, Cache* ownL, Cache* ownR);

  // Sets hit when p and q touch within eps (box test first, then the polygon test).
  void intersectAtoms(JtPolygon3<float>& p, JtPolygon3<float>& q, float eps, JtFixedVec<float, 3>* point) {
    ++atomTests_;
    hit_ = false;
    if (q.isOutOfDate()) q.update();
    if (p.isOutOfDate()) p.update();
    if (JtPolygonIntersect::boxesOverlap(p.bbox(), q.bbox(), eps)) {
      hit_ = true;
      JtPolygonIntersect::intersect(p, q, hit_, eps, point);
    }
  }

  bool hit() const { return hit_; }
  const JtFixedVec<float, 3>& hitPoint() const { return hitPoint_; }
  const Cache& leftCache() const { return left_; }
  const Cache& rightCache() const { return right_; }
  // Pairs visited by the last evaluation (diagnostics and benchmarks).
  uint64_t pairsVisited() const { return pairsVisited_; }
  // Atom pairs tested by the last evaluation.
  uint64_t atomTests() const { return atomTests_; }
  uint64_t memoryBytes() const {
    return left_.memoryBytes() + right_.memoryBytes() + uint64_t(stack_.capacity()) * sizeof(Pair);
  }

  // Boxes a and b overlap within eps (closed; a NaN fails).
  static bool overlapWithin(const JtBox3<float>& a, const JtBox3<float>& b, float eps) {
    return JtPolygonIntersect::boxesOverlap(a, b, eps);
  }

private:
  // False when the subtree bounds of the two nodes (where both sides have them, or
  // one side's against the other's node box) show that no atom pair below them can
  // touch: their boxes miss each other by more than eps, or a slab keeps them more
  // than 4 eps apart (a reported contact lies within the tolerance of both atoms,
  // plus rounding).
  static bool mayMeet(const Cache& cacheL, const Cache& cacheR, const Iterator& l, const JtBox3<float>& boxL,
                      const Iterator& r, const JtBox3<float>& boxR, float eps) {
    const typename Cache::LeafBounds* a = cacheL.nodeBounds(l.iNode);
    const typename Cache::LeafBounds* b = cacheR.nodeBounds(r.iNode);
    if (a == nullptr && b == nullptr) return true;
    if (!overlapWithin(a != nullptr ? a->box : boxL, b != nullptr ? b->box : boxR, eps)) return false;
    if (a == nullptr || b == nullptr) return true;
    const float margin = 4.0f * eps;
    return !Cache::slabSeparates(*a, *b, margin) && !Cache::slabSeparates(*b, *a, margin);
  }

  [[noreturn]] static void report(const char* expr, int code) {
    JtErrorState::throwStdError("JtBBHierShapeIntersect", "evaluate", expr, code);
  }
  // Subtrees of at most this many atoms get bounds on a second visit (secondVisit).
  static constexpr unsigned kBoundAtoms = 1u << 12;

  bool hit_ = false;
  JtFixedVec<float, 3> hitPoint_;
  Cache left_;
  Cache right_;
  JtVec<Pair> stack_;
  std::vector<unsigned> scratchL_, scratchR_;  // atoms of a leaf pair worth pairing
  uint64_t pairsVisited_ = 0;
  uint64_t atomTests_ = 0;
};

template <class HierT>
bool JtBBHierShapeIntersectT<HierT>::evaluate(const HierT* l, const JtSquareMatrix<double, 4>& ml, const HierT* r,
                                              const JtSquareMatrix<double, 4>& mr, bool wantPoint, Cache* ownL,
                                              Cache* ownR) {
  hit_ = false;
  pairsVisited_ = 0;
  atomTests_ = 0;
  if (l == nullptr || r == nullptr) report("pLBBHier != 0 && pRBBHier != 0", 1);
  if (l->_nLevels == 0 || r->_nLevels == 0) return true;

  const bool mlIdentity = ml.isIdentity();
  JtSquareMatrix<float, 4> relF;  // the identity unless a placement says otherwise
  bool relIdentity = true;
  if (!mlIdentity || !mr.isIdentity()) {
    JtSquareMatrix<double, 4> rel(mr);
    if (!mlIdentity) {
      JtSquareMatrix<double, 4> inv(ml);
      bool singular = false;
      inv.invert(singular);
      if (singular) report("!bSingular", 5);
      rel.mult(inv);
    }
    for (int k = 0; k < 16; ++k) relF[k] = static_cast<float>(rel[k]);
    relIdentity = relF.isIdentity();
  }
  const auto rightBox = [&](const Iterator& it) {
    JtBox3<float> b = it.bbox();
    if (!relIdentity) b.transformAffine(relF);
    return b;
  };

  // The root boxes are read before the locks are taken: a root's box never changes
  // while a hierarchy is read (kind-6 splits change only its counts), and a build
  // running during a comparison is the host's error anyway. Far-apart pairs so cost
  // no lock traffic at all.
  const Iterator rootL = Iterator(0, l), rootR = Iterator(0, r);
  const JtBox3<float> bl = rootL.bbox(), br = rightBox(rootR);
  const JtBox3<float> u = bl | br;
  const float eps = (u.center().length() + u.diagonal().length()) * 1e-6f;
  JtFixedVec<float, 3>* point = wantPoint ? &hitPoint_ : nullptr;
  JtFixedVec<float, 3> localPoint;
  JtFixedVec<float, 3>* target = wantPoint ? &localPoint : nullptr;

  if (overlapWithin(bl, br, eps)) {
    Jt::BBHierLockT<HierT> lockL(l);
    Jt::BBHierLockT<HierT> lockR(r);
    stack_.setLength(0);
    const uint64_t room = uint64_t(l->_nLevels) * r->_nLevels;
    stack_.preallocate(room < (1u << 20) ? unsigned(room) : (1u << 20));
    Cache& cacheL = ownL != nullptr ? *ownL : left_;
    Cache& cacheR = ownR != nullptr && relIdentity ? *ownR : right_;
    cacheL.reset(l, JtSquareMatrix<float, 4>());
    cacheR.reset(r, relF);
    cacheL.beginWalk();
    if (&cacheR != &cacheL) cacheR.beginWalk();
    if (mayMeet(cacheL, cacheR, rootL, bl, rootR, br, eps)) stack_.append(Pair{rootL, rootR, bl, br});

    JtBox3<float> childBoxes[Jt::kBBHierMaxNum];
    const bool deferredL = l->_eBuildType == Jt::BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED;
    const bool deferredR = r->_eBuildType == Jt::BBHierTypes::BBH_BUILD_QUICKCUT_DEFERRED;
    while (!hit_ && stack_.size() != 0) {
      const Pair pr = stack_.data()[stack_.size() - 1];
      stack_.setLength(stack_.size() - 1);
      ++pairsVisited_;
      const Iterator& lit = pr.left;
      const Iterator& rit = pr.right;
      // num() splits kind-6 leaves first; for the other kinds it is the node's count.
      const unsigned nL = deferredL ? lit.num() : lit.node().num();
      const unsigned nR = deferredR ? rit.num() : rit.node().num();
      const bool leafL = lit.isLeaf(), leafR = rit.isLeaf();
      // A node met for the second time in this walk gets bounds for its subtree (if
      // small enough), which may keep this pair and later ones apart.
      {
        bool fresh = false;
        if (cacheL.secondVisit(lit.iNode, kBoundAtoms)) {
          cacheL.boundSubtree(lit);
          fresh = true;
        }
        if (cacheR.secondVisit(rit.iNode, kBoundAtoms)) {
          cacheR.boundSubtree(rit);
          fresh = true;
        }
        if (fresh && !mayMeet(cacheL, cacheR, lit, pr.leftBox, rit, pr.rightBox, eps)) continue;
      }

      if (leafL && leafR) {
        unsigned sL = 0, sR = 0, kL = 0, kR = 0;
        if (!cacheL.getCache(lit, sL, kL) || !cacheR.getCache(rit, sR, kR)) report("Cache access failed", 5);
        // Two atoms can only touch where their boxes meet, so within the union of
        // each leaf's atom boxes (tighter than the quantised node boxes); only the
        // atoms of each side that meet the other side's union are paired, in their
        // leaf order.
        const typename Cache::LeafBounds& bl2 = cacheL.leafBounds(kL);
        const typename Cache::LeafBounds& br2 = cacheR.leafBounds(kR);
        const JtBox3<float>& tl = bl2.box;
        const JtBox3<float>& tr = br2.box;
        if (!overlapWithin(tl, tr, eps)) continue;
        // A reported contact lies within the tolerance of both atoms (plus rounding),
        // so leaves whose slabs keep them 4 eps apart hold no touching pair.
        const float margin = 4.0f * eps;
        if (Cache::slabSeparates(bl2, br2, margin) || Cache::slabSeparates(br2, bl2, margin) ||
            Cache::slabSeparates(bl2, cacheR.polygons(), sR, nR, margin) ||
            Cache::slabSeparates(br2, cacheL.polygons(), sL, nL, margin))
          continue;
        scratchL_.clear();
        scratchR_.clear();
        for (unsigned i = 0; i < nL; ++i) {
          if (overlapWithin(cacheL.atomBox(sL + i), tr, eps)) scratchL_.push_back(sL + i);
        }
        if (scratchL_.empty()) continue;
        for (unsigned j = 0; j < nR; ++j) {
          if (overlapWithin(cacheR.atomBox(sR + j), tl, eps)) scratchR_.push_back(sR + j);
        }
        for (size_t i = 0; i < scratchL_.size() && !hit_; ++i) {
          JtPolygon3<float>& p = cacheL.polygon(scratchL_[i]);
          for (size_t j = 0; j < scratchR_.size() && !hit_; ++j)
            intersectAtoms(p, cacheR.polygon(scratchR_[j]), eps, target);
        }
        continue;
      }

      const JtBox3<float>& nbl = pr.leftBox;
      const JtBox3<float>& nbr = pr.rightBox;
      // 1 split the left node, 2 the right one, 3 both.
      int split;
      if (leafL) {
        split = 2;
      } else if (leafR) {
        split = 1;
      } else {
        const float ratio = nbl.area() / nbr.area();
        split = ratio > 5.0f ? 1 : (ratio < 0.2f ? 2 : 3);
      }
      if (split == 1) {
        for (unsigned c = 0; c < nL; ++c) {
          const Iterator cl = lit.child(c);
          const JtBox3<float> bcl = cl.bbox();
          if (overlapWithin(bcl, nbr, eps) && mayMeet(cacheL, cacheR, cl, bcl, rit, nbr, eps)) {
            stack_.append(Pair{cl, rit, bcl, nbr});
          }
        }
      } else if (split == 2) {
        for (unsigned c = 0; c < nR; ++c) {
          const Iterator cr = rit.child(c);
          const JtBox3<float> bcr = rightBox(cr);
          if (overlapWithin(nbl, bcr, eps) && mayMeet(cacheL, cacheR, lit, nbl, cr, bcr, eps)) {
            stack_.append(Pair{lit, cr, nbl, bcr});
          }
        }
      } else {
        const bool keep = nL <= Jt::kBBHierMaxNum;
        if (keep) {
          for (unsigned c = 0; c < nL; ++c) childBoxes[c] = lit.child(c).bbox();
        }
        for (unsigned d = 0; d < nR; ++d) {
          const Iterator cr = rit.child(d);
          const JtBox3<float> bcr = rightBox(cr);
          // A left child's box lies within its parent's, and an atom pair can only
          // touch where the boxes of their nodes meet.
          if (!overlapWithin(nbl, bcr, eps)) continue;
          for (unsigned c = 0; c < nL; ++c) {
            const Iterator cl = lit.child(c);
            const JtBox3<float> bcl = keep ? childBoxes[c] : cl.bbox();
            if (overlapWithin(bcl, bcr, eps) && mayMeet(cacheL, cacheR, cl, bcl, cr, bcr, eps)) {
              stack_.append(Pair{cl, cr, bcl, bcr});
            }
          }
        }
      }
    }
    // Leaves cached by this walk extend the subtree bounds the next one prunes with.
    cacheL.refreshNodeBounds();
    if (&cacheR != &cacheL) cacheR.refreshNodeBounds();
  }

  if (wantPoint && hit_) {
    const JtFixedVec<double, 4> w =
        ml.multVecLeft(JtFixedVec<double, 4>(localPoint[0], localPoint[1], localPoint[2], 1.0));
    (*point) = JtFixedVec<float, 3>(float(w[0]), float(w[1]), float(w[2]));
  }
  return true;
}
