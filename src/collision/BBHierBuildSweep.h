// Interval-sweep build (kind 0, 2 and every kind without a strategy of its own).
//
// A node of more than the leaf size is split along the first axis, in the order of
// Internal::sortAxes, whose projected atom intervals separate well enough
// (Internal::considerAxis rates the sorted interval ends and names the best gap).
// The cut c is the middle of the node's box clamped into that gap; with half widths
// hl = (c - min) / 2 and hr = (max - c) / 2 an atom [a, b] goes
//   - to group 2 when it reaches further than hl left of c and further than hr right
//     of it (a far-reaching straddler),
//   - to group 0 when it lies left, to group 1 when it lies right, and an atom that
//     touches the cut within both half widths to the smaller of groups 0 and 1,
// by an in-place three-way partition of the atom index range. Groups 0 and 1 are
// built further; a non-empty group 2 of at most maxChild atoms is a leaf child.
// Nodes that no axis separates are halved by atom count.
//
// The interval ends of a node take at most 3 (extent + 1) distinct (coordinate,
// kind) values, so they are sorted by counting unless the extent is large against
// their number; the result is the sorted list the comparison sort gives (equal ends
// are indistinguishable).
#pragma once

#include <vector>

namespace Jt {
namespace detail {

}  // namespace detail

template <class S, class T>
bool BBHier<S, T>::_buildSweepRecursion(unsigned level, unsigned iNode, const QBBox& box,
                                        Internal::JtBBH2SweepState& state) {
  struct Item {
    unsigned level, node, start, count;
    QBBox box;
  };
  const unsigned maxNum = JtBBHierNode::maxNum;
  const unsigned maxChild = maxNum < 2u * _nLeafSize ? maxNum : 2u * _nLeafSize;
  const char* kMethod = "_buildSweepRecursion";
  std::vector<unsigned> hist;
  // Depth first, child 0 before child 1, as the recursive walk would go.
  JtVec<Item> stack;
  stack.append(Item{level, iNode, state.start, state.count, box});
  uint32_t* idx = _viAtomIndices.data();
  // The atoms' boxes in the order of the index list, permuted with it, so that every
  // pass over a node's range reads memory in sequence.
  std::vector<QBBox> work(_nAtoms);
  for (unsigned r = 0; r < _nAtoms; ++r) work[r] = _vAtomBBoxes.data()[idx[r]];
  QBBox* wb = work.data();
  auto unionOf = [wb](unsigned from, unsigned count) {
    QBBox acc;
    for (unsigned r = 0; r < count; ++r) QBBox::q_accumBox(acc, wb[from + r]);
    return acc;
  };
  Internal::JtBBH2IntervalEnd* ends = state.ends.data();

  while (stack.size() != 0) {
    const Item it = stack.data()[stack.size() - 1];
    stack.setLength(stack.size() - 1);
    const unsigned L = it.level, i = it.node, s = it.start, n = it.count;
    const QBBox B = it.box;
    state.start = s;
    state.count = n;
    _noteLevel(L);
    if (i >= _vNodeList.size()) _appendNodes(i + 1 - _vNodeList.size(), kMethod);
    _vNodeList.data()[i].box = B;
    if (n <= _nLeafSize) {
      _vNodeList.data()[i].setLeaf(n, s);
      continue;
    }

    // Choice of axis.
    float bestCost = std::numeric_limits<float>::max();
    int bestAxis = -1;
    int gapLo = 0, gapHi = 0;
    unsigned axes[3] = {0, 1, 2};
    Internal::sortAxes(B, axes);
    for (unsigned t = 0; t < 3 && !(bestCost <= 0.2f); ++t) {
      const int a = int(axes[t]);
      if (B.lo(a) == B.hi(a)) continue;
      const int sh = 10 * a;
      // The ends lie within the node's box. Counting over its extent is cheaper than
      // comparing unless the extent is large against the number of ends.
      const int bLo = int(B.lo(a)), bHi = int(B.hi(a));
      const unsigned nKeys = unsigned(bHi - bLo + 1) * 3u;
      unsigned m = 0;
      if (nKeys <= 16u * n) {
        hist.assign(nKeys, 0u);
        unsigned* hp = hist.data();
        for (unsigned r = 0; r < n; ++r) {
          const QBBox& q = wb[s + r];
          int lo = int((q.qmin >> sh) & kQFieldMask), hi = int((q.qmax >> sh) & kQFieldMask);
          lo = lo < bLo ? bLo : (lo > bHi ? bHi : lo);
          hi = hi < bLo ? bLo : (hi > bHi ? bHi : hi);
          if (lo == hi) {
            ++hp[unsigned(lo - bLo) * 3u + 1u];
          } else {
            ++hp[unsigned(lo - bLo) * 3u];
            ++hp[unsigned(hi - bLo) * 3u + 2u];
          }
        }
        // The rating straight from the counts: the same cost and gap as rating the
        // sorted ends (which the counts stand for), without writing them.
        int lo = 0, hi = 0;
        const float cost = Internal::considerAxisHistogram(hp, bLo, bHi, n, lo, hi);
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = a;
          gapLo = lo;
          gapHi = hi;
        }
        continue;
      } else {
        for (unsigned r = 0; r < n; ++r) {
          const QBBox& q = wb[s + r];
          const int lo = int((q.qmin >> sh) & kQFieldMask), hi = int((q.qmax >> sh) & kQFieldMask);
          if (lo == hi) {
            ends[m++] = Internal::JtBBH2IntervalEnd{0, lo};
          } else {
            ends[m++] = Internal::JtBBH2IntervalEnd{-1, lo};
            ends[m++] = Internal::JtBBH2IntervalEnd{1, hi};
          }
        }
        bbhSort(ends, m);
      }
      unsigned k = 0;
      const float cost = Internal::considerAxis(ends, m, n, k);
      if (cost < bestCost && k + 1 < m) {
        bestCost = cost;
        bestAxis = a;
        gapLo = ends[k].coord;
        gapHi = ends[k + 1].coord;
      }
    }

    // Groups: start, count, box.
    unsigned gStart[3] = {s, s, s}, gCount[3] = {0, 0, 0};
    QBBox gBox[3];
    unsigned nGroups = 0;
    bool halves = bestAxis < 0;
    if (!halves) {
      const int a = bestAxis, sh = 10 * a;
      const int mn = int(B.lo(a)), mx = int(B.hi(a));
      int c = (mn + mx) / 2;
      if (c < gapLo) c = gapLo;
      if (c > gapHi) c = gapHi;
      const int hl = int(0.5f * float(c - mn)), hr = int(0.5f * float(mx - c));
      // Signed 64-bit positions: the right and back pointers may step below s.
      int64_t left = s, right = int64_t(s) + n - 1, back = right;
      unsigned cnt[3] = {0, 0, 0};
      QBBox acc[3];
      while (left <= right) {
        const QBBox q = wb[left];
        const int qa = int((q.qmin >> sh) & kQFieldMask), qb = int((q.qmax >> sh) & kQFieldMask);
        const int dl = c - qa, dr = qb - c;
        int g;
        if (dl > hl) {
          g = dr > hr ? 2 : 0;
        } else if (dr > hr) {
          g = 1;
        } else if (dl < 0) {
          g = 1;
        } else if (dr < 0) {
          g = 0;
        } else {
          g = cnt[0] < cnt[1] ? 0 : 1;
        }
        ++cnt[g];
        if (g == 0) {
          ++left;
        } else if (g == 1) {
          std::swap(idx[left], idx[right]);
          std::swap(wb[left], wb[right]);
          --right;
        } else {
          std::swap(idx[left], idx[right]);
          std::swap(wb[left], wb[right]);
          std::swap(idx[right], idx[back]);
          std::swap(wb[right], wb[back]);
          --right;
          --back;
        }
      }
      const unsigned nL = cnt[0], nR = cnt[1], nF = cnt[2];
      const unsigned st0 = s, st1 = unsigned(left), st2 = unsigned(back + 1);
      // Group boxes by one pass over each group's range (cheaper than growing the
      // three boxes inside the partition loop; unions do not depend on order).
      acc[0] = unionOf(st0, nL);
      acc[1] = unionOf(st1, nR);
      acc[2] = unionOf(st2, nF);
      if (nF > 0 && nF < n) {
        if (nL == 0) {
          gStart[0] = st1; gCount[0] = nR; gBox[0] = acc[1];
          gStart[1] = st2; gCount[1] = nF; gBox[1] = acc[2];
          nGroups = 2;
        } else if (nR == 0) {
          gStart[0] = st0; gCount[0] = nL; gBox[0] = acc[0];
          gStart[1] = st2; gCount[1] = nF; gBox[1] = acc[2];
          nGroups = 2;
        } else if (nF > maxChild) {
          gStart[0] = st0; gCount[0] = nL + nR; gBox[0] = acc[0];
          QBBox::q_accumBox(gBox[0], acc[1]);
          gStart[1] = st2; gCount[1] = nF; gBox[1] = acc[2];
          nGroups = 2;
        } else {
          gStart[0] = st0; gCount[0] = nL; gBox[0] = acc[0];
          gStart[1] = st1; gCount[1] = nR; gBox[1] = acc[1];
          gStart[2] = st2; gCount[2] = nF; gBox[2] = acc[2];
          nGroups = 3;
        }
      } else if (nL != 0 && nR != 0) {
        gStart[0] = st0; gCount[0] = nL; gBox[0] = acc[0];
        gStart[1] = st1; gCount[1] = nR; gBox[1] = acc[1];
        nGroups = 2;
      } else if (nF == n && n <= maxChild) {
        _vNodeList.data()[i].setLeaf(n, s);
        continue;
      } else {
        halves = true;
      }
    }
    if (halves) {
      gStart[0] = s; gCount[0] = n / 2; gBox[0] = unionOf(s, n / 2);
      gStart[1] = s + n / 2; gCount[1] = n - n / 2; gBox[1] = unionOf(s + n / 2, n - n / 2);
      nGroups = 2;
    }

    // Children appended and the third one written before the parent is marked.
    const unsigned l0 = _appendNodes(nGroups, kMethod);
    if (nGroups == 3) {
      JtBBHierNode& third = _vNodeList.data()[l0 + 2];
      third.box = gBox[2];
      third.setLeaf(gCount[2], gStart[2]);
    }
    _vNodeList.data()[i].setInterior(nGroups, l0);
    stack.append(Item{L + 1, l0 + 1, gStart[1], gCount[1], gBox[1]});
    stack.append(Item{L + 1, l0, gStart[0], gCount[0], gBox[0]});
  }
  return true;
}

}  // namespace Jt
