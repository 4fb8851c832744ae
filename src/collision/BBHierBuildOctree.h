// Octree build (kind 4) with octant clustering.
//
// Insertion: every atom descends from the shape's box into the octants its box
// touches (closed intervals) down to the depth that matches its size,
//   d = bitsize(1 / ratio) - 1 (at least 0), ratio = largest extent of the atom over
//   the largest extent of the shape's box,
// so an atom may first sit in up to eight neighbouring cells of that depth (a loose
// octree). On an axis where a cell has no extent its two halves would be the same
// cell; the atom goes to the lower one only, which keeps flat meshes from doubling
// their cells at every level (the copies would have been dropped anyway).
// First pass (depth first, explicit stack): each atom stays in the first cell whose
// subtree is finished; the atoms of every cell are clustered (below); boxes are
// computed bottom-up and the cells that hold atoms or lead to atoms are numbered
// level by level. Second pass: those cells are written as hierarchy nodes at
// index = number within the level + first index of the level, so every level's
// nodes, and the children of every node, are consecutive.
//
// Octant clustering of a cell: its live atoms are ordered along the Hilbert curve and
// the run is cut recursively, at the split that minimises the expected tests
//   20 t + b of (0, 1) + (0, 2)[more than one atom] + (A_L / A_W) c_L + (A_R / A_W) c_R,
// into at most 64 clusters, which hang under the cell directly or through
// intermediate nodes of eight. c of a run inside a box of area A sums over its atoms
// (p_n P_n, P_n), p_n = area_n / A, P_n = prod_{w < n} (1 - p_w + p_w O[w]) and
// O[n] = min(1, sum_{j > n} max(0, 1 - D(n, j) / (r_n + r_j))), D the signed sum of the
// three coordinate differences of the box centres. Zero areas and radii give p = 0
// and overlap 0 (no NaN).
#pragma once

#include <algorithm>
#include <vector>

namespace Jt {
namespace detail {

// Octant mask with closed intervals; a flat parent axis reports only its lower half.
inline uint8_t bbhOctantMask(const JtBox3<float>& parent, const JtBox3<float>& box) {
  uint8_t mask = 0;
  const JtPlatform* p = g_pInstanceJtPlatform;
  if (p != nullptr && (p->capabilities() & 8u) != 0) {
    float pf[6], bf[6];
    for (int a = 0; a < 3; ++a) {
      pf[a] = parent.min[a];
      pf[3 + a] = parent.max[a];
      bf[a] = box.min[a];
      bf[3 + a] = box.max[a];
    }
    bboxOctantMask(pf, bf, mask);
    return mask;
  }
  // Octants whose bit a is clear take the lower half of axis a, the others the upper.
  static const uint8_t kLow[3] = {0x55, 0x33, 0x0f};
  mask = 0xff;
  for (int a = 0; a < 3; ++a) {
    const float lo = parent.min[a], hi = parent.max[a];
    const float c = (lo + hi) * 0.5f;
    const bool low = box.max[a] >= lo && c >= box.min[a];
    const bool high = hi > lo && box.max[a] >= c && hi >= box.min[a];
    mask &= uint8_t((low ? kLow[a] : 0u) | (high ? uint8_t(~kLow[a]) : 0u));
  }
  return mask;
}

inline JtBox3<float> bbhOctant(const JtBox3<float>& b, int o) {
  JtBox3<float> r;
  for (int a = 0; a < 3; ++a) {
    const float c = (b.min[a] + b.max[a]) * 0.5f;
    if ((o >> a) & 1) {
      r.min[a] = c;
      r.max[a] = b.max[a];
    } else {
      r.min[a] = b.min[a];
      r.max[a] = c;
    }
  }
  return r;
}

// Per-atom data of one octree build, and the clustering of a cell.
template <class H>
struct BBHierOctBuild {
  H& h;
  std::vector<BBHierOctNode>& oct;
  const JtBox3<float>* boxes;
  std::vector<float> area, radius;
  std::vector<JtFixedVec<float, 3>> centre;
  std::vector<uint32_t> cellCount;  // cells holding the atom (32 bits: no wrap)
  std::vector<BBHierHilbertKey> keys;
  std::vector<float> overlap;  // per position of the cell being clustered
  // Running overlap sums of the range being cut: cum[(n - f) * len + (j - f)] =
  // sum over j' = n+1 .. j of max(0, 1 - D(n, j') / (r_n + r_j')), summed in that order
  // (so equal to summing afresh for any last position j).
  std::vector<float> cum;
  unsigned cumFirst = 0, cumLen = 0;
  JtBox3<float> scene;

  BBHierOctBuild(H& hier, std::vector<BBHierOctNode>& o) : h(hier), oct(o), boxes(nullptr) {}

  static float areaOf(const JtBox3<float>& b) { return bbhArea(b); }

  // Expected tests of the atoms at positions first .. last inside a box of area A.
  BBHierCost accum(unsigned first, unsigned last, float A) {
    BBHierCost r;
    if (last < first) return r;
    const uint32_t* at = h._viOctantAtoms.data();
    const float inv = A > 0.0f ? 1.0f / A : 0.0f;
    float P = 1.0f;
    for (unsigned n = first; n <= last; ++n) {
      const unsigned an = at[n];
      const float pn = area[an] * inv;
      r.t += pn * P;
      r.b += P;
      // The factor of position n in later products; it is exactly 1 when p_n = 0, so
      // the overlap sum is needed only otherwise.
      if (n < last && pn != 0.0f) {
        float O;
        if (last == first + 1 && n == first) {
          O = 1.0f;
        } else if (cumLen != 0 && n >= cumFirst && last < cumFirst + cumLen) {
          O = cum[std::size_t(n - cumFirst) * cumLen + (last - cumFirst)];
          if (!(O <= 1.0f)) O = 1.0f;
        } else {
          O = 0.0f;
          for (unsigned j = n + 1; j <= last; ++j) {
            const unsigned aj = at[j];
            const float rr = radius[an] + radius[aj];
            if (!(rr > 0.0f)) continue;
            const float D = (centre[an][0] - centre[aj][0]) + (centre[an][1] - centre[aj][1]) +
                            (centre[an][2] - centre[aj][2]);
            const float t = 1.0f - D / rr;
            if (t > 0.0f) O += t;
          }
          if (!(O <= 1.0f)) O = 1.0f;
        }
        overlap[n] = O;
        P = P * ((1.0f - pn) + pn * O);
      }
    }
    return r;
  }

  float evalCost(unsigned f, unsigned s, unsigned l, std::vector<float>& costs) {
    float& memo = costs[s - f];
    if (memo != 0.0f) return memo;
    const float aW = areaOf(h._vSuffixBoxes.data()[f]);
    const float aL = areaOf(h._vPrefixBoxes.data()[s]);
    const float aR = s < l ? areaOf(h._vSuffixBoxes.data()[s + 1]) : 0.0f;
    const BBHierCost cL = accum(f, s, aL);
    const BBHierCost cR = s < l ? accum(s + 1, l, aR) : BBHierCost();
    const float rL = aW > 0.0f ? aL / aW : 0.0f, rR = aW > 0.0f ? aR / aW : 0.0f;
    BBHierCost c = BBHierCost(0.0f, 1.0f) + BBHierCost(0.0f, f < l ? 2.0f : 0.0f);
    c = c + rL * cL;
    c = c + rR * cR;
    memo = 20.0f * c.t + c.b;
    return memo;
  }

  // Fills cum for the positions f .. l (left empty for very long ranges, which then
  // sum directly).
  void buildOverlapTable(unsigned f, unsigned l) {
    const unsigned len = l - f + 1;
    cumLen = 0;
    if (len > 2048) return;
    cum.assign(std::size_t(len) * len, 0.0f);
    const uint32_t* at = h._viOctantAtoms.data();
    for (unsigned n = f; n <= l; ++n) {
      const unsigned an = at[n];
      float* row = cum.data() + std::size_t(n - f) * len;
      float O = 0.0f;
      for (unsigned j = n + 1; j <= l; ++j) {
        const unsigned aj = at[j];
        const float rr = radius[an] + radius[aj];
        if (rr > 0.0f) {
          const float D = (centre[an][0] - centre[aj][0]) + (centre[an][1] - centre[aj][1]) +
                          (centre[an][2] - centre[aj][2]);
          const float t = 1.0f - D / rr;
          if (t > 0.0f) O += t;
        }
        row[j - f] = O;
      }
    }
    cumFirst = f;
    cumLen = len;
  }

  int newNode() {
    oct.emplace_back();
    return int(oct.size()) - 1;
  }

  void makeCluster(unsigned f, unsigned l, const JtBox3<float>& box) {
    JtVec<uint32_t> c;
    c.append(h._viOctantAtoms.data() + f, l - f + 1);
    h._vviClusters.pushBack(std::move(c));
    h._vClusterBoxes.append(box);
  }

  void clusterOctant(int node) {
    h._viOctantAtoms.setLength(0);
    h._vPrefixBoxes.setLength(0);
    h._vSuffixBoxes.setLength(0);
    h._vviClusters.setLength(0);
    h._vClusterBoxes.setLength(0);
    h._viClusterWork.setLength(0);
    // Drop atoms already held by a finished cell (order kept).
    JtVec<unsigned>& atoms = oct[node].atoms;
    unsigned w = 0;
    for (unsigned r = 0; r < atoms.size(); ++r) {
      const unsigned a = atoms.data()[r];
      if (cellCount[a] != 0) atoms.data()[w++] = a;
    }
    atoms.setLength(w);
    if (w == 0) return;
    h._viOctantAtoms.swap(atoms);
    atoms.setLength(0);
    const unsigned m = h._viOctantAtoms.size();
    uint32_t* at = h._viOctantAtoms.data();
    // An atom's key depends on its box and the shape's box only: computed once per
    // build (at insertion), not per cell.
    bbhSort(at, m, keys.data());
    if (m < 5) {
      // A run of fewer than five atoms is one cluster, which stays in the node.
      oct[node].atoms.swap(h._viOctantAtoms);
      return;
    }

    h._vPrefixBoxes.setLength(m);
    h._vSuffixBoxes.setLength(m);
    overlap.assign(m, 0.0f);
    std::vector<std::pair<unsigned, unsigned>> stack;
    stack.emplace_back(0u, m - 1);
    std::vector<float> costs;
    while (!stack.empty()) {
      if (h._vviClusters.size() + stack.size() >= 64) {
        // Out of clusters: every range left becomes one, the top first.
        while (!stack.empty()) {
          const auto r = stack.back();
          stack.pop_back();
          JtBox3<float> b;
          for (unsigned k = r.first; k <= r.second; ++k) b.extend(boxes[at[k]]);
          makeCluster(r.first, r.second, b);
        }
        break;
      }
      const unsigned f = stack.back().first, l = stack.back().second;
      stack.pop_back();
      JtBox3<float>* pre = h._vPrefixBoxes.data();
      JtBox3<float>* suf = h._vSuffixBoxes.data();
      JtBox3<float> acc;
      for (unsigned k = f; k <= l; ++k) {
        acc.extend(boxes[at[k]]);
        pre[k] = acc;
      }
      acc.makeEmpty();
      for (unsigned k = l + 1; k-- > f;) {
        acc.extend(boxes[at[k]]);
        suf[k] = acc;
      }
      if (l - f + 1 < 5) {
        makeCluster(f, l, pre[l]);
        continue;
      }
      costs.assign(l - f + 1, 0.0f);
      buildOverlapTable(f, l);
      unsigned lo = f, hi = l;
      float cLo = evalCost(f, lo, l, costs), cHi = evalCost(f, hi, l, costs);
      while (lo < hi) {
        const unsigned mid = (lo + hi) / 2, q1 = (lo + mid) / 2, q3 = (mid + hi) / 2;
        const float c1 = evalCost(f, q1, l, costs), cM = evalCost(f, mid, l, costs), c3 = evalCost(f, q3, l, costs);
        const unsigned cand[5] = {lo, q1, mid, q3, hi};
        const float cc[5] = {cLo, c1, cM, c3, cHi};
        int u = 0;
        for (int k = 1; k < 5; ++k) {
          if (cc[k] < cc[u]) u = k;
        }
        if (hi - lo > 4) {
          const unsigned nlo = u >= 2 ? q1 : lo, nhi = u <= 2 ? q3 : hi;
          const float ncLo = u >= 2 ? c1 : cLo, ncHi = u <= 2 ? c3 : cHi;
          lo = nlo;
          hi = nhi;
          cLo = ncLo;
          cHi = ncHi;
        } else {
          lo = hi = cand[u];
        }
      }
      const unsigned s = lo;
      if (s == l) {
        makeCluster(f, l, pre[l]);
      } else {
        stack.emplace_back(s + 1, l);
        stack.emplace_back(f, s);
      }
    }

    const unsigned n = h._vviClusters.size();
    if (n == 1) {
      oct[node].atoms.swap(h._vviClusters.data()[0]);
      return;
    }
    if (n > 64) H::_report("_clusterOctant", "_vviClusters.size() <= 8*8", 5);
    for (unsigned q = 0; 8 * q < n; ++q) {
      const unsigned from = 8 * q, to = std::min(n, 8 * q + 8);
      int parent = node;
      unsigned slot = q;
      if (n > 7 * q + 8) {
        const int mid = newNode();
        oct[node].aChild[q] = mid;
        parent = mid;
        slot = 0;
      }
      for (unsigned c = from; c < to; ++c, ++slot) {
        const int cn = newNode();
        oct[cn].atoms.swap(h._vviClusters.data()[c]);
        oct[cn].box = h._vClusterBoxes.data()[c];
        oct[parent].aChild[slot] = cn;
      }
    }
  }
};

}  // namespace detail

template <class S, class T>
bool BBHier<S, T>::_buildViaOctree() {
  const char* kMethod = "_buildViaOctree";
  clear();
  _nAtoms = T::numAtoms(_Shape);
  const JtBox3<float> scene = T::bBox(_Shape);
  initQuantumData(scene, _vQuantOrigin, _vQuantStep, _vQuantInvStep);
  _viAtomIndices.setLength(0);
  JtArray<JtBox3<float>> vBBoxes;
  T::atomBBoxes(_Shape, vBBoxes);
  const unsigned nAtoms = _nAtoms;
  if (vBBoxes.size() != nAtoms) _report(kMethod, "vBBoxes.size() == nAtoms", 5);

  std::vector<BBHierOctNode> oct;
  oct.reserve(nAtoms / 2 + 1);
  detail::BBHierOctBuild<BBHier> ob(*this, oct);
  ob.boxes = vBBoxes.data();
  ob.scene = scene;
  ob.area.resize(nAtoms);
  ob.radius.resize(nAtoms);
  ob.centre.resize(nAtoms);
  ob.cellCount.assign(nAtoms, 0u);
  ob.keys.resize(nAtoms);
  oct.emplace_back();
  oct[0].box = scene;

  // Insertion.
  const float sceneExt = detail::bbhMaxExtent(scene);
  std::vector<std::pair<int, unsigned>> walk;
  for (unsigned i = 0; i < nAtoms; ++i) {
    const JtBox3<float>& b = vBBoxes.data()[i];
    const float inv = 1.0f / (detail::bbhMaxExtent(b) / sceneExt);
    const uint32_t v = std::isfinite(inv) ? detail::bbhSaturateU32(inv) : 0u;
    const unsigned d = v == 0 ? 0u : bitsize(v) - 1u;
    ob.area[i] = detail::bbhArea(b);
    ob.radius[i] = detail::bbhRadius(b);
    ob.centre[i] = b.center();
    ob.keys[i] = _hilbertKey(b, scene);
    walk.clear();
    walk.emplace_back(0, 0u);
    while (!walk.empty()) {
      const auto e = walk.back();
      walk.pop_back();
      if (e.second == d) {
        JtVec<unsigned>& cellAtoms = oct[e.first].atoms;
        // Cells of one depth hold atoms of one size: start with room for several.
        if (cellAtoms.capacity() == 0) cellAtoms.preallocate(16);
        cellAtoms.append(i);
        ++ob.cellCount[i];
        continue;
      }
      const uint8_t mask = detail::bbhOctantMask(oct[e.first].box, b);
      for (int o = 0; o < 8; ++o) {
        if (!((mask >> o) & 1u)) continue;
        int c = oct[e.first].aChild[o];
        if (c == -1) {
          const JtBox3<float> ob8 = detail::bbhOctant(oct[e.first].box, o);
          c = ob.newNode();
          oct[c].box = ob8;
          oct[e.first].aChild[o] = c;
        }
        walk.emplace_back(c, e.second + 1);
      }
    }
  }

  // First pass.
  struct Item {
    int node;
    unsigned level;
    bool visited;
  };
  std::vector<Item> stack;
  std::vector<unsigned> counters;
  stack.push_back(Item{0, 0, false});
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const int nd = it.node;
    if (!it.visited) {
      stack.push_back(Item{nd, it.level, true});
      if (oct[nd].numChildren() > 0 && oct[nd].atoms.size() > 0) {
        if (oct[nd].aChild[8] != -1) _report(kMethod, "O->aChild[8] == -1", 5);
        const int c8 = ob.newNode();
        oct[c8].atoms.swap(oct[nd].atoms);
        oct[nd].aChild[8] = c8;
        stack.push_back(Item{c8, it.level + 1, false});
      }
      ob.clusterOctant(nd);
      for (int slot = 7; slot >= 0; --slot) {
        const int c = oct[nd].aChild[slot];
        if (c != -1) stack.push_back(Item{c, it.level + 1, false});
      }
    } else {
      BBHierOctNode& o = oct[nd];
      JtBox3<float> box;
      for (unsigned k = 0; k < o.atoms.size(); ++k) box.extend(vBBoxes.data()[o.atoms.data()[k]]);
      bool orderedChild = false;
      for (int c : o.aChild) {
        if (c == -1) continue;
        box.extend(oct[c].box);
        orderedChild = orderedChild || oct[c].order != -1;
      }
      o.box = box;
      for (unsigned k = 0; k < o.atoms.size(); ++k) ob.cellCount[o.atoms.data()[k]] = 0;
      if (orderedChild || o.atoms.size() > 0) {
        if (counters.size() <= it.level) counters.resize(it.level + 1, 0u);
        o.order = int(counters[it.level]++);
      }
    }
  }

  // Level offsets.
  std::vector<unsigned> offset(counters.size() + 1, 0u);
  for (std::size_t l = 0; l < counters.size(); ++l) offset[l + 1] = offset[l] + counters[l];
  const unsigned total = offset[counters.size()];
  if (total > JtBBHierNode::kFirstLimit) _report(kMethod, "_vNodeList.length() <= 1 << 24", 1);
  _vNodeList.setLength(total);
  _viAtomIndices.preallocate(nAtoms);

  // Second pass.
  std::vector<std::pair<int, unsigned>> st;
  if (total != 0) st.emplace_back(0, 0u);
  while (!st.empty()) {
    const auto e = st.back();
    st.pop_back();
    const BBHierOctNode& o = oct[e.first];
    if (o.order < 0) continue;
    JtBBHierNode& hn = _vNodeList.data()[unsigned(o.order) + offset[e.second]];
    unsigned nOrdered = 0;
    int firstOrdered = -1;
    for (int c : o.aChild) {
      if (c != -1 && oct[c].order >= 0) {
        if (firstOrdered < 0) firstOrdered = c;
        ++nOrdered;
      }
    }
    if (nOrdered == 0) {
      if (o.atoms.size() > 0) {
        // The union of the atoms' boxes: the node's box from the first pass (its
        // children, none of them numbered, have empty boxes).
        _quantize(o.box, _vQuantOrigin, _vQuantInvStep, hn.box);
        hn.setLeaf(o.atoms.size(), _viAtomIndices.size());
        _viAtomIndices.append(o.atoms.data(), o.atoms.size());
      }
    } else {
      _quantize(o.box, _vQuantOrigin, _vQuantInvStep, hn.box);
      hn.setInterior(nOrdered, unsigned(oct[firstOrdered].order) + offset[e.second + 1]);
      for (int slot = 8; slot >= 0; --slot) {
        const int c = o.aChild[slot];
        if (c != -1 && oct[c].order >= 0) st.emplace_back(c, e.second + 1);
      }
    }
  }
  _nLevels = unsigned(counters.size());
  if (_viAtomIndices.size() != _nAtoms) _report(kMethod, "_viAtomIndices.size() == _nAtoms", 5);
  _vPrefixBoxes.setLength(0);
  _vPrefixBoxes.shrink();
  _vSuffixBoxes.setLength(0);
  _vSuffixBoxes.shrink();
  _vviClusters.setLength(0);
  _vviClusters.shrink();
  _vClusterBoxes.setLength(0);
  _vClusterBoxes.shrink();
  _viOctantAtoms.setLength(0);
  _viOctantAtoms.shrink();
  _viClusterWork.setLength(0);
  _viClusterWork.shrink();
  return true;
}

}  // namespace Jt
