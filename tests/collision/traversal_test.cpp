// Two-hierarchy traversal over counting soup traits: the answer against brute force
// for every build kind on both sides and many placements, the early exits (roots
// apart, empty hierarchy, singular placement), cache reuse and cache identity, the
// hit point, kind-6 refinement during the walk, and the cache's invalid-argument log.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <sstream>

#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStdException.h>
#include <pfs/PlatformSeams.h>

#include "soup_fixture.h"

namespace {

using namespace soup;
using M4 = JtSquareMatrix<double, 4>;
using D3 = JtFixedVec<double, 3>;

const int kKinds[] = {0, 1, 2, 3, 4, 5, 6};

class TraversalTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(TraversalTest, AgreesWithBruteForceForEveryKindPairAndPlacement) {
  Jt::SharedPtr<Soup> a = randomSoup(300, 0.08f, 1), b = randomSoup(250, 0.08f, 2);
  std::vector<Jt::SharedPtr<Hier>> ha, hb;
  for (int k : kKinds) {
    ha.push_back(build(a, k));
    hb.push_back(build(b, k));
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int hitsSeen = 0, missesSeen = 0;
  Intersector shared;  // reused across placements: caches must follow the matrices
  for (int it = 0; it < 60; ++it) {
    D3 axis(u(rng), u(rng), u(rng));
    axis.normalize();
    // Offsets from deep overlap to well apart.
    const double reach = 0.2 + 1.4 * (it % 10) / 9.0;
    const M4 ml = placement(D3(0, 0, 1), 0.1 * it, D3(0.5, -0.25, 2.0));
    const M4 mr =
        placement(axis, 3.0 * u(rng), D3(0.5 + reach * u(rng), -0.25 + reach * u(rng), 2.0 + reach * u(rng)));
    const bool expect = bruteForce(*ha[1], ml, *hb[1], mr);
    (expect ? hitsSeen : missesSeen)++;
    for (size_t i = 0; i < ha.size(); ++i) {
      for (size_t j = 0; j < hb.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "placement " << it << " kinds " << kKinds[i] << "/" << kKinds[j]);
        Intersector fresh;
        ASSERT_TRUE(fresh.evaluate(ha[i], ml, hb[j], mr, false));
        EXPECT_EQ(fresh.hit(), expect);
        ASSERT_TRUE(shared.evaluate(ha[i], ml, hb[j], mr, false));
        EXPECT_EQ(shared.hit(), expect);
        ASSERT_TRUE(fresh.evaluate(ha[i], ml, hb[j], mr, false));  // warm: subtree bounds prune
        EXPECT_EQ(fresh.hit(), expect);
      }
    }
  }
  EXPECT_GT(hitsSeen, 10);
  EXPECT_GT(missesSeen, 10);
}

TEST_F(TraversalTest, CubePairsAtSetGaps) {
  struct Case {
    const char* name;
    float gap;
    bool hit;
  };
  // The tolerance is about 3.7e-6 here (roots around x = 1, diagonal about 3).
  const Case cases[] = {{"overlap", -0.1f, true},
                        {"flush faces", 0.0f, true},
                        {"gap below the tolerance", 1e-6f, true},
                        {"gap above the tolerance", 1e-4f, false},
                        {"gap 0.01", 0.01f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<Soup> s1(new Soup), s2(new Soup);
    addCube(*s1, V3(0, 0, 0), 1.0f);
    addCube(*s2, V3(1.0f + c.gap, 0.25f, 0.25f), 0.5f);
    for (int k : kKinds) {
      Jt::SharedPtr<Hier> h1 = build(s1, k), h2 = build(s2, k);
      Intersector x;
      ASSERT_TRUE(x.evaluate(h1, M4(), h2, M4(), false));
      EXPECT_EQ(x.hit(), c.hit) << "kind " << k;
      EXPECT_EQ(bruteForce(*h1, M4(), *h2, M4()), c.hit) << "kind " << k;
    }
  }
}

TEST_F(TraversalTest, OneCachePerHierarchyServesEveryPartner) {
  // A plate of flat, axis-aligned triangles (their boxes have zero extent on z, which
  // the polygon tests widen) against upright fins ending just under and just over the
  // tolerance (about 1e-4 here) above it, a tilted plate across it and a plate in its
  // plane (coplanar: no contact), all with
  // the plate's one cache and a cache each, round after round: the subtree bounds
  // that second visits make from the mesh keep no touching pair apart.
  const auto plate = [](float z, float tilt, float shift) {
    Jt::SharedPtr<Soup> s(new Soup);
    const int n = 48;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const float x0 = float(i) + shift, x1 = x0 + 1, y0 = float(j), y1 = y0 + 1;
        const auto at = [&](float x, float y) { return V3(x, y, z + tilt * (x - 24.0f)); };
        s->add(at(x0, y0), at(x1, y0), at(x1, y1));
        s->add(at(x0, y0), at(x1, y1), at(x0, y1));
      }
    }
    return s;
  };
  // An upright fin of the same grid whose lower edge stops `gap` above the plate.
  const auto fin = [](float gap) {
    Jt::SharedPtr<Soup> s(new Soup);
    for (int i = 0; i < 48; ++i) {
      for (int k = 0; k < 8; ++k) {
        const float x0 = float(i) + 0.25f, x1 = x0 + 1, z0 = gap + float(k), z1 = z0 + 1;
        s->add(V3(x0, 20.5f, z0), V3(x1, 20.5f, z0), V3(x1, 20.5f, z1));
        s->add(V3(x0, 20.5f, z0), V3(x1, 20.5f, z1), V3(x0, 20.5f, z1));
      }
    }
    return s;
  };
  Jt::SharedPtr<Soup> base = plate(0.0f, 0.0f, 0.0f);
  const Jt::SharedPtr<Soup> partners[] = {fin(2e-5f), fin(1e-3f), plate(0.0f, 0.01f, 0.5f), plate(0.0f, 0.0f, 0.5f)};
  Jt::SharedPtr<Hier> hb = build(base, 5);
  std::vector<Jt::SharedPtr<Hier>> hp;
  std::vector<bool> expect;
  for (const auto& p : partners) {
    hp.push_back(build(p, 5));
    expect.push_back(bruteForce(*hb, M4(), *hp.back(), M4()));
  }
  EXPECT_TRUE(expect[0]);
  EXPECT_FALSE(expect[1]);
  EXPECT_TRUE(expect[2]);
  EXPECT_FALSE(expect[3]);
  Intersector::Cache own;
  std::vector<Intersector::Cache> theirs(hp.size());
  Intersector x;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < hp.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " partner " << i);
      ASSERT_TRUE(x.evaluate(hb, M4(), hp[i], M4(), false, &own, &theirs[i]));
      EXPECT_EQ(x.hit(), expect[i]);
      ASSERT_TRUE(x.evaluate(hp[i], M4(), hb, M4(), false, &theirs[i], &own));
      EXPECT_EQ(x.hit(), expect[i]);
    }
  }
  EXPECT_EQ(own.hierarchy(), hb.get());
  EXPECT_EQ(x.leftCache().numPolygons(), 0u) << "the own caches served both sides";
}

TEST_F(TraversalTest, RootsApartReadNothingAndKeepCaches) {
  Jt::SharedPtr<Soup> a = randomSoup(100, 0.05f, 5), b = randomSoup(100, 0.05f, 6);
  Jt::SharedPtr<Hier> ha = build(a, 1), hb = build(b, 1);
  Intersector x;
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, placement(D3(1, 0, 0), 0, D3(0, 0, 0.5)), false));  // overlapping
  const unsigned cachedLeft = x.leftCache().numPolygons();
  const JtSquareMatrix<float, 4> rightMatrix = x.rightCache().matrix();
  const int readsA = a->atomReads, readsB = b->atomReads;
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, placement(D3(1, 0, 0), 0, D3(5, 0, 0)), false));
  EXPECT_FALSE(x.hit());
  EXPECT_EQ(x.pairsVisited(), 0u);
  EXPECT_EQ(a->atomReads, readsA);
  EXPECT_EQ(b->atomReads, readsB);
  EXPECT_EQ(x.leftCache().numPolygons(), cachedLeft);
  EXPECT_TRUE(x.rightCache().matrix() == rightMatrix) << "the right cache was reset";
}

TEST_F(TraversalTest, EmptyHierarchyAndSingularPlacementLockNothing) {
  Jt::SharedPtr<Soup> a = randomSoup(50, 0.05f, 7);
  Jt::SharedPtr<Soup> none(new Soup);
  Jt::SharedPtr<Hier> ha = build(a, 0), he = build(none, 0);
  ASSERT_EQ(he->_nLevels, 0u);
  Intersector x;
  const int locks = a->lockCalls;
  EXPECT_TRUE(x.evaluate(ha, M4(), he, M4(), false));
  EXPECT_FALSE(x.hit());
  EXPECT_TRUE(x.evaluate(he, M4(), ha, M4(), false));
  EXPECT_FALSE(x.hit());
  EXPECT_EQ(a->lockCalls, locks);
  EXPECT_EQ(none->lockCalls, 0);

  M4 flat;
  flat(2, 2) = 0.0;  // projects onto z = 0: no inverse
  try {
    x.evaluate(ha, flat, ha, M4(), false);
    FAIL() << "no report";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "JtBBHierShapeIntersect");
    EXPECT_EQ(e.functionName(), "evaluate");
    EXPECT_EQ(e.expression(), "!bSingular");
    EXPECT_EQ(e.code(), 5);
  }
  EXPECT_EQ(a->lockCalls, locks);
  EXPECT_FALSE(ha->isLockedByThisThread());
  try {
    x.evaluate(nullptr, M4(), ha, M4(), false);
    FAIL() << "no report";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.expression(), "pLBBHier != 0 && pRBBHier != 0");
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(TraversalTest, RepeatedEvaluationReadsNoAtomsAndReleasesLocks) {
  Jt::SharedPtr<Soup> a = randomSoup(400, 0.05f, 8), b = randomSoup(400, 0.05f, 9);
  Jt::SharedPtr<Hier> ha = build(a, 0), hb = build(b, 0);
  const M4 mr = placement(D3(0, 0, 1), 0.3, D3(0.9, 0.0, 0.0));  // a thin overlap
  Intersector x;
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, mr, false));
  const bool first = x.hit();
  EXPECT_EQ(first, bruteForce(*ha, M4(), *hb, mr));
  const int readsA = a->atomReads, readsB = b->atomReads;
  EXPECT_GT(readsA + readsB, 0);
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, mr, false));
  EXPECT_EQ(x.hit(), first);
  EXPECT_EQ(a->atomReads, readsA);
  EXPECT_EQ(b->atomReads, readsB);
  EXPECT_FALSE(ha->isLockedByThisThread());
  EXPECT_FALSE(hb->isLockedByThisThread());
  EXPECT_FALSE(a->isLockedByThisThread());
  EXPECT_EQ(ha->refCount(), 1) << "the lock holders gave their references back";
}

TEST_F(TraversalTest, NewHierarchyAtAFreedOnesAddressIsReadAfresh) {
  // The right cache remembers the partner by address and identity: a partner freed
  // and replaced by another at the same address must not be answered from the old
  // partner's triangles.
  Jt::SharedPtr<Soup> a(new Soup), near(new Soup), far(new Soup);
  addCube(*a, V3(0, 0, 0), 1.0f);
  addCube(*near, V3(0.5f, 0.5f, 0.5f), 1.0f);  // crosses a
  addCube(*far, V3(0.2f, 0.2f, 0.2f), 0.5f);   // nested inside a: no triangle touches
  Jt::SharedPtr<Hier> ha = build(a, 1);
  alignas(Hier) static unsigned char slot[sizeof(Hier)];
  Hier* hb = new (slot) Hier(near);
  {
    KindScope k(1);
    hb->build();
  }
  hb->_addRef();  // held by this test (the storage is not the allocator's)
  Intersector x;
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, M4(), false));
  EXPECT_TRUE(x.hit());
  hb->~Hier();
  Hier* hc = new (slot) Hier(far);
  {
    KindScope k(1);
    hc->build();
  }
  hc->_addRef();
  ASSERT_EQ(static_cast<void*>(hc), static_cast<void*>(hb));
  const int farReads = far->atomReads;
  ASSERT_TRUE(x.evaluate(ha, M4(), hc, M4(), false));
  EXPECT_FALSE(x.hit());
  EXPECT_GT(far->atomReads, farReads);

  // Rebuilding the cached partner in place also renews its identity.
  hc->clear();
  {
    KindScope k(5);
    hc->build();
  }
  const int before = far->atomReads;
  ASSERT_TRUE(x.evaluate(ha, M4(), hc, M4(), false));
  EXPECT_FALSE(x.hit());
  EXPECT_GT(far->atomReads, before);
  hc->~Hier();
}

TEST_F(TraversalTest, HitPointIsInWorldCoordinatesAndKeptWithoutHit) {
  Jt::SharedPtr<Soup> a(new Soup), b(new Soup);
  a->add(V3(0, 0, 0), V3(2, 0, 0), V3(0, 2, 0));
  b->add(V3(0.5f, 0.5f, -1), V3(0.5f, 0.5f, 1), V3(1.0f, 0.6f, 0));
  Jt::SharedPtr<Hier> ha = build(a, 1), hb = build(b, 1);
  const M4 ml = placement(D3(0, 0, 1), 0.0, D3(10, 20, 30));
  Intersector x;
  ASSERT_TRUE(x.evaluate(ha, ml, hb, ml, true));
  ASSERT_TRUE(x.hit());
  const V3 p = x.hitPoint();
  EXPECT_NEAR(p[2], 30.0f, 1e-4f);
  EXPECT_GE(p[0], 10.0f - 1e-4f);
  EXPECT_GE(p[1], 20.0f - 1e-4f);
  EXPECT_LE(p[0] - 10.0f + p[1] - 20.0f, 2.0f + 1e-4f);
  // Apart: no hit, the point stays.
  ASSERT_TRUE(x.evaluate(ha, ml, hb, placement(D3(0, 0, 1), 0.0, D3(10, 20, 40)), true));
  EXPECT_FALSE(x.hit());
  EXPECT_EQ(x.hitPoint(), p);
}

TEST_F(TraversalTest, DeferredKindSplitsLeavesDuringTheWalkAndAgainstItself) {
  Jt::SharedPtr<Soup> a = randomSoup(500, 0.05f, 10), b = randomSoup(500, 0.05f, 11);
  Jt::SharedPtr<Hier> ha = build(a, 6), hb = build(b, 6);
  const unsigned nodesBefore = ha->_vNodeList.size();
  const M4 mr = placement(D3(0, 1, 0), 0.5, D3(0.3, 0.1, 0.2));
  const bool expect = bruteForce(*ha, M4(), *hb, mr);
  Intersector x;
  ASSERT_TRUE(x.evaluate(ha, M4(), hb, mr, false));
  EXPECT_EQ(x.hit(), expect);
  EXPECT_GT(ha->_vNodeList.size(), nodesBefore);
  // Against itself: the write lock is taken twice by one thread.
  ASSERT_TRUE(x.evaluate(ha, M4(), ha, M4(), false));
  EXPECT_TRUE(x.hit());
  EXPECT_FALSE(ha->isLockedByThisThread());
}

TEST_F(TraversalTest, CachesHoldOnlyWhatTheWalkReached) {
  // A large hierarchy touched at one corner: its cache holds the few leaves reached,
  // not room for every atom.
  Jt::SharedPtr<Soup> big = randomSoup(100000, 0.004f, 13);
  Jt::SharedPtr<Soup> probe(new Soup);
  probe->add(V3(-0.01f, -0.01f, -0.01f), V3(0.02f, 0.0f, 0.0f), V3(0.0f, 0.02f, 0.01f));
  Jt::SharedPtr<Hier> hb = build(big, 0), hp = build(probe, 0);
  Intersector x;
  ASSERT_TRUE(x.evaluate(hb, M4(), hp, M4(), false));
  EXPECT_LT(x.leftCache().numPolygons(), 1000u);
  EXPECT_LT(big->atomReads, 1000);
  // Room for every atom would be a polygon per atom; the per-node tables are far less.
  EXPECT_LT(x.leftCache().memoryBytes(), uint64_t(100000) * sizeof(JtPolygon3<float>) / 4u);
}

TEST_F(TraversalTest, CacheRejectsInvalidArgumentsOnTheLog) {
  std::ostringstream log;
  std::ostream* old = Jt::LogStreamMgr::s_pOStream;
  Jt::LogStreamMgr::s_pOStream = &log;
  Jt::SharedPtr<Soup> a = randomSoup(40, 0.05f, 12);
  Jt::SharedPtr<Hier> ha = build(a, 1);
  JtBBHAtomCache<Hier> cache;
  unsigned start = 0;
  EXPECT_FALSE(cache.getCache(ha->rootIterator(), start));  // no hierarchy yet
  cache.reset(ha, JtSquareMatrix<float, 4>());
  EXPECT_FALSE(cache.getCache(ha->rootIterator(), start));  // an interior node
  Jt::LogStreamMgr::s_pOStream = old;
  EXPECT_EQ(log.str(), "JtBBHAtomCache<T, ShapeT>::getCache() -- Invalid arguments.\n"
                       "JtBBHAtomCache<T, ShapeT>::getCache() -- Invalid arguments.\n");
  // A leaf is cached once; its polygons are the mesh's triangles in leaf order.
  Hier::Iterator leaf = ha->rootIterator();
  while (!leaf.isLeaf()) leaf = leaf.child(0);
  ASSERT_TRUE(cache.getCache(leaf, start));
  EXPECT_EQ(start, 0u);
  const int reads = a->atomReads;
  unsigned again = 99;
  ASSERT_TRUE(cache.getCache(leaf, again));
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(a->atomReads, reads);
  EXPECT_EQ(cache.numPolygons(), leaf.num());
  EXPECT_EQ(cache.polygon(0).vertex(1), a->v[3 * leaf.atom(0) + 1]);
}

}  // namespace
