// Shape approximation arrays over the test scene builder's shapes: the strip walk
// and its rebuilt triangle list, primitive kinds, polyline segments, shapes without
// a mesh, vertex access and the triangle bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtrVec.h>
#include <pfs/MeshSeams.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;
using Prims = std::vector<std::vector<int>>;

// Primitives over vertices 0 .. (largest index), vertex v at (v, 2v, 3v + 0.5).
MeshSpec spec(const Prims& prims, bool withNormals = false) {
  MeshSpec m;
  m.prims = prims;
  int nv = 0;
  for (const auto& p : prims) {
    for (int i : p) nv = std::max(nv, i + 1);
  }
  for (int v = 0; v < nv; ++v) {
    m.xyz.insert(m.xyz.end(), {float(v), float(2 * v), float(3 * v) + 0.5f});
    if (withNormals) m.normals.insert(m.normals.end(), {0.0f, float(v % 2), float(1 - v % 2)});
  }
  return m;
}

std::vector<int> flatten(const Prims& prims) {
  std::vector<int> all;
  for (const auto& p : prims) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<float> flatten(const std::vector<LmVec3F>& v) {
  std::vector<float> all;
  for (const LmVec3F& p : v) all.insert(all.end(), {p[0], p[1], p[2]});
  return all;
}

// Outputs a call must leave alone.
struct Sentinels {
  int n = -77;
  std::vector<int> starts{-1}, indices{-2}, segments{-3};
  std::vector<LmVec3F> vertices{LmVec3F(9, 9, 9)}, normals{LmVec3F(8, 8, 8)};
  void expectUntouched(bool withN = true) const {
    if (withN) {
      EXPECT_EQ(n, -77);
    }
    EXPECT_EQ(starts, std::vector<int>{-1});
    EXPECT_EQ(indices, std::vector<int>{-2});
    EXPECT_EQ(segments, std::vector<int>{-3});
    ASSERT_EQ(vertices.size(), 1u);
    EXPECT_EQ(vertices[0][0], 9.0f);
    ASSERT_EQ(normals.size(), 1u);
    EXPECT_EQ(normals[0][0], 8.0f);
  }
};

class ShapeApproximationTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// ---------------------------------------------------------------- strip walk

struct StripCase {
  const char* name;
  Prims prims;
  int n;                       // non-degenerate triangles
  std::vector<int> starts;     // their positions in the mesh's index list
  std::vector<int> rebuilt;    // the rebuilt list, 3 per triangle, one winding
  long bound;                  // triangle positions, degenerate ones included
};

const std::vector<StripCase>& stripCases() {
  static const std::vector<StripCase> cases = {
      {"one strip of five", {{0, 1, 2, 3, 4}}, 3, {0, 1, 2}, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 3},
      // Positions 0 and 1 are degenerate; position 2 is even, so its order stays.
      {"repeated index", {{0, 1, 1, 2, 3}}, 1, {2}, {1, 2, 3}, 3},
      // The second strip starts at the odd position 3: parity restarts per strip.
      {"second strip at an odd position", {{0, 1, 2}, {3, 4, 5, 6}}, 3, {0, 3, 4}, {0, 1, 2, 3, 4, 5, 5, 4, 6}, 3},
      {"strips of two, one and no indices", {{0, 1}, {2}, {}}, 0, {}, {}, 0},
      {"short strips before a strip", {{0, 1}, {2}, {}, {3, 4, 5}}, 1, {3}, {3, 4, 5}, 1},
      {"all triangles degenerate", {{0, 0, 1, 1}, {2, 3, 2}}, 0, {}, {}, 3},
      {"no primitives", {}, 0, {}, {}, 0},
  };
  return cases;
}

TEST_F(ShapeApproximationTest, StripTable) {
  for (const StripCase& c : stripCases()) {
    SCOPED_TRACE(c.name);
    const MeshSpec m = spec(c.prims);
    auto shape = SceneBuilder::triStripSet(m);
    ASSERT_TRUE(shape);

    Sentinels full;
    full.starts.clear();
    NuVoUtilsInterface::GetShapeApxFromTopoMesh(shape.get(), full.n, full.starts, full.indices, full.vertices,
                                                full.normals, true);
    EXPECT_EQ(full.n, c.n);
    EXPECT_EQ(full.starts, c.starts);
    if (c.n > 0) {
      EXPECT_EQ(full.indices, flatten(c.prims));  // the whole list, degenerate triangles included
      EXPECT_EQ(flatten(full.vertices), m.xyz);
      ASSERT_EQ(full.normals.size(), full.vertices.size());  // no normals in the mesh: zero vectors
      for (const LmVec3F& nrm : full.normals) EXPECT_EQ(nrm.dot(nrm), 0.0f);
    } else {
      EXPECT_EQ(full.indices, std::vector<int>{-2});
      EXPECT_EQ(full.vertices.size(), 1u);
      EXPECT_EQ(full.normals.size(), 1u);
    }

    Sentinels valid;
    valid.starts.clear();
    valid.indices.clear();
    NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape.get(), valid.n, valid.starts, valid.indices,
                                                     valid.vertices, valid.normals, false);
    EXPECT_EQ(valid.n, c.n);
    std::vector<int> threes;
    for (int k = 0; k < c.n; ++k) threes.push_back(3 * k);
    EXPECT_EQ(valid.starts, threes);
    EXPECT_EQ(valid.indices, c.rebuilt);
    EXPECT_EQ(valid.vertices.size(), c.n > 0 ? m.xyz.size() / 3 : 1u);
    EXPECT_EQ(valid.normals.size(), 1u);  // not asked for

    int n = -1, vertexCount = -1;
    NuVoUtilsInterface::countShapeVerticesAndStrips(shape.get(), n, vertexCount);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(vertexCount, c.n > 0 ? static_cast<int>(m.xyz.size() / 3) : 0);

    Jt::SharedPtrVec<JtShape> list;
    JtShape* one = shape.get();
    ASSERT_TRUE(list.append(&one, 1));
    EXPECT_EQ(NuVoUtilsInterface::getUpperBoundForNumOfTriStrips(list), c.bound);
  }
}

// Aggregate primitive sets and skinned shapes walk strips too.
TEST_F(ShapeApproximationTest, AggregateAndSkinnedShapesAreStripKinds) {
  const MeshSpec m = spec({{0, 1, 1, 2, 3}});
  Jt::SharedPtr<JtShape> shapes[] = {SceneBuilder::aggPrimSet(m), SceneBuilder::skinnedShape(m)};
  for (const auto& shape : shapes) {
    ASSERT_TRUE(shape);
    SCOPED_TRACE(shape->typeID()->nameText());
    int n = 0;
    std::vector<int> starts, indices;
    std::vector<LmVec3F> vertices, normals;
    NuVoUtilsInterface::GetShapeApx(shape.get(), n, starts, indices, vertices);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(starts, std::vector<int>{2});
    n = 0;
    starts.clear();
    indices.clear();
    NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape.get(), n, starts, indices, vertices, normals, false);
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3}));
  }
}

// A planar zig-zag strip: every rebuilt triangle faces the same way.
TEST_F(ShapeApproximationTest, RebuiltTrianglesShareOneWinding) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(25));
  ASSERT_TRUE(shape);
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape.get(), n, starts, indices, vertices, normals, false);
  ASSERT_EQ(n, 50);
  ASSERT_EQ(indices.size(), 150u);
  int positive = 0, negative = 0;
  for (int k = 0; k < n; ++k) {
    const LmVec3F& a = vertices[static_cast<std::size_t>(indices[3 * k])];
    LmVec3F e1 = vertices[static_cast<std::size_t>(indices[3 * k + 1])];
    LmVec3F e2 = vertices[static_cast<std::size_t>(indices[3 * k + 2])];
    e1 -= a;
    e2 -= a;
    const float z = e1.cross(e2)[2];
    (z > 0 ? positive : negative) += 1;
  }
  EXPECT_TRUE(positive == n || negative == n) << positive << " up, " << negative << " down";
}

TEST_F(ShapeApproximationTest, NormalsAreCopiedWhenAsked) {
  const MeshSpec m = spec({{0, 1, 2, 3}}, true);
  auto shape = SceneBuilder::triStripSet(m);
  ASSERT_TRUE(shape);
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(shape.get(), n, starts, indices, vertices, normals, true);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(flatten(normals), m.normals);
  std::vector<LmVec3F> validNormals;
  starts.clear();
  indices.clear();
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape.get(), n, starts, indices, vertices, validNormals, true);
  EXPECT_EQ(flatten(validNormals), m.normals);
}

// ---------------------------------------------------------------- primitive kinds

TEST_F(ShapeApproximationTest, PrimitiveKindsGiveTheirPrimitiveStarts) {
  const Prims prims = {{0, 1, 2, 3}, {4, 5, 6}};
  Jt::SharedPtr<JtShape> shapes[] = {SceneBuilder::polygonSet(spec(prims)), SceneBuilder::pointSet(spec(prims)),
                                     SceneBuilder::polylineSet(spec(prims))};
  for (const auto& shape : shapes) {
    ASSERT_TRUE(shape);
    SCOPED_TRACE(shape->typeID()->nameText());
    Sentinels s;
    NuVoUtilsInterface::GetShapeApx(shape.get(), s.n, s.starts, s.indices, s.vertices);
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.starts, (std::vector<int>{0, 4}));
    EXPECT_EQ(s.indices, flatten(prims));
    EXPECT_EQ(s.vertices.size(), 7u);

    Sentinels v;
    NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape.get(), v.n, v.starts, v.indices, v.vertices, v.normals,
                                                     false);
    EXPECT_EQ(v.n, 2);
    EXPECT_EQ(v.starts, (std::vector<int>{0, 4}));
    EXPECT_EQ(v.indices, flatten(prims));
  }
}

TEST_F(ShapeApproximationTest, PolygonSetWithoutPrimitivesCountsZero) {
  auto shape = SceneBuilder::polygonSet(MeshSpec{});
  ASSERT_TRUE(shape);
  int n = -1, vertexCount = -1;
  NuVoUtilsInterface::countShapeVerticesAndStrips(shape.get(), n, vertexCount);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(vertexCount, 0);
  Sentinels s;
  NuVoUtilsInterface::GetShapeApx(shape.get(), s.n, s.starts, s.indices, s.vertices);
  EXPECT_EQ(s.n, 0);
  s.n = -77;
  s.expectUntouched();
}

TEST_F(ShapeApproximationTest, PolylineSegments) {
  struct Case {
    const char* name;
    Prims prims;
    std::vector<int> segments;
  } cases[] = {
      {"polylines of 3 and 1 indices", {{0, 1, 2}, {3}}, {0, 1}},
      {"an empty polyline between two", {{0, 1}, {}, {2, 3, 4}}, {0, 2, 3}},
      {"only empty and single polylines", {{}, {0}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = SceneBuilder::polylineSet(spec(c.prims));
    ASSERT_TRUE(shape);
    int n = 0;
    std::vector<int> starts, indices, segments;
    std::vector<LmVec3F> vertices;
    NuVoUtilsInterface::GetPolylineShapeApx(shape.get(), n, starts, indices, vertices, segments);
    EXPECT_EQ(n, static_cast<int>(c.prims.size()));
    EXPECT_EQ(segments, c.segments);
  }
}

// ---------------------------------------------------------------- no mesh

TEST_F(ShapeApproximationTest, ShapeWithoutMeshLeavesEveryOutputUntouched) {
  auto stripless = SceneBuilder::triStripSet(spec({{0, 1, 2}}));
  ASSERT_TRUE(stripless);
  ASSERT_TRUE(stripless->setTopoMesh(nullptr));
  auto group = SceneBuilder::group();
  const JtShape* shapes[] = {stripless.get(), nullptr};
  for (const JtShape* shape : shapes) {
    SCOPED_TRACE(shape != nullptr ? "shape whose mesh was removed" : "null shape");
    Sentinels s;
    NuVoUtilsInterface::GetShapeApx(shape, s.n, s.starts, s.indices, s.vertices);
    NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape, s.n, s.starts, s.indices, s.vertices, s.normals, true);
    // n is left as the caller had it, here a count that does not match any array.
    NuVoUtilsInterface::GetPolylineShapeApx(shape, s.n, s.starts, s.indices, s.vertices, s.segments);
    s.expectUntouched();
    const auto* vshape = static_cast<const JtVertexShape*>(shape);
    NuVoUtilsInterface::GetShapeApxFromTopoMesh(vshape, s.n, s.starts, s.indices, s.vertices, s.normals, true);
    int vertexCount = -5;
    NuVoUtilsInterface::countShapeVerticesAndStrips(vshape, s.n, vertexCount);
    s.expectUntouched();
    EXPECT_EQ(vertexCount, -5);

    int count = -5;
    const float* xyz = nullptr;
    EXPECT_FALSE(NuVoUtilsInterface::GetShapeVertices(shape, count, xyz));
    EXPECT_EQ(count, -5);
    LmVec3F v(4, 4, 4);
    EXPECT_FALSE(NuVoUtilsInterface::GetShapeVertexAtIndex(shape, 0, v));
    EXPECT_EQ(v[0], 4.0f);
  }
}

// The toolkit's refusal to hand out the mesh's arrays reaches the caller, with the
// outputs untouched and no record left out.
TEST_F(ShapeApproximationTest, RefusedInternalsReachTheCaller) {
  auto shape = SceneBuilder::triStripSet(spec({{0, 1, 2, 3}}));
  ASSERT_TRUE(shape);
  Sentinels s;
  pfs::MeshSeams::refuseNthAcquire(1);
  EXPECT_THROW(NuVoUtilsInterface::GetShapeApx(shape.get(), s.n, s.starts, s.indices, s.vertices),
               Jt::StdException);
  pfs::MeshSeams::disarm();
  s.expectUntouched();
  EXPECT_EQ(shape->getTopoMesh()->_acquiredCount(), 0);
}

// ---------------------------------------------------------------- vertices and bound

TEST_F(ShapeApproximationTest, VertexAccess) {
  const MeshSpec m = spec({{0, 1, 2, 3}});
  auto shape = SceneBuilder::triStripSet(m);
  ASSERT_TRUE(shape);
  int count = 0;
  const float* xyz = nullptr;
  ASSERT_TRUE(NuVoUtilsInterface::GetShapeVertices(shape.get(), count, xyz));
  ASSERT_EQ(count, 4);
  EXPECT_TRUE(std::equal(m.xyz.begin(), m.xyz.end(), xyz));

  struct Case {
    int i;
    bool ok;
  } cases[] = {{-1, false}, {0, true}, {3, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    LmVec3F v(-1, -1, -1);
    EXPECT_EQ(NuVoUtilsInterface::GetShapeVertexAtIndex(shape.get(), c.i, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v[0], float(c.i));
      EXPECT_EQ(v[2], float(3 * c.i) + 0.5f);
    } else {
      EXPECT_EQ(v[0], -1.0f);
    }
  }
}

// Records of two coordinates come out as (x, y, 0); the packed-xyz pointer is not
// offered for them, since its reader would take three floats per vertex.
TEST_F(ShapeApproximationTest, TwoCoordinateRecords) {
  Jt::SharedPtr<JtPolylineSet> shape(new JtPolylineSet);
  Jt::SharedPtr<JtTopoMesh> mesh(new JtLineStripTopoMesh(JtVtxBindCoords, 2));
  const int starts[2] = {0, 3};
  const int idx[3] = {0, 1, 2};
  const float xy[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(mesh->addPrimitivesChecked(0, 1, starts, idx, 3, xy));
  ASSERT_TRUE(shape->setTopoMesh(mesh.get()));
  int n = 0;
  std::vector<int> st, indices;
  std::vector<LmVec3F> vertices;
  NuVoUtilsInterface::GetShapeApx(shape.get(), n, st, indices, vertices);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(flatten(vertices), (std::vector<float>{1, 2, 0, 3, 4, 0, 5, 6, 0}));
  int count = -1;
  const float* packed = nullptr;
  EXPECT_FALSE(NuVoUtilsInterface::GetShapeVertices(shape.get(), count, packed));
  EXPECT_EQ(count, -1);
}

// The bound never counts less than the shapes' triangles: short strips and points
// add nothing rather than subtracting.
TEST_F(ShapeApproximationTest, UpperBoundOverShapes) {
  auto strips = SceneBuilder::triStripSet(spec({{0, 1, 2, 3}, {4, 5, 6, 7, 8}}));
  auto shortStrips = SceneBuilder::triStripSet(spec({{0, 1, 2, 3}, {4}, {}}));
  auto points = SceneBuilder::pointSet(spec({{0}, {1}, {2}}));
  auto meshless = SceneBuilder::triStripSet(spec({{0, 1, 2}}));
  ASSERT_TRUE(strips && shortStrips && points && meshless);
  ASSERT_TRUE(meshless->setTopoMesh(nullptr));
  struct Case {
    const char* name;
    std::vector<JtShape*> shapes;
    long bound;
  } cases[] = {
      {"empty list", {}, 0},
      {"strips of 4 and 5 indices", {strips.get()}, 5},
      {"strips of 4, 1 and 0 indices", {shortStrips.get()}, 2},
      {"points only", {points.get()}, 0},
      {"mixed, with a null entry and a shape without mesh",
       {strips.get(), nullptr, shortStrips.get(), points.get(), meshless.get()}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtrVec<JtShape> list;
    if (!c.shapes.empty()) {
      ASSERT_TRUE(list.append(c.shapes.data(), static_cast<unsigned>(c.shapes.size())));
    }
    EXPECT_EQ(NuVoUtilsInterface::getUpperBoundForNumOfTriStrips(list), c.bound);
  }
}

}  // namespace
