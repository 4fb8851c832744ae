// Mesh lock guards and internals holders: what they lock, reference and hand back,
// on every path out of a scope.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <jt/JtInternalsHolder.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtErrorState.h>
#include <pfs/MeshSeams.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::SceneBuilder;

// Two ribbon shapes with their own pools, and a third mesh sharing the first pool.
class MeshLockTest : public ::testing::Test {
protected:
  void SetUp() override {
    shapeA_ = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
    shapeB_ = SceneBuilder::triStripSet(SceneBuilder::ribbon(3));
    ASSERT_TRUE(shapeA_ && shapeB_);
    a_ = shapeA_->getTopoMesh().get();
    b_ = shapeB_->getTopoMesh().get();
    shared_ = new JtTriStripTopoMesh;
    ASSERT_TRUE(shared_->setVtxRecPool(a_->vertexRecordPool()));
    const int starts[2] = {0, 3};
    const int idx[3] = {0, 1, 2};
    ASSERT_TRUE(shared_->addIndexedPrimitives(0, 1, starts, idx));
  }
  void TearDown() override { pfs::MeshSeams::disarm(); }

  static int reads(const Jt::RWLockable* o) { return o->readHoldsOfThisThread(); }
  static int writes(const Jt::RWLockable* o) { return o->writeHoldsOfThisThread(); }
  static bool untouched(const JtTopoMesh* m) {
    return m->readHoldsOfThisThread() == 0 && m->writeHoldsOfThisThread() == 0 &&
           m->vertexRecordPool()->readHoldsOfThisThread() == 0 && m->vertexRecordPool()->writeHoldsOfThisThread() == 0;
  }

  pfs::ToolkitScope toolkit_;
  Jt::SharedPtr<JtTriStripSet> shapeA_, shapeB_;
  JtTopoMesh* a_ = nullptr;
  JtTopoMesh* b_ = nullptr;
  Jt::SharedPtr<JtTopoMesh> shared_;
};

TEST_F(MeshLockTest, NullGuardHoldsAndCallsNothing) {
  pfs::LockOrderRecorder order;
  {
    JtTopoMeshReadLock guard(nullptr);
    EXPECT_FALSE(guard.isLocked());
    EXPECT_EQ(guard.mesh(), nullptr);
    EXPECT_EQ(guard.pool(), nullptr);
    guard.unlock();
    guard.lock(nullptr);
    EXPECT_FALSE(guard.isLocked());
  }
  EXPECT_TRUE(untouched(a_));
  EXPECT_EQ(order.count(), 0u);
}

TEST_F(MeshLockTest, ReadAndWriteGuardsLockBothAndGiveBothBackAtScopeEnd) {
  const JtVertexRecordPool* pool = a_->vertexRecordPool();
  const int meshRefs = a_->refCount(), poolRefs = pool->refCount();
  {
    JtTopoMeshReadLock guard(a_);
    EXPECT_TRUE(guard.isLocked());
    EXPECT_EQ(reads(a_), 1);
    EXPECT_EQ(reads(pool), 1);
    EXPECT_EQ(writes(a_) + writes(pool), 0);
    EXPECT_EQ(a_->refCount(), meshRefs + 1);
    EXPECT_EQ(pool->refCount(), poolRefs + 1);
  }
  EXPECT_TRUE(untouched(a_));
  {
    JtTopoMeshWriteLock guard(a_);
    EXPECT_EQ(writes(a_), 1);
    EXPECT_EQ(writes(pool), 1);
    EXPECT_TRUE(a_->isWriteLocked());
    EXPECT_TRUE(pool->isWriteLocked());
    EXPECT_EQ(reads(a_) + reads(pool), 0);
  }
  EXPECT_TRUE(untouched(a_));
  EXPECT_FALSE(a_->isWriteLocked());
  EXPECT_EQ(a_->refCount(), meshRefs);
  EXPECT_EQ(pool->refCount(), poolRefs);
}

TEST_F(MeshLockTest, GuardMovesBetweenMeshes) {
  JtVertexRecordPool* poolA = a_->vertexRecordPool();
  JtVertexRecordPool* poolB = b_->vertexRecordPool();
  const int refsA = a_->refCount(), refsB = b_->refCount();
  const int refsPoolA = poolA->refCount(), refsPoolB = poolB->refCount();
  {
    JtTopoMeshReadLock guard(a_);
    guard.lock(a_);  // the mesh already held: locked once
    EXPECT_EQ(reads(a_), 1);
    EXPECT_EQ(reads(poolA), 1);

    guard.lock(b_);  // A is unlocked and released before B is locked
    EXPECT_TRUE(untouched(a_));
    EXPECT_EQ(a_->refCount(), refsA);
    EXPECT_EQ(poolA->refCount(), refsPoolA);  // another pool replaced A's
    EXPECT_EQ(reads(b_), 1);
    EXPECT_EQ(reads(poolB), 1);
    EXPECT_EQ(guard.mesh(), b_);
    EXPECT_EQ(guard.pool(), poolB);

    guard.unlock();
    guard.unlock();  // nothing locked: nothing happens
    EXPECT_TRUE(untouched(b_));
    EXPECT_EQ(guard.mesh(), nullptr);
    EXPECT_EQ(b_->refCount(), refsB);
    EXPECT_EQ(guard.pool(), poolB);  // the pool reference stays until the guard dies
    EXPECT_EQ(poolB->refCount(), refsPoolB + 1);

    guard.lock(b_);  // relocking after unlock
    EXPECT_EQ(reads(b_), 1);
  }
  EXPECT_TRUE(untouched(b_));
  EXPECT_EQ(b_->refCount(), refsB);
  EXPECT_EQ(poolB->refCount(), refsPoolB);
}

TEST_F(MeshLockTest, MovingToAMeshOfTheSamePoolKeepsOneHoldOnThePool) {
  JtVertexRecordPool* pool = a_->vertexRecordPool();
  JtTopoMeshWriteLock guard(a_);
  guard.lock(shared_.get());
  EXPECT_EQ(writes(a_), 0);
  EXPECT_EQ(writes(shared_.get()), 1);
  EXPECT_EQ(writes(pool), 1);
  EXPECT_EQ(guard.pool(), pool);
}

TEST_F(MeshLockTest, AnExceptionLeavesEverythingUnlockedAndUnreferenced) {
  const int refsA = a_->refCount(), refsB = b_->refCount();
  const int refsPoolA = a_->vertexRecordPool()->refCount();
  auto body = [&] {
    JtTopoMeshReadLock read(a_);
    JtTopoMeshWriteLock write(b_);
    JtTopoMeshReadLock again(shared_.get());  // shares A's pool, already read-locked
    throw std::runtime_error("inside the guarded scope");
  };
  EXPECT_THROW(body(), std::runtime_error);
  EXPECT_TRUE(untouched(a_));
  EXPECT_TRUE(untouched(b_));
  EXPECT_TRUE(untouched(shared_.get()));
  EXPECT_EQ(a_->refCount(), refsA);
  EXPECT_EQ(b_->refCount(), refsB);
  EXPECT_EQ(a_->vertexRecordPool()->refCount(), refsPoolA);
}

// The toolkit reports a thread that asks for a pool while it holds a mesh of that
// pool. Guards never do, also nested and on meshes that share a pool; locking by
// hand in the wrong order shows that the check is live.
TEST_F(MeshLockTest, GuardsTakeThePoolBeforeTheMesh) {
  pfs::LockOrderRecorder order;
  {
    JtTopoMeshReadLock outer(a_);
    JtTopoMeshReadLock inner(shared_.get());
    JtTopoMeshReadLock other(b_);
    inner.lock(a_);
  }
  {
    JtTopoMeshWriteLock w(shared_.get());
    JtTopoMeshReadLock r(a_);
  }
  EXPECT_EQ(order.count(), 0u);

  a_->lockRead(true);
  a_->vertexRecordPool()->lockRead(true);
  a_->vertexRecordPool()->lockRead(false);
  a_->lockRead(false);
  EXPECT_EQ(order.count(), 1u);
}

// Writers and readers of two meshes that share one pool, on two threads: with the
// pool always taken first they cannot lock the pair crosswise.
TEST_F(MeshLockTest, ConcurrentGuardsOnMeshesSharingAPoolFinish) {
  JtTopoMesh* first = a_;
  JtTopoMesh* second = shared_.get();
  auto worker = [](JtTopoMesh* x, JtTopoMesh* y) {
    for (int i = 0; i < 2000; ++i) {
      JtTopoMeshWriteLock w(x);
      JtTopoMeshReadLock r(y);
    }
  };
  auto t1 = std::async(std::launch::async, worker, first, second);
  auto t2 = std::async(std::launch::async, worker, second, first);
  ASSERT_EQ(t1.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(t2.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(first->isWriteLocked());
  EXPECT_FALSE(second->vertexRecordPool()->isWriteLocked());
}

// ---------------------------------------------------------------- internals holders

TEST_F(MeshLockTest, HolderFillsOnceAndHandsBackAtScopeEnd) {
  const int refs = a_->refCount();
  {
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder holder(&rec);
    ASSERT_TRUE(holder.acquire(a_));
    ASSERT_TRUE(holder.acquire(a_));  // the object already held: not filled again
    EXPECT_EQ(a_->_acquiredCount(), 1);
    EXPECT_TRUE(holder.isAcquired());
    EXPECT_EQ(a_->refCount(), refs + 1);
    EXPECT_EQ(rec.numVertices, 6);
    EXPECT_EQ(rec.numIndices, 6);
    EXPECT_EQ(rec.numPrimitives, 1);
    ASSERT_NE(rec.coords, nullptr);
    EXPECT_EQ(rec.coords[3 * 5 + 0], 2.0f);  // last vertex (2, 1, 0)
    EXPECT_EQ(rec.coords[3 * 5 + 1], 1.0f);
  }
  EXPECT_EQ(a_->_acquiredCount(), 0);
  EXPECT_EQ(a_->refCount(), refs);
}

TEST_F(MeshLockTest, HolderMovesBetweenObjects) {
  const int refsA = a_->refCount();
  JtTopoMeshInternals rec;
  JtTopoMeshInternalsHolder holder(&rec);
  ASSERT_TRUE(holder.acquire(a_));
  ASSERT_TRUE(holder.acquire(b_));
  EXPECT_EQ(a_->_acquiredCount(), 0);
  EXPECT_EQ(a_->refCount(), refsA);
  EXPECT_EQ(b_->_acquiredCount(), 1);
  EXPECT_EQ(holder.object(), b_);
  EXPECT_EQ(rec.numVertices, 8);
}

TEST_F(MeshLockTest, PoolHoldersFillThePoolRecords) {
  JtVertexRecordPool* pool = a_->vertexRecordPool();
  {
    JtVertexRecordPoolConstInternals crec;
    JtVertexRecordPoolConstInternalsHolder c(&crec);
    JtVertexRecordPoolInternals wrec;
    JtVertexRecordPoolInternalsHolder w(&wrec);
    ASSERT_TRUE(c.acquire(pool));
    ASSERT_TRUE(w.acquire(pool));
    EXPECT_EQ(crec.numVertices, 6);
    EXPECT_EQ(wrec.numVertices, 6);
    EXPECT_EQ(crec.coords, wrec.coords);
    EXPECT_EQ(pool->_acquiredCount(), 2);
  }
  EXPECT_EQ(pool->_acquiredCount(), 0);
}

TEST_F(MeshLockTest, HolderWithoutRecordReferencesButNeverCallsTheToolkit) {
  const int refs = a_->refCount();
  {
    JtInternalsHolder<const JtTopoMesh, JtTopoMeshConstInternals> holder(nullptr);
    EXPECT_TRUE(holder.acquire(a_));
    EXPECT_FALSE(holder.isAcquired());
    EXPECT_EQ(a_->refCount(), refs + 1);
    EXPECT_EQ(a_->_acquiredCount(), 0);
  }
  EXPECT_EQ(a_->refCount(), refs);
}

TEST_F(MeshLockTest, HolderRefusesANullObjectWhenGivenARecord) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  EXPECT_FALSE(holder.acquire(nullptr));
  EXPECT_FALSE(holder.isAcquired());
  // After holding a mesh, null gives it back first.
  ASSERT_TRUE(holder.acquire(a_));
  EXPECT_FALSE(holder.acquire(nullptr));
  EXPECT_EQ(a_->_acquiredCount(), 0);
  EXPECT_EQ(holder.object(), nullptr);
}

TEST_F(MeshLockTest, RefusedAcquireRaisesThePendingErrorAndMarksNothing) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  pfs::MeshSeams::refuseNthAcquire(1);
  try {
    holder.acquire(a_);
    FAIL() << "a refused acquire must raise";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "JtTopoMesh");
    EXPECT_EQ(e.functionName(), "_acquireInternals");
    EXPECT_EQ(e.code(), 5);
  }
  EXPECT_FALSE(holder.isAcquired());
  EXPECT_EQ(a_->_acquiredCount(), 0);
  EXPECT_FALSE(JtErrorState::hasPendingError());
}

TEST_F(MeshLockTest, RefusedReleaseInTheDestructorIsSwallowed) {
  JtTopoMeshConstInternals rec;
  auto body = [&] {
    JtTopoMeshConstInternalsHolder holder(&rec);
    ASSERT_TRUE(holder.acquire(a_));
    pfs::MeshSeams::refuseNthRelease(1);
    throw std::runtime_error("unwinding through the holder");  // the destructor must not raise
  };
  EXPECT_THROW(body(), std::runtime_error);
  EXPECT_FALSE(JtErrorState::hasPendingError());
  // The toolkit still counts the record as out; give it back for the mesh's sake.
  EXPECT_EQ(a_->_acquiredCount(), 1);
  pfs::MeshSeams::disarm();
  EXPECT_TRUE(a_->_releaseInternals(rec));
}

TEST_F(MeshLockTest, RefusedReleaseWhenMovingRaises) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  ASSERT_TRUE(holder.acquire(a_));
  pfs::MeshSeams::refuseNthRelease(1);
  EXPECT_THROW(holder.acquire(b_), Jt::StdException);
  EXPECT_EQ(holder.object(), a_);  // still holding A's record
  EXPECT_TRUE(holder.isAcquired());
  EXPECT_EQ(b_->_acquiredCount(), 0);
}

}  // namespace
