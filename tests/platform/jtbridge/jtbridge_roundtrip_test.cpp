// Saving partitions and opening them again: the same scene (nodes, names,
// properties, meshes exactly where written losslessly), stored segments byte for
// byte, scenes built in memory and scenes mixing subtrees of several files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <jt/JtSquareMatrix.h>
#include <jtk/JtStorage.h>
#include <pfs/SceneBuilder.h>

#include "BridgeTestUtil.h"
#include "JtFileBridge.h"

using namespace bridge_test;

namespace {

class JtBridgeSave : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jtbridge_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    JtLib::init();
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static bool save(JtPartition* p, const std::string& path) {
    Jt::SharedPtr<JtStorageLocation> loc(new JtFSStorageLocation(JtString(path)));
    p->setStorageLocation(loc);
    return JtPartition::saveAllPartitions(p);
  }
  std::string dir_;
};

// A scene as a list of lines: kind, name, child count, per node in walk order; the
// shapes' meshes (positions and strips) bit for bit when withMeshes.
std::string describe(const JtNode* root, bool withMeshes) {
  std::string out;
  walk(root, [&](const JtNode* n) {
    out += n->typeID()->nameText();
    out += " '" + nameOf(n) + "' " + std::to_string(n->numChildren()) + " " + std::to_string(n->numAttributes());
    if (const JtXform* x = n->xform()) {
      for (int k = 12; k < 15; ++k) out += " " + std::to_string(x->matrix()[k]);
    }
    if (withMeshes && n->isA(JtShape::classTypeID())) {
      Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
      jtfile::DecodedShape d;
      if (m && jtbridge::decodedFromMesh(*m, d)) {
        out += " v" + std::to_string(d.vertexCount()) + " p" + std::to_string(d.primitiveCount());
        uint32_t h = 2166136261u;  // FNV-1a over the bits
        auto mix = [&](const void* p, size_t n) {
          for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
        };
        mix(d.positions.data(), d.positions.size() * 4);
        mix(d.normals.data(), d.normals.size() * 4);
        mix(d.indices.data(), d.indices.size() * 4);
        mix(d.primStarts.data(), d.primStarts.size() * 4);
        out += " h" + std::to_string(h);
      }
    }
    out += "\n";
  });
  return out;
}

// Every property of every node, as text, in walk order (metadata merged first).
std::string properties(const JtNode* root) {
  std::string out;
  walk(root, [&](const JtNode* n) {
    if (n->isA(OrbMetaDataNode::classTypeID())) const_cast<OrbMetaDataNode*>(static_cast<const OrbMetaDataNode*>(n))->ensureMetaData();
    std::map<std::string, std::string> props;
    for (int i = 0; i < n->numProperties(); ++i) {
      JtPropAtom *k = nullptr, *v = nullptr;
      ASSERT_TRUE(n->propertyAt(i, k, v));
      // Late-loaded values name segments, whose ids may change; shape data is
      // checked through the meshes.
      if (k->toString().str() == "JT_LLPROP_SHAPEIMPL") continue;
      if (dynamic_cast<jtbridge::LateLoadedPropAtom*>(v) == nullptr) props[k->toString().str()] = v->toString().str();
      else props[k->toString().str()] = "<segment>";
    }
    for (const auto& kv : props) out += kv.first + "=" + kv.second + ";";
    out += "\n";
  });
  return out;
}

// The stored segments (neither LSG, shape, nor metadata) of a file, by content.
std::multiset<std::string> storedSegments(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::multiset<std::string> out;
  jtfile::FileModel m;
  if (!readBytes(path, bytes) || !jtfile::readFile(bytes.data(), bytes.size(), m)) return {{"unreadable"}};
  for (const jtfile::Segment& s : m.segments) {
    if (s.type == jtfile::seg::kLsg || jtfile::seg::isShape(s.type) || s.hasMetadata) continue;
    out.insert(std::to_string(s.type) + ":" + std::string(s.data.begin(), s.data.end()));
  }
  return out;
}

TEST_F(JtBridgeSave, SamplesSaveAndReopenAsTheSameScene) {
  BRIDGE_REQUIRE_SAMPLES();
  const char* files[] = {"conrod.jt", "butterflyvalve_v8.0.jt", "butterflyvalve_v9.5.jt", "butterflyvalve_v10.0.jt",
                         "example_block_jt8.1.jt", "example_block_jt9.5.jt", "example_block_jt10.3.jt",
                         "fan_v9.0.jt", "opening_protection_plate1_jt8.0.jt", "fishing_reel/body.jt"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string src = samplesDir() + "/" + f, out = dir_ + "/out.jt";
    Jt::SharedPtr<JtPartition> a = openJt(src);
    ASSERT_TRUE(a);
    // Shapes left unread are carried over as stored.
    ASSERT_TRUE(save(a.get(), out));
    Jt::SharedPtr<JtPartition> b = openJt(out);
    ASSERT_TRUE(b);
    EXPECT_EQ(describe(b.get(), true), describe(a.get(), true));
    EXPECT_EQ(properties(b.get()), properties(a.get()));
    EXPECT_EQ(storedSegments(out), storedSegments(src));

    // Read (and merged) data is written again; the result reads back the same.
    const std::string out2 = dir_ + "/out2.jt";
    ASSERT_TRUE(save(b.get(), out2));
    Jt::SharedPtr<JtPartition> c = openJt(out2);
    ASSERT_TRUE(c);
    EXPECT_EQ(describe(c.get(), true), describe(a.get(), true));
    EXPECT_EQ(properties(c.get()), properties(a.get()));
    EXPECT_EQ(storedSegments(out2), storedSegments(src));
  }
}

// A segment's type, size and a hash of its bytes (short in failure messages).
std::string segmentKey(const jtfile::Segment& s) {
  return std::to_string(s.type) + ":" + std::to_string(s.data.size()) + ":" +
         std::to_string(std::hash<std::string>()(std::string(s.data.begin(), s.data.end())));
}

// The shape segments of a file, by content.
std::multiset<std::string> shapeSegments(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::multiset<std::string> out;
  jtfile::FileModel m;
  if (!readBytes(path, bytes) || !jtfile::readFile(bytes.data(), bytes.size(), m)) return {{"unreadable"}};
  for (const jtfile::Segment& s : m.segments)
    if (jtfile::seg::isShape(s.type)) out.insert(segmentKey(s));
  return out;
}

// Every segment but the graph's, by type and content.
std::multiset<std::string> segmentsBesideTheLsg(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::multiset<std::string> out;
  jtfile::FileModel m;
  if (!readBytes(path, bytes) || !jtfile::readFile(bytes.data(), bytes.size(), m)) return {{"unreadable"}};
  for (const jtfile::Segment& s : m.segments)
    if (s.type != jtfile::seg::kLsg) out.insert(segmentKey(s));
  return out;
}

std::string versionOf(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readBytes(path, bytes) || bytes.size() < 11) return "unreadable";
  return std::string(bytes.begin(), bytes.begin() + 11);
}

std::vector<uint32_t> triangleBits(const JtNode* root);

// Vertex records of every shape's mesh (decoding them).
long vertexCount(const JtNode* root) {
  long n = 0;
  walk(root, [&](const JtNode* node) {
    if (!node->isA(JtShape::classTypeID())) return;
    if (Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(node)->getTopoMesh()) n += m->numVertices();
  });
  return n;
}

// Decoding shapes before a save changes nothing written: the version, the size and
// every shape segment are those of a save without decoding (9.x and 10.x files keep
// their shared vertices instead of being rewritten as 8.1).
TEST_F(JtBridgeSave, DecodedButUnchangedShapesAreWrittenAsStored) {
  BRIDGE_REQUIRE_SAMPLES();
  const char* files[] = {"butterflyvalve_v9.5.jt", "opening_protection_plate1_jt9.5.jt", "fan_v9.0.jt",
                         "butterflyvalve_v10.0.jt", "conrod.jt"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string src = samplesDir() + "/" + f, lazy = dir_ + "/lazy.jt", read = dir_ + "/read.jt";
    Jt::SharedPtr<JtPartition> a = openJt(src);
    ASSERT_TRUE(a);
    ASSERT_TRUE(save(a.get(), lazy));
    Jt::SharedPtr<JtPartition> b = openJt(src);
    ASSERT_TRUE(b);
    const long vertices = vertexCount(b.get());
    ASSERT_GT(vertices, 0);
    ASSERT_TRUE(save(b.get(), read));

    EXPECT_EQ(versionOf(read), versionOf(lazy));
    EXPECT_EQ(versionOf(read).substr(0, 9), versionOf(src).substr(0, 9));
    EXPECT_EQ(segmentsBesideTheLsg(read), segmentsBesideTheLsg(lazy));
    EXPECT_EQ(shapeSegments(read), shapeSegments(src));
    // The graph segment is compressed around a new segment id at every save, which
    // moves its size by a few bytes; the rest of the file is the same.
    std::vector<uint8_t> lazyBytes, readBytes_;
    ASSERT_TRUE(readBytes(lazy, lazyBytes) && readBytes(read, readBytes_));
    EXPECT_LE(std::abs(static_cast<long>(readBytes_.size()) - static_cast<long>(lazyBytes.size())), 32L);
    Jt::SharedPtr<JtPartition> c = openJt(read);
    ASSERT_TRUE(c);
    EXPECT_EQ(vertexCount(c.get()), vertices);
  }
}

// Edits through any of the mesh's or pool's mutators (or a writable view of their
// arrays) mark the shape as changed: it alone is encoded again. A copy of the decoded
// mesh, unedited, still counts as the file's data.
TEST_F(JtBridgeSave, OnlyEditedShapesAreEncodedAgain) {
  BRIDGE_REQUIRE_SAMPLES();
  struct Case {
    const char* name;
    std::function<void(JtShape&)> edit;
    bool changed;
  };
  const float moved[3] = {0.5f, 0.25f, 0.125f};
  const Case cases[] = {
      {"nothing", [](JtShape&) {}, false},
      {"a record moved", [&](JtShape& s) { s.getTopoMesh()->vertexRecordPool()->setRecordPosition(0, moved); }, true},
      {"records appended", [&](JtShape& s) { s.getTopoMesh()->vertexRecordPool()->appendRecords(1, moved); }, true},
      {"a primitive added",
       [&](JtShape& s) {
         const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
         s.getTopoMesh()->addPrimitive(0, 3, tri);
       },
       true},
      {"transformed",
       [](JtShape& s) {
         JtSquareMatrix<float, 4> m;
         m.makeIdentity();
         m(3, 0) = 1.0f;
         s.getTopoMesh()->transform(m);
       },
       true},
      {"indices collocated", [](JtShape& s) { s.getTopoMesh()->collocate(); }, true},
      {"colours bound", [](JtShape& s) { s.getTopoMesh()->setBindings(s.getTopoMesh()->bindings() | JtVtxBindColorRGB); },
       true},
      {"written through internals",
       [](JtShape& s) {
         Jt::SharedPtr<JtTopoMesh> m = s.getTopoMesh();
         JtTopoMeshInternals rec;
         ASSERT_TRUE(m->_acquireInternals(rec));
         ASSERT_TRUE(m->_releaseInternals(rec));
       },
       true},
      {"a deep copy of the mesh set", [](JtShape& s) { s.setTopoMesh(Jt::SharedPtr<JtTopoMesh>(s.getTopoMesh()->clone(true))); },
       false},
      {"a deep copy set, then edited",
       [&](JtShape& s) {
         Jt::SharedPtr<JtTopoMesh> copy(s.getTopoMesh()->clone(true));
         s.setTopoMesh(copy);
         copy->vertexRecordPool()->setRecordPosition(1, moved);
       },
       true},
  };
  const std::string src = samplesDir() + "/example_block_jt9.5.jt";
  const std::multiset<std::string> stored = shapeSegments(src);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtPartition> a = openJt(src);
    ASSERT_TRUE(a);
    JtShape* first = nullptr;
    walk(a.get(), [&](const JtNode* n) {
      if (!n->isA(JtShape::classTypeID())) return;
      static_cast<const JtShape*>(n)->getTopoMesh();  // every shape decoded
      if (first == nullptr) first = const_cast<JtShape*>(static_cast<const JtShape*>(n));
    });
    ASSERT_NE(first, nullptr);
    c.edit(*first);
    const std::string out = dir_ + "/edited.jt";
    ASSERT_TRUE(save(a.get(), out));
    EXPECT_EQ(versionOf(out), versionOf(src));
    const std::multiset<std::string> written = shapeSegments(out);
    ASSERT_EQ(written.size(), stored.size());
    size_t carried = 0;
    for (const std::string& seg : written) carried += stored.count(seg) > 0 ? 1 : 0;
    EXPECT_EQ(carried, stored.size() - (c.changed ? 1 : 0));
    // What was written is what the scene holds.
    Jt::SharedPtr<JtPartition> b = openJt(out);
    ASSERT_TRUE(b);
    EXPECT_EQ(triangleBits(b.get()), triangleBits(a.get()));
  }
}

// The triangles of a scene's shapes in order, each with the winding of its strip's
// first triangle, as position bits (corners rotated to start at the smallest).
std::vector<uint32_t> triangleBits(const JtNode* root) {
  std::vector<uint32_t> out;
  walk(root, [&](const JtNode* n) {
    if (!n->isA(JtShape::classTypeID())) return;
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    if (!m) return;
    for (int p = 0; p < m->numPrimitives(); ++p) {
      const int len = m->primitiveLength(p);
      const int* ix = m->primitiveIndices(p);
      for (int j = 0; j + 2 < len; ++j) {
        int c[3] = {ix[j], ix[j + 1], ix[j + 2]};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
        if (j % 2 == 1) std::swap(c[0], c[1]);
        std::array<std::array<uint32_t, 3>, 3> v;
        for (int k = 0; k < 3; ++k) {
          float xyz[3];
          m->vertexRecordPool()->getRecord(c[k], xyz);
          std::memcpy(v[k].data(), xyz, sizeof xyz);
        }
        // Which corner comes first does not matter: start at the smallest one.
        const int first = static_cast<int>(std::min_element(v.begin(), v.end()) - v.begin());
        for (int k = 0; k < 3; ++k) out.insert(out.end(), v[(first + k) % 3].begin(), v[(first + k) % 3].end());
      }
    }
  });
  return out;
}

// A mesh replaced after reading is encoded again: 8.x keeps the strips and every
// float; 9.x keeps every triangle (order, winding, coordinates) but not the strips.
TEST_F(JtBridgeSave, EditedMeshesAreWrittenExactly) {
  BRIDGE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    bool stripsKept;
  };
  const Case cases[] = {{"fishing_reel/button.jt", true}, {"example_block_jt9.5.jt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Jt::SharedPtr<JtPartition> a = openJt(samplesDir() + "/" + c.file);
    ASSERT_TRUE(a);
    JtShape* shape = nullptr;
    walk(a.get(), [&](const JtNode* n) {
      if (shape == nullptr && n->isA(JtShape::classTypeID())) shape = const_cast<JtShape*>(static_cast<const JtShape*>(n));
    });
    ASSERT_NE(shape, nullptr);
    pfs::MeshSpec spec = pfs::SceneBuilder::ribbon(5);
    spec.xyz[4] = 0.1f + 1e-7f;  // a value no quantiser keeps
    Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh(JtVtxBindCoords));
    ASSERT_TRUE(pfs::SceneBuilder::fill(mesh.get(), spec));
    ASSERT_TRUE(shape->setTopoMesh(mesh.get()));
    const std::string out = dir_ + "/edited.jt";
    ASSERT_TRUE(save(a.get(), out));
    Jt::SharedPtr<JtPartition> b = openJt(out);
    ASSERT_TRUE(b);
    if (c.stripsKept) EXPECT_EQ(describe(b.get(), true), describe(a.get(), true));
    else EXPECT_EQ(describe(b.get(), false), describe(a.get(), false));
    EXPECT_EQ(triangleBits(b.get()), triangleBits(a.get()));
    EXPECT_EQ(storedSegments(out), storedSegments(samplesDir() + "/" + c.file));
  }
}

// A scene built in memory: a switch with the properties a switch file carries, two
// subtrees, a node shared by both; written as 8.1 with strips kept exactly.
TEST_F(JtBridgeSave, BuiltSceneWithSwitchAndSharedNode) {
  using pfs::SceneBuilder;
  Jt::SharedPtr<JtTriStripSet> shared = SceneBuilder::triStripSet(SceneBuilder::ribbon(3));
  ASSERT_TRUE(shared);
  SceneBuilder::setName(shared.get(), "shared");
  Jt::SharedPtr<OrbPartNode> p1 = SceneBuilder::part({shared.get()}, "first");
  Jt::SharedPtr<OrbPartNode> p2 = SceneBuilder::part({shared.get()}, "second");
  SceneBuilder::setTranslation(p2.get(), 1.5, -2.25, 1e-9);
  Jt::SharedPtr<JtSwitch> sw = SceneBuilder::switchNode({p1.get(), p2.get()}, 0);
  Jt::SharedPtr<JtStringPropAtom> vo(new JtStringPropAtom(JtString("VoSwitch")));
  sw->addProperty(vo.get(), vo.get(), true);
  Jt::SharedPtr<JtStringPropAtom> mm(new JtStringPropAtom(JtString("Millimeters")));
  sw->addProperty(Jt::jtPropMeasurementUnits, mm.get(), true);
  Jt::SharedPtr<JtIntPropAtom> count(new JtIntPropAtom(-7));
  sw->addProperty(Jt::SharedPtr<JtStringPropAtom>(new JtStringPropAtom(JtString("count"))).get(), count.get(), true);
  Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({sw.get()}, "built");

  const std::string out = dir_ + "/built.jt";
  ASSERT_TRUE(save(root.get(), out));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(out, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "Version 8.1 JT ");

  Jt::SharedPtr<JtPartition> b = openJt(out);
  ASSERT_TRUE(b);
  EXPECT_EQ(describe(b.get(), true), describe(root.get(), true));
  EXPECT_EQ(properties(b.get()), properties(root.get()));
  ASSERT_EQ(b->numChildren(), 1);
  ASSERT_TRUE(b->child(0)->isA(JtSwitch::classTypeID()));
  const auto* sw2 = static_cast<const JtSwitch*>(b->child(0));
  EXPECT_EQ(sw2->selectedChild(), 0);
  ASSERT_EQ(sw2->numChildren(), 2);
  const JtNode* s1 = sw2->child(0)->child(0);
  EXPECT_EQ(s1, sw2->child(1)->child(0)) << "one node, two parents";
  EXPECT_EQ(s1->numParents(), 2);
  EXPECT_EQ(s1->refCount(), 2);  // one per parent link
}

// Subtrees of two files under one switch (a deep copy of the first file's content
// beside the second file's own), written over a copy of the second file.
TEST_F(JtBridgeSave, MixedSourcesAndATargetThatIsAlsoTheSource) {
  BRIDGE_REQUIRE_SAMPLES();
  const std::string second = dir_ + "/second.jt";
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(samplesDir() + "/butterflyvalve_v9.5.jt", bytes));
  {
    FILE* f = std::fopen(second.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  Jt::SharedPtr<JtPartition> a = openJt(samplesDir() + "/example_block_jt9.5.jt");
  Jt::SharedPtr<JtPartition> b = openJt(second);
  ASSERT_TRUE(a && b);
  Jt::SharedPtr<JtNode> firstCopy = Jt::clone(a->child(0), true);
  Jt::SharedPtr<JtNode> secondContent(b->child(0));
  b->removeChild(secondContent.get());
  Jt::SharedPtr<JtSwitch> sw(new JtSwitch);
  sw->setSelectedChild(0);
  sw->addChild(firstCopy.get());
  sw->addChild(secondContent.get());
  b->addChild(sw.get());
  const long expected = stats(a.get(), true).triangles + stats(secondContent.get(), true).triangles;

  ASSERT_TRUE(save(b.get(), second));
  Jt::SharedPtr<JtPartition> c = openJt(second);
  ASSERT_TRUE(c);
  EXPECT_EQ(describe(c->child(0), true), describe(sw.get(), true));
  EXPECT_EQ(stats(c.get(), true).triangles, expected);
  std::multiset<std::string> both = storedSegments(samplesDir() + "/example_block_jt9.5.jt");
  for (const std::string& s : storedSegments(samplesDir() + "/butterflyvalve_v9.5.jt")) both.insert(s);
  EXPECT_EQ(storedSegments(second), both);
}

// A scene referring to stored segments (XT, PMI) of two JT generations cannot be
// written whole: the save fails instead of leaving one file's segments out, and the
// file at the target stays as it was.
TEST_F(JtBridgeSave, SegmentsOfTwoGenerationsFailTheSaveInsteadOfBeingDropped) {
  BRIDGE_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> a = openJt(samplesDir() + "/example_block_jt8.1.jt");
  Jt::SharedPtr<JtPartition> b = openJt(samplesDir() + "/example_block_jt9.5.jt");
  ASSERT_TRUE(a && b);
  Jt::SharedPtr<JtSwitch> sw(new JtSwitch);
  sw->addChild(a->child(0));
  sw->addChild(b->child(0));
  Jt::SharedPtr<JtPartition> both(new JtPartition);
  both->addChild(sw.get());
  const std::string target = dir_ + "/both.jt";
  {
    std::ofstream(target) << "previous";
  }
  EXPECT_FALSE(save(both.get(), target));
  std::vector<uint8_t> kept;
  ASSERT_TRUE(readBytes(target, kept));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
  // Each file alone still saves.
  EXPECT_TRUE(save(b.get(), dir_ + "/b.jt"));
}

// An assembly saved into another folder keeps finding its nested files: the names
// are rewritten relative to the new folder.
TEST_F(JtBridgeSave, AssemblySavedElsewhereStillFindsItsNestedFiles) {
  BRIDGE_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> reel = openJt(samplesDir() + "/fishing_reel.jt", false);
  ASSERT_TRUE(reel);
  const std::string elsewhere = dir_ + "/elsewhere/deeper";
  ASSERT_EQ(std::system(("mkdir -p '" + elsewhere + "'").c_str()), 0);
  ASSERT_TRUE(save(reel.get(), elsewhere + "/reel.jt"));
  Jt::SharedPtr<JtPartition> back = openJt(elsewhere + "/reel.jt", false);
  ASSERT_TRUE(back);
  EXPECT_TRUE(JtPartition::openAllPartitions(back.get(), true));
  int opened = 0;
  walk(back.get(), [&](const JtNode* n) {
    if (n != back.get() && n->isA(JtPartition::classTypeID()) && static_cast<const JtPartition*>(n)->isOpened()) {
      ++opened;
    }
  });
  EXPECT_EQ(opened, 12);
}

// Each shape's primitives as the coordinates they visit, bit for bit (vertex sharing
// aside: the vertex-based 8.x form stores one record per position).
std::string primitiveCoordinates(const JtNode* root) {
  std::string out;
  walk(root, [&](const JtNode* n) {
    if (!n->isA(JtShape::classTypeID())) return;
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    jtfile::DecodedShape d;
    if (!m || !jtbridge::decodedFromMesh(*m, d)) return;
    out += std::string(n->typeID()->nameText()) + ":";
    for (size_t p = 0; p + 1 < d.primStarts.size(); ++p) {
      out += " [";
      for (uint32_t k = d.primStarts[p]; k < d.primStarts[p + 1]; ++k) {
        for (int c = 0; c < 3; ++c) {
          uint32_t bits;
          std::memcpy(&bits, &d.positions[3 * d.indices[k] + c], 4);
          out += std::to_string(bits) + (c < 2 ? "," : " ");
        }
      }
      out += "]";
    }
    out += "\n";
  });
  return out;
}

// Polyline and point shapes built in memory are written and read back exactly, in
// 8.1 and, re-encoded, in a 9.x file (as when they join a scene saved as 9.5).
TEST_F(JtBridgeSave, BuiltPolylineAndPointShapesRoundTrip) {
  using pfs::SceneBuilder;
  pfs::MeshSpec lines;
  lines.xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f, -2, 3, 1e-7f};
  lines.prims = {{0, 1, 2, 3, 0}, {3, 4}};
  pfs::MeshSpec points;
  points.xyz = {1, 2, 3, -4, 5, -6.25f};
  points.prims = {{0, 1}};
  Jt::SharedPtr<JtPolylineSet> curve = SceneBuilder::polylineSet(lines);
  Jt::SharedPtr<JtPointSet> cloud = SceneBuilder::pointSet(points);
  ASSERT_TRUE(curve && cloud);
  Jt::SharedPtr<JtPartition> root =
      SceneBuilder::partition({SceneBuilder::part({curve.get(), cloud.get()}, "sketch").get()}, "built");
  const std::string out = dir_ + "/sketch.jt";
  ASSERT_TRUE(save(root.get(), out));
  Jt::SharedPtr<JtPartition> back = openJt(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(describe(back.get(), false), describe(root.get(), false));
  EXPECT_EQ(primitiveCoordinates(back.get()), primitiveCoordinates(root.get()));

  // The same shapes beside a 9.5 file's content are re-encoded in 9.5.
  Jt::SharedPtr<JtPartition> block = openJt(samplesDir() + "/example_block_jt9.5.jt");
  if (!block) GTEST_SKIP() << "JT samples not found under " << samplesDir();
  block->addChild(SceneBuilder::part({curve.get(), cloud.get()}, "sketch").get());
  const std::string out95 = dir_ + "/block_sketch.jt";
  ASSERT_TRUE(save(block.get(), out95));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(readBytes(out95, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "Version 9.5");
  Jt::SharedPtr<JtPartition> back95 = openJt(out95);
  ASSERT_TRUE(back95);
  EXPECT_EQ(describe(back95.get(), false), describe(block.get(), false));
  EXPECT_EQ(primitiveCoordinates(back95.get()), primitiveCoordinates(block.get()));
}

}  // namespace
