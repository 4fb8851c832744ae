// Mesh transforms (affine, mirrored and projective matrices over meshes of 2 to 4
// coordinates, against a double-precision oracle), the one-pass transformed copy
// against a copy transformed afterwards, and the content versions that tell holders
// of derived data that a mesh changed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <jt/JtInternalsHolder.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using M4 = JtSquareMatrix<float, 4>;

class MeshTransform : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit;
};

M4 matrix(std::initializer_list<float> rowMajor) {
  M4 m;
  int k = 0;
  for (float v : rowMajor) m[k++] = v;
  return m;
}

struct MatrixCase {
  const char* what;
  M4 m;
};

std::vector<MatrixCase> matrixTable() {
  return {
      {"translation", matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -4, 5, 1})},
      {"rotation and scale", matrix({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1})},
      {"mirror and shear", matrix({-1, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1})},
      // w = 1 + x / 4: record 3 of the fixture (x = -4) goes to infinity.
      {"projective", matrix({1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1})},
  };
}

// Five records with normals; record 4 is used by no primitive.
Jt::SharedPtr<JtTopoMesh> fixture(int cpv) {
  const uint64_t b = JtVtxBindCoords | JtVtxBindNormals | JtVtxBindColorRGB;
  Jt::SharedPtr<JtTopoMesh> mesh;
  if (cpv == 3) {
    mesh = new JtTriStripTopoMesh(b);
  } else {
    mesh = new JtPointTopoMesh(b, cpv);
  }
  const float xyz4[5][4] = {{0, 0, 0, 1}, {1, 2, 3, 2}, {2, -1, 5, 1}, {-4, 1, 1, 1}, {7, 7, 7, 1}};
  const float nrm[5][3] = {{0, 0, 1}, {0.6f, 0.8f, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<float> xyz, normals, colors;
  for (int i = 0; i < 5; ++i) {
    xyz.insert(xyz.end(), xyz4[i], xyz4[i] + cpv);
    normals.insert(normals.end(), nrm[i], nrm[i] + 3);
    colors.insert(colors.end(), {0.1f * float(i), 0.5f, 1.0f});
  }
  EXPECT_NE(mesh->vertexRecordPool()->appendRecords(5, xyz.data(), normals.data(), colors.data()), -1);
  const int idx[] = {0, 1, 2, 3}, starts[] = {0, 4};
  EXPECT_TRUE(mesh->addIndexedPrimitives(0, 1, starts, idx));
  return mesh;
}

struct Records {
  std::vector<float> xyz, normals, colors;
  std::vector<int> indices;
  bool operator==(const Records& o) const {
    return xyz == o.xyz && normals == o.normals && colors == o.colors && indices == o.indices;
  }
};

Records records(const JtTopoMesh& mesh) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder h(&rec);
  EXPECT_TRUE(h.acquire(&mesh));
  Records r;
  r.xyz.assign(rec.coords, rec.coords + rec.numVertices * rec.coordsPerVertex);
  r.normals.assign(rec.normals, rec.normals + rec.numVertices * 3);
  r.colors.assign(rec.colors, rec.colors + rec.numVertices * 3);
  r.indices.assign(rec.indices, rec.indices + rec.numIndices);
  return r;
}

// The oracle, in double: positions p . m (divided by w for 2 and 3 coordinates,
// unchanged for w = 0), normals n . (A^-1)^T renormalised, for used records.
Records oracle(const Records& in, int cpv, const M4& m) {
  Records out = in;
  JtSquareMatrix<double, 4> a;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a(r, c) = m(r, c);
  bool singular = false;
  a.invert(singular);
  for (int i = 0; i < 4; ++i) {  // record 4 is unused
    const float* p = &in.xyz[size_t(i * cpv)];
    const double v[4] = {p[0], p[1], cpv >= 3 ? p[2] : 0.0, cpv == 4 ? p[3] : 1.0};
    double w[4];
    for (int c = 0; c < 4; ++c) w[c] = v[0] * m(0, c) + v[1] * m(1, c) + v[2] * m(2, c) + v[3] * m(3, c);
    if (cpv != 4 && w[3] == 0.0) continue;
    for (int c = 0; c < cpv; ++c) out.xyz[size_t(i * cpv + c)] = float(cpv == 4 ? w[c] : w[c] / w[3]);
    const float* n = &in.normals[size_t(3 * i)];
    double o[3];
    // (A^-1)^T applied to a row vector: o_c = sum_r n_r * inv(c, r).
    for (int c = 0; c < 3; ++c) o[c] = n[0] * a(c, 0) + n[1] * a(c, 1) + n[2] * a(c, 2);
    const double len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    for (int c = 0; c < 3; ++c) out.normals[size_t(3 * i + c)] = float(o[c] / len);
  }
  return out;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f * (1.0f + std::fabs(want[i]))) << i;
}

TEST_F(MeshTransform, TransformsAgainstTheOracleAndTheOnePassCopyAgainstCopyThenTransform) {
  for (int cpv : {2, 3, 4}) {
    for (const MatrixCase& c : matrixTable()) {
      SCOPED_TRACE(std::string(c.what) + ", coordinates " + std::to_string(cpv));
      Jt::SharedPtr<JtTopoMesh> mesh = fixture(cpv);
      const Records before = records(*mesh);
      const Records want = oracle(before, cpv, c.m);

      Jt::SharedPtr<JtTopoMesh> copied(mesh->clone(true));
      ASSERT_TRUE(copied->transform(c.m));
      const Records got = records(*copied);
      expectNear(got.xyz, want.xyz);
      expectNear(got.normals, want.normals);
      EXPECT_EQ(got.colors, before.colors);
      EXPECT_EQ(got.indices, before.indices);

      const int users = mesh->vertexRecordPool()->numMeshes();
      Jt::SharedPtr<JtTopoMesh> onePass(mesh->_cloneTransformed(c.m));
      ASSERT_TRUE(onePass);
      EXPECT_EQ(onePass->refCount(), 1);
      EXPECT_EQ(onePass->vertexRecordPool()->numMeshes(), 1);
      EXPECT_EQ(mesh->vertexRecordPool()->numMeshes(), users);
      EXPECT_EQ(onePass->kind(), mesh->kind());
      EXPECT_EQ(onePass->bindings(), mesh->bindings());
      EXPECT_NE(onePass->vertexRecordPool(), mesh->vertexRecordPool());
      EXPECT_EQ(onePass->vertexRecordPool()->coordsPerVertex(), cpv);
      EXPECT_TRUE(records(*onePass) == got);
      EXPECT_TRUE(records(*mesh) == before);
    }
  }
}

// Holders of data derived from a mesh (collision hierarchies) keep the content
// versions of the mesh and its pool: every change gives a new pair, reading does
// not, and positions written through a writable view are seen also by a holder that
// looked while the view was out.
TEST_F(MeshTransform, ContentVersionsFollowEveryChange) {
  Jt::SharedPtr<JtTopoMesh> mesh = fixture(3);
  using Versions = std::pair<uint64_t, uint64_t>;
  auto versions = [&] { return Versions(mesh->contentVersion(), mesh->vertexRecordPool()->contentVersion()); };
  Versions last = versions();
  auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NE(versions(), last);
    last = versions();
  };

  float p[3];
  mesh->vertexRecordPool()->getRecord(1, p);
  mesh->bbox();
  {
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder h(&rec);
    ASSERT_TRUE(h.acquire(mesh));
  }
  EXPECT_EQ(versions(), last);

  const float q[3] = {9, 9, 9};
  ASSERT_TRUE(mesh->vertexRecordPool()->setRecordPosition(1, q));
  changed("a record moved");
  {
    JtVertexRecordPoolInternals rec;
    JtVertexRecordPoolInternalsHolder h(&rec);
    ASSERT_TRUE(h.acquire(mesh->vertexRecordPool()));
    last = versions();  // a holder looking while the view is out
    rec.coords[0] = 1.0f;
  }
  changed("positions written through the pool's view");
  ASSERT_TRUE(mesh->transform(M4()));
  changed("a transform");
  Jt::SharedPtr<JtTopoMesh> moved(mesh->_cloneTransformed(M4()));
  EXPECT_NE(moved->contentVersion(), mesh->contentVersion());
  const int idx[] = {0, 1, 2}, starts[] = {0, 3};
  ASSERT_TRUE(mesh->addIndexedPrimitives(0, 1, starts, idx));
  changed("a primitive added");
  Jt::SharedPtr<JtVertexRecordPool> other(new JtVertexRecordPool(*mesh->vertexRecordPool()));
  ASSERT_TRUE(mesh->setVtxRecPool(other));
  changed("another pool");
}

}  // namespace
