// The toolkit pieces behind picking: shape implementations and the alias table, part
// utilities (units, stored tolerances, feature lines, face-group borders), ray picks,
// and the XT manager over a part's own JT data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <jtk/JtBrepTessParams.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtShapeImpl.h>
#include <jtk/JtXTBrep.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>
#include <suite/CKelmetJtDataMgr.h>

#include "support/pick_fixtures.h"

namespace {

using pfs::SceneBuilder;
using Vec = JtFixedVec<float, 3>;

class PickingSupportTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

JtShapeImpl* implOf(const JtShape* s) {
  return s->_implPtr().id() < 0 ? nullptr
                                : static_cast<JtShapeImpl*>(Jt::GlobalObjectAliasTable::object(s->_implPtr().id(), 1));
}

// ---------------------------------------------------------------- implementations

TEST_F(PickingSupportTest, ImplementationsAreSharedUntilMadeUnique) {
  const int entries = Jt::GlobalObjectAliasTable::numEntries();
  {
    const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
    EXPECT_EQ(implOf(shape.get()), nullptr) << "made on first use";
    ASSERT_TRUE(shape->loadImpl(true));
    JtShapeImpl* impl = implOf(shape.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->typeID(), JtTriStripSetImpl::classTypeID());
    EXPECT_EQ(impl->topoMesh().get(), shape->getTopoMesh().get());
    EXPECT_EQ(impl->_connectedShape(), shape.get());

    const Jt::SharedPtr<JtNode> copy = Jt::clone(shape.get(), false);
    auto* c = static_cast<JtShape*>(copy.get());
    EXPECT_EQ(Jt::GlobalObjectAliasTable::numSharers(c->_implPtr().id()), 2);
    // A unique object for the copy: a new entry holding a copy of the implementation.
    Jt::AliasedObject* own = Jt::GlobalObjectAliasTable::uniqueObject(c->_implPtr(), 1);
    EXPECT_NE(own, impl);
    EXPECT_EQ(Jt::GlobalObjectAliasTable::numSharers(shape->_implPtr().id()), 1);
    EXPECT_EQ(static_cast<JtShapeImpl*>(own)->topoMesh().get(), shape->getTopoMesh().get());

    // A new mesh reaches the implementation.
    Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh(JtVtxBindCoords));
    ASSERT_TRUE(shape->setTopoMesh(mesh.get()));
    EXPECT_EQ(implOf(shape.get())->topoMesh().get(), mesh.get());
    // A stale id gives no object, and the lookup raises.
    EXPECT_THROW(Jt::GlobalObjectAliasTable::object(-1, 1), Jt::StdException);
  }
  EXPECT_EQ(Jt::GlobalObjectAliasTable::numEntries(), entries) << "every entry goes with its last sharer";
}

TEST_F(PickingSupportTest, AtomPolygons) {
  pfs::MeshSpec poly;
  poly.xyz = {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0};
  poly.prims = {{0, 1, 2, 3}};
  const auto polygons = SceneBuilder::polygonSet(poly);
  JtPolygon3<float> p;
  ASSERT_TRUE(polygons->getAtomPolygon(1, p));
  EXPECT_EQ(p.numVertices(), 4u) << "the whole polygon holding the atom";
  pfs::MeshSpec lines;
  lines.xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5, 6, 5, 5};
  lines.prims = {{0, 1, 2}, {3, 4}};
  const auto polyline = SceneBuilder::polylineSet(lines);
  ASSERT_TRUE(polyline->getAtomPolygon(2, p));
  ASSERT_EQ(p.numVertices(), 2u);
  EXPECT_EQ(p.vertex(0)[0], 5.0f);
  const auto strips = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  EXPECT_TRUE(strips->getAtomPolygon(3, p));
  EXPECT_FALSE(strips->getAtomPolygon(4, p));
  EXPECT_FALSE(strips->getAtomPolygon(-1, p));
}

// ---------------------------------------------------------------- part utilities

TEST_F(PickingSupportTest, MeasurementUnitsAndTheirScales) {
  struct Case {
    const char* text;
    JtPartUtil::Unit unit;
    double scale;  // 0: none
  };
  const Case cases[] = {{"Millimeters", JtPartUtil::kMillimeters, 0.001}, {"Centimeters", JtPartUtil::kCentimeters, 0.01},
                        {"Meters", JtPartUtil::kMeters, 1.0},             {"Inches", JtPartUtil::kInches, 0.0254},
                        {"Feet", JtPartUtil::kFeet, 0.3048},              {"Undefined", JtPartUtil::kUndefined, 0.0},
                        {"Furlongs", JtPartUtil::kUnknown, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto n = SceneBuilder::part();
    n->addProperty(Jt::jtPropMeasurementUnits, new JtStringPropAtom(JtString(c.text)));
    JtPartUtil::Unit u = JtPartUtil::kMeters;
    ASSERT_TRUE(JtPartUtil::obtainMeasureUnit(n.get(), u));
    EXPECT_EQ(u, c.unit);
    double s = -1;
    EXPECT_EQ(JtPartUtil::obtainScaleToXtFromUnit(u, s), c.scale != 0.0);
    if (c.scale != 0.0) {
      EXPECT_DOUBLE_EQ(s, c.scale);
    }
  }
  JtPartUtil::Unit u = JtPartUtil::kMeters;
  EXPECT_FALSE(JtPartUtil::obtainMeasureUnit(SceneBuilder::part().get(), u));
  EXPECT_EQ(u, JtPartUtil::kMeters);
}

TEST_F(PickingSupportTest, StoredTolerancesAreNumbers) {
  struct Case {
    const char* chordal;
    const char* angular;
    bool ok;
  };
  const Case cases[] = {{"0.05", "0.34906585", true}, {"5e-05", "0.1", true}, {" -0.2 ", "+0.1", true},
                        {"0,05", "0.1", false},       {"0.05x", "0.1", false}, {"0.05", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chordal);
    const auto part = SceneBuilder::part();
    part->addProperty(new JtStringPropAtom(JtString(JtPartUtil::kChordalKey)), new JtStringPropAtom(JtString(c.chordal)));
    part->addProperty(new JtStringPropAtom(JtString(JtPartUtil::kAngularKey)), new JtStringPropAtom(JtString(c.angular)));
    double ch = 7, an = 7;
    EXPECT_EQ(JtPartUtil::getTessellationParameters(part.get(), ch, an), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ch, 7.0) << "untouched";
    }
  }
}

// A box 2 x 1 x 1 of 12 triangles (corners shared), each side a face group of its own.
nuvo_test::TriMesh box() {
  nuvo_test::TriMesh m;
  for (int i = 0; i < 8; ++i) m.vertex(i & 1 ? 2.f : 0.f, i & 2 ? 1.f : 0.f, i & 4 ? 1.f : 0.f);
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  int g = 0;
  for (const auto& f : q) {
    m.tri(f[0], f[1], f[2], g);
    m.tri(f[0], f[2], f[3], g);
    ++g;
  }
  return m;
}

TEST_F(PickingSupportTest, FeatureLinesAndFaceBorders) {
  const auto shape = nuvo_test::triShape(box(), JtVtxBindCoords, true);
  Jt::SharedPtr<JtPolylineSet> lines;
  ASSERT_TRUE(JtPartUtil::extractTopoLinesFromAngle(shape.get(), 30.0, lines));
  // The 12 edges of the box, none of the 6 face diagonals.
  EXPECT_EQ(lines->getTopoMesh()->numAtoms(), 12);
  Jt::SharedPtr<JtPolylineSet> none;
  EXPECT_FALSE(JtPartUtil::extractTopoLinesFromAngle(shape.get(), 95.0, none)) << "a closed box has no sharper edge";

  // The border of the bottom face (group 0, z = 0) nearest a point next to its x = 2
  // side: that side, to the face x = 2 (group 5).
  Jt::SharedPtr<JtPolylineSet> edge;
  Vec closest;
  int other = -7;
  ASSERT_TRUE(JtPartUtil::extractClosestEdgeOnFace(Vec(1.9f, 0.5f, 0), shape->getTopoMesh().get(), 0, edge, closest,
                                                   true, other));
  EXPECT_EQ(other, 5);
  EXPECT_NEAR(closest[0], 2.0f, 1e-6f);
  const JtBox3<float> b = edge->bBox();
  EXPECT_EQ(b.min[0], 2.0f);
  EXPECT_EQ(b.max[0], 2.0f);
  EXPECT_EQ(b.min[1], 0.0f);
  EXPECT_EQ(b.max[1], 1.0f);
  EXPECT_FALSE(JtPartUtil::extractClosestEdgeOnFace(Vec(0, 0, 0), shape->getTopoMesh().get(), 6, edge, closest, true,
                                                    other));
}

// ---------------------------------------------------------------- ray picks

TEST_F(PickingSupportTest, RayPickHitsTheNearestInstance) {
  // One shape under two instances, 5 apart along z; the ray from above hits the upper.
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  const auto low = SceneBuilder::group({shape.get()});
  const auto high = SceneBuilder::group({shape.get()});
  SceneBuilder::setTranslation(high.get(), 0, 0, 5);
  const auto root = SceneBuilder::partition({low.get(), high.get()});
  const Jt::SharedPtr<JtPickResult> hit(JtPickResult::pick(root.get(), Vec(1.5f, 0.25f, 20), Vec(0, 0, -2)));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->shape(), shape.get());
  EXPECT_NEAR(hit->pointWCS()[2], 5.0f, 1e-6f);
  float s[3];
  hit->getPointSCS(s);
  EXPECT_NEAR(s[0], 1.5f, 1e-6f);
  EXPECT_NEAR(s[2], 0.0f, 1e-6f);
  JtPolygon3<float> tri;
  ASSERT_TRUE(shape->getAtomPolygon(hit->atom(), tri));
  EXPECT_GE(tri.vertex(0)[0], 1.0f) << "the triangle under the ray";
  // The path bits name the upper instance.
  const JtPath path(shape.get(), hit->pathBitVec());
  EXPECT_EQ(path.node(1), high.get());
  float ray[8];
  hit->getPickRay(ray);
  EXPECT_FLOAT_EQ(ray[5], -1.0f) << "unit direction";
  EXPECT_EQ(JtPickResult::pick(root.get(), Vec(10, 10, 20), Vec(0, 0, -1)), nullptr);
}

// ---------------------------------------------------------------- XT manager over JT data

TEST_F(PickingSupportTest, JtDataManagerAnswersFromFaceGroups) {
  const auto shape = nuvo_test::triShape(box(), JtVtxBindCoords, true);
  const nuvo_test::PickScene scene = nuvo_test::pickScene(shape.get(), nuvo_test::translation(10, 0, 0));
  scene.part->addProperty(Jt::jtPropMeasurementUnits, new JtStringPropAtom(JtString("Centimeters")));
  scene.part->setXTBrep(new JtXTBrep({123}, {}));
  CKelmetJtDataMgr mgr;
  mgr.addScene(scene.root.get());

  // A pick on the bottom face (atom 0), looking up.
  const Jt::SharedPtr<JtPickResult> pick = nuvo_test::pickAt(shape.get(), 0, Vec(0.5f, 0.2f, 0), Vec(0, 0, 1));
  JtVec<int> ids;
  double p[3], q[3];
  ASSERT_EQ(mgr.closestEntity(scene.part.get(), pick.get(), CKelmetMgr::kFace, 7277, ids, p, q), 0);
  ASSERT_EQ(ids.length(), 1u);
  CKelmetJtDataMgr::Entity e;
  ASSERT_TRUE(mgr.describe(ids[0u], e));
  EXPECT_TRUE(e.isFace);
  EXPECT_EQ(e.group, 0);
  EXPECT_NEAR(p[0], 10.5, 1e-5) << "world coordinates of the instance";
  EXPECT_EQ(ids[0u], mgr.faceId(scene.part.get(), 0, 0));

  // The nearest edge to the picked point: the bottom's side y = 0, to face 2.
  ids.setLength(0);
  ASSERT_EQ(mgr.closestEntity(scene.part.get(), pick.get(), CKelmetMgr::kEdge, 7277, ids, p, q), 0);
  ASSERT_TRUE(mgr.describe(ids[0u], e));
  EXPECT_FALSE(e.isFace);
  EXPECT_EQ(e.group, 0);
  EXPECT_EQ(e.otherGroup, 2);
  EXPECT_NEAR(p[1], 0.0, 1e-6);
  const int edgeId = ids[0u];

  // Scales: native centimetres; the tessellation follows the part scale.
  double s = 0;
  ASSERT_EQ(mgr.partScale(edgeId, s), 0);
  EXPECT_DOUBLE_EQ(s, 0.01);
  bool found = false;
  ASSERT_EQ(mgr.xtPartScale(123, s, found), 0);
  EXPECT_TRUE(found);
  JtVec<int> faceIds;
  faceIds.append(mgr.faceId(scene.part.get(), 0, 0));
  int options = 1;
  Jt::SharedPtr<JtVertexShape> out;
  ASSERT_EQ(mgr.tessellateFaces(faceIds, scene.part.get(), options, JtBrepTessParams(), out), 0);
  EXPECT_EQ(nuvo_test::trianglesOf(out.get()).size(), 2u);
  EXPECT_EQ(out->bBox().max[0], 2.0f) << "part coordinates, native units";
  mgr.setPartScale(edgeId, 0.001);
  ASSERT_EQ(mgr.tessellateFaces(faceIds, scene.part.get(), options, JtBrepTessParams(), out), 0);
  EXPECT_FLOAT_EQ(out->bBox().max[0], 20.0f) << "in millimetres now";
  JtVec<int> edgeIds;
  edgeIds.append(edgeId);
  ASSERT_EQ(mgr.tessellateEdges(edgeIds, scene.part.get(), options, JtBrepTessParams(), out), 0);
  ASSERT_TRUE(out->isA(JtPolylineSet::classTypeID()));
  EXPECT_FLOAT_EQ(out->bBox().max[0], 20.0f);
  EXPECT_FLOAT_EQ(out->bBox().max[1], 0.0f);
  // Wrong kinds and unknown ids fail.
  EXPECT_NE(mgr.tessellateFaces(edgeIds, scene.part.get(), options, JtBrepTessParams(), out), 0);
  EXPECT_NE(mgr.partScale(5, s), 0);
  EXPECT_FALSE(mgr.describe(0x7fffffff, e));

  // The whole part by XT part id: a set per face (count 0 each, adopted here).
  JtVec<long> fids;
  JtVec<JtFixedVec<float, 3>> points;
  JtVec<JtTriStripSet*> sets;
  ASSERT_EQ(mgr.tessellatePart(123, JtBrepTessParams(), fids, points, sets), 0);
  EXPECT_EQ(sets.length(), 6u);
  EXPECT_EQ(fids.length(), 6u);
  std::vector<Jt::SharedPtr<JtTriStripSet>> adopted;
  for (JtTriStripSet* set : sets) {
    EXPECT_EQ(set->refCount(), 0);
    adopted.emplace_back(set);
  }
  EXPECT_NE(mgr.tessellatePart(124, JtBrepTessParams(), fids, points, sets), 0);
}

}  // namespace
