// The collision functions of the procedural interface over toolkit shapes: the
// receiver chosen by atom counts, cube pairs at set gaps, repeated comparisons from
// the caches, empty and null input, the box disjointness table, the in-place rebuild
// of a shape's own hierarchy, and the toolkit's exact shape intersection.
#include <NuVoUtilsInterface.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <jtk/JtPlatform.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTriIter.h>
#include <pfs/PlatformSeams.h>

#include "collision/JtShapeBBHier.h"
#include "mesh_pairs.h"

namespace {

using namespace meshes;
using NuVoUtilsInterface::NuShapeItem;

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { NuVoUtilsInterface::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;

class CollisionEntryTest : public ::testing::Test {
protected:
  Handle create(std::vector<const JtShape*> shapes) {
    std::vector<NuShapeItem> items;
    for (const JtShape* s : shapes) items.push_back(NuShapeItem{s, 7u});
    return Handle(NuVoUtilsInterface::CreateBBHier(items));
  }
  Handle create(const pfs::MeshSpec& m) {
    Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(m);
    return create({s.get()});
  }
  pfs::ToolkitScope toolkit_;
};

TEST_F(CollisionEntryTest, TheHierarchyWithMoreAtomsReceivesAndTheSecondOnATie) {
  Handle small = create(box(V3(0, 0, 0), V3(1, 1, 1), 1));  // 12 triangles
  Handle large = create(box(V3(0.5f, 0.5f, 0.5f), V3(2, 2, 2), 3));
  Handle twin = create(box(V3(0.5f, 0.5f, 0.5f), V3(1.5f, 1.5f, 1.5f), 1));
  ASSERT_EQ(small->atomCount(), 12u);
  ASSERT_EQ(twin->atomCount(), 12u);
  ASSERT_GT(large->atomCount(), small->atomCount());

  // The receiver walks with its own intersector; each side's triangles go to the
  // cache of its own object.
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(small.get(), large.get()));
  EXPECT_GT(large->intersector().pairsVisited(), 0u);
  EXPECT_EQ(small->intersector().pairsVisited(), 0u);
  EXPECT_EQ(large->atomCache().hierarchy(), large->hierarchy());
  EXPECT_EQ(small->atomCache().hierarchy(), small->hierarchy());

  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(small.get(), twin.get()));
  EXPECT_GT(twin->intersector().pairsVisited(), 0u) << "tie: the second argument";
  EXPECT_EQ(small->intersector().pairsVisited(), 0u);
  EXPECT_EQ(twin->atomCache().hierarchy(), twin->hierarchy());
}

TEST_F(CollisionEntryTest, EachObjectKeepsItsTrianglesWhateverThePartner) {
  // a against b1, b2 and b1 again: a's triangles are read once for all three, and b1's
  // cache is the one its first comparison filled.
  Handle a = create(sphere(V3(0, 0, 0), 1.0f, 24, 32));
  Handle b1 = create(sphere(V3(0, 0, 0), 1.01f, 20, 28, 0.2));
  Handle b2 = create(sphere(V3(0.02f, 0, 0), 1.01f, 20, 28, 0.4));
  ASSERT_FALSE(bruteForce(*a, *b1));
  ASSERT_TRUE(bruteForce(*a, *b2));
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b1.get()));
  const unsigned aAfterB1 = a->atomCache().numPolygons(), b1Cached = b1->atomCache().numPolygons();
  EXPECT_GT(aAfterB1, 0u);
  EXPECT_GT(b1Cached, 0u);
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b2.get()));
  const unsigned aAfterB2 = a->atomCache().numPolygons();
  EXPECT_GE(aAfterB2, aAfterB1);
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(b1.get(), a.get()));
  EXPECT_EQ(a->atomCache().numPolygons(), aAfterB2);
  EXPECT_EQ(b1->atomCache().numPolygons(), b1Cached);
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(b2.get(), a.get()));
}

TEST_F(CollisionEntryTest, CubePairsAtSetGapsAndRepeatedComparisons) {
  struct Case {
    const char* name;
    float gap;
    bool hit;
  };
  // Boxes [0, 1]^3 and [1 + gap, 2 + gap] x [0.25, 0.75]^2: tolerance about 3.7e-6.
  const Case cases[] = {{"overlap", -0.1f, true},
                        {"flush faces (side edges end on the face)", 0.0f, true},
                        {"gap below the tolerance", 1e-6f, true},
                        {"gap above the tolerance", 1e-4f, false},
                        {"gap 0.01", 0.01f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle a = create(box(V3(0, 0, 0), V3(1, 1, 1), 2));
    Handle b = create(box(V3(1 + c.gap, 0.25f, 0.25f), V3(2 + c.gap, 0.75f, 0.75f), 2));
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()), c.hit);
    EXPECT_EQ(bruteForce(*a, *b), c.hit);
    // Again, from the caches of both objects.
    const unsigned na = a->atomCache().numPolygons(), nb = b->atomCache().numPolygons();
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()), c.hit);
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(b.get(), a.get()), c.hit);
    EXPECT_EQ(a->atomCache().numPolygons(), na);
    EXPECT_EQ(b->atomCache().numPolygons(), nb);
  }
}

TEST_F(CollisionEntryTest, CoplanarOverlapIsNotACollision) {
  // Two squares overlapping in the plane z = 0 share area but no edge crosses the
  // other's plane: the triangle test does not count coplanar contact.
  pfs::MeshSpec a, b;
  a.xyz = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
  a.prims = {{0, 1, 3, 2}};
  b.xyz = {1, 1, 0, 3, 1, 0, 3, 3, 0, 1, 3, 0};
  b.prims = {{0, 1, 3, 2}};
  Handle ha = create(a), hb = create(b);
  ASSERT_EQ(ha->atomCount(), 2u);
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(ha.get(), hb.get()));
  // The toolkit's exact test sees the shared area.
  Jt::SharedPtr<JtTriStripSet> sa = pfs::SceneBuilder::triStripSet(a), sb = pfs::SceneBuilder::triStripSet(b);
  EXPECT_TRUE(NuVoUtilsInterface::CheckIntersection(sa, sb));
}

TEST_F(CollisionEntryTest, ContactShallowerThanTheToleranceIsFoundByEveryBuild) {
  // The corner v of b dips 1.6e-5 below a's plane (the tolerance here is about 2e-5)
  // and lies 5e-4 outside a; its two shallow edges cross a's plane well inside a.
  // Snapped onto the plane, v itself misses a, and a's edges stay clear of b, so only
  // the unsnapped crossings see the contact.
  pfs::MeshSpec a, b;
  a.xyz = {0, 0, 0, 10, 0, 0, 0, 10, 0};
  a.prims = {{0, 1, 2}};
  b.xyz = {-5e-4f, 5, -1.6e-5f, 9, 4, 0.1f, 9, 6, 0.1f};
  b.prims = {{0, 1, 2}};
  Jt::SharedPtr<JtTriStripSet> sa = pfs::SceneBuilder::triStripSet(a), sb = pfs::SceneBuilder::triStripSet(b);
  ASSERT_TRUE(NuVoUtilsInterface::CheckIntersection(sa, sb));
  for (int kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    KindScope k(kind);
    Handle ha = create({sa.get()}), hb = create({sb.get()});
    EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(ha.get(), hb.get()));
    EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(hb.get(), ha.get()));
  }
}

TEST_F(CollisionEntryTest, EmptyAndNullInputCollideWithNothing) {
  NuVoUtilsInterface::DeleteBBHier(nullptr);
  Handle full = create(box(V3(0, 0, 0), V3(1, 1, 1), 1));
  Handle none = create(std::vector<const JtShape*>{});
  Handle nulls = create(std::vector<const JtShape*>{nullptr, nullptr});
  Jt::SharedPtr<JtPolylineSet> lines = pfs::SceneBuilder::polylineSet(pfs::SceneBuilder::ribbon(2));
  Handle noTriangles = create({lines.get()});
  for (NuVoUtilsShapesBBHier* h : {none.get(), nulls.get(), noTriangles.get()}) {
    EXPECT_EQ(h->atomCount(), 0u);
    EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(h, full.get()));
    EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(full.get(), h));
    EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(h, h));
  }
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(nullptr, full.get()));
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(full.get(), nullptr));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(full.get(), full.get())) << "a mesh touches itself";
}

TEST_F(CollisionEntryTest, AFailedCreationLeavesNothingBehind) {
  // Every platform allocation of a creation made to fail in turn: each failure is
  // reported and gives back everything taken so far (the merged shape, its mesh and
  // its hierarchy), until a creation succeeds.
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(sphere(V3(0, 0, 0), 1.0f, 12, 16));
  std::vector<NuShapeItem> items{{s.get(), 0u}};
  const int64_t before = g_pInstanceJtPlatform->memoryInUse();
  int failures = 0;
  for (int64_t n = 1; n < 10000; ++n) {
    SCOPED_TRACE(n);
    NuVoUtilsShapesBBHier* h = nullptr;
    {
      pfs::AllocFailure fail(n);
      try {
        h = NuVoUtilsInterface::CreateBBHier(items);
      } catch (const Jt::StdException& e) {
        EXPECT_EQ(e.code(), 5);
        ++failures;
      }
    }
    if (h == nullptr) {
      EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), before);
      continue;
    }
    EXPECT_EQ(h->atomCount(), sphereAtoms(12, 16));
    NuVoUtilsInterface::DeleteBBHier(h);
    break;
  }
  EXPECT_GT(failures, 3);
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), before);
}

TEST_F(CollisionEntryTest, ShapesAreReadOnceAndMayGoAway) {
  Handle a;
  {
    Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(sphere(V3(0, 0, 0), 1.0f, 8, 12));
    a = create({s.get(), s.get()});  // the same shape twice: its triangles twice
    EXPECT_EQ(a->atomCount(), 2u * sphereAtoms(8, 12));
  }
  Handle b = create(sphere(V3(1.5f, 0, 0), 1.0f, 8, 12));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()));
}

TEST_F(CollisionEntryTest, TheMergedMeshKeepsTheStripsAndSharedVerticesAndBuildsNoTopology) {
  // A sphere (band strips over shared vertices) and a polygon fan: the merged mesh
  // holds the sphere's strips and one strip per fan triangle, over one copy of each
  // vertex used, and neither building nor comparing makes half-edges.
  const pfs::MeshSpec ball = sphere(V3(0, 0, 0), 1.0f, 10, 14);
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(ball);
  pfs::MeshSpec fan;
  fan.xyz = {2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0, 2, 1, 0};
  // The last fan triangle repeats a record (no atom); the one before it has two
  // records at one position (an atom of no area).
  fan.prims = {{0, 1, 2, 3, 4, 4}};
  Jt::SharedPtr<JtPolygonSet> p = pfs::SceneBuilder::polygonSet(fan);
  Handle h = create({s.get(), p.get()});
  ASSERT_EQ(h->atomCount(), sphereAtoms(10, 14) + 3u);
  const JtTopoMesh* merged = h->hierarchy()->_Shape.get();
  const JtTopoMesh* src = s->getConstTopoMesh().get();
  EXPECT_EQ(merged->numPrimitives(), src->numPrimitives() + 3);
  EXPECT_EQ(merged->numIndices(), src->numIndices() + 9);
  EXPECT_EQ(merged->numVertices(), src->numVertices() + 5);
  Handle other = create(sphere(V3(0.5f, 0, 0), 1.0f, 10, 14));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(h.get(), other.get()));
  EXPECT_FALSE(merged->hasTopology());
  EXPECT_FALSE(src->hasTopology());
  // Atom for atom the triangles of the sources, in order.
  Jt::SharedPtr<JtTriIter> it(s->triIter());
  for (unsigned a = 0; a < h->atomCount(); ++a) {
    const float* t = a < sphereAtoms(10, 14) ? it->next() : nullptr;
    if (t == nullptr) {
      if (a == sphereAtoms(10, 14)) it = p->triIter();
      t = it->next();
    }
    ASSERT_NE(t, nullptr);
    JtPolygon3<float> poly;
    Jt::BBHierTraits_TopoMesh::atom(h->hierarchy()->_Shape, a, poly);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(poly.vertex(k), V3(t + 3 * k)) << "atom " << a;
  }
}

TEST_F(CollisionEntryTest, IsDisjointTable) {
  struct Case {
    const char* name;
    V3 lo, hi;
    bool disjoint;
  };
  const V3 lo0(0, 0, 0), hi0(1, 1, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"overlap", {0.5f, 0.5f, 0.5f}, {2, 2, 2}, false}, {"shared face", {1, 0, 0}, {2, 1, 1}, false},
      {"shared edge", {1, 1, 0}, {2, 2, 1}, false},      {"shared corner", {1, 1, 1}, {2, 2, 2}, false},
      {"apart", {1.001f, 0, 0}, {2, 1, 1}, true},         {"nested", {0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}, false},
      {"NaN box", {nan, 0, 0}, {nan, 1, 1}, true},
  };
  Jt::SharedPtr<JtGroup> g0 = pfs::SceneBuilder::group();
  g0->setBBox(JtBox3<float>(lo0, hi0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtGroup> g = pfs::SceneBuilder::group();
    g->setBBox(JtBox3<float>(c.lo, c.hi));
    EXPECT_EQ(NuVoUtilsInterface::IsDisjoint(static_cast<const JtNode*>(g0.get()), g.get()), c.disjoint);
    EXPECT_EQ(NuVoUtilsInterface::IsDisjoint(static_cast<const JtNode*>(g.get()), g0.get()), c.disjoint);
  }
  // An empty box meets nothing, not even a box that covers everything.
  Jt::SharedPtr<JtGroup> empty = pfs::SceneBuilder::group();
  Jt::SharedPtr<JtGroup> huge = pfs::SceneBuilder::group();
  huge->setBBox(JtBox3<float>(V3(-1e30f, -1e30f, -1e30f), V3(1e30f, 1e30f, 1e30f)));
  ASSERT_TRUE(empty->bBox(1).isEmpty());
  EXPECT_TRUE(NuVoUtilsInterface::IsDisjoint(static_cast<const JtNode*>(empty.get()), huge.get()));
  EXPECT_TRUE(NuVoUtilsInterface::IsDisjoint(static_cast<const JtNode*>(empty.get()), empty.get()));
  // Shapes and partitions by their own boxes; null arguments are disjoint.
  Jt::SharedPtr<JtTriStripSet> s1 = pfs::SceneBuilder::triStripSet(box(V3(0, 0, 0), V3(1, 1, 1), 1));
  Jt::SharedPtr<JtTriStripSet> s2 = pfs::SceneBuilder::triStripSet(box(V3(1, 0, 0), V3(2, 1, 1), 1));
  Jt::SharedPtr<JtTriStripSet> s3 = pfs::SceneBuilder::triStripSet(box(V3(3, 0, 0), V3(4, 1, 1), 1));
  EXPECT_FALSE(NuVoUtilsInterface::IsDisjoint(static_cast<const JtShape*>(s1.get()), s2.get()));
  EXPECT_TRUE(NuVoUtilsInterface::IsDisjoint(static_cast<const JtShape*>(s1.get()), s3.get()));
  Jt::SharedPtr<JtPartition> p1 = pfs::SceneBuilder::partition({s1.get()});
  Jt::SharedPtr<JtPartition> p3 = pfs::SceneBuilder::partition({s3.get()});
  EXPECT_TRUE(NuVoUtilsInterface::IsDisjoint(p1.get(), p3.get()));
  EXPECT_FALSE(NuVoUtilsInterface::IsDisjoint(p1.get(), p1.get()));
  EXPECT_TRUE(NuVoUtilsInterface::IsDisjoint(static_cast<const JtShape*>(nullptr), s1.get()));
}

TEST_F(CollisionEntryTest, SlowRebuildLeavesKindTwoAndRebuildsTheRest) {
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(sphere(V3(0, 0, 0), 1.0f, 10, 16));
  NuVoUtilsInterface::BuildSlowShapeBBHier(nullptr);
  ASSERT_EQ(nuvo::collision::shapeBBHier(*s), nullptr);
  {
    // A host's shape without a hierarchy gets one, built with the current kind.
    KindScope k(3);
    NuVoUtilsInterface::BuildSlowShapeBBHier(s.get());
  }
  JtTopoMeshBBHier* h = nuvo::collision::shapeBBHier(*s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(int(h->_eBuildType), 3);
  EXPECT_EQ(h->_nAtoms, sphereAtoms(10, 16));
  {
    KindScope k(2);
    ASSERT_TRUE(nuvo::collision::buildShapeBBHier(*s));
  }
  ASSERT_EQ(nuvo::collision::shapeBBHier(*s), h);
  ASSERT_EQ(int(h->_eBuildType), 2);
  const uint64_t id = h->identity();
  {
    KindScope k(1);
    NuVoUtilsInterface::BuildSlowShapeBBHier(s.get());
  }
  EXPECT_EQ(h->identity(), id) << "kind 2 is left untouched";
  EXPECT_EQ(int(h->_eBuildType), 2);
  struct Case {
    int recorded, current;
  };
  for (const Case c : {Case{1, 3}, Case{0, 5}, Case{6, 1}, Case{4, 0}}) {
    SCOPED_TRACE(testing::Message() << c.recorded << " -> " << c.current);
    {
      KindScope k(c.recorded);
      ASSERT_TRUE(nuvo::collision::buildShapeBBHier(*s));
    }
    if (c.recorded == 0) h->clear();
    KindScope k(c.current);
    NuVoUtilsInterface::BuildSlowShapeBBHier(s.get());
    EXPECT_EQ(int(h->_eBuildType), c.current);
    EXPECT_EQ(h->_nAtoms, sphereAtoms(10, 16));
  }
}

TEST_F(CollisionEntryTest, ExactShapeIntersection) {
  struct Case {
    const char* name;
    pfs::MeshSpec a, b;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"crossing spheres", sphere(V3(0, 0, 0), 1, 8, 12), sphere(V3(1.5f, 0, 0), 1, 8, 12), true},
      {"nested spheres", sphere(V3(0, 0, 0), 1, 8, 12), sphere(V3(0, 0, 0), 0.5f, 8, 12), false},
      {"boxes sharing a face", box(V3(0, 0, 0), V3(1, 1, 1), 1), box(V3(1, 0, 0), V3(2, 1, 1), 1), true},
      {"boxes sharing a corner only", box(V3(0, 0, 0), V3(1, 1, 1), 1), box(V3(1, 1, 1), V3(2, 2, 2), 1), true},
      {"boxes a float step apart", box(V3(0, 0, 0), V3(1, 1, 1), 1),
       box(V3(std::nextafter(1.0f, 2.0f), 0, 0), V3(2, 1, 1), 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtTriStripSet> a = pfs::SceneBuilder::triStripSet(c.a), b = pfs::SceneBuilder::triStripSet(c.b);
    EXPECT_EQ(NuVoUtilsInterface::CheckIntersection(a, b), c.hit);
    EXPECT_EQ(NuVoUtilsInterface::CheckIntersection(b, a), c.hit);
  }
  Jt::SharedPtr<JtTriStripSet> a = pfs::SceneBuilder::triStripSet(box(V3(0, 0, 0), V3(1, 1, 1), 1));
  EXPECT_FALSE(NuVoUtilsInterface::CheckIntersection(a, nullptr));
  // Placements apply: the same boxes moved apart, then back into contact.
  JtSquareMatrix<float, 4> far, back;
  far(3, 0) = 5.0f;
  back(3, 0) = 4.0f;
  bool hit = true;
  ASSERT_TRUE(JtShape::intersect(a, a, JtSquareMatrix<float, 4>(), far, hit));
  EXPECT_FALSE(hit);
  ASSERT_TRUE(JtShape::intersect(a, a, back, far, hit));
  EXPECT_TRUE(hit);
}

TEST_F(CollisionEntryTest, TriangleIteratorFollowsTheStripRules) {
  // One strip 0 1 2 2 3 4: positions 0 (0,1,2), 1 (1,2,2) degenerate, 2 (2,2,3)
  // degenerate, 3 (2,3,4) odd -> (3,2,4).
  pfs::MeshSpec m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  m.prims = {{0, 1, 2, 2, 3, 4}};
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(m);
  Jt::SharedPtr<JtTriIter> it(s->triIter());
  ASSERT_TRUE(it);
  std::vector<std::vector<int>> seen;
  while (it->next()) {
    int r[3];
    ASSERT_TRUE(it->currentRecords(r));
    seen.push_back({r[0], r[1], r[2]});
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen[1], (std::vector<int>{3, 2, 4}));
  // The hierarchy's atoms are the same triangles in the same order.
  Handle h = create({s.get()});
  ASSERT_EQ(h->atomCount(), 2u);
  JtPolygon3<float> p;
  Jt::BBHierTraits_TopoMesh::atom(h->hierarchy()->_Shape, 1, p);
  EXPECT_EQ(p.vertex(0), V3(1, 1, 0));
  EXPECT_EQ(p.vertex(1), V3(0, 1, 0));
  EXPECT_EQ(p.vertex(2), V3(2, 1, 0));
}

}  // namespace
