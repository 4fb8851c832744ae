// JtHashMap: bucket growth through the prime table, head insertion and the node
// order it gives (also across a rehash), find-or-insert, erase and clear, copy
// assignment (chains reversed), the node pool, and refused allocations.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <jt/JtHashMap.h>
#include <jtk/JtPlatform.h>
#include <jtk/JtStdException.h>
#include <pfs/PlatformSeams.h>

namespace {

class JtHashMapTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

using Map = JtHashMap<unsigned, int>;

std::vector<unsigned> keysInOrder(const Map& m) {
  std::vector<unsigned> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it->key);
  return keys;
}

TEST_F(JtHashMapTest, GrowsThroughThePrimesKeepingFewerEntriesThanBuckets) {
  Map m;
  EXPECT_EQ(m.bucketCount(), 1u);
  EXPECT_EQ(m.size(), 0u);
  std::vector<unsigned> seen{1u};
  for (unsigned k = 0; k < 30000; ++k) {
    m.insert(k * 7919u, int(k));
    ASSERT_LT(m.size(), m.bucketCount());
    if (m.bucketCount() != seen.back()) seen.push_back(m.bucketCount());
  }
  const std::vector<unsigned> expected{1, 3, 7, 13, 23, 53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593, 49157};
  EXPECT_EQ(seen, expected);
  // The first entry grows one bucket to three, the third three to seven.
  Map small;
  small.insert(5, 0);
  EXPECT_EQ(small.bucketCount(), 3u);
  small.insert(6, 0);
  EXPECT_EQ(small.bucketCount(), 3u);
  small.insert(7, 0);
  EXPECT_EQ(small.bucketCount(), 7u);
}

TEST_F(JtHashMapTest, NodesGoToTheHeadOfTheirBucketAndKeepThatOrderAcrossARehash) {
  Map m;
  m.insert(0, 0);  // grows to 3: bucket 0 = [0]
  m.insert(3, 0);  // bucket 0 = [3, 0]
  EXPECT_EQ(keysInOrder(m), (std::vector<unsigned>{3, 0}));
  m.insert(1, 0);  // grows to 7 before it is placed: the chain [3, 0] is re-pushed in order
  EXPECT_EQ(keysInOrder(m), (std::vector<unsigned>{0, 1, 3}));
  m.insert(7, 0);
  m.insert(14, 0);
  m.insert(21, 0);  // bucket 0 = [21, 14, 7, 0]
  EXPECT_EQ(keysInOrder(m), (std::vector<unsigned>{21, 14, 7, 0, 1, 3}));
  // Growing to 13 unlinks [21, 14, 7, 0], [1], [3] in that order and re-pushes
  // them: bucket 0 = [0], 1 = [1, 14], 3 = [3], 7 = [7], 8 = [21]; then 2 lands.
  m.insert(2, 0);
  EXPECT_EQ(m.bucketCount(), 13u);
  EXPECT_EQ(keysInOrder(m), (std::vector<unsigned>{0, 1, 14, 2, 3, 7, 21}));
}

TEST_F(JtHashMapTest, FindInsertEraseAndClear) {
  Map m;
  auto r = m.insert(4, 40);
  EXPECT_TRUE(r.second);
  r = m.insert(4, 99);
  EXPECT_FALSE(r.second);
  EXPECT_EQ(r.first->value, 40);  // an existing entry keeps its value
  EXPECT_EQ(m[9], 0);              // operator[] inserts a default value
  m[9] = 90;
  EXPECT_EQ(m.find(9)->value, 90);
  EXPECT_EQ(m.find(5), nullptr);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.erase(4));
  EXPECT_FALSE(m.erase(4));
  EXPECT_EQ(m.size(), 1u);
  const unsigned buckets = m.bucketCount();
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.bucketCount(), buckets);
  EXPECT_EQ(m.begin(), m.end());
  // Erasing the entries after the one an iterator stands on leaves it usable.
  for (unsigned k = 0; k < 6; ++k) m.insert(k, int(k));
  std::vector<unsigned> visited;
  for (auto it = m.begin(); it != m.end(); ++it) {
    visited.push_back(it->key);
    m.erase(it->key + 1);
  }
  EXPECT_EQ(visited, (std::vector<unsigned>{0, 2, 4}));
}

TEST_F(JtHashMapTest, CopyAssignmentLeavesExactlyTheSourcesEntriesWithChainsReversed) {
  Map src;
  for (unsigned k : {0u, 7u, 14u, 1u}) src.insert(k, int(k) + 100);  // 7 buckets: bucket 0 = [14, 7, 0]
  ASSERT_EQ(src.bucketCount(), 7u);
  Map dst;
  for (unsigned k = 50; k < 80; ++k) dst.insert(k, -1);
  dst = src;
  EXPECT_EQ(dst.size(), 4u);
  EXPECT_EQ(dst.bucketCount(), 7u);
  EXPECT_EQ(keysInOrder(dst), (std::vector<unsigned>{0, 7, 14, 1}));
  for (unsigned k : {0u, 7u, 14u, 1u}) EXPECT_EQ(dst.find(k)->value, int(k) + 100);
  EXPECT_EQ(dst.find(50), nullptr);
  const Map& alias = dst;
  dst = alias;  // assigning a map to itself changes nothing
  EXPECT_EQ(keysInOrder(dst), (std::vector<unsigned>{0, 7, 14, 1}));
  const Map copy(src);
  EXPECT_EQ(keysInOrder(copy), (std::vector<unsigned>{0, 7, 14, 1}));
  EXPECT_NE(copy.pool(), nullptr);
}

TEST_F(JtHashMapTest, NodesComeFromTheSharedPoolAndGoBackWithTheMap) {
  struct Big {
    std::array<char, 200> bytes{};
  };
  using BigMap = JtHashMap<unsigned, Big>;
  const int64_t before = g_pInstanceJtPlatform->memoryInUse();
  {
    BigMap a, b;
    EXPECT_EQ(a.pool(), b.pool());
    EXPECT_EQ(a.pool()->blockSize() % alignof(std::max_align_t), 0u);
    EXPECT_GE(a.pool()->blockSize(), sizeof(BigMap::Node));
    for (unsigned k = 0; k < 100; ++k) a.insert(k, Big());
    EXPECT_EQ(a.pool()->numBlocksInUse(), 100u);
    for (unsigned k = 0; k < 50; ++k) a.erase(k);
    EXPECT_EQ(a.pool()->numBlocksInUse(), 50u);
    EXPECT_GT(g_pInstanceJtPlatform->memoryInUse(), before);
  }
  // The last map gave the pool back, and the pool its chunks.
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), before);
}

TEST_F(JtHashMapTest, RefusedAllocationsLeaveTheMapUnchanged) {
  struct Odd {
    std::array<char, 328> bytes{};  // a block size no other map here uses: a fresh pool
  };
  JtHashMap<unsigned, Odd> m;
  {
    pfs::AllocFailure fail(1);  // the pool's first chunk
    try {
      m.insert(1, Odd());
      FAIL() << "no exception";
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.code(), 20);
      EXPECT_EQ(e.className(), "JtHashMap");
      EXPECT_EQ(e.functionName(), "insert");
    }
  }
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.bucketCount(), 1u);
  {
    pfs::AllocFailure fail(2);  // the chunk is had; growing the buckets fails
    EXPECT_THROW(m.insert(1, Odd()), Jt::StdException);
  }
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.bucketCount(), 1u);
  EXPECT_EQ(m.pool()->numBlocksInUse(), 0u);
  m.insert(1, Odd());
  EXPECT_EQ(m.size(), 1u);
}

}  // namespace
