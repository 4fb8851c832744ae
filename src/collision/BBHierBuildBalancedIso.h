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
// i.e. when its key t = 2(a + b) - [a = b] + 1 is at most 4c. The candidate loop
// sorts the atoms by t once per axis (by counting: t < 4094) and reads the side boxes
// from prefix and suffix unions; the few atoms set apart are taken out with a segment
// tree of unions. The boxes, counts and costs are those of classifying every atom for
// every candidate, so the tree is the same, in O(n) per axis instead of O(512 n).
// Children are visited depth first from an explicit stack, so a run of nodes that
// each lose only their five longest atoms cannot exhaust the call stack.
#pragma once

#include <algorithm>
#include <vector>

#include <jtk/JtBitVec.h>

namespace Jt {

template <class S, class T>
void BBHier<S, T>::_buildBalancedIsoRecursion(unsigned level, unsigned iNode) {
  static constexpr const char* kFunc =
      "void __thiscall Jt::BBHier<class JtTopoMesh,class Jt::BBHierTraits<class JtTopoMesh> "
      ">::_buildBalancedIsoRecursion(unsigned int,unsigned int)";
  if (_vAtomBBoxes.size() == 0) throw makeStdException(kFunc, "aBBox.length() > 0", 5);
  const unsigned half = _nLeafSize / 2u;
  const QBBox* boxes = _vAtomBBoxes.data();

  // Work arrays reused by every node.
  std::vector<unsigned> aLo, aHi, keyOf, ord, bucket, coverDiff, sortedKeys, rankOf, ranks;
  std::vector<uint64_t> packed;
  std::vector<QBBox> prefix, suffix, seg, nodeBoxes, sortedBoxes;
  std::vector<IndexedFloatValue> far;  // (position, b - a) of far-reaching atoms
  std::vector<unsigned> excl;
  std::vector<unsigned> left, right, third;
  std::vector<uint32_t> sorted;
  JtBitVec bits;

  // Far list order: longest first, ties by position (one total order, used both in
  // the candidate loop and in the final split).
  auto farBefore = [](const IndexedFloatValue& x, const IndexedFloatValue& y) {
    return x.value > y.value || (x.value == y.value && x.index < y.index);
  };
  auto sideVolume = [this](const QBBox& q, unsigned count) -> float {
    if (count == 0 || q.isEmpty()) return 0.0f;
    return _dequantize(q).volume();
  };

  JtVec<uint64_t> stack;  // node << 32 | level
  stack.append((uint64_t(iNode) << 32) | level);
  while (stack.size() != 0) {
    const uint64_t e64 = stack.data()[stack.size() - 1];
    stack.setLength(stack.size() - 1);
    const unsigned i = unsigned(e64 >> 32), L = unsigned(e64 & 0xffffffffu);
    _noteLevel(L);
    const JtBBHierNode node = _vNodeList.data()[i];
    const unsigned n = node.num(), f = node.first();
    const QBBox B = node.box;
    if (n <= _nLeafSize) continue;
    const uint32_t* idx = _viAtomIndices.data() + f;
    // The node's atom boxes in range order, read many times below.
    nodeBoxes.resize(n);
    for (unsigned p = 0; p < n; ++p) nodeBoxes[p] = boxes[idx[p]];
    const QBBox* nb = nodeBoxes.data();

    // Axes: the longest, then every other one longer than a quarter of it.
    const JtBox3<float> fb = _dequantize(B);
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
    aLo.resize(n);
    aHi.resize(n);
    keyOf.resize(n);
    ord.resize(n);
    prefix.resize(n + 1);
    suffix.resize(n + 1);
    for (unsigned d = 0; d < nDirs; ++d) {
      const unsigned x = dirs[d];
      const unsigned lo = B.lo(int(x)), hi = B.hi(int(x));
      // A flat extent has no cut inside it.
      if (hi <= lo) continue;
      const unsigned e = hi - lo;
      const unsigned big = unsigned(0.8f * float(e));
      const unsigned interior = e - 1;
      unsigned step = interior >> 11;
      if (step < 1) step = 1;
      unsigned q = interior / step;
      if (q > 2048) q = 2048;
      const unsigned nNum = unsigned(float(q) * 0.5f);
      const unsigned covered = nNum * step;
      if (covered > interior) throw makeStdException(kFunc, "nCoveredCandidates <= nNumCandidates", 5);
      const unsigned firstCut = lo + 1 + (interior - covered) / 2;
      const unsigned lastCut = firstCut + covered;

      // Candidate cuts that some atom interval reaches; the side keys and the
      // far-reaching atoms on the way.
      coverDiff.assign(covered + 2, 0u);
      far.clear();
      const int sh = 10 * int(x);
      for (unsigned p = 0; p < n; ++p) {
        const QBBox& qb = nb[p];
        const unsigned a = (qb.qmin >> sh) & kQFieldMask, b = (qb.qmax >> sh) & kQFieldMask;
        aLo[p] = a;
        aHi[p] = b;
        {
          // Side key, clamped into the node's box (a no-op for boxes it encloses).
          const unsigned ca = std::min(std::max(a, lo), hi), cb = std::min(std::max(b, lo), hi);
          keyOf[p] = 2u * (ca + cb) - (ca == cb ? 1u : 0u) + 1u;
        }
        if (b - a > big) far.push_back(IndexedFloatValue(p, float(b - a)));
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
      bits.setLength(covered + 1);
      bits.unsetAll();
      {
        unsigned run = 0;
        for (unsigned r = 0; r <= covered; ++r) {
          run += coverDiff[r];
          if (run != 0) bits.set(r);
        }
      }

      // Atoms sorted by their side key, positions ascending within a key: by counting
      // for large nodes, by comparison for small ones.
      // Keys lie in [4 lo - 1, 4 hi + 1] (atoms lie within the node's box).
      const unsigned kMin = 4u * lo, kRange = 4u * e + 3u;
      const bool counted = kRange <= 8u * n;
      if (counted) {
        bucket.assign(kRange + 1, 0u);
        for (unsigned p = 0; p < n; ++p) ++bucket[keyOf[p] + 1 - kMin];
        for (unsigned k = 0; k < kRange; ++k) bucket[k + 1] += bucket[k];  // bucket[t] = #keys < t + kMin
        for (unsigned p = 0; p < n; ++p) ord[bucket[keyOf[p] - kMin]++] = p;
        // Now bucket[t] = #keys <= t + kMin.
      } else {
        packed.resize(n);
        for (unsigned p = 0; p < n; ++p) packed[p] = (uint64_t(keyOf[p]) << 32) | p;
        std::sort(packed.begin(), packed.end());
        for (unsigned p = 0; p < n; ++p) ord[p] = unsigned(packed[p] & 0xffffffffu);
      }
      sortedKeys.resize(n);
      sortedBoxes.resize(n);
      const QBBox* sb = sortedBoxes.data();
      {
        QBBox acc;
        prefix[0] = acc;
        for (unsigned k = 0; k < n; ++k) {
          const unsigned p = ord[k];
          sortedKeys[k] = keyOf[p];
          sortedBoxes[k] = nb[p];
          QBBox::q_accumBox(acc, nb[p]);
          prefix[k + 1] = acc;
        }
        acc = QBBox();
        suffix[n] = acc;
        for (unsigned k = n; k-- > 0;) {
          QBBox::q_accumBox(acc, sb[k]);
          suffix[k] = acc;
        }
      }
      // Far-reaching atoms, longest first.
      std::sort(far.begin(), far.end(), farBefore);
      bool segBuilt = false;
      auto rangeUnion = [&](unsigned l, unsigned r) {  // union over sorted [l, r)
        QBBox acc;
        unsigned lo2 = l + n, hi2 = r + n;
        while (lo2 < hi2) {
          if (lo2 & 1u) QBBox::q_accumBox(acc, seg[lo2++]);
          if (hi2 & 1u) QBBox::q_accumBox(acc, seg[--hi2]);
          lo2 >>= 1;
          hi2 >>= 1;
        }
        return acc;
      };

      for (unsigned k = 0; k <= nNum; ++k) {
        const unsigned c = firstCut + k * step;
        if (!bits.isSet(c - firstCut)) continue;
        // The longest far-reaching straddlers of this cut are set apart.
        excl.clear();
        for (std::size_t r = 0; r < far.size() && excl.size() < half; ++r) {
          const unsigned p = far[r].index;
          if (aLo[p] < c && c < aHi[p]) excl.push_back(p);
        }
        // Atoms with key <= 4c go left.
        unsigned split;
        if (counted) {
          split = 4u * c < kMin ? 0u : (4u * c - kMin >= kRange ? n : bucket[4u * c - kMin]);
        } else {
          split = unsigned(std::upper_bound(sortedKeys.begin(), sortedKeys.end(), 4u * c) - sortedKeys.begin());
        }
        QBBox lb, rb;
        unsigned nl = split, nr = n - split;
        if (excl.empty()) {
          lb = prefix[split];
          rb = suffix[split];
        } else {
          if (!segBuilt) {
            seg.assign(2u * n, QBBox());
            for (unsigned r = 0; r < n; ++r) seg[n + r] = sb[r];
            for (unsigned r = n; r-- > 1;) {
              seg[r] = seg[2 * r];
              QBBox::q_accumBox(seg[r], seg[2 * r + 1]);
            }
            rankOf.assign(n, 0u);
            for (unsigned r = 0; r < n; ++r) rankOf[ord[r]] = r;
            segBuilt = true;
          }
          ranks.clear();
          for (unsigned p : excl) ranks.push_back(rankOf[p]);
          std::sort(ranks.begin(), ranks.end());
          unsigned from = 0;
          for (unsigned r : ranks) {
            if (r > from) {
              const unsigned mid = std::min(r, split);
              if (from < mid) QBBox::q_accumBox(lb, rangeUnion(from, mid));
              const unsigned mid2 = std::max(from, split);
              if (mid2 < r) QBBox::q_accumBox(rb, rangeUnion(mid2, r));
            }
            if (r < split) {
              --nl;
            } else {
              --nr;
            }
            from = r + 1;
          }
          if (from < n) {
            const unsigned mid = std::max(from, split);
            if (from < split) QBBox::q_accumBox(lb, rangeUnion(from, split));
            if (mid < n) QBBox::q_accumBox(rb, rangeUnion(mid, n));
          }
        }
        const float vL = sideVolume(lb, nl), vR = sideVolume(rb, nr);
        const float cost = std::max(vL, vR) + vL + vR;
        if (!found || cost < bestCost) {
          found = true;
          bestCost = cost;
          bestAxis = x;
          bestCut = c;
          bestLeft = nl;
          bestRight = nr;
        }
      }
    }
    if (!found) continue;

    // Final split on the best axis and cut, in range order.
    {
      const unsigned lo = B.lo(int(bestAxis)), hi = B.hi(int(bestAxis));
      const unsigned big = unsigned(0.8f * float(hi - lo));
      const int sh = 10 * int(bestAxis);
      const unsigned c = bestCut;
      left.clear();
      right.clear();
      third.clear();
      far.clear();
      for (unsigned p = 0; p < n; ++p) {
        const QBBox& qb = nb[p];
        const unsigned a = (qb.qmin >> sh) & kQFieldMask, b = (qb.qmax >> sh) & kQFieldMask;
        if (a < c && c < b) {
          const unsigned l = c - a, r = b - c;
          if (l + r > big) {
            far.push_back(IndexedFloatValue(p, float(l + r)));
          } else if (l <= r) {
            right.push_back(p);
          } else {
            left.push_back(p);
          }
        } else if (b <= c) {
          left.push_back(p);
        } else {
          right.push_back(p);
        }
      }
      std::sort(far.begin(), far.end(), farBefore);
      for (std::size_t k = 0; k < far.size(); ++k) {
        const unsigned p = far[k].index;
        if (k < half) {
          third.push_back(p);
          continue;
        }
        const QBBox& qb = nb[p];
        const unsigned a = (qb.qmin >> sh) & kQFieldMask, b = (qb.qmax >> sh) & kQFieldMask;
        if (b - c < c - a) {
          left.push_back(p);
        } else {
          right.push_back(p);
        }
      }
      if (bestLeft != left.size()) throw makeStdException(kFunc, "nBestLeft == vuChildAtoms[0].size()", 5);
      if (bestRight != right.size()) throw makeStdException(kFunc, "nBestRight == vuChildAtoms[1].size()", 5);
    }
    if ((left.empty() && third.empty()) || (right.empty() && third.empty())) continue;

    // Atom indices in the order left, right, third.
    sorted.clear();
    for (unsigned p : left) sorted.push_back(idx[p]);
    for (unsigned p : right) sorted.push_back(idx[p]);
    for (unsigned p : third) sorted.push_back(idx[p]);
    std::memcpy(_viAtomIndices.data() + f, sorted.data(), sizeof(uint32_t) * n);

    const unsigned counts[3] = {unsigned(left.size()), unsigned(right.size()), unsigned(third.size())};
    unsigned k = 0;
    for (unsigned g = 0; g < 3; ++g) k += counts[g] != 0 ? 1u : 0u;
    const unsigned l0 = _appendNodes(k, "_buildBalancedIsoRecursion");
    unsigned slot = l0, start = f;
    unsigned recurse[2];
    unsigned nRecurse = 0;
    for (unsigned g = 0; g < 3; ++g) {
      if (counts[g] == 0) continue;
      JtBBHierNode& child = _vNodeList.data()[slot];
      child.box = _accumAtoms(start, counts[g]);
      child.setLeaf(counts[g], start);
      if (g < 2) recurse[nRecurse++] = slot;
      ++slot;
      start += counts[g];
    }
    _vNodeList.data()[i].setInterior(k, l0);
    for (unsigned r = nRecurse; r-- > 0;) stack.append((uint64_t(recurse[r]) << 32) | (L + 1));
  }
}

}  // namespace Jt
