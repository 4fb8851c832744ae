// The entry layer over real files and the toolkit's own loader: the reasons OpenJt
// gives for files it cannot open, and the memory the toolkit counts while the
// samples' shapes are decoded and after they are released.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jtk/JtLogStreamMgr.h>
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

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the toolkit's log stream at a string for a scope.
class LogCapture {
public:
  LogCapture() : old_(Jt::LogStreamMgr::s_pOStream) { Jt::LogStreamMgr::s_pOStream = &text_; }
  ~LogCapture() { Jt::LogStreamMgr::s_pOStream = old_; }
  std::string take() {
    std::string t = text_.str();
    text_.str(std::string());
    return t;
  }

private:
  std::ostream* old_;
  std::ostringstream text_;
};

class EntryFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nuvo_entry_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  pfs::ToolkitScope toolkit_;
  std::string dir_;
};

// Each failure gives null and one line naming the file and the reason.
TEST_F(EntryFilesTest, OpenJtSaysWhyAFileDoesNotOpen) {
  const std::string sample = std::string(NUVO_TEST_DATA_DIR) + "/example_block_jt10.3.jt";
  const std::string jt = readAll(sample);
  mkdir((dir_ + "/folder.jt").c_str(), 0755);
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"missing", dir_ + "/missing.jt", "not found"},
      {"missing folder", dir_ + "/no/such/folder/model.jt", "not found"},
      {"a folder", dir_ + "/folder.jt", "is a directory"},
      {"empty", write("empty.jt", ""), "empty file"},
      {"text", write("notes.jt", "these are notes, not a model\n"), "not a JT file: "},
      {"cut in the header", write("header.jt", "Version 8.1 JT"), "truncated at byte 14: "},
  };
  if (jt.size() > 300) cases.push_back({"cut in the table of contents", write("cut.jt", jt.substr(0, 300)),
                                        "truncated at byte 300: "});
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NuVoUtilsInterface::OpenJt(c.path.c_str()), nullptr);
    const std::string line = log.take(), expected = "OpenJt: \"" + c.path + "\": " + c.reason;
    EXPECT_EQ(line.substr(0, expected.size()), expected);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
  EXPECT_EQ(NuVoUtilsInterface::OpenJt(nullptr), nullptr);
  EXPECT_EQ(log.take(), "OpenJt: \"(null)\": no file name\n");
  // An open that succeeds says nothing.
  if (!jt.empty()) {
    JtPartition* p = NuVoUtilsInterface::OpenJt(sample.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(log.take(), "");
    NuVoUtilsInterface::unref(p);
  }
}

// A file cut short behind its scene still opens; the cut is said once when it opens,
// and each shape whose data is gone says so once, when it is first read.
TEST_F(EntryFilesTest, ATruncatedFileThatStillOpensSaysWhereItEnds) {
  const std::string jt = readAll(std::string(NUVO_TEST_DATA_DIR) + "/conrod.jt");
  if (jt.size() < 60000) GTEST_SKIP() << "no conrod sample";
  const std::string cut = write("conrod_cut.jt", jt.substr(0, 30000));
  LogCapture log;
  JtPartition* p = NuVoUtilsInterface::OpenJt(cut.c_str());
  ASSERT_NE(p, nullptr);
  const std::string opened = log.take();
  EXPECT_EQ(opened.rfind("JT file \"" + cut + "\" is truncated at byte 30000: ", 0), 0u) << opened;
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
  std::set<const JtTopoMesh*> meshes;
  std::set<const JtVertexRecordPool*> pools;
  decodeAll(p, meshes, pools);
  const std::string read = log.take();
  const long lines = std::count(read.begin(), read.end(), '\n');
  EXPECT_GT(lines, 0);
  size_t at = 0;
  for (long k = 0; k < lines; ++k) {
    const size_t end = read.find('\n', at);
    EXPECT_EQ(read.substr(at, end - at).find("JT shape not loaded: \"" + cut + "\", "), 0u);
    EXPECT_NE(read.substr(at, end - at).find("truncated"), std::string::npos);
    at = end + 1;
  }
  decodeAll(p, meshes, pools);
  EXPECT_EQ(log.take(), "");
  NuVoUtilsInterface::unref(p);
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
