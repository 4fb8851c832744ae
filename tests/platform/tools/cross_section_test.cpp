// The cross-section utility on small closed and open meshes: sections and their
// welding, placement by transforms, nesting of loops into groups, clipping, hatch
// lines and caps, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtCrossSectionUtil.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

#include "support/section_fixtures.h"

namespace {

using nuvo_test::TriangleMesh;
using Groups = JtCrossSectionUtil::LoopGroups;
using V3 = JtFixedVec<float, 3>;

class CrossSectionTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

JtPlane3fX planeZ(float z) { return JtPlane3fX(V3(0, 0, 1), -z); }

// One utility over the given shapes cut by the plane.
struct Cut {
  JtCrossSectionUtil util;
  Jt::SharedPtrVec<JtShape> shapes;
  Jt::SharedPtrVec<JtXform> xforms;
  explicit Cut(const JtPlane3fX& plane, std::initializer_list<JtShape*> list = {}) {
    util.setCrossSectionPlane(plane);
    for (JtShape* s : list) shapes.append(s);
    util.setShapeList(shapes);
  }
  void place(const JtSquareMatrix<double, 4>& m) {
    xforms.setLength(0);
    xforms.append(Jt::SharedPtr<JtXform>(new JtXform(m)));
    util.setXformList(xforms);
  }
  Groups groups() {
    Jt::SharedPtrVec<JtShape> loopShapes;
    Groups g;
    EXPECT_TRUE(util.computeClosedLoopGroups(loopShapes, g));
    EXPECT_EQ(loopShapes.length(), g.length());
    return g;
  }
  double rawLength() {
    Jt::SharedPtrVec<JtShape> raw;
    EXPECT_TRUE(util.computeRawSection(raw));
    double sum = 0.0;
    for (unsigned i = 0; i < raw.length(); ++i) sum += nuvo_test::polylineLength(raw.at(i));
    return sum;
  }
};

double capArea(const JtTriStripSet* cap, const double normal[3]) {
  if (cap == nullptr) return 0.0;
  double sum = 0.0;
  for (const auto& t : nuvo_test::stripTriangles(*cap->getTopoMesh())) {
    const double ax = double(t[1][0]) - t[0][0], ay = double(t[1][1]) - t[0][1], az = double(t[1][2]) - t[0][2];
    const double bx = double(t[2][0]) - t[0][0], by = double(t[2][1]) - t[0][1], bz = double(t[2][2]) - t[0][2];
    // Signed by the plane's normal: a triangle wound the wrong way subtracts.
    sum += 0.5 * ((ay * bz - az * by) * normal[0] + (az * bx - ax * bz) * normal[1] + (ax * by - ay * bx) * normal[2]);
  }
  return sum;
}

TEST_F(CrossSectionTest, BoxSectionIsOneLoopWhateverTheRecordSharing) {
  TriangleMesh box;
  nuvo_test::addBox(box, 0, 0, 0, 2, 3, 1);
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared records" : "a record per corner");
    auto shape = nuvo_test::triStripShape(box, shared);
    Cut cut(planeZ(0.5f), {shape.get()});
    EXPECT_NEAR(cut.rawLength(), 10.0, 1e-6);

    Jt::SharedPtrVec<JtShape> raw;
    ASSERT_TRUE(cut.util.computeRawSection(raw));
    ASSERT_EQ(raw.length(), 1u);
    ASSERT_TRUE(raw.at(0)->isA(JtPolylineSet::classTypeID()));
    auto mesh = raw.at(0)->getTopoMesh();
    EXPECT_EQ(mesh->numPrimitives(), 8);  // two triangles per side face
    EXPECT_EQ(mesh->numVertices(), 8);    // segments that meet share their record

    const Groups g = cut.groups();
    ASSERT_EQ(g.length(), 1u);
    ASSERT_EQ(g[0u].length(), 1u);
    const double n[3] = {0, 0, 1};
    nuvo_test::PlaneFrame f(n);
    EXPECT_NEAR(nuvo_test::loopArea(f, g[0u][0u]), 6.0, 1e-6);  // counter-clockwise
    for (const V3& p : g[0u][0u]) EXPECT_FLOAT_EQ(p[2], 0.5f);

    Jt::SharedPtr<JtPointSet> points;
    Jt::SharedPtr<JtPolylineSet> lines, outline;
    ASSERT_TRUE(cut.util.computePolylineSection(points, lines, outline));
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(outline, nullptr);  // no clip planes
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->getTopoMesh()->numPrimitives(), 1);
    const int* idx = lines->getTopoMesh()->primitiveIndices(0);
    const int len = lines->getTopoMesh()->primitiveLength(0);
    EXPECT_EQ(len, 9);
    EXPECT_EQ(idx[0], idx[len - 1]);  // closed on its first record
  }
}

TEST_F(CrossSectionTest, ShapesArePlacedByTheirTransforms) {
  TriangleMesh box;
  nuvo_test::addBox(box, 0, 0, 0, 2, 3, 1);
  auto shape = nuvo_test::triStripShape(box);
  // Rotated a quarter turn about x (y -> z), scaled by 2 and moved up by 10: the box
  // spans z 10 .. 16 in the world.
  JtSquareMatrix<double, 4> m;
  m(0, 0) = 2;
  m(1, 1) = 0;
  m(1, 2) = 2;
  m(2, 1) = -2;
  m(2, 2) = 0;
  m(3, 2) = 10;
  Cut cut(planeZ(13.0f), {shape.get()});
  cut.place(m);
  // The section is the x-z face of the box scaled by 2: 4 x 2.
  EXPECT_NEAR(cut.rawLength(), 12.0, 1e-5);
  const Groups g = cut.groups();
  ASSERT_EQ(g.length(), 1u);
  const double n[3] = {0, 0, 1};
  EXPECT_NEAR(nuvo_test::loopArea(nuvo_test::PlaneFrame(n), g[0u][0u]), 8.0, 1e-5);
  for (const V3& p : g[0u][0u]) EXPECT_NEAR(p[2], 13.0f, 1e-5);
  // Without the transform the plane misses the box.
  Cut unplaced(planeZ(13.0f), {shape.get()});
  Jt::SharedPtrVec<JtShape> raw;
  ASSERT_TRUE(unplaced.util.computeRawSection(raw));
  ASSERT_EQ(raw.length(), 1u);
  EXPECT_EQ(raw.at(0), nullptr);
}

TEST_F(CrossSectionTest, VerticesOnThePlaneAreWelded) {
  // An octahedron cut through its four equator vertices: a square with those
  // vertices as corners, reached over several edges each.
  TriangleMesh oct;
  const int px = oct.addVertex(1, 0, 0), nx = oct.addVertex(-1, 0, 0), py = oct.addVertex(0, 1, 0),
            ny = oct.addVertex(0, -1, 0), pz = oct.addVertex(0, 0, 1), nz = oct.addVertex(0, 0, -1);
  for (int top : {pz, nz}) {
    oct.addTriangle(px, py, top);
    oct.addTriangle(py, nx, top);
    oct.addTriangle(nx, ny, top);
    oct.addTriangle(ny, px, top);
  }
  // And a box whose top face lies in the plane: its outline is the section.
  TriangleMesh box;
  nuvo_test::addBox(box, 3, 0, -1, 4, 1, 0);
  auto a = nuvo_test::triStripShape(oct), b = nuvo_test::triStripShape(box, false);
  Cut cut(planeZ(0.0f), {a.get(), b.get()});
  const Groups g = cut.groups();
  ASSERT_EQ(g.length(), 2u);
  const double n[3] = {0, 0, 1};
  nuvo_test::PlaneFrame f(n);
  EXPECT_EQ(g[0u][0u].length(), 4u);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[0u][0u]), 2.0, 1e-6);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[1u][0u]), 1.0, 1e-6);
  EXPECT_NEAR(cut.rawLength(), 4 * std::sqrt(2.0) + 4.0, 1e-5);
}

// Shape A: a plate 0..10 square with a square hole 2..8 and, inside the hole, an
// island 4..6 (three closed boxes in one mesh); shape B: a separate box.
struct Nested {
  Jt::SharedPtr<JtTriStripSet> a, b;
  Nested() {
    TriangleMesh m;
    nuvo_test::addBox(m, 0, 0, 0, 10, 10, 1);
    nuvo_test::addBox(m, 2, 2, 0, 8, 8, 1, true);
    nuvo_test::addBox(m, 4, 4, 0, 6, 6, 1);
    a = nuvo_test::triStripShape(m);
    TriangleMesh o;
    nuvo_test::addBox(o, 20, 0, 0, 21, 1, 1);
    b = nuvo_test::triStripShape(o);
  }
};

TEST_F(CrossSectionTest, LoopsAreGroupedByNestingAndCapsFillExactlyTheirRegion) {
  Nested scene;
  Cut cut(planeZ(0.5f), {scene.a.get(), scene.b.get()});
  const Groups g = cut.groups();
  ASSERT_EQ(g.length(), 3u);
  const double n[3] = {0, 0, 1};
  nuvo_test::PlaneFrame f(n);
  // The plate with its hole, the island, then the other shape's box; outer loops
  // counter-clockwise, holes clockwise.
  ASSERT_EQ(g[0u].length(), 2u);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[0u][0u]), 100.0, 1e-5);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[0u][1u]), -36.0, 1e-5);
  ASSERT_EQ(g[1u].length(), 1u);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[1u][0u]), 4.0, 1e-5);
  ASSERT_EQ(g[2u].length(), 1u);
  EXPECT_NEAR(nuvo_test::loopArea(f, g[2u][0u]), 1.0, 1e-5);

  for (unsigned k = 0; k < g.length(); ++k) {
    SCOPED_TRACE("group " + std::to_string(k));
    Jt::SharedPtr<JtTriStripSet> cap;
    ASSERT_TRUE(cut.util.computeSectionTess(g[k], cap));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->vertexBindings(), JtVtxBindCoords | JtVtxBindNormals);
    EXPECT_NEAR(capArea(cap.get(), n), nuvo_test::groupArea(f, g[k]), 1e-5);
    for (const auto& t : nuvo_test::stripTriangles(*cap->getTopoMesh())) {
      const double u = (f.u(t[0]) + f.u(t[1]) + f.u(t[2])) / 3, w = (f.w(t[0]) + f.w(t[1]) + f.w(t[2])) / 3;
      EXPECT_TRUE(nuvo_test::insideGroup(f, g[k], u, w)) << u << ", " << w;
    }
    float xyz[3], normal[3];
    ASSERT_TRUE(cap->getTopoMesh()->vertexRecordPool()->getRecord(0, xyz, normal));
    EXPECT_FLOAT_EQ(normal[2], 1.0f);
  }
  // A set handed in is filled.
  Jt::SharedPtr<JtTriStripSet> given(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
  ASSERT_TRUE(cut.util.computeSectionTess(g[0u], given));
  EXPECT_NEAR(capArea(given.get(), n), 64.0, 1e-5);
}

TEST_F(CrossSectionTest, OpenMeshesGiveOpenPolylinesAndNoLoops) {
  TriangleMesh m;
  nuvo_test::addBox(m, 0, 0, 0, 2, 3, 1, false, true);  // no face at x = 0
  auto shape = nuvo_test::triStripShape(m);
  Cut cut(planeZ(0.5f), {shape.get()});
  EXPECT_NEAR(cut.rawLength(), 7.0, 1e-6);
  EXPECT_EQ(cut.groups().length(), 0u);
  Jt::SharedPtr<JtPointSet> points;
  Jt::SharedPtr<JtPolylineSet> lines, outline;
  ASSERT_TRUE(cut.util.computePolylineSection(points, lines, outline));
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->getTopoMesh()->numPrimitives(), 1);
  JtVec<V3> pts;
  lines->getTopoMesh()->getPrimitive(0, pts);
  EXPECT_FLOAT_EQ(pts[0u][0], 0.0f);
  EXPECT_FLOAT_EQ(pts[pts.length() - 1][0], 0.0f);
  EXPECT_NE(pts[0u][1], pts[pts.length() - 1][1]);
}

TEST_F(CrossSectionTest, RawSectionHasOneEntryPerShape) {
  TriangleMesh box;
  nuvo_test::addBox(box, 0, 0, 0, 1, 1, 1);
  auto cutBox = nuvo_test::triStripShape(box);
  TriangleMesh high;
  nuvo_test::addBox(high, 0, 0, 5, 1, 1, 6);
  auto missed = nuvo_test::triStripShape(high);
  Jt::SharedPtr<JtPolylineSet> polyline(new JtPolylineSet);
  const float xyz[] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};  // crosses z = 0.5 twice
  polyline->getTopoMesh()->addPrimitive(0, 4, xyz);
  Jt::SharedPtr<JtPointSet> points(new JtPointSet);
  points->getTopoMesh()->addPrimitive(0, 1, xyz + 3);
  Cut cut(planeZ(0.5f), {cutBox.get(), missed.get(), polyline.get(), points.get(), nullptr});
  Jt::SharedPtrVec<JtShape> raw;
  ASSERT_TRUE(cut.util.computeRawSection(raw));
  ASSERT_EQ(raw.length(), 5u);
  EXPECT_TRUE(raw.at(0)->isA(JtPolylineSet::classTypeID()));
  EXPECT_EQ(raw.at(1), nullptr);
  ASSERT_NE(raw.at(2), nullptr);
  ASSERT_TRUE(raw.at(2)->isA(JtPointSet::classTypeID()));
  EXPECT_EQ(raw.at(2)->getTopoMesh()->numVertices(), 2);
  EXPECT_EQ(raw.at(3), nullptr);
  EXPECT_EQ(raw.at(4), nullptr);
}

TEST_F(CrossSectionTest, ClipPlanesLimitSectionsCapsHatchAndGiveTheOutline) {
  TriangleMesh box;
  nuvo_test::addBox(box, 0, 0, 0, 2, 3, 1);
  auto shape = nuvo_test::triStripShape(box);
  const double n[3] = {0, 0, 1};
  nuvo_test::PlaneFrame f(n);
  struct Case {
    const char* name;
    JtVec<JtPlane3<float>> planes;
    double length, capArea, outline;
  };
  JtVec<JtPlane3<float>> half, scaled, both, zero, parallel, all;
  half.append(JtPlane3<float>(V3(1, 0, 0), -1));     // x >= 1
  scaled.append(JtPlane3<float>(V3(10, 0, 0), -10));  // the same plane, not normalised
  both = half;
  both.append(JtPlane3<float>(V3(0, -1, 0), 2));  // y <= 2
  zero.append(JtPlane3<float>(V3(0, 0, 0), 1));   // no plane: left out
  parallel.append(JtPlane3<float>(V3(0, 0, 1), 0));  // z >= 0 keeps the whole section, no outline
  all.append(JtPlane3<float>(V3(1, 0, 0), -5));      // x >= 5: nothing left
  const Case cases[] = {
      {"half", half, 5.0, 3.0, 3.0},      {"scaled", scaled, 5.0, 3.0, 3.0}, {"two planes", both, 3.0, 2.0, 3.0},
      {"zero normal", zero, 10.0, 6.0, 0.0}, {"parallel", parallel, 10.0, 6.0, 0.0}, {"all", all, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cut cut(planeZ(0.5f), {shape.get()});
    cut.util.setClipPlanes(c.planes);
    EXPECT_NEAR(cut.rawLength(), c.length, 1e-6);
    const Groups g = cut.groups();
    ASSERT_EQ(g.length(), 1u);  // groups are the true section
    EXPECT_NEAR(nuvo_test::groupArea(f, g[0u]), 6.0, 1e-6);
    Jt::SharedPtr<JtTriStripSet> cap;
    ASSERT_TRUE(cut.util.computeSectionTess(g[0u], cap));
    EXPECT_NEAR(capArea(cap.get(), n), c.capArea, 1e-6);
    EXPECT_EQ(cap == nullptr, c.capArea == 0.0);
    Jt::SharedPtr<JtPointSet> points;
    Jt::SharedPtr<JtPolylineSet> lines, outline;
    ASSERT_TRUE(cut.util.computePolylineSection(points, lines, outline));
    EXPECT_NEAR(nuvo_test::polylineLength(outline.get()), c.outline, 1e-6);
    EXPECT_EQ(outline == nullptr, c.outline == 0.0);
    JtCrossSectionUtil::JtHatchStyle style;
    style.direction = V3(1, 0, 0);
    style.spacing = 0.25f;
    ASSERT_TRUE(cut.util.setHatchStyle(style));
    Jt::SharedPtr<JtPolylineSet> hatch;
    ASSERT_TRUE(cut.util.computeHatchLines(g[0u], hatch));
    if (hatch) {
      JtVec<V3> pts;
      for (int p = 0; p < hatch->getTopoMesh()->numPrimitives(); ++p) {
        hatch->getTopoMesh()->getPrimitive(p, pts);
        for (const V3& q : pts) {
          for (const JtPlane3<float>& pl : cut.util.clipPlanes()) EXPECT_GE(pl.evaluate(q), -1e-6f);
        }
      }
    }
    EXPECT_EQ(hatch == nullptr, c.capArea == 0.0);
  }
}

TEST_F(CrossSectionTest, HatchLinesCoverTheGroupAtTheirSpacing) {
  // A plate 0.25 .. 4.25 with a hole 1.25 .. 3.25: lines at y = 0.5, 1.0, ... 4.0;
  // those at 1.5 .. 3.0 pass the hole.
  TriangleMesh m;
  nuvo_test::addBox(m, 0.25, 0.25, 0, 4.25, 4.25, 1);
  nuvo_test::addBox(m, 1.25, 1.25, 0, 3.25, 3.25, 1, true);
  auto shape = nuvo_test::triStripShape(m);
  Cut cut(planeZ(0.5f), {shape.get()});
  const Groups g = cut.groups();
  ASSERT_EQ(g.length(), 1u);
  JtCrossSectionUtil::JtHatchStyle style;
  style.direction = V3(2, 0, 7);  // its part in the plane is along x
  style.spacing = 0.5f;
  ASSERT_TRUE(cut.util.setHatchStyle(style));
  Jt::SharedPtr<JtPolylineSet> hatch;
  ASSERT_TRUE(cut.util.computeHatchLines(g[0u], hatch));
  ASSERT_NE(hatch, nullptr);
  EXPECT_EQ(hatch->getTopoMesh()->numPrimitives(), 12);
  EXPECT_NEAR(nuvo_test::polylineLength(hatch.get()), 4 * 4.0 + 4 * 2.0, 1e-5);
  JtVec<V3> pts;
  for (int p = 0; p < hatch->getTopoMesh()->numPrimitives(); ++p) {
    hatch->getTopoMesh()->getPrimitive(p, pts);
    ASSERT_EQ(pts.length(), 2u);
    EXPECT_FLOAT_EQ(pts[0u][1], pts[1u][1]);                      // along x
    EXPECT_NEAR(std::remainder(pts[0u][1], 0.5f), 0.0f, 1e-6f);  // at the spacing
  }
}

TEST_F(CrossSectionTest, BadInputIsRefused) {
  TriangleMesh box;
  nuvo_test::addBox(box, 0, 0, 0, 1, 1, 1);
  auto shape = nuvo_test::triStripShape(box);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

  JtCrossSectionUtil none;
  Jt::SharedPtrVec<JtShape> raw;
  EXPECT_FALSE(none.setCrossSectionPlane(JtPlane3fX(V3(0, 0, 0), 1)));
  EXPECT_FALSE(none.setCrossSectionPlane(JtPlane3fX(V3(0, nan, 1), 0)));
  EXPECT_FALSE(none.setCrossSectionPlane(JtPlane3fX(V3(0, 0, 1), inf)));
  EXPECT_FALSE(none.computeRawSection(raw));
  EXPECT_EQ(raw.length(), 0u);

  Cut cut(planeZ(0.5f), {shape.get()});
  const Groups g = cut.groups();
  ASSERT_EQ(g.length(), 1u);
  Jt::SharedPtr<JtPolylineSet> hatch;
  EXPECT_FALSE(cut.util.computeHatchLines(g[0u], hatch));  // no style yet
  struct Style {
    const char* name;
    V3 direction;
    float spacing;
  };
  const Style bad[] = {{"zero spacing", V3(1, 0, 0), 0.0f},       {"negative spacing", V3(1, 0, 0), -1.0f},
                       {"NaN spacing", V3(1, 0, 0), nan},         {"infinite spacing", V3(1, 0, 0), inf},
                       {"zero direction", V3(0, 0, 0), 1.0f},     {"along the normal", V3(0, 0, 3), 1.0f},
                       {"NaN direction", V3(nan, 0, 0), 1.0f}};
  for (const Style& s : bad) {
    SCOPED_TRACE(s.name);
    JtCrossSectionUtil::JtHatchStyle style;
    style.direction = s.direction;
    style.spacing = s.spacing;
    EXPECT_FALSE(cut.util.setHatchStyle(style));
  }
  EXPECT_FALSE(cut.util.computeHatchLines(g[0u], hatch));
  // More lines than the limit: refused, with nothing made.
  JtCrossSectionUtil::JtHatchStyle fine;
  fine.direction = V3(1, 0, 0);
  fine.spacing = 1e-6f;
  ASSERT_TRUE(cut.util.setHatchStyle(fine));
  EXPECT_FALSE(cut.util.computeHatchLines(g[0u], hatch));
  EXPECT_EQ(hatch, nullptr);
  // An empty group has no cap.
  Jt::SharedPtr<JtTriStripSet> cap(new JtTriStripSet);
  EXPECT_TRUE(cut.util.computeSectionTess(JtCrossSectionUtil::LoopGroup(), cap));
  EXPECT_EQ(cap, nullptr);
}

}  // namespace
