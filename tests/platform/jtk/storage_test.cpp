#include <gtest/gtest.h>

#include <jtk/JtPartition.h>
#include <jtk/JtStorage.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A stand-in for the JT file format: a first line "FAKEJT", then one line per child,
// "group" or "nested <file>".
bool fakeLoad(JtPartition& p, JtByteStream& s, const JtStorageLocation&) {
  std::vector<unsigned char> bytes;
  if (!s.readAll(bytes)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(in, line) || line != "FAKEJT") return false;
  while (std::getline(in, line)) {
    if (line == "group") {
      p.addChild(new JtGroup);
    } else if (line.rfind("nested ", 0) == 0) {
      p.addChild(pfs::SceneBuilder::nestedPartition(line.substr(7).c_str()).get());
    } else if (line == "throw") {
      throw Jt::StdException("Fake", "load", "throw", 5);
    } else {
      return false;
    }
  }
  return true;
}

bool fakeSave(const JtPartition& p, JtByteStream& s) {
  std::string text = "FAKEJT\n";
  for (int i = 0; i < p.numChildren(); ++i) {
    const JtNode* c = p.child(i);
    if (c->isA(JtPartition::classTypeID())) {
      text += "nested " + static_cast<const JtPartition*>(c)->fileName().str() + "\n";
    } else {
      text += "group\n";
    }
  }
  s.writeBytes(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  return true;
}

class Storage : public ::testing::Test {
protected:
  void SetUp() override {
    // These tests install fake formats; keep the installed ones to restore.
    savedLoader_ = JtPartition::loader();
    savedSaver_ = JtPartition::saver();
    JtPartition::setLoader(nullptr);
    JtPartition::setSaver(nullptr);
    char tmpl[] = "/tmp/jtk_storage_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    JtPartition::setLoader(savedLoader_);
    JtPartition::setSaver(savedSaver_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  JtPartitionLoader savedLoader_;
  JtPartitionSaver savedSaver_;
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool open(const std::string& name, Jt::SharedPtr<JtPartition>& out) {
    Jt::SharedPtr<JtStorageLocation> loc(new JtFSStorageLocation(JtString(path(name))));
    return JtPartition::openPartition(loc.get(), nullptr, out);
  }

  pfs::ToolkitScope toolkit;
  std::string dir_;
};

TEST_F(Storage, OpeningFailsCleanlyOnMissingOrForeignData) {
  write("garbage.jt", "\x01\x02 not a JT file \xff");
  write("throws.jt", "FAKEJT\ngroup\nthrow\n");
  struct Case {
    const char* file;
    bool loader;
  };
  const Case cases[] = {{"missing.jt", false}, {"garbage.jt", false}, {"missing.jt", true},
                        {"garbage.jt", true},  {"throws.jt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.loader ? " with loader" : " without loader"));
    JtPartition::setLoader(c.loader ? JtPartitionLoader(fakeLoad) : JtPartitionLoader());
    Jt::SharedPtr<JtPartition> out(new JtPartition);  // emptied on failure
    EXPECT_FALSE(open(c.file, out));
    EXPECT_FALSE(out);
  }
  JtPartition::setLoader(nullptr);
  Jt::SharedPtr<JtPartition> out;
  EXPECT_FALSE(JtPartition::openPartition(static_cast<JtStorageLocation*>(nullptr), nullptr, out));
  EXPECT_FALSE(JtPartition::openPartition(JtString(path("missing.jt")), nullptr, out));
}

TEST_F(Storage, OpenReadsThroughTheStreamsAndNestedPartitionsOpenLater) {
  JtPartition::setLoader(fakeLoad);
  write("top.jt", "FAKEJT\ngroup\nnested sub/a.jt\nnested missing.jt\n");
  write("sub/a.jt", "");  // folder first
  std::system(("mkdir -p '" + path("sub") + "'").c_str());
  write("sub/a.jt", "FAKEJT\ngroup\nnested c.jt\nnested ../b.jt\n");
  write("sub/c.jt", "FAKEJT\ngroup\ngroup\n");
  write("b.jt", "FAKEJT\n");

  Jt::SharedPtr<JtPartition> top;
  ASSERT_TRUE(open("top.jt", top));
  EXPECT_EQ(top->refCount(), 1);
  EXPECT_TRUE(top->isOpened());
  ASSERT_EQ(top->numChildren(), 3);
  auto* a = static_cast<JtPartition*>(top->child(1));
  EXPECT_FALSE(a->isOpened());
  EXPECT_EQ(a->numChildren(), 0);

  // a.jt opens (and, recursively, c.jt beside it and ../b.jt in the folder above);
  // a missing file makes the result false without stopping the others.
  EXPECT_FALSE(JtPartition::openAllPartitions(top.get(), true));
  ASSERT_TRUE(a->isOpened());
  ASSERT_EQ(a->numChildren(), 3);
  EXPECT_TRUE(static_cast<JtPartition*>(a->child(2))->isOpened());
  EXPECT_EQ(static_cast<JtPartition*>(a->child(2))->storageLocation()->name(), JtString(path("sub/../b.jt")));
  auto* c = static_cast<JtPartition*>(a->child(1));
  EXPECT_TRUE(c->isOpened());
  EXPECT_EQ(c->numChildren(), 2);
  EXPECT_FALSE(static_cast<JtPartition*>(top->child(2))->isOpened());
  ASSERT_TRUE(c->storageLocation());
  EXPECT_EQ(c->storageLocation()->name(), JtString(path("sub/c.jt")));
}

TEST_F(Storage, SavingWritesThroughTheSaverAndAFailedSaveKeepsTheOldFile) {
  JtPartition::setLoader(fakeLoad);
  Jt::SharedPtr<JtPartition> p = pfs::SceneBuilder::partition({new JtGroup});
  p->addChild(pfs::SceneBuilder::nestedPartition("n.jt").get());
  EXPECT_FALSE(JtPartition::saveAllPartitions(p.get()));  // no location yet
  p->setStorageLocation(new JtFSStorageLocation(JtString(path("out.jt"))));
  EXPECT_FALSE(JtPartition::saveAllPartitions(p.get()));  // no saver
  JtPartition::setSaver(fakeSave);
  ASSERT_TRUE(JtPartition::saveAllPartitions(p.get()));
  EXPECT_EQ(read("out.jt"), "FAKEJT\ngroup\nnested n.jt\n");
  Jt::SharedPtr<JtPartition> back;
  ASSERT_TRUE(open("out.jt", back));
  EXPECT_EQ(back->numChildren(), 2);

  JtPartition::setSaver([](const JtPartition&, JtByteStream& s) {
    const unsigned char half[] = {'F', 'A'};
    s.writeBytes(half, 2);
    return false;
  });
  EXPECT_FALSE(JtPartition::saveAllPartitions(p.get()));
  EXPECT_EQ(read("out.jt"), "FAKEJT\ngroup\nnested n.jt\n");
  EXPECT_NE(access(path("out.jt.part").c_str(), F_OK), 0);
}

TEST_F(Storage, StreamManagersLockTheirRawStreamWhileOpen) {
  write("x.jt", "0123456789");
  Jt::SharedPtr<JtStorageLocation> loc(new JtFSStorageLocation(JtString(path("x.jt"))));
  Jt::SharedPtr<JtStreamMgr> mgr;
  JtStorageManager::current()->openLocationAsJt(loc.get(), false, mgr);
  ASSERT_TRUE(mgr);
  ASSERT_TRUE(mgr->open());
  Jt::SharedPtr<JtByteStream> raw(mgr->byteStream());
  EXPECT_TRUE(raw->isLocked());
  unsigned char buf[32];
  unsigned n = 99;
  raw->readBytes(buf, 0, n);
  EXPECT_EQ(n, 99u);  // a read of nothing writes nothing
  raw->seek(4);
  raw->readBytes(buf, 32, n);
  EXPECT_EQ(n, 6u);  // short read at the end
  unsigned long long pos = 0;
  raw->getPosition(pos);
  EXPECT_EQ(pos, 10u);
  EXPECT_TRUE(mgr->close());
  EXPECT_FALSE(raw->isLocked());
  EXPECT_FALSE(raw->isOpen());

  // Relative names resolve in the base's folder.
  Jt::SharedPtr<JtStorageLocation> rel(new JtFSStorageLocation(JtString("y.jt")));
  Jt::SharedPtr<JtStorageLocation> out;
  JtStorageManager::current()->resolveLocation(rel.get(), loc.get(), out);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name(), JtString(path("y.jt")));
  EXPECT_TRUE(rel->isRelative());
  EXPECT_FALSE(out->isRelative());
  EXPECT_TRUE(out->isEqual(JtFSStorageLocation(JtString(path("y.jt")))));

  // Without a file base a relative name stays unresolved.
  struct OtherLocation : JtStorageLocation {
    JtString name() const override { return JtString("other"); }
    bool isRelative() const override { return false; }
    bool isEqual(const JtStorageLocation& o) const override { return &o == this; }
    unsigned hash() const override { return 0; }
    bool clone(Jt::SharedPtr<JtStorageLocation>&) const override { return false; }
  };
  Jt::SharedPtr<JtStorageLocation> other(new OtherLocation);
  Jt::SharedPtr<JtStorageLocation> kept = loc;
  JtStorageManager::current()->resolveLocation(rel.get(), other.get(), kept);
  EXPECT_EQ(kept.get(), loc.get());
  JtStorageManager::current()->resolveLocation(rel.get(), nullptr, kept);
  EXPECT_EQ(kept.get(), loc.get());
}

}  // namespace
