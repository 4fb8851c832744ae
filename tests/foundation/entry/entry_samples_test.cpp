// The entry layer over the sample JT files and the toolkit's own loader: the memory
// the toolkit counts while their shapes are decoded and after they are released.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

namespace {

std::vector<std::string> sampleFiles() {
  std::vector<std::string> files;
  if (DIR* d = opendir(NUVO_TEST_DATA_DIR)) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".jt") == 0)
        files.push_back(std::string(NUVO_TEST_DATA_DIR) + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Decodes every shape below node; the bytes its distinct meshes and pools hold.
void decodeAll(const JtNode* node, std::set<const JtTopoMesh*>& meshes, std::set<const JtVertexRecordPool*>& pools) {
  if (node->isA(JtShape::classTypeID())) {
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(node)->getTopoMesh();
    if (m) {
      meshes.insert(m.get());
      pools.insert(m->vertexRecordPool());
    }
    return;
  }
  for (int i = 0; i < node->numChildren(0); ++i)
    if (const JtNode* c = node->child(i, 0)) decodeAll(c, meshes, pools);
}

TEST(EntrySamplesTest, MemUsageFollowsTheDecodedMeshesAndReturnsToItsBaseline) {
  const std::vector<std::string> files = sampleFiles();
  if (files.empty()) GTEST_SKIP() << "no sample files in " << NUVO_TEST_DATA_DIR;
  pfs::ToolkitScope toolkit;
  // The loader makes a few objects once per process (well-known property keys).
  NuVoUtilsInterface::unref(NuVoUtilsInterface::OpenJt(files.front().c_str()));
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const int base = NuVoUtilsInterface::memUsage();
    JtPartition* p = NuVoUtilsInterface::OpenJt(f.c_str());
    ASSERT_NE(p, nullptr);
    std::set<const JtTopoMesh*> meshes;
    std::set<const JtVertexRecordPool*> pools;
    decodeAll(p, meshes, pools);
    std::size_t meshBytes = 0;
    for (const JtTopoMesh* m : meshes) meshBytes += m->_memSize(false);
    for (const JtVertexRecordPool* v : pools) meshBytes += v->_memSize();
    // Everything the meshes hold is counted; so are the nodes, attributes and
    // properties, which in a model of some size weigh far less than its meshes (in a
    // model of a few dozen triangles they weigh more).
    const long used = long(NuVoUtilsInterface::memUsage()) - base;
    EXPECT_GE(used, long(meshBytes));
    if (meshBytes >= 32 * 1024) {
      EXPECT_LE(used, 2 * long(meshBytes));
    }
    NuVoUtilsInterface::unref(p);
    EXPECT_EQ(NuVoUtilsInterface::memUsage(), base);
  }
}

}  // namespace
