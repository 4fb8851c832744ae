#include <gtest/gtest.h>

#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include <string>

using pfs::SceneBuilder;

namespace {

// A group that counts its live instances.
class ProbeGroup : public JtGroup {
public:
  static int alive;
  ProbeGroup() { ++alive; }
  ~ProbeGroup() override { --alive; }
};
int ProbeGroup::alive = 0;

class SceneGraph : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit;
};

TEST_F(SceneGraph, ParentsCountChildrenAndReleasingTheRootFreesTheTree) {
  ProbeGroup::alive = 0;
  {
    Jt::SharedPtr<JtGroup> root(new ProbeGroup);
    auto* a = new ProbeGroup;
    auto* shared = new ProbeGroup;
    ASSERT_TRUE(root->addChild(a));
    ASSERT_TRUE(a->addChild(shared));
    ASSERT_TRUE(root->addChild(shared));  // a DAG: two parents
    EXPECT_EQ(root->refCount(), 1);       // the child's back-links are not counted
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(shared->refCount(), 2);
    ASSERT_EQ(shared->numParents(), 2);
    EXPECT_EQ(shared->parent(0), a);
    EXPECT_EQ(shared->parent(1), root.get());
    EXPECT_EQ(ProbeGroup::alive, 3);

    // Cycles are refused: they would never be freed.
    EXPECT_FALSE(shared->addChild(root.get()));
    EXPECT_FALSE(shared->addChild(a));
    EXPECT_FALSE(a->addChild(a));
    EXPECT_FALSE(a->addChild(nullptr));

    // Removing one link keeps the child alive through the other and unlinks the parent.
    EXPECT_TRUE(a->removeChild(shared));
    EXPECT_EQ(shared->refCount(), 1);
    ASSERT_EQ(shared->numParents(), 1);
    EXPECT_EQ(shared->parent(0), root.get());

    // Replacing moves the link; the old child dies when nothing else holds it.
    auto* b = new ProbeGroup;
    EXPECT_TRUE(root->replaceChild(a, b));
    EXPECT_EQ(ProbeGroup::alive, 3);  // a freed, b born
    EXPECT_EQ(root->child(0), b);
    EXPECT_EQ(b->parent(0), root.get());
  }
  EXPECT_EQ(ProbeGroup::alive, 0);
}

TEST_F(SceneGraph, AChildThatOutlivesItsParentForgetsIt) {
  Jt::SharedPtr<JtGroup> child(new JtGroup);
  {
    Jt::SharedPtr<JtGroup> parent = SceneBuilder::group({child.get()});
    EXPECT_EQ(child->numParents(), 1);
  }
  EXPECT_EQ(child->numParents(), 0);
  EXPECT_EQ(child->refCount(), 1);
}

TEST_F(SceneGraph, KindLattice) {
  Jt::SharedPtr<JtNode> nodes[] = {
      new JtGroup, new JtPartition, new JtLOD, new JtRangeLOD, new JtSwitch, new OrbMetaDataNode,
      new OrbPartNode(99), new JtTriStripSet, new JtPolylineSet, new JtPolygonSet, new JtPointSet,
      new JtAggPrimSet, new Jt::SkinnedShape};
  const JtType* kinds[] = {JtNode::classTypeID(), JtGroup::classTypeID(), JtLOD::classTypeID(),
                           JtRangeLOD::classTypeID(), OrbMetaDataNode::classTypeID(), JtShape::classTypeID(),
                           JtVertexShape::classTypeID(), JtPrimitiveShape::classTypeID()};
  // Rows follow `nodes`; columns follow `kinds`:
  //                 Node Group LOD  RLOD Meta Shape Vtx  Prim
  const char* expected[] = {
      "1 1 0 0 0 0 0 0",  // JtGroup
      "1 1 0 0 0 0 0 0",  // JtPartition
      "1 1 1 0 0 0 0 0",  // JtLOD
      "1 1 1 1 0 0 0 0",  // JtRangeLOD
      "1 1 0 0 0 0 0 0",  // JtSwitch
      "1 1 0 0 1 0 0 0",  // OrbMetaDataNode
      "1 1 0 0 1 0 0 0",  // OrbPartNode
      "1 0 0 0 0 1 1 0",  // JtTriStripSet
      "1 0 0 0 0 1 1 0",  // JtPolylineSet
      "1 0 0 0 0 1 1 0",  // JtPolygonSet
      "1 0 0 0 0 1 1 0",  // JtPointSet
      "1 0 0 0 0 1 0 1",  // JtAggPrimSet
      "1 0 0 0 0 1 0 0",  // Jt::SkinnedShape
  };
  for (std::size_t r = 0; r < std::size(nodes); ++r) {
    SCOPED_TRACE(nodes[r]->typeID()->nameText());
    std::string got;
    for (std::size_t c = 0; c < std::size(kinds); ++c) {
      if (c) got += ' ';
      got += nodes[r]->isA(kinds[c]) ? '1' : '0';
    }
    EXPECT_EQ(got, expected[r]);
  }
  EXPECT_TRUE(nodes[6]->isA(OrbPartNode::classTypeID()));
  EXPECT_FALSE(nodes[5]->isA(OrbPartNode::classTypeID()));
  EXPECT_STREQ(nodes[12]->typeID()->nameText(), "SkinnedShape");
  EXPECT_EQ(nodes[8]->typeID()->className(), JtString("JtPolylineSet"));
}

TEST_F(SceneGraph, PropertyKeysCompareByText) {
  Jt::SharedPtr<JtGroup> g = SceneBuilder::group();
  EXPECT_EQ(g->getPropValue(Jt::jtPropName), nullptr);
  SceneBuilder::setName(g.get(), "Bolt");  // its own key atom with the same text
  JtPropAtom* v = g->getPropValue(Jt::jtPropName, true);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->isA(JtStringPropAtom::classTypeID()));
  EXPECT_EQ(static_cast<JtStringPropAtom*>(v)->value(), JtString("Bolt"));
  // Replacing through the well-known key finds the same entry.
  EXPECT_TRUE(g->addProperty(Jt::jtPropName, new JtIntPropAtom(7)));
  EXPECT_EQ(g->numProperties(), 1);
  Jt::SharedPtr<JtPropAtom> eight(new JtIntPropAtom(8));
  EXPECT_FALSE(g->addProperty(Jt::jtPropName, eight.get(), false));
  EXPECT_EQ(g->getPropValue(Jt::jtPropName)->toString(), JtString("7"));
  EXPECT_TRUE(g->removeProperty(Jt::jtPropName));
  EXPECT_EQ(g->numProperties(), 0);
  EXPECT_GE(Jt::jtPropName->refCount(), 1);  // the key survives every table it was in

  JtStringPropAtom empty;
  empty._addRef();
  try {
    empty.value();
    FAIL() << "an empty string atom has no value";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.expression(), "_sIter.valid()");
  }
}

// A diamond with a shared subtree: root has children A and B (B carries a
// translation); S1 has parents A and B; leaf has parents S1 and C; C's parent is B.
TEST_F(SceneGraph, PathBitsRoundTripOnADag) {
  Jt::SharedPtr<JtGroup> leaf = SceneBuilder::group();
  Jt::SharedPtr<JtGroup> s1 = SceneBuilder::group({leaf.get()});
  Jt::SharedPtr<JtGroup> c = SceneBuilder::group({leaf.get()});
  Jt::SharedPtr<JtGroup> a = SceneBuilder::group({s1.get()});
  Jt::SharedPtr<JtGroup> b = SceneBuilder::group({s1.get(), c.get()});
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({a.get(), b.get()});
  SceneBuilder::setTranslation(b.get(), 10, 0, 0);

  struct Case {
    std::vector<JtNode*> path;  // root first
  };
  const Case cases[] = {
      {{root.get(), a.get(), s1.get(), leaf.get()}},
      {{root.get(), b.get(), s1.get(), leaf.get()}},
      {{root.get(), b.get(), c.get(), leaf.get()}},
  };
  std::vector<uint64_t> seen;
  for (const Case& k : cases) {
    JtPath p;
    for (JtNode* n : k.path) p.append(n);
    const uint64_t bits = p.getPathBitVec();
    SCOPED_TRACE(bits);
    JtPath back(leaf.get(), bits);
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.getPathBitVec(), bits);
    for (uint64_t s : seen) EXPECT_NE(s, bits);
    seen.push_back(bits);
  }
  // 1 is the first parent everywhere.
  EXPECT_EQ(seen[0], 1u);
  JtPath first(leaf.get(), 1);
  EXPECT_EQ(first.node(0), root.get());
  EXPECT_EQ(first.node(1), a.get());

  // The transform of the instance path: only the paths through B are moved.
  JtSquareMatrix<double, 4> m;
  JtPath(leaf.get(), seen[1]).accumulateTransforms(m);
  EXPECT_EQ(m[12], 10.0);
  JtSquareMatrix<double, 4> id;
  JtPath(leaf.get(), seen[0]).accumulateTransforms(id);
  EXPECT_TRUE(id.isIdentity());
  Jt::SharedPtr<JtState> st = leaf->getState(seen[2]);
  JtSquareMatrix<float, 4> fm;
  static_cast<JtXform*>(st->attribute(JtState::s_iPosXform))->getMatrix(fm);
  EXPECT_EQ(fm[12], 10.0f);
}

TEST_F(SceneGraph, BoxesGoThroughChildTransforms) {
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  ASSERT_TRUE(s);
  Jt::SharedPtr<OrbPartNode> part = SceneBuilder::part({s.get()});
  SceneBuilder::setTranslation(part.get(), 0, 0, 5);
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({part.get()});
  EXPECT_EQ(part->bBox(1).min, JtFixedVec3f(0, 0, 0));  // own coordinates
  const JtBox3<float> rb = root->bBox(1);
  EXPECT_EQ(rb.min, JtFixedVec3f(0, 0, 5));
  EXPECT_EQ(rb.max, JtFixedVec3f(2, 1, 5));
  EXPECT_EQ(s->bBoxWC(1).min, JtFixedVec3f(0, 0, 5));
  EXPECT_TRUE(SceneBuilder::group()->bBox(1).isEmpty());
}

TEST_F(SceneGraph, DeepCloneCopiesMeshesAndKeepsSharing) {
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  ASSERT_TRUE(s);
  Jt::SharedPtr<OrbPartNode> p1 = SceneBuilder::part({s.get()}, "P");
  Jt::SharedPtr<JtGroup> p2 = SceneBuilder::group({s.get()});
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({p1.get(), p2.get()});
  SceneBuilder::setTranslation(p1.get(), 1, 2, 3);

  Jt::SharedPtr<JtNode> copy = Jt::clone(root.get(), true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->refCount(), 1);
  EXPECT_EQ(copy->numParents(), 0);
  ASSERT_EQ(copy->numChildren(), 2);
  JtNode* c1 = copy->child(0);
  JtNode* c2 = copy->child(1);
  EXPECT_TRUE(c1->isA(OrbPartNode::classTypeID()));
  ASSERT_NE(c1, p1.get());
  // The shared shape is copied once and stays shared.
  JtNode* cs = c1->child(0);
  EXPECT_EQ(cs, c2->child(0));
  EXPECT_NE(cs, s.get());
  EXPECT_EQ(cs->numParents(), 2);
  // Own mesh and own pool; editing the copy leaves the source alone.
  auto* cshape = static_cast<JtShape*>(cs);
  ASSERT_NE(cshape->getTopoMesh().get(), s->getTopoMesh().get());
  EXPECT_NE(cshape->getTopoMesh()->vertexRecordPool(), s->getTopoMesh()->vertexRecordPool());
  const float moved[3] = {9, 9, 9};
  cshape->getTopoMesh()->vertexRecordPool()->setRecordPosition(0, moved);
  float orig[3];
  s->getTopoMesh()->vertexRecordPool()->getRecord(0, orig);
  EXPECT_EQ(orig[0], 0.0f);
  // Attributes and properties are copies too.
  EXPECT_NE(c1->xform(), p1->xform());
  c1->xform()->setMatrix(JtSquareMatrix<double, 4>());
  EXPECT_EQ(p1->xform()->matrix()[12], 1.0);
  EXPECT_NE(c1->getPropValue(Jt::jtPropName), p1->getPropValue(Jt::jtPropName));

  // A shallow copy shares the children.
  Jt::SharedPtr<JtNode> shallow = Jt::clone(p1.get(), false);
  EXPECT_EQ(shallow->child(0), s.get());
  EXPECT_EQ(s->numParents(), 3);

  // The inline node copy hands the copy out with no reference.
  JtNode* raw = nullptr;
  EXPECT_TRUE(p2->clone(raw, true));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->refCount(), 0);
  Jt::SharedPtr<JtNode> adopt(raw);  // frees it
}

}  // namespace
