// The pick-result builder's entry: the order of the strategies, the absent manager,
// the unit handling, the location of the picked instance and the pick ray.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <jtk/JtProperty.h>
#include <jtk/JtXTBrep.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <pfs/SceneBuilder.h>

#include "support/pick_fixtures.h"

namespace {

using nuvo_test::TriMesh;
using Vec = JtFixedVec<float, 3>;
using Mat = JtSquareMatrix<double, 4>;
using Scripted = pfs::ScriptedKelmetMgr;

// A unit quad in z = 0 of two triangles split along its diagonal (0,0)-(1,1): the
// first in face group 0, the second in `secondGroup`.
TriMesh quad(int secondGroup = 0) {
  TriMesh m;
  const int a = m.vertex(0, 0, 0), b = m.vertex(1, 0, 0), c = m.vertex(1, 1, 0), d = m.vertex(0, 1, 0);
  m.tri(a, b, c, 0);
  m.tri(a, c, d, secondGroup);
  return m;
}

// A new tri-strip shape holding the given triangles (shape coordinates).
Jt::SharedPtr<JtVertexShape> triangles(const std::vector<std::array<float, 9>>& tris) {
  TriMesh m;
  for (const auto& t : tris) {
    const int a = m.vertex(t[0], t[1], t[2]), b = m.vertex(t[3], t[4], t[5]), c = m.vertex(t[6], t[7], t[8]);
    m.tri(a, b, c);
  }
  return Jt::SharedPtr<JtVertexShape>(nuvo_test::triShape(m).get());
}

Jt::SharedPtr<JtVertexShape> segment(const Vec& a, const Vec& b) {
  pfs::MeshSpec m;
  m.xyz = {a[0], a[1], a[2], b[0], b[1], b[2]};
  m.prims = {{0, 1}};
  return Jt::SharedPtr<JtVertexShape>(pfs::SceneBuilder::polylineSet(m).get());
}

Mat locationOf(NuVoUtilsCreateJtNodeByPickResults& b) {
  LmTran3D l;
  b.getLocation(l);
  Mat m;
  for (int k = 0; k < 16; ++k) m[k] = l.dataPtr()[k];
  return m;
}

void expectMatrixNear(const Mat& a, const Mat& b, double tol = 1e-5) {
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

class PickResultsTest : public ::testing::Test {
protected:
  // The mesh placed by `placement`, picked on atom 0 at (0.55, 0.45, 0): in the
  // quad's first triangle, next to its diagonal.
  void setUp(const TriMesh& mesh, bool faceGroups, const Mat& placement = Mat()) {
    shape_ = nuvo_test::triShape(mesh, JtVtxBindCoords, faceGroups);
    scene_ = nuvo_test::pickScene(shape_.get(), placement);
    pick_ = nuvo_test::pickAt(shape_.get(), 0, Vec(0.55f, 0.45f, 0));
  }
  // The part has an XT B-rep of XT part 7 (precise geometry for the lookups).
  void giveXtBrep(std::vector<int> faceTags = {}) { scene_.part->setXTBrep(new JtXTBrep({7}, std::move(faceTags))); }

  pfs::ToolkitScope toolkit_;
  Jt::SharedPtr<JtTriStripSet> shape_;
  nuvo_test::PickScene scene_;
  Jt::SharedPtr<JtPickResult> pick_;
};

TEST_F(PickResultsTest, FreshObjectHasNoIdAndTheIdentity) {
  setUp(quad(), false);
  NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::FACE);
  int id = 5;
  EXPECT_FALSE(b.getXtId(id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(b.isGeoBeforeApprox());
  expectMatrixNear(locationOf(b), Mat(), 0.0);
}

TEST_F(PickResultsTest, NothingWithoutManagerOrForOtherKinds) {
  setUp(quad(), true, nuvo_test::translation(1, 2, 3));
  {
    pfs::NoKelmetMgr none;
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::FACE);
    EXPECT_EQ(b.generateJtNode().get(), nullptr);
    ApiGraPickRay ray(LmVec3D(9, 9, 9), LmVec3D(0, 1, 0));
    LmVec3D p;
    int count = -7;
    EXPECT_FALSE(b.computePickRay(1.0f, p, count, ray));
    EXPECT_EQ(ray.getPosition()[0], 9.0);
    EXPECT_EQ(ray.getDirection()[1], 1.0);
    EXPECT_EQ(count, -7);
  }
  Scripted xt;
  for (ApiGraShapeInfo::ShapeType t : {ApiGraShapeInfo::VERTEX, ApiGraShapeInfo::UNDEFINED}) {
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), t);
    EXPECT_EQ(b.generateJtNode().get(), nullptr);
  }
  NuVoUtilsCreateJtNodeByPickResults nullPick(nullptr, ApiGraShapeInfo::FACE);
  EXPECT_EQ(nullPick.generateJtNode().get(), nullptr);
  EXPECT_TRUE(xt.log().empty());
}

TEST_F(PickResultsTest, StrategiesInTheirOrder) {
  const std::array<float, 9> xtTriangle = {5, 5, 5, 6, 5, 5, 5, 6, 5};
  struct Case {
    const char* name;
    ApiGraShapeInfo::ShapeType type;
    bool faceGroups;
    bool xtAnswers;  // the manager finds the closest entity (id 42)
    int tessResult;  // of the manager's tessellation
    bool tessEmpty;  // the tessellation gives a shape without primitives
    const char* expect;  // "group", "xt", "fill", "border" or "edge-xt"
  };
  const Case cases[] = {
      {"face: face group first", ApiGraShapeInfo::FACE, true, true, 0, false, "group"},
      {"face: XT without face groups", ApiGraShapeInfo::FACE, false, true, 0, false, "xt"},
      {"face: failed XT tessellation, flood fill", ApiGraShapeInfo::FACE, false, true, 3, false, "fill"},
      {"face: empty XT tessellation counts as none", ApiGraShapeInfo::FACE, false, true, 0, true, "fill"},
      {"face: no XT entity, flood fill", ApiGraShapeInfo::FACE, false, false, 0, false, "fill"},
      {"edge: XT first", ApiGraShapeInfo::EDGE, true, true, 0, false, "edge-xt"},
      {"edge: no XT, face-group border", ApiGraShapeInfo::EDGE, true, false, 0, false, "border"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(quad(1), c.faceGroups);
    giveXtBrep();
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    if (c.xtAnswers) {
      for (int kind : {CKelmetMgr::kFace, CKelmetMgr::kEdge}) {
        xt.closest[kind].push_back({0, {42}, {0.55, 0.45, 0}, {0.55, 0.45, 0}});
        xt.closest[kind].push_back({0, {42}, {0.55, 0.45, 0}, {0.55, 0.45, 0}});
      }
    }
    xt.tessFaces = {c.tessResult, [&] { return c.tessEmpty ? triangles({}) : triangles({xtTriangle}); }};
    xt.tessEdges = {c.tessResult, [&] { return segment(Vec(7, 0, 0), Vec(8, 0, 0)); }};
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), c.type);
    const Jt::SharedPtr<JtNode> node = b.generateJtNode();
    JtShape* s = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(s, nullptr);
    const std::string expect = c.expect;
    const auto tris = nuvo_test::trianglesOf(s);
    if (expect == "group") {
      EXPECT_TRUE(nuvo_test::sameTriangles(tris, {quad(1).corners()[0]}));
      EXPECT_EQ(xt.calls("tessellateFaces"), 0);
    } else if (expect == "xt") {
      EXPECT_TRUE(nuvo_test::sameTriangles(tris, {xtTriangle}));
      EXPECT_EQ(xt.last("tessellateFaces").ids, std::vector<int>{42});
      EXPECT_EQ(xt.last("tessellateFaces").options, 1);
      EXPECT_EQ(xt.last("tessellateFaces").object, scene_.part.get());
    } else if (expect == "fill") {
      EXPECT_TRUE(nuvo_test::sameTriangles(tris, quad().corners()));
    } else if (expect == "edge-xt") {
      EXPECT_TRUE(s->isA(JtPolylineSet::classTypeID()));
      EXPECT_EQ(xt.last("tessellateEdges").ids, std::vector<int>{42});
      EXPECT_NEAR(s->bBox().min[0], 7.0f, 1e-6f);
    } else if (expect == "border") {
      // The border of group 0 nearest the pick: the diagonal to group 1.
      EXPECT_TRUE(s->isA(JtPolylineSet::classTypeID()));
      const JtBox3<float> box = s->bBox();
      EXPECT_NEAR(box.min[0], 0.0f, 1e-6f);
      EXPECT_NEAR(box.max[0], 1.0f, 1e-6f);
      EXPECT_NEAR(box.max[1], 1.0f, 1e-6f);
    }
  }
}

TEST_F(PickResultsTest, NoStrategyYieldsNothing) {
  // A pick of an atom the mesh does not have, no face groups, no XT answer.
  setUp(quad(), false);
  pick_ = nuvo_test::pickAt(shape_.get(), 9, Vec(0.5f, 0.5f, 0));
  Scripted xt;
  for (ApiGraShapeInfo::ShapeType t : {ApiGraShapeInfo::FACE, ApiGraShapeInfo::EDGE}) {
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), t);
    EXPECT_EQ(b.generateJtNode().get(), nullptr);
  }
}

// ---------------------------------------------------------------- units

TEST_F(PickResultsTest, ElementsAreBroughtToMillimetres) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Mat uniform = nuvo_test::product(nuvo_test::rotationZ(30), nuvo_test::translation(4, 5, 6));
  const Mat stretched = nuvo_test::product(nuvo_test::scaling(1, 2, 1), nuvo_test::translation(4, 5, 6));
  struct Case {
    const char* name;
    double xtScale;     // the manager's part scale for the XT id (0: the query fails)
    const char* units;  // the part's measurement unit, or null
    Mat placement;
    double factor;      // expected coordinate factor
    bool locationDivided;
  };
  const Case cases[] = {
      {"XT scale 0.01, uniform location", 0.01, nullptr, uniform, 10.0, true},
      {"XT scale 0.01, stretched location", 0.01, nullptr, stretched, 10.0, false},
      {"XT scale 1 (metres)", 1.0, nullptr, uniform, 1000.0, true},
      {"XT scale 0.001", 0.001, "Centimeters", uniform, 1.0, false},
      {"XT scale 0: the part's unit", 0.0, "Centimeters", uniform, 10.0, true},
      {"XT scale NaN: the part's unit", nan, "Inches", uniform, 25.4, true},
      {"XT scale -1, no unit: millimetres", -1.0, nullptr, uniform, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(quad(), false, c.placement);
    giveXtBrep();
    if (c.units != nullptr) {
      scene_.part->addProperty(Jt::jtPropMeasurementUnits, new JtStringPropAtom(JtString(c.units)));
    }
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    xt.closest[CKelmetMgr::kFace].push_back({0, {42}, {0, 0, 0}, {0, 0, 0}});
    if (c.xtScale != 0.0) xt.partScales[42] = {0, c.xtScale, true};
    xt.tessFaces = {0, [] { return triangles({{1, 0, 0, 2, 0, 0, 1, 3, 0}}); }};
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::FACE);
    const Jt::SharedPtr<JtNode> node = b.generateJtNode();
    JtShape* s = nuvo_test::shapeOfNode(node.get());
    ASSERT_NE(s, nullptr);
    const auto tris = nuvo_test::trianglesOf(s);
    ASSERT_EQ(tris.size(), 1u);
    const float f = float(c.factor);
    EXPECT_TRUE(nuvo_test::sameTriangle(tris[0], {1 * f, 0, 0, 2 * f, 0, 0, 1 * f, 3 * f, 0}, 1e-4f));
    Mat expected = nuvo_test::toWorld(shape_.get());
    if (c.locationDivided)
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) expected[4 * r + k] /= c.factor;
    expectMatrixNear(locationOf(b), expected);
    // The manager is told the part is in millimetres now, when it was not.
    EXPECT_EQ(xt.calls("setPartScale"), c.factor != 1.0 ? 1 : 0);
    if (c.factor != 1.0) {
      EXPECT_EQ(xt.last("setPartScale").value, 0.001);
    }
  }
}

TEST_F(PickResultsTest, UnitFromTheNearestMetadataAncestor) {
  // Without an XT id the part's unit decides: a part with no named unit takes its
  // metadata parent's; a partition ends the search.
  setUp(quad(), false);
  scene_.part->addProperty(Jt::jtPropMeasurementUnits, new JtStringPropAtom(JtString("Undefined")));
  Scripted xt;
  auto coordinateFactor = [&] {
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::FACE);
    const Jt::SharedPtr<JtNode> node = b.generateJtNode();
    JtShape* s = nuvo_test::shapeOfNode(node.get());
    return s == nullptr ? -1.0f : s->bBox().max[0];
  };
  EXPECT_FLOAT_EQ(coordinateFactor(), 1.0f) << "no unit anywhere: millimetres";
  // The part's parent becomes a metadata node in centimetres.
  Jt::SharedPtr<OrbMetaDataNode> meta(new OrbMetaDataNode);
  meta->addProperty(Jt::jtPropMeasurementUnits, new JtStringPropAtom(JtString("Centimeters")));
  scene_.placed->removeChild(scene_.part.get());
  meta->addChild(scene_.part.get());
  scene_.placed->addChild(meta.get());
  EXPECT_FLOAT_EQ(coordinateFactor(), 10.0f);
  // A partition between them ends the search before the metadata node.
  Jt::SharedPtr<JtPartition> nested(new JtPartition);
  meta->removeChild(scene_.part.get());
  nested->addChild(scene_.part.get());
  meta->addChild(nested.get());
  EXPECT_FLOAT_EQ(coordinateFactor(), 1.0f);
}

// ---------------------------------------------------------------- location and pick ray

TEST_F(PickResultsTest, LocationIsThePathTransformOnce) {
  // An edge pick on a mesh with face groups reaches the location twice (face-group
  // strategy, then the growth); computePickRay after generateJtNode runs it all again.
  const Mat placement = nuvo_test::product(nuvo_test::rotationZ(45), nuvo_test::translation(10, 0, -2));
  setUp(quad(1), true, placement);
  Scripted xt;
  NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::EDGE);
  ASSERT_TRUE(b.generateJtNode());
  expectMatrixNear(locationOf(b), placement);
  LmVec3D p(0, 0, 0);
  int count = 0;
  ApiGraPickRay ray;
  b.computePickRay(1.0f, p, count, ray);
  expectMatrixNear(locationOf(b), placement);
}

TEST_F(PickResultsTest, FaceRayUsesTheFirstOrTheGreatestCentroid) {
  // Two coplanar triangles with centroids (1, 0, 0) and (1, 2, 0).
  TriMesh m;
  const int a = m.vertex(0, -1, 0), b = m.vertex(3, 0, 0), c = m.vertex(0, 1, 0), d = m.vertex(0, 5, 0);
  m.tri(a, b, c);
  m.tri(c, b, d);
  const Mat placement = nuvo_test::translation(100, 0, 0);
  struct Case {
    const char* name;
    bool faceGroups;
    double centroidY;
  };
  for (const Case& c : {Case{"flood fill: greatest centroid", false, 2.0}, Case{"face group: the first", true, 0.0}}) {
    SCOPED_TRACE(c.name);
    setUp(m, c.faceGroups, placement);
    Scripted xt;
    NuVoUtilsCreateJtNodeByPickResults builder(pick_.get(), ApiGraShapeInfo::FACE);
    LmVec3D p(0, 0, 0);
    int count = 0;
    ApiGraPickRay ray;
    ASSERT_TRUE(builder.computePickRay(1.0f, p, count, ray));
    EXPECT_EQ(count, 2);
    EXPECT_NEAR(ray.getPosition()[0], 101.0, 1e-6);
    EXPECT_NEAR(ray.getPosition()[1], c.centroidY, 1e-6);
    EXPECT_NEAR(ray.getDirection()[2], 1.0, 1e-9);
  }
}

TEST_F(PickResultsTest, EdgeRayWithinTenTolerancesAcrossTheView) {
  // An XT edge along x at y = 0 under a location that scales by 2: the distance of
  // the point from the edge counts in world units.
  struct Case {
    const char* name;
    double worldOffset;
    bool accepted;
  };
  const Case cases[] = {{"just inside", 0.099, true}, {"just outside", 0.101, false}, {"on the edge", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(quad(), false, nuvo_test::scaling(2, 2, 2));
    giveXtBrep();
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    xt.closest[CKelmetMgr::kEdge].push_back({0, {42}, {1, 0, 0}, {1, 0, 0}});
    xt.tessEdges = {0, [] { return segment(Vec(0, 0, 0), Vec(1, 0, 0)); }};
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::EDGE);
    LmVec3D point(1.0, c.worldOffset, 0.0);
    int count = 0;
    ApiGraPickRay ray(LmVec3D(-1, -1, -1), LmVec3D(0, 0, 0));
    EXPECT_EQ(b.computePickRay(0.01f, point, count, ray), c.accepted);
    if (c.accepted) {
      // The midpoint and direction of the first segment, in world coordinates.
      EXPECT_NEAR(ray.getPosition()[0], 1.0, 1e-6);
      EXPECT_NEAR(ray.getDirection()[0], 2.0, 1e-6);
    } else {
      EXPECT_EQ(ray.getPosition()[0], -1.0) << "a rejected ray is left alone";
    }
  }
}

}  // namespace
