// Picked face extraction: the face-group copy, the polygon-set triangulation and the
// flood fill with hole filling, through the builder's face picks on small meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <NuVoUtilsTriStripImpl.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <pfs/SceneBuilder.h>

#include "support/pick_fixtures.h"

namespace {

using nuvo_test::TriMesh;
using Vec = JtFixedVec<float, 3>;
constexpr double kPi = 3.14159265358979323846;

class PickFacesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  pfs::ScriptedKelmetMgr xt_;  // present, answers nothing: only the tessellation strategies yield

  // The face picked on atom `atom` at point p of the shape (placed in a scene), or no
  // shape.
  Jt::SharedPtr<JtNode> pickFace(JtShape* shape, int atom, const Vec& p) {
    scene_ = nuvo_test::pickScene(shape);
    pick_ = nuvo_test::pickAt(shape, atom, p);
    NuVoUtilsCreateJtNodeByPickResults builder(pick_.get(), ApiGraShapeInfo::FACE);
    return builder.generateJtNode();
  }
  nuvo_test::PickScene scene_;
  Jt::SharedPtr<JtPickResult> pick_;
};

// Two triangles on the edge (0,0,0)-(1,0,0): the first in z = 0, the second turned
// about that edge by `degrees` with `heightRatio` times the first one's height (its
// area ratio); a third triangle in the second one's plane hangs off it, so that a
// refused second triangle is not a hole the hole filling would close.
TriMesh hinge(double degrees, double heightRatio) {
  TriMesh m;
  const int a = m.vertex(0, 0, 0), b = m.vertex(1, 0, 0), c = m.vertex(0.5f, -1, 0);
  const double r = degrees * kPi / 180.0;
  const float hc = float(heightRatio * std::cos(r)), hs = float(heightRatio * std::sin(r));
  const int d = m.vertex(0.5f, hc, hs), e = m.vertex(-0.5f, hc, hs);
  m.tri(a, b, c);
  m.tri(b, a, d);
  m.tri(d, a, e);
  return m;
}

TEST_F(PickFacesTest, NeighboursContinueByAngleAndArea) {
  struct Case {
    const char* name;
    double degrees, heightRatio;
    int triangles;
  };
  const Case cases[] = {
      {"parallel, areas far apart", 0.01, 6.0, 3},
      {"20 degrees, areas within 5", 20.0, 2.0, 3},
      {"20 degrees, areas 6 apart", 20.0, 6.0, 1},
      {"20 degrees, areas 6 apart the other way", 20.0, 1.0 / 6.0, 1},
      {"36 degrees", 36.0, 1.0, 1},
      {"29 degrees", 29.0, 1.0, 3},
      {"tiny neighbour at 60 degrees", 60.0, 1e-5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shape = nuvo_test::triShape(hinge(c.degrees, c.heightRatio));
    const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), 0, Vec(0.5f, -0.3f, 0));
    JtShape* face = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(nuvo_test::trianglesOf(face).size(), static_cast<std::size_t>(c.triangles));
  }
}

TEST_F(PickFacesTest, FlatRectanglePickedOnEitherTriangle) {
  const auto shape = pfs::SceneBuilder::triStripSet(pfs::SceneBuilder::ribbon(1));
  for (int atom : {0, 1}) {
    SCOPED_TRACE(atom);
    const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), atom, Vec(0.5f, 0.5f, 0));
    JtShape* face = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(nuvo_test::sameTriangles(nuvo_test::trianglesOf(face), nuvo_test::trianglesOf(shape.get())));
    EXPECT_TRUE(face->isA(JtTriStripSet::classTypeID()));
    // Switched to polygon-offset drawing, and the picked mesh kept its own data.
    const int id = face->_implPtr().id();
    ASSERT_GE(id, 0);
    EXPECT_TRUE(Jt::GlobalObjectAliasTable::object(id, 1)->isA(NuVoUtilsTriStripImpl::classTypeID()));
  }
  EXPECT_EQ(shape->getTopoMesh()->numAtoms(), 2);
}

// A closed cube of side 2 around the origin, 12 triangles, sharing its corners.
TriMesh cube() {
  TriMesh m;
  for (int i = 0; i < 8; ++i) m.vertex(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) {
    m.tri(f[0], f[1], f[2]);
    m.tri(f[0], f[2], f[3]);
  }
  return m;
}

// The side of a cylinder of radius 1 and height 2 with `sides` quads of two
// triangles each (no caps).
TriMesh cylinderSide(int sides) {
  TriMesh m;
  for (int i = 0; i < sides; ++i) {
    const double a = 2 * kPi * i / sides;
    m.vertex(float(std::cos(a)), float(std::sin(a)), 0);
    m.vertex(float(std::cos(a)), float(std::sin(a)), 2);
  }
  for (int i = 0; i < sides; ++i) {
    const int b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * ((i + 1) % sides), t1 = b1 + 1;
    m.tri(b0, b1, t1);
    m.tri(b0, t1, t0);
  }
  return m;
}

TEST_F(PickFacesTest, CubeAndCylinderSides) {
  struct Case {
    const char* name;
    TriMesh mesh;
    Vec point;
    std::size_t triangles;
  };
  const Case cases[] = {
      {"cube side: neighbours turn by 90 degrees", cube(), Vec(-0.5f, -0.5f, -1.0f), 2},
      {"10 sides: 36 degrees between quads", cylinderSide(10), Vec(0.95f, 0.15f, 0.5f), 2},
      {"16 sides: 22.5 degrees, equal triangles", cylinderSide(16), Vec(0.98f, 0.1f, 0.5f), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shape = nuvo_test::triShape(c.mesh);
    const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), 0, c.point);
    JtShape* face = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(face, nullptr);
    const auto got = nuvo_test::trianglesOf(face);
    EXPECT_EQ(got.size(), c.triangles);
    // The picked triangle is among them.
    bool picked = false;
    for (const auto& t : got) picked = picked || nuvo_test::sameTriangle(t, c.mesh.corners()[0]);
    EXPECT_TRUE(picked);
  }
}

// The fill's rule, for the fixture's premise: whether b continues a.
bool continues(const std::array<float, 9>& a, const std::array<float, 9>& b) {
  auto normal = [](const std::array<float, 9>& t, double n[3]) {
    const double u[3] = {t[0] - t[6], t[1] - t[7], t[2] - t[8]}, v[3] = {t[3] - t[6], t[4] - t[7], t[5] - t[8]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  };
  double na[3], nb[3];
  const double la = normal(a, na), lb = normal(b, nb);
  const double d = (na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2]) / (la * lb), r = la / lb;
  return d > std::cos(0.02 * kPi / 180) || (d > std::cos(kPi / 6) && r > 0.2 && r < 5);
}

TEST_F(PickFacesTest, HoleFillingTakesATriangleSurroundedByTheFace) {
  // A large triangle C in z = 0 inside a ring of small triangles raised to z = 0.1
  // towards their outer vertices: each ring triangle touching C is more than 5 times
  // smaller and tilted by 11 degrees, so the fill refuses C; the ring continues itself
  // round C's corners, so every side of C ends up on the face and the hole filling
  // takes it.
  TriMesh m;
  const int a = m.vertex(0, 0, 0), b = m.vertex(4, 0, 0), c = m.vertex(2, 3.4641f, 0);
  const int pab = m.vertex(2, -0.5f, 0.1f), pbc = m.vertex(3.4330f, 1.9820f, 0.1f), pca = m.vertex(0.5670f, 1.9820f, 0.1f);
  const int qa = m.vertex(-0.8660f, -0.5f, 0.1f), qb = m.vertex(4.8660f, -0.5f, 0.1f), qc = m.vertex(2, 4.4641f, 0.1f);
  m.tri(b, a, pab);  // ring on the sides
  m.tri(c, b, pbc);
  m.tri(a, c, pca);
  m.tri(a, qa, pab);  // round the corners
  m.tri(a, pca, qa);
  m.tri(b, pab, qb);
  m.tri(b, qb, pbc);
  m.tri(c, pbc, qc);
  m.tri(c, qc, pca);
  m.tri(a, b, c);  // C, last
  const auto tris = m.corners();
  const std::size_t C = tris.size() - 1;
  for (std::size_t ring : {0u, 1u, 2u}) ASSERT_FALSE(continues(tris[ring], tris[C])) << "premise: C is refused";
  const std::size_t around[][2] = {{0, 3}, {3, 4}, {4, 2}, {0, 5}, {5, 6}, {6, 1}, {1, 7}, {7, 8}, {8, 2}};
  for (const auto& p : around) ASSERT_TRUE(continues(tris[p[0]], tris[p[1]])) << "premise: the ring is one face";

  const auto shape = nuvo_test::triShape(m);
  const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), 3, Vec(-0.1f, -0.1f, 0.02f));
  JtShape* face = nuvo_test::shapeOfNode(node.get());
  ASSERT_NE(face, nullptr);
  const auto got = nuvo_test::trianglesOf(face);
  EXPECT_EQ(got.size(), tris.size());
  bool hasC = false;
  for (const auto& t : got) hasC = hasC || nuvo_test::sameTriangle(t, tris[C]);
  EXPECT_TRUE(hasC);
}

TEST_F(PickFacesTest, FaceGroupsGiveTheGroupsTriangles) {
  // Three groups over a ribbon of 6 triangles (2 in each); the last group's range
  // ends at the atom count.
  TriMesh m;
  for (int i = 0; i <= 3; ++i) {
    m.vertex(float(i), 0, 0);
    m.vertex(float(i), 1, 0);
  }
  for (int i = 0; i < 3; ++i) {
    m.tri(2 * i, 2 * i + 2, 2 * i + 3, i);
    m.tri(2 * i, 2 * i + 3, 2 * i + 1, i);
  }
  const auto shape = nuvo_test::triShape(m, JtVtxBindCoords, true);
  const auto all = m.corners();
  for (int group = 0; group < 3; ++group) {
    SCOPED_TRACE(group);
    const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), 2 * group + 1, Vec(group + 0.3f, 0.6f, 0));
    JtShape* face = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(nuvo_test::sameTriangles(nuvo_test::trianglesOf(face),
                                         {all[static_cast<std::size_t>(2 * group)],
                                          all[static_cast<std::size_t>(2 * group + 1)]}));
  }
}

TEST_F(PickFacesTest, PolygonSetQuadGivesTwoTriangleStrips) {
  pfs::MeshSpec quad;
  quad.xyz = {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0};
  quad.prims = {{0, 1, 2, 3}};
  const auto shape = pfs::SceneBuilder::polygonSet(quad);
  const Jt::SharedPtr<JtNode> node = pickFace(shape.get(), 1, Vec(0.5f, 0.8f, 0));
  JtShape* face = nuvo_test::shapeOfNode(node.get());
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(face->isA(JtTriStripSet::classTypeID()));
  const Jt::SharedPtr<JtTopoMesh> mesh = face->getTopoMesh();
  ASSERT_EQ(mesh->numPrimitives(), 2);
  for (int p = 0; p < 2; ++p) EXPECT_EQ(mesh->primitiveLength(p), 3);
  EXPECT_TRUE(nuvo_test::sameTriangles(nuvo_test::trianglesOf(face), nuvo_test::trianglesOf(shape.get())));
}

TEST_F(PickFacesTest, PickedAtomOutsideTheMeshGivesNothing) {
  // A stale pick (an atom the mesh does not have) must not reach past the fill's
  // records: no element, no shape.
  const auto shape = pfs::SceneBuilder::triStripSet(pfs::SceneBuilder::ribbon(2));
  for (int atom : {4, 1000, -1}) {
    SCOPED_TRACE(atom);
    EXPECT_EQ(pickFace(shape.get(), atom, Vec(0.5f, 0.5f, 0)).get(), nullptr);
  }
}

TEST_F(PickFacesTest, PickedShapeWithoutNormalsIsNotEdited) {
  // The fill works on a copy with positions and normals when the picked mesh has
  // other bindings: the picked shape's mesh, pool and content stamps stay as they were.
  const auto shape = nuvo_test::triShape(cube());
  const Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  const uint64_t meshStamp = mesh->contentVersion(), poolStamp = mesh->vertexRecordPool()->contentVersion();
  ASSERT_NE(pickFace(shape.get(), 0, Vec(-0.5f, -0.5f, -1.0f)).get(), nullptr);
  EXPECT_EQ(shape->getTopoMesh().get(), mesh.get());
  EXPECT_EQ(mesh->contentVersion(), meshStamp);
  EXPECT_EQ(mesh->vertexRecordPool()->contentVersion(), poolStamp);
}

}  // namespace
