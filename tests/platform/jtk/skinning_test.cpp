// Auxiliary vertex fields (fixed once bound, carried through copies and compaction
// of their pool) and the skinned shape's deformation: the blend of the bones, the
// influences left out, and new bones rewriting the kept deformed mesh in place.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <jtk/JtAuxVertexField.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

using pfs::MeshSpec;
using pfs::SceneBuilder;

namespace {

class Skinning : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit;
};

Jt::AuxVertexField field(const char* id, int type, int n) {
  Jt::AuxVertexField f;
  f.setIdentifier(id);
  f.setType(type);
  f._allocate(n);
  return f;
}

TEST_F(Skinning, ABoundFieldKeepsItsIdentifierAndType) {
  Jt::SharedPtr<JtVertexRecordPool> pool(new JtVertexRecordPool(JtVtxBindCoords));
  Jt::AuxVertexField w = field(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS, Jt::AuxVertexField::kTypeFloat4, 2);
  Jt::AuxVertexField handle = w;  // shares the field
  EXPECT_FALSE(w.setType(7));
  EXPECT_EQ(w.type(), Jt::AuxVertexField::kTypeFloat4);
  const uint64_t before = pool->contentVersion();
  ASSERT_TRUE(pool->bindAuxField(w));
  EXPECT_NE(pool->contentVersion(), before);
  EXPECT_TRUE(handle.isBound());
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* function;
  };
  const Case cases[] = {
      {"identifier", [&] { handle.setIdentifier("other"); }, "setIdentifier"},
      {"type", [&] { w.setType(Jt::AuxVertexField::kTypeInt4); }, "setType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.className(), "AuxVertexField");
      EXPECT_EQ(e.functionName(), c.function);
      EXPECT_EQ(e.expression(), "! _bIsBound");
      EXPECT_EQ(e.code(), 5);
    }
  }
  EXPECT_STREQ(pool->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS)->identifier(),
               JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS);
  // A second field under the same identifier replaces the first; one without an
  // identifier is refused.
  Jt::AuxVertexField again = field(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS, Jt::AuxVertexField::kTypeFloat4, 5);
  ASSERT_TRUE(pool->bindAuxField(again));
  EXPECT_EQ(pool->numAuxFields(), 1);
  EXPECT_EQ(pool->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS)->numVertices(), 5);
  Jt::AuxVertexField anonymous;
  anonymous.setType(Jt::AuxVertexField::kTypeInt4);
  EXPECT_FALSE(pool->bindAuxField(anonymous));
  EXPECT_FALSE(anonymous.isBound());
}

TEST_F(Skinning, FieldValuesFollowTheirRecordsThroughCopyAndCompaction) {
  MeshSpec spec = SceneBuilder::ribbon(2);  // 6 records, ribbon vertex r at (r / 2, r % 2)
  spec.xyz.insert(spec.xyz.begin() + 6, {9, 9, 9});  // now record 2, used by no primitive
  for (auto& prim : spec.prims)
    for (int& i : prim) i += i >= 2 ? 1 : 0;
  Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh);
  ASSERT_TRUE(SceneBuilder::fill(mesh.get(), spec));
  Jt::AuxVertexField ids = field("ids", Jt::AuxVertexField::kTypeInt4, 7);
  for (int k = 0; k < 28; ++k) ids.ints()[k] = k;
  ASSERT_TRUE(mesh->vertexRecordPool()->bindAuxField(ids));

  Jt::SharedPtr<JtTopoMesh> copy(mesh->clone(true));
  ASSERT_TRUE(copy);
  const Jt::AuxVertexField* copied = copy->vertexRecordPool()->auxField("ids");
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->isBound());
  EXPECT_EQ(std::vector<int32_t>(copied->ints(), copied->ints() + 28), std::vector<int32_t>(ids.ints(), ids.ints() + 28));
  ids.ints()[0] = -5;  // the copy has values of its own
  EXPECT_EQ(copied->ints()[0], 0);

  // Shrinking the only mesh of the pool drops record 2 and its values.
  ASSERT_TRUE(copy->shrink());
  ASSERT_EQ(copy->vertexRecordPool()->numVertices(), 6);
  const Jt::AuxVertexField* kept = copy->vertexRecordPool()->auxField("ids");
  ASSERT_EQ(kept->numVertices(), 6);
  for (int v = 0; v < 6; ++v) {
    float p[3];
    copy->vertexRecordPool()->getRecord(v, p);
    // The values of a record went where the record went.
    const int r = int(p[0]) * 2 + int(p[1]);
    const int original = r < 2 ? r : r + 1;
    EXPECT_NE(p[0], 9.0f);
    EXPECT_EQ(kept->ints()[4 * v], 4 * original) << "record " << v;
  }

  // Putting the records in first-use order moves the values with them.
  Jt::SharedPtr<JtTopoMesh> reversed(new JtTriStripTopoMesh);
  const float xyz[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  reversed->vertexRecordPool()->appendRecords(4, xyz);
  const int starts[2] = {0, 4}, strip[4] = {3, 2, 1, 0};
  ASSERT_TRUE(reversed->addIndexedPrimitives(0, 1, starts, strip));
  Jt::AuxVertexField tags = field("tags", Jt::AuxVertexField::kTypeFloat4, 4);
  for (int k = 0; k < 16; ++k) tags.floats()[k] = float(k / 4);  // record r: value r
  ASSERT_TRUE(reversed->vertexRecordPool()->bindAuxField(tags));
  const uint64_t version = reversed->contentVersion();
  ASSERT_TRUE(reversed->vertexRecordPool()->optimizePoolCache());
  EXPECT_NE(reversed->contentVersion(), version);
  EXPECT_EQ(std::vector<int>(reversed->primitiveIndices(0), reversed->primitiveIndices(0) + 4),
            (std::vector<int>{0, 1, 2, 3}));
  for (int v = 0; v < 4; ++v) {
    float p[3];
    reversed->vertexRecordPool()->getRecord(v, p);
    EXPECT_EQ(p[0], float((3 - v) & 1)) << "record " << v;
    EXPECT_EQ(tags.floats()[4 * v], float(3 - v)) << "record " << v;
  }
}

// Row-vector translation.
JtSquareMatrix<float, 4> shift(float x, float y, float z) {
  JtSquareMatrix<float, 4> m;
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
  return m;
}

TEST_F(Skinning, VerticesBlendTheirBonesAndNewBonesRewriteTheKeptMesh) {
  MeshSpec spec = SceneBuilder::ribbon(1);  // 4 records: (0,0) (0,1) (1,0) (1,1)
  for (int i = 0; i < 4; ++i) spec.normals.insert(spec.normals.end(), {0, 0, 1});
  Jt::SharedPtr<Jt::SkinnedShape> shape = SceneBuilder::skinnedShape(spec);
  ASSERT_TRUE(shape);
  JtVertexRecordPool* pool = shape->baseTopoMesh()->vertexRecordPool();
  Jt::AuxVertexField w = field(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS, Jt::AuxVertexField::kTypeFloat4, 3);
  Jt::AuxVertexField b = field(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_INDICES, Jt::AuxVertexField::kTypeInt4, 3);
  // Record 0: bone 1 alone. Record 1: half bone 0, half bone 1. Record 2: only a
  // bone that does not exist and a zero weight: it keeps its place. Record 3 lies
  // past the fields.
  const float weights[12] = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
  const int32_t bones[12] = {1, 0, 0, 0, 0, 1, 0, 0, 9, 1, 0, 0};
  std::copy(weights, weights + 12, w.floats());
  std::copy(bones, bones + 12, b.ints());
  ASSERT_TRUE(pool->bindAuxField(w));
  ASSERT_TRUE(pool->bindAuxField(b));
  JtVec<JtSquareMatrix<float, 4>> m;
  m.append(shift(0, 0, 0));
  m.append(shift(0, 0, 4));
  shape->setBoneMatrices(m);

  const JtTopoMesh* deformed = shape->getTopoMesh().get();
  auto position = [&](int v) {
    float p[3];
    deformed->vertexRecordPool()->getRecord(v, p);
    return std::vector<float>(p, p + 3);
  };
  EXPECT_EQ(position(0), (std::vector<float>{0, 0, 4}));
  EXPECT_EQ(position(1), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(position(2), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(position(3), (std::vector<float>{1, 1, 0}));

  const uint64_t version = deformed->vertexRecordPool()->contentVersion();
  m[1u] = shift(2, 0, 0);
  shape->setBoneMatrices(m);
  EXPECT_EQ(shape->getTopoMesh().get(), deformed);  // the same mesh, moved
  EXPECT_NE(deformed->vertexRecordPool()->contentVersion(), version);
  EXPECT_EQ(position(0), (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(position(1), (std::vector<float>{1, 1, 0}));
  float base[3];
  shape->baseTopoMesh()->vertexRecordPool()->getRecord(0, base);
  EXPECT_EQ(std::vector<float>(base, base + 3), (std::vector<float>{0, 0, 0}));  // the base mesh stays
}

}  // namespace
