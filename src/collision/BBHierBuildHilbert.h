// Hilbert build (kind 3): bottom-up. Every atom gets a key: the index of its box
// centre's cell on a 3-D Hilbert curve (order 9, 512 cells per axis) through the
// shape's box, and a size level 0 .. 9 (level = bitsize(1 / ratio) - 1, ratio the
// box's largest extent over the shape's). Atoms sorted by key are grouped into leaf
// clusters of 1 to 128 atoms of one level, and the clusters, then the nodes made
// from them, are grouped level by level into parents; a group grows along the sorted
// order while a cost model says that one more member is cheaper inside the group than
// beside it.
//
// Cost model: a cost is (t, b), the expected atom and box tests, weighted 10 t + b.
// For a group M inside box B, with p_k = area(k) / area(B) and the overlap sums
//   C[u] = sum over the other members v of 1 - |centre(u) - centre(v)| / (r_u + r_v)
// (r the half diagonal), s(M, B) = (1/|M|) sum_u [p_u P_u + (1 - p_u)] with
// P_u = prod_{w = first .. u-2} (p_w C[w] + 1 - p_w), and
//   cost(M, B) = sum_k s(M, B) ((0, 1) + p_k c_k),
// c_k = (1, 0) for an atom and the member's own cost for a node. Candidate j joins the
// group K with box Bp when (0, 1) + cost(K + j, Bn) is no dearer than
// (0, 3) + area(Bp)/area(Bn) cost(K, Bp) + area(j)/area(Bn) c_j.
// The overlap sums are kept incrementally as members join (each new term added at the
// end of its sum, so the sums are those of summing afresh). A box of zero area gives
// p = 0 and area ratios 0 (no NaN), and when the lowest level cap merges nothing the
// pass groups adjacent pairs, so the passes always end. The single nodes that a pass
// copies upward are dropped again at the end by laying out the reachable tree anew.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace Jt {
namespace detail {

// Saturating float -> unsigned conversion: NaN and negative values give 0.
inline uint32_t bbhSaturateU32(float v) {
  if (!(v > 0.0f)) return 0u;
  if (v >= 4294967296.0f) return 0xffffffffu;
  return static_cast<uint32_t>(v);
}
// Surface area 2 ((ey + ez) ex + ey ez); 0 for an invalid box.
inline float bbhArea(const JtBox3<float>& b) {
  if (!b.isValid()) return 0.0f;
  const float ex = b.max[0] - b.min[0], ey = b.max[1] - b.min[1], ez = b.max[2] - b.min[2];
  return 2.0f * ((ey + ez) * ex + ey * ez);
}
inline float bbhRadius(const JtBox3<float>& b) { return 0.5f * (b.max - b.min).length(); }
inline float bbhMaxExtent(const JtBox3<float>& b) {
  const float ex = b.max[0] - b.min[0], ey = b.max[1] - b.min[1], ez = b.max[2] - b.min[2];
  return std::max(ex, std::max(ey, ez));
}

// Positions 0 .. n-1 ordered by a 27-bit key, stable (LSD radix sort, 3 passes).
inline void bbhRadixOrder(const std::vector<uint32_t>& keys, std::vector<uint32_t>& order) {
  const std::size_t n = keys.size();
  order.resize(n);
  std::vector<uint32_t> tmp(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  const int shifts[3] = {0, 11, 22};
  std::vector<uint32_t> count(2048);
  for (int sh : shifts) {
    std::fill(count.begin(), count.end(), 0u);
    for (std::size_t i = 0; i < n; ++i) ++count[(keys[order[i]] >> sh) & 2047u];
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t v = c;
      c = sum;
      sum += v;
    }
    for (std::size_t i = 0; i < n; ++i) tmp[count[(keys[order[i]] >> sh) & 2047u]++] = order[i];
    order.swap(tmp);
  }
}

// Sorts build elements by key >> 5 (equal keys keep their order).
inline void bbhSortElems(JtVec<BBHierBuildElem>& elems) {
  const unsigned n = elems.size();
  if (n < 2) return;
  if (n <= 64) {
    bbhSort(elems.data(), n);
    return;
  }
  std::vector<uint32_t> keys(n), order;
  for (unsigned i = 0; i < n; ++i) keys[i] = elems.data()[i].hkey.order();
  bbhRadixOrder(keys, order);
  std::vector<BBHierBuildElem> copy(elems.data(), elems.data() + n);
  for (unsigned i = 0; i < n; ++i) elems.data()[i] = copy[order[i]];
}

}  // namespace detail

template <class S, class T>
BBHierHilbertKey BBHier<S, T>::_hilbertKey(const JtBox3<float>& box, const JtBox3<float>& scene) {
  BBHierHilbertKey k;
  const float ratio = detail::bbhMaxExtent(box) / detail::bbhMaxExtent(scene);
  const float inv = 1.0f / ratio;
  const uint32_t v = std::isfinite(inv) ? detail::bbhSaturateU32(inv) : 0u;
  int level = int(bitsize(v)) - 1;
  if (level < 0) level = 0;
  if (level > 9) level = 9;
  uint32_t cell[3];
  const JtFixedVec<float, 3> c = box.center();
  for (int a = 0; a < 3; ++a) {
    const float u = (c[a] - scene.min[a]) / (scene.max[a] - scene.min[a]) * 512.0f;
    uint32_t w = std::isfinite(u) ? detail::bbhSaturateU32(u) : 0u;
    if (w > 511u) w = 511u;
    cell[a] = w;
  }
  k.x = uint16_t(cell[0]);
  k.y = uint16_t(cell[1]);
  k.z = uint16_t(cell[2]);
  k.code = (hilbert3(cell[0], cell[1], cell[2], 9) << 5) | uint32_t(level);
  return k;
}

template <class S, class T>
bool BBHier<S, T>::_initAtomsHilbert(JtVec<BBHierBuildElem>& elems) {
  JtArray<JtBox3<float>> boxes;
  T::atomBBoxes(_Shape, boxes);
  const unsigned nAtoms = T::numAtoms(_Shape);
  if (boxes.size() != nAtoms) _report("_initAtomsHilbert", "vBBoxes.size() == nAtoms", 5);
  const JtBox3<float> scene = T::bBox(_Shape);
  elems.setLength(0);
  elems.preallocate(nAtoms);
  for (unsigned i = 0; i < nAtoms; ++i) {
    BBHierBuildElem e;
    e.hkey = _hilbertKey(boxes.data()[i], scene);
    e.cost = BBHierCost(0.0f, 0.0f);
    e.index = i;
    e.nNum = 1;
    e.box = boxes.data()[i];
    elems.append(e);
  }
  return true;
}

template <class S, class T>
bool BBHier<S, T>::_buildViaHilbert() {
  const char* kMethod = "_buildViaHilbert";
  clear();
  _nAtoms = T::numAtoms(_Shape);
  const JtBox3<float> scene = T::bBox(_Shape);
  initQuantumData(scene, _vQuantOrigin, _vQuantStep, _vQuantInvStep);
  JtVec<BBHierBuildElem> elems;
  _initAtomsHilbert(elems);
  if (elems.size() != T::numAtoms(_Shape)) {
    _report(kMethod, "vBuildElems.size() == ShapeTraits::numAtoms(_Shape)", 1);
  }
  const unsigned nAtoms = _nAtoms;
  detail::bbhSortElems(elems);
  _viAtomIndices.setLength(nAtoms);
  for (unsigned p = 0; p < nAtoms; ++p) {
    _viAtomIndices.data()[p] = elems.data()[p].index;
    elems.data()[p].index = p;
  }

  // Per-position lists of the current pass.
  std::vector<float> areaS, areaP, radius, overlap;
  std::vector<JtFixedVec<float, 3>> centre;
  std::vector<BBHierCost> memberCost;
  std::vector<JtBox3<float>> memberBox;  // boxes that grow a group's running box

  // Grows groups over the current list; returns the groups as elements.
  // nodeVariant: members are nodes (boxes from their dequantised nodes).
  auto formGroups = [&](JtVec<BBHierBuildElem>& list, bool nodeVariant, unsigned cap, bool forcePairs,
                        JtVec<BBHierBuildElem>& out, bool& merged) {
    const unsigned len = list.size();
    BBHierBuildElem* E = list.data();
    areaS.resize(len);
    areaP.resize(len);
    radius.resize(len);
    overlap.assign(len, 0.0f);
    centre.resize(len);
    memberCost.resize(len);
    memberBox.resize(len);
    for (unsigned k = 0; k < len; ++k) {
      areaS[k] = detail::bbhArea(E[k].box);
      radius[k] = detail::bbhRadius(E[k].box);
      centre[k] = E[k].box.center();
      if (nodeVariant) {
        memberBox[k] = _dequantize(_vNodeList.data()[E[k].index].box);
        areaP[k] = detail::bbhArea(memberBox[k]);
        memberCost[k] = E[k].cost;
      } else {
        memberBox[k] = E[k].box;
        areaP[k] = areaS[k];
        memberCost[k] = BBHierCost(1.0f, 0.0f);
      }
    }
    auto levelOf = [&](unsigned k) {
      const unsigned l = E[k].hkey.level();
      return nodeVariant ? std::min(l, cap) : l;
    };
    // cost(M, B) for M = [i, last], with inv = 1 / area(B) (0 for area 0).
    auto groupCost = [&](unsigned i, unsigned last, float inv) {
      float sumS = 0.0f, P = 1.0f;
      for (unsigned u = i; u <= last; ++u) {
        if (u >= i + 2) {
          const unsigned w = u - 2;
          const float pw = areaS[w] * inv;
          P = P * (pw * overlap[w] + 1.0f - pw);
        }
        const float pu = areaS[u] * inv;
        sumS += pu * P + (1.0f - pu);
      }
      const float s = (1.0f / float(last - i + 1)) * sumS;
      BBHierCost c;
      for (unsigned k = i; k <= last; ++k) {
        const float pk = areaP[k] * inv;
        c.t += s * (0.0f + pk * memberCost[k].t);
        c.b += s * (1.0f + pk * memberCost[k].b);
      }
      return c;
    };
    auto term = [&](unsigned u, unsigned v) {
      const float rr = radius[u] + radius[v];
      if (!(rr > 0.0f)) return 0.0f;
      return 1.0f - (centre[u] - centre[v]).length() / rr;
    };

    out.setLength(0);
    merged = false;
    unsigned i = 0;
    while (i < len) {
      if (nodeVariant && E[i].nNum != 1) _report(kMethod, "Ei.nNum == 1", 5);
      JtBox3<float> run = memberBox[i];
      BBHierCost cost = nodeVariant ? E[i].cost : BBHierCost(1.0f, 1.0f);
      overlap[i] = 0.0f;
      const unsigned end = std::min(i + 128u, len);
      unsigned j = i + 1;
      for (; j < end && levelOf(j) == levelOf(i); ++j) {
        JtBox3<float> next = run;
        next.extend(memberBox[j]);
        const float aP = detail::bbhArea(run), aN = detail::bbhArea(next);
        const float invP = aP > 0.0f ? 1.0f / aP : 0.0f;
        const float invN = aN > 0.0f ? 1.0f / aN : 0.0f;
        const BBHierCost accPrev = groupCost(i, j - 1, invP);
        const BBHierCost costNext = BBHierCost(0.0f, 1.0f) + groupCost(i, j, invN);
        const float rP = aN > 0.0f ? aP / aN : 0.0f;
        const float rJ = aN > 0.0f ? areaP[j] / aN : 0.0f;
        const BBHierCost cj = nodeVariant ? memberCost[j] : BBHierCost(1.0f, 1.0f);
        const BBHierCost costSplit = (BBHierCost(0.0f, 3.0f) + rP * accPrev) + rJ * cj;
        const bool accept = 10.0f * costNext.t + costNext.b <= 10.0f * costSplit.t + costSplit.b ||
                            (forcePairs && j == i + 1);
        if (!accept) break;
        run = next;
        cost = costNext;
        overlap[j] = 0.0f;
        for (unsigned u = i; u < j; ++u) {
          const float t = term(u, j);
          overlap[u] += t;
          overlap[j] += t;
        }
      }
      BBHierBuildElem g;
      g.hkey = _hilbertKey(run, scene);
      g.cost = cost;
      g.index = nodeVariant ? E[i].index : i;
      g.nNum = j - i;
      g.box = run;
      if (j - i >= 2) merged = true;
      out.append(g);
      i = j;
    }
  };

  // Leaf clusters of atoms.
  _vNodeList.setLength(1);
  JtVec<BBHierBuildElem> current, next;
  bool merged = false;
  formGroups(elems, false, 9, false, current, merged);
  elems.setLength(0);
  elems.shrink();
  detail::bbhSortElems(current);
  for (unsigned k = 0; k < current.size(); ++k) {
    BBHierBuildElem& c = current.data()[k];
    const unsigned ni = _appendNodes(1, kMethod);
    JtBBHierNode& nd = _vNodeList.data()[ni];
    _quantize(c.box, _vQuantOrigin, _vQuantInvStep, nd.box);
    nd.setLeaf(c.nNum, c.index);
    c.index = ni;
    c.nNum = 1;
  }

  // Upper levels.
  unsigned cap = 9;
  bool forcePairs = false;
  while (current.size() > 1) {
    formGroups(current, true, cap, forcePairs, next, merged);
    detail::bbhSortElems(next);
    for (unsigned k = 0; k < next.size(); ++k) {
      BBHierBuildElem& g = next.data()[k];
      const unsigned ni = _appendNodes(1, kMethod);
      JtBBHierNode* nodes = _vNodeList.data();
      if (g.nNum < 2) {
        nodes[ni] = nodes[g.index];
      } else {
        _quantize(g.box, _vQuantOrigin, _vQuantInvStep, nodes[ni].box);
        nodes[ni].setInterior(g.nNum, g.index);
      }
      g.index = ni;
      g.nNum = 1;
    }
    current.swap(next);
    forcePairs = false;
    if (!merged) {
      if (cap > 0) {
        --cap;
      } else {
        forcePairs = true;
      }
    }
  }
  if (current.size() == 1) _vNodeList.data()[0] = _vNodeList.data()[current.data()[0].index];
  // Nodes copied upward leave their former copies unreferenced; the reachable tree is
  // laid out again breadth first (children stay consecutive), the same tree in fewer
  // nodes.
  {
    JtVec<JtBBHierNode> packed;
    packed.preallocate(_vNodeList.size());
    packed.append(_vNodeList.data()[0]);
    for (unsigned q = 0; q < packed.size(); ++q) {
      const JtBBHierNode n = packed.data()[q];
      if (n.isLeaf()) continue;
      const unsigned first = packed.size();
      packed.append(_vNodeList.data() + n.first(), n.num());
      packed.data()[q].setFirst(first);
    }
    _vNodeList.swap(packed);
  }
  _nLevels = _measureLevels();
  return true;
}

}  // namespace Jt
