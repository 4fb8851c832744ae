// Block pools: one shared pool per rounded block size and private pools apart;
// distinct aligned blocks, reused once given back; chunks counted by the platform
// and given back with the pool; no blocks without the toolkit.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtMemBlockPool.h>
#include <jtk/JtPlatform.h>
#include <pfs/PlatformSeams.h>

namespace {

TEST(JtMemBlockPoolTest, SharedPoolsPerSizeHandOutDistinctAlignedReusableBlocks) {
  pfs::ToolkitScope toolkit;
  const int64_t before = g_pInstanceJtPlatform->memoryInUse();
  JtMemBlockPool* a = JtMemBlockPool::getPool(1000, true);
  JtMemBlockPool* b = JtMemBlockPool::getPool(1001, true);  // the same rounded size
  JtMemBlockPool* own = JtMemBlockPool::getPool(1000, false);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, own);
  EXPECT_EQ(a->blockSize(), 1008u);
  EXPECT_TRUE(a->isShared());
  EXPECT_FALSE(own->isShared());

  std::vector<void*> blocks;
  std::set<uintptr_t> starts;
  for (int k = 0; k < 300; ++k) {  // several chunks
    void* p = a->allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    blocks.push_back(p);
    starts.insert(reinterpret_cast<uintptr_t>(p));
  }
  EXPECT_EQ(starts.size(), blocks.size());
  for (auto it = starts.begin(), next = std::next(it); next != starts.end(); ++it, ++next) {
    EXPECT_GE(*next - *it, a->blockSize());  // no two blocks overlap
  }
  EXPECT_EQ(a->numBlocksInUse(), 300u);
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse() - before, int64_t(a->bytesHeld()));
  a->deallocate(blocks[7]);
  EXPECT_EQ(a->allocate(), blocks[7]);  // most recent first
  for (void* p : blocks) a->deallocate(p);
  EXPECT_EQ(a->numBlocksInUse(), 0u);

  JtMemBlockPool::releasePool(b);
  EXPECT_EQ(JtMemBlockPool::getPool(1000, true), a);  // still used by a
  JtMemBlockPool::releasePool(a);
  JtMemBlockPool::releasePool(a);
  JtMemBlockPool::releasePool(own);
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), before);
}

TEST(JtMemBlockPoolTest, NoBlocksWithoutTheToolkitOrWhenTheAllocatorRefuses) {
  JtMemBlockPool* pool = JtMemBlockPool::getPool(24, false);
  EXPECT_EQ(pool->allocate(), nullptr);  // not started
  {
    pfs::ToolkitScope toolkit;
    {
      pfs::AllocFailure fail(1);
      EXPECT_EQ(pool->allocate(), nullptr);
    }
    void* p = pool->allocate();
    EXPECT_NE(p, nullptr);
    pool->deallocate(p);
    JtMemBlockPool::releasePool(pool);
  }
}

}  // namespace
