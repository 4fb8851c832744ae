// Part nodes tessellated from XT parts: what reaches the XT utility manager, every
// failure path (null, nothing kept), the part node's layout and its re-stripped
// sets, and a sample part tessellated by the platform's manager over its own JT
// face groups.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <NuVoUtilsCreateJtNodeByTessellating.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jtk/JtGroup.h>
#include <jtk/JtXTBrep.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <suite/ApiApproxTessellationParams.h>
#include <suite/CKelmetJtDataMgr.h>

#include "construction_test_support.h"
#include "support/pick_fixtures.h"

namespace {

using Scripted = pfs::ScriptedKelmetMgr;
using Tris = std::vector<std::array<float, 9>>;

// A new set holding no reference yet, as the manager makes them: a strip of n quads
// (2n triangles, one strip each) shifted along y by dy.
JtTriStripSet* madeSet(int n, float dy) {
  // Returned with no reference held, so whoever receives the set has to take one or dispose of it.
  auto* s = new JtTriStripSet(JtVtxBindCoords);
  Jt::SharedPtr<JtTopoMesh> mesh = s->getTopoMesh();
  std::vector<float> xyz;
  // Each column i adds two records, 2i at height dy and 2i + 1 at dy + 1, so n quads need 2n + 2
  // records.
  for (int i = 0; i <= n; ++i) xyz.insert(xyz.end(), {float(i), dy, 0, float(i), dy + 1, 0});
  mesh->vertexRecordPool()->appendRecords(2 * n + 2, xyz.data());
  for (int i = 0; i < n; ++i) {
    const int starts[2] = {0, 3};
    // The quad is split along the diagonal from 2i + 1 to 2i + 2, which the two triangles run in
    // opposite directions, so their winding agrees. For i = 0 they are 0, 2, 1 and 1, 2, 3.
    const int a[3] = {2 * i, 2 * i + 2, 2 * i + 1}, b[3] = {2 * i + 1, 2 * i + 2, 2 * i + 3};
    // Each triangle becomes a primitive of its own, which leaves the strip builder something to
    // join: two quads arrive as four strips.
    mesh->addIndexedPrimitives(0, 1, starts, a);
    mesh->addIndexedPrimitives(0, 1, starts, b);
  }
  return s;
}

// The sets are one unit high and two apart, so their triangles never coincide and a swapped or
// missing set can be told from its coordinates.
std::vector<JtTriStripSet*> freshSets(std::initializer_list<int> quads) {
  std::vector<JtTriStripSet*> out;
  float dy = 0;
  for (int n : quads) {
    out.push_back(madeSet(n, dy));
    dy += 2;
  }
  return out;
}

// The cast is unchecked: part must not be null, and its first child may hold only tri-strip sets.
// A part without children gives null.
JtTriStripSet* lodChild(JtNode* part, int i) {
  JtNode* lod = part->child(0);
  return lod == nullptr ? nullptr : static_cast<JtTriStripSet*>(lod->child(i));
}

class CreateJtNodeByTessellatingTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  const ApiApproxTessellationParams tol_{0.1, 2.0, 0.35};  // chordal, length, angular
};

TEST_F(CreateJtNodeByTessellatingTest, ToleranceAndScaleReachTheManager) {
  Scripted xt;
  // The pair is the result code to report and the function that makes the sets; 0 stands for
  // success.
  xt.tessPart = {0, [] { return freshSets({1}); }};
  NuVoUtilsCreateJtNodeByTessellating builder(7, tol_);
  JtNode* part = builder.generateJtNode();
  ASSERT_NE(part, nullptr);
  NuVoUtilsInterface::unref(part);
  ASSERT_EQ(xt.calls("setPartScale"), 1);
  ASSERT_EQ(xt.calls("tessellatePart"), 1);
  EXPECT_EQ(xt.last("setPartScale").id, 7);
  EXPECT_DOUBLE_EQ(xt.last("setPartScale").value, 0.001);
  EXPECT_EQ(xt.log().front().op, "setPartScale");  // before the tessellation
  const Scripted::Call t = xt.last("tessellatePart");
  EXPECT_EQ(t.id, 7);
  // Lengths are scaled by the part scale: 0.1 * 0.001 gives 0.0001, handed over with a negative
  // sign. The angular tolerance is no length and passes unchanged.
  EXPECT_FLOAT_EQ(t.params.chordalTol(), -0.0001f);
  EXPECT_FLOAT_EQ(t.params.angularTol(), 0.35f);
  EXPECT_FLOAT_EQ(t.params.lengthTol(), 0.0028286f);
  EXPECT_EQ(t.params.maxEdgeLength(), 0.0f);
  EXPECT_FALSE(t.params.watertight());
  EXPECT_EQ(t.params.logic(), JtBrepTessParams::TessLogicType(0));
}

TEST_F(CreateJtNodeByTessellatingTest, EveryFailureGivesNullAndKeepsNothing) {
  struct Case {
    const char* name;
    int partId;
    bool manager;
    int result;
    std::function<std::vector<JtTriStripSet*>()> make;
    // The number of tessellatePart calls expected: 0 where the builder must give up before asking
    // the manager, 1 where the manager's answer is the reason for the null.
    int tessellations;
  };
  const Case cases[] = {
      {"no part (UNDEF)", -1, true, 0, [] { return freshSets({1}); }, 0},
      {"no manager", 7, false, 0, nullptr, 0},
      {"failed tessellation, sets made", 7, true, 3, [] { return freshSets({1, 2, 3}); }, 1},
      {"empty tessellation", 7, true, 0, [] { return std::vector<JtTriStripSet*>(); }, 1},
      {"only null entries", 7, true, 0, [] { return std::vector<JtTriStripSet*>{nullptr, nullptr}; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured outside the inner block, so the manager and everything it holds are gone before the
    // second reading. A set that was made but not released would then show as growth.
    const int before = NuVoUtilsInterface::memUsage();
    {
      Scripted xt;
      xt.tessPart = {c.result, c.make};
      // Created after xt so that it takes over as the current manager, and deleted before xt goes
      // out of scope, so the two are undone in reverse order. xt stays alive to show that it was
      // not called.
      pfs::NoKelmetMgr* none = c.manager ? nullptr : new pfs::NoKelmetMgr;
      EXPECT_EQ(NuVoUtilsCreateJtNodeByTessellating(c.partId, tol_).generateJtNode(), nullptr);
      EXPECT_EQ(xt.calls("tessellatePart"), c.tessellations);
      delete none;
    }
    EXPECT_EQ(NuVoUtilsInterface::memUsage(), before);
  }
}

TEST_F(CreateJtNodeByTessellatingTest, SetsArePutUnderOneLodInTheManagersOrderAndRestripped) {
  const int before = NuVoUtilsInterface::memUsage();
  std::vector<JtTriStripSet*> made;
  std::vector<Tris> madeTriangles;
  {
    Scripted xt;
    // Runs inside generateJtNode. The triangles are copied here because the builder re-strips
    // these same sets in place, after which their first state can no longer be read.
    xt.tessPart = {0, [&] {
                     made = freshSets({3, 1, 2});
                     made.insert(made.begin() + 1, nullptr);  // left out
                     for (JtTriStripSet* s : made)
                       if (s != nullptr) madeTriangles.push_back(nuvo_test::trianglesOf(s));
                     return made;
                   }};
    JtNode* part = NuVoUtilsCreateJtNodeByTessellating(7, tol_).generateJtNode();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->refCount(), 1);  // the caller's
    ASSERT_TRUE(part->isA(OrbPartNode::classTypeID()));
    ASSERT_EQ(part->numChildren(), 1);
    ASSERT_TRUE(part->child(0)->isA(JtRangeLOD::classTypeID()));
    ASSERT_EQ(part->child(0)->numChildren(), 3);
    // Index 1 of made is the null entry, so the three sets kept are 0, 2 and 3.
    const JtTriStripSet* expected[3] = {made[0], made[2], made[3]};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("set " + std::to_string(i));
      JtTriStripSet* s = lodChild(part, i);
      EXPECT_EQ(s, expected[i]);
      EXPECT_EQ(s->refCount(), 1);  // held by the level of detail only
      const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(s);
      // Re-stripped: the same triangles, in fewer strips than one per triangle.
      EXPECT_TRUE(nuvo_test::sameTriangles(nuvo_test::trianglesOf(s), madeTriangles[std::size_t(i)], 0.0f));
      EXPECT_LT(mesh->numPrimitives(), int(madeTriangles[std::size_t(i)].size()));
      // Records in the order the strips first use them.
      int next = 0;
      // next is the lowest record not used so far, and an index may repeat an earlier record or be
      // exactly next. After 0, 1, 2 a 3 is accepted, while a 4 would skip a record and fail.
      for (int p = 0; p < mesh->numPrimitives(); ++p) {
        for (int k = 0; k < mesh->primitiveLength(p); ++k) {
          const int v = mesh->primitiveIndices(p)[k];
          EXPECT_LE(v, next);
          if (v == next) ++next;
        }
      }
    }
    // The caller's single reference is the last one on the tree, so this must free the node, the
    // level of detail and the sets, as the memory reading below confirms.
    NuVoUtilsInterface::unref(part);
  }
  EXPECT_EQ(NuVoUtilsInterface::memUsage(), before);
}

TEST_F(CreateJtNodeByTessellatingTest, SamplePartTessellatedFromItsOwnFaceGroups) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> scene = construction_test::openSample("fan_v9.0.jt");
  ASSERT_TRUE(scene);
  // The first part whose shapes carry face groups, given an XT part id.
  CKelmetJtDataMgr probe;
  OrbPartNode* part = nullptr;
  construction_test::walkOnce(scene.get(), [&](const JtNode* n) {
    // walkOnce cannot be stopped early, so later nodes are passed over once a part has been found.
    if (part != nullptr || !n->isA(OrbPartNode::classTypeID())) return;
    auto* p = const_cast<OrbPartNode*>(static_cast<const OrbPartNode*>(n));
    for (const JtShape* s : probe.partShapes(p)) {
      uint64_t mask = 0;
      if (s->getAttributeMask(mask) && (mask & JtShape::kAttrFaceGroups) != 0) part = p;
    }
  });
  ASSERT_NE(part, nullptr);
  // Attached before addScene, so the part already carries the id when the manager is given the
  // scene.
  part->setXTBrep(new JtXTBrep({4242}, {}));
  CKelmetJtDataMgr mgr;
  mgr.addScene(scene.get());
  // install returns the manager it replaces. That one is put back right after the tessellation and
  // before the next ASSERT, because a failed ASSERT leaves the function and would leave the
  // destroyed local mgr installed.
  CKelmetMgr* before = CKelmetMgr::install(&mgr);

  // The part's faces: every triangle of its shapes, which sit right under it.
  Tris faces;
  int groups = 0;
  for (const JtShape* s : mgr.partShapes(part)) {
    const Tris t = nuvo_test::trianglesOf(s);
    faces.insert(faces.end(), t.begin(), t.end());
    groups += NuVoUtilsTopology::getShapeConstTopoMesh(s)->numFaceGroups();
  }
  JtNode* node = NuVoUtilsCreateJtNodeByTessellating(4242, tol_).generateJtNode();
  CKelmetMgr::install(before);
  ASSERT_NE(node, nullptr);
  Tris got;
  // Checked first, since the loop below gathers triangles over all the sets, where a wrong split
  // into faces would go unnoticed.
  ASSERT_EQ(node->child(0)->numChildren(), groups);  // one set per face
  for (int i = 0; i < node->child(0)->numChildren(); ++i) {
    const Tris t = nuvo_test::trianglesOf(lodChild(node, i));
    got.insert(got.end(), t.begin(), t.end());
  }
  EXPECT_EQ(got.size(), faces.size());
  // Compared as a whole because the triangles are now grouped by face instead of by shape.
  EXPECT_TRUE(nuvo_test::sameTriangles(got, faces, 1e-5f));
  NuVoUtilsInterface::unref(node);
}

}  // namespace
