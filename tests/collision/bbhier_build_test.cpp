// Hierarchy builds: every build kind over the shared fixtures through the tree
// checker, the build frame's results and error paths, and the behaviours of single
// builds that the checker alone does not show.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include <pfs/PlatformSeams.h>

#include "collision/bbhier_test_support.h"

namespace {

using bbh_test::checkTree;
using bbh_test::CheckOptions;
using bbh_test::KindScope;
using bbh_test::SoupHier;
using bbh_test::SoupShape;
using bbh_test::SoupTraits;
namespace fx = nuvo_test;

struct Fixture {
  const char* name;
  fx::TriSoup soup;
};

std::vector<Fixture> fixtures() {
  fx::TriSoup counts10 = fx::randomSoup(10, 7), counts11 = fx::randomSoup(11, 8);
  return {
      {"soup", fx::randomSoup(2000, 1)},
      {"plate", fx::plate(32, 32, 5.0f)},
      {"tube", fx::tube(64, 10.0f, 1000.0f)},
      {"cell", fx::cellCluster(40, 3)},
      {"same", fx::identical(20)},
      {"line", fx::lineTriangles(20)},
      {"empty", fx::TriSoup()},
      {"one", fx::oneTriangle()},
      {"ten", counts10},
      {"eleven", counts11},
  };
}

class BBHierBuildTest : public ::testing::TestWithParam<int> {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_P(BBHierBuildTest, EveryFixtureGivesAValidTree) {
  const int kind = GetParam();
  KindScope ks(kind);
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    Jt::SharedPtr<SoupShape> shape(new SoupShape(f.soup));
    Jt::SharedPtr<SoupHier> h(new SoupHier(shape));
    ASSERT_TRUE(h->build());
    const bool empty = f.soup.numTris() == 0;
    EXPECT_EQ(int(h->_eBuildType), empty ? 0 : kind);
    EXPECT_EQ(h->_nLeafSize, 0xffffffffu);
    EXPECT_EQ(h->_nAtoms, f.soup.numTris());
    EXPECT_EQ(h->_vAtomBBoxes.size(), kind == 6 && !empty ? f.soup.numTris() : 0u);
    EXPECT_TRUE(checkTree(*h, CheckOptions{kind == 6 ? 100000u : Jt::JtBBHierNode::maxNum, true}));
    if (kind == 6) {
      bbh_test::refineAll(*h);
      EXPECT_TRUE(checkTree(*h, CheckOptions{10u, false}));
    }
    // A second build over the same hierarchy gives the same tree.
    const unsigned nodes = h->_vNodeList.size();
    ASSERT_TRUE(h->build());
    if (kind != 6) {
      EXPECT_EQ(h->_vNodeList.size(), nodes);
    }
    EXPECT_TRUE(checkTree(*h, CheckOptions{kind == 6 ? 100000u : Jt::JtBBHierNode::maxNum, true}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BBHierBuildTest, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7),
                         [](const ::testing::TestParamInfo<int>& i) { return "kind" + std::to_string(i.param); });

}  // namespace

namespace {

class BBHierFrameFailureTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// Runs f, which must raise a Jt::StdException of the hierarchy's class.
template <class F>
Jt::StdException raised(F f) {
  try {
    f();
  } catch (const Jt::StdException& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return Jt::StdException("", "", "", 0);
}

TEST_F(BBHierFrameFailureTest, FailedBuildsLeaveAnEmptyUnlockedHierarchy) {
  struct Case {
    const char* name;
    int kind;
    int boxDelta;
    int floatBoxDelta;
    int64_t claimed;
    bool emptyBox;
    const char* function;
    const char* expression;
    int code;
  };
  const Case cases[] = {
      {"one box short", 1, -1, 0, -1, false, "build", "_nAtoms == _vAtomBBoxes.length()", 5},
      {"one box too many", 0, 1, 0, -1, false, "build", "_nAtoms == _vAtomBBoxes.length()", 5},
      {"empty shape box", 5, 0, 0, -1, true, "initQuantumData", "Invalid shape bbox", 1},
      {"Hilbert boxes short", 3, 0, -1, -1, false, "_initAtomsHilbert", "vBBoxes.size() == nAtoms", 5},
      {"octree boxes short", 4, 0, -1, -1, false, "_buildViaOctree", "vBBoxes.size() == nAtoms", 5},
      {"more atoms than 24 bits index", 1, 0, 0, (int64_t(1) << 24) + 1, false, "build", "_nAtoms <= 1 << 24", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TriSoup soup = fx::randomSoup(300, 9);
    Jt::SharedPtr<SoupShape> shape(new SoupShape(soup));
    Jt::SharedPtr<SoupHier> h(new SoupHier(shape));
    {
      KindScope ks(1);
      ASSERT_TRUE(h->build());  // a good tree first: the failure must not leave it behind
    }
    KindScope ks(c.kind);
    shape->boxCountDelta = c.boxDelta;
    shape->floatBoxCountDelta = c.floatBoxDelta;
    shape->claimedAtoms = c.claimed;
    shape->emptyShapeBox = c.emptyBox;
    const Jt::StdException e = raised([&] { h->build(); });
    EXPECT_EQ(e.className(), "JtBBoxHierarchy");
    EXPECT_EQ(e.functionName(), c.function);
    EXPECT_EQ(e.expression(), c.expression);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(h->_nLevels, 0u);
    EXPECT_EQ(h->_nAtoms, 0u);
    EXPECT_EQ(h->_vNodeList.size(), 0u);
    EXPECT_EQ(h->_vAtomBBoxes.size(), 0u);
    EXPECT_EQ(int(h->_eBuildType), 0);
    EXPECT_EQ(h->writeHoldsOfThisThread(), 0);
    bool taken = false;
    std::thread other([&] {
      h->lockWrite(true);
      taken = true;
      h->lockWrite(false);
    });
    other.join();
    EXPECT_TRUE(taken);
  }
}

TEST_F(BBHierFrameFailureTest, EmptyMeshAndQuantisedRoot) {
  KindScope ks(0);
  Jt::SharedPtr<SoupHier> empty(new SoupHier(Jt::SharedPtr<SoupShape>(new SoupShape(fx::TriSoup()))));
  EXPECT_TRUE(empty->build());
  EXPECT_EQ(empty->_vNodeList.size(), 0u);
  EXPECT_EQ(int(empty->_eBuildType), 0);
  EXPECT_TRUE(empty->_vQuantStep == (JtFixedVec<float, 3>()));

  // A plate flat on z: the root spans the grid on x and y, fields 0 and 1 on z.
  Jt::SharedPtr<SoupHier> plate(new SoupHier(Jt::SharedPtr<SoupShape>(new SoupShape(fx::plate(8, 8, 5.0f)))));
  ASSERT_TRUE(plate->build());
  const Jt::QBBox root = plate->_vNodeList[0u].box;
  EXPECT_EQ(root.lo(0), 0u);
  EXPECT_EQ(root.hi(0), 1023u);
  EXPECT_EQ(root.lo(2), 0u);
  EXPECT_EQ(root.hi(2), 1u);
  EXPECT_EQ(plate->_vQuantInvStep[2], 0.0f);
}

TEST_F(BBHierFrameFailureTest, DeferredQuickCutSplitsOnDemandUnderTheWriteLock) {
  KindScope ks(6);
  Jt::SharedPtr<SoupShape> shape(new SoupShape(fx::randomSoup(2000, 4)));
  Jt::SharedPtr<SoupHier> h(new SoupHier(shape));
  ASSERT_TRUE(h->build());
  EXPECT_EQ(h->_vNodeList.size(), 1u);
  EXPECT_EQ(h->_nLevels, 1u);
  const SoupHier::Iterator root = h->rootIterator();
  // Without the write lock: refused, nothing changes.
  const Jt::StdException e = raised([&] { root.num(); });
  EXPECT_EQ(e.expression(), "pBBH->isWriteLocked()");
  EXPECT_EQ(e.code(), 5);
  EXPECT_NE(e.functionName().find("Iterator::num(void) const"), std::string::npos);
  EXPECT_TRUE(root.isLeaf());
  // Another thread's write lock does not count as this thread's.
  std::thread([&] {
    h->lockWrite(true);
    std::thread([&] { EXPECT_THROW(root.num(), Jt::StdException); }).join();
    h->lockWrite(false);
  }).join();

  h->lockWrite(true);
  const unsigned k = root.num();
  EXPECT_FALSE(root.isLeaf());
  const unsigned len = h->_vNodeList.size();
  EXPECT_EQ(root.num(), k) << "a second call does not split again";
  EXPECT_EQ(h->_vNodeList.size(), len);
  h->lockWrite(false);

  // A leaf of exactly 10 atoms answers without the lock.
  Jt::SharedPtr<SoupHier> ten(new SoupHier(Jt::SharedPtr<SoupShape>(new SoupShape(fx::randomSoup(10, 2)))));
  ASSERT_TRUE(ten->build());
  EXPECT_EQ(ten->rootIterator().num(), 10u);
}

TEST_F(BBHierFrameFailureTest, QuickCutHalvesATubeWhoseChunkSpansTheNode) {
  // Every tube triangle spans the whole length, so all straddle the root's cut and
  // their union is the root box: the root is halved by count into its first two slots.
  for (int kind : {1, 6}) {
    SCOPED_TRACE(kind);
    KindScope ks(kind);
    Jt::SharedPtr<SoupHier> h(new SoupHier(Jt::SharedPtr<SoupShape>(new SoupShape(fx::tube(64, 10.0f, 1000.0f)))));
    ASSERT_TRUE(h->build());
    if (kind == 6) {
      h->lockWrite(true);
      h->rootIterator().num();
      h->lockWrite(false);
    }
    const Jt::JtBBHierNode root = h->_vNodeList[0u];
    ASSERT_FALSE(root.isLeaf());
    ASSERT_EQ(root.num(), 2u);
    const Jt::JtBBHierNode a = h->_vNodeList[root.first()], b = h->_vNodeList[root.first() + 1];
    EXPECT_EQ(a.box, root.box);
    EXPECT_EQ(b.box, root.box);
    if (kind == 1) continue;  // kind 1 went on splitting the halves
    EXPECT_EQ(a.first(), 0u);
    EXPECT_EQ(a.num(), 64u);
    EXPECT_EQ(b.first(), 64u);
    EXPECT_EQ(b.num(), 64u);
    EXPECT_EQ(a.box, root.box);
    EXPECT_EQ(b.box, root.box);
  }
}

TEST_F(BBHierFrameFailureTest, HardInputsEndWithValidTrees) {
  // Inputs that made the literal algorithms loop, recurse n/5 deep or blow up: a
  // 500-sided tube (1000 equally long atoms) for balanced-iso, a 64 x 64 plate for the
  // octree, degenerate triangles for the Hilbert passes, and a sliver far smaller than
  // the shape (1 / ratio beyond 2^32) for the octree's depth.
  fx::TriSoup sliver = fx::randomSoup(50, 3);
  sliver.add(0.5f, 0.5f, 0.5f, 0.5f + 1e-9f, 0.5f, 0.5f, 0.5f, 0.5f + 1e-9f, 0.5f);
  fx::TriSoup bigAndSmall = fx::randomSoup(300, 12, 0.01f);
  bigAndSmall.append(fx::randomSoup(300, 13, 0.4f));
  struct Case {
    const char* name;
    int kind;
    fx::TriSoup soup;
  };
  const Case cases[] = {
      {"long tube, balanced-iso", 5, fx::tube(500, 10.0f, 1000.0f)},
      {"large plate, octree", 4, fx::plate(64, 64, 5.0f)},
      {"degenerate line, Hilbert", 3, fx::lineTriangles(200)},
      {"sliver, octree", 4, sliver},
      {"mixed sizes, Hilbert", 3, bigAndSmall},
      {"mixed sizes, octree", 4, bigAndSmall},
      {"cell cluster, every sweep", 0, fx::cellCluster(500, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindScope ks(c.kind);
    Jt::SharedPtr<SoupHier> h(new SoupHier(Jt::SharedPtr<SoupShape>(new SoupShape(c.soup))));
    ASSERT_TRUE(h->build());
    EXPECT_TRUE(checkTree(*h, CheckOptions{100000u, true}));
  }
}

}  // namespace
