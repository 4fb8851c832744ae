// Part-node geometry utilities: node positions and transform matrices, the precise
// representations of parts (built and from a sample file), unloading, and the
// rescaling through a scripted XT manager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <NuVoUtilsGeomUtilities.h>
#include <NuVoUtilsInterface.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace gu = NuVoUtilsGeomUtilities;
using pfs::SceneBuilder;

class GeomUtilitiesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(GeomUtilitiesTest, NodePositionIsTheTranslationOfANonIdentityTransform) {
  struct Case {
    const char* name;
    bool xform;
    JtSquareMatrix<double, 4> m;
    JtFixedVec<float, 3> expect;
  };
  JtSquareMatrix<double, 4> moved;
  moved[12] = 5;
  moved[14] = -2;
  JtSquareMatrix<double, 4> turned;  // a rotation about z without translation
  turned[0] = 0;
  turned[1] = 1;
  turned[4] = -1;
  turned[5] = 0;
  const Case cases[] = {
      {"no transform", false, JtSquareMatrix<double, 4>(), JtFixedVec<float, 3>(0, 0, 0)},
      {"identity", true, JtSquareMatrix<double, 4>(), JtFixedVec<float, 3>(0, 0, 0)},
      {"moved by (5, 0, -2)", true, moved, JtFixedVec<float, 3>(5, 0, -2)},
      {"turned, not moved", true, turned, JtFixedVec<float, 3>(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = SceneBuilder::group();
    if (c.xform) SceneBuilder::setMatrix(g.get(), c.m);
    const JtFixedVec<float, 3> p = gu::computeJtNodePosition(g.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], c.expect[i]);
  }
  // The position accumulates the parents' transforms.
  const auto child = SceneBuilder::group();
  const auto parent = SceneBuilder::group({child.get()});
  SceneBuilder::setTranslation(parent.get(), 1, 2, 3);
  SceneBuilder::setTranslation(child.get(), 10, 0, 0);
  const JtFixedVec<float, 3> p = gu::computeJtNodePosition(child.get());
  EXPECT_EQ(p[0], 11.0f);
  EXPECT_EQ(p[1], 2.0f);
}

TEST_F(GeomUtilitiesTest, XformMatricesComposeMixedAccumulationsFirst) {
  JtSquareMatrix<double, 4> m;
  m[12] = 1.0 / 3.0;
  const Jt::SharedPtr<JtXform> x(new JtXform(m));
  x->setStateFlags(JtXform::_IS_MIXED_ACCUM | JtXform::_MIXED_ACCUM_MODIFIED);
  const JtSquareMatrix<float, 4> f = gu::getJtMatrix4fOfXform(x.get());
  EXPECT_EQ(x->stateFlags(), uint32_t(JtXform::_IS_MIXED_ACCUM)) << "composed before it was read";
  EXPECT_EQ(f[12], static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(gu::getJtMatrix4dOfXform(x.get())[12], 1.0 / 3.0);
  // Only the modified flag: nothing to compose.
  x->setStateFlags(JtXform::_MIXED_ACCUM_MODIFIED);
  gu::getJtMatrix4dOfXform(x.get());
  EXPECT_EQ(x->stateFlags(), uint32_t(JtXform::_MIXED_ACCUM_MODIFIED));
}

// A part whose stored JT B-rep cannot be read.
class BrokenBrepPart : public OrbPartNode {
public:
  bool haveBrep() const override { return true; }
  bool ensureBrep() const override { JtErrorState::throwStdError("OrbPartNode", "ensureBrep", "readable", 5); }
};

TEST_F(GeomUtilitiesTest, RepresentationsOfBuiltParts) {
  const auto part = SceneBuilder::part();
  EXPECT_EQ(gu::getJtBrepOfOrbPartNode(part.get()), nullptr);
  EXPECT_EQ(gu::getJtXTBrepOfOrbPartNode(part.get()), nullptr);
  EXPECT_EQ(gu::getJtWFRepOfOrbPartNode(part.get()), nullptr);
  EXPECT_EQ(gu::getJtQuillOfOrbPartNode(part.get()), nullptr);
  EXPECT_FALSE(gu::ensureJtBrep(part.get()));

  JtBrep* brep = new JtBrep();
  JtXTBrep* xt = new JtXTBrep({3, 4}, {});
  JtWFRep* wf = new JtWFRep({{JtFixedVec<float, 3>(0, 0, 0), JtFixedVec<float, 3>(1, 0, 0)}});
  JtQuill* quill = new JtQuill();
  part->setBrep(brep);
  part->setXTBrep(xt);
  part->setWFRep(wf);
  part->setQuill(quill);
  EXPECT_EQ(gu::getJtBrepOfOrbPartNode(part.get()), brep);
  EXPECT_EQ(gu::getJtXTBrepOfOrbPartNode(part.get()), xt);
  EXPECT_EQ(gu::getJtWFRepOfOrbPartNode(part.get()), wf);
  EXPECT_EQ(gu::getJtQuillOfOrbPartNode(part.get()), quill);
  const JtVec<int> ids = gu::getXtPartOfJtXTBrep(xt);
  ASSERT_EQ(ids.length(), 2u);
  EXPECT_EQ(ids[0u], 3);
  EXPECT_EQ(ids[1u], 4);

  const Jt::SharedPtr<BrokenBrepPart> broken(new BrokenBrepPart);
  EXPECT_FALSE(gu::ensureJtBrep(broken.get()));
  EXPECT_EQ(gu::getJtBrepOfOrbPartNode(broken.get()), nullptr) << "the loader's error is caught";
}

TEST_F(GeomUtilitiesTest, UnloadingTheXtBrepOfPartNodesOnly) {
  const auto group = SceneBuilder::group();
  EXPECT_FALSE(gu::unloadXTBrepOfOrbPartNode(nullptr));
  EXPECT_FALSE(gu::unloadXTBrepOfOrbPartNode(group.get())) << "not a part node: nothing is done";
  const auto part = SceneBuilder::part();
  part->setXTBrep(new JtXTBrep());
  EXPECT_FALSE(gu::unloadXTBrepOfOrbPartNode(part.get())) << "one set in memory is kept";
  EXPECT_NE(part->xtBrep(), nullptr);
}

TEST_F(GeomUtilitiesTest, SamplePartsXtBrepIsReadAndGivenBack) {
  const std::string path = std::string(NUVO_TEST_DATA_DIR) + "/opening_protection_plate1_jt9.5.jt";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "sample not found: " << path;
  JtPartition* p = NuVoUtilsInterface::OpenJt(path.c_str());
  ASSERT_NE(p, nullptr);
  OrbPartNode* part = nullptr;
  std::vector<JtNode*> stack{p};
  while (!stack.empty() && part == nullptr) {
    JtNode* n = stack.back();
    stack.pop_back();
    if (n->isA(OrbPartNode::classTypeID())) part = static_cast<OrbPartNode*>(n);
    for (int i = 0; i < n->numChildren(); ++i) stack.push_back(n->child(i));
  }
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(part->haveXTBrep());
  EXPECT_EQ(part->xtBrep(), nullptr) << "read on first use";
  JtXTBrep* xt = gu::getJtXTBrepOfOrbPartNode(part);
  ASSERT_NE(xt, nullptr);
  EXPECT_GT(xt->elementBytes().size(), 100u);
  EXPECT_EQ(gu::getXtPartOfJtXTBrep(xt).length(), 1u);
  EXPECT_TRUE(gu::unloadXTBrepOfOrbPartNode(part));
  EXPECT_EQ(part->xtBrep(), nullptr);
  EXPECT_TRUE(part->haveXTBrep()) << "the file still holds it";
  EXPECT_NE(gu::getJtXTBrepOfOrbPartNode(part), nullptr) << "and it is read again";
  NuVoUtilsInterface::unref(p);
}

TEST_F(GeomUtilitiesTest, ScaleGeomThroughTheManager) {
  struct Case {
    const char* name;
    bool xt, brep, wire;
    int xtResult, brepResult, wireResult;
    bool expect;
  };
  const Case cases[] = {
      {"no precise geometry", false, false, false, 0, 0, 0, true},
      {"wireframe only, scaled", false, false, true, 0, 0, 0, true},
      {"wireframe only, failed", false, false, true, 0, 0, -1, false},
      {"XT and JT B-rep scaled", true, true, false, 0, 0, 0, true},
      {"XT failed, JT B-rep scaled: the failure shows", true, true, false, -1, 0, 0, false},
      {"XT scaled, JT B-rep failed", true, true, false, 0, -1, 0, false},
      {"XT only, failed", true, false, false, -1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto part = SceneBuilder::part();
    if (c.xt) part->setXTBrep(new JtXTBrep({9}, {}));
    if (c.brep) part->setBrep(new JtBrep());
    if (c.wire) part->setWFRep(new JtWFRep({{JtFixedVec<float, 3>(0, 0, 0), JtFixedVec<float, 3>(1, 0, 0)}}));
    pfs::ScriptedKelmetMgr xt;
    xt.setXTBrepScaleResult = c.xtResult;
    xt.scaleBrepResult = c.brepResult;
    xt.scaleWFRepResult = c.wireResult;
    EXPECT_EQ(gu::ScaleGeom(part.get(), 2.5f), c.expect);
    EXPECT_EQ(xt.calls("setXTBrepScale"), c.xt ? 1 : 0);
    if (c.xt) {
      EXPECT_EQ(xt.last("setXTBrepScale").value, 0.001) << "XT geometry always goes to millimetres";
    }
    EXPECT_EQ(xt.calls("scaleBrep"), c.brep ? 1 : 0);
    if (c.brep) {
      EXPECT_EQ(xt.last("scaleBrep").value, 2.5);
    }
    EXPECT_EQ(xt.calls("scaleWFRep"), c.wire ? 1 : 0);
  }
  pfs::NoKelmetMgr none;
  const auto part = SceneBuilder::part();
  EXPECT_FALSE(gu::ScaleGeom(part.get(), 2.0f)) << "no manager";
}

}  // namespace
