// Shapes built from approximation records: faces fanned into correctly wound strips,
// strips and polylines passed through, layouts, refused input, ownership, and every
// shape of real sample parts rebuilt from its own approximation arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include <NuVoUtilsCreateJtNode.h>
#include <NuVoUtilsInterface.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <suite/ApiApproxData.h>
#include <suite/ApiLogLogger.h>

#include "construction/construction_core.h"
#include "construction_test_support.h"

namespace {

using construction_test::stripTriangles;
using construction_test::Triangle;

// The LOD's only child, checked to be a shape of kind T.
template <class T>
T* shapeOf(JtNode* lod) {
  EXPECT_NE(lod, nullptr);
  if (lod == nullptr) return nullptr;
  EXPECT_TRUE(lod->isA(JtRangeLOD::classTypeID()));
  EXPECT_EQ(lod->numChildren(), 1);
  JtNode* c = lod->child(0);
  EXPECT_TRUE(c != nullptr && c->isA(T::classTypeID()));
  return c != nullptr && c->isA(T::classTypeID()) ? static_cast<T*>(c) : nullptr;
}

// Releases the node the builder handed over when the test ends.
struct Handed {
  explicit Handed(JtNode* n) : node(n) {}
  ~Handed() {
    if (node != nullptr) NuVoUtilsInterface::unref(node);
  }
  JtNode* node;
};

// Points on a circle in z = 0 (counter-clockwise seen from +z), normals +z.
ApiApproxData circleRecord(int type, int n) {
  ApiApproxData r(type);
  for (int i = 0; i < n; ++i) {
    const float a = float(i) * 6.2831853f / float(n);
    r.addPoint(LmVec3F(std::cos(a), std::sin(a), 0.0f), LmVec3F(0, 0, 1));
  }
  return r;
}

Triangle corners(const ApiApproxData& r, long a, long b, long c) {
  Triangle t;
  const long ix[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    for (int d = 0; d < 3; ++d) t[size_t(k)][size_t(d)] = r.points()[size_t(ix[k])][size_t(d)];
  }
  std::size_t first = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    if (t[k] < t[first]) first = k;
  }
  return {t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
}

float normalZ(const Triangle& t) {
  const float ux = t[1][0] - t[0][0], uy = t[1][1] - t[0][1];
  const float vx = t[2][0] - t[0][0], vy = t[2][1] - t[0][1];
  return ux * vy - uy * vx;
}

// Faces of 1 to 5 corners: one strip per face, holding exactly the face's fan
// triangles, all wound like the face (counter-clockwise from +z here).
TEST(CreateJtNodeTest, FacesBecomeStripsOfTheirFanTrianglesWoundLikeTheFace) {
  ApiApproxData r = circleRecord(ApiApproxData::FACES, 8);
  r.addPrimitive({0});
  r.addPrimitive({1, 2});
  r.addPrimitive({0, 1, 2});
  r.addPrimitive({0, 1, 2, 3});
  r.addPrimitive({3, 4, 5, 6, 7});
  NuVoUtilsCreateJtNode builder(r);
  Handed lod(builder.generateJtNode());
  JtTriStripSet* shape = shapeOf<JtTriStripSet>(lod.node);
  ASSERT_NE(shape, nullptr);
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  ASSERT_TRUE(mesh && mesh->kind() == JtTopoMesh::kTriStrip);
  EXPECT_EQ(mesh->numPrimitives(), 5);
  EXPECT_EQ(mesh->primitiveLength(0), 1);
  EXPECT_EQ(mesh->primitiveLength(1), 2);

  const std::vector<Triangle> want = {
      corners(r, 0, 1, 2),                        // triangle
      corners(r, 0, 1, 2), corners(r, 0, 2, 3),   // quad (a, b, c), (a, c, d)
      corners(r, 3, 4, 5), corners(r, 3, 5, 6), corners(r, 3, 6, 7)};  // pentagon
  const std::vector<Triangle> got = stripTriangles(*mesh);
  EXPECT_EQ(got, want);
  for (const Triangle& t : got) EXPECT_GT(normalZ(t), 0.0f);

  // The approximation arrays agree: the same triangle count, every triangle wound
  // alike, and the normals paired with their points.
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape, n, starts, indices, vertices, normals, true);
  EXPECT_EQ(n, 6);
  ASSERT_EQ(normals.size(), vertices.size());
  for (const LmVec3F& nv : normals) EXPECT_EQ(nv[2], 1.0f);
}

// Strips pass through unchanged, one per primitive, each vertex record carrying its
// point and its own normal.
TEST(CreateJtNodeTest, StripRecordsPassThroughWithTheirNormals) {
  ApiApproxData r(ApiApproxData::STRIPS);
  for (int i = 0; i < 6; ++i) r.addPoint(LmVec3F(float(i / 2), float(i % 2), 0), LmVec3F(0, float(i), 1));
  r.addPrimitive({0, 1, 2, 3, 4, 5});
  r.addPrimitive({5, 4, 3});
  NuVoUtilsCreateJtNode builder(r);
  Handed lod(builder.generateJtNode());
  JtTriStripSet* shape = shapeOf<JtTriStripSet>(lod.node);
  ASSERT_NE(shape, nullptr);
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  ASSERT_EQ(mesh->numPrimitives(), 2);
  const std::vector<std::vector<int>> want = {{0, 1, 2, 3, 4, 5}, {5, 4, 3}};
  for (int p = 0; p < 2; ++p) {
    const int* ix = mesh->primitiveIndices(p);
    EXPECT_EQ(std::vector<int>(ix, ix + mesh->primitiveLength(p)), want[size_t(p)]);
  }
  ASSERT_EQ(mesh->numVertices(), 6);
  for (int i = 0; i < 6; ++i) {
    float xyz[3], nrm[3];
    ASSERT_TRUE(mesh->vertexRecordPool()->getRecord(i, xyz, nrm));
    EXPECT_EQ(xyz[0], r.points()[size_t(i)][0]);
    EXPECT_EQ(xyz[1], r.points()[size_t(i)][1]);
    EXPECT_EQ(nrm[1], float(i));
  }
}

// The polyline set's polylines, as lists of x coordinates (points are (k, 0, 0)).
std::vector<std::vector<float>> polylines(JtNode* lod) {
  std::vector<std::vector<float>> out;
  JtPolylineSet* shape = shapeOf<JtPolylineSet>(lod);
  if (shape == nullptr) return out;
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  for (int p = 0; p < mesh->numPrimitives(); ++p) {
    JtVec<JtFixedVec<float, 3>> pos;
    mesh->getPrimitive(p, pos);
    std::vector<float> xs;
    for (unsigned k = 0; k < pos.length(); ++k) xs.push_back(pos[k][0]);
    out.push_back(xs);
  }
  return out;
}

ApiApproxData linePoints(int n) {
  ApiApproxData r(ApiApproxData::POLYLINES);
  for (int i = 0; i < n; ++i) r.addPoint(LmVec3F(float(i), 0, 0));
  return r;
}

TEST(CreateJtNodeTest, PolylinesFromTheRecordOrFromALayout) {
  ApiApproxData r = linePoints(10);
  r.addPrimitive({0, 1, 2});
  r.addPrimitive({9, 3});
  r.addPrimitive({4, 5, 6, 7});
  {
    NuVoUtilsCreateJtNode builder(r);
    Handed lod(builder.generateJtNode());
    EXPECT_EQ(polylines(lod.node), (std::vector<std::vector<float>>{{0, 1, 2}, {9, 3}, {4, 5, 6, 7}}));
  }
  const std::vector<long> layout = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  struct Case {
    const char* what;
    std::vector<long> indices;
    std::vector<int> starts;
    int count;
    std::vector<std::vector<float>> want;
  } cases[] = {
      {"two polylines", layout, {0, 4}, 2, {{9, 8, 7, 6}, {5, 4, 3, 2, 1, 0}}},
      {"one", layout, {3}, 1, {{6, 5, 4, 3, 2, 1, 0}}},
      {"an empty one between", layout, {0, 2, 2}, 3, {{9, 8}, {}, {7, 6, 5, 4, 3, 2, 1, 0}}},
      {"no layout indices", {}, {0, 4}, 2, {}},
      {"a count of 0", layout, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NuVoUtilsCreateJtNode builder(r, c.indices, c.starts, c.count);
    Handed lod(builder.generateJtNode());
    EXPECT_EQ(polylines(lod.node), c.want);
  }

  // Faces and strips take their own primitives and leave the layout alone.
  ApiApproxData faces = circleRecord(ApiApproxData::FACES, 4);
  faces.addPrimitive({0, 1, 2, 3});
  NuVoUtilsCreateJtNode builder(faces, layout, {0, 4}, 2);
  Handed lod(builder.generateJtNode());
  JtTriStripSet* shape = shapeOf<JtTriStripSet>(lod.node);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(stripTriangles(*shape->getTopoMesh()),
            (std::vector<Triangle>{corners(faces, 0, 1, 2), corners(faces, 0, 2, 3)}));
}

// Input that would read outside the record's lists is refused before a shape is
// handed out (run under the sanitizers: nothing is read out of range, nothing leaks).
TEST(CreateJtNodeTest, BadInputGivesNull) {
  auto faces = [](std::initializer_list<long> f, int nNormals) {
    ApiApproxData r(ApiApproxData::FACES);
    for (int i = 0; i < 3; ++i) r.addPoint(LmVec3F(float(i), float(i * i), 0));
    for (int i = 0; i < nNormals; ++i) r.addNormal(LmVec3F(0, 0, 1));
    r.addPrimitive(f);
    return r;
  };
  struct RecordCase {
    const char* what;
    ApiApproxData record;
  } records[] = {
      {"index equal to the point count", faces({0, 1, 3}, 3)},
      {"negative index", faces({0, -1, 2}, 3)},
      {"fewer normals than points", faces({0, 1, 2}, 2)},
      {"no normals", faces({0, 1, 2}, 0)},
  };
  for (RecordCase& c : records) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NuVoUtilsCreateJtNode(c.record).generateJtNode(), nullptr);
    c.record.setType(ApiApproxData::STRIPS);
    EXPECT_EQ(NuVoUtilsCreateJtNode(c.record).generateJtNode(), nullptr);
  }
  ApiApproxData line = linePoints(3);
  line.addPrimitive({0, 1, 3});
  EXPECT_EQ(NuVoUtilsCreateJtNode(line).generateJtNode(), nullptr);

  const ApiApproxData pts = linePoints(4);
  struct LayoutCase {
    const char* what;
    std::vector<long> indices;
    std::vector<int> starts;
    int count;
  } layouts[] = {
      {"count 3 with 2 starts", {0, 1, 2, 3}, {0, 2}, 3},
      {"descending starts", {0, 1, 2, 3}, {2, 1}, 2},
      {"start past the indices", {0, 1, 2, 3}, {0, 5}, 2},
      {"negative start", {0, 1, 2, 3}, {-1}, 1},
      {"negative count", {0, 1, 2, 3}, {0}, -1},
      {"index outside the points", {0, 1, 4}, {0}, 1},
  };
  for (const LayoutCase& c : layouts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NuVoUtilsCreateJtNode(pts, c.indices, c.starts, c.count).generateJtNode(), nullptr);
  }
}

// An empty record is no failure: it gives a shape without primitives.
TEST(CreateJtNodeTest, EmptyRecordsGiveEmptyShapes) {
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    ApiApproxData r(type);
    NuVoUtilsCreateJtNode builder(r);
    Handed lod(builder.generateJtNode());
    ASSERT_NE(lod.node, nullptr);
    ASSERT_EQ(lod.node->numChildren(), 1);
    Jt::SharedPtr<JtTopoMesh> mesh = static_cast<JtShape*>(lod.node->child(0))->getTopoMesh();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->numPrimitives(), 0);
  }
}

// The LOD holds the caller's reference alone, and one unref frees it and the shape.
TEST(CreateJtNodeTest, TheNodeHoldsExactlyTheCallersReference) {
  ApiApproxData r = circleRecord(ApiApproxData::FACES, 3);
  r.addPrimitive({0, 1, 2});
  NuVoUtilsCreateJtNode builder(r);
  JtNode* lod = builder.generateJtNode();
  ASSERT_NE(lod, nullptr);
  EXPECT_EQ(lod->refCount(), 1);
  Jt::SharedPtr<JtNode> shape(lod->child(0));
  EXPECT_EQ(shape->refCount(), 2);  // the LOD's and ours
  NuVoUtilsInterface::unref(lod);
  EXPECT_EQ(shape->refCount(), 1);
  EXPECT_EQ(shape->numParents(), 0);

  // A copy of the builder shares the record and builds the same again.
  NuVoUtilsCreateJtNode copy(builder);
  Handed again(copy.generateJtNode());
  ASSERT_NE(shapeOf<JtTriStripSet>(again.node), nullptr);
}

// A count past an int is logged with the suite's text and refused, never truncated.
TEST(CreateJtNodeTest, SizesPastAnIntAreLoggedAndRefused) {
  ApiLogLogger::instance()->clearRecords();
  int out = 7;
  EXPECT_FALSE(nuvo::construction::checkedInt(std::size_t(INT_MAX) + 1, out));
  EXPECT_EQ(out, 7);
  EXPECT_TRUE(nuvo::construction::checkedInt(std::size_t(INT_MAX), out));
  EXPECT_EQ(out, INT_MAX);
  const std::vector<ApiLogRecord> logs = ApiLogLogger::instance()->records();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].channel, "OrvaneToolsLogger");
  EXPECT_EQ(logs[0].level, 2);
  EXPECT_EQ(logs[0].text, "Data lost from converting size_t to int.");
}

// Every shape of the sample parts, rebuilt from its own approximation arrays, has the
// same triangles, winding and coordinates: once as three-corner faces (the valid
// triangle list), once as strips (the mesh's own primitives).
TEST(CreateJtNodeTest, SampleShapesRebuiltFromTheirApproximationArrays) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  int shapes = 0;
  for (const char* file : {"conrod.jt", "butterflyvalve_v9.5.jt", "example_block_jt10.3.jt"}) {
    SCOPED_TRACE(file);
    Jt::SharedPtr<JtPartition> p = construction_test::openSample(file);
    ASSERT_TRUE(p);
    construction_test::walkOnce(p, [&](const JtNode* n) {
      if (!n->isA(JtTriStripSet::classTypeID())) return;
      const auto* shape = static_cast<const JtTriStripSet*>(n);
      Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
      if (!mesh || mesh->numPrimitives() == 0) return;
      ++shapes;
      const std::vector<Triangle> original = stripTriangles(*mesh);

      int count = 0;
      std::vector<int> starts, indices;
      std::vector<LmVec3F> vertices, normals;
      NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape, count, starts, indices, vertices, normals, true);
      ApiApproxData faces(ApiApproxData::FACES);
      for (std::size_t v = 0; v < vertices.size(); ++v) faces.addPoint(vertices[v], normals[v]);
      for (int t = 0; t < count; ++t) {
        const int* c = &indices[size_t(3 * t)];
        faces.addPrimitive({c[0], c[1], c[2]});
      }
      NuVoUtilsCreateJtNode fromFaces(faces);
      Handed a(fromFaces.generateJtNode());
      JtTriStripSet* rebuilt = shapeOf<JtTriStripSet>(a.node);
      ASSERT_NE(rebuilt, nullptr);
      EXPECT_EQ(stripTriangles(*rebuilt->getTopoMesh()), original);

      ApiApproxData strips(ApiApproxData::STRIPS);
      for (std::size_t v = 0; v < vertices.size(); ++v) strips.addPoint(vertices[v], normals[v]);
      for (int q = 0; q < mesh->numPrimitives(); ++q) {
        ApiApproxData::IndexList l;
        for (int k = 0; k < mesh->primitiveLength(q); ++k) l.append(mesh->primitiveIndices(q)[k]);
        strips.addPrimitive(l);
      }
      NuVoUtilsCreateJtNode fromStrips(strips);
      Handed b(fromStrips.generateJtNode());
      rebuilt = shapeOf<JtTriStripSet>(b.node);
      ASSERT_NE(rebuilt, nullptr);
      EXPECT_EQ(stripTriangles(*rebuilt->getTopoMesh()), original);
      EXPECT_EQ(rebuilt->getTopoMesh()->numPrimitives(), mesh->numPrimitives());
    });
  }
  EXPECT_GT(shapes, 10);
}

}  // namespace
