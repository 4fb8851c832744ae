// Test shape and traits for the hierarchy builds: a triangle soup held by a counted
// object, traits that read it (with a fault switch for the atom-box count), and a
// tree-invariant checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collision/BBHier.h"
#include "support/mesh_fixtures.h"

namespace bbh_test {

struct SoupShape : JtRefCounted {
  std::vector<float> xyz;  // 9 floats per triangle
  int boxCountDelta = 0;   // fault injection: the box queries return this many extra boxes
  int64_t claimedAtoms = -1;  // fault injection: numAtoms reports this count when >= 0
  int floatBoxCountDelta = 0;  // fault injection: extra float boxes (atomBBoxes only)
  bool emptyShapeBox = false;  // fault injection: bBox reports the empty box
  explicit SoupShape(const nuvo_test::TriSoup& s) : xyz(s.xyz) {}
  unsigned numTris() const { return unsigned(xyz.size() / 9); }
  JtBox3<float> triBox(unsigned i) const {
    JtBox3<float> b;
    for (int v = 0; v < 3; ++v) {
      for (int a = 0; a < 3; ++a) {
        const float c = xyz[9 * i + 3 * v + a];
        if (v == 0 || c < b.min[a]) b.min[a] = c;
        if (v == 0 || c > b.max[a]) b.max[a] = c;
      }
    }
    return b;
  }
};

struct SoupTraits {
  static inline Jt::BBHierTypes::JtBBHierBuildType s_eDefBuildType = Jt::BBHierTypes::BBH_BUILD_DEFAULT;
  static inline unsigned s_nBuildThreads = 1;
  static inline int s_atomBoxCalls = 0;

  static unsigned numAtoms(const Jt::SharedPtr<SoupShape>& s) {
    if (!s) return 0u;
    return s->claimedAtoms >= 0 ? unsigned(s->claimedAtoms) : s->numTris();
  }
  static JtBox3<float> bBox(const Jt::SharedPtr<SoupShape>& s) {
    JtBox3<float> b;
    if (s->emptyShapeBox) return b;
    for (unsigned i = 0; i < s->numTris(); ++i) b.extend(s->triBox(i));
    return b;
  }
  static unsigned boxCount(const Jt::SharedPtr<SoupShape>& s) {
    const int n = int(s->numTris()) + s->boxCountDelta;
    return n > 0 ? unsigned(n) : 0u;
  }
  static void atomBBoxes(const Jt::SharedPtr<SoupShape>& s, JtArray<JtBox3<float>>& out) {
    ++s_atomBoxCalls;
    const int nf = int(boxCount(s)) + s->floatBoxCountDelta;
    const unsigned n = nf > 0 ? unsigned(nf) : 0u;
    out.setLength(n);
    for (unsigned i = 0; i < n; ++i) out.data()[i] = s->triBox(i % s->numTris());
  }
  template <class Q>
  static void atomQBBoxes(const Jt::SharedPtr<SoupShape>& s, JtArray<Q>& out, const JtBox3<float>& scene) {
    ++s_atomBoxCalls;
    JtFixedVec<float, 3> origin, step, inv;
    Jt::bbhQuantFrame(scene, origin, step, inv);
    const unsigned n = boxCount(s);
    out.setLength(n);
    for (unsigned i = 0; i < n; ++i) {
      Jt::bbhQuantizeBox(s->triBox(i % s->numTris()), origin, inv, out.data()[i].qmin, out.data()[i].qmax);
    }
  }
};

using SoupHier = Jt::BBHier<SoupShape, SoupTraits>;

// Sets the default build kind for a scope.
class KindScope {
public:
  explicit KindScope(int kind) : old_(SoupTraits::s_eDefBuildType) {
    SoupTraits::s_eDefBuildType = static_cast<Jt::BBHierTypes::JtBBHierBuildType>(kind);
  }
  ~KindScope() { SoupTraits::s_eDefBuildType = old_; }

private:
  Jt::BBHierTypes::JtBBHierBuildType old_;
};

struct CheckOptions {
  unsigned maxLeaf = Jt::JtBBHierNode::maxNum;
  bool checkLevels = true;
};

// Tree invariants: node 0 is the root; every node is reached once; child and atom
// ranges are in bounds; every atom is in exactly one leaf; node boxes enclose their
// children's and atoms' quantised boxes; leaves hold at most maxLeaf atoms; the
// recorded level count is the depth + 1.
inline ::testing::AssertionResult checkTree(const SoupHier& h, const CheckOptions& opt = CheckOptions()) {
  const unsigned nAtoms = h._nAtoms;
  if (nAtoms == 0) {
    if (h._vNodeList.size() != 0 || h._nLevels != 0) return ::testing::AssertionFailure() << "empty tree has nodes";
    return ::testing::AssertionSuccess();
  }
  if (h._vNodeList.size() == 0) return ::testing::AssertionFailure() << "no root";
  if (h._viAtomIndices.size() != nAtoms) return ::testing::AssertionFailure() << "atom index list length";
  JtArray<Jt::QBBox> atomBoxes;
  SoupTraits::atomQBBoxes(h._Shape, atomBoxes, SoupTraits::bBox(h._Shape));
  std::vector<int> seenAtom(nAtoms, 0);
  std::vector<char> seenNode(h._vNodeList.size(), 0);
  std::vector<std::pair<unsigned, unsigned>> stack{{0u, 0u}};
  unsigned deepest = 0;
  while (!stack.empty()) {
    const auto [i, d] = stack.back();
    stack.pop_back();
    if (seenNode[i]) return ::testing::AssertionFailure() << "node " << i << " reached twice";
    seenNode[i] = 1;
    deepest = std::max(deepest, d);
    const Jt::JtBBHierNode& n = h._vNodeList[i];
    if (n.isLeaf()) {
      if (n.num() > opt.maxLeaf) return ::testing::AssertionFailure() << "leaf " << i << " holds " << n.num();
      if (uint64_t(n.first()) + n.num() > nAtoms) return ::testing::AssertionFailure() << "leaf range " << i;
      for (unsigned k = 0; k < n.num(); ++k) {
        const unsigned a = h._viAtomIndices[n.first() + k];
        if (a >= nAtoms) return ::testing::AssertionFailure() << "atom index " << a;
        ++seenAtom[a];
        if (!n.box.encloses(atomBoxes[a])) return ::testing::AssertionFailure() << "leaf " << i << " misses atom " << a;
      }
    } else {
      if (n.num() == 0) return ::testing::AssertionFailure() << "interior node " << i << " without children";
      if (uint64_t(n.first()) + n.num() > h._vNodeList.size()) {
        return ::testing::AssertionFailure() << "child range of " << i;
      }
      for (unsigned c = 0; c < n.num(); ++c) {
        const unsigned ci = n.first() + c;
        if (!n.box.encloses(h._vNodeList[ci].box)) {
          return ::testing::AssertionFailure() << "node " << i << " misses child " << ci;
        }
        stack.emplace_back(ci, d + 1);
      }
    }
  }
  for (unsigned a = 0; a < nAtoms; ++a) {
    if (seenAtom[a] != 1) return ::testing::AssertionFailure() << "atom " << a << " in " << seenAtom[a] << " leaves";
  }
  if (opt.checkLevels && h._nLevels != deepest + 1) {
    return ::testing::AssertionFailure() << "levels " << h._nLevels << ", depth " << deepest;
  }
  return ::testing::AssertionSuccess();
}

// Splits every kind-6 leaf by asking each node for its num under the write lock.
inline void refineAll(SoupHier& h) {
  if (h._vNodeList.size() == 0) return;
  h.lockWrite(true);
  std::vector<unsigned> stack{0u};
  while (!stack.empty()) {
    const SoupHier::Iterator it(stack.back(), &h);
    stack.pop_back();
    const unsigned n = it.num();
    if (!it.isLeaf()) {
      for (unsigned c = 0; c < n; ++c) stack.push_back(it.child(c).iNode);
    }
  }
  h.lockWrite(false);
}

}  // namespace bbh_test
