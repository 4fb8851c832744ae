// Writer: round trips of the samples in their own generation (opaque segments byte
// for byte), in the other generations and in big-endian order, the atomic write, and
// a hand-built file with an encoded shape LOD.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "JtTestUtil.h"

namespace {

using namespace jtfile;
using jtfile_test::samplesDir;

const char* const kFiles[] = {
    "fan_v9.0.jt", "butterflyvalve_v10.0.jt", "butterflyvalve_v8.0.jt", "butterflyvalve_v9.5.jt",
    "fishing_reel.jt", "fishing_reel/body.jt", "fishing_reel/handle.jt", "conrod.jt",
    "example_block_jt10.3.jt", "example_block_jt8.1.jt", "example_block_jt9.5.jt",
    "opening_protection_plate1_jt8.0.jt", "opening_protection_plate1_jt9.5.jt"};

void expectBoxEq(const BBox& a, const BBox& b) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.min[i], b.min[i]);
    EXPECT_EQ(a.max[i], b.max[i]);
  }
}

// Compares what survives any generation; `sameGen` adds the generation-specific fields.
void expectSameModel(const FileModel& a, const FileModel& b, bool sameGen) {
  EXPECT_EQ(a.rootId, b.rootId);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    const Node& x = a.nodes[i];
    const Node* yp = b.node(x.id);
    ASSERT_NE(yp, nullptr) << "node " << x.id;
    const Node& y = *yp;
    SCOPED_TRACE("node " + std::to_string(x.id));
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.attributes, y.attributes);
    EXPECT_EQ(x.children, y.children);
    EXPECT_EQ(x.parents, y.parents);
    EXPECT_EQ(x.instancedId, y.instancedId);
    if (x.kind == NodeKind::Partition) {
      EXPECT_EQ(x.partition.flags, y.partition.flags);
      EXPECT_EQ(x.partition.fileName, y.partition.fileName);
      expectBoxEq(x.partition.box, y.partition.box);
      EXPECT_EQ(x.partition.area, y.partition.area);
      EXPECT_EQ(x.partition.polygonCount.max, y.partition.polygonCount.max);
      if (sameGen) {
        EXPECT_EQ(x.partition.hasUntransformedBox, y.partition.hasUntransformedBox);
      }
    }
    if (x.kind == NodeKind::Part) {
      EXPECT_EQ(x.partReserved, y.partReserved);
    }
    if (x.kind == NodeKind::RangeLod) {
      EXPECT_EQ(x.lod.rangeLimits, y.lod.rangeLimits);
      if (sameGen) {
        EXPECT_EQ(x.lod.reservedFloats, y.lod.reservedFloats);
      }
    }
    if (isShapeKind(x.kind)) {
      expectBoxEq(x.shape.box, y.shape.box);
      EXPECT_EQ(x.shape.area, y.shape.area);
      EXPECT_EQ(x.shape.vertexCount.max, y.shape.vertexCount.max);
      EXPECT_EQ(x.shape.polygonCount.min, y.shape.polygonCount.min);
      EXPECT_EQ(x.shape.polygonCount.max, y.shape.polygonCount.max);
      EXPECT_EQ(x.shape.compressionLevel, y.shape.compressionLevel);
      EXPECT_EQ(x.shape.normalBinding != 0, y.shape.normalBinding != 0);
      if (sameGen) {
        EXPECT_EQ(x.shape.vertexBindings, y.shape.vertexBindings);
        EXPECT_EQ(0, std::memcmp(x.shape.quantization, y.shape.quantization, 4));
      }
      ASSERT_EQ(x.shapeLods.size(), y.shapeLods.size());
      for (size_t k = 0; k < x.shapeLods.size(); ++k) EXPECT_EQ(x.shapeLods[k].segmentId, y.shapeLods[k].segmentId);
    }
    EXPECT_EQ(x.metadataLink.segmentId, y.metadataLink.segmentId);
    EXPECT_EQ(x.xtBrepLink.segmentId, y.xtBrepLink.segmentId);
    EXPECT_EQ(x.brepLink.segmentId, y.brepLink.segmentId);
    if (sameGen) {
      EXPECT_EQ(x.extra, y.extra);
    }
  }
  ASSERT_EQ(a.attributes.size(), b.attributes.size());
  for (const Attribute& x : a.attributes) {
    const Attribute* yp = b.attribute(x.id);
    ASSERT_NE(yp, nullptr) << "attribute " << x.id;
    const Attribute& y = *yp;
    SCOPED_TRACE("attribute " + std::to_string(x.id));
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.stateFlags, y.stateFlags);
    EXPECT_EQ(x.inhibitFlags, y.inhibitFlags);
    if (x.kind == AttributeKind::Material) {
      const MaterialData &p = x.material, &q = y.material;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.ambient[k], q.ambient[k]);
        EXPECT_EQ(p.diffuse[k], q.diffuse[k]);
        EXPECT_EQ(p.specular[k], q.specular[k]);
        EXPECT_EQ(p.emission[k], q.emission[k]);
      }
      EXPECT_EQ(p.shininess, q.shininess);
      EXPECT_EQ(p.dataFlags & 0xFFF0, q.dataFlags & 0xFFF0);
      if (sameGen) {
        EXPECT_EQ(p.dataFlags, q.dataFlags);
      }
    }
    if (x.kind == AttributeKind::Transform) {
      EXPECT_EQ(x.transform.storedMask, y.transform.storedMask);
      for (int k = 0; k < 16; ++k) EXPECT_EQ(x.transform.m[k], y.transform.m[k]);
    }
  }
  // Atoms: the same values; property tables: the same pairs, minus dangling ones.
  for (const PropertyAtom& x : a.atoms) {
    const PropertyAtom* yp = b.atom(x.id);
    ASSERT_NE(yp, nullptr) << "atom " << x.id;
    const PropertyAtom& y = *yp;
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.stateFlags, y.stateFlags);
    EXPECT_EQ(x.str, y.str);
    EXPECT_EQ(x.i, y.i);
    EXPECT_EQ(x.f, y.f);
    EXPECT_EQ(x.date.year, y.date.year);
    EXPECT_EQ(x.date.second, y.date.second);
    EXPECT_EQ(x.late.segmentId, y.late.segmentId);
    EXPECT_EQ(x.late.segmentType, y.late.segmentType);
    if (sameGen) {
      EXPECT_EQ(x.date.hasUtcOffset, y.date.hasUtcOffset);
    }
  }
  EXPECT_EQ(a.atoms.size(), b.atoms.size());
  for (const PropertyTable& t : a.propertyTables) {
    std::vector<std::pair<int32_t, int32_t>> expected, got;
    for (const PropertyPair& p : t.pairs)
      if (a.atom(p.keyAtom) && a.atom(p.valueAtom)) expected.emplace_back(p.keyAtom, p.valueAtom);
    if (const PropertyTable* u = b.properties(t.objectId))
      for (const PropertyPair& p : u->pairs) got.emplace_back(p.keyAtom, p.valueAtom);
    EXPECT_EQ(expected, got) << "properties of " << t.objectId;
  }
  // Metadata key/values per node.
  for (const Node& x : a.nodes) {
    const auto* ma = a.metadataOf(x.id);
    const auto* mb = b.metadataOf(x.id);
    ASSERT_EQ(ma == nullptr, mb == nullptr) << "metadata of " << x.id;
    if (!ma) continue;
    ASSERT_EQ(ma->size(), mb->size());
    for (size_t k = 0; k < ma->size(); ++k) {
      EXPECT_EQ((*ma)[k].key, (*mb)[k].key);
      EXPECT_EQ((*ma)[k].type, (*mb)[k].type);
      EXPECT_EQ((*ma)[k].str, (*mb)[k].str);
      EXPECT_EQ((*ma)[k].i, (*mb)[k].i);
    }
  }
}

// The model with only the segments that every generation and byte order can hold.
FileModel withoutOpaqueSegments(const FileModel& m) {
  FileModel out = m;
  out.segments.clear();
  for (const Segment& s : m.segments)
    if (s.type != seg::kLsg && s.hasMetadata && s.metadataComplete) out.segments.push_back(s);
  out.resolveLinks();
  return out;
}

TEST(JtFileWriter, RoundTripInTheSourceGeneration) {
  JT_REQUIRE_SAMPLES();
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    FileModel src;
    ASSERT_TRUE(readFilePath(samplesDir() + "/" + file, src));
    WriteOptions opt;
    opt.format = chooseWriteFormat(src);
    EXPECT_EQ(opt.format.major, src.header.major);
    std::vector<uint8_t> bytes;
    ErrorInfo err;
    ASSERT_TRUE(writeFile(src, opt, bytes, &err)) << errorName(err.code) << ": " << err.message;
    FileModel back;
    ASSERT_TRUE(readFile(bytes.data(), bytes.size(), back, &err)) << errorName(err.code) << ": " << err.message;
    expectSameModel(src, back, true);
    // Every segment but the LSG comes back byte for byte, in the same order.
    std::vector<const Segment*> a, b;
    for (const Segment& s : src.segments)
      if (s.type != seg::kLsg) a.push_back(&s);
    for (const Segment& s : back.segments)
      if (s.type != seg::kLsg) b.push_back(&s);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]->id, b[i]->id);
      EXPECT_EQ(a[i]->type, b[i]->type);
      EXPECT_TRUE(a[i]->data == b[i]->data) << "segment " << a[i]->id.toString();
    }
    // Writing what was read back gives the same bytes again.
    std::vector<uint8_t> again;
    ASSERT_TRUE(writeFile(back, opt, again));
    EXPECT_TRUE(again == bytes);
  }
}

TEST(JtFileWriter, LsgAndMetadataInEveryGenerationAndByteOrder) {
  JT_REQUIRE_SAMPLES();
  const FormatInfo targets[] = {{8, 1, false}, {9, 5, false}, {10, 0, false}, {8, 1, true}, {9, 5, true}, {10, 0, true}};
  for (const char* file : kFiles) {
    FileModel src;
    ASSERT_TRUE(readFilePath(samplesDir() + "/" + file, src));
    const FileModel stripped = withoutOpaqueSegments(src);
    for (const FormatInfo& f : targets) {
      SCOPED_TRACE(std::string(file) + " as " + std::to_string(f.major) + "." + std::to_string(f.minor) +
                   (f.bigEndian ? " BE" : " LE"));
      WriteOptions opt;
      opt.format = f;
      std::vector<uint8_t> bytes;
      ErrorInfo err;
      ASSERT_TRUE(writeFile(stripped, opt, bytes, &err)) << errorName(err.code) << ": " << err.message;
      FileModel back;
      ASSERT_TRUE(readFile(bytes.data(), bytes.size(), back, &err)) << errorName(err.code) << ": " << err.message;
      EXPECT_EQ(back.header.major, f.major);
      EXPECT_EQ(back.header.bigEndian, f.bigEndian);
      const bool sameGen = (f.major == 8 ? 8 : f.major) == (src.header.major);
      expectSameModel(stripped, back, sameGen && !f.bigEndian);
      for (const Segment& s : back.segments) EXPECT_TRUE(s.type == seg::kLsg || s.metadataComplete);
    }
  }
}

TEST(JtFileWriter, RefusesOpaqueSegmentsOfAnotherGeneration) {
  JT_REQUIRE_SAMPLES();
  FileModel src;
  ASSERT_TRUE(readFilePath(samplesDir() + "/example_block_jt9.5.jt", src));
  EXPECT_EQ(chooseWriteFormat(src).major, 9);
  struct Case {
    FormatInfo format;
    Error expected;
  } cases[] = {{{8, 1, false}, Error::IncompatibleSegment},
               {{9, 5, true}, Error::IncompatibleSegment},
               {{7, 0, false}, Error::UnsupportedVersion},
               {{9, 5, false}, Error::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.major) + (c.format.bigEndian ? " BE" : " LE"));
    WriteOptions opt;
    opt.format = c.format;
    std::vector<uint8_t> bytes;
    ErrorInfo err;
    EXPECT_EQ(writeFile(src, opt, bytes, &err), c.expected == Error::None);
    EXPECT_EQ(err.code, c.expected) << err.message;
  }
  // A model whose graph is broken is refused, not written.
  FileModel bad = src;
  bad.rootId = 12345;
  std::vector<uint8_t> bytes;
  ErrorInfo err;
  EXPECT_FALSE(writeFile(bad, WriteOptions{chooseWriteFormat(src), "t"}, bytes, &err));
  EXPECT_EQ(err.code, Error::BadModel);
  bad = src;
  bad.atoms.push_back(bad.atoms.front());  // duplicate object id
  EXPECT_FALSE(writeFile(bad, WriteOptions{chooseWriteFormat(src), "t"}, bytes, &err));
  EXPECT_EQ(err.code, Error::BadModel);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jtfile_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(TempDir, AtomicWriteOverItsOwnSource) {
  JT_REQUIRE_SAMPLES();
  std::vector<uint8_t> original;
  ASSERT_TRUE(jtfile_test::readBytes(samplesDir() + "/example_block_jt8.1.jt", original));
  const std::string path = dir_ + "/block.jt";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  }
  FileModel src;
  ASSERT_TRUE(readFilePath(path, src));
  ErrorInfo err;
  ASSERT_TRUE(writeFileAtomic(src, WriteOptions{chooseWriteFormat(src), "t"}, path, &err)) << err.message;
  FileModel back;
  ASSERT_TRUE(readFilePath(path, back, &err)) << err.message;
  expectSameModel(src, back, true);
  // No temporary file is left behind.
  const std::string listing = dir_ + "/listing.txt";
  std::system(("ls -A '" + dir_ + "' > '" + listing + "'").c_str());
  std::ifstream l(listing);
  std::string line, all;
  while (std::getline(l, line)) all += line + ";";
  EXPECT_EQ(all, "block.jt;listing.txt;");
  // A folder that does not exist fails cleanly.
  EXPECT_FALSE(writeFileAtomic(src, WriteOptions{chooseWriteFormat(src), "t"}, dir_ + "/no/such/x.jt", &err));
  EXPECT_EQ(err.code, Error::Io);
}

// Triangles of a strip shape as position triples (strip winding alternates).
std::vector<std::vector<float>> triangles(const DecodedShape& s) {
  std::vector<std::vector<float>> out;
  for (size_t p = 0; p + 1 < s.primStarts.size(); ++p) {
    for (uint32_t k = s.primStarts[p]; k + 2 < s.primStarts[p + 1]; ++k) {
      const bool odd = ((k - s.primStarts[p]) & 1) != 0;
      const uint32_t c[3] = {s.indices[k], s.indices[odd ? k + 2 : k + 1], s.indices[odd ? k + 1 : k + 2]};
      std::vector<float> t;
      for (uint32_t v : c) t.insert(t.end(), s.positions.begin() + 3 * v, s.positions.begin() + 3 * v + 3);
      out.push_back(t);
    }
  }
  return out;
}

// A file built by hand: partition -> part -> range LOD -> group -> tri-strip shape with a
// material, a transform on an instance, and an encoded shape LOD; each generation.
TEST(JtFileWriter, HandBuiltFileWithEncodedShape) {
  DecodedShape cube;
  const float p[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  cube.positions.assign(p, p + 12);
  const float nz[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  cube.normals.assign(nz, nz + 12);
  cube.indices = {0, 1, 2, 3};
  cube.primStarts = {0, 4};
  for (int major : {8, 9, 10}) {
    SCOPED_TRACE(major);
    const FormatInfo fmt{major, major == 8 ? 1 : (major == 9 ? 5 : 0), false};
    const std::vector<uint8_t> element = encodeShapeLODElement(cube, fmt);
    ASSERT_FALSE(element.empty());
    FileModel m;
    const Guid lodId = Guid::generate();
    m.segments.push_back(makeElementSegment(lodId, seg::kShapeLod0, element, fmt));
    auto addNode = [&](NodeKind k, int32_t id, std::vector<int32_t> children) {
      Node n;
      n.kind = k;
      n.id = id;
      n.children = std::move(children);
      m.nodes.push_back(n);
      return &m.nodes.back();
    };
    addNode(NodeKind::Partition, 1, {2})->partition.fileName = "hand.jt";
    addNode(NodeKind::Instance, 2, {3})->attributes = {20};
    addNode(NodeKind::Part, 3, {4});
    addNode(NodeKind::RangeLod, 4, {5});
    addNode(NodeKind::Group, 5, {6});
    Node* shape = addNode(NodeKind::TriStripSet, 6, {});
    shape->attributes = {21};
    shape->shape.box.max[0] = shape->shape.box.max[1] = 1;
    shape->shape.polygonCount = {2, 2};
    shape->shape.normalBinding = 1;
    shape->shape.vertexBindings = 0xA;
    Attribute xf;
    xf.kind = AttributeKind::Transform;
    xf.id = 20;
    xf.transform.storedMask = 0x000E;  // translation only
    xf.transform.m[12] = 10;
    xf.transform.m[13] = -2.5;
    xf.transform.m[14] = 1e-9;
    m.attributes.push_back(xf);
    Attribute mat;
    mat.kind = AttributeKind::Material;
    mat.id = 21;
    mat.material.diffuse[0] = 0.25f;
    m.attributes.push_back(mat);
    auto addAtom = [&](int32_t id, AtomKind k, const std::string& s) {
      PropertyAtom a;
      a.id = id;
      a.kind = k;
      a.str = s;
      m.atoms.push_back(a);
      return &m.atoms.back();
    };
    addAtom(30, AtomKind::String, keys::kName);
    addAtom(31, AtomKind::String, "h\xC3\xA4nd \xF0\x9F\x94\xA7");  // non-ASCII, outside the BMP
    addAtom(32, AtomKind::String, keys::kShapeImpl);
    PropertyAtom* ll = addAtom(33, AtomKind::LateLoaded, "");
    ll->late.segmentId = lodId;
    ll->late.segmentType = seg::kShapeLod0;
    m.propertyTables.push_back({1, {{30, 31}}});
    m.propertyTables.push_back({6, {{32, 33}}});
    m.rootId = 1;
    m.resolveLinks();

    std::vector<uint8_t> bytes;
    ErrorInfo err;
    ASSERT_TRUE(writeFile(m, WriteOptions{fmt, "test"}, bytes, &err)) << err.message;
    FileModel back;
    ASSERT_TRUE(readFile(bytes.data(), bytes.size(), back, &err)) << err.message;
    EXPECT_EQ(back.header.versionText.rfind("Version " + std::to_string(major), 0), 0u);
    expectSameModel(m, back, false);
    EXPECT_EQ(back.propertyString(1, keys::kName), "h\xC3\xA4nd \xF0\x9F\x94\xA7");
    EXPECT_EQ(back.node(2)->instancedId, 3);
    const Node* s = back.node(6);
    ASSERT_EQ(s->shapeLods.size(), 1u);
    ElementSpan span;
    ASSERT_TRUE(back.shapeLodElement(s->shapeLods[0].segment, span, &err)) << err.message;
    DecodedShape decoded;
    ASSERT_EQ(decodeShapeLODElement(span.data, span.size, span.format, decoded), DecodeStatus::Ok);
    EXPECT_EQ(triangles(decoded), triangles(cube));
  }
}

}  // namespace

namespace {

// An element the reader could not interpret keeps its bytes in a rewrite of its own
// format; in any other format it is left out, and so are the references to it.
TEST(JtFileWriter, UnknownElementsOnlyInTheirOwnFormat) {
  FileModel m;
  Node root;
  root.kind = NodeKind::Partition;
  root.id = 1;
  root.children = {2, 3};
  root.attributes = {4};
  Node group;
  group.kind = NodeKind::Group;
  group.id = 2;
  Node unknown;
  unknown.kind = NodeKind::Unknown;
  unknown.id = 3;
  unknown.typeId = Guid::fromString("01234567-89ab-cdef-0123-456789abcdef");
  unknown.baseType = 1;
  unknown.extra = {1, 2, 3, 4, 5};
  unknown.sourceMajor = 9;
  Attribute style;
  style.kind = AttributeKind::Unknown;
  style.id = 4;
  style.typeId = Guid::fromString("10dd1014-2ac8-11d1-9b6b-0080c7bb5997");
  style.extra = {0, 1, 8, 0, 0, 0, 0, 9, 9};
  style.sourceMajor = 9;
  m.nodes = {root, group, unknown};
  m.attributes = {style};
  m.rootId = 1;
  m.resolveLinks();
  struct Case {
    FormatInfo format;
    bool kept;
  } cases[] = {{{9, 5, false}, true}, {{8, 1, false}, false}, {{9, 5, true}, false}, {{10, 0, false}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.major) + (c.format.bigEndian ? " BE" : " LE"));
    std::vector<uint8_t> bytes;
    ErrorInfo err;
    ASSERT_TRUE(writeFile(m, WriteOptions{c.format, "t"}, bytes, &err)) << err.message;
    FileModel back;
    ASSERT_TRUE(readFile(bytes.data(), bytes.size(), back, &err)) << err.message;
    const Node* r = back.node(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->children, c.kept ? std::vector<int32_t>({2, 3}) : std::vector<int32_t>({2}));
    EXPECT_EQ(r->attributes, c.kept ? std::vector<int32_t>({4}) : std::vector<int32_t>());
    ASSERT_EQ(back.node(3) != nullptr, c.kept);
    if (c.kept) {
      EXPECT_EQ(back.node(3)->kind, NodeKind::Unknown);
      EXPECT_EQ(back.node(3)->extra, unknown.extra);
      ASSERT_NE(back.attribute(4), nullptr);
      EXPECT_EQ(back.attribute(4)->extra, style.extra);
    }
  }
}

}  // namespace
