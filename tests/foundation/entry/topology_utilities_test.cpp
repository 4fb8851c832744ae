// Topology utilities: the housekeeping walks, tessellation lines, copies of subtrees
// with unreadable B-reps, and unloading, on built scenes and on samples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtBrep.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtRenderFilter.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace ni = NuVoUtilsInterface;
using pfs::MeshSpec;
using pfs::SceneBuilder;
using Topo = NuVoUtilsTopology;

// Runs the walks of NuVoUtilsTopology over small scenes built in memory and over sample files, and
// checks what each walk changes and what it must leave alone. The usual pattern is to build a
// scene, record drawn points, pools or stamps, run the walk, and compare through the same nodes.
// Shapes with a late loader show whether a walk touched data that was not yet read. Meshes and
// nodes are mostly held by raw pointer in the checks, so the scene's shared pointers must outlive
// them. The sample tests skip themselves when the sample directory is not there.
class TopologyUtilitiesTest : public ::testing::Test {
protected:
  // As a fixture member it is constructed before the test body's own nodes and destroyed after
  // them, so the scenes live entirely inside its lifetime.
  pfs::ToolkitScope toolkit_;
};

// Positions of every primitive of a mesh, flattened, with a separator per primitive.
std::vector<float> drawn(const JtTopoMesh* m) {
  std::vector<float> out;
  JtVec<JtFixedVec<float, 3>> pos;
  for (int p = 0; p < m->numPrimitives(); ++p) {
    // Points are fetched through the primitive's indices, so the result does not depend on which
    // pool the mesh uses or how its records are numbered. That makes drawings comparable across a
    // merge or a copy.
    m->getPrimitive(p, pos);
    for (unsigned k = 0; k < pos.length(); ++k) out.insert(out.end(), {pos[k][0], pos[k][1], pos[k][2]});
    // Keeps the division into primitives visible: two strips of 3 points give 20 floats, one strip
    // of 6 points gives 19, even when the points are the same.
    out.push_back(-1.0f);
  }
  return out;
}

// The pointer is borrowed, with no reference taken here. A walk may replace a shape's mesh, so
// read what is needed from the old one before calling the walk.
JtTopoMesh* meshOf(const JtNode* n) { return Topo::getShapeTopoMesh(n); }

// A shape whose data is read on first access.
Jt::SharedPtr<JtTriStripSet> lateShape(int quads, int* reads = nullptr) {
  Jt::SharedPtr<JtTriStripSet> s(new JtTriStripSet);
  // The counter is captured as a pointer and is written on every load, so it has to outlive the
  // shape; the tests declare it first.
  s->setLateLoader([quads, reads](JtShape& sh) {
    if (reads != nullptr) ++*reads;
    // The loader asks the shape for its mesh while the load is running. The unloading test sees
    // one read after one getTopoMesh(), so this inner call does not start a second load.
    return SceneBuilder::fill(sh.getTopoMesh().get(), SceneBuilder::ribbon(quads));
  });
  return s;
}

// ---------------------------------------------------------------- walks

TEST_F(TopologyUtilitiesTest, CloneTopologyGivesEveryShapeItsOwnMesh) {
  auto a = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  auto b = SceneBuilder::polylineSet(SceneBuilder::ribbon(1));
  Jt::SharedPtr<JtTriStripSet> twin(new JtTriStripSet);
  ASSERT_TRUE(twin->setTopoMesh(meshOf(a.get())));  // shares a's mesh
  auto agg = SceneBuilder::aggPrimSet(SceneBuilder::ribbon(1));
  // The walk meets a twice and also meets twin, which holds the same mesh, so both kinds of
  // sharing are covered. The inner group is a temporary that lives until the end of the statement,
  // by when the outer group has taken it as a child.
  auto root = SceneBuilder::group({a.get(), SceneBuilder::group({twin.get(), a.get()}).get(), b.get(), agg.get()});
  const JtTopoMesh* oldA = meshOf(a.get());
  const JtTopoMesh* oldAgg = meshOf(agg.get());
  const std::vector<float> before = drawn(oldA);

  Topo::cloneTopologyTraverse(root.get());
  EXPECT_NE(meshOf(a.get()), meshOf(twin.get()));
  // Different meshes alone would not prove separate vertex data, since two meshes can stand over
  // one pool, as the sharer in the merge test does. The pools are compared too.
  EXPECT_NE(meshOf(a.get())->vertexRecordPool(), meshOf(twin.get())->vertexRecordPool());
  EXPECT_EQ(drawn(meshOf(a.get())), before);
  EXPECT_EQ(drawn(meshOf(twin.get())), before);
  EXPECT_EQ(meshOf(agg.get()), oldAgg);  // not a vertex shape
  Topo::cloneTopologyTraverse(nullptr);
}

TEST_F(TopologyUtilitiesTest, EnsureAndFreeTopologyOfLoadedShapes) {
  MeshSpec spec = SceneBuilder::ribbon(2);
  // ribbon(2) fills records 0 to 5, so these become records 6 and 7. Freeing the topology should
  // bring the pool from 8 records back to 6.
  spec.xyz.insert(spec.xyz.end(), {7, 7, 7, 8, 8, 8});  // records no primitive uses
  auto shape = SceneBuilder::triStripSet(spec);
  int reads = 0;
  auto late = lateShape(1, &reads);
  auto root = SceneBuilder::group({shape.get(), late.get()});

  Topo::ensureTopologyOfLoadedShpaes(root.get());
  EXPECT_TRUE(meshOf(shape.get())->hasTopology());
  EXPECT_EQ(reads, 0);  // not loaded for it
  EXPECT_FALSE(late->isLoaded());

  // A mesh that uses every record of its pool keeps its content, and so its
  // content stamp (a shape read from a file is then still saved as stored).
  auto whole = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  Topo::ensureTopologyOfLoadedShpaes(whole.get());
  const auto wholeStamp = meshOf(whole.get())->contentVersion();
  // Both stamps are taken after the topology was built, so a difference seen later can come only
  // from freeing it.
  const auto shapeStamp = meshOf(shape.get())->contentVersion();
  Topo::freeTopology(whole.get());
  EXPECT_FALSE(meshOf(whole.get())->hasTopology());
  EXPECT_EQ(meshOf(whole.get())->contentVersion(), wholeStamp);

  Topo::freeTopology(root.get());
  JtTopoMesh* m = meshOf(shape.get());
  EXPECT_FALSE(m->hasTopology());
  EXPECT_NE(m->contentVersion(), shapeStamp);  // records were dropped
  EXPECT_EQ(m->numVertices(), 6);  // the unused records went
  // The strip of 6 points still makes 6 - 2 = 4 triangles, so dropping records cost no geometry.
  EXPECT_EQ(m->numAtoms(), 4);
  // The walk must give back what it took: no lock left on the mesh or its pool for this thread,
  // and no acquisition still counted.
  EXPECT_FALSE(m->isLockedByThisThread());
  EXPECT_FALSE(m->vertexRecordPool()->isLockedByThisThread());
  EXPECT_EQ(m->_acquiredCount(), 0);
  EXPECT_EQ(reads, 0);
}

// Counted once per instance path, in 64 bits: a shape reached through 2^11 paths
// adds up past INT_MAX and the answer saturates.
TEST_F(TopologyUtilitiesTest, TopologyMemorySize) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(3));
  auto late = lateShape(1);
  auto root = SceneBuilder::group({shape.get(), late.get(), SceneBuilder::group({shape.get()}).get()});
  const int64_t one = static_cast<int64_t>(meshOf(shape.get())->_memSize(true));
  // The shape is reached directly and through the inner group, which makes two paths. The late
  // shape adds nothing because its data has not been read.
  EXPECT_EQ(Topo::topologyMemSize(root.get()), 2 * one);
  EXPECT_EQ(Topo::topologyMemSize(late.get()), 0);
  EXPECT_EQ(Topo::topologyMemSize(nullptr), 0);

  auto big = SceneBuilder::triStripSet(SceneBuilder::ribbon(60000));
  std::vector<Jt::SharedPtr<JtGroup>> keep;
  std::vector<JtGroup*> level = {nullptr};
  auto top = SceneBuilder::group();
  level = {top.get()};
  // Each round makes two groups and hangs both under every group of the round before, so the
  // number of paths doubles while only 22 groups are made. After 11 rounds there are 2^11 = 2048
  // paths from top to the last level.
  for (int i = 0; i < 11; ++i) {
    std::vector<JtGroup*> next;
    for (int k = 0; k < 2; ++k) {
      // Holds the groups alive while the graph is wired up, since level and next carry only raw
      // pointers. Growth of the vector moves the shared pointers, not the groups.
      keep.push_back(SceneBuilder::group());
      for (JtGroup* p : level) p->addChild(keep.back().get());
      next.push_back(keep.back().get());
    }
    level = next;
  }
  for (JtGroup* p : level) p->addChild(big.get());
  const int64_t bytes = static_cast<int64_t>(meshOf(big.get())->_memSize(true));
  ASSERT_GT(bytes * 4096, int64_t(INT_MAX));
  EXPECT_EQ(Topo::topologyMemSize(top.get()), INT_MAX);
}

// Rejects every node it is asked about, so a merge run with it must leave each shape on the pool
// it started with.
class RefuseAll : public JtRenderFilter {
public:
  bool test(const JtNode*, uint64_t, int) const override { return false; }
};

TEST_F(TopologyUtilitiesTest, MergeVerticesIntoTheFirstShapesPool) {
  auto s1 = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto s2 = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));  // shares 4 positions with s1
  auto s3 = SceneBuilder::polylineSet(SceneBuilder::ribbon(3));
  auto hidden = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  // Hidden shapes are turned down by the plain JtRenderFilter used below, but not when no filter
  // is passed, and the test runs both cases.
  hidden->setVisibility(0);
  auto late = lateShape(1);
  // s1 again through another parent, and a shape sharing the target pool.
  Jt::SharedPtr<JtTriStripSet> sharer(new JtTriStripSet);
  Jt::SharedPtr<JtTopoMesh> sharedMesh(meshOf(s1.get())->clone(false));
  ASSERT_TRUE(sharer->setTopoMesh(sharedMesh.get()));
  // s1 comes first, so its pool becomes the target. Meeting s1 again, or the sharer that already
  // uses that pool, must not add records to it.
  auto root = SceneBuilder::group(
      {s1.get(), SceneBuilder::group({s2.get(), s1.get()}).get(), sharer.get(), hidden.get(), late.get(), s3.get()});
  // This order differs from the scene's: indices 0 to 2 are the shapes that merge under the
  // visible filter, and index 3 is the hidden one. The pools[3] check and the loop up to 3 depend
  // on it.
  const std::vector<JtNode*> shapes = {s1.get(), s2.get(), s3.get(), hidden.get()};
  std::vector<std::vector<float>> before;
  std::vector<JtVertexRecordPool*> pools;
  for (JtNode* s : shapes) {
    before.push_back(drawn(meshOf(s)));
    // Raw pointers, with no reference on the pools. After the merge s2 and s3 have left theirs, so
    // from then on only pools[0] and pools[3] are used.
    pools.push_back(meshOf(s)->vertexRecordPool());
  }

  RefuseAll refuse;
  // Balanced by the unref at the end of the test. Only EXPECT checks stand between the two, so a
  // failing check cannot skip the release.
  ni::ref(root.get());
  Topo::mergeVertices(root.get(), &refuse);
  for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(meshOf(shapes[i])->vertexRecordPool(), pools[i]);

  JtRenderFilter visible;
  Topo::mergeVertices(root.get(), &visible);
  JtVertexRecordPool* target = pools[0];
  EXPECT_EQ(meshOf(s2.get())->vertexRecordPool(), target);
  EXPECT_EQ(meshOf(s3.get())->vertexRecordPool(), target);
  EXPECT_EQ(meshOf(hidden.get())->vertexRecordPool(), pools[3]);  // refused by the filter
  EXPECT_FALSE(late->isLoaded());
  // 4 of s1, 2 new of s2; s3's lines have the same positions as s2's strip plus 2.
  EXPECT_EQ(target->numVertices(), 8);
  // Merging renumbers the indices of the shapes that move, so equal drawings show that each index
  // still leads to the same position.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(drawn(meshOf(shapes[i])), before[i]);
  EXPECT_FALSE(target->isLockedByThisThread());

  Topo::mergeVertices(root.get(), nullptr);  // the hidden shape now too
  EXPECT_EQ(meshOf(hidden.get())->vertexRecordPool(), target);
  // The hidden ribbon's 4 positions are already in the pool, so it moves over without adding a
  // record.
  EXPECT_EQ(target->numVertices(), 8);
  Topo::mergeVertices(nullptr, nullptr);
  ni::unref(root.get());
}

// ---------------------------------------------------------------- tessellation lines

TEST_F(TopologyUtilitiesTest, TessellationLinesOfEveryStrip) {
  MeshSpec five = SceneBuilder::ribbon(2);  // one strip of 6
  // Two overlapping strips of 5 over the same 6 records, which gives the primitives of one mesh
  // shared positions as well.
  five.prims = {{0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}};
  auto a = SceneBuilder::triStripSet(five);
  auto b = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));  // one strip of 4
  auto lines = SceneBuilder::polylineSet(SceneBuilder::ribbon(1));
  auto root = SceneBuilder::group({a.get(), SceneBuilder::group({lines.get(), b.get()}).get()});

  JtNode* group = nullptr;
  Topo::generateTesselationLines(root.get(), group, true);
  ASSERT_NE(group, nullptr);
  Jt::SharedPtr<JtNode> own(group);  // the call handed it over without a reference
  EXPECT_EQ(group->refCount(), 1);
  // The polyline set in the inner group yields no child; the two children come from the tri-strip
  // sets, in the order the walk meets them.
  ASSERT_EQ(group->numChildren(), 2);
  // Expected polyline lengths, three per strip: the whole strip, its even points, its odd points.
  // A strip of 5 gives 5, 3 (points 0, 2, 4) and 2 (points 1, 3); a strip of 4 gives 4, 2, 2.
  struct Expect {
    const JtNode* source;
    std::vector<int> lengths;
  } expect[] = {{a.get(), {5, 3, 2, 5, 3, 2}}, {b.get(), {4, 2, 2}}};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const JtNode* child = group->child(c);
    ASSERT_TRUE(child->isA(JtPolylineSet::classTypeID()));
    const JtTopoMesh* m = meshOf(child);
    const JtTopoMesh* src = meshOf(expect[c].source);
    ASSERT_EQ(m->numPrimitives(), static_cast<int>(expect[c].lengths.size()));
    JtVec<JtFixedVec<float, 3>> got, from;
    for (int p = 0; p < m->numPrimitives(); ++p) {
      EXPECT_EQ(m->primitiveLength(p), expect[c].lengths[static_cast<std::size_t>(p)]);
      m->getPrimitive(p, got);
      src->getPrimitive(p / 3, from);
      // Maps a line back to its strip's points. For p = 5 the source strip is 5 / 3 = 1, step is 2
      // and first is 1, so the line's points 0 and 1 must equal the strip's points 1 and 3.
      const int step = p % 3 == 0 ? 1 : 2, first = p % 3 == 2 ? 1 : 0;
      for (unsigned k = 0; k < got.length(); ++k) EXPECT_EQ(got[k], from[first + step * k]);
    }
    // Equal positions share one record.
    std::set<std::vector<float>> distinct;
    for (int p = 0; p < src->numPrimitives(); ++p) {
      src->getPrimitive(p, from);
      for (unsigned k = 0; k < from.length(); ++k) distinct.insert({from[k][0], from[k][1], from[k][2]});
    }
    // Reads the index lists of all primitives as one run starting at primitive 0. For the first
    // child the lines have 20 points in total, but only 6 different records may appear.
    const std::set<int> records(m->primitiveIndices(0), m->primitiveIndices(0) + m->numIndices());
    EXPECT_EQ(records.size(), distinct.size());
    EXPECT_FALSE(src->isLockedByThisThread());
  }

  // Into a given group, without edges: one polyline per primitive.
  Topo::generateTesselationLines(b.get(), group, false);
  // A group passed in is kept and added to: two children from the first call and one from b.
  // Without edges the strip of 4 gives just the line through all its points.
  ASSERT_EQ(group->numChildren(), 3);
  EXPECT_EQ(meshOf(group->child(2))->numPrimitives(), 1);
  // Nothing to draw: no group is made.
  JtNode* none = nullptr;
  Topo::generateTesselationLines(lines.get(), none, true);
  EXPECT_EQ(none, nullptr);
}

// A failure part way (every platform allocation refused in turn) leaves no group
// behind and nothing allocated (ASan checks).
TEST_F(TopologyUtilitiesTest, TessellationLinesFailingPartWayFreeTheirGroup) {
  auto a = SceneBuilder::triStripSet(SceneBuilder::ribbon(3));
  auto b = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  auto root = SceneBuilder::group({a.get(), b.get()});
  int failures = 0;
  // Moves the refused allocation one further each round until a call gets through without an
  // exception, which ends the loop.
  for (int n = 1; n < 200; ++n) {
    JtNode* group = nullptr;
    bool threw = false;
    {
      // Lives only inside these braces, so it is destroyed before the error state is cleared and
      // the results are checked.
      pfs::AllocFailure fail(n);
      try {
        Topo::generateTesselationLines(root.get(), group, true);
      } catch (const std::exception&) {
        threw = true;
      }
    }
    // An error left pending by this round must not carry over into the next one.
    JtErrorState::clearPendingError();
    if (!threw) {
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(group->numChildren(), 2);
      // The group arrives without a reference, so this pointer takes the first one and frees the
      // group when the loop is left.
      Jt::SharedPtr<JtNode> own(group);
      break;
    }
    ++failures;
    EXPECT_EQ(group, nullptr);
  }
  // Guards against a run in which no allocation was refused, which would test nothing.
  EXPECT_GT(failures, 0);
}

// ---------------------------------------------------------------- copies

// A part whose stored B-rep cannot be read, until it is removed.
class UnreadableBrepPart : public OrbPartNode {
public:
  // With dropOnSet false, setBrep() does not clear the fault, so the part goes on throwing after
  // an attempt to remove its B-rep.
  explicit UnreadableBrepPart(bool dropOnSet = true) : dropOnSet_(dropOnSet) {}
  bool haveBrep() const override { return !dropped_ || OrbPartNode::haveBrep(); }
  bool ensureBrep() const override {
    if (dropped_) return OrbPartNode::ensureBrep();
    // Does not return, which is why no return statement follows.
    JtErrorState::throwStdError("OrbPartNode", "ensureBrep", "unreadable", 5);
  }
  bool setBrep(JtBrep* b) override {
    // Any call counts, including one with null, so removing the B-rep is what makes the part
    // readable again.
    if (dropOnSet_) dropped_ = true;
    return OrbPartNode::setBrep(b);
  }
  // The copy constructor carries both flags along: a copy of a part that has dropped its B-rep is
  // readable, and a copy of one that has not still throws.
  JtNode* _shallowCopy(bool) const override { return new UnreadableBrepPart(*this); }

private:
  bool dropOnSet_;
  bool dropped_ = false;
};

TEST_F(TopologyUtilitiesTest, HandleCloneDropsOnlyTheBrepsThatCannotBeRead) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  Jt::SharedPtr<UnreadableBrepPart> bad(new UnreadableBrepPart);
  bad->addChild(shape.get());
  auto good = SceneBuilder::part();
  good->setBrep(new JtBrep(std::vector<uint8_t>{1, 2, 3}));
  // The bad part sits one level deeper than the good one, so its failure has to be handled below
  // the root's direct children.
  auto root = SceneBuilder::group({SceneBuilder::group({bad.get()}).get(), good.get()});

  Jt::SharedPtr<JtNode> copy(Topo::handleClone(root.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->refCount(), 1);  // handed over without a reference of its own
  const auto* badCopy = static_cast<const OrbPartNode*>(copy->child(0)->child(0));
  const auto* goodCopy = static_cast<const OrbPartNode*>(copy->child(1));
  EXPECT_FALSE(badCopy->haveBrep());
  EXPECT_FALSE(bad->haveBrep());  // the source lost it too
  ASSERT_TRUE(goodCopy->haveBrep());
  // A different object with equal bytes: the good part's B-rep is copied, not shared, even though
  // the copy also had to deal with a failure elsewhere.
  EXPECT_NE(goodCopy->brep(), good->brep());
  EXPECT_EQ(goodCopy->brep()->elementBytes(), good->brep()->elementBytes());
  EXPECT_TRUE(good->haveBrep());
  EXPECT_EQ(drawn(meshOf(badCopy->child(0))), drawn(meshOf(shape.get())));

  // Copies that succeed at once change nothing; a second failure reaches the caller.
  Jt::SharedPtr<JtNode> again(Topo::handleClone(root.get()));
  EXPECT_TRUE(again);
  Jt::SharedPtr<UnreadableBrepPart> stubborn(new UnreadableBrepPart(false));
  auto hopeless = SceneBuilder::group({stubborn.get()});
  // Removing the B-rep does not help this part, so the next attempt throws as well and the
  // exception comes out of handleClone().
  EXPECT_THROW(Topo::handleClone(hopeless.get()), Jt::StdException);
}

// ---------------------------------------------------------------- unloading

TEST_F(TopologyUtilitiesTest, UnloadingKeepsTheShapesFigures) {
  int reads = 0;
  auto late = lateShape(2, &reads);
  auto plain = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  // Loads the shape, because its bounds, area and polygon counts can be kept through an unload
  // only once they are known.
  late->getTopoMesh();
  ASSERT_EQ(reads, 1);
  RWClassicTValOrderedVector<JtShape*> list;
  list.insert(late.get());
  // A null entry must be passed over without stopping the walk; plain, which follows it, is still
  // expected to be marked.
  list.insert(nullptr);
  list.insert(plain.get());
  // A request waiting is carried out first.
  auto requested = lateShape(1);
  g_pInstanceJtResidencyRequestManager->post(JtRequestInfo(requested.get(), 0));

  Topo::unloadShapes(list);
  // This shape is not in the list, so only the request posted above can have loaded it.
  EXPECT_TRUE(requested->isLoaded());
  EXPECT_FALSE(late->isLoaded());
  EXPECT_TRUE(late->stateFlags() & JtNode::kStateUnloadRequested);
  EXPECT_FALSE(late->oneLODloadedValid());
  // ribbon(2) covers 2 by 1 units, hence this corner, an area of 2 and 4 triangles. The read count
  // stays at 1 below, so the answers come from kept figures and not from loading the shape again.
  EXPECT_EQ(late->bBox(1).max, JtFixedVec3f(2, 1, 0));
  EXPECT_FLOAT_EQ(late->area(), 2.0f);
  int lo = 0, hi = 0;
  late->numPolygons(lo, hi);
  EXPECT_EQ(hi, 4);
  EXPECT_EQ(reads, 1);
  // A shape built in memory keeps its data.
  EXPECT_TRUE(plain->isLoaded());
  EXPECT_EQ(meshOf(plain.get())->numAtoms(), 2);
  // The request is recorded even though the data stays.
  EXPECT_TRUE(plain->stateFlags() & JtNode::kStateUnloadRequested);

  Jt::SharedPtrVec<JtShape> vec;
  JtShape* const one[] = {requested.get()};
  vec.append(one, 1);
  Topo::unloadShapesJtVec(vec);
  EXPECT_FALSE(requested->isLoaded());
}

// ---------------------------------------------------------------- samples

std::string samples() { return NUVO_TEST_DATA_DIR; }
// Only one file is probed, and it stands for the whole sample set; a test that uses another sample
// relies on that one being there too.
bool haveSamples() { return std::ifstream(samples() + "/fishing_reel.jt").good(); }

TEST_F(TopologyUtilitiesTest, SampleMemorySizeAfterDecodingAndUnloading) {
  if (!haveSamples()) GTEST_SKIP() << "JT samples not found under " << samples();
  for (const char* file : {"fishing_reel.jt", "butterflyvalve_v9.5.jt"}) {
    SCOPED_TRACE(file);
    JtPartition* root = ni::OpenJt((samples() + "/" + file).c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Topo::topologyMemSize(root), 0);  // nothing read yet
    Jt::SharedPtrVec<JtShape> shapes;
    ni::getLODShapes(root, shapes);
    ASSERT_GT(shapes.length(), 0u);
    // Reading is what makes the sizes below non-zero, since ensuring topology leaves unread shapes
    // alone.
    for (unsigned i = 0; i < shapes.length(); ++i) ASSERT_TRUE(shapes.at(i)->getTopoMesh());
    Topo::ensureTopologyOfLoadedShpaes(root);
    EXPECT_GT(Topo::topologyMemSize(root), 0);
    Topo::unloadShapesJtVec(shapes);
    EXPECT_EQ(Topo::topologyMemSize(root), 0);
    for (unsigned i = 0; i < shapes.length(); ++i) EXPECT_FALSE(shapes.at(i)->isLoaded());
    // Read again on demand.
    EXPECT_GT(shapes.at(0)->getTopoMesh()->numAtoms(), 0);
    // Gives back the reference that came with OpenJt(). The shapes still in the vector are held by
    // it until the end of the round.
    ni::unref(root);
  }
}

// A part file whose JT B-rep segment is damaged (its compressed stream overwritten):
// handleClone gives a copy without the B-rep and with everything else.
TEST_F(TopologyUtilitiesTest, SampleHandleCloneOfADamagedBrep) {
  if (!haveSamples()) GTEST_SKIP() << "JT samples not found under " << samples();
  std::ifstream in(samples() + "/fishing_reel/button.jt", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 200u);
  auto i32 = [&](std::size_t at) {
    // Copied with memcpy because the offsets need not be aligned, 85 being the first. The bytes
    // are taken in the host's order, so the host must be little-endian like the file.
    int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  // 8.x little-endian: TOC offset at 85; entries of 28 bytes (id, offset, length,
  // attributes with the segment type in the top byte).
  const std::size_t toc = static_cast<std::size_t>(i32(85));
  int damaged = 0;
  for (int e = 0; e < i32(toc); ++e) {
    // The table starts with a 4-byte entry count, so entry 0 begins at toc + 4 and entry 1 at toc
    // + 32.
    const std::size_t entry = toc + 4 + 28 * static_cast<std::size_t>(e);
    // The cast to unsigned comes before the shift, so a set top bit is not spread over the result.
    // The type is then a plain value from 0 to 255.
    if ((static_cast<uint32_t>(i32(entry + 24)) >> 24) != 2) continue;
    const std::size_t stream = static_cast<std::size_t>(i32(entry + 16)) + 24 + 9;
    // Overwrites bytes in place, so the file's length and its table stay valid. The file still
    // opens, and the damage shows only when the B-rep is read.
    for (std::size_t k = stream; k < stream + 16; ++k) bytes[k] = 0xff;
    ++damaged;
  }
  ASSERT_EQ(damaged, 1);
  // A writable array, not a pointer to a literal, because mkdtemp() replaces the X characters in
  // place.
  char dir[] = "/tmp/nuvo_clone_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/button.jt";
  // The stream is a temporary and closes at the end of this statement, so the data is written out
  // before OpenJt() reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  JtPartition* root = ni::OpenJt(path.c_str());
  // Cleaning up before the null check leaves nothing behind when opening fails. The file has to go
  // first, as rmdir() removes only empty directories. Reads from here on must work without the
  // path.
  std::remove(path.c_str());
  rmdir(dir);
  ASSERT_NE(root, nullptr);

  auto partsOf = [](const JtNode* n) {
    // Depth first with an explicit stack. A part reached through several paths would be listed
    // once for each.
    std::vector<const OrbPartNode*> out;
    std::vector<const JtNode*> stack{n};
    while (!stack.empty()) {
      const JtNode* x = stack.back();
      stack.pop_back();
      if (x->isA(OrbPartNode::classTypeID())) out.push_back(static_cast<const OrbPartNode*>(x));
      for (int i = 0; i < x->numChildren(); ++i) stack.push_back(x->child(i));
    }
    return out;
  };
  ASSERT_EQ(partsOf(root).size(), 1u);
  // The part still reports a B-rep here, because the damage is met only when the data is decoded;
  // handleClone() runs into it.
  EXPECT_TRUE(partsOf(root)[0]->haveBrep());
  Jt::SharedPtr<JtNode> copy(Topo::handleClone(root));
  ASSERT_TRUE(copy);
  ASSERT_EQ(partsOf(copy.get()).size(), 1u);
  EXPECT_FALSE(partsOf(copy.get())[0]->haveBrep());
  EXPECT_FALSE(partsOf(root)[0]->haveBrep());
  Jt::SharedPtrVec<JtShape> original, copied;
  ni::getLODShapes(root, original);
  ni::getLODShapes(copy.get(), copied);
  ASSERT_EQ(original.length(), copied.length());
  ASSERT_GT(copied.length(), 0u);
  EXPECT_EQ(drawn(meshOf(copied.at(0))), drawn(meshOf(original.at(0))));
  ni::unref(root);
}

}  // namespace
