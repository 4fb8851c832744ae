// The tri-strippers: the stripped mesh holds exactly the source's triangles with
// their windings, over the same vertex data, in fewer indices; face groups are
// kept; shapes are copied with their node data; real sample parts re-strip to the
// same triangle set.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriStripper.h>
#include <pfs/PlatformSeams.h>

#include "support/tri_strip_check.h"

namespace {

using nuvo_test::RecordTri;
using nuvo_test::facetRecords;
using nuvo_test::positionTriangles;
using nuvo_test::sortedCanonical;

// An (nx x ny)-cell grid of two triangles per cell, every triangle its own
// primitive, in shuffled order and each starting at a random corner: the worst
// input order for a stripper. Vertex (i, j) at (i, j, sin(i + j)), normal along z.
Jt::SharedPtr<JtTopoMesh> shuffledGrid(int nx, int ny, uint32_t seed) {
  std::vector<float> xyz, nrm;
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      xyz.insert(xyz.end(), {float(i), float(j), std::sin(float(i + j))});
      nrm.insert(nrm.end(), {0.0f, float(i) / nx, 1.0f});
    }
  }
  std::vector<RecordTri> tris;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      tris.push_back({a, b, d});
      tris.push_back({a, d, c});
    }
  }
  std::mt19937 rng(seed);
  std::shuffle(tris.begin(), tris.end(), rng);
  std::vector<int> idx, starts{0};
  for (const RecordTri& t : tris) {
    const int r = int(rng() % 3);
    idx.insert(idx.end(), {t[r], t[(r + 1) % 3], t[(r + 2) % 3]});
    starts.push_back(int(idx.size()));
  }
  Jt::SharedPtr<JtTopoMesh> m(new JtTriStripTopoMesh(JtVtxBindCoords | JtVtxBindNormals));
  EXPECT_TRUE(m->addPrimitivesChecked(0, int(tris.size()), starts.data(), idx.data(), int(xyz.size() / 3),
                                      xyz.data(), nrm.data()));
  return m;
}

// A mesh given as strips over a shared vertex list (indices as written).
Jt::SharedPtr<JtTopoMesh> stripsMesh(const std::vector<std::vector<int>>& strips, int nVertices,
                                     JtTopoMesh* into = nullptr, int group = 0) {
  std::vector<float> xyz;
  for (int v = 0; v < nVertices; ++v) xyz.insert(xyz.end(), {float(v), float(v * v % 7), float(v % 3)});
  std::vector<int> idx, starts{0};
  for (const auto& s : strips) {
    idx.insert(idx.end(), s.begin(), s.end());
    starts.push_back(int(idx.size()));
  }
  Jt::SharedPtr<JtTopoMesh> m(into != nullptr ? into : new JtTriStripTopoMesh(JtVtxBindCoords));
  EXPECT_TRUE(m->addPrimitivesChecked(group, int(strips.size()), starts.data(), idx.data(), nVertices, xyz.data()));
  return m;
}

class TriStripperTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(TriStripperTest, InPlaceKeepsEveryTriangleAndWindingInFewerIndices) {
  struct Case {
    const char* name;
    Jt::SharedPtr<JtTopoMesh> mesh;
    bool connected;  // triangles share edges, so strips must save indices
  };
  std::vector<Case> cases;
  cases.push_back({"shuffled 40 x 30 grid", shuffledGrid(40, 30, 7), true});
  cases.push_back({"one-cell grid", shuffledGrid(1, 1, 3), true});
  // Degenerate positions inside strips (equal numbers) are not triangles; a
  // triangle twice and a lone triangle stay twice and alone.
  cases.push_back({"strips with degenerate joins and duplicates",
                   stripsMesh({{0, 1, 2, 3, 3, 4, 4, 5, 6, 7}, {8, 9, 10}, {8, 9, 10}, {0, 2, 1}}, 11), false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = sortedCanonical(facetRecords(*c.mesh));
    const auto positionsBefore = positionTriangles(*c.mesh);
    const int indicesBefore = c.mesh->numIndices();
    const int recordsBefore = c.mesh->numVertices();
    JtTriStripperEngine engine;
    ASSERT_TRUE(engine.apply(c.mesh.get(), c.mesh.get()));
    EXPECT_EQ(sortedCanonical(facetRecords(*c.mesh)), before);
    EXPECT_EQ(positionTriangles(*c.mesh), positionsBefore);
    EXPECT_EQ(c.mesh->numVertices(), recordsBefore);  // in place: same records
    if (c.connected) {
      EXPECT_LT(c.mesh->numIndices(), indicesBefore);
    }
  }
}

TEST_F(TriStripperTest, StripTrianglesFromAList) {
  // Two quads sharing an edge and a degenerate triangle: 4 triangles, one strip.
  const int corners[] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 1, 1, 6};
  std::vector<int> starts, indices;
  ASSERT_TRUE(JtTriStripperEngine::stripTriangles(corners, 5, starts, indices));
  ASSERT_EQ(starts.front(), 0);
  ASSERT_EQ(starts.back(), int(indices.size()));
  EXPECT_LT(indices.size(), 12u);
  std::vector<RecordTri> got;
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    for (int j = starts[s]; j + 2 < starts[s + 1]; ++j) {
      const int k = j - starts[s];
      RecordTri t = (k & 1) ? RecordTri{indices[j + 1], indices[j], indices[j + 2]}
                            : RecordTri{indices[j], indices[j + 1], indices[j + 2]};
      if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) got.push_back(t);
    }
  }
  EXPECT_EQ(sortedCanonical(got), sortedCanonical({{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}}));

  // The stripifier turns strips with a repeated vertex; those turns are cut, so no
  // strip holds a degenerate triangle (a file storing every strip position as its
  // own vertex would bring them back as zero-area triangles). A shuffled grid
  // makes it turn often.
  {
    std::vector<int> grid;
    const int n = 30;
    std::mt19937 rng(11);
    std::vector<RecordTri> tris;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        tris.push_back({a, b, d});
        tris.push_back({a, d, c});
      }
    }
    std::shuffle(tris.begin(), tris.end(), rng);
    for (const RecordTri& t : tris) grid.insert(grid.end(), t.begin(), t.end());
    std::vector<int> gs, gi;
    ASSERT_TRUE(JtTriStripperEngine::stripTriangles(grid.data(), int(tris.size()), gs, gi));
    std::vector<RecordTri> back;
    int degenerate = 0;
    for (std::size_t p = 0; p + 1 < gs.size(); ++p) {
      EXPECT_GE(gs[p + 1] - gs[p], 3);
      for (int j = gs[p]; j + 2 < gs[p + 1]; ++j) {
        const int k = j - gs[p];
        RecordTri t = (k & 1) ? RecordTri{gi[j + 1], gi[j], gi[j + 2]} : RecordTri{gi[j], gi[j + 1], gi[j + 2]};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
          ++degenerate;
        } else {
          back.push_back(t);
        }
      }
    }
    EXPECT_EQ(degenerate, 0);
    EXPECT_EQ(sortedCanonical(back), sortedCanonical(tris));
    EXPECT_LT(gi.size(), 3 * tris.size());
  }

  // Vertex numbers far beyond the list's size (a few records of a large pool).
  std::vector<int> far(std::begin(corners), std::end(corners));
  for (int& v : far) v += 50000000;
  std::vector<int> farStarts, farIndices;
  ASSERT_TRUE(JtTriStripperEngine::stripTriangles(far.data(), 5, farStarts, farIndices));
  EXPECT_EQ(farStarts, starts);
  for (std::size_t k = 0; k < indices.size(); ++k) EXPECT_EQ(farIndices[k], indices[k] + 50000000);

  // Refusals empty the outputs.
  const int negative[] = {0, -1, 2};
  EXPECT_FALSE(JtTriStripperEngine::stripTriangles(negative, 1, starts, indices));
  EXPECT_EQ(starts, std::vector<int>{0});
  EXPECT_TRUE(indices.empty());
  EXPECT_FALSE(JtTriStripperEngine::stripTriangles(nullptr, 2, starts, indices));
  EXPECT_FALSE(JtTriStripperEngine::stripTriangles(corners, -1, starts, indices));
  EXPECT_TRUE(JtTriStripperEngine::stripTriangles(nullptr, 0, starts, indices));
  EXPECT_EQ(starts, std::vector<int>{0});
}

TEST_F(TriStripperTest, IntoAnotherMeshCopiesOnlyTheUsedRecords) {
  Jt::SharedPtr<JtTopoMesh> src = shuffledGrid(12, 9, 11);
  // Records no triangle uses stay behind.
  const float spare[] = {100, 100, 100};
  src->vertexRecordPool()->appendRecords(1, spare);
  Jt::SharedPtr<JtTopoMesh> dst(new JtTriStripTopoMesh(JtVtxBindCoords | JtVtxBindNormals));
  stripsMesh({{0, 1, 2}}, 3, dst.get());  // replaced by the strips
  const int old = dst->numVertices();
  JtTriStripperEngine engine;
  ASSERT_TRUE(engine.apply(dst.get(), src.get()));
  EXPECT_NE(dst->vertexRecordPool(), src->vertexRecordPool());
  EXPECT_EQ(dst->numVertices(), old + 13 * 10);
  EXPECT_EQ(positionTriangles(*dst), positionTriangles(*src));
  // Each corner carries its source record's normal.
  std::vector<float> srcNormals;
  for (const RecordTri& t : facetRecords(*dst)) {
    for (int r : t) {
      float p[3], n[3];
      ASSERT_TRUE(dst->getVertexRecord(JtVtxHdl(r), p, nullptr, n));
      ASSERT_GE(r, old);
      EXPECT_FLOAT_EQ(n[1], p[0] / 12.0f);
      EXPECT_FLOAT_EQ(n[2], 1.0f);
    }
  }
  // A target sharing the source's pool takes the strips over the same records.
  Jt::SharedPtr<JtTopoMesh> sharing(src->clone(false));
  sharing->clearPrimitives();
  ASSERT_TRUE(engine.apply(sharing.get(), src.get()));
  EXPECT_EQ(sharing->numVertices(), src->numVertices());
  EXPECT_EQ(sortedCanonical(facetRecords(*sharing)), sortedCanonical(facetRecords(*src)));
}

TEST_F(TriStripperTest, FaceGroupsAreStrippedApart) {
  // Two groups that share an edge: no strip crosses from one to the other.
  Jt::SharedPtr<JtTopoMesh> m = stripsMesh({{0, 1, 2}, {2, 1, 3}}, 6);
  stripsMesh({{2, 3, 4}, {4, 3, 5}}, 6, m.get(), 1);
  ASSERT_EQ(m->numFaceGroups(), 2);
  std::vector<RecordTri> perGroup[2];
  for (int g = 0; g < 2; ++g) {
    for (int p = 0; p < m->numPrimitives(); ++p) {
      if (m->primitiveFaceGroup(p) != g) continue;
      const int* idx = m->primitiveIndices(p);
      perGroup[g].push_back({idx[0], idx[1], idx[2]});
    }
  }
  JtTriStripperEngine engine;
  ASSERT_TRUE(engine.apply(m.get(), m.get()));
  ASSERT_EQ(m->numFaceGroups(), 2);
  std::vector<RecordTri> got[2];
  for (int p = 0; p < m->numPrimitives(); ++p) {
    const int g = m->primitiveFaceGroup(p);
    const int* idx = m->primitiveIndices(p);
    for (int j = 0; j + 2 < m->primitiveLength(p); ++j) {
      RecordTri t = (j & 1) ? RecordTri{idx[j + 1], idx[j], idx[j + 2]} : RecordTri{idx[j], idx[j + 1], idx[j + 2]};
      if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) got[g].push_back(t);
    }
  }
  for (int g = 0; g < 2; ++g) EXPECT_EQ(sortedCanonical(got[g]), sortedCanonical(perGroup[g])) << "group " << g;
}

TEST_F(TriStripperTest, PolygonSourcesAndRefusals) {
  // A pentagon fan becomes strips of its three triangles.
  Jt::SharedPtr<JtTopoMesh> poly(new JtPolygonTopoMesh(JtVtxBindCoords));
  const float xyz[] = {0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0};
  ASSERT_TRUE(poly->addPrimitive(0, 5, xyz));
  Jt::SharedPtr<JtTopoMesh> out(new JtTriStripTopoMesh(JtVtxBindCoords));
  JtTriStripperEngine engine;
  ASSERT_TRUE(engine.apply(out.get(), poly.get()));
  EXPECT_EQ(positionTriangles(*out), positionTriangles(*poly));
  EXPECT_EQ(out->numPrimitives(), 1);
  EXPECT_EQ(out->numIndices(), 5);

  Jt::SharedPtr<JtTopoMesh> lines(new JtLineStripTopoMesh(JtVtxBindCoords));
  ASSERT_TRUE(lines->addPrimitive(0, 3, xyz));
  const int before = out->numIndices();
  EXPECT_FALSE(engine.apply(nullptr, poly.get()));
  EXPECT_FALSE(engine.apply(out.get(), nullptr));
  EXPECT_FALSE(engine.apply(poly.get(), out.get()));   // target not a tri-strip mesh
  EXPECT_FALSE(engine.apply(out.get(), lines.get()));  // source without triangles' kind
  EXPECT_EQ(out->numIndices(), before);
}

TEST_F(TriStripperTest, StrippedShapeIsANewShapeWithTheNodeData) {
  Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
  ASSERT_TRUE(shape->setTopoMesh(shuffledGrid(6, 5, 2).get()));
  shape->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom(JtString("grid")));
  Jt::SharedPtr<JtTriStripper> stripper(new JtTriStripper);
  JtShape* out = nullptr;
  ASSERT_TRUE(stripper->strip(shape.get(), out));
  ASSERT_NE(out, nullptr);
  Jt::SharedPtr<JtShape> held(out);
  EXPECT_EQ(out->refCount(), 1);  // it came with none
  EXPECT_TRUE(out->isA(JtTriStripSet::classTypeID()));
  EXPECT_EQ(out->numProperties(), 1);
  EXPECT_EQ(out->vertexBindings(), shape->vertexBindings());
  Jt::SharedPtr<JtTopoMesh> a = shape->getTopoMesh(), b = out->getTopoMesh();
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a->vertexRecordPool(), b->vertexRecordPool());
  EXPECT_EQ(positionTriangles(*b), positionTriangles(*a));
  EXPECT_LT(b->numIndices(), a->numIndices());

  // Declines, leaving the result untouched.
  JtShape* none = nullptr;
  Jt::SharedPtr<JtTriStripSet> empty(new JtTriStripSet(JtVtxBindCoords));
  Jt::SharedPtr<JtTriStripSet> meshless(new JtTriStripSet(JtVtxBindCoords));
  meshless->setTopoMesh(nullptr);
  Jt::SharedPtr<JtPolylineSet> polyline(new JtPolylineSet(JtVtxBindCoords));
  const float xyz[] = {0, 0, 0, 1, 0, 0, 2, 1, 0};
  polyline->getTopoMesh()->addPrimitive(0, 3, xyz);
  for (const JtShape* s : {static_cast<const JtShape*>(nullptr), static_cast<const JtShape*>(empty.get()),
                           static_cast<const JtShape*>(meshless.get()), static_cast<const JtShape*>(polyline.get())}) {
    EXPECT_FALSE(stripper->strip(s, none));
    EXPECT_EQ(none, nullptr);
  }
}

std::string samplesDir() { return std::string(NUVO_TEST_DATA_DIR); }

void forEachShape(const JtNode* root, const std::function<void(const JtShape*)>& fn) {
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    if (n->isA(JtShape::classTypeID())) fn(static_cast<const JtShape*>(n));
    for (int i = 0; i < n->numChildren(); ++i) stack.push_back(n->child(i));
  }
}

TEST_F(TriStripperTest, SamplePartsRestripToTheSameTriangles) {
  const std::string files[] = {"conrod.jt", "butterflyvalve_v10.0.jt", "example_block_jt8.1.jt"};
  int checked = 0;
  for (const std::string& f : files) {
    const std::string path = samplesDir() + "/" + f;
    if (!std::ifstream(path)) continue;
    SCOPED_TRACE(f);
    Jt::SharedPtr<JtPartition> p;
    ASSERT_TRUE(JtPartition::openPartition(JtString(path), nullptr, p));
    long triangles = 0;
    long indicesBefore = 0, indicesAfter = 0;
    forEachShape(p.get(), [&](const JtShape* shape) {
      if (!shape->isA(JtTriStripSet::classTypeID())) return;
      Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
      if (!mesh || mesh->numIndices() == 0) return;
      JtTriStripper stripper;
      JtShape* out = nullptr;
      ASSERT_TRUE(stripper.strip(shape, out));
      Jt::SharedPtr<JtShape> held(out);
      const auto before = positionTriangles(*mesh);
      EXPECT_EQ(positionTriangles(*out->getTopoMesh()), before);
      EXPECT_EQ(out->getTopoMesh()->numFaceGroups(), mesh->numFaceGroups());
      triangles += long(before.size());
      indicesBefore += mesh->numIndices();
      indicesAfter += out->getTopoMesh()->numIndices();
      ++checked;
    });
    EXPECT_GT(triangles, 0);
    RecordProperty(f + " indices before/after",
                   std::to_string(indicesBefore) + "/" + std::to_string(indicesAfter));
  }
  if (checked == 0) GTEST_SKIP() << "JT samples not found under " << samplesDir();
}

}  // namespace
