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
// Atoms are read from a hierarchy's mesh once and kept, already transformed, in two
// atom caches (one per side) that live in the intersector and survive from one
// evaluation to the next. A cache is valid for exactly one (hierarchy, matrix) pair;
// the hierarchy is recognised by its address and by its identity (a number that is
// new for every hierarchy object and after every build or clear of it), so neither a
// new hierarchy allocated where a freed one was nor a rebuilt hierarchy ever reuses
// stale atoms.
//
// Locks: an evaluation holds, for its whole run, both hierarchies' locks (read locks;
// the write lock for build kind 6, whose leaves are split while they are read) and
// both meshes' read locks, the left before the right, released right first, on
// every return and when an error passes through. The hierarchies must be held by
// counted references (the lock holder takes one of its own for its duration).
//
// An intersector serves one evaluation at a time; its caches are not guarded.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>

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
    leaves_.setLength(0);
    starts_.setLength(0);
    slotOfNode_.setLength(0);
  }

  // Makes sure the leaf's atoms are cached and gives the index of its first polygon.
  // The leaf's num is asked first (on a kind-6 hierarchy that may split it; the
  // caller holds the write lock then). False, after a line on the toolkit's log
  // stream, when the cache has no hierarchy, the node belongs to another hierarchy or
  // is not a leaf.
  bool getCache(const Iterator& it, unsigned& start) {
    if (hier_ == nullptr || it.pBBH != hier_) return invalid();
    const unsigned n = it.num();
    if (!it.isLeaf()) return invalid();
    if (it.iNode < slotOfNode_.size()) {
      const uint32_t slot = slotOfNode_.data()[it.iNode];
      if (slot != 0) {
        start = starts_.data()[slot - 1];
        return true;
      }
    }
    // First visit: read the leaf's atoms from the mesh.
    start = polygons_.size();
    if (uint64_t(start) + n > UINT32_MAX) return invalid();
    polygons_._growLength(start + n, true);
    const unsigned first = it.first();
    const uint32_t* atomIdx = hier_->_viAtomIndices.data();
    Polygon* polys = polygons_.data();
    for (unsigned i = 0; i < n; ++i) {
      Polygon& p = polys[start + i];
      HierT::Traits::atom(hier_->_Shape, atomIdx[first + i], p);
      if (!identityMatrix_) p.transform(matrix_);
    }
    leaves_.append(it);
    starts_.append(start);
    if (it.iNode >= slotOfNode_.size()) {
      // Room for every node the tree has now (a kind-6 tree grows as it is walked).
      const unsigned nodes = hier_->_vNodeList.size();
      slotOfNode_._growLength(nodes > it.iNode ? nodes : it.iNode + 1, true);
    }
    slotOfNode_.data()[it.iNode] = leaves_.size();
    return true;
  }

  Polygon& polygon(unsigned i) { return polygons_.data()[i]; }

  // Observers (tests and the benchmark).
  const HierT* hierarchy() const { return hier_; }
  const JtSquareMatrix<float, 4>& matrix() const { return matrix_; }
  unsigned numPolygons() const { return polygons_.size(); }
  unsigned numLeaves() const { return leaves_.size(); }
  uint64_t memoryBytes() const {
    return uint64_t(polygons_.capacity()) * sizeof(Polygon) + uint64_t(leaves_.capacity()) * sizeof(Iterator) +
           uint64_t(starts_.capacity()) * 4u + uint64_t(slotOfNode_.capacity()) * 4u;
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
  JtVec<Iterator> leaves_;
  JtVec<uint32_t> starts_;
  // Per node: 0, or the position + 1 in leaves_ of the cached leaf.
  JtVec<uint32_t> slotOfNode_;
};

template <class HierT>
class JtBBHierShapeIntersectT {
public:
  using Iterator = typename HierT::Iterator;
  using Cache = JtBBHAtomCache<HierT>;
  struct Pair {
    Iterator left, right;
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
                const JtSquareMatrix<double, 4>& mr, bool wantPoint);

  // Sets hit when p and q touch within eps (box test first, then the polygon test).
  void intersectAtoms(JtPolygon3<float>& p, JtPolygon3<float>& q, float eps, JtFixedVec<float, 3>* point) {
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
  uint64_t memoryBytes() const {
    return left_.memoryBytes() + right_.memoryBytes() + uint64_t(stack_.capacity()) * sizeof(Pair);
  }

  // Boxes a and b overlap within eps (closed; a NaN fails).
  static bool overlapWithin(const JtBox3<float>& a, const JtBox3<float>& b, float eps) {
    return JtPolygonIntersect::boxesOverlap(a, b, eps);
  }

private:
  [[noreturn]] static void report(const char* expr, int code) {
    JtErrorState::throwStdError("JtBBHierShapeIntersect", "evaluate", expr, code);
  }

  bool hit_ = false;
  JtFixedVec<float, 3> hitPoint_;
  Cache left_;
  Cache right_;
  JtVec<Pair> stack_;
  uint64_t pairsVisited_ = 0;
};

template <class HierT>
bool JtBBHierShapeIntersectT<HierT>::evaluate(const HierT* l, const JtSquareMatrix<double, 4>& ml, const HierT* r,
                                              const JtSquareMatrix<double, 4>& mr, bool wantPoint) {
  hit_ = false;
  pairsVisited_ = 0;
  if (l == nullptr || r == nullptr) report("pLBBHier != 0 && pRBBHier != 0", 1);
  if (l->_nLevels == 0 || r->_nLevels == 0) return true;

  JtSquareMatrix<double, 4> inv(ml);
  bool singular = false;
  inv.invert(singular);
  if (singular) report("!bSingular", 5);
  JtSquareMatrix<double, 4> rel(mr);
  rel.mult(inv);
  JtSquareMatrix<float, 4> relF;
  for (int k = 0; k < 16; ++k) relF[k] = static_cast<float>(rel[k]);
  const bool relIdentity = relF.isIdentity();
  const auto rightBox = [&](const Iterator& it) {
    JtBox3<float> b = it.bbox();
    if (!relIdentity) b.transformAffine(relF);
    return b;
  };

  Jt::BBHierLockT<HierT> lockL(l);
  Jt::BBHierLockT<HierT> lockR(r);

  const Iterator rootL = Iterator(0, l), rootR = Iterator(0, r);
  const JtBox3<float> bl = rootL.bbox(), br = rightBox(rootR);
  const JtBox3<float> u = bl | br;
  const float eps = (u.center().length() + u.diagonal().length()) * 1e-6f;
  JtFixedVec<float, 3>* point = wantPoint ? &hitPoint_ : nullptr;
  JtFixedVec<float, 3> localPoint;
  JtFixedVec<float, 3>* target = wantPoint ? &localPoint : nullptr;

  if (overlapWithin(bl, br, eps)) {
    stack_.setLength(0);
    const uint64_t room = uint64_t(l->_nLevels) * r->_nLevels;
    stack_.preallocate(room < (1u << 20) ? unsigned(room) : (1u << 20));
    left_.reset(l, JtSquareMatrix<float, 4>());
    right_.reset(r, relF);
    stack_.append(Pair{rootL, rootR});

    JtBox3<float> childBoxes[Jt::kBBHierMaxNum];
    while (!hit_ && stack_.size() != 0) {
      const Pair pr = stack_.data()[stack_.size() - 1];
      stack_.setLength(stack_.size() - 1);
      ++pairsVisited_;
      const Iterator& lit = pr.left;
      const Iterator& rit = pr.right;
      const unsigned nL = lit.num(), nR = rit.num();
      const bool leafL = lit.isLeaf(), leafR = rit.isLeaf();

      if (leafL && leafR) {
        unsigned sL = 0, sR = 0;
        if (!left_.getCache(lit, sL) || !right_.getCache(rit, sR)) report("Cache access failed", 5);
        for (unsigned i = 0; i < nL && !hit_; ++i) {
          JtPolygon3<float>& p = left_.polygon(sL + i);
          for (unsigned j = 0; j < nR && !hit_; ++j) intersectAtoms(p, right_.polygon(sR + j), eps, target);
        }
        continue;
      }

      const JtBox3<float> nbl = lit.bbox(), nbr = rightBox(rit);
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
          if (overlapWithin(cl.bbox(), nbr, eps)) stack_.append(Pair{cl, rit});
        }
      } else if (split == 2) {
        for (unsigned c = 0; c < nR; ++c) {
          const Iterator cr = rit.child(c);
          if (overlapWithin(nbl, rightBox(cr), eps)) stack_.append(Pair{lit, cr});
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
            if (overlapWithin(keep ? childBoxes[c] : cl.bbox(), bcr, eps)) stack_.append(Pair{cl, cr});
          }
        }
      }
    }
  }

  if (wantPoint && hit_) {
    const JtFixedVec<double, 4> w =
        ml.multVecLeft(JtFixedVec<double, 4>(localPoint[0], localPoint[1], localPoint[2], 1.0));
    (*point) = JtFixedVec<float, 3>(float(w[0]), float(w[1]), float(w[2]));
  }
  return true;
}
