// Quick-cut build (kinds 1 and 6): top-down, each leaf of more than the leaf size is
// cut at the middle of the longest quantised extent of its box. Only the 10-bit
// fields of the atom boxes are compared; the atom index range of the leaf is
// partitioned in place into the atoms below the cut (max <= m), the ones straddling
// it (min < m) and the ones above (min >= m), and one child per non-empty group is
// appended to the node list. A node whose atoms all straddle is cut into chunks of
// at most maxNum atoms; a node whose extent is 1 cell or less, or whose first chunk
// spans the whole node, is halved by atom count.
//
// Kind 6 builds with a leaf size of 100000 and leaves the rest to Iterator::num, which
// splits a leaf of more than 10 atoms one level each time it is asked.
#pragma once

namespace Jt {

template <class S, class T>
bool BBHier<S, T>::_buildQuickCutRecursion(unsigned level, unsigned iNode) {
  // Depth first, children in order, by an explicit stack: the node numbering is that
  // of the recursive walk, and no input can exhaust the call stack.
  JtVec<uint64_t> stack;  // node << 32 | level
  stack.append((uint64_t(iNode) << 32) | level);
  while (stack.size() != 0) {
    const uint64_t e = stack.data()[stack.size() - 1];
    stack.setLength(stack.size() - 1);
    const unsigned i = unsigned(e >> 32), L = unsigned(e & 0xffffffffu);
    _noteLevel(L);
    const JtBBHierNode node = _vNodeList.data()[i];
    if (node.num() <= _nLeafSize) {
      if (node.cflag() != 0) {
        _report("_buildQuickCutRecursion", "pRootNode->indexData.cflag == BBHIndex::NODE_LEAF", 5);
      }
      continue;
    }
    if (!_quickCutNode(L, i)) {
      JtErrorState::rethrowError();
      return false;
    }
    const JtBBHierNode& split = _vNodeList.data()[i];
    if (split.isLeaf()) continue;
    const unsigned first = split.first(), k = split.num();
    for (unsigned c = k; c-- > 0;) stack.append((uint64_t(first + c) << 32) | (L + 1));
  }
  return true;
}

template <class S, class T>
bool BBHier<S, T>::_quickCutNode(unsigned /*level*/, unsigned iNode) {
  // Without the atom boxes nothing can be cut; a leaf walked as if it had been split
  // would read atom positions as node indices, so this is an error.
  if (_vAtomBBoxes.size() == 0) _report("_quickCutNode", "_vAtomBBoxes.length() > 0", 5);
  const JtBBHierNode node = _vNodeList.data()[iNode];
  const QBBox B = node.box;
  const unsigned n = node.num(), f = node.first();
  int e[3];
  for (int a = 0; a < 3; ++a) e[a] = int(B.hi(a)) - int(B.lo(a));
  // Longest extent; ties go to the later axis.
  int axis;
  if (e[0] > e[1]) {
    axis = e[0] > e[2] ? 0 : 2;
  } else {
    axis = e[1] <= e[2] ? 2 : 1;
  }
  const char* kMethod = "_quickCutNode";

  // Children are appended and written before the parent is marked interior, so a
  // failed growth leaves the parent a valid leaf.
  auto halve = [&](unsigned l0) {
    JtBBHierNode* nodes = _vNodeList.data();
    nodes[l0] = JtBBHierNode();
    nodes[l0].box = B;
    nodes[l0].setLeaf(n / 2, f);
    nodes[l0 + 1] = JtBBHierNode();
    nodes[l0 + 1].box = B;
    nodes[l0 + 1].setLeaf(n - n / 2, f + n / 2);
    nodes[iNode].setInterior(2, l0);
  };

  if (e[axis] <= 1) {
    halve(_appendNodes(2, kMethod));
    return true;
  }
  const unsigned m = B.lo(axis) + unsigned(e[axis]) / 2u;
  const int sh = 10 * axis;
  uint32_t* idx = _viAtomIndices.data();
  const QBBox* boxes = _vAtomBBoxes.data();
  const unsigned end = f + n;
  unsigned p = f;
  for (unsigned r = f; r < end; ++r) {
    if (((boxes[idx[r]].qmax >> sh) & kQFieldMask) <= m) std::swap(idx[r], idx[p++]);
  }
  unsigned q = p;
  for (unsigned r = p; r < end; ++r) {
    if (((boxes[idx[r]].qmin >> sh) & kQFieldMask) < m) std::swap(idx[r], idx[q++]);
  }
  const unsigned nb = p - f, ns = q - p, na = end - q;
  const bool allStraddle = ns > 0 && nb == 0 && na == 0;
  const unsigned maxNum = JtBBHierNode::maxNum;
  unsigned k;
  if (allStraddle) {
    const unsigned chunks = (ns + maxNum - 1) / maxNum;
    k = chunks < maxNum - 2 ? chunks : maxNum - 2;
  } else {
    k = (nb > 0 ? 1u : 0u) + (ns > 0 ? 1u : 0u) + (na > 0 ? 1u : 0u);
  }
  // At least two slots: the give-up below writes two halves whatever k is.
  const unsigned l0 = _appendNodes(k > 2 ? k : 2, kMethod);
  JtBBHierNode* nodes = _vNodeList.data();
  unsigned slot = l0;
  auto writeLeaf = [&](unsigned first, unsigned count, const QBBox& box) {
    JtBBHierNode& c = nodes[slot++];
    c = JtBBHierNode();
    c.box = box;
    c.setLeaf(count, first);
  };
  if (!allStraddle) {
    QBBox below = B, above = B;
    below.qmax = (below.qmax & ~(kQFieldMask << sh)) | (m << sh);
    above.qmin = (above.qmin & ~(kQFieldMask << sh)) | (m << sh);
    if (ns > 0) writeLeaf(p, ns, _accumAtoms(p, ns));
    if (nb > 0) writeLeaf(f, nb, below);
    if (na > 0) writeLeaf(q, na, above);
  } else {
    unsigned pos = f;
    unsigned written = 0;
    bool gaveUp = false;
    while (pos < end) {
      if (written < maxNum - 3) {
        const unsigned remaining = end - pos;
        const unsigned c = remaining < maxNum ? remaining : maxNum;
        const QBBox box = _accumAtoms(pos, c);
        if (box == B) {
          gaveUp = true;
          break;
        }
        writeLeaf(pos, c, box);
        pos += c;
        ++written;
      } else {
        writeLeaf(pos, end - pos, _accumAtoms(pos, end - pos));
        pos = end;
      }
    }
    if (gaveUp) {
      // The chunks would not shrink the boxes: halve by count instead. Only this
      // split's slots lie past l0 + 2, so they are dropped again.
      _vNodeList.setLength(l0 + 2);
      halve(l0);
      return true;
    }
  }
  if (k < 2) _vNodeList.setLength(l0 + k);
  _vNodeList.data()[iNode].setInterior(k, l0);
  return true;
}

}  // namespace Jt
