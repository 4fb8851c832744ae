// Shape and node queries: colours, boxes, level-of-detail shapes, instance paths and
// transforms (on built scenes and on the sample assemblies), the small edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPath.h>
#include <jtk/JtPrimData.h>
#include <jtk/JtShape.h>
#include <jtk/JtTriIter.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace ni = NuVoUtilsInterface;
using pfs::MeshSpec;
using pfs::SceneBuilder;
using Rgba = JtFixedVec<float, 4>;
using Rgb = JtFixedVec<float, 3>;

class ShapeQueriesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

const Rgba kUntouched(-1, -1, -1, -1);

// Two strips over colored records: strip 0 (0 1 2 3), strip 1 (4 5 6); record i has
// colour (i / 10, 0.5, 1 - i / 10).
MeshSpec coloredStrips() {
  MeshSpec m;
  for (int i = 0; i < 7; ++i) {
    m.xyz.insert(m.xyz.end(), {float(i % 4), float(i / 4), float(i % 2)});
    m.colors.insert(m.colors.end(), {i / 10.0f, 0.5f, 1.0f - i / 10.0f});
  }
  m.prims = {{0, 1, 2, 3}, {4, 5, 6}};
  return m;
}
Rgba colorOf(int record) { return Rgba(record / 10.0f, 0.5f, 1.0f - record / 10.0f, 1.0f); }

// ---------------------------------------------------------------- colours

TEST_F(ShapeQueriesTest, PrimitiveDataColour) {
  const float rgb[] = {0.1f, 0.2f, 0.3f, 0.9f, 0.9f, 0.9f};
  const float rgba[] = {0.4f, 0.5f, 0.6f, 0.25f};
  Jt::SharedPtr<JtPrimData> both(new JtPrimData), onlyRgba(new JtPrimData), emptyRgb(new JtPrimData),
      none(new JtPrimData);
  both->setColorsRGB(rgb, 2);
  both->setColorsRGBA(rgba, 1);
  onlyRgba->setColorsRGBA(rgba, 1);
  emptyRgb->setColorsRGB(nullptr, 0);
  emptyRgb->setColorsRGBA(rgba, 1);
  // A source left past its first colour is restarted.
  both->colorSourceRGB()->advance(2);
  struct Case {
    const char* name;
    const JtPrimData* data;
    bool ok;
    Rgba color;
  } cases[] = {
      {"RGB first, alpha 1", both.get(), true, Rgba(0.1f, 0.2f, 0.3f, 1.0f)},
      {"RGBA keeps its alpha", onlyRgba.get(), true, Rgba(0.4f, 0.5f, 0.6f, 0.25f)},
      {"an empty RGB source has no colour", emptyRgb.get(), false, kUntouched},
      {"no source", none.get(), false, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgba out = kUntouched;
    EXPECT_EQ(ni::computeJtPrimDataColor(c.data, out), c.ok);
    EXPECT_EQ(out, c.color);
  }
}

TEST_F(ShapeQueriesTest, NodeColourIsTheFirstMaterialsDiffuse) {
  auto node = SceneBuilder::group();
  Rgba c = kUntouched;
  EXPECT_FALSE(ni::computeNodeColor(node.get(), c));
  EXPECT_EQ(c, kUntouched);

  node->addAttribute(new JtLightSet(2));
  Jt::SharedPtr<JtMaterial> first(new JtMaterial), second(new JtMaterial);
  first->setDiffuseColor(0.25f, 0.5f, 0.75f, 0.5f);
  second->setDiffuseColor(1, 0, 0, 1);
  first->setStateFlags(JtMaterial::_IS_MIXED_ACCUM | JtMaterial::_MIXED_ACCUM_MODIFIED);
  node->addAttribute(first.get());
  node->addAttribute(second.get());
  ASSERT_TRUE(ni::computeNodeColor(node.get(), c));
  EXPECT_EQ(c, Rgba(0.25f, 0.5f, 0.75f, 0.5f));
  EXPECT_EQ(first->stateFlags(), uint32_t(JtMaterial::_IS_MIXED_ACCUM));  // resolved
}

TEST_F(ShapeQueriesTest, ShapeColourByKind) {
  MeshSpec spec = coloredStrips();
  spec.prims.insert(spec.prims.begin(), std::vector<int>{});  // a primitive without vertices
  auto strips = SceneBuilder::triStripSet(spec);
  auto lines = SceneBuilder::polylineSet(coloredStrips());
  auto agg = SceneBuilder::aggPrimSet(coloredStrips());
  MeshSpec plainSpec = coloredStrips();
  plainSpec.colors.clear();
  auto plain = SceneBuilder::triStripSet(plainSpec);
  auto plainAgg = SceneBuilder::aggPrimSet(plainSpec);
  auto skinned = SceneBuilder::skinnedShape(coloredStrips());
  // Colours in the records but none in the shape's bindings.
  Jt::SharedPtr<JtTriStripSet> unbound(new JtTriStripSet(JtVtxBindCoords));
  Jt::SharedPtr<JtTopoMesh> colored(new JtTriStripTopoMesh(SceneBuilder::bindingsOf(coloredStrips())));
  ASSERT_TRUE(SceneBuilder::fill(colored.get(), coloredStrips()));
  ASSERT_TRUE(unbound->setTopoMesh(colored.get()));
  struct Case {
    const char* name;
    const JtShape* shape;
    bool ok;
    Rgba color;
  } cases[] = {
      {"tri-strip set: first primitive with a colour", strips.get(), true, colorOf(0)},
      {"polyline set", lines.get(), true, colorOf(0)},
      {"aggregate set: first record of the first triangle", agg.get(), true, colorOf(0)},
      {"tri-strip set without colours", plain.get(), false, kUntouched},
      {"aggregate set without colours", plainAgg.get(), false, kUntouched},
      {"colour bindings missing", unbound.get(), false, kUntouched},
      {"skinned shape", skinned.get(), false, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgba out = kUntouched;
    EXPECT_EQ(ni::computeShapeColor(c.shape, out), c.ok);
    EXPECT_EQ(out, c.color);
  }
}

// The colour of an atom is that of its facet's first corner; facets at odd strip
// positions start with the second index (the winding rule).
TEST_F(ShapeQueriesTest, VertexColourOfAnAtom) {
  auto strips = SceneBuilder::triStripSet(coloredStrips());
  auto lines = SceneBuilder::polylineSet(coloredStrips());
  auto agg = SceneBuilder::aggPrimSet(coloredStrips());
  MeshSpec plainSpec = coloredStrips();
  plainSpec.colors.clear();
  auto plain = SceneBuilder::triStripSet(plainSpec);
  struct Case {
    const char* name;
    const JtShape* shape;
    int atom;
    bool ok;
    Rgba color;
  } cases[] = {
      {"atom 0: (0 1 2)", strips.get(), 0, true, colorOf(0)},
      {"atom 1, odd position: (2 1 3)", strips.get(), 1, true, colorOf(2)},
      {"atom 2, second strip: (4 5 6)", strips.get(), 2, true, colorOf(4)},
      {"past the last atom", strips.get(), 3, false, kUntouched},
      {"negative atom", strips.get(), -1, false, kUntouched},
      {"lines have no facets", lines.get(), 0, false, kUntouched},
      {"records without colours", plain.get(), 0, false, kUntouched},
      {"aggregate set answers with its colour", agg.get(), 2, true, colorOf(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgba out = kUntouched;
    EXPECT_EQ(ni::computeShapeVertexColor(c.shape, c.atom, out), c.ok);
    EXPECT_EQ(out, c.color);
  }
  // The locks are given back.
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(strips.get());
  EXPECT_FALSE(mesh->isLockedByThisThread());
  EXPECT_FALSE(mesh->vertexRecordPool()->isLockedByThisThread());
}

float fromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The colour order is a strict weak order on every float, NaNs included, and agrees
// with < on ordinary values.
TEST_F(ShapeQueriesTest, ColourOrderIsTotalOnTheBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {-inf, -2.0f, -1.0f, -0.0f, 0.0f, 1e-30f, 0.5f, 1.0f, inf, nan, -nan,
                                     fromBits(0x7fc00001u)};
  ni::NuColorOrder less;
  auto v = [](float x) { return Rgb(x, 0, 0); };
  for (float a : values) {
    EXPECT_FALSE(less(v(a), v(a)));
    for (float b : values) {
      if (less(v(a), v(b))) {
        EXPECT_FALSE(less(v(b), v(a)));
      }
      if (!std::isnan(a) && !std::isnan(b) && a < b) {
        EXPECT_TRUE(less(v(a), v(b))) << a << " " << b;
      }
      for (float c : values) {
        if (less(v(a), v(b)) && less(v(b), v(c))) {
          EXPECT_TRUE(less(v(a), v(c)));
        }
      }
    }
  }
  EXPECT_TRUE(less(Rgb(0.5f, 0.1f, 0.0f), Rgb(0.5f, 0.2f, 0.0f)));  // lexicographic
}

// Every record's colour once, as inserting them one by one gives.
TEST_F(ShapeQueriesTest, AllVertexColoursMatchOneByOneInsertion) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> pick(0, 40);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MeshSpec spec;
  std::vector<int> strip;
  for (int i = 0; i < 3000; ++i) {
    spec.xyz.insert(spec.xyz.end(), {float(i), 0.0f, float(i % 2)});
    const int k = pick(rng);
    Rgb c(k / 40.0f, (k % 7) / 7.0f, 0.25f);
    if (k == 3) c = Rgb(nan, 0, 0);
    if (k == 4) c = Rgb(-0.0f, 0, 0);
    if (k == 5) c = Rgb(0.0f, 0, 0);
    spec.colors.insert(spec.colors.end(), {c[0], c[1], c[2]});
    strip.push_back(i);
  }
  spec.prims = {strip};
  auto shape = SceneBuilder::triStripSet(spec);
  ASSERT_TRUE(shape);
  ni::NuColorSet expected, got;
  expected.insert(Rgb(9, 9, 9));
  got.insert(Rgb(9, 9, 9));  // the set is added to, not cleared
  for (std::size_t i = 0; i < spec.colors.size(); i += 3)
    expected.insert(Rgb(spec.colors[i], spec.colors[i + 1], spec.colors[i + 2]));
  ASSERT_TRUE(ni::computeShapeVertexAllColors(shape.get(), got));
  ASSERT_EQ(got.size(), expected.size());
  auto bits = [](const Rgb& c) {
    uint32_t b[3];
    std::memcpy(b, &c, sizeof b);
    return std::vector<uint32_t>(b, b + 3);
  };
  for (auto g = got.begin(), e = expected.begin(); g != got.end(); ++g, ++e) EXPECT_EQ(bits(*g), bits(*e));

  MeshSpec plainSpec = SceneBuilder::ribbon(1);
  auto plain = SceneBuilder::triStripSet(plainSpec);
  auto agg = SceneBuilder::aggPrimSet(coloredStrips());
  ni::NuColorSet untouched;
  EXPECT_FALSE(ni::computeShapeVertexAllColors(plain.get(), untouched));
  EXPECT_FALSE(ni::computeShapeVertexAllColors(agg.get(), untouched));
  EXPECT_TRUE(untouched.empty());
}

// ---------------------------------------------------------------- boxes and dynamic pools

TEST_F(ShapeQueriesTest, ShapeBoxOrderAndDynamicPools) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  shape->setBBox(JtBox3<float>(Rgb(1, 2, 3), Rgb(4, 5, 6)));
  float v[6] = {};
  ASSERT_TRUE(ni::getShapeBBox(shape.get(), v[0], v[1], v[2], v[3], v[4], v[5]));
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

  // A dynamic pool's own box stands for the shape's.
  JtVertexRecordPool* pool = shape->getTopoMesh()->vertexRecordPool();
  pool->setDynamic(true);
  pool->setBBox(JtBox3<float>(Rgb(-1, -1, -1), Rgb(7, 8, 9)));
  ni::getShapeBBox(shape.get(), v[0], v[1], v[2], v[3], v[4], v[5]);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{-1, 7, -1, 8, -1, 9}));
}

TEST_F(ShapeQueriesTest, DynamicPoolBoxesGrowOnceAndLocksAreGivenBack) {
  MeshSpec unit;
  unit.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  unit.prims = {{0, 1, 2, 3}};
  auto shape = SceneBuilder::triStripSet(unit);
  JtTopoMesh* mesh = shape->getTopoMesh().get();
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  ASSERT_TRUE(ni::setShapeVertexPoolDynamic(shape.get(), true));
  EXPECT_TRUE(pool->isDynamic());
  const float g = 2.0f * std::sqrt(3.0f);
  const JtBox3<float> grown(Rgb(-g, -g, -g), Rgb(1 + g, 1 + g, 1 + g));
  EXPECT_EQ(pool->bbox().min, grown.min);
  EXPECT_EQ(pool->bbox().max, grown.max);
  EXPECT_EQ(shape->bBox(1).max, grown.max);
  EXPECT_FALSE(mesh->isLockedByThisThread());
  EXPECT_FALSE(pool->isLockedByThisThread());

  // The second call finds the pool dynamic and changes nothing.
  ASSERT_TRUE(ni::setShapeVertexPoolDynamic(shape.get(), true));
  EXPECT_EQ(pool->bbox().max, grown.max);
  EXPECT_EQ(shape->bBox(1).max, grown.max);

  // Off: the pool's set box goes (its records' box again), the shape keeps its box.
  ASSERT_TRUE(ni::setShapeVertexPoolDynamic(shape.get(), false));
  EXPECT_FALSE(pool->isDynamic());
  EXPECT_EQ(pool->bbox().max, Rgb(1, 1, 1));
  EXPECT_EQ(shape->bBox(1).max, grown.max);

  // An empty box stays empty; refusals.
  Jt::SharedPtr<JtTriStripSet> empty(new JtTriStripSet);
  ASSERT_TRUE(ni::setShapeVertexPoolDynamic(empty.get(), true));
  EXPECT_TRUE(empty->bBox(1).isEmpty());
  auto agg = SceneBuilder::aggPrimSet(unit);
  Jt::SharedPtr<JtTriStripSet> unloadable(new JtTriStripSet);
  unloadable->setLateLoader([](JtShape& s) { return s.setTopoMesh(nullptr); });
  EXPECT_FALSE(ni::setShapeVertexPoolDynamic(nullptr, true));
  EXPECT_FALSE(ni::setShapeVertexPoolDynamic(agg.get(), true));
  EXPECT_FALSE(ni::setShapeVertexPoolDynamic(unloadable.get(), true));
}

// ---------------------------------------------------------------- levels of detail

TEST_F(ShapeQueriesTest, LODShapesOfEveryLevel) {
  auto s1 = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto s2 = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  auto s3 = SceneBuilder::polylineSet(SceneBuilder::ribbon(1));
  Jt::SharedPtr<JtNode> light(new JtNode);
  light->addAttribute(new JtLightSet(1));
  auto level1 = SceneBuilder::group({s2.get(), light.get(), s3.get()});
  auto lod = SceneBuilder::lod({s1.get(), level1.get()});
  auto root = SceneBuilder::group({lod.get()});

  Jt::SharedPtrVec<JtShape> shapes;
  Jt::SharedPtr<JtShape> earlier(SceneBuilder::pointSet(SceneBuilder::ribbon(1)).get());
  JtShape* const first[] = {earlier.get()};
  shapes.append(first, 1);
  const int before = s2->refCount();
  ni::getLODShapes(root.get(), shapes);
  ASSERT_EQ(shapes.length(), 4u);
  EXPECT_EQ(shapes.at(0), earlier.get());  // appended behind what was there
  EXPECT_EQ(shapes.at(1), s1.get());
  EXPECT_EQ(shapes.at(2), s2.get());
  EXPECT_EQ(shapes.at(3), s3.get());
  EXPECT_EQ(s2->refCount(), before + 1);

  // A range LOD shared by two parents: its levels once per instance path; a shape
  // two groups down is not a level's shape.
  auto deep = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto range = SceneBuilder::rangeLod({s1.get(), SceneBuilder::group({SceneBuilder::group({deep.get()}).get()}).get()});
  auto twice = SceneBuilder::group({SceneBuilder::group({range.get()}).get(), range.get()});
  Jt::SharedPtrVec<JtShape> more;
  ni::getLODShapes(twice.get(), more);
  ASSERT_EQ(more.length(), 2u);
  EXPECT_EQ(more.at(0), s1.get());
  EXPECT_EQ(more.at(1), s1.get());
  ni::getLODShapes(nullptr, more);
  EXPECT_EQ(more.length(), 2u);
}

// ---------------------------------------------------------------- paths and transforms

std::vector<uint64_t> toVector(const JtVec<uint64_t>& v) {
  std::vector<uint64_t> out;
  for (unsigned i = 0; i < v.length(); ++i) out.push_back(v[i]);
  return out;
}

TEST_F(ShapeQueriesTest, PathsToRootWithAndWithoutAPreferredParent) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto p1 = SceneBuilder::group({shape.get()});
  auto p2 = SceneBuilder::group({shape.get()});
  auto r1 = SceneBuilder::group({p1.get()});
  auto r2 = SceneBuilder::group({p2.get()});
  JtPath path;
  path.append(shape.get());
  JtVec<uint64_t> bits;
  ni::buildAllPathsToRoot(shape.get(), path, bits, nullptr);
  const std::vector<uint64_t> all = toVector(bits);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(path.length(), 1);  // left as given
  // Each vector names its own path.
  EXPECT_EQ(JtPath(shape.get(), all[0]).node(0), r1.get());
  EXPECT_EQ(JtPath(shape.get(), all[1]).node(0), r2.get());

  JtVec<uint64_t> preferred;
  ni::buildAllPathsToRoot(shape.get(), path, preferred, p2.get());
  ASSERT_EQ(preferred.length(), 1u);
  EXPECT_EQ(preferred[0], all[1]);

  // A preferred parent that is not among the parents follows them all; a node with
  // one parent ignores it. A diamond below: four paths.
  auto leaf = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto a = SceneBuilder::group({leaf.get()});
  auto b = SceneBuilder::group({leaf.get()});
  auto top = SceneBuilder::group({a.get(), b.get()});
  auto x = SceneBuilder::group({top.get()});
  auto y = SceneBuilder::group({top.get()});
  JtPath leafPath;
  leafPath.append(leaf.get());
  JtVec<uint64_t> four, viaB;
  ni::buildAllPathsToRoot(leaf.get(), leafPath, four, r1.get());
  const std::vector<uint64_t> fourBits = toVector(four);
  EXPECT_EQ(std::set<uint64_t>(fourBits.begin(), fourBits.end()).size(), 4u);
  ni::buildAllPathsToRoot(leaf.get(), leafPath, viaB, b.get());
  ASSERT_EQ(viaB.length(), 2u);
  for (uint64_t v : toVector(viaB)) EXPECT_EQ(JtPath(leaf.get(), v).node(2), b.get());

  JtVec<uint64_t> none;
  ni::buildAllPathsToRoot(nullptr, path, none, nullptr);
  EXPECT_EQ(none.length(), 0u);
}

JtSquareMatrix<double, 4> rotationZ90() {
  JtSquareMatrix<double, 4> m;
  m(0, 0) = 0;
  m(0, 1) = 1;  // row vectors: x -> y
  m(1, 0) = -1;
  m(1, 1) = 0;
  return m;
}

TEST_F(ShapeQueriesTest, RelativeLocationLeavesOutTheAncestorsOwnTransform) {
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  auto b = SceneBuilder::group({shape.get()});
  auto a = SceneBuilder::group({b.get()});
  auto root = SceneBuilder::group({a.get()});
  SceneBuilder::setMatrix(b.get(), rotationZ90());
  SceneBuilder::setTranslation(a.get(), 10, 0, 0);
  SceneBuilder::setTranslation(root.get(), 0, 0, 99);

  LmTran3D fromA, fromRoot;
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), a.get(), 1, fromA));
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), root.get(), 1, fromRoot));
  const double rotOnly[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double withA[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  EXPECT_TRUE(fromA.isEqual(LmTran3D(rotOnly), 1e-12));
  EXPECT_TRUE(fromRoot.isEqual(LmTran3D(withA), 1e-12));
  LmTran3F single;
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), root.get(), 1, single));
  EXPECT_TRUE(LmTran3D(single).isEqual(LmTran3D(withA), 1e-6));
  LmTran3D self;
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), shape.get(), 1, self));
  EXPECT_EQ(self, LmTran3D());

  auto stranger = SceneBuilder::group();
  LmTran3D untouched(withA);
  EXPECT_FALSE(ni::computeShapeRelLoc(shape.get(), stranger.get(), 1, untouched));
  EXPECT_EQ(untouched, LmTran3D(withA));
}

// 35 levels of two parents each: the instance whose choice sits above bit 31 is named
// by its full 64-bit vector, not by its low 32 bits.
TEST_F(ShapeQueriesTest, RelativeLocationTakesSixtyFourPathBits) {
  auto root = SceneBuilder::group();
  std::vector<Jt::SharedPtr<JtGroup>> level = {SceneBuilder::group(), SceneBuilder::group()};
  root->addChild(level[0].get());
  root->addChild(level[1].get());
  SceneBuilder::setTranslation(level[1].get(), 100, 0, 0);
  std::vector<Jt::SharedPtr<JtGroup>> keep = level;
  for (int i = 1; i < 35; ++i) {
    std::vector<Jt::SharedPtr<JtGroup>> next = {SceneBuilder::group(), SceneBuilder::group()};
    for (auto& n : next) {
      level[0]->addChild(n.get());
      level[1]->addChild(n.get());
      keep.push_back(n);
    }
    level = next;
  }
  auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  level[0]->addChild(shape.get());
  level[1]->addChild(shape.get());
  // Fields from the shape up: 35 one-bit choices; the top choice (parent 1 of the
  // level-1 nodes, the translated group) is bit 34.
  const unsigned long long far = (1ull << 35) | (1ull << 34);
  LmTran3D x;
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), root.get(), far, x));
  EXPECT_EQ(x.dataPtr()[12], 100.0);
  ASSERT_TRUE(ni::computeShapeRelLoc(shape.get(), root.get(), static_cast<uint32_t>(far), x));
  EXPECT_EQ(x.dataPtr()[12], 0.0);
}

// ---------------------------------------------------------------- kinds and edits

TEST_F(ShapeQueriesTest, PointShapeKind) {
  EXPECT_TRUE(ni::isPointShape(SceneBuilder::pointSet(SceneBuilder::ribbon(1)).get()));
  EXPECT_FALSE(ni::isPointShape(SceneBuilder::polylineSet(SceneBuilder::ribbon(1)).get()));
  EXPECT_FALSE(ni::isPointShape(SceneBuilder::triStripSet(SceneBuilder::ribbon(1)).get()));
}

TEST_F(ShapeQueriesTest, SetMatrixFallsBackToTheIdentity) {
  Jt::SharedPtr<JtXform> x(new JtXform);
  JtSquareMatrix<float, 4> m;
  m(3, 0) = 5.0f;
  ni::setMatrix(x.get(), m);
  EXPECT_EQ(x->matrix()(3, 0), 5.0);
  m(1, 1) = std::numeric_limits<float>::quiet_NaN();
  ni::setMatrix(x.get(), m);
  EXPECT_TRUE(x->matrix().isIdentity());
}

// A kind of light set of its own.
class SubLightSet : public JtLightSet {
  JT_DECLARE_TYPE(SubLightSet)
public:
  JtAttribute* clone() const override { return new SubLightSet(*this); }
};
JT_DEFINE_TYPE(SubLightSet, JtLightSet)

TEST_F(ShapeQueriesTest, SurplusLightSetsAreRemovedFromCrowdedNodes) {
  struct Case {
    const char* name;
    int count;
    std::vector<int> lights;    // indices of light sets
    int sub;                    // index of a light-set subclass, or -1
    std::vector<int> removed;   // indices expected to go
  } cases[] = {
      {"21 attributes, three light sets: the two lower go", 21, {2, 10, 19}, -1, {2, 10}},
      {"20 attributes: nothing", 20, {2, 10, 19}, -1, {}},
      {"a subclass is not a light set here", 22, {1, 21}, 5, {1}},
      {"no light set", 25, {}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = SceneBuilder::group();
    std::vector<JtAttribute*> attrs;
    for (int i = 0; i < c.count; ++i) {
      JtAttribute* a = i == c.sub ? static_cast<JtAttribute*>(new SubLightSet)
                       : std::count(c.lights.begin(), c.lights.end(), i) ? static_cast<JtAttribute*>(new JtLightSet(i))
                                                                         : static_cast<JtAttribute*>(new JtMaterial);
      node->addAttribute(a);
      attrs.push_back(a);
    }
    ni::cleanupUnusedAttributes(node.get());
    std::vector<JtAttribute*> expected;
    for (int i = 0; i < c.count; ++i) {
      if (!std::count(c.removed.begin(), c.removed.end(), i)) expected.push_back(attrs[static_cast<std::size_t>(i)]);
    }
    std::vector<JtAttribute*> got;
    for (int i = 0; i < node->numAttributes(); ++i) got.push_back(node->attributeAt(i));
    EXPECT_EQ(got, expected);
  }
}

// The iterator keeps the deformed mesh it walks: it stays usable after the shape
// has gone (ASan checks the reads).
TEST_F(ShapeQueriesTest, DeformedTriangleIteratorOutlivesItsShape) {
  Jt::SharedPtr<Jt::SkinnedShape> skinned = SceneBuilder::skinnedShape(SceneBuilder::ribbon(3));
  ASSERT_TRUE(skinned);
  Jt::SharedPtr<JtTriIter> it(ni::skinnedShapeDeformedTriIter(skinned.get()));
  ASSERT_TRUE(it);
  skinned = nullptr;
  int n = 0;
  while (it->next() != nullptr) ++n;
  EXPECT_EQ(n, 6);
  Jt::SharedPtr<Jt::SkinnedShape> bare(new Jt::SkinnedShape);
  bare->setTopoMesh(nullptr);
  EXPECT_EQ(ni::skinnedShapeDeformedTriIter(bare.get()), nullptr);
}

// ---------------------------------------------------------------- sample assemblies

std::string samples() { return NUVO_TEST_DATA_DIR; }
bool haveSamples() { return std::ifstream(samples() + "/fishing_reel.jt").good(); }

// Every instance of every shape under the root, found by walking down with the
// transforms composed on the way (p_root = p_shape . X): the oracle the queries must
// agree with.
struct Instance {
  const JtShape* shape;
  uint64_t bits;
  JtSquareMatrix<double, 4> x;
};
void instancesBelow(JtNode* n, JtPath& path, const JtSquareMatrix<double, 4>& above, std::vector<Instance>& out) {
  path.append(n);
  JtSquareMatrix<double, 4> here = n->localMatrix();
  here.mult(above);  // own transform first (row vectors), then the ancestors'
  if (n->isA(JtShape::classTypeID())) {
    out.push_back({static_cast<const JtShape*>(n), path.getPathBitVec(), here});
  } else {
    for (int i = 0; i < n->numChildren(); ++i) {
      if (JtNode* c = n->child(i)) instancesBelow(c, path, here, out);
    }
  }
  path.pop();
}

TEST_F(ShapeQueriesTest, SampleInstancesAndTheirTransforms) {
  if (!haveSamples()) GTEST_SKIP() << "JT samples not found under " << samples();
  // The assembly (nested partitions, every part placed by a transform), a 9.x file
  // and an 8.x file that instance some shapes several times.
  const struct {
    const char* file;
    std::size_t shapes, instances;
  } files[] = {{"fishing_reel.jt", 17, 17}, {"butterflyvalve_v9.5.jt", 9, 12}, {"conrod.jt", 9, 29}};
  for (const auto& f : files) {
    const char* file = f.file;
    SCOPED_TRACE(file);
    JtPartition* root = ni::OpenJt((samples() + "/" + file).c_str());
    ASSERT_NE(root, nullptr);
    // The root partition's own transform is not part of the shapes' relative locations.
    std::vector<Instance> expected;
    JtPath walk;
    for (int i = 0; i < root->numChildren(); ++i) {
      walk.append(root);
      instancesBelow(root->child(i), walk, JtSquareMatrix<double, 4>(), expected);
      walk.pop();
    }
    ASSERT_FALSE(expected.empty());

    Jt::SharedPtrVec<JtShape> lodShapes;
    ni::getLODShapes(root, lodShapes);
    std::set<const JtShape*> distinct;
    for (unsigned i = 0; i < lodShapes.length(); ++i) distinct.insert(lodShapes.at(i));
    std::map<std::pair<const JtShape*, uint64_t>, const Instance*> byKey;
    for (const Instance& e : expected) {
      EXPECT_TRUE(distinct.count(e.shape)) << "every shape sits under a level of detail";
      byKey[{e.shape, e.bits}] = &e;
    }
    EXPECT_EQ(byKey.size(), expected.size()) << "distinct instances have distinct path bits";
    EXPECT_EQ(distinct.size(), f.shapes);
    EXPECT_EQ(expected.size(), f.instances);

    JtBox3<float> all;
    std::size_t found = 0;
    for (const JtShape* s : distinct) {
      JtPath path;
      path.append(const_cast<JtShape*>(s));
      JtVec<uint64_t> bits;
      ni::buildAllPathsToRoot(s, path, bits, nullptr);
      for (unsigned k = 0; k < bits.length(); ++k) {
        auto it = byKey.find({s, bits[k]});
        ASSERT_NE(it, byKey.end()) << "a path the walk did not find";
        ++found;
        LmTran3D x;
        ASSERT_TRUE(ni::computeShapeRelLoc(s, root, bits[k], x));
        for (int e = 0; e < 16; ++e) {
          const double want = it->second->x.data()[e];
          EXPECT_NEAR(x.dataPtr()[e], want, 1e-9 * (1.0 + std::fabs(want))) << "element " << e;
        }
        // The instance's world box: the shape's box placed by x, as the toolkit's
        // world box of that instance.
        JtBox3<float> b = s->bBox(1);
        JtSquareMatrix<double, 4> m;
        std::copy(x.dataPtr(), x.dataPtr() + 16, m.data());
        b.transformAffine(m);
        const JtBox3<float> wc = s->bBoxWC(bits[k]);
        for (int a = 0; a < 3; ++a) {
          const float tol = 1e-5f * (1.0f + std::fabs(wc.max[a]) + std::fabs(wc.min[a]));
          EXPECT_NEAR(b.min[a], wc.min[a], tol);
          EXPECT_NEAR(b.max[a], wc.max[a], tol);
        }
        all += b;
      }
    }
    EXPECT_EQ(found, expected.size());
    // Together they fill the root's box, which the demo prints.
    const JtBox3<float> rootBox = root->bBox();
    for (int a = 0; a < 3; ++a) {
      const float tol = 1e-4f * (rootBox.max[a] - rootBox.min[a]) + 1e-5f;
      EXPECT_GE(all.min[a], rootBox.min[a] - tol);
      EXPECT_LE(all.max[a], rootBox.max[a] + tol);
    }
    ni::unref(root);
  }
}

}  // namespace
