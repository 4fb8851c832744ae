// Every sample file opened the way the library opens JT files (shapes left unread,
// nested partitions opened), then every shape decoded: node kinds, names, nested
// partitions and the file's triangle total, against the figures an independent
// decoder found.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include <jtk/JtBrep.h>

#include <jtk/JtStorage.h>

#include "BridgeTestUtil.h"

using namespace bridge_test;

namespace {

struct Case {
  const char* file;
  int shapes;      // shape nodes of the file itself
  long triangles;  // strip triangles (8.x), triangles (9.x/10.x), over every LOD
  int nested;      // nested partitions
};

const Case kCases[] = {
    {"fan_v9.0.jt", 12, 18288, 0},
    {"butterflyvalve_v10.0.jt", 9, 9499, 0},
    {"butterflyvalve_v8.0.jt", 9, 11371, 0},
    {"butterflyvalve_v9.5.jt", 9, 9499, 0},
    {"fishing_reel.jt", 0, 0, 12},
    {"fishing_reel/bail_wire2.jt", 1, 880, 0},
    {"fishing_reel/body.jt", 2, 1711, 0},
    {"fishing_reel/button.jt", 1, 286, 0},
    {"fishing_reel/drag_knob.jt", 2, 494, 0},
    {"fishing_reel/handle.jt", 2, 106, 0},
    {"fishing_reel/handle1_2.jt", 1, 502, 0},
    {"fishing_reel/handle_2.jt", 1, 1540, 0},
    {"fishing_reel/part1.jt", 2, 330, 0},
    {"fishing_reel/part4.jt", 1, 1150, 0},
    {"fishing_reel/part5.jt", 1, 392, 0},
    {"fishing_reel/rotor.jt", 1, 1340, 0},
    {"fishing_reel/spool.jt", 2, 1178, 0},
    {"conrod.jt", 9, 17943, 0},
    {"example_block_jt10.3.jt", 3, 36, 0},
    {"example_block_jt8.1.jt", 3, 36, 0},
    {"example_block_jt9.5.jt", 3, 36, 0},
    {"opening_protection_plate1_jt8.0.jt", 8, 1137, 0},
    {"opening_protection_plate1_jt9.5.jt", 6, 922, 0},
};

TEST(JtBridgeSamples, EveryFileOpensLazilyAndDecodesToItsTriangleTotal) {
  BRIDGE_REQUIRE_SAMPLES();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Jt::SharedPtr<JtPartition> p = openJt(samplesDir() + "/" + c.file, false);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isOpened());
    EXPECT_FALSE(nameOf(p.get()).empty());
    // Real files: partition -> one metadata node on top.
    ASSERT_EQ(p->numChildren(), 1);
    EXPECT_TRUE(p->child(0)->isA(OrbMetaDataNode::classTypeID()));

    const Stats before = stats(p.get(), false, false);
    EXPECT_EQ(before.shapes, c.shapes);
    EXPECT_EQ(before.unloaded, c.shapes) << "shape data is read on first access only";
    EXPECT_EQ(before.partitions, c.nested);
    EXPECT_EQ(before.unopened, c.nested);

    const Stats after = stats(p.get(), true, false);
    EXPECT_EQ(after.failed, 0);
    EXPECT_EQ(after.unloaded, 0);
    EXPECT_EQ(after.triangles, c.triangles);
  }
}

TEST(JtBridgeSamples, EagerLoadingDecodesAtOpen) {
  BRIDGE_REQUIRE_SAMPLES();
  JtLib::init();
  JtPartition::_autoLoadShapes = true;
  Jt::SharedPtr<JtPartition> p;
  ASSERT_TRUE(JtPartition::openPartition(JtString(samplesDir() + "/conrod.jt"), nullptr, p));
  JtPartition::_autoLoadShapes = false;
  const Stats s = stats(p.get(), false);
  EXPECT_EQ(s.shapes, 9);
  EXPECT_EQ(s.unloaded, 0);
  EXPECT_EQ(stats(p.get(), true).triangles, 17943);
}

// The assembly: 12 nested partitions, named with a letter case that differs from
// the files on disk, opened through the storage manager.
TEST(JtBridgeSamples, AssemblyOpensItsTwelveNestedPartitions) {
  BRIDGE_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = openJt(samplesDir() + "/fishing_reel.jt");
  ASSERT_TRUE(p);
  const Stats s = stats(p.get(), true);
  EXPECT_EQ(s.partitions, 12);
  EXPECT_EQ(s.unopened, 0);
  EXPECT_EQ(s.failed, 0);
  EXPECT_EQ(s.triangles, 9909);  // the twelve part files' totals
  int withContents = 0;
  walk(p.get(), [&](const JtNode* n) {
    if (n == p.get() || !n->isA(JtPartition::classTypeID())) return;
    const auto* q = static_cast<const JtPartition*>(n);
    EXPECT_FALSE(q->fileName().isEmpty());
    ASSERT_NE(q->storageLocation(), nullptr);
    if (q->numChildren() > 0) ++withContents;
  });
  EXPECT_EQ(withContents, 12);

  // Opened without its nested files, the assembly keeps them as named, unopened
  // partitions without children.
  Jt::SharedPtr<JtPartition> top = openJt(samplesDir() + "/fishing_reel.jt", false);
  ASSERT_TRUE(top);
  const Stats t = stats(top.get(), false);
  EXPECT_EQ(t.unopened, 12);
}

// Properties: names, units, metadata merged on request, precise-geometry values.
TEST(JtBridgeSamples, PropertiesAndMetadata) {
  BRIDGE_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = openJt(samplesDir() + "/example_block_jt9.5.jt");
  ASSERT_TRUE(p);
  EXPECT_EQ(nameOf(p.get()), "example_block_nx8.5.asm;1;16777215:");
  JtPropAtom* units = p->child(0)->getPropValue(Jt::jtPropMeasurementUnits);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units->toString().str(), "Millimeters");

  OrbPartNode* part = nullptr;
  walk(p.get(), [&](const JtNode* n) {
    if (part == nullptr && n->isA(OrbPartNode::classTypeID())) part = const_cast<OrbPartNode*>(static_cast<const OrbPartNode*>(n));
  });
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(nameOf(part), "example_block_750.part;1;750:");
  const int before = part->numProperties();
  JtStringPropAtom nameKey(JtString("Name::"));
  EXPECT_EQ(part->getPropValue(&nameKey), nullptr) << "metadata is merged on request only";
  EXPECT_TRUE(part->ensureMetaData());
  EXPECT_GT(part->numProperties(), before);
  EXPECT_TRUE(part->ensureMetaData());
  const int merged = part->numProperties();
  EXPECT_TRUE(part->ensureMetaData());
  EXPECT_EQ(part->numProperties(), merged) << "a second merge adds nothing";

  // Late-loaded values: the XT B-rep of the part is there, as its segment id.
  JtStringPropAtom xtKey(JtString("JT_LLPROP_XTBREP"));
  JtPropAtom* xt = part->getPropValue(&xtKey);
  ASSERT_NE(xt, nullptr);
  EXPECT_EQ(xt->toString().str().size(), 36u);
  EXPECT_TRUE(part->haveXTBrep());
  EXPECT_FALSE(part->haveBrep());
  EXPECT_FALSE(part->haveWFRep());
}

// Precise geometry kept as raw bytes: the assembly's part files carry JT B-reps.
TEST(JtBridgeSamples, PreciseGeometryPresence) {
  BRIDGE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    bool brep, xt;
  };
  const Case cases[] = {{"fishing_reel/body.jt", true, false},
                        {"opening_protection_plate1_jt8.0.jt", false, true},
                        {"butterflyvalve_v8.0.jt", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Jt::SharedPtr<JtPartition> p = openJt(samplesDir() + "/" + c.file);
    ASSERT_TRUE(p);
    int parts = 0, brep = 0, xt = 0;
    walk(p.get(), [&](const JtNode* n) {
      if (!n->isA(OrbPartNode::classTypeID())) return;
      const auto* part = static_cast<const OrbPartNode*>(n);
      ++parts;
      brep += part->haveBrep();
      xt += part->haveXTBrep();
      EXPECT_FALSE(part->haveWFRep());
      // A copy keeps it.
      Jt::SharedPtr<JtNode> copy = Jt::clone(n, false);
      EXPECT_EQ(static_cast<const OrbPartNode*>(copy.get())->haveBrep(), part->haveBrep());
    });
    ASSERT_GT(parts, 0);
    EXPECT_EQ(brep > 0, c.brep);
    EXPECT_EQ(xt > 0, c.xt);
  }
  // Built in memory: none.
  OrbPartNode built;
  EXPECT_FALSE(built.haveBrep());
}

// The JT B-reps of the assembly's parts read from their stored segments: one JT
// B-rep element each, the same bytes in a deep copy of the part.
TEST(JtBridgeSamples, BrepsReadFromTheirSegments) {
  BRIDGE_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = openJt(samplesDir() + "/fishing_reel.jt");
  ASSERT_TRUE(p);
  int parts = 0, breps = 0;
  walk(p.get(), [&](const JtNode* n) {
    if (!n->isA(OrbPartNode::classTypeID())) return;
    const auto* part = static_cast<const OrbPartNode*>(n);
    ++parts;
    if (!part->haveBrep()) return;
    SCOPED_TRACE(nameOf(n));
    EXPECT_EQ(part->brep(), nullptr);  // not read before it is asked for
    ASSERT_TRUE(part->ensureBrep());
    Jt::SharedPtr<JtBrep> b = JtBrep::partBrep(part);
    ASSERT_TRUE(b);
    const auto& e = b->elementBytes();
    ASSERT_GT(e.size(), 21u);
    uint32_t length = 0;
    std::memcpy(&length, e.data(), 4);
    EXPECT_EQ(length + 4u, e.size());  // one whole element
    const uint8_t brepType[4] = {0xc0, 0x70, 0x3a, 0x87};  // 873a70c0-..., little-endian
    EXPECT_EQ(std::memcmp(e.data() + 4, brepType, 4), 0);
    Jt::SharedPtr<JtNode> copy = Jt::clone(n, true);
    const JtBrep* copied = static_cast<const OrbPartNode*>(copy.get())->brep();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, b.get());
    EXPECT_EQ(copied->elementBytes(), e);
    ++breps;
  });
  EXPECT_GE(parts, 12);
  EXPECT_EQ(breps, 12);
}

// The same model in 8.x, 9.x and 10.x files: the same parts with the same names,
// boxes that agree within the files' quantisation, the same triangles where the
// files share a tessellation.
struct Tri {
  std::array<float, 9> c;
};

std::vector<Tri> worldTriangles(const JtNode* root) {
  std::vector<Tri> out;
  walk(root, [&](const JtNode* n) {
    if (!n->isA(JtShape::classTypeID())) return;
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    if (!m) return;
    for (int p = 0; p < m->numPrimitives(); ++p) {
      const int len = m->primitiveLength(p);
      const int* ix = m->primitiveIndices(p);
      for (int j = 0; j + 2 < len; ++j) {
        std::array<std::array<float, 3>, 3> v;
        for (int k = 0; k < 3; ++k) m->vertexRecordPool()->getRecord(ix[j + k], v[k].data());
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;  // degenerate
        std::sort(v.begin(), v.end());
        Tri t;
        for (int k = 0; k < 3; ++k)
          for (int a = 0; a < 3; ++a) t.c[k * 3 + a] = v[k][a];
        out.push_back(t);
      }
    }
  });
  std::sort(out.begin(), out.end(), [](const Tri& a, const Tri& b) {
    float ca = 0, cb = 0;  // order by a coarse key: the corner sum
    for (float x : a.c) ca += x;
    for (float x : b.c) cb += x;
    return ca < cb;
  });
  return out;
}

struct PartInfo {
  std::string name;
  JtBox3<float> box;
};

// Parts in name order, or (byName false) in the order of their boxes' corners.
std::vector<PartInfo> partsOf(const JtNode* root, bool byName) {
  std::vector<PartInfo> out;
  walk(root, [&](const JtNode* n) {
    if (!n->isA(OrbPartNode::classTypeID())) return;
    // The part's name sits on it or on the group above it.
    std::string name = nameOf(n);
    if (name.empty() && n->numParents() > 0) name = nameOf(n->parent(0));
    out.push_back({name, n->bBoxWC()});
  });
  std::sort(out.begin(), out.end(), [&](const PartInfo& a, const PartInfo& b) {
    if (byName) return a.name < b.name;
    for (int k = 0; k < 3; ++k)
      if (std::fabs(a.box.min[k] - b.box.min[k]) > 1e-3f) return a.box.min[k] < b.box.min[k];
    return false;
  });
  return out;
}

TEST(JtBridgeSamples, SameModelAcrossVersions) {
  BRIDGE_REQUIRE_SAMPLES();
  struct Family {
    std::vector<const char*> files;
    bool sameNames;  // the other families were written by different exporters
    std::vector<std::pair<int, int>> sameTessellation;  // indices into files
  };
  const Family families[] = {
      {{"butterflyvalve_v8.0.jt", "butterflyvalve_v9.5.jt", "butterflyvalve_v10.0.jt"}, true, {{1, 2}}},
      {{"example_block_jt8.1.jt", "example_block_jt9.5.jt", "example_block_jt10.3.jt"}, false, {{0, 1}, {0, 2}}},
      {{"opening_protection_plate1_jt8.0.jt", "opening_protection_plate1_jt9.5.jt"}, false, {}},
  };
  for (const Family& f : families) {
    std::vector<Jt::SharedPtr<JtPartition>> files;
    for (const char* name : f.files) {
      files.push_back(openJt(samplesDir() + "/" + name));
      ASSERT_TRUE(files.back()) << name;
    }
    const std::vector<PartInfo> ref = partsOf(files[0].get(), f.sameNames);
    ASSERT_FALSE(ref.empty());
    for (size_t i = 1; i < files.size(); ++i) {
      SCOPED_TRACE(f.files[i]);
      const std::vector<PartInfo> other = partsOf(files[i].get(), f.sameNames);
      ASSERT_EQ(other.size(), ref.size());
      for (size_t k = 0; k < ref.size(); ++k) {
        if (f.sameNames) {
          EXPECT_EQ(other[k].name, ref[k].name);
        }
        // Quantised coordinates: within a thousandth of the part's size.
        const float tol = 1e-3f * std::max(1e-6f, (ref[k].box.max - ref[k].box.min).length());
        for (int a = 0; a < 3; ++a) {
          EXPECT_NEAR(other[k].box.min[a], ref[k].box.min[a], tol) << ref[k].name;
          EXPECT_NEAR(other[k].box.max[a], ref[k].box.max[a], tol) << ref[k].name;
        }
      }
    }
    for (const auto& pair : f.sameTessellation) {
      SCOPED_TRACE(std::string(f.files[pair.first]) + " / " + f.files[pair.second]);
      const std::vector<Tri> a = worldTriangles(files[pair.first].get());
      const std::vector<Tri> b = worldTriangles(files[pair.second].get());
      ASSERT_EQ(a.size(), b.size());
      ASSERT_FALSE(a.empty());
      // Every triangle of one file has a match in the other, within quantisation.
      const JtBox3<float> box = files[pair.first]->bBox();
      const float tol = 1e-3f * (box.max - box.min).length();
      size_t unmatched = 0;
      std::vector<bool> used(b.size(), false);
      for (const Tri& t : a) {
        bool found = false;
        for (size_t j = 0; j < b.size() && !found; ++j) {
          if (used[j]) continue;
          bool eq = true;
          for (int k = 0; k < 9 && eq; ++k) eq = std::fabs(t.c[k] - b[j].c[k]) <= tol;
          if (eq) used[j] = found = true;
        }
        if (!found) ++unmatched;
      }
      EXPECT_EQ(unmatched, 0u);
    }
  }
}

}  // namespace
