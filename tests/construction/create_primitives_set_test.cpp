// Part nodes of sphere and cylinder sets: the node's structure, the shapes'
// triangles (stripped, and the same as the unstripped build), repeated calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <NuVoUtilsAlgAddPrimitive.h>
#include <NuVoUtilsCreatePrimitivesSet.h>
#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

#include "construction/spheres_tessellator.h"
#include "support/tri_strip_check.h"

namespace {

// Runs the primitives-set builder on small sphere and cylinder inputs and checks the part node it
// returns. Tests fill an ApiApproxPrimitivesSetCreationData, hand it to a builder and call
// generateJtNode; shapeOf then steps from part to LOD to tri-strip set, and trianglesOf counts
// what that shape holds. The expected counts rest on 320 triangles for a sphere and 76 for a
// cylinder. The returned node comes with one reference that the test has to give up, and the plain
// pointers from shapeOf last only as long as that node.
sphereDat sphere(double x, double y, double z, double r) {
  sphereDat s;
  s.center = LmVec3D(x, y, z);
  s.radius = r;
  s.index = 3;
  return s;
}

// The axis carries the height as well as the direction: base (0, 0, 0) with axis (0, 0, 10) ends
// at z = 10.
cylinderDat cylinder(LmVec3D base, LmVec3D axis, double r1, double r2) {
  cylinderDat c;
  c.base = base;
  c.axis = axis;
  c.radius1 = r1;
  c.radius2 = r2;
  return c;
}

// n spheres of radius 1, 3 apart along x (no culling).
void addApartSpheres(ApiApproxPrimitivesSetCreationData& d, int n) {
  // Radius 1 at a spacing of 3 leaves a gap of 1 between neighbours, so no sphere covers part of
  // another and the full 320 triangles remain.
  for (int i = 0; i < n; ++i) d.spheres.append(sphere(3.0 * i, 0, 0, 1));
}

// The shape under LOD i of a part node, or null.
const JtShape* shapeOf(const JtNode* part, int i) {
  const JtNode* lod = part->child(i);
  // The type and the single child are checked before going down, so a wrong structure gives null
  // for the caller to assert on, not a bad cast.
  if (lod == nullptr || !lod->isA(JtRangeLOD::classTypeID()) || lod->numChildren() != 1) return nullptr;
  const JtNode* s = lod->child(0);
  return s != nullptr && s->isA(JtTriStripSet::classTypeID()) ? static_cast<const JtShape*>(s) : nullptr;
}

int trianglesOf(const JtShape* s) { return int(nuvo_test::facetRecords(*s->getTopoMesh()).size()); }

class CreatePrimitivesSetTest : public ::testing::Test {
protected:
  // The toolkit runs from before the test body until after it, so nodes and shapes held by locals
  // are gone before JtRelease.
  void SetUp() override { NuVoUtilsInterface::JtInitialize(); }
  void TearDown() override { NuVoUtilsInterface::JtRelease(); }
};

TEST_F(CreatePrimitivesSetTest, NodeStructure) {
  struct Case {
    const char* name;
    int spheres, cylinders;
    std::vector<int> triangles;  // per shape, in child order
  } cases[] = {
      {"nothing: a part without children", 0, 0, {}},
      {"500 spheres: one shape", 500, 0, {500 * 320}},
      {"501 spheres: 500 and 1", 501, 0, {500 * 320, 320}},
      // A 20-segment closed cylinder: 40 wall and 2 x 18 cap triangles.
      {"cylinders only: one shape", 0, 3, {3 * 76}},
      {"spheres first, then the cylinders", 2, 2, {2 * 320, 2 * 76}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiApproxPrimitivesSetCreationData data;
    addApartSpheres(data, c.spheres);
    for (int i = 0; i < c.cylinders; ++i) {
      // Radius 1 at 5 apart along y, starting at z = 10, keeps the cylinders clear of one another
      // and of the spheres around z = 0.
      data.cylinders.append(cylinder(LmVec3D(0, 5.0 * i, 10), LmVec3D(0, 0, 4), 1, 1));
    }
    NuVoUtilsCreatePrimitivesSet builder(data);
    JtNode* node = builder.generateJtNode();
    ASSERT_NE(node, nullptr);
    // This one reference is the caller's; the unref at the end of the loop gives it up.
    EXPECT_EQ(node->refCount(), 1);
    ASSERT_TRUE(node->isA(OrbPartNode::classTypeID()));
    EXPECT_EQ(static_cast<OrbPartNode*>(node)->version(), 99);
    // Fatal on a mismatch, because the loop below uses the child number as an index into
    // c.triangles.
    ASSERT_EQ(node->numChildren(), int(c.triangles.size()));
    for (int i = 0; i < node->numChildren(); ++i) {
      const JtShape* s = shapeOf(node, i);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(trianglesOf(s), c.triangles[i]) << "shape " << i;
      EXPECT_EQ(s->vertexBindings(), uint64_t(JtVtxBindCoords | JtVtxBindNormals));
    }
    NuVoUtilsInterface::unref(node);
  }
}

// Stripping changes only the strips: every shape holds the triangles the
// tessellator and the primitive builder wrote, in no more indices.
TEST_F(CreatePrimitivesSetTest, StrippedShapesHoldTheBuiltTriangles) {
  ApiApproxPrimitivesSetCreationData data;
  // Centres lie about 0.9 apart with radii 1, 1.1 and 1.2 in turn, so neighbours overlap, unlike
  // those of addApartSpheres.
  for (int i = 0; i < 40; ++i) data.spheres.append(sphere(0.9 * i, 0.3 * std::sin(i), 0, 1 + 0.1 * (i % 3)));
  data.cylinders.append(cylinder(LmVec3D(0, 0, 0), LmVec3D(0, 0, 10), 1, 1));
  data.cylinders.append(cylinder(LmVec3D(5, 0, 0), LmVec3D(1, 1, 1), 2, 0.5));
  data.cylinders.append(cylinder(LmVec3D(5, 0, 0), LmVec3D(0, 0, 0), 2, 0.5));  // left out
  NuVoUtilsCreatePrimitivesSet builder(data);
  Jt::SharedPtr<JtNode> node;
  {
    JtNode* raw = builder.generateJtNode();
    // The shared pointer must take its own reference before the raw one is dropped: the count goes
    // 1, 2, 1. The other way round the node would be destroyed first.
    node = raw;
    NuVoUtilsInterface::unref(raw);
  }
  ASSERT_EQ(node->numChildren(), 2);

  Jt::SharedPtr<JtTriStripSet> spheres(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
  spheresTessellator(data.spheres, 2).addSpheres(spheres.get(), 0, 40);
  Jt::SharedPtr<JtTriStripSet> cylinders(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
  NuVoUtilsAlgAddPrimitive add;
  ASSERT_TRUE(add.addCylinder(cylinders.get(), JtFixedVec<float, 3>(0, 0, 0), JtFixedVec<float, 3>(0, 0, 10), 1, 1, 20));
  ASSERT_TRUE(add.addCylinder(cylinders.get(), JtFixedVec<float, 3>(5, 0, 0), JtFixedVec<float, 3>(1, 1, 1), 2, 0.5f, 20));
  const JtTriStripSet* built[2] = {spheres.get(), cylinders.get()};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "spheres" : "cylinders");
    const JtShape* s = shapeOf(node.get(), i);
    ASSERT_NE(s, nullptr);
    const JtTopoMesh& got = *s->getTopoMesh();
    const JtTopoMesh& want = *built[i]->getTopoMesh();
    EXPECT_EQ(nuvo_test::positionTriangles(got), nuvo_test::positionTriangles(want));
    // Sphere triangles are written one to a primitive; cylinders come as strips.
    if (i == 0) {
      // A strip of n triangles needs n + 2 indices and n single triangles need 3n, so 4 joined
      // triangles take 6 instead of 12.
      EXPECT_LT(got.numIndices(), want.numIndices());
    } else {
      EXPECT_LE(got.numIndices(), want.numIndices());
    }
  }
}

TEST_F(CreatePrimitivesSetTest, CylinderAlongZ) {
  ApiApproxPrimitivesSetCreationData data;
  data.cylinders.append(cylinder(LmVec3D(0, 0, 0), LmVec3D(0, 0, 10), 1, 1));
  NuVoUtilsCreatePrimitivesSet builder(data);
  JtNode* node = builder.generateJtNode();
  const JtShape* s = shapeOf(node, 0);
  ASSERT_NE(s, nullptr);
  const JtBox3<float> box = s->getTopoMesh()->bbox();
  EXPECT_FLOAT_EQ(box.min[2], 0.0f);
  EXPECT_FLOAT_EQ(box.max[2], 10.0f);
  // The 20 segments are 18 degrees apart and 90 is 5 x 18, so a ring with a vertex on the x axis
  // also has one on the y axis, and the box reaches the full radius.
  EXPECT_NEAR(box.max[0], 1.0f, 1e-6f);
  EXPECT_NEAR(box.min[1], -1.0f, 1e-6f);
  EXPECT_EQ(trianglesOf(s), 76);
  NuVoUtilsInterface::unref(node);
}

// A second call builds fresh shapes, also after the first node is gone, and a copy
// of the builder builds the same.
TEST_F(CreatePrimitivesSetTest, RepeatedCallsAndCopies) {
  ApiApproxPrimitivesSetCreationData data;
  addApartSpheres(data, 3);
  data.cylinders.append(cylinder(LmVec3D(0, 0, 0), LmVec3D(0, 0, 1), 1, 1));
  NuVoUtilsCreatePrimitivesSet builder(data);
  JtNode* first = builder.generateJtNode();
  ASSERT_EQ(first->numChildren(), 2);
  NuVoUtilsInterface::unref(first);
  JtNode* second = builder.generateJtNode();
  ASSERT_EQ(second->numChildren(), 2);
  EXPECT_EQ(trianglesOf(shapeOf(second, 0)), 3 * 320);
  EXPECT_EQ(trianglesOf(shapeOf(second, 1)), 76);

  NuVoUtilsCreatePrimitivesSet copy(builder);
  NuVoUtilsCreatePrimitivesSet moved(std::move(copy));
  JtNode* third = moved.generateJtNode();
  ASSERT_EQ(third->numChildren(), 2);
  // The second node is still alive here, so its shape's address cannot have been reused: different
  // pointers prove that the shapes are new.
  EXPECT_NE(shapeOf(third, 0), shapeOf(second, 0));
  EXPECT_EQ(nuvo_test::positionTriangles(*shapeOf(third, 0)->getTopoMesh()),
            nuvo_test::positionTriangles(*shapeOf(second, 0)->getTopoMesh()));
  NuVoUtilsInterface::unref(second);
  NuVoUtilsInterface::unref(third);
}

}  // namespace
