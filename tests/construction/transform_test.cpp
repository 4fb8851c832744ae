// Subtree transformation: coordinates moved by M T M^-1 through toolkit and hand
// transforms, shared children copied per parent, aggregate sets replaced, B-reps
// removed, singular paths and projective points left alone, and a whole sample
// assembly moved, saved and read again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <NuVoUtilsTransform.h>
#include <jt/JtInternalsHolder.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtStorage.h>
#include <pfs/SceneBuilder.h>

#include "construction_test_support.h"

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;
using M4 = JtSquareMatrix<float, 4>;
using D4 = JtSquareMatrix<double, 4>;

M4 translation(float x, float y, float z) {
  M4 m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// A rotation by a about z, then a translation (row vectors).
M4 rotationZ(float a, float tx = 0, float ty = 0, float tz = 0) {
  M4 m = translation(tx, ty, tz);
  m(0, 0) = std::cos(a);
  m(0, 1) = std::sin(a);
  m(1, 0) = -std::sin(a);
  m(1, 1) = std::cos(a);
  return m;
}

// A projective matrix: w = 1 + x / 4.
M4 projective() {
  M4 m = translation(1, 2, 3);
  m(0, 3) = 0.25f;
  return m;
}

// (x, y, z, 1) . m / w, in double.
std::array<double, 3> apply(const M4& m, const float* p, int cpv = 3) {
  const double v[4] = {p[0], p[1], cpv >= 3 ? p[2] : 0.0, 1.0};
  double w[4];
  for (int c = 0; c < 4; ++c) w[c] = v[0] * m(0, c) + v[1] * m(1, c) + v[2] * m(2, c) + v[3] * m(3, c);
  return {w[0] / w[3], w[1] / w[3], w[2] / w[3]};
}

std::vector<float> positions(const JtShape* s) {
  Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder h(&rec);
  EXPECT_TRUE(h.acquire(m));
  return std::vector<float>(rec.coords, rec.coords + rec.numVertices * rec.coordsPerVertex);
}

MeshSpec triangleWithNormals() {
  MeshSpec m;
  m.prims = {{0, 1, 2, 3}};
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 2};
  m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  return m;
}

// A point set with cpv coordinates per vertex (and normals when asked).
Jt::SharedPtr<JtPointSet> pointSet(int cpv, const std::vector<float>& coords, bool normals = false) {
  const uint64_t b = normals ? (JtVtxBindCoords | JtVtxBindNormals) : uint64_t(JtVtxBindCoords);
  Jt::SharedPtr<JtPointSet> s(new JtPointSet(b));
  Jt::SharedPtr<JtTopoMesh> mesh(new JtPointTopoMesh(b, cpv));
  const int n = int(coords.size()) / cpv;
  std::vector<float> nrm(size_t(n) * 3);
  for (int i = 0; i < n; ++i) nrm[size_t(3 * i)] = 1.0f;
  EXPECT_TRUE(mesh->addPrimitive(0, n, coords.data(), normals ? nrm.data() : nullptr));
  EXPECT_TRUE(s->setTopoMesh(mesh));
  return s;
}

void expectNear(const std::vector<float>& got, const std::vector<double>& want, double tol = 1e-5) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

// A root that is itself a shape is moved by T alone, through the toolkit's transform
// (tri strips) and by hand (points); the mesh it shared keeps its coordinates.
TEST(TransformTest, RootShapeMovedByTheTransformTable) {
  struct Case {
    const char* what;
    M4 t;
  } cases[] = {{"translation", translation(1, -2, 3)},
               {"rotation", rotationZ(0.7f, 5, 0, 0)},
               {"projective", projective()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Jt::SharedPtr<JtTriStripSet> strip = SceneBuilder::triStripSet(triangleWithNormals());
    Jt::SharedPtr<JtTriStripSet> twin = SceneBuilder::triStripSet(triangleWithNormals());
    ASSERT_TRUE(twin->setTopoMesh(strip->getTopoMesh()));  // the two share one mesh
    Jt::SharedPtr<JtPointSet> points = pointSet(3, {0, 0, 0, 2, 1, 0, -1, 3, 4});
    for (JtShape* s : {static_cast<JtShape*>(strip.get()), static_cast<JtShape*>(points.get())}) {
      const std::vector<float> before = positions(s);
      const Jt::SharedPtr<JtTopoMesh> old = s->getTopoMesh();
      NuVoUtilsTransform move(s, c.t);
      EXPECT_TRUE(move.execute());
      EXPECT_EQ(move.rootNode().get(), s);
      std::vector<double> want;
      for (size_t i = 0; i < before.size(); i += 3) {
        const auto p = apply(c.t, &before[i]);
        want.insert(want.end(), p.begin(), p.end());
      }
      expectNear(positions(s), want);
      EXPECT_NE(s->getTopoMesh().get(), old.get());
    }
    EXPECT_EQ(positions(twin), triangleWithNormals().xyz);
  }
}

// A shape under a translated part moves by T as seen from the root: its local
// coordinates change by M T M^-1, the part's transform stays.
TEST(TransformTest, ShapesKeepTheirFramesAndMoveAsSeenFromTheRoot) {
  Jt::SharedPtr<JtTriStripSet> shape = SceneBuilder::triStripSet(triangleWithNormals());
  Jt::SharedPtr<OrbPartNode> part = SceneBuilder::part({shape.get()});
  SceneBuilder::setTranslation(part, 10, 0, 0);
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({part.get()});
  SceneBuilder::setTranslation(root, 0, 0, 100);  // the root's own transform plays no part
  const M4 t = rotationZ(1.5707964f);
  const std::vector<float> before = positions(shape);
  ASSERT_TRUE(NuVoUtilsTransform(root, t).execute());
  EXPECT_EQ(part->xform()->matrix()[12], 10.0);
  const std::vector<float> after = positions(shape);
  for (size_t i = 0; i < before.size(); i += 3) {
    const float world[3] = {before[i] + 10, before[i + 1], before[i + 2]};
    const auto want = apply(t, world);
    EXPECT_NEAR(after[i] + 10, want[0], 1e-5);
    EXPECT_NEAR(after[i + 1], want[1], 1e-5);
    EXPECT_NEAR(after[i + 2], want[2], 1e-5);
  }
  // Normals were turned with the shape.
  float n[3];
  shape->getTopoMesh()->vertexRecordPool()->getRecord(0, nullptr, n);
  EXPECT_NEAR(n[2], 1.0f, 1e-6);
}

// Instances: a child under two parents of the subtree is moved once through each (the
// first parent gets a copy); a child whose other parent lies outside the subtree is
// copied for the subtree and stays where it was for the outside parent.
TEST(TransformTest, EveryInstanceInTheSubtreeMovesOnceAndOutsideOnesStay) {
  Jt::SharedPtr<JtTriStripSet> inner = SceneBuilder::triStripSet(triangleWithNormals());
  Jt::SharedPtr<JtTriStripSet> bridged = SceneBuilder::triStripSet(triangleWithNormals());
  Jt::SharedPtr<JtGroup> a = SceneBuilder::group({inner.get()});
  Jt::SharedPtr<JtGroup> b = SceneBuilder::group({inner.get(), bridged.get()});
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({a.get(), b.get()});
  Jt::SharedPtr<JtGroup> outside = SceneBuilder::group({bridged.get()});
  const M4 t = translation(0, 0, 5);
  ASSERT_TRUE(NuVoUtilsTransform(root, t).execute());

  std::vector<double> moved;
  for (size_t i = 0; i < triangleWithNormals().xyz.size(); ++i) {
    moved.push_back(triangleWithNormals().xyz[i] + (i % 3 == 2 ? 5.0 : 0.0));
  }
  ASSERT_NE(a->child(0), b->child(0));
  EXPECT_EQ(b->child(0), inner.get());  // the last parent reached keeps the node itself
  expectNear(positions(static_cast<JtShape*>(a->child(0))), moved);
  expectNear(positions(inner), moved);
  EXPECT_NE(b->child(1), bridged.get());
  expectNear(positions(static_cast<JtShape*>(b->child(1))), moved);
  EXPECT_EQ(outside->child(0), bridged.get());
  EXPECT_EQ(positions(bridged), triangleWithNormals().xyz);
}

// An aggregate set with a tri-strip mesh is replaced by a tri-strip set in every
// parent it has, keeping its attributes, and then transformed; as the root it
// becomes the new root.
TEST(TransformTest, AggregateSetsAreReplacedInEveryParent) {
  Jt::SharedPtr<JtAggPrimSet> agg = SceneBuilder::aggPrimSet(triangleWithNormals());
  agg->addAttribute(new JtMaterial());
  Jt::SharedPtr<JtGroup> p1 = SceneBuilder::group({agg.get()});
  Jt::SharedPtr<JtGroup> p2 = SceneBuilder::group({agg.get()});
  NuVoUtilsTransform move(agg, translation(1, 0, 0));
  EXPECT_TRUE(move.execute());
  JtNode* set = move.rootNode().get();
  ASSERT_TRUE(set != nullptr && set->isA(JtTriStripSet::classTypeID()));
  EXPECT_EQ(p1->child(0), set);
  EXPECT_EQ(p2->child(0), set);
  EXPECT_EQ(agg->numParents(), 0);
  EXPECT_EQ(set->numParents(), 2);
  ASSERT_EQ(set->numAttributes(), 1);
  EXPECT_TRUE(set->attributeAt(0)->isA(JtMaterial::classTypeID()));
  EXPECT_NEAR(positions(static_cast<JtShape*>(set))[3], 2.0f, 1e-6);
  EXPECT_EQ(positions(agg), triangleWithNormals().xyz);

  // Below a root, the new set takes the old one's place.
  Jt::SharedPtr<JtAggPrimSet> child = SceneBuilder::aggPrimSet(triangleWithNormals());
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({child.get()});
  EXPECT_TRUE(NuVoUtilsTransform(root, translation(1, 0, 0)).execute());
  ASSERT_TRUE(root->child(0)->isA(JtTriStripSet::classTypeID()));
  EXPECT_NEAR(positions(static_cast<JtShape*>(root->child(0)))[3], 2.0f, 1e-6);
}

// Point meshes of 2, 3 and 4 coordinates keep their width; 2 and 3 are divided by w,
// 4 is not; a point that w sends to infinity stays where it was; normals of hand-
// edited meshes go through the inverse transpose.
TEST(TransformTest, PointMeshesOfTwoToFourCoordinates) {
  M4 t = projective();  // w = 1 + x / 4
  struct Case {
    int cpv;
    std::vector<float> in;
    std::vector<double> want;
  } cases[] = {
      {2, {4, 2, -4, 7}, {(4 + 1) / 2.0, (2 + 2) / 2.0, -4, 7}},  // the second has w = 0: unchanged
      {3, {4, 2, 1}, {(4 + 1) / 2.0, (2 + 2) / 2.0, (1 + 3) / 2.0}},
      {4, {4, 2, 1, 2}, {4 + 2 * 1.0, 2 + 2 * 2.0, 1 + 2 * 3.0, 1 + 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpv);
    Jt::SharedPtr<JtPointSet> s = pointSet(c.cpv, c.in);
    EXPECT_TRUE(NuVoUtilsTransform(s, t).execute());
    EXPECT_EQ(s->getTopoMesh()->vertexRecordPool()->coordsPerVertex(), c.cpv);
    expectNear(positions(s), c.want);
  }

  // A stretch along x turns a normal (1, 0, 0) into (1, 0, 0) and a sheared one by
  // the inverse transpose: (1, 1, 0) under scale (2, 1, 1) becomes (1/2, 1, 0) / |.|.
  M4 stretch;
  stretch(0, 0) = 2.0f;
  Jt::SharedPtr<JtPointSet> s = pointSet(3, {1, 1, 1}, true);
  {
    JtVertexRecordPoolInternals rec;
    JtVertexRecordPoolInternalsHolder h(&rec);
    ASSERT_TRUE(h.acquire(s->getTopoMesh()->vertexRecordPool()));
    rec.normals[0] = float(1 / std::sqrt(2.0));
    rec.normals[1] = float(1 / std::sqrt(2.0));
  }
  EXPECT_TRUE(NuVoUtilsTransform(s, stretch).execute());
  float n[3];
  s->getTopoMesh()->vertexRecordPool()->getRecord(0, nullptr, n);
  EXPECT_NEAR(n[0], 0.5 / std::sqrt(1.25), 1e-6);
  EXPECT_NEAR(n[1], 1.0 / std::sqrt(1.25), 1e-6);
}

// A part whose B-rep cannot be removed (seam of the test).
class StubbornPart : public OrbPartNode {
public:
  bool haveBrep() const override { return true; }
  bool setBrep(JtBrep*) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

// A shape whose path transform is singular keeps its coordinates (no NaN) and the
// result says so; the walk goes on through the rest of the subtree, parts whose
// B-rep removal fails included.
TEST(TransformTest, SingularPathsAndStubbornPartsDoNotStopTheWalk) {
  Jt::SharedPtr<JtTriStripSet> flat = SceneBuilder::triStripSet(triangleWithNormals());
  Jt::SharedPtr<JtGroup> squashed = SceneBuilder::group({flat.get()});
  D4 zero;
  zero(2, 2) = 0.0;
  SceneBuilder::setMatrix(squashed, zero);
  Jt::SharedPtr<JtTriStripSet> later = SceneBuilder::triStripSet(triangleWithNormals());
  Jt::SharedPtr<StubbornPart> part(new StubbornPart);
  part->addChild(later);
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({squashed.get(), part.get()});
  EXPECT_FALSE(NuVoUtilsTransform(root, translation(1, 0, 0)).execute());
  EXPECT_EQ(positions(flat), triangleWithNormals().xyz);
  EXPECT_EQ(part->calls, 1);
  EXPECT_NEAR(positions(later)[0], 1.0f, 1e-6);

  EXPECT_FALSE(NuVoUtilsTransform(nullptr, translation(1, 0, 0)).execute());
}

// ---------------------------------------------------------------- real data

// Per instance path (child indices from the root), the box of the shape's vertices
// in the root's frame (the root's own transform not applied).
using Boxes = std::vector<std::pair<std::string, std::array<double, 6>>>;

Boxes worldBoxes(const JtNode* root, const M4* extra = nullptr) {
  Boxes out;
  std::function<void(const JtNode*, const D4&, const std::string&)> visit = [&](const JtNode* n, const D4& parent,
                                                                               const std::string& key) {
    D4 m;
    if (const JtXform* x = n->xform()) x->getMatrix(m);
    m.mult(parent);
    if (n->isA(JtShape::classTypeID())) {
      Jt::SharedPtr<JtTopoMesh> mesh = static_cast<const JtShape*>(n)->getTopoMesh();
      if (!mesh || mesh->numIndices() == 0) return;
      std::array<double, 6> b = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
      for (int i = 0; i < mesh->numIndices(); ++i) {
        float p[3];
        mesh->vertexRecordPool()->getRecord(mesh->primitiveIndices(0)[i], p);
        double w[3];
        for (int c = 0; c < 3; ++c) w[c] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
        if (extra != nullptr) {
          const float wf[3] = {float(w[0]), float(w[1]), float(w[2])};
          const auto e = apply(*extra, wf);
          for (int c = 0; c < 3; ++c) w[c] = e[size_t(c)];
        }
        for (int c = 0; c < 3; ++c) {
          b[size_t(c)] = std::min(b[size_t(c)], w[c]);
          b[size_t(c) + 3] = std::max(b[size_t(c) + 3], w[c]);
        }
      }
      out.push_back({key, b});
    }
    for (int i = 0; i < n->numChildren(); ++i) visit(n->child(i), m, key + "/" + std::to_string(i));
  };
  for (int i = 0; i < root->numChildren(); ++i) visit(root->child(i), D4(), std::to_string(i));
  return out;
}

// Node kinds and child counts in walk order.
std::string outline(const JtNode* root) {
  std::string s;
  std::function<void(const JtNode*)> visit = [&](const JtNode* n) {
    s += std::string(n->typeID()->nameText()) + ":" + std::to_string(n->numChildren()) + " ";
    for (int i = 0; i < n->numChildren(); ++i) visit(n->child(i));
  };
  visit(root);
  return s;
}

class TransformSampleTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nuvo_transform_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static bool save(JtPartition* p, const std::string& path) {
    Jt::SharedPtr<JtStorageLocation> loc(new JtFSStorageLocation(JtString(path)));
    p->setStorageLocation(loc);
    return JtPartition::saveAllPartitions(p);
  }
  std::string dir_;
};

// The whole conrod assembly (shared instances, transforms at several levels) moved
// by a rotation and a translation: every instance's box in the root's frame equals
// the transformed original's within float rounding, and the file written from it
// reads back as the same scene.
TEST_F(TransformSampleTest, AssemblyMovedSavedAndReadAgain) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = construction_test::openSample("conrod.jt");
  ASSERT_TRUE(p);
  const M4 t = rotationZ(0.6f, 40.0f, -25.0f, 12.5f);
  const Boxes want = worldBoxes(p, &t);
  ASSERT_GT(want.size(), 8u);
  ASSERT_TRUE(NuVoUtilsTransform(p, t).execute());
  const Boxes got = worldBoxes(p);
  ASSERT_EQ(got.size(), want.size());
  double size = 0;
  for (const auto& b : want) {
    for (int c = 0; c < 3; ++c) size = std::max(size, std::fabs(b.second[size_t(c)]) + std::fabs(b.second[size_t(c) + 3]));
  }
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].first);
    EXPECT_EQ(got[i].first, want[i].first);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(got[i].second[size_t(c)], want[i].second[size_t(c)], 2e-6 * size);
  }

  const std::string out = dir_ + "/moved.jt";
  ASSERT_TRUE(save(p, out));
  JtPartition* raw = NuVoUtilsInterface::OpenJt(out.c_str());
  ASSERT_NE(raw, nullptr);
  Jt::SharedPtr<JtPartition> again(raw);
  NuVoUtilsInterface::unref(raw);
  EXPECT_EQ(outline(again), outline(p));
  EXPECT_EQ(worldBoxes(again), got);
}

// Parts lose their JT B-rep, in memory and in the file written afterwards.
TEST_F(TransformSampleTest, PartBRepsAreRemoved) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = construction_test::openSample("fishing_reel/body.jt");
  ASSERT_TRUE(p);
  auto breps = [](const JtNode* root) {
    int n = 0;
    construction_test::walkOnce(root, [&](const JtNode* x) {
      if (x->isA(OrbPartNode::classTypeID()) && static_cast<const OrbPartNode*>(x)->haveBrep()) ++n;
    });
    return n;
  };
  ASSERT_GT(breps(p), 0);
  ASSERT_TRUE(NuVoUtilsTransform(p, translation(1, 2, 3)).execute());
  EXPECT_EQ(breps(p), 0);
  const std::string out = dir_ + "/body.jt";
  ASSERT_TRUE(save(p, out));
  JtPartition* raw = NuVoUtilsInterface::OpenJt(out.c_str());
  ASSERT_NE(raw, nullptr);
  Jt::SharedPtr<JtPartition> again(raw);
  NuVoUtilsInterface::unref(raw);
  EXPECT_EQ(breps(again), 0);
  EXPECT_EQ(worldBoxes(again), worldBoxes(p));
}

}  // namespace
