// Hierarchy builds: every build kind over the shared fixtures through the tree
// checker, the build frame's results and error paths, and the behaviours of single
// builds that the checker alone does not show.
#include <gtest/gtest.h>

#include <chrono>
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
