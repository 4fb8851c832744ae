// Bad input through the loader: every prefix of small sample files, a shape whose
// data is damaged, hostile graphs (cycles, self references, very deep chains). The
// result is a clean refusal or a partition whose damaged shapes cannot be loaded;
// never a crash, a hang, a read outside the buffer or a leak (run under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStdException.h>

#include "BridgeTestUtil.h"
#include "JtFileBridge.h"

using namespace bridge_test;

namespace {

TEST(JtBridgeRobustness, EveryPrefixOfASampleFailsCleanlyOrLoads) {
  BRIDGE_REQUIRE_SAMPLES();
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  for (const char* f : {"example_block_jt8.1.jt", "fishing_reel/button.jt", "example_block_jt10.3.jt"}) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readBytes(samplesDir() + "/" + f, bytes));
    size_t loaded = 0;
    for (size_t n = 0; n < bytes.size(); ++n) {
      // Each prefix in its own heap block, so that a read past it is caught.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n == 0 ? 1 : n]);
      std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), buf.get());
      Jt::SharedPtr<JtPartition> p(new JtPartition);
      if (!jtbridge::loadPartition(*p, buf.get(), n, std::string())) {
        EXPECT_EQ(p->numChildren(), 0) << n;
        continue;
      }
      ++loaded;
      stats(p.get(), true);  // every shape: decoded or left unloadable
    }
    // The whole file loads, and so do prefixes that only lose trailing segments.
    Jt::SharedPtr<JtPartition> whole(new JtPartition);
    EXPECT_TRUE(jtbridge::loadPartition(*whole, bytes.data(), bytes.size(), std::string()));
    EXPECT_LT(loaded, bytes.size());
  }
}

// A shape whose data segment is cut short reads as a shape that cannot be loaded;
// nothing else of the file is lost, and a save carries the damaged bytes as stored.
TEST(JtBridgeRobustness, DamagedShapeDataLeavesAnUnloadableShape) {
  BRIDGE_REQUIRE_SAMPLES();
  JtLib::init();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(samplesDir() + "/example_block_jt8.1.jt", bytes));
  jtfile::FileModel m;
  ASSERT_TRUE(jtfile::readFile(bytes.data(), bytes.size(), m));
  int damaged = 0;
  std::vector<uint8_t> damagedData;
  for (jtfile::Segment& s : m.segments) {
    if (s.type == jtfile::seg::kShapeLod0) {
      s.data.resize(s.data.size() / 2);
      damagedData = s.data;
      ++damaged;
    }
  }
  ASSERT_EQ(damaged, 1);
  std::vector<uint8_t> out;
  ASSERT_TRUE(jtfile::writeFile(m, jtfile::WriteOptions(), out));

  for (bool eager : {false, true}) {
    SCOPED_TRACE(eager ? "eager" : "lazy");
    JtPartition::_autoLoadShapes = eager;
    Jt::SharedPtr<JtPartition> p(new JtPartition);
    ASSERT_TRUE(jtbridge::loadPartition(*p, out.data(), out.size(), std::string()));
    JtPartition::_autoLoadShapes = false;
    const Stats s = stats(p.get(), true);
    EXPECT_EQ(s.shapes, 3);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.unloaded, 1);
    EXPECT_EQ(s.triangles, 24);  // the two intact levels of detail
    EXPECT_EQ(nameOf(p.get()), "example_block_nx4.asm;1;0:");

    jtfile::FileModel saved;
    jtfile::WriteOptions opt;
    std::string why;
    ASSERT_TRUE(jtbridge::buildModel(*p, "again.jt", saved, opt, why)) << why;
    int carried = 0;
    for (const jtfile::Segment& seg : saved.segments)
      if (jtfile::seg::isShape(seg.type) && seg.data == damagedData) ++carried;
    EXPECT_EQ(carried, 1) << "the damaged data is kept as stored";
  }
}

// A part's B-rep segment damaged three ways: the part still says it has a B-rep, and
// reading it raises (leaving the part as it was and a reason on the log stream);
// setBrep(null) drops it, and a save then writes no B-rep segment.
TEST(JtBridgeRobustness, DamagedBrepRaisesWhenRead) {
  BRIDGE_REQUIRE_SAMPLES();
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(samplesDir() + "/fishing_reel/button.jt", bytes));
  enum class Damage { None, Stream, Truncated, OtherElement };
  for (Damage damage : {Damage::None, Damage::Stream, Damage::Truncated, Damage::OtherElement}) {
    SCOPED_TRACE(static_cast<int>(damage));
    jtfile::FileModel m;
    ASSERT_TRUE(jtfile::readFile(bytes.data(), bytes.size(), m));
    int breps = 0;
    for (jtfile::Segment& seg : m.segments) {
      if (seg.type != jtfile::seg::kBrep) continue;
      ++breps;
      if (damage == Damage::Stream) {
        for (size_t k = 9; k < 25 && k < seg.data.size(); ++k) seg.data[k] = 0xff;
      } else if (damage == Damage::Truncated) {
        seg.data.resize(seg.data.size() / 2);
      } else if (damage == Damage::OtherElement) {
        std::vector<uint8_t> payload;
        jtfile::ElementSpan e;
        ASSERT_TRUE(m.firstElement(static_cast<int>(&seg - m.segments.data()), payload, e));
        std::vector<uint8_t> element(e.data, e.data + e.size);
        element[4] ^= 0x55;  // another object type
        jtfile::Segment other = jtfile::makeElementSegment(seg.id, seg.type, element, seg.source);
        seg.data = other.data;
      }
    }
    ASSERT_EQ(breps, 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(jtfile::writeFile(m, jtfile::WriteOptions(), file));
    Jt::SharedPtr<JtPartition> p(new JtPartition);
    ASSERT_TRUE(jtbridge::loadPartition(*p, file.data(), file.size(), "button.jt"));
    OrbPartNode* part = nullptr;
    walk(p.get(), [&](const JtNode* n) {
      if (n->isA(OrbPartNode::classTypeID())) part = const_cast<OrbPartNode*>(static_cast<const OrbPartNode*>(n));
    });
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->haveBrep());
    if (damage == Damage::None) {
      EXPECT_TRUE(part->ensureBrep());
      continue;
    }
    std::ostringstream log;
    Jt::LogStreamMgr::s_pOStream = &log;
    try {
      part->ensureBrep();
      ADD_FAILURE() << "a damaged B-rep was read";
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.className(), "OrbPartNode");
      EXPECT_EQ(e.functionName(), "ensureBrep");
      EXPECT_EQ(e.code(), 5);
    }
    Jt::LogStreamMgr::s_pOStream = nullptr;
    EXPECT_NE(log.str().find("JT B-rep: segment"), std::string::npos) << log.str();
    EXPECT_TRUE(part->haveBrep());
    EXPECT_EQ(part->brep(), nullptr);
    EXPECT_THROW(Jt::clone(p.get(), true), Jt::StdException);

    ASSERT_TRUE(part->setBrep(nullptr));
    EXPECT_FALSE(part->haveBrep());
    EXPECT_FALSE(part->ensureBrep());
    jtfile::FileModel saved;
    jtfile::WriteOptions opt;
    std::string why;
    ASSERT_TRUE(jtbridge::buildModel(*p, "again.jt", saved, opt, why)) << why;
    for (const jtfile::Segment& seg : saved.segments) EXPECT_NE(seg.type, jtfile::seg::kBrep);
  }
}

// Graphs a file can state but a scene cannot hold.
jtfile::Node group(int32_t id, std::vector<int32_t> children, jtfile::NodeKind kind = jtfile::NodeKind::Group) {
  jtfile::Node n;
  n.kind = kind;
  n.id = id;
  n.children = std::move(children);
  return n;
}

bool loadModel(jtfile::FileModel& m, Jt::SharedPtr<JtPartition>& p) {
  m.rootId = 0;
  m.reindex();
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(jtfile::writeFile(m, jtfile::WriteOptions(), bytes));
  p = new JtPartition;
  return jtbridge::loadPartition(*p, bytes.data(), bytes.size(), std::string());
}

TEST(JtBridgeRobustness, HostileGraphs) {
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  {
    SCOPED_TRACE("cycle, self reference, shared node, instance chain");
    jtfile::FileModel m;
    m.nodes = {group(0, {0, 1, 3}, jtfile::NodeKind::Partition), group(1, {2}), group(2, {1, 2, 3}),
               group(3, {4}, jtfile::NodeKind::Instance), group(4, {5}, jtfile::NodeKind::Instance), group(5, {})};
    Jt::SharedPtr<JtPartition> p;
    ASSERT_TRUE(loadModel(m, p));
    const Stats s = stats(p.get(), false);
    EXPECT_EQ(s.nodes, 4);  // partition, 1, 2 and the node the instances fold into
    ASSERT_EQ(p->numChildren(), 2);
    const JtNode* shared = p->child(1);
    EXPECT_EQ(shared->numParents(), 2) << "the folded instance chain is one node with two parents";
    EXPECT_EQ(p->child(0)->child(0)->child(0), shared);
  }
  {
    SCOPED_TRACE("a chain deeper than any real file");
    jtfile::FileModel m;
    m.nodes.push_back(group(0, {1}, jtfile::NodeKind::Partition));
    for (int32_t i = 1; i <= 5000; ++i) m.nodes.push_back(group(i, i < 5000 ? std::vector<int32_t>{i + 1} : std::vector<int32_t>{}));
    Jt::SharedPtr<JtPartition> p;
    EXPECT_FALSE(loadModel(m, p));
    EXPECT_EQ(p->numChildren(), 0);
    EXPECT_EQ(p->numProperties(), 0);
  }
  {
    SCOPED_TRACE("the root is not a partition");
    jtfile::FileModel m;
    m.nodes = {group(0, {})};
    m.nodes[0].kind = jtfile::NodeKind::Group;
    m.rootId = 0;
    m.reindex();
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(jtfile::writeFile(m, jtfile::WriteOptions(), bytes));  // refused by the writer already
  }
}

// Files that are not JT data at all, through the storage layer: a null partition.
TEST(JtBridgeRobustness, NonJtFilesGiveNoPartition) {
  BRIDGE_REQUIRE_SAMPLES();
  EXPECT_FALSE(openJt(samplesDir() + "/README.md"));
  EXPECT_FALSE(openJt(samplesDir() + "/no_such_file.jt"));
  EXPECT_FALSE(openJt(samplesDir()));  // a folder
}

// A shape whose data does not decode says so on the toolkit's log stream once, with
// the file and the shape, however often it is read again.
TEST(JtBridgeRobustness, AShapeThatDoesNotDecodeSaysWhyOnce) {
  BRIDGE_REQUIRE_SAMPLES();
  JtLib::init();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(samplesDir() + "/example_block_jt8.1.jt", bytes));
  jtfile::FileModel m;
  ASSERT_TRUE(jtfile::readFile(bytes.data(), bytes.size(), m));
  for (jtfile::Segment& seg : m.segments)
    if (seg.type == jtfile::seg::kShapeLod0) seg.data.resize(seg.data.size() / 2);
  std::vector<uint8_t> out;
  ASSERT_TRUE(jtfile::writeFile(m, jtfile::WriteOptions(), out));

  std::ostringstream log;
  std::ostream* old = Jt::LogStreamMgr::s_pOStream;
  Jt::LogStreamMgr::s_pOStream = &log;
  JtPartition::_autoLoadShapes = false;
  Jt::SharedPtr<JtPartition> p(new JtPartition);
  ASSERT_TRUE(jtbridge::loadPartition(*p, out.data(), out.size(), "models/damaged.jt"));
  EXPECT_EQ(log.str(), "") << "nothing is said before the data is read";
  EXPECT_EQ(stats(p.get(), true).failed, 1);
  const std::string first = log.str();
  for (int again = 0; again < 2; ++again) {
    walk(p.get(), [](const JtNode* n) { const_cast<JtNode*>(n)->unload(); });
    EXPECT_EQ(stats(p.get(), true).failed, 1);
  }
  Jt::LogStreamMgr::s_pOStream = old;
  EXPECT_EQ(log.str(), first) << "said once";
  ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  EXPECT_EQ(first.rfind("JT shape not loaded: \"models/damaged.jt\", JtTriStripSet of object id ", 0), 0u) << first;
  EXPECT_NE(first.find(": its data"), std::string::npos) << first;
}

}  // namespace
