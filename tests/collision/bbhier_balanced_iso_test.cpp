// Balanced-iso trees node for node: the build against a literal version kept here as
// the oracle (every atom classified for every candidate cut, side boxes accumulated
// atom by atom, far-reaching atoms sorted per cut), over fixtures where far-reaching
// atoms fill whole candidate buckets (tubes, cylinders, thin plates, CAD-like
// assemblies), and the parallel build against the serial one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <pfs/PlatformSeams.h>

#include "collision/bbhier_test_support.h"
#include "support/cad_parts.h"

namespace {

using bbh_test::KindScope;
using bbh_test::SoupHier;
using bbh_test::SoupShape;
using bbh_test::SoupTraits;
namespace fx = nuvo_test;

// Checks the balanced-iso bounding box tree against a slow, direct build of the same tree, and the
// threaded build against the serial one. The oracle quantises the atoms' boxes, then splits nodes
// recursively by trying candidate cuts, and records nodes, atom order and depth in a plain
// structure. The comparison wants exact equality, so the order in which nodes are appended, atoms
// are placed and ties are broken is part of what is tested. Fixtures range from random soups to
// merged assemblies, with slivers added to produce many equally long atoms.
struct LiteralTree {
  std::vector<Jt::JtBBHierNode> nodes;
  std::vector<uint32_t> atoms;
  unsigned levels = 0;
};

// The balanced-iso build exactly as its steps read, on the atoms' quantised boxes in
// the frame of the shape's box.
class LiteralBalancedIso {
public:
  explicit LiteralBalancedIso(const Jt::SharedPtr<SoupShape>& shape) : h_(new SoupHier(shape)) {
    const JtBox3<float> scene = SoupTraits::bBox(shape);
    SoupTraits::atomQBBoxes(shape, boxes_, scene);
    h_->initQuantumData(scene, h_->_vQuantOrigin, h_->_vQuantStep, h_->_vQuantInvStep);
    Jt::QBBox root;
    // The root takes the quantised scene box, whereas the boxes of later nodes are accumulated
    // from their own atoms.
    SoupHier::_quantize(scene, h_->_vQuantOrigin, h_->_vQuantInvStep, root);
    const unsigned n = boxes_.size();
    t_.atoms.resize(n);
    for (unsigned i = 0; i < n; ++i) t_.atoms[i] = i;
    Jt::JtBBHierNode r;
    r.box = root;
    r.setLeaf(n, 0);
    t_.nodes.push_back(r);
    step(0, 0);
  }
  const LiteralTree& tree() const { return t_; }

private:
  // A node of up to kLeaf atoms is not split. In a split, up to kHalf of the longest far-reaching
  // atoms go to a third child instead of a side.
  static constexpr unsigned kLeaf = 10, kHalf = 5;

  unsigned lo(unsigned atom, unsigned axis) const { return boxes_.data()[atom].lo(int(axis)); }
  unsigned hi(unsigned atom, unsigned axis) const { return boxes_.data()[atom].hi(int(axis)); }
  float volume(const Jt::QBBox& q, unsigned count) const {
    // An empty side has to cost nothing, and an empty box has no meaningful extent to dequantise.
    if (count == 0 || q.isEmpty()) return 0.0f;
    return h_->_dequantize(q).volume();
  }
  static void sortFar(std::vector<Jt::IndexedFloatValue>& far) {
    std::sort(far.begin(), far.end(), [](const Jt::IndexedFloatValue& x, const Jt::IndexedFloatValue& y) {
      // Longest first, and equal lengths by position in the node, which makes the order unique:
      // lengths 9, 12, 9 at positions 0, 1, 2 come out as 1, 0, 2.
      return x.value > y.value || (x.value == y.value && x.index < y.index);
    });
  }

  void step(unsigned level, unsigned i) {
    t_.levels = std::max(t_.levels, level + 1);
    // Taken by value because the resize further down, here or in a recursive call, can move the
    // node array.
    const Jt::JtBBHierNode node = t_.nodes[i];
    const unsigned n = node.num(), f = node.first();
    const Jt::QBBox B = node.box;
    if (n <= kLeaf) return;
    // A copy, since the node's range in t_.atoms is overwritten group by group at the end.
    std::vector<unsigned> atoms(t_.atoms.begin() + f, t_.atoms.begin() + f + n);

    const JtBox3<float> fb = h_->_dequantize(B);
    Jt::IndexedFloatValue dims[3];
    for (unsigned a = 0; a < 3; ++a) dims[a] = Jt::IndexedFloatValue(a, fb.max[a] - fb.min[a]);
    Jt::bbhSort(dims, 3);
    std::vector<unsigned> dirs{dims[0].index};
    for (unsigned k = 1; k < 3; ++k) {
      // An axis is tried only if it is longer than a quarter of the longest one. With extents 100,
      // 30 and 25, the 30 is kept and the 25 is not.
      if (dims[k].value > 0.25f * dims[0].value) dirs.push_back(dims[k].index);
    }

    bool found = false;
    float bestCost = 0.0f;
    unsigned bestAxis = 0, bestCut = 0;
    for (unsigned x : dirs) {
      const unsigned l0 = B.lo(int(x)), h0 = B.hi(int(x));
      if (h0 <= l0) continue;
      const unsigned e = h0 - l0, big = unsigned(0.8f * float(e)), interior = e - 1;
      // The candidates cover about the middle half of the axis. For l0 = 0 and h0 = 101, interior
      // is 100, stp 1 and nNum 50, so the cuts run from 26 to 76 and big is 80. With an interior
      // of 10000, stp is 4 and nNum is capped at 1024.
      const unsigned stp = std::max(interior >> 11, 1u);
      const unsigned nNum = unsigned(float(std::min(interior / stp, 2048u)) * 0.5f);
      const unsigned covered = nNum * stp, firstCut = l0 + 1 + (interior - covered) / 2, lastCut = firstCut + covered;
      // Marks the coordinates that some atom touches, so that cuts lying in gaps are skipped. With
      // firstCut 26, an atom from 10 to 20 marks only slot 0, one from 40 to 45 marks slots 14 to
      // 19, and one that starts beyond lastCut marks nothing.
      std::vector<bool> bit(covered + 1, false);
      for (unsigned p : atoms) {
        const unsigned a = lo(p, x), b = hi(p, x);
        if (b > firstCut) {
          for (unsigned c = std::max(a, firstCut); c <= std::min(b, lastCut); ++c) bit[c - firstCut] = true;
        } else {
          bit[0] = true;
        }
      }
      for (unsigned k = 0; k <= nNum; ++k) {
        const unsigned c = firstCut + k * stp;
        if (!bit[c - firstCut]) continue;
        Jt::QBBox lb, rb;
        unsigned nl = 0, nr = 0;
        std::vector<Jt::IndexedFloatValue> far;  // (position in the node, length)
        for (unsigned q = 0; q < n; ++q) {
          const unsigned p = atoms[q], a = lo(p, x), b = hi(p, x);
          bool left;
          // Only atoms strictly across the cut are weighed; one that merely touches it belongs to
          // the side it lies on. At c = 50 an atom from 40 to 55 has l = 10 and r = 5 and goes
          // left, while 45 to 55 is a tie and goes right.
          if (a < c && c < b) {
            const unsigned l = c - a, r = b - c;
            if (l + r > big) {
              far.push_back(Jt::IndexedFloatValue(q, float(l + r)));
              continue;
            }
            left = l > r;
          } else {
            left = b <= c;
          }
          Jt::QBBox::q_accumBox(left ? lb : rb, boxes_.data()[p]);
          ++(left ? nl : nr);
        }
        sortFar(far);
        // The first kHalf far atoms belong to neither side and so add nothing to the cost. The
        // rest join the side they reach further into, by the same rule as the final split.
        for (size_t r = kHalf; r < far.size(); ++r) {
          const unsigned p = atoms[far[r].index], a = lo(p, x), b = hi(p, x);
          const bool left = b - c < c - a;
          Jt::QBBox::q_accumBox(left ? lb : rb, boxes_.data()[p]);
          ++(left ? nl : nr);
        }
        const float vL = volume(lb, nl), vR = volume(rb, nr);
        // Counting the larger volume twice favours even splits: volumes 2 and 3 cost 8, while 2.5
        // and 2.5 cost 7.5.
        const float cost = std::max(vL, vR) + vL + vR;
        // Strictly less, so the first of equal cuts stays: the earlier axis in dirs, then the
        // lower coordinate.
        if (!found || cost < bestCost) {
          found = true;
          bestCost = cost;
          bestAxis = x;
          bestCut = c;
        }
      }
    }
    if (!found) return;

    const unsigned x = bestAxis, c = bestCut, big = unsigned(0.8f * float(B.hi(int(x)) - B.lo(int(x))));
    // Left, right and far-reaching atoms, in the order the children are stored. The first two keep
    // the node's atom order, with surplus far atoms appended after the ordinary ones, longest
    // first.
    std::vector<unsigned> group[3];
    std::vector<Jt::IndexedFloatValue> far;
    for (unsigned k = 0; k < n; ++k) {
      const unsigned p = atoms[k], a = lo(p, x), b = hi(p, x);
      if (a < c && c < b) {
        const unsigned l = c - a, r = b - c;
        if (l + r > big) {
          far.push_back(Jt::IndexedFloatValue(k, float(l + r)));
        } else {
          group[l <= r ? 1 : 0].push_back(p);
        }
      } else {
        group[b <= c ? 0 : 1].push_back(p);
      }
    }
    sortFar(far);
    for (size_t r = 0; r < far.size(); ++r) {
      const unsigned p = atoms[far[r].index], a = lo(p, x), b = hi(p, x);
      group[r < kHalf ? 2 : (b - c < c - a ? 0 : 1)].push_back(p);
    }
    // If all atoms fall on one side the split gains nothing, so the node stays a leaf. This has to
    // come before the atom list or the nodes are changed.
    if ((group[0].empty() && group[2].empty()) || (group[1].empty() && group[2].empty())) return;
    unsigned at = f;
    for (const std::vector<unsigned>& g : group) {
      for (unsigned p : g) t_.atoms[at++] = p;
    }
    unsigned k = 0;
    for (const std::vector<unsigned>& g : group) k += g.empty() ? 0u : 1u;
    const unsigned l0 = unsigned(t_.nodes.size());
    // All children get their slots before any recursion, so siblings are adjacent and deeper nodes
    // follow them. At least two groups are filled here, as the far group alone cannot hold more
    // than ten atoms.
    t_.nodes.resize(l0 + k);
    t_.nodes[i].setInterior(k, l0);
    unsigned slot = l0, start = f;
    for (unsigned g = 0; g < 3; ++g) {
      if (group[g].empty()) continue;
      Jt::QBBox cb;
      for (unsigned p : group[g]) Jt::QBBox::q_accumBox(cb, boxes_.data()[p]);
      t_.nodes[slot].box = cb;
      t_.nodes[slot].setLeaf(unsigned(group[g].size()), start);
      // The far group is never split again. Its siblings already account for its level in
      // t_.levels.
      if (g < 2) step(level + 1, slot);
      // The children's ranges follow one another and together fill the parent's range from f.
      start += unsigned(group[g].size());
      ++slot;
    }
  }

  Jt::SharedPtr<SoupHier> h_;
  JtArray<Jt::QBBox> boxes_;
  LiteralTree t_;
};

::testing::AssertionResult sameTree(const SoupHier& h, const LiteralTree& t) {
  // The sizes must agree before the loop below may index both lists.
  if (h._vNodeList.size() != t.nodes.size()) {
    return ::testing::AssertionFailure() << h._vNodeList.size() << " nodes, literal " << t.nodes.size();
  }
  for (unsigned i = 0; i < t.nodes.size(); ++i) {
    const Jt::JtBBHierNode &a = h._vNodeList[i], &b = t.nodes[i];
    if (a.box != b.box || a.indexData != b.indexData || a.first() != b.first()) {
      return ::testing::AssertionFailure() << "node " << i << " differs";
    }
  }
  for (unsigned i = 0; i < t.atoms.size(); ++i) {
    if (h._viAtomIndices[i] != t.atoms[i]) return ::testing::AssertionFailure() << "atom slot " << i << " differs";
  }
  if (h._nLevels != t.levels) return ::testing::AssertionFailure() << "levels " << h._nLevels << " vs " << t.levels;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameTree(const SoupHier& a, const SoupHier& b) {
  // Repacks b so that the same comparison serves both tests; the word literal in a failure message
  // then refers to b.
  LiteralTree t;
  t.nodes.assign(b._vNodeList.data(), b._vNodeList.data() + b._vNodeList.size());
  t.atoms.assign(b._viAtomIndices.data(), b._viAtomIndices.data() + b._viAtomIndices.size());
  t.levels = b._nLevels;
  return sameTree(a, t);
}

fx::TriSoup merged(const std::vector<fx::StripMesh>& parts) {
  fx::TriSoup s;
  for (const fx::StripMesh& p : parts) s.append(p.soup());
  return s;
}

// Long thin triangles of a few equal lengths across a box, mixed with small ones:
// whole buckets of far-reaching atoms with tied lengths.
fx::TriSoup slivers(unsigned n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  fx::TriSoup s = fx::randomSoup(n / 2, seed + 1, 0.02f);
  for (unsigned i = 0; i < n / 2; ++i) {
    // The lengths cycle through 0.85, 0.90 and 0.95, all starting at x = 0. In a box about one
    // unit long they exceed the 0.8 limit for far-reaching atoms, and a third of them tie at each
    // length.
    const float y = u(rng), z = u(rng), len = 0.85f + 0.05f * float(i % 3);
    s.add(0.0f, y, z, len, y + 0.01f, z, len, y, z + 0.01f);
  }
  return s;
}

struct Fixture {
  const char* name;
  fx::TriSoup soup;
};

std::vector<Fixture> fixtures() {
  const double o[3] = {0, 0, 0};
  return {
      {"soup", fx::randomSoup(2000, 11)},
      {"plate", fx::plate(32, 32, 5.0f)},
      {"tube", fx::tube(64, 10.0f, 1000.0f)},
      {"long tube", fx::tube(300, 10.0f, 1000.0f)},
      {"cell", fx::cellCluster(40, 3)},
      {"same", fx::identical(20)},
      {"line", fx::lineTriangles(20)},
      {"slivers", slivers(1500, 5)},
      {"box part", fx::cadPart(0, 2000, o, 1.0).soup()},
      {"cylinder part", fx::cadPart(1, 3000, o, 1.0).soup()},
      {"thin plate part", fx::cadPart(2, 2000, o, 1.0).soup()},
      {"plate with bosses", fx::cadPart(3, 3000, o, 1.0).soup()},
      {"assembly", merged(fx::cadAssembly(12, 200, 1500, 9))},
  };
}

class BalancedIsoTest : public ::testing::Test {
protected:
  // Declared first, so the toolkit is up before kind_ is constructed and is torn down after it.
  pfs::ToolkitScope toolkit_;
  KindScope kind_{Jt::BBHierTypes::BBH_BUILD_BALANCED_ISO};
};

TEST_F(BalancedIsoTest, BuildEqualsTheLiteralAlgorithmNodeForNode) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    Jt::SharedPtr<SoupShape> shape(new SoupShape(f.soup));
    Jt::SharedPtr<SoupHier> h(new SoupHier(shape));
    ASSERT_TRUE(h->build());
    // The temporary lives until the end of the full expression, so the reference returned by
    // tree() stays valid during the comparison.
    EXPECT_TRUE(sameTree(*h, LiteralBalancedIso(shape).tree()));
  }
}

TEST_F(BalancedIsoTest, ParallelBuildGivesTheSerialTree) {
  // Large enough for the parallel path: the first levels split in chunks on several
  // threads, the rest as tasks joined in the serial walk's order.
  struct Big {
    const char* name;
    fx::TriSoup soup;
  };
  const Big inputs[] = {
      {"sphere", fx::uvSphere(240, 150, 1.0f).soup()},
      {"soup with slivers", slivers(70000, 21)},
      {"assembly", merged(fx::cadAssembly(24, 2000, 8000, 4))},
  };
  for (const Big& in : inputs) {
    SCOPED_TRACE(in.name);
    // Without enough atoms the second build would not take the parallel path, and the test would
    // pass without testing it.
    ASSERT_GE(in.soup.numTris(), SoupHier::kParallelBuildAtoms);
    Jt::SharedPtr<SoupShape> shape(new SoupShape(in.soup));
    Jt::SharedPtr<SoupHier> serial(new SoupHier(shape)), parallel(new SoupHier(shape));
    ASSERT_TRUE(serial->build());
    // The thread count is static and shared by all builds. It is put back before ok is asserted,
    // because a failing ASSERT leaves the test at once and would carry the 4 into later tests.
    SoupTraits::s_nBuildThreads = 4;
    const bool ok = parallel->build();
    SoupTraits::s_nBuildThreads = 1;
    ASSERT_TRUE(ok);
    EXPECT_TRUE(sameTree(*parallel, *serial));
    EXPECT_TRUE(bbh_test::checkTree(*parallel));
  }
}

}  // namespace
