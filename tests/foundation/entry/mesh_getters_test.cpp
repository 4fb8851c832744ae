// Mesh getters by node kind, the finest-level mesh under levels of detail, and the
// node copy that holds no reference.
#include <gtest/gtest.h>

#include <NuVoUtilsTopology.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;

MeshSpec strip() { return SceneBuilder::ribbon(2); }

class MeshGettersTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(MeshGettersTest, GettersByKind) {
  auto triStrip = SceneBuilder::triStripSet(strip());
  auto polyline = SceneBuilder::polylineSet(strip());
  auto polygon = SceneBuilder::polygonSet(strip());
  auto points = SceneBuilder::pointSet(strip());
  auto agg = SceneBuilder::aggPrimSet(strip());
  auto group = SceneBuilder::group({triStrip.get()});
  auto part = SceneBuilder::part({triStrip.get()});
  ASSERT_TRUE(triStrip && polyline && polygon && points && agg);
  struct Case {
    const char* name;
    const JtNode* node;
    const JtTopoMesh* mesh;  // expected from the plain and constant getters
    bool facets;             // the facets getter gives the mesh too
  } cases[] = {
      {"tri-strip set", triStrip.get(), triStrip->getTopoMesh().get(), true},
      {"polyline set", polyline.get(), polyline->getTopoMesh().get(), false},
      {"polygon set", polygon.get(), polygon->getTopoMesh().get(), true},
      {"point set", points.get(), points->getTopoMesh().get(), true},
      {"aggregate primitive set", agg.get(), agg->getTopoMesh().get(), true},
      {"group", group.get(), nullptr, false},
      {"part node", part.get(), nullptr, false},
      {"null", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NuVoUtilsTopology::getShapeConstTopoMesh(c.node), c.mesh);
    EXPECT_EQ(NuVoUtilsTopology::getShapeTopoMesh(c.node), c.mesh);
    EXPECT_EQ(NuVoUtilsTopology::getShapeFacetsTopoMesh(c.node), c.facets ? c.mesh : nullptr);
  }
  // Borrowed: the getters leave the mesh's count as the shape keeps it.
  const int refs = triStrip->getTopoMesh()->refCount();
  NuVoUtilsTopology::getShapeTopoMesh(triStrip.get());
  EXPECT_EQ(triStrip->getTopoMesh()->refCount(), refs);
}

// A skinned shape hands out its deformed mesh, which it keeps: the borrowed pointer
// stays the same and valid from one call to the next.
TEST_F(MeshGettersTest, SkinnedShapeGivesItsKeptDeformedMesh) {
  auto skinned = SceneBuilder::skinnedShape(strip());
  ASSERT_TRUE(skinned);
  const JtTopoMesh* constMesh = NuVoUtilsTopology::getShapeConstTopoMesh(skinned.get());
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(skinned.get());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(constMesh, mesh);
  EXPECT_NE(mesh, skinned->baseTopoMesh().get());
  EXPECT_GE(mesh->refCount(), 1);
  EXPECT_EQ(mesh->numIndices(), 6);
}

TEST_F(MeshGettersTest, TopoMeshOfLOD0) {
  auto deep = SceneBuilder::triStripSet(strip());
  auto direct = SceneBuilder::triStripSet(strip());
  auto other = SceneBuilder::triStripSet(strip());
  ASSERT_TRUE(deep && direct && other);
  auto deepScene = SceneBuilder::group(
      {SceneBuilder::group({SceneBuilder::rangeLod({SceneBuilder::part({deep.get()}).get(), other.get()}).get()})
           .get()});
  auto directScene = SceneBuilder::rangeLod({direct.get()});
  auto emptyLod = SceneBuilder::group({SceneBuilder::rangeLod().get()});
  auto groupUnderLod = SceneBuilder::rangeLod({SceneBuilder::group({SceneBuilder::group({deep.get()}).get()}).get()});
  auto plainLod = SceneBuilder::lod({direct.get()});
  auto noLod = SceneBuilder::group({SceneBuilder::part({deep.get()}).get()});
  struct Case {
    const char* name;
    JtNode* node;
    const JtTopoMesh* mesh;
  } cases[] = {
      {"group, group, range LOD, part, tri-strip set", deepScene.get(), deep->getTopoMesh().get()},
      {"range LOD holding the shape", directScene.get(), direct->getTopoMesh().get()},
      {"range LOD without children", emptyLod.get(), nullptr},
      {"two groups below the range LOD", groupUnderLod.get(), nullptr},
      {"a LOD that is not a range LOD", plainLod.get(), nullptr},
      {"no LOD on the first-child path", noLod.get(), nullptr},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NuVoUtilsTopology::getTopoMeshOfLOD0(c.node), c.mesh);
  }
}

TEST_F(MeshGettersTest, NodeCloneHoldsNoReference) {
  auto shape = SceneBuilder::triStripSet(strip());
  auto part = SceneBuilder::part({shape.get()}, "bracket");
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "deep" : "shallow");
    JtNode* copy = nullptr;
    ASSERT_TRUE(part->clone(copy, deep));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, part.get());
    EXPECT_EQ(copy->refCount(), 0);
    ASSERT_EQ(copy->numChildren(), 1);
    EXPECT_EQ(copy->child(0) == shape.get(), !deep);
    Jt::SharedPtr<JtNode> owner(copy);  // frees the copy
  }
}

}  // namespace
