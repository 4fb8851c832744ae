// Vertex replacement: the counts and pool kinds that are written or refused, pools
// shared between shapes, the write locks, and collision hierarchies that follow the
// new vertices (built ones renewed, new ones built on them), also on sample parts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsReplaceShapeVertices.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <pfs/SceneBuilder.h>

#include "construction_test_support.h"

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;
using Vec = RWClassicTValOrderedVector<LmVec3F>;

// A unit cube as two strips over 8 vertices with normals.
MeshSpec cube(float x0 = 0) {
  MeshSpec m;
  for (int i = 0; i < 8; ++i) {
    m.xyz.insert(m.xyz.end(), {x0 + float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    m.normals.insert(m.normals.end(), {0, 0, 1});
  }
  m.prims = {{0, 1, 2, 3, 6, 7, 4, 5}, {1, 5, 3, 7, 2, 6, 0, 4, 1, 5}};
  return m;
}

// part -> range LOD -> shape, the layout the first level of detail is found in.
Jt::SharedPtr<OrbPartNode> partOver(JtNode* shape) {
  Jt::SharedPtr<JtRangeLOD> lod = SceneBuilder::rangeLod({shape});
  return SceneBuilder::part({lod.get()});
}

Vec shifted(const MeshSpec& m, float dx, std::size_t n) {
  Vec v;
  for (std::size_t i = 0; i < n; ++i) v.append(LmVec3F(m.xyz[3 * i] + dx, m.xyz[3 * i + 1], m.xyz[3 * i + 2]));
  return v;
}

Vec normalsOf(std::size_t n, float x) {
  Vec v;
  for (std::size_t i = 0; i < n; ++i) v.append(LmVec3F(x, 0, 0));
  return v;
}

std::vector<float> coords(const JtTopoMesh* mesh) {
  std::vector<float> out;
  for (int i = 0; i < mesh->numVertices(); ++i) {
    float p[3], n[3];
    mesh->vertexRecordPool()->getRecord(i, p, n);
    out.insert(out.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
  }
  return out;
}

TEST(ReplaceShapeVerticesTest, WrittenOrRefusedByCountsAndPoolKind) {
  struct Case {
    const char* what;
    Jt::SharedPtr<JtNode> node;
    std::size_t positions, normals;
    bool result, written;
  };
  const MeshSpec m = cube();
  MeshSpec noNormals = m;
  noNormals.normals.clear();
  Jt::SharedPtr<JtPointSet> twoCoords(new JtPointSet(JtVtxBindCoords | JtVtxBindNormals));
  {
    Jt::SharedPtr<JtTopoMesh> mesh(new JtPointTopoMesh(JtVtxBindCoords | JtVtxBindNormals, 2));
    const std::vector<float> xy(16, 1.0f);
    ASSERT_TRUE(mesh->addPrimitive(0, 8, xy.data()));
    ASSERT_TRUE(twoCoords->setTopoMesh(mesh));
  }
  Case cases[] = {
      {"8/8/8", partOver(SceneBuilder::triStripSet(m)), 8, 8, true, true},
      {"8/8/7", partOver(SceneBuilder::triStripSet(m)), 8, 7, false, false},
      {"8/7/8", partOver(SceneBuilder::triStripSet(m)), 7, 8, false, false},
      {"0/0/0", partOver(SceneBuilder::triStripSet(MeshSpec())), 0, 0, true, false},
      {"no normals", partOver(SceneBuilder::triStripSet(noNormals)), 8, 8, false, false},
      {"2 coordinates", partOver(twoCoords), 8, 8, false, false},
      {"no level of detail", SceneBuilder::group({SceneBuilder::triStripSet(m).get()}), 8, 8, false, false},
      {"null node", nullptr, 8, 8, false, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec pos = shifted(m, 5.0f, c.positions), nrm = normalsOf(c.normals, 1.0f);
    JtTopoMesh* mesh = NuVoUtilsTopology::getTopoMeshOfLOD0(c.node);
    const std::vector<float> before = mesh != nullptr ? coords(mesh) : std::vector<float>();
    EXPECT_EQ(NuVoUtilsReplaceShapeVertices(pos, nrm).upgradeVertices(c.node), c.result);
    if (mesh == nullptr) continue;
    if (!c.written) {
      EXPECT_EQ(coords(mesh), before);
      continue;
    }
    const std::vector<float> after = coords(mesh);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(after[6 * i], pos[i][0]);
      EXPECT_EQ(after[6 * i + 1], pos[i][1]);
      EXPECT_EQ(after[6 * i + 2], pos[i][2]);
      EXPECT_EQ(after[6 * i + 3], 1.0f);
      EXPECT_EQ(after[6 * i + 5], 0.0f);
    }
  }
}

// The pool itself is rewritten: a shape sharing it sees the new coordinates, and the
// pool's box follows them.
TEST(ReplaceShapeVerticesTest, ShapesSharingThePoolSeeTheNewVertices) {
  Jt::SharedPtr<JtTriStripSet> shape = SceneBuilder::triStripSet(cube());
  Jt::SharedPtr<JtTriStripSet> other = SceneBuilder::triStripSet(MeshSpec());
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  Jt::SharedPtr<JtTopoMesh> sharing(new JtTriStripTopoMesh(mesh->bindings()));
  ASSERT_TRUE(sharing->setVtxRecPool(mesh->vertexRecordPool()));
  const int strip[] = {0, 1, 2}, starts[] = {0, 3};
  ASSERT_TRUE(sharing->addIndexedPrimitives(0, 1, starts, strip));
  ASSERT_TRUE(other->setTopoMesh(sharing));
  mesh->vertexRecordPool()->setBBox(mesh->vertexRecordPool()->bbox());

  Jt::SharedPtr<OrbPartNode> part = partOver(shape);
  ASSERT_TRUE(NuVoUtilsReplaceShapeVertices(shifted(cube(), 10.0f, 8), normalsOf(8, 1.0f)).upgradeVertices(part));
  EXPECT_EQ(other->bBox().min[0], 10.0f);
  EXPECT_EQ(mesh->vertexRecordPool()->bbox().min[0], 10.0f);
  EXPECT_EQ(shape->bBox().max[0], 11.0f);
}

// The pool and mesh are written under their write locks: a reader holding the read
// locks sees the old vertices until it lets go.
TEST(ReplaceShapeVerticesTest, ReadersHoldingTheReadLocksSeeNoPartialWrite) {
  Jt::SharedPtr<JtTriStripSet> shape = SceneBuilder::triStripSet(cube());
  Jt::SharedPtr<OrbPartNode> part = partOver(shape);
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  const std::vector<float> before = coords(mesh);
  const Vec pos = shifted(cube(), 3.0f, 8), nrm = normalsOf(8, 1.0f);
  std::atomic<bool> done{false};
  std::thread writer;
  {
    JtTopoMeshReadLock lock(mesh.get());
    writer = std::thread([&] {
      NuVoUtilsReplaceShapeVertices(pos, nrm).upgradeVertices(part);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(coords(mesh), before);
  }
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(coords(mesh)[0], 3.0f);
}

// Collision hierarchies follow the vertices: one built before the replacement is
// renewed before its next comparison, one built after it is built on them.
TEST(ReplaceShapeVerticesTest, CollisionQueriesSeeTheNewVertices) {
  Jt::SharedPtr<JtTriStripSet> a = SceneBuilder::triStripSet(cube(0));
  Jt::SharedPtr<JtTriStripSet> b = SceneBuilder::triStripSet(cube(5));
  Jt::SharedPtr<OrbPartNode> part = partOver(a);
  NuVoUtilsShapesBBHier* ha = NuVoUtilsInterface::CreateBBHier({{a.get(), 0}});
  NuVoUtilsShapesBBHier* hb = NuVoUtilsInterface::CreateBBHier({{b.get(), 0}});
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb));

  ASSERT_TRUE(NuVoUtilsReplaceShapeVertices(shifted(cube(), 5.5f, 8), normalsOf(8, 0.0f)).upgradeVertices(part));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(hb, ha));
  NuVoUtilsShapesBBHier* fresh = NuVoUtilsInterface::CreateBBHier({{a.get(), 0}});
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(fresh, hb));

  // And back again.
  ASSERT_TRUE(NuVoUtilsReplaceShapeVertices(shifted(cube(), -3.0f, 8), normalsOf(8, 0.0f)).upgradeVertices(part));
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb));
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(fresh, hb));

  // A shape dropped after the build, or given another mesh, leaves the hierarchy as
  // it was built.
  a->setTopoMesh(SceneBuilder::triStripSet(cube(5)).get()->getTopoMesh());
  part = nullptr;
  a = nullptr;
  EXPECT_FALSE(NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb));
  NuVoUtilsInterface::DeleteBBHier(fresh);
  NuVoUtilsInterface::DeleteBBHier(hb);
  NuVoUtilsInterface::DeleteBBHier(ha);
}

// On a sample assembly: two parts apart collide once one part's first level of
// detail is moved (by the vertex replacement) into the other.
TEST(ReplaceShapeVerticesTest, SampleCollisionChangesWhenAPartIsMovedIntoAnother) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = construction_test::openSample("butterflyvalve_v8.0.jt");
  ASSERT_TRUE(p);
  // Parts whose first level of detail is a shape with positions and normals.
  std::vector<JtNode*> parts;
  construction_test::walkOnce(p, [&](const JtNode* n) {
    if (!n->isA(OrbPartNode::classTypeID())) return;
    JtTopoMesh* mesh = NuVoUtilsTopology::getTopoMeshOfLOD0(const_cast<JtNode*>(n));
    if (mesh != nullptr && mesh->numVertices() > 0 && mesh->vertexRecordPool()->hasNormals()) {
      parts.push_back(const_cast<JtNode*>(n));
    }
  });
  ASSERT_GE(parts.size(), 2u);

  auto shapeOf = [](JtNode* part) {
    JtNode* n = part;
    while (n != nullptr && !n->isA(JtRangeLOD::classTypeID())) n = n->child(0);
    JtNode* s = n->child(0);
    if (!s->isA(JtShape::classTypeID())) s = s->child(0);
    return static_cast<JtShape*>(s);
  };
  // The first pair that does not collide (shape coordinates).
  JtShape *sa = nullptr, *sb = nullptr;
  NuVoUtilsShapesBBHier *ha = nullptr, *hb = nullptr;
  for (std::size_t i = 0; i < parts.size() && sa == nullptr; ++i) {
    for (std::size_t j = i + 1; j < parts.size() && sa == nullptr; ++j) {
      NuVoUtilsShapesBBHier* x = NuVoUtilsInterface::CreateBBHier({{shapeOf(parts[i]), 0}});
      NuVoUtilsShapesBBHier* y = NuVoUtilsInterface::CreateBBHier({{shapeOf(parts[j]), 0}});
      if (NuVoUtilsInterface::CheckCollisionByBBHier(x, y)) {
        NuVoUtilsInterface::DeleteBBHier(x);
        NuVoUtilsInterface::DeleteBBHier(y);
        continue;
      }
      sa = shapeOf(parts[i]);
      sb = shapeOf(parts[j]);
      ha = x;
      hb = y;
      parts = {parts[i], parts[j]};
    }
  }
  ASSERT_NE(sa, nullptr);

  // Part a's vertices, moved so that its first triangle's first corner lands on
  // one of b's: the two then share a point.
  Jt::SharedPtr<JtTopoMesh> ma = sa->getTopoMesh(), mb = sb->getTopoMesh();
  float from[3], to[3];
  ASSERT_TRUE(ma->vertexRecordPool()->getRecord(ma->primitiveIndices(0)[0], from));
  ASSERT_TRUE(mb->vertexRecordPool()->getRecord(mb->primitiveIndices(0)[1], to));
  Vec pos, nrm;
  for (int i = 0; i < ma->numVertices(); ++i) {
    float q[3], n[3];
    ma->vertexRecordPool()->getRecord(i, q, n);
    pos.append(LmVec3F(q[0] + (to[0] - from[0]), q[1] + (to[1] - from[1]), q[2] + (to[2] - from[2])));
    nrm.append(LmVec3F(n[0], n[1], n[2]));
  }
  ASSERT_TRUE(NuVoUtilsReplaceShapeVertices(pos, nrm).upgradeVertices(parts[0]));
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(ha, hb));
  NuVoUtilsShapesBBHier* fresh = NuVoUtilsInterface::CreateBBHier({{sa, 0}});
  EXPECT_TRUE(NuVoUtilsInterface::CheckCollisionByBBHier(fresh, hb));
  NuVoUtilsInterface::DeleteBBHier(fresh);
  NuVoUtilsInterface::DeleteBBHier(hb);
  NuVoUtilsInterface::DeleteBBHier(ha);
}

}  // namespace
