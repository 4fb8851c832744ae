// Every shape LOD element of the sample files decodes, and each file's triangle total
// matches what an independent decoder found.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shape_test_support.h"

namespace {

using jtfile::DecodeStatus;
using jtfile_test::loadShapeElements;

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

struct SampleCase {
  const char* file;
  int lods;
  size_t triangles;
  bool hashed;  // 9.x/10.x: every element carries hashes
};

const SampleCase kSamples[] = {
    {"fan_v9.0.jt", 12, 18288, true},
    {"butterflyvalve_v10.0.jt", 9, 9499, true},
    {"butterflyvalve_v8.0.jt", 9, 11371, false},
    {"butterflyvalve_v9.5.jt", 9, 9499, true},
    {"fishing_reel.jt", 0, 0, false},
    {"fishing_reel/bail_wire2.jt", 1, 880, false},
    {"fishing_reel/body.jt", 2, 1711, false},
    {"fishing_reel/button.jt", 1, 286, false},
    {"fishing_reel/drag_knob.jt", 2, 494, false},
    {"fishing_reel/handle.jt", 2, 106, false},
    {"fishing_reel/handle1_2.jt", 1, 502, false},
    {"fishing_reel/handle_2.jt", 1, 1540, false},
    {"fishing_reel/part1.jt", 2, 330, false},
    {"fishing_reel/part4.jt", 1, 1150, false},
    {"fishing_reel/part5.jt", 1, 392, false},
    {"fishing_reel/rotor.jt", 1, 1340, false},
    {"fishing_reel/spool.jt", 2, 1178, false},
    {"conrod.jt", 9, 17943, false},
    {"example_block_jt10.3.jt", 3, 36, true},
    {"example_block_jt8.1.jt", 3, 36, false},
    {"example_block_jt9.5.jt", 3, 36, true},
    {"opening_protection_plate1_jt8.0.jt", 8, 1137, false},
    {"opening_protection_plate1_jt9.5.jt", 6, 922, true},
};

TEST(ShapeSamples, EveryLODDecodesWithTheKnownTriangleTotal) {
  const std::string dir = jtfile_test::samplesDir();
  if (dir.empty() || !exists(dir)) GTEST_SKIP() << "sample folder not found: " << dir;
  for (const SampleCase& sc : kSamples) {
    SCOPED_TRACE(sc.file);
    const auto shapes = loadShapeElements(dir + "/" + sc.file);
    ASSERT_TRUE(shapes.ok);
    ASSERT_EQ(shapes.elements.size(), static_cast<size_t>(sc.lods));
    size_t tris = 0;
    for (size_t e = 0; e < shapes.elements.size(); ++e) {
      SCOPED_TRACE("element " + std::to_string(e));
      const auto& el = shapes.elements[e].element;
      jtfile::DecodedShape s;
      jtfile::ShapeDecodeInfo info;
      const DecodeStatus st = jtfile::decodeShapeLODElement(el.data(), el.size(), shapes.format, s, &info);
      EXPECT_EQ(st, DecodeStatus::Ok);
      if (st != DecodeStatus::Ok) continue;
      const uint32_t nv = s.vertexCount();
      EXPECT_GT(nv, 0u);
      for (uint32_t i : s.indices) ASSERT_LT(i, nv);
      if (!s.normals.empty()) {
        EXPECT_EQ(s.normals.size(), s.positions.size());
      }
      if (sc.hashed) {
        EXPECT_GE(info.hashesChecked, 3);
      }
      tris += jtfile_test::triangles(s).size() / 3;
    }
    EXPECT_EQ(tris, sc.triangles);
  }
}

}  // namespace
