// Several threads at once: opening the sample files, decoding their shapes, building
// hierarchies of their parts and comparing them, with threads that compare the very
// same pair of hierarchy objects at the same time, and with the threads sharing
// hierarchies between pairs. Every answer must be the one a single thread gets. The
// ThreadSanitizer build runs these tests too (a report fails the run there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNode.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "collision/mesh_pairs.h"

namespace {

namespace ni = NuVoUtilsInterface;

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { ni::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;

std::string samplePath(const char* name) { return std::string(NUVO_TEST_DATA_DIR) + "/" + name; }

bool haveSamples() {
  std::FILE* f = std::fopen(samplePath("fishing_reel.jt").c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// The shapes below a node, nested partitions included.
void collectShapes(const JtNode* node, std::vector<const JtShape*>& out) {
  if (node == nullptr) return;
  if (node->isA(JtShape::classTypeID())) {
    out.push_back(static_cast<const JtShape*>(node));
    return;
  }
  for (int i = 0; i < node->numChildren(0); ++i) collectShapes(node->child(i, 0), out);
}

// The parts below a node (a part is not searched for further parts).
void collectParts(const JtNode* node, std::vector<const JtNode*>& out) {
  if (node == nullptr) return;
  if (node->isA(OrbPartNode::classTypeID())) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->numChildren(0); ++i) collectParts(node->child(i, 0), out);
}

// One sample file opened: a hierarchy per part with shapes, and the triangle count
// the shapes decode to.
struct Assembly {
  JtPartition* partition = nullptr;
  std::vector<Handle> parts;
  long triangles = 0;

  Assembly() = default;
  Assembly(Assembly&&) = default;
  Assembly& operator=(Assembly&&) = delete;
  Assembly(const Assembly&) = delete;
  ~Assembly() {
    parts.clear();
    if (partition != nullptr) ni::unref(partition);
  }
};

Assembly openAssembly(const std::string& path) {
  Assembly a;
  a.partition = ni::OpenJt(path.c_str());
  if (a.partition == nullptr) return a;
  std::vector<const JtNode*> parts;
  collectParts(a.partition, parts);
  for (const JtNode* part : parts) {
    std::vector<const JtShape*> shapes;
    collectShapes(part, shapes);
    std::vector<ni::NuShapeItem> items;
    for (const JtShape* s : shapes) {
      int n = 0;
      std::vector<int> starts, indices;
      std::vector<LmVec3F> vertices;
      ni::GetShapeApx(s, n, starts, indices, vertices);  // decodes the shape's data
      a.triangles += n;
      items.push_back(ni::NuShapeItem{s, 0u});
    }
    if (!items.empty()) a.parts.emplace_back(ni::CreateBBHier(items));
  }
  return a;
}

// Every unordered pair of parts (and each part with itself), in a fixed order.
std::vector<bool> allPairs(const std::vector<Handle>& parts) {
  std::vector<bool> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    for (size_t j = i; j < parts.size(); ++j) out.push_back(ni::CheckCollisionByBBHier(parts[i].get(), parts[j].get()));
  }
  return out;
}

const char* const kFiles[] = {"fishing_reel.jt", "butterflyvalve_v8.0.jt", "butterflyvalve_v9.5.jt",
                              "butterflyvalve_v10.0.jt", "conrod.jt", "opening_protection_plate1_jt9.5.jt"};

class ThreadsTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(ThreadsTest, FilesOpenDecodeAndCompareInParallelAsInOneThread) {
  if (!haveSamples()) GTEST_SKIP() << "no sample folder at " << NUVO_TEST_DATA_DIR;
  struct Expected {
    long triangles;
    size_t parts;
    std::vector<bool> answers;
  };
  std::vector<Expected> expected;
  for (const char* f : kFiles) {
    Assembly a = openAssembly(samplePath(f));
    ASSERT_NE(a.partition, nullptr) << f;
    expected.push_back(Expected{a.triangles, a.parts.size(), allPairs(a.parts)});
  }
  ASSERT_GT(expected[0].parts, 2u);

  // Two threads per file, each with partitions and hierarchies of its own.
  const size_t nFiles = sizeof kFiles / sizeof kFiles[0];
  std::vector<std::thread> threads;
  std::vector<int> ok(2 * nFiles, 0);
  for (size_t t = 0; t < 2 * nFiles; ++t) {
    threads.emplace_back([&, t] {
      const size_t f = t % nFiles;
      Assembly a = openAssembly(samplePath(kFiles[f]));
      ok[t] = a.partition != nullptr && a.triangles == expected[f].triangles && a.parts.size() == expected[f].parts &&
              allPairs(a.parts) == expected[f].answers;
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << kFiles[t % nFiles];
}

TEST_F(ThreadsTest, ThreadsOnTheSamePairOfHierarchiesGetTheSerialAnswers) {
  if (!haveSamples()) GTEST_SKIP() << "no sample folder at " << NUVO_TEST_DATA_DIR;
  Assembly a = openAssembly(samplePath("fishing_reel.jt"));
  ASSERT_GT(a.parts.size(), 3u);
  // The serial answers, from hierarchies of a second opening that the threads never
  // touch (so the shared ones start with cold caches).
  Assembly serial = openAssembly(samplePath("fishing_reel.jt"));
  ASSERT_EQ(serial.parts.size(), a.parts.size());
  const size_t n = a.parts.size();
  std::vector<std::vector<int>> expect(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      expect[i][j] = ni::CheckCollisionByBBHier(serial.parts[i].get(), serial.parts[j].get());
    }
  }

  // Threads 0-3 compare parts 0 and 1 in both argument orders; the others walk every
  // pair from different starting points, so pairs share a hierarchy with pairs that
  // other threads compare at the same moment.
  const int kThreads = 8, kRounds = 3;
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        if (t < 4) {
          const size_t i = (t & 1) != 0 ? 1 : 0, j = 1 - i;
          for (int k = 0; k < 4; ++k) {
            if (ni::CheckCollisionByBBHier(a.parts[i].get(), a.parts[j].get()) != bool(expect[i][j])) ++wrong;
          }
          continue;
        }
        for (size_t s = 0; s < n * n; ++s) {
          const size_t k = (s + size_t(t) * 7) % (n * n), i = k / n, j = k % n;
          if (ni::CheckCollisionByBBHier(a.parts[i].get(), a.parts[j].get()) != bool(expect[i][j])) ++wrong;
        }
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadsTest, ThreadsOnOneNearMissPairOfLargeMeshes) {
  // Nested spheres 1e-2 apart: every comparison walks deep into both trees and
  // fills both caches, which is where unguarded caches went wrong.
  using meshes::V3;
  Jt::SharedPtr<JtTriStripSet> inner = pfs::SceneBuilder::triStripSet(meshes::sphere(V3(0, 0, 0), 1.0f, 40, 60));
  Jt::SharedPtr<JtTriStripSet> outer =
      pfs::SceneBuilder::triStripSet(meshes::sphere(V3(0, 0, 0), 1.01f, 44, 56, 0.3));
  Jt::SharedPtr<JtTriStripSet> crossing =
      pfs::SceneBuilder::triStripSet(meshes::sphere(V3(0.5f, 0, 0), 1.0f, 36, 50, 0.1));
  const auto make = [](const JtShape* s) { return Handle(ni::CreateBBHier({ni::NuShapeItem{s, 0u}})); };
  Handle hi = make(inner.get()), ho = make(outer.get()), hc = make(crossing.get());
  ASSERT_FALSE(meshes::bruteForce(*hi, *ho));
  ASSERT_TRUE(meshes::bruteForce(*hi, *hc));

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 4; ++r) {
        NuVoUtilsShapesBBHier* x = hi.get();
        NuVoUtilsShapesBBHier* y = (t % 3 == 2) ? hc.get() : ho.get();
        if (t & 1) std::swap(x, y);
        const bool expect = y == hc.get() || x == hc.get();
        if (ni::CheckCollisionByBBHier(x, y) != expect) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadsTest, LargeBuildsOnSeveralThreadsAtOnceGiveTheOneThreadTree) {
  // A sphere past the size from which a build runs on several threads: built on one
  // thread, then by two threads at once with every thread allowed.
  using meshes::V3;
  Jt::SharedPtr<JtTriStripSet> ball = pfs::SceneBuilder::triStripSet(meshes::sphere(V3(0, 0, 0), 1.0f, 160, 240));
  ASSERT_GE(meshes::sphereAtoms(160, 240), JtTopoMeshBBHier::kParallelBuildAtoms);
  const unsigned saved = Jt::BBHierTraits_TopoMesh::s_nBuildThreads;
  Jt::BBHierTraits_TopoMesh::s_nBuildThreads = 1;
  Handle one(ni::CreateBBHier({ni::NuShapeItem{ball.get(), 0u}}));
  Jt::BBHierTraits_TopoMesh::s_nBuildThreads = 0;
  Handle many[2];
  std::thread a([&] { many[0].reset(ni::CreateBBHier({ni::NuShapeItem{ball.get(), 0u}})); });
  std::thread b([&] { many[1].reset(ni::CreateBBHier({ni::NuShapeItem{ball.get(), 0u}})); });
  a.join();
  b.join();
  Jt::BBHierTraits_TopoMesh::s_nBuildThreads = saved;
  const JtTopoMeshBBHier& h1 = *one->hierarchy();
  for (const Handle& h : many) {
    const JtTopoMeshBBHier& hn = *h->hierarchy();
    ASSERT_EQ(hn._vNodeList.size(), h1._vNodeList.size());
    EXPECT_EQ(std::memcmp(hn._vNodeList.data(), h1._vNodeList.data(), sizeof(Jt::JtBBHierNode) * h1._vNodeList.size()),
              0);
    EXPECT_EQ(std::memcmp(hn._viAtomIndices.data(), h1._viAtomIndices.data(), 4u * h1._nAtoms), 0);
    EXPECT_EQ(hn._nLevels, h1._nLevels);
  }
}

}  // namespace
