// Scene services of the toolkit: searches by kind, primitive data, shape statistics,
// residency requests, render filters and part B-reps held in memory.
#include <gtest/gtest.h>

#include <memory>

#include <jtk/JtBrep.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNodeIter.h>
#include <jtk/JtPrimData.h>
#include <jtk/JtRenderFilter.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtSearchTraverser.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

using pfs::MeshSpec;
using pfs::SceneBuilder;

namespace {

class SceneServices : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit;
};

std::vector<JtNode*> nodesOf(const JtPath& p) {
  std::vector<JtNode*> out;
  for (int i = 0; i < p.length(); ++i) out.push_back(p.node(i));
  return out;
}

// root -> a -> lod -> inner (a range LOD); root -> b -> lod (shared): the shared LOD
// is found once per path, the nested one below it too.
TEST_F(SceneServices, SearchFindsEveryInstancePathOfTheKind) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto inner = SceneBuilder::rangeLod({shape.get()});
  auto lod = SceneBuilder::lod({inner.get()});
  auto a = SceneBuilder::group({lod.get()});
  auto b = SceneBuilder::group({nullptr, lod.get()});
  auto root = SceneBuilder::group({a.get(), b.get()});
  ASSERT_TRUE(shape && root);

  Jt::SharedPtr<JtSearchTraverser> search(new JtSearchTraverser);
  search->setNodeType(JtLOD::classTypeID(), false);
  JtSearchTraverser::PathList paths;
  EXPECT_TRUE(search->traverse(root.get(), paths, JtSearchTraverser::kFindAll));
  using Nodes = std::vector<JtNode*>;
  const std::vector<Nodes> expected = {{root.get(), a.get(), lod.get()},
                                       {root.get(), a.get(), lod.get(), inner.get()},
                                       {root.get(), b.get(), lod.get()},
                                       {root.get(), b.get(), lod.get(), inner.get()}};
  ASSERT_EQ(paths.size(), expected.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(nodesOf(paths[i]), expected[i]) << i;

  // Exact kind: the range LOD is not a plain LOD. The list is appended to.
  search->setNodeType(JtLOD::classTypeID(), true);
  EXPECT_TRUE(search->traverse(root.get(), paths, JtSearchTraverser::kFindAll));
  EXPECT_EQ(paths.size(), 6u);

  // The root may match; the first match ends the search when asked.
  paths.clear();
  search->setNodeType(JtGroup::classTypeID(), false);
  EXPECT_TRUE(search->traverse(root.get(), paths, JtSearchTraverser::kFindFirst));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(nodesOf(paths[0]), Nodes{root.get()});

  paths.clear();
  search->setNodeType(JtPointSet::classTypeID(), false);
  EXPECT_FALSE(search->traverse(root.get(), paths, JtSearchTraverser::kFindAll));
  EXPECT_FALSE(search->traverse(nullptr, paths, JtSearchTraverser::kFindAll));
  EXPECT_TRUE(paths.empty());
}

// Visible-only searches pass over hidden subtrees; a search that does not descend
// into matches leaves nested ones out.
TEST_F(SceneServices, SearchCanSkipHiddenSubtreesAndStopAtMatches) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto inner = SceneBuilder::rangeLod({shape.get()});
  auto lod = SceneBuilder::lod({inner.get()});
  auto hiddenLod = SceneBuilder::lod();
  auto hidden = SceneBuilder::group({SceneBuilder::lod().get()});
  hidden->setVisibility(0);
  hiddenLod->setVisibility(0);
  auto root = SceneBuilder::group({hidden.get(), lod.get(), hiddenLod.get()});
  using Nodes = std::vector<JtNode*>;

  JtSearchTraverser search;
  search.setNodeType(JtLOD::classTypeID(), false);
  search.setVisibleOnly(true);
  search.setDescendIntoMatches(false);
  JtSearchTraverser::PathList paths;
  EXPECT_TRUE(search.traverse(root.get(), paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(nodesOf(paths[0]), (Nodes{root.get(), lod.get()}));

  paths.clear();
  search.setDescendIntoMatches(true);
  EXPECT_TRUE(search.traverse(root.get(), paths));
  EXPECT_EQ(paths.size(), 2u);  // lod and inner
  paths.clear();
  search.setVisibleOnly(false);
  EXPECT_TRUE(search.traverse(root.get(), paths));
  EXPECT_EQ(paths.size(), 4u);
  paths.clear();
  search.setVisibleOnly(true);
  EXPECT_FALSE(search.traverse(hidden.get(), paths));  // a hidden root
  search.setDescendIntoMatches(false);
  EXPECT_TRUE(search.traverse(lod.get(), paths));  // a root of the kind
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(nodesOf(paths[0]), Nodes{lod.get()});
}

// What the stack walker did, one line per action.
struct Visit {
  int time;
  int depth;
  JtNode* node;
  uint64_t bits;
  bool operator==(const Visit& o) const {
    return time == o.time && depth == o.depth && node == o.node && bits == o.bits;
  }
};
std::vector<Visit> g_visits;
JtNode* g_stopAt = nullptr;

JtPath pathOf(std::initializer_list<JtNode*> nodes) {
  JtPath p;
  for (JtNode* n : nodes) p.append(n);
  return p;
}

bool recordAndPushChildren(JtNodeIter* it, JtNodeIter::ActionTime t, int depth, JtNode* n, uint64_t bits,
                           JtNodeIter::Data& data, float value) {
  g_visits.push_back({t, depth, n, bits});
  EXPECT_EQ(value, 2.5f);
  EXPECT_TRUE(data);
  if (n == g_stopAt) return false;
  if (t == JtNodeIter::kPreAction) {
    for (int i = n->numChildren() - 1; i >= 0; --i) static_cast<JtStackNodeIter*>(it)->push(n->child(i), data, value);
  }
  return true;
}

// Pre and post actions in depth-first child order, post after the whole subtree;
// depths and the path bits of a shared node on each of its paths; false stops.
TEST_F(SceneServices, StackWalkerVisitsWhatItsActionsPush) {
  auto leaf = SceneBuilder::group();
  auto a = SceneBuilder::group({leaf.get()});
  auto b = SceneBuilder::group({leaf.get()});
  auto root = SceneBuilder::group({a.get(), b.get()});
  Jt::SharedPtr<JtStackNodeIter> walker(new JtStackNodeIter);
  JtNodeIter::Data data(new JtRefCountedBody);
  EXPECT_TRUE(walker->registerAction(JtNodeIter::kPreAction, &recordAndPushChildren, data));
  EXPECT_TRUE(walker->registerAction(JtNodeIter::kPostAction, &recordAndPushChildren, data));
  EXPECT_FALSE(walker->push(a.get(), data, 0.0f));  // not running

  g_visits.clear();
  g_stopAt = nullptr;
  EXPECT_TRUE(walker->run(root.get(), 1, data, 2.5f));
  const uint64_t viaA = pathOf({root.get(), a.get(), leaf.get()}).getPathBitVec();
  const uint64_t viaB = pathOf({root.get(), b.get(), leaf.get()}).getPathBitVec();
  ASSERT_NE(viaA, viaB);
  const std::vector<Visit> expected = {
      {0, 0, root.get(), 1}, {0, 1, a.get(), 1},    {0, 2, leaf.get(), viaA}, {1, 2, leaf.get(), viaA},
      {1, 1, a.get(), 1},    {0, 1, b.get(), 1},    {0, 2, leaf.get(), viaB}, {1, 2, leaf.get(), viaB},
      {1, 1, b.get(), 1},    {1, 0, root.get(), 1}};
  EXPECT_EQ(g_visits, expected);

  // An action returning false ends the walk at once; the walker runs again after.
  g_visits.clear();
  g_stopAt = a.get();
  EXPECT_FALSE(walker->run(root.get(), 1, data, 2.5f));
  EXPECT_EQ(g_visits.size(), 2u);
  g_stopAt = nullptr;
  g_visits.clear();
  EXPECT_TRUE(walker->run(leaf.get(), 7, data, 2.5f));
  EXPECT_EQ(g_visits, (std::vector<Visit>{{0, 0, leaf.get(), 7}, {1, 0, leaf.get(), 7}}));
  EXPECT_FALSE(walker->run(nullptr, 1, data, 2.5f));

  // A handle made from a body that could not be made raises code 20.
  try {
    JtNodeIter::Data none(static_cast<JtRefCountedBody*>(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.code(), 20);
  }
}

// Primitive data: the colours of each primitive's vertices, as RGB or RGBA sources.
TEST_F(SceneServices, PrimitiveDataListsEachPrimitivesColours) {
  MeshSpec spec;
  spec.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  spec.colors = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  spec.prims = {{0, 1, 2}, {3, 1, 2}};
  auto rgb = SceneBuilder::triStripSet(spec);
  ASSERT_TRUE(rgb);
  std::unique_ptr<JtPrimDataIter> it(rgb->primDataIter());
  JtPrimData* d = it->next();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->colorSourceRGBA(), nullptr);
  ASSERT_NE(d->colorSourceRGB(), nullptr);
  d->colorSourceRGB()->reset();
  EXPECT_EQ(d->colorSourceRGB()->count(), 3);
  EXPECT_EQ(JtFixedVec3f(d->colorSourceRGB()->advance(1)), JtFixedVec3f(1, 0, 0));
  d = it->next();
  ASSERT_NE(d, nullptr);
  d->colorSourceRGB()->reset();
  EXPECT_EQ(JtFixedVec3f(d->colorSourceRGB()->advance(1)), JtFixedVec3f(1, 1, 1));
  EXPECT_EQ(it->next(), nullptr);

  // RGBA bindings: alpha 1 (the records keep three components).
  Jt::SharedPtr<JtTriStripSet> rgba(new JtTriStripSet(JtVtxBindCoords | JtVtxBindColorRGBA));
  ASSERT_TRUE(SceneBuilder::fill(rgba->getTopoMesh().get(), spec));
  it.reset(rgba->primDataIter());
  d = it->next();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->colorSourceRGBA(), nullptr);
  EXPECT_EQ(d->colorSourceRGB(), nullptr);
  d->colorSourceRGBA()->reset();
  EXPECT_EQ((JtFixedVec<float, 4>(d->colorSourceRGBA()->advance(1))), (JtFixedVec<float, 4>(1, 0, 0, 1)));

  // No colours: data without sources.
  auto plain = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  it.reset(plain->primDataIter());
  d = it->next();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->colorSourceRGB(), nullptr);
  EXPECT_EQ(d->colorSourceRGBA(), nullptr);

  // Built by hand, and copied.
  Jt::SharedPtr<JtPrimData> own(new JtPrimData);
  const float c4[] = {0.5f, 0.25f, 0.125f, 0.75f};
  EXPECT_FALSE(own->setColorsRGBA(nullptr, 1));
  ASSERT_TRUE(own->setColorsRGBA(c4, 1));
  Jt::SharedPtr<JtPrimData> copy(new JtPrimData(*own));
  own->clearColors();
  ASSERT_NE(copy->colorSourceRGBA(), nullptr);
  copy->colorSourceRGBA()->reset();
  EXPECT_EQ(copy->colorSourceRGBA()->advance(1)[3], 0.75f);
}

// Statistics from the mesh while loaded; stated or kept values otherwise, without
// loading; groups sum their children.
TEST_F(SceneServices, ShapeStatistics) {
  MeshSpec spec = SceneBuilder::ribbon(2);  // 2 x 1: four triangles, area 2
  spec.prims.push_back({0, 0, 1});          // degenerate: no polygon
  auto shape = SceneBuilder::triStripSet(spec);
  auto lines = SceneBuilder::polylineSet(SceneBuilder::ribbon(2));
  auto group = SceneBuilder::group({shape.get(), lines.get(), shape.get()});
  int lo = -1, hi = -1;
  ASSERT_TRUE(shape->numPolygons(lo, hi));
  EXPECT_EQ(lo, 4);
  EXPECT_EQ(hi, 4);
  shape->numVertices(lo, hi);
  EXPECT_EQ(hi, 6);
  EXPECT_FLOAT_EQ(shape->area(), 2.0f);
  lines->numPolygons(lo, hi);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lines->area(), 0.0f);
  group->numPolygons(lo, hi);
  EXPECT_EQ(hi, 8);
  group->numVertices(lo, hi);
  EXPECT_EQ(hi, 18);
  EXPECT_FLOAT_EQ(group->area(), 4.0f);

  int reads = 0;
  Jt::SharedPtr<JtTriStripSet> late(new JtTriStripSet);
  late->setLateLoader([&reads](JtShape& s) {
    ++reads;
    return SceneBuilder::fill(s.getTopoMesh().get(), SceneBuilder::ribbon(3));
  });
  late->_setStoredStats(9.0f, 7, 8, 5, 6);
  late->numPolygons(lo, hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 6);
  EXPECT_EQ(late->area(), 9.0f);
  EXPECT_EQ(reads, 0);
  late->getTopoMesh();
  late->numPolygons(lo, hi);
  EXPECT_EQ(hi, 6);  // the mesh now: 3 quads
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(late->unload());
  late->numVertices(lo, hi);
  EXPECT_EQ(lo, 8);  // kept from the mesh given back
  EXPECT_FLOAT_EQ(late->area(), 3.0f);
  EXPECT_EQ(reads, 1);
}

TEST_F(SceneServices, ResidencyRequestsLoadTheirShapes) {
  int reads = 0;
  Jt::SharedPtr<JtTriStripSet> late(new JtTriStripSet);
  late->setLateLoader([&reads](JtShape& s) {
    ++reads;
    return SceneBuilder::fill(s.getTopoMesh().get(), SceneBuilder::ribbon(1));
  });
  JtResidencyRequestManager& mgr = *g_pInstanceJtResidencyRequestManager;
  EXPECT_FALSE(mgr.post(JtRequestInfo(nullptr, 0)));
  ASSERT_TRUE(mgr.post(JtRequestInfo(late.get(), 0)));
  ASSERT_TRUE(mgr.post(JtRequestInfo(late.get(), 0)));  // waiting already
  EXPECT_EQ(mgr.numPending(), 1);
  EXPECT_EQ(late->refCount(), 2);  // the request holds the shape
  EXPECT_EQ(mgr.processRequests(), 1);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(late->isLoaded());
  EXPECT_EQ(late->refCount(), 1);
  EXPECT_EQ(mgr.processRequests(), 0);
  // A loaded shape's request is done at once: nothing waits, nothing holds the shape.
  ASSERT_TRUE(mgr.post(JtRequestInfo(late.get(), 0)));
  EXPECT_EQ(mgr.numPending(), 0);
  EXPECT_EQ(late->refCount(), 1);
}

TEST_F(SceneServices, RenderFilterTakesVisibleNodes) {
  Jt::SharedPtr<JtRenderFilter> f(new JtRenderFilter);
  auto g = SceneBuilder::group();
  EXPECT_TRUE(f->test(g.get(), 1, 0));
  g->setVisibility(0);
  EXPECT_FALSE(f->test(g.get(), 1, 0));
  EXPECT_FALSE(f->test(nullptr, 1, 0));
}

// A part whose B-rep cannot be read (as a part read from a damaged file behaves).
class UnreadableBrepPart : public OrbPartNode {
public:
  bool haveBrep() const override { return !dropped_ || OrbPartNode::haveBrep(); }
  bool ensureBrep() const override {
    if (dropped_) return OrbPartNode::ensureBrep();
    JtErrorState::throwStdError("OrbPartNode", "ensureBrep", "unreadable", 5);
  }
  bool setBrep(JtBrep* b) override {
    dropped_ = true;
    return OrbPartNode::setBrep(b);
  }
  JtNode* _shallowCopy(bool) const override { return new UnreadableBrepPart(*this); }

private:
  bool dropped_ = false;
};

TEST_F(SceneServices, PartBrepsAreSharedByCopiesAndCopiedByDeepOnes) {
  auto part = SceneBuilder::part();
  EXPECT_FALSE(part->haveBrep());
  EXPECT_FALSE(part->ensureBrep());
  EXPECT_EQ(JtBrep::partBrep(part.get()), nullptr);
  ASSERT_TRUE(part->setBrep(new JtBrep(std::vector<uint8_t>{1, 2, 3})));
  EXPECT_TRUE(part->haveBrep());
  EXPECT_TRUE(part->ensureBrep());

  Jt::SharedPtr<JtNode> shallow = Jt::clone(part.get(), false);
  Jt::SharedPtr<JtNode> deep = Jt::clone(part.get(), true);
  const JtBrep* mine = part->brep();
  const JtBrep* deepBrep = static_cast<OrbPartNode*>(deep.get())->brep();
  EXPECT_EQ(static_cast<OrbPartNode*>(shallow.get())->brep(), mine);
  ASSERT_NE(deepBrep, nullptr);
  EXPECT_NE(deepBrep, mine);
  EXPECT_EQ(deepBrep->elementBytes(), mine->elementBytes());

  ASSERT_TRUE(part->setBrep(nullptr));
  EXPECT_FALSE(part->haveBrep());
  EXPECT_NE(static_cast<OrbPartNode*>(shallow.get())->brep(), nullptr);  // its own reference

  // A deep copy reads the B-rep: one that cannot be read fails the copy (and the
  // half-built copy is freed: ASan checks).
  Jt::SharedPtr<JtNode> bad(new UnreadableBrepPart);
  auto root = SceneBuilder::group({SceneBuilder::triStripSet(SceneBuilder::ribbon(1)).get(), bad.get()});
  EXPECT_THROW(Jt::clone(root.get(), true), Jt::StdException);
  EXPECT_NO_THROW(Jt::clone(root.get(), false));
  static_cast<OrbPartNode*>(bad.get())->setBrep(nullptr);
  EXPECT_NO_THROW(Jt::clone(root.get(), true));
}

TEST_F(SceneServices, RemoveAttributeAt) {
  auto g = SceneBuilder::group();
  Jt::SharedPtr<JtAttribute> a(new JtLightSet), b(new JtMaterial);
  g->addAttribute(a.get());
  g->addAttribute(b.get());
  g->addAttribute(a.get());
  EXPECT_FALSE(g->removeAttributeAt(3));
  EXPECT_FALSE(g->removeAttributeAt(-1));
  ASSERT_TRUE(g->removeAttributeAt(2));
  ASSERT_EQ(g->numAttributes(), 2);
  EXPECT_EQ(g->attributeAt(0), a.get());
  EXPECT_EQ(g->attributeAt(1), b.get());
}

}  // namespace
