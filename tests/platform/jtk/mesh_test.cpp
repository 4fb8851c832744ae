#include <gtest/gtest.h>

#include <jtk/JtErrorState.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/MeshSeams.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include <thread>
#include <vector>

using pfs::MeshSpec;
using pfs::SceneBuilder;

namespace {

class Mesh : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit;
  ~Mesh() override { pfs::MeshSeams::disarm(); }
};

MeshSpec withPositions(std::vector<std::vector<int>> prims, int nVertices) {
  MeshSpec m;
  m.prims = std::move(prims);
  for (int i = 0; i < nVertices; ++i) m.xyz.insert(m.xyz.end(), {float(i), float(i * i % 7), float(i % 3)});
  return m;
}

using Tri = std::vector<int>;

// Facets of every primitive in walk order, as record triples.
std::vector<Tri> facetsByPrimitive(const JtTopoMesh& m) {
  std::vector<Tri> out;
  for (int p = 0; p < m.numPrimitives(); ++p) {
    for (JtFacetHdl f = m.firstFacetOnPrim(p); f.isValid(); f = m.nextFacetOnPrim(f)) {
      out.push_back({m.vertex(f, 0).record(), m.vertex(f, 1).record(), m.vertex(f, 2).record()});
    }
  }
  return out;
}

TEST_F(Mesh, TriStripRulesAgreeAcrossWalksAtomsAndInternals) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> strips;
    std::vector<Tri> facets;  // wound alike: odd positions swap their first two corners
    std::vector<int> positions;
  };
  const Case cases[] = {
      {"five", {{0, 1, 2, 3, 4}}, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}, {0, 1, 2}},
      {"degenerate head", {{0, 1, 1, 2, 3}}, {{1, 2, 3}}, {2}},
      {"two indices", {{0, 1}}, {}, {}},
      {"all degenerate", {{0, 0, 1, 1}}, {}, {}},
      {"parity restarts per strip", {{0, 1, 2, 3}, {4, 5, 6}}, {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}}, {0, 1, 0}},
      {"empty strips between", {{}, {0}, {0, 1, 2}}, {{0, 1, 2}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(withPositions(c.strips, 7));
    ASSERT_TRUE(s);
    Jt::SharedPtr<const JtTopoMesh> m = s->getConstTopoMesh();
    EXPECT_EQ(facetsByPrimitive(*m), c.facets);
    ASSERT_EQ(m->numAtoms(), static_cast<int>(c.facets.size()));
    for (int a = 0; a < m->numAtoms(); ++a) {
      const JtFacetHdl f = m->atomToFacet(a);
      ASSERT_TRUE(f.isValid());
      EXPECT_EQ(m->facetToAtom(f), a);
      EXPECT_EQ(f._pos, c.positions[static_cast<std::size_t>(a)]);
    }
    EXPECT_FALSE(m->atomToFacet(m->numAtoms()).isValid());
    EXPECT_EQ(m->facetToAtom(JtFacetHdl()), -1);

    // The raw arrays hold the strips unchanged.
    JtTopoMeshConstInternals in;
    ASSERT_TRUE(m->_acquireInternals(in));
    EXPECT_EQ(in.numPrimitives, static_cast<int>(c.strips.size()));
    std::vector<int> flat;
    for (const auto& st : c.strips) flat.insert(flat.end(), st.begin(), st.end());
    EXPECT_EQ(std::vector<int>(in.indices, in.indices + in.numIndices), flat);
    EXPECT_EQ(in.primStarts[in.numPrimitives], in.numIndices);
    EXPECT_EQ(in.numVertices, 7);
    EXPECT_EQ(in.numFaceGroups, 1);
    EXPECT_EQ(in.faceGroupStarts[1], m->numAtoms());
    EXPECT_TRUE(m->_releaseInternals(in));
    EXPECT_EQ(m->_acquiredCount(), 0);
  }
}

TEST_F(Mesh, TriangleTableGivesTheFacetsWithoutTheTopology) {
  // Strips with degenerate positions and parity restarts, and polygons (fans) with a
  // degenerate fan triangle: the table's triangles are the facets, corner for corner.
  struct Case {
    const char* name;
    bool polygons;
    std::vector<std::vector<int>> prims;
  };
  const Case cases[] = {
      {"strips", false, {{0, 1, 2, 3, 4}, {}, {5, 5, 6, 0, 1}, {2, 3}, {4, 5, 6, 6, 0, 1, 2}}},
      {"fans", true, {{0, 1, 2, 3, 4}, {5, 6, 6, 0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtTopoMesh> m;
    Jt::SharedPtr<JtNode> keep;
    if (c.polygons) {
      Jt::SharedPtr<JtPolygonSet> s = SceneBuilder::polygonSet(withPositions(c.prims, 7));
      keep = s.get();
      m = s->getTopoMesh();
    } else {
      Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(withPositions(c.prims, 7));
      keep = s.get();
      m = s->getTopoMesh();
    }
    ASSERT_TRUE(m);
    m->invalidateTopology();
    const int n = m->numTriangles();
    std::vector<Tri> tris;
    std::vector<JtBox3<float>> boxes(static_cast<std::size_t>(n));
    ASSERT_TRUE(m->triangleBoxes(0, n, boxes.data()));
    for (int t = 0; t < n; ++t) {
      int rec[3];
      float xyz[9];
      ASSERT_TRUE(m->triangleRecords(t, rec));
      ASSERT_TRUE(m->trianglePositions(t, xyz));
      tris.push_back({rec[0], rec[1], rec[2]});
      JtBox3<float> b;
      for (int k = 0; k < 3; ++k) {
        float p[3];
        ASSERT_TRUE(m->getVertexRecord(JtVtxHdl(rec[k]), p));
        for (int a = 0; a < 3; ++a) EXPECT_EQ(xyz[3 * k + a], p[a]);
        const JtFixedVec<float, 3> v(p[0], p[1], p[2]);
        b.extendBy(&v, 1);
      }
      EXPECT_EQ(boxes[static_cast<std::size_t>(t)].min, b.min);
      EXPECT_EQ(boxes[static_cast<std::size_t>(t)].max, b.max);
    }
    int rec[3];
    EXPECT_FALSE(m->triangleRecords(n, rec));
    EXPECT_FALSE(m->triangleBoxes(n - 1, 2, boxes.data()));
    EXPECT_FALSE(m->hasTopology()) << "the table needs no half-edges";
    EXPECT_EQ(tris, facetsByPrimitive(*m));
    EXPECT_EQ(n, m->numFacets());
    // An edit drops the table with the topology.
    const int s0[2] = {0, 3}, i0[3] = {0, 1, 2};
    ASSERT_TRUE(m->addIndexedPrimitives(0, 1, s0, i0));
    EXPECT_EQ(m->numTriangles(), n + 1);
  }
}

TEST_F(Mesh, HalfEdgesPairAcrossAStripAndAllFacetsWindAlike) {
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  ASSERT_TRUE(s);
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  ASSERT_TRUE(m->ensureTopology());
  ASSERT_EQ(m->numFacets(), 4);
  int borders = 0;
  for (int a = 0; a < 4; ++a) {
    const JtFacetHdl f = m->atomToFacet(a);
    float p[3][3];
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(m->getVertexRecord(m->vertex(f, k), p[k]));
    const float nz = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    // The ribbon's first triangle (0,0) (0,1) (1,0) turns clockwise seen from +z.
    EXPECT_LT(nz, 0.0f) << "facet " << a << " is wound unlike the first";
    JtHEdgeHdl h = m->halfedge(f, 0);
    for (int k = 0; k < 3; ++k, h = m->nextHEdge(h)) {
      ASSERT_TRUE(h.isValid());
      EXPECT_EQ(m->facet(h), f);
      if (m->isBorder(h)) {
        ++borders;
        continue;
      }
      const JtHEdgeHdl o = m->oppositeHEdge(h);
      EXPECT_EQ(m->oppositeHEdge(o), h);
      EXPECT_EQ(m->sourceVtx(o), m->targetVtx(h));
      EXPECT_EQ(m->targetVtx(o), m->sourceVtx(h));
      EXPECT_NE(m->facet(o), f);
    }
    EXPECT_EQ(h, m->halfedge(f, 0));  // three steps come back
  }
  EXPECT_EQ(borders, 6);  // the rectangle's outline
}

TEST_F(Mesh, HalfEdgesPairOnlyWhereEachWayIsUnique) {
  // Facets as strips of their own over shared records. Edge (0,1) run once each
  // way pairs; run twice one way (a fin of three facets, or two facets wound
  // alike) it pairs with nothing.
  struct Case {
    const char* name;
    std::vector<std::vector<int>> prims;
    int paired;  // half-edges with an opposite
  } cases[] = {
      {"two facets, one edge", {{0, 1, 2}, {1, 0, 3}}, 2},
      {"three facets on one edge", {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}, 0},
      {"two facets wound alike", {{0, 1, 2}, {0, 1, 3}}, 0},
      {"a strip of two and a facet on its far edge", {{0, 1, 2, 3}, {2, 3, 4}}, 4},
      {"the same facet wound like the strip's second", {{0, 1, 2, 3}, {3, 2, 4}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = SceneBuilder::triStripSet(withPositions(c.prims, 5));
    ASSERT_TRUE(shape);
    JtTopoMesh* m = shape->getTopoMesh();
    int paired = 0;
    for (int a = 0; a < m->numAtoms(); ++a) {
      const JtFacetHdl f = m->atomToFacet(a);
      for (int k = 0; k < 3; ++k) {
        const JtHEdgeHdl h = m->halfedge(f, k);
        const JtHEdgeHdl o = m->oppositeHEdge(h);
        if (!o.isValid()) continue;
        ++paired;
        EXPECT_EQ(m->oppositeHEdge(o), h);
        EXPECT_EQ(m->sourceVtx(o), m->targetVtx(h));
      }
    }
    EXPECT_EQ(paired, c.paired);
  }
}

TEST_F(Mesh, OtherKindsHaveTheirOwnAtoms) {
  Jt::SharedPtr<JtPolygonSet> poly = SceneBuilder::polygonSet(withPositions({{0, 1, 2, 3}, {4, 5, 6}}, 7));
  Jt::SharedPtr<JtPolylineSet> lines = SceneBuilder::polylineSet(withPositions({{0, 1, 2}, {3}, {}}, 4));
  Jt::SharedPtr<JtPointSet> points = SceneBuilder::pointSet(withPositions({{0, 1, 2}}, 3));
  ASSERT_TRUE(poly && lines && points);
  EXPECT_EQ(facetsByPrimitive(*poly->getTopoMesh()), (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(lines->getTopoMesh()->numAtoms(), 2);
  EXPECT_EQ(lines->getTopoMesh()->numFacets(), 0);
  EXPECT_FALSE(lines->getTopoMesh()->firstFacetOnPrim(0).isValid());
  EXPECT_EQ(points->getTopoMesh()->numAtoms(), 3);
}

TEST_F(Mesh, FaceGroupsAreContiguous) {
  Jt::SharedPtr<JtTriStripTopoMesh> m(new JtTriStripTopoMesh);
  const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  ASSERT_TRUE(m->addPrimitive(0, 4, xyz));  // 2 atoms
  ASSERT_TRUE(m->addPrimitive(2, 3, xyz));  // 1 atom, group 1 stays empty
  ASSERT_TRUE(m->addPrimitive(1, 3, xyz));  // a lower group joins group 2
  EXPECT_EQ(m->numFaceGroups(), 3);
  int g = -1;
  const int expected[] = {0, 0, 2, 2};
  for (int a = 0; a < 4; ++a) {
    ASSERT_TRUE(m->atomToFaceGroup(a, g));
    EXPECT_EQ(g, expected[a]) << "atom " << a;
  }
  EXPECT_FALSE(m->atomToFaceGroup(4, g));
}

TEST_F(Mesh, OutsideDataIsCheckedBeforeAnythingChanges) {
  const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    std::vector<int> starts, indices;
    int nVertices;
    bool ok;
  };
  const Case cases[] = {
      {"valid", {0, 3}, {0, 1, 2}, 3, true},
      {"index equal to the vertex count", {0, 3}, {0, 1, 3}, 3, false},
      {"negative index", {0, 3}, {0, -1, 2}, 3, false},
      {"starts going back", {0, 3, 2}, {0, 1, 2}, 3, false},
      {"negative first start", {-1, 2}, {0, 1, 2}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::SharedPtr<JtTriStripTopoMesh> m(new JtTriStripTopoMesh);
    const int n = static_cast<int>(c.starts.size()) - 1;
    EXPECT_EQ(m->addPrimitivesChecked(0, n, c.starts.data(), c.indices.data(), c.nVertices, xyz), c.ok);
    EXPECT_EQ(m->numPrimitives(), c.ok ? n : 0);
    EXPECT_EQ(m->numVertices(), c.ok ? c.nVertices : 0);
    if (c.nVertices == 3 && !c.ok && c.indices[2] != 3) {
      // The unchecked form refuses the same malformed lists.
      EXPECT_FALSE(m->addPrimitives(0, n, c.starts.data(), c.indices.data(), xyz));
      EXPECT_EQ(m->numVertices(), 0);
    }
  }
  // Indices into a pool are checked against the records it has.
  Jt::SharedPtr<JtTriStripTopoMesh> m(new JtTriStripTopoMesh);
  m->vertexRecordPool()->appendRecords(3, xyz);
  const int s[] = {0, 3}, bad[] = {0, 1, 3};
  EXPECT_FALSE(m->addIndexedPrimitives(0, 1, s, bad));
  JtVtxHdl v[] = {JtVtxHdl(0), JtVtxHdl(5), JtVtxHdl(1)};
  EXPECT_FALSE(m->createPrimitive(0, v, 3));
  EXPECT_EQ(m->numPrimitives(), 0);
  // A smaller pool cannot take over a mesh whose indices it does not have.
  const int ok[] = {0, 1, 2};
  ASSERT_TRUE(m->addIndexedPrimitives(0, 1, s, ok));
  Jt::SharedPtr<JtVertexRecordPool> small(new JtVertexRecordPool);
  small->appendRecords(2, xyz);
  EXPECT_FALSE(m->setVtxRecPool(small.get()));
}

TEST_F(Mesh, LockOrderCheckReportsAPoolLockedUnderItsMesh) {
  pfs::LockOrderRecorder rec;
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  Jt::SharedPtr<JtTriStripSet> other = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  JtTopoMesh* m = s->getTopoMesh().get();
  JtVertexRecordPool* p = m->vertexRecordPool();

  // Pool first, then mesh, and again nested: fine.
  p->lockRead(true);
  m->lockRead(true);
  p->lockRead(true);  // already held by this thread: no inversion
  m->lockRead(true);
  m->lockRead(false);
  p->lockRead(false);
  m->lockRead(false);
  p->lockRead(false);
  // The mesh alone, and another mesh's pool under this mesh: fine.
  m->lockWrite(true);
  other->getTopoMesh()->vertexRecordPool()->lockRead(true);
  other->getTopoMesh()->vertexRecordPool()->lockRead(false);
  m->lockWrite(false);
  EXPECT_EQ(rec.count(), 0u);

  // Another thread holding the mesh does not count against this one.
  std::thread t([&] {
    m->lockRead(true);
    m->lockRead(false);
  });
  t.join();
  p->lockWrite(true);
  p->lockWrite(false);
  EXPECT_EQ(rec.count(), 0u);

  // The inverted order.
  m->lockRead(true);
  p->lockRead(true);
  p->lockRead(false);
  m->lockRead(false);
  m->lockWrite(true);
  p->lockWrite(true);
  p->lockWrite(false);
  m->lockWrite(false);
  const auto reports = rec.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].mesh, m);
  EXPECT_EQ(reports[0].pool, p);
  EXPECT_FALSE(m->isLockedByThisThread());
  EXPECT_FALSE(p->isLockedByThisThread());
}

TEST_F(Mesh, TestProgramsStopOnALockOrderInversion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(JtVertexRecordPool::lockOrderHook(), &pfs::abortOnLockOrderInversion);
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  JtTopoMesh* m = s->getTopoMesh().get();
  EXPECT_DEATH(
      {
        m->lockWrite(true);
        m->vertexRecordPool()->lockWrite(true);
      },
      "lock order inverted");
}

TEST_F(Mesh, RefusedInternalsLeaveAPendingError) {
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  JtErrorState::clearPendingError();
  pfs::MeshSeams::refuseNthAcquire(1);
  JtTopoMeshConstInternals in;
  EXPECT_FALSE(m->_acquireInternals(in));
  EXPECT_EQ(in.indices, nullptr);
  EXPECT_EQ(m->_acquiredCount(), 0);
  EXPECT_THROW(JtErrorState::rethrowError(), Jt::StdException);
  EXPECT_TRUE(m->_acquireInternals(in));  // the seam fired once
  pfs::MeshSeams::refuseNthRelease(1);
  EXPECT_FALSE(m->_releaseInternals(in));
  EXPECT_TRUE(JtErrorState::hasPendingError());
  JtErrorState::clearPendingError();
  EXPECT_TRUE(m->_releaseInternals(in));
  EXPECT_FALSE(m->_releaseInternals(in));  // nothing acquired any more
  JtErrorState::clearPendingError();
}

// Stride iterator over caller data; remaining() answers 1 as the library's does.
class Stride : public JtShapeDataIter<float, 3> {
public:
  Stride(const float* d, int n, int stride) : d_(d), n_(n), stride_(stride), cur_(-stride) {}
  const float* current() const override { return cur_ >= 0 && cur_ < n_ * stride_ ? d_ + cur_ : nullptr; }
  const float* advance(int n) override {
    cur_ += n * stride_;
    return current();
  }
  int count() const override { return n_; }
  int reset() override { return cur_ = -stride_; }
  int remaining() const override { return 1; }

private:
  const float* d_;
  int n_, stride_, cur_;
};

TEST_F(Mesh, ShapesTakePrimitivesFromIterators) {
  // Interleaved position / normal pairs, stride 6.
  const float data[] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
  Stride pos(data, 4, 6), nrm(data + 3, 4, 6);
  pos.advance(2);  // the shape resets before reading
  Jt::SharedPtr<JtTriStripSet> s(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
  ASSERT_TRUE(s->addPrimitive(&pos, &nrm));
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  ASSERT_EQ(m->numVertices(), 4);
  EXPECT_EQ(m->numAtoms(), 2);
  float xyz[3], n[3];
  ASSERT_TRUE(m->getVertexRecord(JtVtxHdl(3), xyz, nullptr, n));
  EXPECT_EQ(xyz[0], 1.0f);
  EXPECT_EQ(xyz[1], 1.0f);
  EXPECT_EQ(n[2], 1.0f);
  EXPECT_FALSE(s->addPrimitive(nullptr));

  // A polyline set with 2 coordinates per vertex keeps x and y.
  Jt::SharedPtr<JtPolylineSet> pl(new JtPolylineSet);
  ASSERT_TRUE(pl->setTopoMesh(new JtLineStripTopoMesh(JtVtxBindCoords, 2)));
  ASSERT_TRUE(pl->addPrimitive(&pos));
  EXPECT_EQ(pl->getTopoMesh()->vertexRecordPool()->coordsPerVertex(), 2);
  EXPECT_EQ(pl->getTopoMesh()->numAtoms(), 3);
  Jt::SharedPtr<JtTopoMesh> strips(new JtTriStripTopoMesh);
  EXPECT_FALSE(pl->setTopoMesh(strips.get()));  // wrong kind
}

TEST_F(Mesh, BorrowedMeshesStayAliveWhileTheShapeLives) {
  Jt::SharedPtr<Jt::SkinnedShape> sk = SceneBuilder::skinnedShape(SceneBuilder::ribbon(1));
  ASSERT_TRUE(sk);
  const JtTopoMesh* deformed = sk->getConstTopoMesh().get();  // pointer let go at once
  ASSERT_NE(deformed, nullptr);
  EXPECT_EQ(deformed->refCount(), 1);  // the shape's own reference
  EXPECT_EQ(deformed->numAtoms(), 2);
  EXPECT_EQ(sk->getTopoMesh().get(), deformed);  // the same mesh until something changes
  EXPECT_NE(deformed, sk->baseTopoMesh().get());
}

TEST_F(Mesh, CloneTransformCollocateShrink) {
  MeshSpec spec = SceneBuilder::ribbon(1);
  spec.xyz.insert(spec.xyz.end(), {0, 0, 0});  // record 4 repeats record 0
  spec.prims[0].push_back(4);
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(spec);
  ASSERT_TRUE(s);
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  Jt::SharedPtr<JtTopoMesh> shallow(m->clone(false));
  Jt::SharedPtr<JtTopoMesh> deep(m->clone(true));
  EXPECT_EQ(shallow->vertexRecordPool(), m->vertexRecordPool());
  EXPECT_NE(deep->vertexRecordPool(), m->vertexRecordPool());

  JtSquareMatrix<float, 4> t;
  t[12] = 5.0f;
  ASSERT_TRUE(deep->transform(t));
  EXPECT_EQ(deep->bbox().min, JtFixedVec3f(5, 0, 0));
  EXPECT_EQ(m->bbox().min, JtFixedVec3f(0, 0, 0));

  shallow = nullptr;  // the deep copy is its pool's only holder
  ASSERT_TRUE(deep->collocate());
  ASSERT_TRUE(deep->shrink());
  EXPECT_EQ(deep->numVertices(), 4);
  EXPECT_EQ(deep->primitiveIndices(0)[4], 0);
  EXPECT_EQ(m->numVertices(), 5);
}

}  // namespace

namespace {

TEST_F(Mesh, LateLoadedShapesReadOnFirstAccessAndAgainAfterUnload) {
  int reads = 0;
  Jt::SharedPtr<JtTriStripSet> s(new JtTriStripSet);
  s->setLateLoader([&reads](JtShape& sh) {
    ++reads;
    Jt::SharedPtr<JtTopoMesh> m(new JtTriStripTopoMesh);
    return SceneBuilder::fill(m.get(), SceneBuilder::ribbon(3)) && sh.setTopoMesh(m.get());
  });
  EXPECT_FALSE(s->isLoaded());
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(s->getTopoMesh()->numAtoms(), 6);
  EXPECT_EQ(s->getConstTopoMesh()->numAtoms(), 6);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(s->isLoaded());

  ASSERT_TRUE(s->unload());
  EXPECT_FALSE(s->isLoaded());
  EXPECT_EQ(s->bBox(1).max, JtFixedVec3f(3, 1, 0));  // kept without reading
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(s->getTopoMesh()->numAtoms(), 6);
  EXPECT_EQ(reads, 2);

  // A loader that fills the shape's own mesh through the shape's accessors.
  Jt::SharedPtr<JtTriStripSet> self(new JtTriStripSet);
  self->setLateLoader([](JtShape& sh) { return SceneBuilder::fill(sh.getTopoMesh().get(), SceneBuilder::ribbon(2)); });
  EXPECT_EQ(self->getTopoMesh()->numAtoms(), 4);
  ASSERT_TRUE(self->unload());
  EXPECT_EQ(self->getTopoMesh()->numAtoms(), 4);
  EXPECT_EQ(self->getTopoMesh()->numVertices(), 6);  // read into a fresh pool

  // Without a loader there is nothing to read back: unload keeps the data.
  Jt::SharedPtr<JtTriStripSet> plain = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  ASSERT_TRUE(plain->unload());
  EXPECT_TRUE(plain->isLoaded());
  EXPECT_EQ(plain->getTopoMesh()->numAtoms(), 2);
}

}  // namespace

namespace {

// Positions of every primitive, flattened: what a mesh draws, whatever its records.
std::vector<float> drawn(const JtTopoMesh& m) {
  std::vector<float> out;
  JtVec<JtFixedVec<float, 3>> pos;
  for (int p = 0; p < m.numPrimitives(); ++p) {
    m.getPrimitive(p, pos);
    for (unsigned k = 0; k < pos.length(); ++k) out.insert(out.end(), {pos[k][0], pos[k][1], pos[k][2]});
    out.push_back(-1.0f);  // primitive separator
  }
  return out;
}

Jt::SharedPtr<JtTopoMesh> stripOf(const std::vector<float>& xyz, const std::vector<float>& colors = {}) {
  MeshSpec m;
  m.xyz = xyz;
  m.colors = colors;
  std::vector<int> idx;
  for (int i = 0; i < static_cast<int>(xyz.size() / 3); ++i) idx.push_back(i);
  m.prims = {idx};
  Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh(SceneBuilder::bindingsOf(m)));
  EXPECT_TRUE(SceneBuilder::fill(mesh.get(), m));
  return mesh;
}

// The record each record of src becomes when merged with collapsing: the first equal
// record of the target's records followed by src's (the literal search).
std::vector<int> expectedMap(const JtVertexRecordPool& target, const JtVertexRecordPool& src) {
  std::vector<std::vector<float>> recs;
  auto recordOf = [](const JtVertexRecordPool& p, int i) {
    std::vector<float> r(9);
    p.getRecord(i, r.data(), r.data() + 3, r.data() + 6);
    return r;
  };
  for (int i = 0; i < target.numVertices(); ++i) recs.push_back(recordOf(target, i));
  std::vector<int> map;
  for (int i = 0; i < src.numVertices(); ++i) {
    const std::vector<float> r = recordOf(src, i);
    int found = -1;
    for (std::size_t j = 0; j < recs.size() && found < 0; ++j) {
      if (recs[j] == r) found = static_cast<int>(j);
    }
    if (found < 0) {
      found = static_cast<int>(recs.size());
      recs.push_back(r);
    }
    map.push_back(found);
  }
  return map;
}

TEST_F(Mesh, PoolMergeMovesEveryMeshOfTheSourceAndCollapsesEqualRecords) {
  Jt::SharedPtr<JtTopoMesh> a = stripOf({0, 0, 0, 1, 0, 0, 0, 1, 0});
  // b repeats a's second record and one of its own; a shallow copy shares b's pool.
  Jt::SharedPtr<JtTopoMesh> b = stripOf({1, 0, 0, 5, 5, 5, 6, 6, 6, 5, 5, 5});
  Jt::SharedPtr<JtTopoMesh> b2(b->clone(false));
  Jt::SharedPtr<JtVertexRecordPool> target(a->vertexRecordPool()), source(b->vertexRecordPool());
  EXPECT_EQ(source->numMeshes(), 2);
  const std::vector<float> drawnA = drawn(*a), drawnB = drawn(*b);
  const std::vector<int> map = expectedMap(*target, *source);
  const uint64_t poolStamp = target->contentVersion(), meshStamp = b->contentVersion();

  ASSERT_TRUE(target->merge(source.get(), true));
  EXPECT_NE(target->contentVersion(), poolStamp);  // both changed
  EXPECT_NE(b->contentVersion(), meshStamp);
  EXPECT_EQ(b->vertexRecordPool(), target.get());
  EXPECT_EQ(b2->vertexRecordPool(), target.get());
  EXPECT_EQ(target->numMeshes(), 3);
  EXPECT_EQ(source->numMeshes(), 0);
  EXPECT_EQ(target->numVertices(), 5);  // 3 + (5,5,5) + (6,6,6)
  EXPECT_EQ(drawn(*a), drawnA);
  EXPECT_EQ(drawn(*b), drawnB);
  EXPECT_EQ(drawn(*b2), drawnB);
  for (int k = 0; k < b->numIndices(); ++k) EXPECT_EQ(b->primitiveIndices(0)[k], map[static_cast<std::size_t>(k)]);

  // Without collapsing every record is appended.
  Jt::SharedPtr<JtTopoMesh> c = stripOf({0, 0, 0, 1, 0, 0, 7, 7, 7});
  ASSERT_TRUE(target->merge(c->vertexRecordPool(), false));
  EXPECT_EQ(target->numVertices(), 8);
  EXPECT_EQ(c->primitiveIndices(0)[0], 5);

  // Refusals change nothing.
  Jt::SharedPtr<JtTopoMesh> flat(new JtLineStripTopoMesh(JtVtxBindCoords, 2));
  EXPECT_FALSE(target->merge(nullptr, true));
  EXPECT_FALSE(target->merge(target.get(), true));
  EXPECT_FALSE(target->merge(flat->vertexRecordPool(), true));
  EXPECT_EQ(target->numVertices(), 8);
  EXPECT_EQ(flat->vertexRecordPool()->numMeshes(), 1);
}

// The collapsing table is kept across merges and rebuilt after any other change of
// the records; merges of many pools agree with the literal search throughout.
TEST_F(Mesh, PoolMergeAgreesWithTheLiteralSearchAcrossManyMerges) {
  Jt::SharedPtr<JtTopoMesh> first = stripOf({0, 0, 0, 1, 1, 1, 2, 2, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  JtVertexRecordPool* target = first->vertexRecordPool();
  std::vector<Jt::SharedPtr<JtTopoMesh>> others;
  for (int round = 0; round < 12; ++round) {
    std::vector<float> xyz, rgb;
    for (int i = 0; i < 8; ++i) {
      const float v = float((round * 5 + i * 3) % 7);
      xyz.insert(xyz.end(), {v, v, v});
      rgb.insert(rgb.end(), {v == 1.0f ? 0.0f : 1.0f, v == 1.0f ? 1.0f : 0.0f, 0.0f});
    }
    others.push_back(stripOf(xyz, rgb));
    const std::vector<float> before = drawn(*others.back());
    const std::vector<int> map = expectedMap(*target, *others.back()->vertexRecordPool());
    ASSERT_TRUE(target->merge(others.back()->vertexRecordPool(), true));
    EXPECT_EQ(drawn(*others.back()), before) << "round " << round;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(others.back()->primitiveIndices(0)[k], map[static_cast<std::size_t>(k)]);
    if (round == 5) {
      // An ordinary append between merges: (3,3,3) red becomes a record the next
      // merges must find.
      const float p[3] = {3, 3, 3}, red[3] = {1, 0, 0};
      target->appendRecords(1, p, nullptr, red);
    }
  }
}

TEST_F(Mesh, PoolMergeWidensTheBindingsAndDropsTheSetBox) {
  Jt::SharedPtr<JtTopoMesh> plain = stripOf({0, 0, 0, 1, 0, 0, 0, 1, 0});
  Jt::SharedPtr<JtTopoMesh> colored = stripOf({0, 0, 0, 2, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  JtVertexRecordPool* target = plain->vertexRecordPool();
  target->setBBox(JtBox3<float>(JtFixedVec3f(-9, -9, -9), JtFixedVec3f(9, 9, 9)));
  ASSERT_TRUE(target->merge(colored->vertexRecordPool(), true));
  EXPECT_TRUE(target->hasColors());
  float c[3];
  // (0,0,0) without colour and (0,0,0) red are different records.
  EXPECT_EQ(target->numVertices(), 6);
  ASSERT_TRUE(target->getRecord(0, nullptr, nullptr, c));
  EXPECT_EQ(JtFixedVec3f(c[0], c[1], c[2]), JtFixedVec3f(0, 0, 0));
  ASSERT_TRUE(target->getRecord(colored->primitiveIndices(0)[2], nullptr, nullptr, c));
  EXPECT_EQ(JtFixedVec3f(c[0], c[1], c[2]), JtFixedVec3f(0, 0, 1));
  EXPECT_EQ(target->bbox().max, JtFixedVec3f(2, 2, 0));
}

TEST_F(Mesh, PoolsKnowTheMeshesUsingThem) {
  Jt::SharedPtr<JtTopoMesh> m = stripOf({0, 0, 0, 1, 0, 0, 0, 1, 0});
  Jt::SharedPtr<JtVertexRecordPool> pool(m->vertexRecordPool());
  EXPECT_EQ(pool->numMeshes(), 1);
  {
    Jt::SharedPtr<JtTopoMesh> shallow(m->clone(false));
    Jt::SharedPtr<JtTopoMesh> deep(m->clone(true));
    EXPECT_EQ(pool->numMeshes(), 2);
    EXPECT_EQ(deep->vertexRecordPool()->numMeshes(), 1);
    Jt::SharedPtr<JtVertexRecordPool> other(new JtVertexRecordPool(*pool));
    EXPECT_EQ(other->numMeshes(), 0);
    ASSERT_TRUE(shallow->setVtxRecPool(other.get()));
    EXPECT_EQ(pool->numMeshes(), 1);
    EXPECT_EQ(other->numMeshes(), 1);
  }
  EXPECT_EQ(pool->numMeshes(), 1);
}

// Atom counts and face-group starts come without building the half-edges, so a mesh
// whose topology was dropped keeps it dropped while its arrays are read.
TEST_F(Mesh, AtomCountsAndInternalsDoNotBuildTheTopology) {
  MeshSpec spec = SceneBuilder::ribbon(3);
  spec.prims.push_back({0, 0, 1});  // degenerate only
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(spec);
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  m->invalidateTopology();
  EXPECT_EQ(m->numAtoms(), 6);
  EXPECT_EQ(m->numFacets(), 6);
  {
    JtTopoMeshConstInternals rec;
    ASSERT_TRUE(m->_acquireInternals(rec));
    ASSERT_NE(rec.faceGroupStarts, nullptr);
    EXPECT_EQ(rec.faceGroupStarts[0], 0);
    EXPECT_EQ(rec.faceGroupStarts[rec.numFaceGroups], 6);
    ASSERT_TRUE(m->_releaseInternals(rec));
  }
  EXPECT_FALSE(m->hasTopology());
  ASSERT_TRUE(m->ensureTopology());
  EXPECT_EQ(m->numAtoms(), 6);
}

}  // namespace
