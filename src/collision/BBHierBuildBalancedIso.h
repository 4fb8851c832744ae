// Balanced-iso build (kind 5): top-down. A node of more than the leaf size is cut by
// the axis-aligned plane that minimises max(vL, vR) + vL + vR, vL and vR the volumes
// of the dequantised boxes of the two sides, among evenly spaced candidate cuts in
// the middle half of the node's quantised extent, on the longest axis and every axis
// longer than a quarter of it. For a cut c an atom [a, b] on the axis
//   - straddling it with b - a > 0.8 e (e the node's extent) is far-reaching: the
//     half = leaf size / 2 longest of those (ties by position) form a small third
//     child, the others join the side they reach further into;
//   - otherwise goes left when it lies left of c (b <= c), or straddles c and reaches
//     further left than right.
// Every atom that is not set apart therefore goes left exactly when
//   a + b < 2c, or a = b <= c,
// i.e. when its key t = 2(a + b) - [a = b] + 1 is at most 4c: with J the first
// candidate whose 4c reaches t, the atom is on the left of every cut from J on. One
// pass per axis puts the atoms into these candidate buckets; the side boxes of a cut
// are then prefix and suffix unions of the buckets' boxes. Far-reaching atoms are
// kept out of the bucket boxes, in an array ordered by bucket with a segment tree of
// unions over it, so the few of them a cut sets apart only cut holes into two ranges
// of that array: no cut costs a pass over atoms. The boxes, counts and costs are
// those of classifying every atom for every candidate, so the tree is the same, in
// O(n log n) per axis instead of O(512 n).
//
// Atom boxes are held while building as eight 16-bit lanes (the three minimum fields,
// 1023 minus the three maximum fields, two unused), so a union is one lane-wise
// minimum; they sit in the order of the index list and are permuted with it.
//
// Children are visited depth first from an explicit stack, so a run of nodes that
// each lose only their five longest atoms cannot exhaust the call stack. Large trees
// are built by several threads (below, on the pool of BBHierThreads.h): a node's
// subtree depends only on its atoms, so the subtrees below the first levels are
// built apart and joined in the order the serial walk would have written them.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <jtk/JtBitVec.h>

#include "collision/BBHierThreads.h"

namespace Jt {
namespace detail {

// A quantised box as lanes for lane-wise minima (signed 16-bit lanes, whose minimum
// every x86-64 processor has as one instruction); the empty box has every lane
// 0x7fff.
struct BBHierLaneBox {
  static constexpr int16_t kNone = 0x7fff;
  int16_t v[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};

  static BBHierLaneBox of(const QBBox& q) {
    BBHierLaneBox b;
    for (int a = 0; a < 3; ++a) {
      b.v[a] = int16_t(qField(q.qmin, a));
      b.v[4 + a] = int16_t(kQFieldMask - qField(q.qmax, a));
    }
    b.v[3] = b.v[7] = 0;
    return b;
  }
  void accum(const BBHierLaneBox& o) {
    for (int k = 0; k < 8; ++k) v[k] = o.v[k] < v[k] ? o.v[k] : v[k];
  }
  bool isEmpty() const { return v[0] == kNone; }
  unsigned lo(unsigned axis) const { return v[axis]; }
  unsigned hi(unsigned axis) const { return kQFieldMask - v[4 + axis]; }
  QBBox qbox() const {
    if (isEmpty()) return QBBox();
    return QBBox(uint32_t(v[0]) | uint32_t(v[1]) << 10 | uint32_t(v[2]) << 20,
                 uint32_t(kQFieldMask - v[4]) | uint32_t(kQFieldMask - v[5]) << 10 |
                     uint32_t(kQFieldMask - v[6]) << 20);
  }
};

// Storage for n objects of a trivially copyable type, left unwritten when it is
// made: on arrays of many megabytes the first write to each page is what costs, and
// the parallel build makes those writes on its threads. Growing drops the contents.
template <class T>
class BBHierRawArray {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "raw storage holds plain values only");

public:
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    p_.reset(static_cast<T*>(::operator new(n * sizeof(T))));
    cap_ = n;
  }
  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  // Writes element i (its storage may not hold an object yet).
  void put(std::size_t i, const T& v) { ::new (static_cast<void*>(p_.get() + i)) T(v); }

private:
  struct Free {
    void operator()(T* p) const { ::operator delete(p); }
  };
  std::unique_ptr<T, Free> p_;
  std::size_t cap_ = 0;
};

// Splits nodes of a balanced-iso build: the node's atoms [f, f + n) of the index list
// and of the lane boxes (in the same order) are reordered in place into the groups
// left, right, third. The scratch arrays live in the object, so one object serves one
// thread. Given a pool, the passes over the atoms of a large node run in chunks on
// the pool's threads and are joined in chunk order (the same sums, unions and lists
// as one pass).
template <class H>
class BBHierBalancedIsoSplitter {
public:
  static constexpr const char* kFunc =
      "void __thiscall Jt::BBHier<class JtTopoMesh,class Jt::BBHierTraits<class JtTopoMesh> "
      ">::_buildBalancedIsoRecursion(unsigned int,unsigned int)";
  // Nodes of at least this many atoms are split in chunks of this size when a pool is
  // given.
  static constexpr unsigned kChunk = 1u << 14;

  BBHierBalancedIsoSplitter(const H& h, uint32_t* atomIdx, BBHierLaneBox* boxes)
      : h_(h), idx_(atomIdx), boxes_(boxes), half_(h._nLeafSize / 2u) {}

  // False when the node stays a leaf; otherwise counts[g] atoms form group g.
  bool split(unsigned f, unsigned n, const QBBox& B, unsigned counts[3], BBHierThreadPool* pool = nullptr);

  // The union of the lane boxes [f, f + n) as a quantised box.
  QBBox unionOf(unsigned f, unsigned n) const {
    BBHierLaneBox u;
    for (unsigned r = f; r < f + n; ++r) u.accum(boxes_[r]);
    return u.qbox();
  }

private:
  struct Far {
    unsigned pos;  // position in the node
    unsigned len;  // b - a
    unsigned a, b;
    unsigned bucket;  // candidate bucket; in the final split the group
    unsigned slot;    // position in the bucket-ordered array
  };
  // The candidate geometry of one axis.
  struct Axis {
    unsigned x, lo, hi, big, step, nNum, covered, firstCut, lastCut, t0, tStep;
  };
  // What one pass over atoms gathers for an axis.
  struct Pass {
    std::vector<BBHierLaneBox> bucketBox;  // ordinary atoms only
    std::vector<unsigned> bucketCnt;       // every atom, at [bucket + 1]
    std::vector<unsigned> coverDiff;       // difference array over the covered positions
    std::vector<Far> far;                  // in position order
    void reset(const Axis& ax) {
      bucketBox.assign(ax.nNum + 2, BBHierLaneBox());
      bucketCnt.assign(ax.nNum + 3, 0u);
      coverDiff.assign(ax.covered + 2, 0u);
      far.clear();
    }
    void join(const Pass& o) {
      for (std::size_t j = 0; j < bucketBox.size(); ++j) bucketBox[j].accum(o.bucketBox[j]);
      for (std::size_t j = 0; j < bucketCnt.size(); ++j) bucketCnt[j] += o.bucketCnt[j];
      for (std::size_t j = 0; j < coverDiff.size(); ++j) coverDiff[j] += o.coverDiff[j];
      far.insert(far.end(), o.far.begin(), o.far.end());
    }
  };
  // What the final classification gathers over a chunk.
  struct Classes {
    unsigned left = 0, right = 0;  // ordinary atoms
    std::vector<Far> far;          // in position order
  };

  void axisPass(const BBHierLaneBox* nb, unsigned p0, unsigned p1, const Axis& ax, Pass& out) const;
  void classify(const BBHierLaneBox* nb, unsigned p0, unsigned p1, unsigned x, unsigned c, unsigned big,
                Classes& out);
  // Runs f(chunk, slot) over the chunks of n atoms, on the pool when there is one
  // and n is large.
  template <class F>
  unsigned chunked(BBHierThreadPool* pool, unsigned n, F&& f) {
    const unsigned chunks = pool != nullptr && n >= 2 * kChunk ? (n + kChunk - 1) / kChunk : 1u;
    if (chunks == 1) {
      f(0u, 0u);
    } else {
      pool->run(chunks, f);
    }
    return chunks;
  }

  float sideVolume(const BBHierLaneBox& lb, unsigned count) const {
    const QBBox q = lb.qbox();
    if (count == 0 || q.isEmpty()) return 0.0f;
    return h_._dequantize(q).volume();
  }
  // Union of tree_ leaves [l, r) into acc.
  void rangeUnion(unsigned l, unsigned r, BBHierLaneBox& acc) const {
    const unsigned m = unsigned(tree_.size() / 2);
    for (l += m, r += m; l < r; l >>= 1, r >>= 1) {
      if (l & 1u) acc.accum(tree_[l++]);
      if (r & 1u) acc.accum(tree_[--r]);
    }
  }
  // Union of [l, r) of the bucket-ordered far atoms without the slots in holes
  // (ascending).
  void rangeWithout(unsigned l, unsigned r, const unsigned* holes, unsigned nHoles, BBHierLaneBox& acc) const {
    for (unsigned k = 0; k < nHoles; ++k) {
      const unsigned s = holes[k];
      if (s < l || s >= r) continue;
      rangeUnion(l, s, acc);
      l = s + 1;
    }
    rangeUnion(l, r, acc);
  }

  const H& h_;
  uint32_t* idx_;
  BBHierLaneBox* boxes_;
  const unsigned half_;
  Pass pass_;
  std::vector<Pass> chunkPass_;
  std::vector<Classes> chunkClasses_;
  std::vector<unsigned> farUpTo_, next_, holes_, order_;
  std::vector<BBHierLaneBox> prefix_, suffix_, tree_;
  std::vector<unsigned> byBucket_;  // pass_.far entries in bucket order
  // Written in full by each split before they are read.
  BBHierRawArray<unsigned char> group_;
  BBHierRawArray<uint32_t> sortedIdx_;
  BBHierRawArray<BBHierLaneBox> sortedBoxes_;
  JtBitVec bits_;
};

template <class H>
void BBHierBalancedIsoSplitter<H>::axisPass(const BBHierLaneBox* nb, unsigned p0, unsigned p1, const Axis& ax,
                                            Pass& out) const {
  // Atom p goes left for candidate k exactly when key_p <= 4 c_k, i.e. when k >= J_p,
  // the first such candidate (nNum + 1 when none).
  const unsigned x = ax.x, lo = ax.lo, hi = ax.hi, t0 = ax.t0, tStep = ax.tStep, last = ax.nNum + 1;
  const unsigned firstCut = ax.firstCut, lastCut = ax.lastCut, big = ax.big;
  BBHierLaneBox* bucketBox = out.bucketBox.data();
  unsigned* bucketCnt = out.bucketCnt.data();
  unsigned* coverDiff = out.coverDiff.data();
  for (unsigned p = p0; p < p1; ++p) {
    const BBHierLaneBox& qb = nb[p];
    const unsigned a = qb.lo(x), b = qb.hi(x);
    // Side key, clamped into the node's box (a no-op for boxes it encloses).
    const unsigned ca = std::min(std::max(a, lo), hi), cb = std::min(std::max(b, lo), hi);
    const unsigned t = 2u * (ca + cb) - (ca == cb ? 1u : 0u) + 1u;
    unsigned j;
    if (t <= t0) {
      j = 0;
    } else {
      // The candidate step is 1 on every 10-bit extent: a shift then.
      j = tStep == 4u ? (t - t0 + 3u) >> 2 : (t - t0 + tStep - 1) / tStep;
    }
    if (j > last) j = last;
    ++bucketCnt[j + 1];
    if (b - a > big) {
      out.far.push_back(Far{p, b - a, a, b, j, 0});
    } else {
      bucketBox[j].accum(qb);
    }
    // The candidates the atom's interval reaches.
    if (b > firstCut) {
      const unsigned from = (a > firstCut ? a : firstCut) - firstCut;
      const unsigned to = (b < lastCut ? b : lastCut) - firstCut;
      if (from <= to) {
        ++coverDiff[from];
        --coverDiff[to + 1];
      }
    } else {
      ++coverDiff[0];
      --coverDiff[1];
    }
  }
}

template <class H>
void BBHierBalancedIsoSplitter<H>::classify(const BBHierLaneBox* nb, unsigned p0, unsigned p1, unsigned x,
                                            unsigned c, unsigned big, Classes& out) {
  out.left = out.right = 0;
  out.far.clear();
  for (unsigned p = p0; p < p1; ++p) {
    const unsigned a = nb[p].lo(x), b = nb[p].hi(x);
    unsigned char g;
    if (a < c && c < b) {
      const unsigned l = c - a, r = b - c;
      if (l + r > big) {
        out.far.push_back(Far{p, l + r, a, b, 0, 0});
        group_.put(p, 3);
        continue;
      }
      g = l <= r ? 1 : 0;
    } else {
      g = b <= c ? 0 : 1;
    }
    group_.put(p, g);
    ++(g == 0 ? out.left : out.right);
  }
}

template <class H>
bool BBHierBalancedIsoSplitter<H>::split(unsigned f, unsigned n, const QBBox& B, unsigned counts[3],
                                         BBHierThreadPool* pool) {
  uint32_t* idx = idx_ + f;
  BBHierLaneBox* nb = boxes_ + f;
  std::vector<Far>& far = pass_.far;
  // Far list order: longest first, ties by position (one total order, used both in
  // the candidate loop and in the final split).
  auto farBefore = [&far](unsigned x, unsigned y) {
    const Far &p = far[x], &q = far[y];
    return p.len > q.len || (p.len == q.len && p.pos < q.pos);
  };
  const auto chunkRange = [n](unsigned c, unsigned& p0, unsigned& p1) {
    p0 = c * kChunk;
    p1 = std::min(n, p0 + kChunk);
  };

  // Axes: the longest, then every other one longer than a quarter of it.
  const JtBox3<float> fb = h_._dequantize(B);
  IndexedFloatValue sortedDim[3];
  for (unsigned a = 0; a < 3; ++a) sortedDim[a] = IndexedFloatValue(a, fb.max[a] - fb.min[a]);
  bbhSort(sortedDim, 3);
  unsigned dirs[3];
  unsigned nDirs = 0;
  dirs[nDirs++] = sortedDim[0].index;
  for (unsigned k = 1; k < 3; ++k) {
    if (sortedDim[k].value > 0.25f * sortedDim[0].value) dirs[nDirs++] = sortedDim[k].index;
  }

  bool found = false;
  float bestCost = 0.0f;
  unsigned bestAxis = 0, bestCut = 0, bestLeft = 0, bestRight = 0;
  for (unsigned d = 0; d < nDirs; ++d) {
    Axis ax;
    ax.x = dirs[d];
    ax.lo = B.lo(int(ax.x));
    ax.hi = B.hi(int(ax.x));
    // A flat extent has no cut inside it.
    if (ax.hi <= ax.lo) continue;
    const unsigned e = ax.hi - ax.lo;
    ax.big = unsigned(0.8f * float(e));
    const unsigned interior = e - 1;
    ax.step = interior >> 11;
    if (ax.step < 1) ax.step = 1;
    unsigned q = interior / ax.step;
    if (q > 2048) q = 2048;
    ax.nNum = unsigned(float(q) * 0.5f);
    ax.covered = ax.nNum * ax.step;
    if (ax.covered > interior) throw makeStdException(kFunc, "nCoveredCandidates <= nNumCandidates", 5);
    ax.firstCut = ax.lo + 1 + (interior - ax.covered) / 2;
    ax.lastCut = ax.firstCut + ax.covered;
    ax.t0 = 4u * ax.firstCut;
    ax.tStep = 4u * ax.step;
    const unsigned nNum = ax.nNum, covered = ax.covered, firstCut = ax.firstCut, step = ax.step;
    const unsigned nBuckets = nNum + 2;

    // One pass (or one per chunk, joined in chunk order): candidate buckets, the
    // bucket boxes of the ordinary atoms, the far-reaching atoms, the candidates some
    // atom interval reaches.
    pass_.reset(ax);
    if (chunkPass_.size() < (n + kChunk - 1) / kChunk) chunkPass_.resize((n + kChunk - 1) / kChunk);
    const unsigned chunks = chunked(pool, n, [&](unsigned c, unsigned) {
      if (pool == nullptr || n < 2 * kChunk) {
        axisPass(nb, 0, n, ax, pass_);
        return;
      }
      unsigned p0, p1;
      chunkRange(c, p0, p1);
      chunkPass_[c].reset(ax);
      axisPass(nb, p0, p1, ax, chunkPass_[c]);
    });
    if (chunks > 1) {
      for (unsigned c = 0; c < chunks; ++c) pass_.join(chunkPass_[c]);
    }
    std::vector<unsigned>& bucketCnt = pass_.bucketCnt;
    bits_.setLength(covered + 1);
    bits_.unsetAll();
    {
      unsigned run = 0;
      for (unsigned r = 0; r <= covered; ++r) {
        run += pass_.coverDiff[r];
        if (run != 0) bits_.set(r);
      }
    }
    for (unsigned j = 0; j < nBuckets; ++j) bucketCnt[j + 1] += bucketCnt[j];  // #atoms with J < j
    prefix_.resize(nBuckets);
    suffix_.resize(nBuckets + 1);
    {
      BBHierLaneBox acc;
      for (unsigned j = 0; j < nBuckets; ++j) {
        acc.accum(pass_.bucketBox[j]);
        prefix_[j] = acc;  // buckets 0 .. j
      }
      acc = BBHierLaneBox();
      suffix_[nBuckets] = acc;
      for (unsigned j = nBuckets; j-- > 0;) {
        acc.accum(pass_.bucketBox[j]);
        suffix_[j] = acc;  // buckets j .. end
      }
    }
    // Far-reaching atoms: in far list order for choosing the ones set apart, and by
    // bucket (a stable counting sort) under a segment tree of unions for the sides.
    const unsigned m = unsigned(far.size());
    order_.resize(m);
    if (m != 0) {
      for (unsigned r = 0; r < m; ++r) order_[r] = r;
      std::sort(order_.begin(), order_.end(), farBefore);
      farUpTo_.assign(nBuckets + 1, 0u);
      for (const Far& a : far) ++farUpTo_[a.bucket + 1];
      for (unsigned j = 0; j < nBuckets; ++j) farUpTo_[j + 1] += farUpTo_[j];  // far atoms with J < j
      byBucket_.resize(m);
      next_.assign(farUpTo_.begin(), farUpTo_.end() - 1);
      for (unsigned r = 0; r < m; ++r) {
        Far& a = far[r];
        a.slot = next_[a.bucket]++;
        byBucket_[a.slot] = r;
      }
      tree_.assign(2u * m, BBHierLaneBox());
      for (unsigned sl = 0; sl < m; ++sl) tree_[m + sl] = nb[far[byBucket_[sl]].pos];
      for (unsigned sl = m; sl-- > 1;) {
        tree_[sl] = tree_[2 * sl];
        tree_[sl].accum(tree_[2 * sl + 1]);
      }
    }

    for (unsigned k = 0; k <= nNum; ++k) {
      const unsigned c = firstCut + k * step;
      if (!bits_.isSet(c - firstCut)) continue;
      // The longest far-reaching straddlers of this cut are set apart.
      holes_.clear();
      unsigned nl = bucketCnt[k + 1], nr = n - nl;
      for (unsigned r = 0; r < m && holes_.size() < half_; ++r) {
        const Far& a = far[order_[r]];
        if (!(a.a < c && c < a.b)) continue;
        holes_.push_back(a.slot);
        if (a.bucket <= k) {
          --nl;
        } else {
          --nr;
        }
      }
      BBHierLaneBox lb = prefix_[k], rb = suffix_[k + 1];
      if (m != 0) {
        unsigned* holes = holes_.data();
        const unsigned nHoles = unsigned(holes_.size());
        for (unsigned u = 1; u < nHoles; ++u) {  // at most `half` entries
          for (unsigned w = u; w > 0 && holes[w - 1] > holes[w]; --w) std::swap(holes[w - 1], holes[w]);
        }
        const unsigned cut = farUpTo_[k + 1];  // far atoms of buckets 0 .. k
        rangeWithout(0, cut, holes, nHoles, lb);
        rangeWithout(cut, m, holes, nHoles, rb);
      }
      const float vL = sideVolume(lb, nl), vR = sideVolume(rb, nr);
      const float cost = std::max(vL, vR) + vL + vR;
      if (!found || cost < bestCost) {
        found = true;
        bestCost = cost;
        bestAxis = ax.x;
        bestCut = c;
        bestLeft = nl;
        bestRight = nr;
      }
    }
  }
  if (!found) return false;

  // Final split on the best axis and cut, in range order: group 0 left, 1 right; the
  // far-reaching atoms are listed apart.
  const unsigned lo = B.lo(int(bestAxis)), hi = B.hi(int(bestAxis));
  const unsigned big = unsigned(0.8f * float(hi - lo));
  const unsigned c = bestCut;
  group_.reserve(n);
  if (chunkClasses_.size() < (n + kChunk - 1) / kChunk) chunkClasses_.resize((n + kChunk - 1) / kChunk);
  const unsigned chunks = chunked(pool, n, [&](unsigned k, unsigned) {
    unsigned p0 = 0, p1 = n;
    if (pool != nullptr && n >= 2 * kChunk) chunkRange(k, p0, p1);
    classify(nb, p0, p1, bestAxis, c, big, chunkClasses_[k]);
  });
  unsigned nLeft = 0, nRight = 0, nThird = 0;
  far.clear();
  for (unsigned k = 0; k < chunks; ++k) {
    nLeft += chunkClasses_[k].left;
    nRight += chunkClasses_[k].right;
    far.insert(far.end(), chunkClasses_[k].far.begin(), chunkClasses_[k].far.end());
  }
  // The far-reaching atoms, longest first: the first half form the third group, the
  // others follow the left or right group's atoms.
  order_.resize(far.size());
  for (unsigned r = 0; r < far.size(); ++r) order_[r] = r;
  std::sort(order_.begin(), order_.end(), farBefore);
  for (std::size_t k = 0; k < order_.size(); ++k) {
    Far& a = far[order_[k]];
    if (k < half_) {
      a.bucket = 2;
      ++nThird;
    } else if (a.b - c < c - a.a) {
      a.bucket = 0;
      ++nLeft;
    } else {
      a.bucket = 1;
      ++nRight;
    }
  }
  if (bestLeft != nLeft) throw makeStdException(kFunc, "nBestLeft == vuChildAtoms[0].size()", 5);
  if (bestRight != nRight) throw makeStdException(kFunc, "nBestRight == vuChildAtoms[1].size()", 5);
  if ((nLeft == 0 && nThird == 0) || (nRight == 0 && nThird == 0)) return false;

  // Atom indices (and their boxes) in the order left group, right group, third group:
  // each group's ordinary atoms in range order, then its far-reaching atoms.
  sortedIdx_.reserve(n);
  sortedBoxes_.reserve(n);
  {
    // Where each chunk's ordinary atoms of either side start.
    std::vector<unsigned>& base = next_;
    base.assign(2u * chunks, 0u);
    unsigned l = 0, r = nLeft;
    for (unsigned k = 0; k < chunks; ++k) {
      base[2 * k] = l;
      base[2 * k + 1] = r;
      l += chunkClasses_[k].left;
      r += chunkClasses_[k].right;
    }
    chunked(pool, n, [&](unsigned k, unsigned) {
      unsigned p0 = 0, p1 = n;
      if (pool != nullptr && n >= 2 * kChunk) chunkRange(k, p0, p1);
      unsigned at[2] = {base[2 * k], base[2 * k + 1]};
      for (unsigned p = p0; p < p1; ++p) {
        const unsigned char g = group_.data()[p];
        if (g == 3) continue;
        sortedIdx_.put(at[g], idx[p]);
        sortedBoxes_.put(at[g]++, nb[p]);
      }
    });
    unsigned at[3] = {l, r, nLeft + nRight};
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const Far& a = far[order_[k]];
      sortedIdx_.put(at[a.bucket], idx[a.pos]);
      sortedBoxes_.put(at[a.bucket]++, nb[a.pos]);
    }
  }
  chunked(pool, n, [&](unsigned k, unsigned) {
    unsigned p0 = 0, p1 = n;
    if (pool != nullptr && n >= 2 * kChunk) chunkRange(k, p0, p1);
    std::memcpy(idx + p0, sortedIdx_.data() + p0, sizeof(uint32_t) * (p1 - p0));
    std::memcpy(static_cast<void*>(nb + p0), sortedBoxes_.data() + p0, sizeof(BBHierLaneBox) * (p1 - p0));
  });
  counts[0] = nLeft;
  counts[1] = nRight;
  counts[2] = nThird;
  return true;
}

}  // namespace detail

template <class S, class T>
void BBHier<S, T>::_buildBalancedIsoRecursion(unsigned level, unsigned iNode) {
  using Splitter = detail::BBHierBalancedIsoSplitter<BBHier>;
  if (_vAtomBBoxes.size() == 0) throw makeStdException(Splitter::kFunc, "aBBox.length() > 0", 5);
  // The atoms' boxes in the order of the index list, permuted with it, so that the
  // passes over a node's range read memory in sequence.
  // Each box is written once, by the lanes pass below (on the threads of a large
  // build).
  detail::BBHierRawArray<detail::BBHierLaneBox> work;
  work.reserve(_nAtoms);
  const auto lanes = [&](unsigned from, unsigned to) {
    for (unsigned r = from; r < to; ++r) {
      work.put(r, detail::BBHierLaneBox::of(_vAtomBBoxes.data()[_viAtomIndices.data()[r]]));
    }
  };
  if (_pBuildPool != nullptr && _vNodeList.data()[iNode].num() >= kParallelBuildAtoms) {
    constexpr unsigned kChunk = 1u << 15;
    _pBuildPool->run((_nAtoms + kChunk - 1) / kChunk,
                     [&](unsigned c, unsigned) { lanes(c * kChunk, std::min(_nAtoms, (c + 1) * kChunk)); });
    _buildBalancedIsoParallel(level, iNode, work.data());
    return;
  }
  lanes(0, _nAtoms);
  Splitter splitter(*this, _viAtomIndices.data(), work.data());

  JtVec<uint64_t> stack;  // node << 32 | level
  stack.append((uint64_t(iNode) << 32) | level);
  while (stack.size() != 0) {
    const uint64_t e64 = stack.data()[stack.size() - 1];
    stack.setLength(stack.size() - 1);
    const unsigned i = unsigned(e64 >> 32), L = unsigned(e64 & 0xffffffffu);
    _noteLevel(L);
    const JtBBHierNode node = _vNodeList.data()[i];
    const unsigned n = node.num(), f = node.first();
    if (n <= _nLeafSize) continue;
    unsigned counts[3];
    if (!splitter.split(f, n, node.box, counts)) continue;

    unsigned k = 0;
    for (unsigned g = 0; g < 3; ++g) k += counts[g] != 0 ? 1u : 0u;
    const unsigned l0 = _appendNodes(k, "_buildBalancedIsoRecursion");
    unsigned slot = l0, start = f;
    unsigned recurse[2];
    unsigned nRecurse = 0;
    for (unsigned g = 0; g < 3; ++g) {
      if (counts[g] == 0) continue;
      JtBBHierNode& child = _vNodeList.data()[slot];
      child.box = splitter.unionOf(start, counts[g]);
      child.setLeaf(counts[g], start);
      if (g < 2) recurse[nRecurse++] = slot;
      ++slot;
      start += counts[g];
    }
    _vNodeList.data()[i].setInterior(k, l0);
    for (unsigned r = nRecurse; r-- > 0;) stack.append((uint64_t(recurse[r]) << 32) | (L + 1));
  }
}

// The same tree from several threads. A node's subtree depends only on its atoms,
// and the serial walk writes the nodes below a node (its children first, then the
// left subtree, then the right one) as one contiguous run. So: the first levels are
// split level by level, the nodes of a level side by side on the threads (or, while
// a level has fewer than half as many nodes as threads, one after another with
// every thread on the passes over their atoms), down to nodes small enough to be
// tasks; the tasks build their subtrees into lists of their own, each on one
// thread; then the serial walk is replayed over the first levels, taking each
// task's list as one run at the place the serial walk would have written it (its
// child indices moved by the run's start). An error of a task is raised when the
// replay reaches it, as the serial walk would have met it first.
template <class S, class T>
void BBHier<S, T>::_buildBalancedIsoParallel(unsigned level, unsigned iNode, detail::BBHierLaneBox* work) {
  using Splitter = detail::BBHierBalancedIsoSplitter<BBHier>;
  detail::BBHierThreadPool& pool = *_pBuildPool;
  std::vector<std::unique_ptr<Splitter>> splitters;
  for (unsigned t = 0; t < pool.threads(); ++t) {
    splitters.emplace_back(new Splitter(*this, _viAtomIndices.data(), work));
  }
  const unsigned taskAtoms = std::max(2048u, _vNodeList.data()[iNode].num() / (32u * pool.threads()));

  // First levels: nodes in a list of their own (index 0 the start node), and the
  // nodes left to tasks.
  struct Top {
    JtBBHierNode node;  // as split here (interior: children in this list)
    JtBBHierNode leaf;  // as its parent wrote it
    unsigned level;
    int task;  // -1, or the task that builds the node's subtree
  };
  struct Task {
    unsigned top;
    std::vector<JtBBHierNode> nodes;  // [0] the subtree's root, then the serial walk's writes
    unsigned levels = 0;
    std::exception_ptr error;
  };
  struct Split {
    bool split = false;
    unsigned counts[3] = {0, 0, 0};
    QBBox boxes[3];
  };
  std::vector<Top> top{Top{_vNodeList.data()[iNode], _vNodeList.data()[iNode], level, -1}};
  std::vector<Task> tasks;
  std::vector<unsigned> frontier{0}, next, toSplit;
  std::vector<Split> splits;
  while (!frontier.empty()) {
    toSplit.clear();
    for (unsigned t : frontier) {
      _noteLevel(top[t].level);
      const unsigned n = top[t].node.num();
      if (n <= _nLeafSize) continue;
      if (n < taskAtoms) {
        top[t].task = int(tasks.size());
        tasks.push_back(Task{t, {}, 0, nullptr});
        continue;
      }
      toSplit.push_back(t);
    }
    splits.assign(toSplit.size(), Split());
    const auto splitOne = [&](unsigned k, Splitter& sp, detail::BBHierThreadPool* passes) {
      const JtBBHierNode& node = top[toSplit[k]].node;
      Split& r = splits[k];
      r.split = sp.split(node.first(), node.num(), node.box, r.counts, passes);
      unsigned start = node.first();
      for (unsigned g = 0; g < 3 && r.split; ++g) {
        r.boxes[g] = r.counts[g] != 0 ? sp.unionOf(start, r.counts[g]) : QBBox();
        start += r.counts[g];
      }
    };
    // Passes in chunks scale poorly on memory-bound large nodes: from half as many
    // nodes as threads, whole nodes go side by side.
    if (2 * toSplit.size() >= pool.threads()) {
      pool.run(unsigned(toSplit.size()), [&](unsigned k, unsigned slot) { splitOne(k, *splitters[slot], nullptr); });
    } else {
      for (unsigned k = 0; k < toSplit.size(); ++k) splitOne(k, *splitters[0], &pool);
    }
    // Children in the order the nodes were listed (any order would do: the replay
    // decides where nodes go).
    next.clear();
    for (unsigned k = 0; k < toSplit.size(); ++k) {
      const Split& r = splits[k];
      if (!r.split) continue;
      const unsigned t = toSplit[k], l0 = unsigned(top.size()), L = top[t].level;
      unsigned start = top[t].node.first(), kids = 0;
      for (unsigned g = 0; g < 3; ++g) {
        if (r.counts[g] == 0) continue;
        JtBBHierNode child;
        child.box = r.boxes[g];
        child.setLeaf(r.counts[g], start);
        top.push_back(Top{child, child, L + 1, -1});
        if (g < 2) next.push_back(unsigned(top.size()) - 1);
        start += r.counts[g];
        ++kids;
      }
      top[t].node.setInterior(kids, l0);
    }
    frontier.swap(next);
  }

  // The tasks, largest first, each by the serial walk into its own list.
  std::vector<unsigned> bySize(tasks.size());
  for (unsigned i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::sort(bySize.begin(), bySize.end(), [&](unsigned a, unsigned b) {
    return top[tasks[a].top].node.num() > top[tasks[b].top].node.num();
  });
  pool.run(unsigned(tasks.size()), [&](unsigned i, unsigned slot) {
    Task& task = tasks[bySize[i]];
    Splitter& splitter = *splitters[slot];
    std::vector<JtBBHierNode>& nodes = task.nodes;
    try {
      nodes.push_back(top[task.top].node);
      std::vector<uint64_t> stack{uint64_t(top[task.top].level)};  // local node << 32 | level
      while (!stack.empty()) {
        const uint64_t e64 = stack.back();
        stack.pop_back();
        const unsigned li = unsigned(e64 >> 32), L = unsigned(e64 & 0xffffffffu);
        task.levels = std::max(task.levels, L + 1);
        const JtBBHierNode node = nodes[li];
        const unsigned n = node.num(), f = node.first();
        if (n <= _nLeafSize) continue;
        unsigned counts[3];
        if (!splitter.split(f, n, node.box, counts)) continue;
        unsigned k = 0;
        for (unsigned g = 0; g < 3; ++g) k += counts[g] != 0 ? 1u : 0u;
        const unsigned l0 = unsigned(nodes.size());
        if (uint64_t(l0) + k > JtBBHierNode::kFirstLimit) {
          _report("_buildBalancedIsoRecursion", "_vNodeList.length() <= 1 << 24", 1);
        }
        unsigned start = f;
        unsigned recurse[2];
        unsigned nRecurse = 0;
        for (unsigned g = 0; g < 3; ++g) {
          if (counts[g] == 0) continue;
          JtBBHierNode child;
          child.box = splitter.unionOf(start, counts[g]);
          child.setLeaf(counts[g], start);
          nodes.push_back(child);
          if (g < 2) recurse[nRecurse++] = unsigned(nodes.size()) - 1;
          start += counts[g];
        }
        nodes[li].setInterior(k, l0);
        for (unsigned r = nRecurse; r-- > 0;) stack.push_back((uint64_t(recurse[r]) << 32) | (L + 1));
      }
    } catch (...) {
      task.error = std::current_exception();
    }
  });

  // The serial walk replayed over the first levels. The tasks' lists are only given
  // their places here (in a node list grown once for all of them), and copied
  // afterwards, side by side.
  struct Placed {
    unsigned task, at, base;  // the task's root goes to `at`, its local node j > 0 to base + j - 1
  };
  std::vector<Placed> placed;
  {
    uint64_t total = _vNodeList.size();
    for (const Top& tn : top) {
      if (tn.task < 0 && !tn.node.isLeaf()) total += tn.node.num();
    }
    for (const Task& task : tasks) total += task.nodes.empty() ? 0u : task.nodes.size() - 1;
    if (total > _vNodeList.capacity() && total <= JtBBHierNode::kFirstLimit) {
      _vNodeList.reallocMem(unsigned(total), true, false);
    }
  }
  std::vector<std::pair<unsigned, unsigned>> replay{{0u, iNode}};  // (top node, node in the list)
  while (!replay.empty()) {
    const auto [t, i] = replay.back();
    replay.pop_back();
    const Top& tn = top[t];
    if (tn.task >= 0) {
      Task& task = tasks[unsigned(tn.task)];
      if (task.error) std::rethrow_exception(task.error);
      if (task.levels != 0) _noteLevel(task.levels - 1);
      // A task whose node stayed a leaf adds nothing: its parent wrote it.
      if (task.nodes.size() > 1) {
        const unsigned base = _appendNodes(unsigned(task.nodes.size()) - 1, "_buildBalancedIsoRecursion");
        placed.push_back(Placed{unsigned(tn.task), i, base});
      }
      continue;
    }
    if (tn.node.isLeaf()) continue;
    const unsigned k = tn.node.num();
    const unsigned l0 = _appendNodes(k, "_buildBalancedIsoRecursion");
    for (unsigned c = 0; c < k; ++c) {
      const JtBBHierNode& child = top[tn.node.first() + c].leaf;
      JtBBHierNode& out = _vNodeList.data()[l0 + c];
      out.box = child.box;
      out.setLeaf(child.num(), child.first());
    }
    _vNodeList.data()[i].setInterior(k, l0);
    // Left child walked first, as the serial stack does; a third child is a leaf.
    for (unsigned c = std::min(k, 2u); c-- > 0;) replay.emplace_back(tn.node.first() + c, l0 + c);
  }
  JtBBHierNode* out = _vNodeList.data();
  pool.run(unsigned(placed.size()), [&](unsigned k, unsigned) {
    const Placed& pl = placed[k];
    std::vector<JtBBHierNode>& nodes = tasks[pl.task].nodes;
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      JtBBHierNode nd = nodes[j];
      if (!nd.isLeaf()) nd.setInterior(nd.num(), pl.base + nd.first() - 1);
      out[j == 0 ? pl.at : pl.base + unsigned(j) - 1] = nd;
    }
    std::vector<JtBBHierNode>().swap(nodes);
  });
}

}  // namespace Jt
