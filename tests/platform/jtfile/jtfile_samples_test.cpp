// Every sample file reads, with the element and segment counts an independent decoder
// found on them.
#include <gtest/gtest.h>

#include <set>

#include "JtTestUtil.h"

namespace {

using namespace jtfile;
using jtfile_test::samplesDir;

struct SampleCase {
  const char* file;
  int major, minor;
  const char* segmentTypes;  // count x type, ascending type
  size_t graphElements;
  size_t atoms;
  size_t shapesWithLod;      // shape nodes whose JT_LLPROP_SHAPEIMPL resolves
};

const SampleCase kSamples[] = {
    {"fan_v9.0.jt", 9, 0, "1x1,2x3,4x4,12x6,2x17", 31, 104, 12},
    {"butterflyvalve_v10.0.jt", 10, 0, "1x1,21x4,9x7,1x31", 88, 271, 9},
    {"butterflyvalve_v8.0.jt", 8, 0, "1x1,9x4,9x7", 86, 227, 9},
    {"butterflyvalve_v9.5.jt", 9, 5, "1x1,9x3,21x4,9x7,1x31", 88, 281, 9},
    {"fishing_reel.jt", 8, 0, "1x1,8x4", 56, 53, 0},
    {"fishing_reel/bail_wire2.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/body.jt", 8, 0, "1x1,1x2,2x4,2x7", 8, 31, 2},
    {"fishing_reel/button.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/drag_knob.jt", 8, 0, "1x1,1x2,2x4,2x7", 8, 31, 2},
    {"fishing_reel/handle.jt", 8, 0, "1x1,1x2,2x4,2x7", 8, 31, 2},
    {"fishing_reel/handle1_2.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/handle_2.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/part1.jt", 8, 0, "1x1,1x2,2x4,2x7", 8, 31, 2},
    {"fishing_reel/part4.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/part5.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/rotor.jt", 8, 0, "1x1,1x2,2x4,1x7", 6, 28, 1},
    {"fishing_reel/spool.jt", 8, 0, "1x1,1x2,2x4,2x7", 8, 31, 2},
    {"conrod.jt", 8, 0, "1x1,8x3,9x7", 125, 303, 9},
    {"example_block_jt10.3.jt", 10, 3, "1x1,1x3,2x4,1x7,1x8,1x9,1x17,1x31", 14, 67, 3},
    {"example_block_jt8.1.jt", 8, 1, "1x1,1x3,2x4,1x7,1x8,1x9", 13, 41, 3},
    {"example_block_jt9.5.jt", 9, 5, "1x1,1x3,2x4,3x6,1x17", 11, 47, 3},
    {"opening_protection_plate1_jt8.0.jt", 8, 0, "1x1,5x4,2x7,2x8,2x9,2x10,2x17", 39, 73, 8},
    {"opening_protection_plate1_jt9.5.jt", 9, 5, "1x1,2x3,4x4,6x6,2x17", 25, 87, 6},
};

TEST(JtFileSamples, ReadWithExpectedCounts) {
  JT_REQUIRE_SAMPLES();
  for (const SampleCase& c : kSamples) {
    SCOPED_TRACE(c.file);
    FileModel m;
    ErrorInfo err;
    ASSERT_TRUE(readFilePath(samplesDir() + "/" + c.file, m, &err)) << errorName(err.code) << ": " << err.message;
    EXPECT_EQ(m.header.major, c.major);
    EXPECT_EQ(m.header.minor, c.minor);
    EXPECT_FALSE(m.header.bigEndian);
    EXPECT_EQ(jtfile_test::segmentTypeSummary(m), c.segmentTypes);
    EXPECT_EQ(jtfile_test::graphElementCount(m), c.graphElements);
    EXPECT_EQ(m.atoms.size(), c.atoms);

    // Everything decodes as a known kind; no element fell back to raw bytes.
    for (const Node& n : m.nodes) EXPECT_NE(n.kind, NodeKind::Unknown) << "node " << n.id;
    for (const PropertyAtom& a : m.atoms) EXPECT_NE(a.kind, AtomKind::Unknown) << "atom " << a.id;
    EXPECT_TRUE(m.otherElements.empty());

    // Root partition first; every segment inside the file.
    ASSERT_NE(m.node(m.rootId), nullptr);
    EXPECT_EQ(m.node(m.rootId)->kind, NodeKind::Partition);
    for (const Segment& s : m.segments) EXPECT_EQ(s.status, SegmentStatus::Ok) << s.id.toString();
    ASSERT_GE(m.lsgSegment, 0);
    EXPECT_EQ(m.segments[static_cast<size_t>(m.lsgSegment)].id, m.header.lsgSegmentId);

    // Each shape LOD link resolves to a shape segment whose first element frames.
    size_t shapesWithLod = 0;
    std::set<int> lodSegments;
    for (const Node& n : m.nodes) {
      if (!isShapeKind(n.kind)) continue;
      bool any = false;
      for (const LateLink& l : n.shapeLods) {
        if (l.segment < 0) continue;
        any = true;
        lodSegments.insert(l.segment);
        const Segment& s = m.segments[static_cast<size_t>(l.segment)];
        EXPECT_TRUE(seg::isShape(s.type));
        EXPECT_EQ(l.declaredType, s.type);
        ElementSpan span;
        ErrorInfo e;
        ASSERT_TRUE(m.shapeLodElement(l.segment, span, &e)) << e.message;
        EXPECT_GT(span.size, span.bodyOffset);
        EXPECT_EQ(span.format.major, c.major);
      }
      if (any) ++shapesWithLod;
    }
    EXPECT_EQ(shapesWithLod, c.shapesWithLod);

    // Metadata segments decode completely; B-rep presence follows the late-loaded keys.
    for (const Segment& s : m.segments) {
      if (s.type != seg::kMetaData || !s.hasMetadata) continue;
      EXPECT_TRUE(s.metadataComplete) << s.id.toString();
    }
    // Every compressed segment inflates.
    for (size_t i = 0; i < m.segments.size(); ++i) {
      std::vector<uint8_t> payload;
      ErrorInfo e;
      EXPECT_TRUE(m.segmentPayload(static_cast<int>(i), payload, &e)) << i << ": " << e.message;
      EXPECT_FALSE(payload.empty());
    }
  }
}

TEST(JtFileSamples, FishingReelNestsTwelvePartitions) {
  JT_REQUIRE_SAMPLES();
  FileModel m;
  ASSERT_TRUE(readFilePath(samplesDir() + "/fishing_reel.jt", m));
  const std::vector<int32_t> nested = m.nestedPartitions();
  ASSERT_EQ(nested.size(), 12u);
  std::set<std::string> names;
  for (int32_t id : nested) {
    const Node* n = m.node(id);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->children.empty());
    EXPECT_EQ(n->partition.fileName.rfind("./fishing_reel/", 0), 0u) << n->partition.fileName;
    names.insert(n->partition.fileName);
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(names.count("./fishing_reel/Part1.jt"), 1u);
}

TEST(JtFileSamples, NamesPropertiesAndMetadata) {
  JT_REQUIRE_SAMPLES();
  FileModel m;
  ASSERT_TRUE(readFilePath(samplesDir() + "/example_block_jt9.5.jt", m));
  EXPECT_EQ(m.propertyString(m.rootId, keys::kName), "example_block_nx8.5.asm;1;16777215:");
  const Node* part = m.node(2);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->kind, NodeKind::Part);
  EXPECT_EQ(m.propertyString(2, keys::kUnits), "Millimeters");
  EXPECT_TRUE(part->haveXTBrep());
  EXPECT_FALSE(part->haveBrep());
  const PropertyAtom* cov = m.property(2, "BSphereCoverageFractionMax");
  ASSERT_NE(cov, nullptr);
  EXPECT_EQ(cov->kind, AtomKind::Float);
  EXPECT_NEAR(cov->f, 0.680998, 1e-6);
  const std::vector<MetaProperty>* meta = m.metadataOf(2);
  ASSERT_NE(meta, nullptr);
  EXPECT_FALSE(meta->empty());
  // The meta data node reaches its segment too, and carries PMI.
  EXPECT_NE(m.metadataOf(1), nullptr);
  EXPECT_TRUE(m.node(1)->havePmi());
  // Shapes hang under the range LOD levels, with a material attribute.
  const Node* shape = m.node(7);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, NodeKind::TriStripSet);
  ASSERT_EQ(shape->attributes.size(), 1u);
  const Attribute* mat = m.attribute(shape->attributes[0]);
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->kind, AttributeKind::Material);
  ASSERT_EQ(shape->parents.size(), 1u);
  EXPECT_EQ(shape->parents[0], 4);
  EXPECT_LE(shape->shape.box.min[0], shape->shape.box.max[0]);
}

TEST(JtFileSamples, InstancesFoldOntoSharedNodes) {
  JT_REQUIRE_SAMPLES();
  FileModel m;
  ASSERT_TRUE(readFilePath(samplesDir() + "/conrod.jt", m));
  size_t instances = 0, transforms = 0;
  for (const Node& n : m.nodes) {
    if (n.kind != NodeKind::Instance) continue;
    ++instances;
    ASSERT_EQ(n.children.size(), 1u);
    const Node* target = m.node(n.instancedId);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->kind, NodeKind::Instance);
    for (int32_t a : n.attributes) {
      const Attribute* at = m.attribute(a);
      if (at && at->kind == AttributeKind::Transform) {
        ++transforms;
        EXPECT_NEAR(at->transform.m[15], 1.0, 1e-6);  // stored as F32 in this file
      }
    }
  }
  EXPECT_GT(instances, 0u);
  EXPECT_GT(transforms, 0u);
  // Some node is shared by several parents.
  bool shared = false;
  for (const Node& n : m.nodes) shared = shared || n.parents.size() > 1;
  EXPECT_TRUE(shared);
}

}  // namespace
