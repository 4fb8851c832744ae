// Entry layer: opening JT files into partitions (through a scripted loader over
// files in a per-test folder), partition lists and names, reference counts, the
// toolkit's memory count and the reusable-data slot.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <foundation/entry_layer_detail.h>
#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::SceneBuilder;

// Nodes the scripted loader made, with a reference of their own, so that a test can
// see from their counts whether the partition above them was freed.
std::vector<Jt::SharedPtr<JtNode>> g_made;

// A scripted stand-in for JT data: "FAKEJT" on the first line, then one command per
// line: "part" adds a part node, "nested <file>" an unopened nested partition,
// "throw" raises a non-toolkit error, which the toolkit lets through.
bool scriptedLoad(JtPartition& p, JtByteStream& s, const JtStorageLocation&) {
  std::vector<unsigned char> bytes;
  if (!s.readAll(bytes)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(in, line) || line != "FAKEJT") return false;
  while (std::getline(in, line)) {
    if (line == "part") {
      Jt::SharedPtr<JtNode> n = SceneBuilder::part();
      g_made.push_back(n);
      p.addChild(n.get());
    } else if (line.rfind("nested ", 0) == 0) {
      p.addChild(SceneBuilder::nestedPartition(line.substr(7).c_str()).get());
    } else if (line == "throw") {
      throw 42;
    }
  }
  return true;
}

class EntryLayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nuvo_entry_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    autoLoad_ = JtPartition::_autoLoadShapes;
    savedLoader_ = JtPartition::loader();  // the installed JT format, restored after
    JtPartition::setLoader(scriptedLoad);
  }
  void TearDown() override {
    JtPartition::setLoader(savedLoader_);
    JtPartition::_autoLoadShapes = autoLoad_;
    g_made.clear();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  JtPartitionLoader savedLoader_;
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // True when every node the loader made is held by the test alone.
  static bool allFreedButOurs() {
    for (const auto& n : g_made) {
      if (n->refCount() != 1 || n->numParents() != 0) return false;
    }
    return true;
  }

  pfs::ToolkitScope toolkit_;
  std::string dir_;
  bool autoLoad_ = true;
};

// ---------------------------------------------------------------- OpenJt

TEST_F(EntryLayerTest, OpenJtFailuresGiveNullAndSwitchAutoLoadingOff) {
  const std::string notJt = write("foreign.jt", "\x01\x02 not JT data");
  const std::string raising = write("raising.jt", "FAKEJT\npart\nthrow\n");
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"missing file", "/nonexistent/folder/model.jt"},
      {"not JT data", notJt.c_str()},
      {"the loader raises", raising.c_str()},
      {"null path", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JtPartition::_autoLoadShapes = true;
    EXPECT_EQ(NuVoUtilsInterface::OpenJt(c.path), nullptr);
    EXPECT_FALSE(JtPartition::_autoLoadShapes);
  }
  EXPECT_TRUE(allFreedButOurs());
}

TEST_F(EntryLayerTest, OpenJtHandsOverExactlyOneReference) {
  JtPartition* p = NuVoUtilsInterface::OpenJt(write("top.jt", "FAKEJT\npart\n").c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->refCount(), 1);
  ASSERT_EQ(p->numChildren(), 1);
  ASSERT_EQ(g_made.size(), 1u);
  EXPECT_EQ(g_made[0]->refCount(), 2);  // the test's and the partition's link

  NuVoUtilsInterface::ref(p);
  EXPECT_EQ(p->refCount(), 2);
  NuVoUtilsInterface::unref(p);
  EXPECT_EQ(p->refCount(), 1);
  NuVoUtilsInterface::unref(p);  // the last reference: the partition and its links go
  EXPECT_TRUE(allFreedButOurs());
}

TEST_F(EntryLayerTest, OpenJtOpensNestedPartitionsAndToleratesMissingOnes) {
  write("a.jt", "FAKEJT\npart\n");
  JtPartition* p =
      NuVoUtilsInterface::OpenJt(write("top.jt", "FAKEJT\nnested a.jt\nnested missing.jt\npart\n").c_str());
  ASSERT_NE(p, nullptr);
  std::vector<JtPartition*> nested;
  NuVoUtilsInterface::ListPartitions(p, nested);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_TRUE(nested[0]->isOpened());
  EXPECT_EQ(nested[0]->numChildren(), 1);
  EXPECT_FALSE(nested[1]->isOpened());
  EXPECT_EQ(p->refCount(), 1);
  NuVoUtilsInterface::unref(p);
  EXPECT_TRUE(allFreedButOurs());
}

// An error while the nested partitions are opened gives null, and the partition
// already made is freed: no reference is left behind.
TEST_F(EntryLayerTest, OpenJtRaisingInANestedPartitionLeaksNothing) {
  write("boom.jt", "FAKEJT\npart\nthrow\n");
  EXPECT_EQ(NuVoUtilsInterface::OpenJt(write("top.jt", "FAKEJT\npart\nnested boom.jt\n").c_str()), nullptr);
  ASSERT_EQ(g_made.size(), 2u);
  EXPECT_TRUE(allFreedButOurs());
}

// ---------------------------------------------------------------- partition lists

TEST_F(EntryLayerTest, ListPartitionsAppendsInDepthFirstChildOrder) {
  auto p3 = SceneBuilder::partition();
  auto p1 = SceneBuilder::partition();
  auto p2 = SceneBuilder::partition({p3.get()});
  auto p4 = SceneBuilder::partition();
  auto root = SceneBuilder::partition(
      {SceneBuilder::group({p1.get(), p2.get()}).get(), SceneBuilder::part({p4.get()}).get(), p1.get()});
  auto childless = SceneBuilder::partition();
  JtPartition* const sentinel = p3.get();

  std::vector<JtPartition*> list{sentinel};
  NuVoUtilsInterface::ListPartitions(childless.get(), list);
  EXPECT_EQ(list, std::vector<JtPartition*>{sentinel});

  // p3 is inside p2, which is listed and not entered; p1 is reached twice.
  NuVoUtilsInterface::ListPartitions(root.get(), list);
  const std::vector<JtPartition*> once{p1.get(), p2.get(), p4.get(), p1.get()};
  std::vector<JtPartition*> expected{sentinel};
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(list, expected);

  NuVoUtilsInterface::ListPartitionsRecursive(root.get(), list);
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(list, expected);

  // The root is never listed, whatever its kind; a null root adds nothing.
  std::vector<JtPartition*> fromGroup;
  NuVoUtilsInterface::ListPartitionsRecursive(SceneBuilder::group({p2.get()}).get(), fromGroup);
  EXPECT_EQ(fromGroup, std::vector<JtPartition*>{p2.get()});
  NuVoUtilsInterface::ListPartitionsRecursive(nullptr, fromGroup);
  EXPECT_EQ(fromGroup.size(), 1u);
  EXPECT_EQ(p1->refCount(), 3);  // listing takes no reference (ours and two links)
}

// ---------------------------------------------------------------- partition names

TEST_F(EntryLayerTest, PartitionNameTable) {
  const std::string longName = std::string(300, 'x') + "Prüfteil-東京-" + std::string(300, 'y');
  struct Case {
    const char* name;
    JtPropAtom* value;  // new (count 0), or null for no property
    std::string expected;
  } cases[] = {
      {"no name property", nullptr, "Undefined"},
      {"an integer atom", new JtIntPropAtom(12), "Undefined"},
      {"ASCII", new JtStringPropAtom(JtString("Bracket-12")), "Bracket-12"},
      {"non-ASCII", new JtStringPropAtom(JtString("Prüfteil-東京")), "Prüfteil-東京"},
      {"long and mixed", new JtStringPropAtom(JtString(longName)), longName},
      {"empty string", new JtStringPropAtom(JtString("")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = SceneBuilder::partition();
    if (c.value != nullptr) {
      ASSERT_TRUE(p->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), c.value));
    }
    EXPECT_EQ(NuVoUtilsInterface::partitionName(p.get()).str(), c.expected);
  }
  EXPECT_EQ(NuVoUtilsInterface::partitionName(nullptr).str(), "Undefined");
}

TEST_F(EntryLayerTest, PartitionNameOfAnEmptyStringAtomRaises) {
  auto p = SceneBuilder::partition();
  ASSERT_TRUE(p->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom()));
  try {
    NuVoUtilsInterface::partitionName(p.get());
    FAIL() << "an atom without a string must raise";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.expression(), "_sIter.valid()");
  }
}

// ---------------------------------------------------------------- reference counts

TEST_F(EntryLayerTest, RefAndUnrefOnEveryKind) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto partition = SceneBuilder::partition({shape.get()});
  auto node = SceneBuilder::group({shape.get()});
  ASSERT_TRUE(shape);
  const int shapeRefs = shape->refCount();
  NuVoUtilsInterface::ref(static_cast<const JtShape*>(shape.get()));
  NuVoUtilsInterface::ref(static_cast<const JtPartition*>(partition.get()));
  NuVoUtilsInterface::ref(static_cast<const JtNode*>(node.get()));
  EXPECT_EQ(shape->refCount(), shapeRefs + 1);
  EXPECT_EQ(partition->refCount(), 2);
  EXPECT_EQ(node->refCount(), 2);
  NuVoUtilsInterface::unref(static_cast<const JtShape*>(shape.get()));
  NuVoUtilsInterface::unref(static_cast<const JtPartition*>(partition.get()));
  NuVoUtilsInterface::unref(static_cast<const JtNode*>(node.get()));
  EXPECT_EQ(shape->refCount(), shapeRefs);
  EXPECT_EQ(partition->refCount(), 1);
  EXPECT_EQ(node->refCount(), 1);

  // The last reference deletes: the shape loses the partition's link.
  JtPartition* raw = partition.release();
  NuVoUtilsInterface::unref(raw);
  EXPECT_EQ(shape->refCount(), shapeRefs - 1);

  NuVoUtilsInterface::ref(static_cast<const JtNode*>(nullptr));  // null does nothing
  NuVoUtilsInterface::unref(static_cast<const JtShape*>(nullptr));
}

// ---------------------------------------------------------------- memory and version

TEST_F(EntryLayerTest, MemUsageSaturatesAndReportsAStoppedToolkit) {
  ASSERT_NE(g_pInstanceJtPlatform, nullptr);
  const int64_t before = g_pInstanceJtPlatform->memoryInUse();
  struct Case {
    int64_t bytes;
    int expected;
  } cases[] = {{0, 0}, {123456, 123456}, {INT_MAX, INT_MAX}, {int64_t(INT_MAX) + 1, INT_MAX},
               {int64_t(1) << 40, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    pfs::PlatformSeams::setMemoryInUse(c.bytes);
    EXPECT_EQ(NuVoUtilsInterface::memUsage(), c.expected);
  }
  pfs::PlatformSeams::setMemoryInUse(before);

  NuVoUtilsInterface::JtRelease();
  EXPECT_EQ(NuVoUtilsInterface::memUsage(), -1);
  NuVoUtilsInterface::JtInitialize();
  EXPECT_GE(NuVoUtilsInterface::memUsage(), 0);
}

TEST_F(EntryLayerTest, NubrixVersion) {
  int v[4] = {0, 0, 0, 0};
  NuVoUtilsInterface::getNubrixVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(v[3], 10);
  NuVoUtilsInterface::shrinkNUBuffers();
}

// ---------------------------------------------------------------- reusable-data slot

// A group that records whether the slot was already empty when its release hook ran.
class SlotProbe : public JtGroup {
public:
  void _releaseHook() override { slotEmptyAtHook = !nuvo::detail::reusedDataSlot(); }
  bool slotEmptyAtHook = false;
};

TEST_F(EntryLayerTest, CleanupReusedDataEmptiesTheSlotFirstAndIsRepeatable) {
  NuVoUtilsInterface::cleanupReusedData();  // empty slot: nothing happens
  EXPECT_FALSE(nuvo::detail::reusedDataSlot());
  Jt::SharedPtr<SlotProbe> probe(new SlotProbe);
  nuvo::detail::reusedDataSlot() = probe.get();
  EXPECT_EQ(probe->refCount(), 2);
  NuVoUtilsInterface::cleanupReusedData();
  EXPECT_FALSE(nuvo::detail::reusedDataSlot());
  EXPECT_TRUE(probe->slotEmptyAtHook);
  EXPECT_EQ(probe->refCount(), 1);
  NuVoUtilsInterface::cleanupReusedData();
  EXPECT_EQ(probe->refCount(), 1);
}

}  // namespace
