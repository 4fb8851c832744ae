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
  // The atoms' boxes in the order of the index list, permuted with it, so that the
  // passes over a node's range read memory in sequence.
  std::vector<QBBox> work(_nAtoms);
  for (unsigned r = 0; r < _nAtoms; ++r) work[r] = _vAtomBBoxes.data()[_viAtomIndices.data()[r]];

  // Work arrays reused by every node.
  std::vector<unsigned> aLo, aHi, keyOf, coverDiff, ranks, bucketOf, bucketCnt, bucketStart, bucketAtoms;
  std::vector<QBBox> prefix, suffix, table, sortedBoxes, bucketBox;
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
    const QBBox* nb = work.data() + f;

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
    bucketOf.resize(n);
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

      // Candidate buckets: atom p goes left for candidate k exactly when
      // key_p <= 4 c_k, i.e. when k >= J_p, the first such candidate (nNum + 1 when
      // none). The side boxes of candidate k are then the unions of the buckets
      // J <= k and J > k.
      const unsigned nBuckets = nNum + 2;
      bucketBox.assign(nBuckets, QBBox());
      bucketCnt.assign(nBuckets + 1, 0u);
      const unsigned t0 = 4u * firstCut, tStep = 4u * step;
      for (unsigned p = 0; p < n; ++p) {
        const unsigned t = keyOf[p];
        unsigned j;
        if (t <= t0) {
          j = 0;
        } else {
          // The candidate step is 1 on every 10-bit extent: a shift then.
          j = tStep == 4u ? (t - t0 + 3u) >> 2 : (t - t0 + tStep - 1) / tStep;
        }
        if (j > nNum + 1) j = nNum + 1;
        bucketOf[p] = j;
        QBBox::q_accumBox(bucketBox[j], nb[p]);
        ++bucketCnt[j + 1];
      }
      for (unsigned j = 0; j < nBuckets; ++j) bucketCnt[j + 1] += bucketCnt[j];  // #atoms with J < j
      prefix.resize(nBuckets);
      suffix.resize(nBuckets + 1);
      {
        QBBox acc;
        for (unsigned j = 0; j < nBuckets; ++j) {
          QBBox::q_accumBox(acc, bucketBox[j]);
          prefix[j] = acc;  // buckets 0 .. j
        }
        acc = QBBox();
        suffix[nBuckets] = acc;
        for (unsigned j = nBuckets; j-- > 0;) {
          QBBox::q_accumBox(acc, bucketBox[j]);
          suffix[j] = acc;  // buckets j .. end
        }
      }
      // Far-reaching atoms, longest first.
      std::sort(far.begin(), far.end(), farBefore);
      // For cuts that set atoms apart: the atoms of each bucket, and a sparse table of
      // bucket-range unions (built on first need).
      bool tableBuilt = false;
      auto buildTable = [&]() {
        bucketStart.assign(bucketCnt.begin(), bucketCnt.end());
        bucketAtoms.resize(n);
        for (unsigned p = 0; p < n; ++p) bucketAtoms[bucketStart[bucketOf[p]]++] = p;
        unsigned levels = 1;
        while ((1u << levels) <= nBuckets) ++levels;
        table.assign(std::size_t(levels) * nBuckets, QBBox());
        std::copy(bucketBox.begin(), bucketBox.end(), table.begin());
        for (unsigned l = 1; l < levels; ++l) {
          const unsigned w = 1u << (l - 1);
          for (unsigned j = 0; j + (1u << l) <= nBuckets; ++j) {
            QBBox u = table[std::size_t(l - 1) * nBuckets + j];
            QBBox::q_accumBox(u, table[std::size_t(l - 1) * nBuckets + j + w]);
            table[std::size_t(l) * nBuckets + j] = u;
          }
        }
        tableBuilt = true;
      };
      auto rangeUnion = [&](unsigned l, unsigned r, QBBox& acc) {  // buckets l .. r - 1
        if (l >= r) return;
        unsigned lev = 0;
        while ((2u << lev) <= r - l) ++lev;
        QBBox::q_accumBox(acc, table[std::size_t(lev) * nBuckets + l]);
        QBBox::q_accumBox(acc, table[std::size_t(lev) * nBuckets + r - (1u << lev)]);
      };
      // Union of bucket j's atoms other than the ones set apart.
      auto bucketWithout = [&](unsigned j, QBBox& acc) {
        for (unsigned r = bucketCnt[j]; r < bucketCnt[j + 1]; ++r) {
          const unsigned p = bucketAtoms[r];
          if (std::find(excl.begin(), excl.end(), p) == excl.end()) QBBox::q_accumBox(acc, nb[p]);
        }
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
        QBBox lb, rb;
        unsigned nl = bucketCnt[k + 1], nr = n - nl;
        if (excl.empty()) {
          lb = prefix[k];
          rb = suffix[k + 1];
        } else {
          if (!tableBuilt) buildTable();
          // The buckets that hold atoms set apart are rebuilt without them; the
          // others are read as ranges.
          ranks.clear();
          for (unsigned p : excl) {
            ranks.push_back(bucketOf[p]);
            if (bucketOf[p] <= k) {
              --nl;
            } else {
              --nr;
            }
          }
          std::sort(ranks.begin(), ranks.end());
          ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
          unsigned from = 0;
          for (unsigned j : ranks) {
            QBBox& side = j <= k ? lb : rb;
            // Buckets from .. j - 1, split at the cut.
            rangeUnion(from, std::min(j, k + 1), lb);
            rangeUnion(std::max(from, k + 1), j, rb);
            bucketWithout(j, side);
            from = j + 1;
          }
          rangeUnion(from, std::min(nBuckets, k + 1), lb);
          rangeUnion(std::max(from, k + 1), nBuckets, rb);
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
    sortedBoxes.clear();
    for (unsigned p : left) sortedBoxes.push_back(nb[p]);
    for (unsigned p : right) sortedBoxes.push_back(nb[p]);
    for (unsigned p : third) sortedBoxes.push_back(nb[p]);
    std::copy(sortedBoxes.begin(), sortedBoxes.end(), work.begin() + f);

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
      QBBox cb;
      for (unsigned r = start; r < start + counts[g]; ++r) QBBox::q_accumBox(cb, work[r]);
      child.box = cb;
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
