// Skinned shapes from skin records: bindings, skin fields and bone matrices as
// given, the shape's box, refused records (nothing kept), the replacement of bone
// matrices, and a cylinder bent by two bones whose deformed mesh the approximation
// and collision functions follow.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <NuVoUtilsCreateJtSkinNode.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jtk/JtAuxVertexField.h>
#include <jtk/JtShape.h>
#include <jtk/JtVertexRecordPool.h>
#include <pfs/SceneBuilder.h>
#include <rw/RWBoundsErr.h>
#include <suite/ApiApproxSkinData.h>

#include "construction_test_support.h"

namespace {

using M4 = JtSquareMatrix<float, 4>;
using Ints = RWClassicTValOrderedVector<int>;
using Bones = RWClassicTValOrderedVector<LmTran3F>;

// A JT row-vector matrix carried in an LmTran3F, element by element.
LmTran3F carried(const M4& m) { return LmTran3F(m.data()); }

// A default M4 is taken as the identity, so just the translation has to be set. With row vectors
// it sits in row 3, the row mapPoint adds in after the x, y and z terms.
M4 shift(float x, float y, float z) {
  M4 m;
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
  return m;
}

// Rotation by angle about the x axis through (0, 0, pivotZ), row vectors.
M4 bendAboutX(double angle, float pivotZ) {
  M4 r;
  // In row-vector form the sines go at (1, 2) and (2, 1) like this: y' = y c - z s and z' = y s +
  // z c. A quarter turn thus takes +z to -y, which is why a positive angle bends the arm towards
  // -y.
  const float c = float(std::cos(angle)), s = float(std::sin(angle));
  r(1, 1) = c;
  r(1, 2) = s;
  r(2, 1) = -s;
  r(2, 2) = c;
  // The product reads left to right for row vectors: pivot to the origin, turn, move back. With
  // pivotZ = 2 and a quarter turn, (0.5, 0, 4) goes to (0.5, 0, 2), then (0.5, -2, 0), then (0.5,
  // -2, 2). Swapping the two shifts would turn about z = -2 instead.
  M4 m = shift(0, 0, -pivotZ);
  m.mult(r);
  m.mult(shift(0, 0, pivotZ));
  return m;
}

// Written out by hand, so the expected positions do not depend on the library's own point
// transform. The fourth coordinate of p counts as 1 and there is no division at the end, which
// suits the rigid motions used here.
std::array<float, 3> mapPoint(const M4& m, const float* p) {
  std::array<float, 3> q;
  for (int c = 0; c < 3; ++c) q[std::size_t(c)] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
  return q;
}

// A ribbon of two quads: 6 points (x = 0, 1, 2; y = 0, 1), one strip, normals +z,
// every point on bone 0 of `bones` bones.
ApiApproxSkinData ribbonRecord(int bones = 2) {
  ApiApproxSkinData d;
  for (int i = 0; i < 6; ++i) {
    // Integer halves and remainders give (0, 0), (0, 1), (1, 0), (1, 1) and so on: the zigzag
    // order of a strip, so the indices simply count up.
    d.points().append(LmVec3F(float(i / 2), float(i % 2), 0));
    d.normals().append(LmVec3F(0, 0, 1));
    d.primIndices().append(i);
    // A point owns four slots in both skin lists; slot k of point i is entry 4 * i + k. The tests
    // below spoil single entries by that rule.
    for (int k = 0; k < 4; ++k) {
      d.weightFactorVec().append(k == 0 ? 1.0f : 0.0f);
      d.boneIndicesVec().append(0);
    }
  }
  // The starts list has one entry more than there are strips, and its last entry is the total
  // index count: one strip of 6 indices is {0, 6}.
  d.primStartVec().append(0);
  d.primStartVec().append(6);
  // Bone b shifts by b along x, so bone 0 leaves the ribbon where it is and any two bones can be
  // told apart by their matrices.
  for (int b = 0; b < bones; ++b) d.boneMatrices().append(carried(shift(float(b), 0, 0)));
  return d;
}

// The cylinder of radius 0.5 along z from 0 to 4: rings every 0.5 of 12 points,
// one strip between neighbouring rings. Rings up to z = 1.5 follow bone 0, rings
// from z = 2.5 bone 1, the ring at z = 2 half of each.
constexpr int kSegments = 12, kRings = 9;
// Point i of ring r has number r * kSegments + i, 108 points in all. The strip indices and the
// far-end lookup in the last test rely on this numbering.
ApiApproxSkinData cylinderRecord(const M4& bone1) {
  ApiApproxSkinData d;
  for (int r = 0; r < kRings; ++r) {
    const float z = 0.5f * float(r);
    for (int i = 0; i < kSegments; ++i) {
      const double a = 2 * M_PI * i / kSegments;
      d.points().append(LmVec3F(float(0.5 * std::cos(a)), float(0.5 * std::sin(a)), z));
      d.normals().append(LmVec3F(float(std::cos(a)), float(std::sin(a)), 0));
      // The limits lie midway between rings at 1.5, 2 and 2.5, so no ring sits on a comparison
      // boundary. The ring at z = 2 gets w1 = 0.5, and the two weights sum to 1 for any ring.
      const float w1 = z < 1.75f ? 0.0f : (z < 2.25f ? 0.5f : 1.0f);
      const float w[4] = {1.0f - w1, w1, 0, 0};
      const int b[4] = {0, 1, 0, 0};
      for (int k = 0; k < 4; ++k) {
        d.weightFactorVec().append(w[k]);
        d.boneIndicesVec().append(b[k]);
      }
    }
  }
  d.primStartVec().append(0);
  for (int r = 0; r + 1 < kRings; ++r) {
    // One step past the last segment, with the remainder taking i = 12 back to point 0, closes the
    // tube. A strip therefore has 2 * 13 = 26 indices; stopping at i < kSegments would leave a
    // slit.
    for (int i = 0; i <= kSegments; ++i) {
      d.primIndices().append(r * kSegments + i % kSegments);
      d.primIndices().append((r + 1) * kSegments + i % kSegments);
    }
    // The end of this strip is also the start of the next, so 8 strips give 9 starts, from 0 to
    // 208.
    d.primStartVec().append(int(d.primIndices().entries()));
  }
  d.boneMatrices().append(carried(M4()));
  d.boneMatrices().append(carried(bone1));
  return d;
}

// Reads the position alone. The result of getRecord is not looked at, so v has to be a vertex
// number of the mesh.
std::array<float, 3> recordOf(const JtTopoMesh* mesh, int v) {
  std::array<float, 3> p;
  mesh->vertexRecordPool()->getRecord(v, p.data());
  return p;
}

// The tolerance is absolute and per axis; passing 0 asks for exact equality.
void expectNear(const std::array<float, 3>& got, const std::array<float, 3>& want, float tol = 1e-5f) {
  for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tol) << "axis " << a;
}

// ---------------------------------------------------------------- building

TEST(CreateJtSkinNodeTest, ShapeCarriesTheRecordsMeshFieldsAndBones) {
  for (bool withTex : {false, true}) {
    SCOPED_TRACE(withTex ? "with texture coordinates" : "without texture coordinates");
    ApiApproxSkinData d = ribbonRecord(3);
    if (withTex) {
      // Two floats per point: 12 values for the 6 points.
      for (int i = 0; i < 12; ++i) d.textureCoords().append(0.1f * float(i));
    }
    M4 odd;  // not symmetric: a transposed copy would differ
    // Quarters up to 3.75 are exact in a float, so the matrix can be compared with == later. The
    // last column is not that of an affine matrix, so dropping or resetting it would show as well.
    for (int k = 0; k < 16; ++k) odd[k] = float(k) * 0.25f;
    d.boneMatrices()[2] = carried(odd);
    // Entries 4 and 5 are the first two slots of point 1. The sum stays 1, as an accepted record
    // needs, and the larger weight comes second, so sorting the slots by weight would be noticed.
    d.weightFactorVec()[4] = 0.25f;  // point 1: 0.25 bone 2, 0.75 bone 0
    d.weightFactorVec()[5] = 0.75f;
    d.boneIndicesVec()[4] = 2;

    NuVoUtilsCreateJtSkinNode builder(d);
    Jt::SharedPtr<Jt::SkinnedShape> shape = builder.generateJtNode();
    ASSERT_TRUE(shape);
    // The two values differ by 512, the bit that is set when texture coordinates are present.
    const uint64_t bindings = withTex ? 522u : 10u;
    EXPECT_EQ(shape->vertexBindings(), bindings);
    // The base mesh holds the undeformed points, so the positions must match the record exactly,
    // even for point 1, which bone 2 would carry elsewhere.
    const Jt::SharedPtr<JtTopoMesh> base = shape->baseTopoMesh();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->bindings(), bindings);
    ASSERT_EQ(base->numVertices(), 6);
    for (int v = 0; v < 6; ++v) expectNear(recordOf(base.get(), v), {float(v / 2), float(v % 2), 0}, 0.0f);

    ASSERT_EQ(shape->numberBones(), 3);
    ASSERT_EQ(shape->boneMatrices().length(), 3u);
    EXPECT_EQ(shape->boneMatrices()[2u], odd);

    const JtVertexRecordPool* pool = base->vertexRecordPool();
    const Jt::AuxVertexField* w = pool->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS);
    const Jt::AuxVertexField* b = pool->auxField(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_INDICES);
    ASSERT_TRUE(w != nullptr && b != nullptr);
    EXPECT_EQ(w->type(), 36);
    EXPECT_EQ(b->type(), 24);
    EXPECT_TRUE(w->isBound() && b->isBound());
    // 24 values are 6 points of 4 slots, compared in record order.
    EXPECT_EQ(std::vector<float>(w->floats(), w->floats() + 24),
              std::vector<float>(d.weightFactorVec().data(), d.weightFactorVec().data() + 24));
    EXPECT_EQ(std::vector<int32_t>(b->ints(), b->ints() + 24),
              std::vector<int32_t>(d.boneIndicesVec().data(), d.boneIndicesVec().data() + 24));
  }
}

TEST(CreateJtSkinNodeTest, BoxIsTheRecordsOrTheMeshBoxGrownByHalfItsDiagonal) {
  ApiApproxSkinData cube;
  for (int i = 0; i < 8; ++i) {
    // The three bits of i are the x, y and z of a unit cube corner. The one strip through them is
    // no proper surface, but the box depends on the points alone.
    cube.points().append(LmVec3F(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    cube.normals().append(LmVec3F(0, 0, 1));
    cube.primIndices().append(i);
    for (int k = 0; k < 4; ++k) {
      cube.weightFactorVec().append(k == 0 ? 1.0f : 0.0f);
      cube.boneIndicesVec().append(0);
    }
  }
  cube.primStartVec().append(0);
  cube.primStartVec().append(8);
  cube.boneMatrices().append(LmTran3F());
  // The unit cube's diagonal is the square root of 3, so half of it is about 0.866 and the grown
  // box runs from -0.866 to 1.866 on each axis.
  const float g = float(std::sqrt(3.0) / 2);
  struct Case {
    const char* name;
    ApiGraBoundingBox box;
    JtFixedVec<float, 3> lo, hi;
  };
  // A given box is taken without growing it. The last case has its x corners swapped, 1 before 0,
  // and must behave as if no box were set.
  const Case cases[] = {
      {"no box", ApiGraBoundingBox(), {-g, -g, -g}, {1 + g, 1 + g, 1 + g}},
      {"given box", ApiGraBoundingBox(LmVec3D(-1, -2, -3), LmVec3D(4, 5, 6)), {-1, -2, -3}, {4, 5, 6}},
      {"inverted corners hold no box", ApiGraBoundingBox(LmVec3D(1, 0, 0), LmVec3D(0, 1, 1)), {-g, -g, -g},
       {1 + g, 1 + g, 1 + g}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The accessor gives a reference into the record, so one cube serves all cases, each
    // overwriting the box of the one before.
    cube.boundigBox() = c.box;
    Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(cube).generateJtNode();
    ASSERT_TRUE(shape);
    const JtBox3<float> b = shape->bBox();
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(b.min[a], c.lo[a], 1e-6);
      EXPECT_NEAR(b.max[a], c.hi[a], 1e-6);
    }
  }
}

TEST(CreateJtSkinNodeTest, RefusedRecordsGiveNullAndKeepNothing) {
  struct Case {
    const char* name;
    std::function<void(ApiApproxSkinData&)> spoil;
  };
  // Apart from the emptied record, a case spoils one thing in a ribbon that is otherwise accepted.
  // The falling starts become {0, 4, 3}. Entry 8 is the first slot of point 2, whose weights then
  // sum to 0.9, and entry 12 the first slot of point 3, fully weighted to bone 2 when the bones
  // are 0 and 1.
  const Case cases[] = {
      {"no points", [](ApiApproxSkinData& d) { d = ApiApproxSkinData(); }},
      {"a normal missing", [](ApiApproxSkinData& d) { d.normals().removeLast(); }},
      {"no strip starts", [](ApiApproxSkinData& d) { d.primStartVec().clear(); }},
      {"falling starts", [](ApiApproxSkinData& d) { d.primStartVec().insertAt(1, 4); d.primStartVec()[2] = 3; }},
      {"a start past the indices", [](ApiApproxSkinData& d) { d.primStartVec()[1] = 7; }},
      {"a negative start", [](ApiApproxSkinData& d) { d.primStartVec()[0] = -1; }},
      {"an index past the points", [](ApiApproxSkinData& d) { d.primIndices()[3] = 6; }},
      {"a negative index", [](ApiApproxSkinData& d) { d.primIndices()[0] = -1; }},
      {"one texture coordinate per point", [](ApiApproxSkinData& d) {
         // Six values are half of the 12 that two per point would take.
         for (int i = 0; i < 6; ++i) d.textureCoords().append(0);
       }},
      {"a weight missing", [](ApiApproxSkinData& d) { d.weightFactorVec().removeLast(); }},
      {"a bone number missing", [](ApiApproxSkinData& d) { d.boneIndicesVec().removeLast(); }},
      {"weights not summing to 1", [](ApiApproxSkinData& d) { d.weightFactorVec()[8] = 0.9f; }},
      {"a weight not finite", [](ApiApproxSkinData& d) { d.weightFactorVec()[9] = NAN; }},
      {"a weighted bone past the bones", [](ApiApproxSkinData& d) { d.boneIndicesVec()[12] = 2; }},
      {"a weighted negative bone", [](ApiApproxSkinData& d) { d.boneIndicesVec()[0] = -1; }},
      {"a bone matrix not finite", [](ApiApproxSkinData& d) { d.boneMatrices()[1].dataPtr()[5] = INFINITY; }},
      {"no bones", [](ApiApproxSkinData& d) { d.boneMatrices().clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiApproxSkinData d = ribbonRecord();
    c.spoil(d);
    // Measured after the record is made and spoiled, so the comparison covers just what the
    // builder leaves behind.
    const int before = NuVoUtilsInterface::memUsage();
    EXPECT_FALSE(NuVoUtilsCreateJtSkinNode(d).generateJtNode());
    EXPECT_EQ(NuVoUtilsInterface::memUsage(), before);
  }
  {
    SCOPED_TRACE("the record as built: accepted, unweighted bone numbers not checked");
    ApiApproxSkinData d = ribbonRecord();
    d.boneIndicesVec()[1] = -7;  // weight 0
    const int before = NuVoUtilsInterface::memUsage();
    {
      // The inner block releases the shape before memory is measured again. Asking for the
      // deformed mesh inside it brings that mesh into the check too.
      Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(d).generateJtNode();
      EXPECT_TRUE(shape);
      EXPECT_TRUE(NuVoUtilsTopology::getShapeConstTopoMesh(shape.get()) != nullptr);
    }
    EXPECT_EQ(NuVoUtilsInterface::memUsage(), before);
  }
}

// ---------------------------------------------------------------- bone matrices

TEST(CreateJtSkinNodeTest, ReplacingBoneMatricesFollowsTheIdsByBoneNumber) {
  // The bones start as shifts along x and the replacements are shifts along y by 10 + b, so a
  // matrix shows both whether it was replaced and which entry it came from.
  ApiApproxSkinData d = ribbonRecord(5);
  Bones byBone;
  for (int b = 0; b < 5; ++b) byBone.append(carried(shift(0, float(10 + b), 0)));
  auto idsOf = [](std::initializer_list<int> l) {
    Ints ids;
    for (int i : l) ids.append(i);
    return ids;
  };
  struct Case {
    const char* name;
    Ints ids;
    bool result;
    std::vector<bool> replaced;  // per bone
  };
  // An id names the bone and also the entry in byBone: ids (2, 0) give bone 2 the shift by 12, not
  // the first matrix of the list. With ids (0, 7, 1) bone 0 is replaced before 7 fails, and stays
  // replaced, while bone 1 is never reached.
  const Case cases[] = {
      {"ids (2, 0)", idsOf({2, 0}), true, {true, false, true, false, false}},
      {"a bad id stops the loop", idsOf({0, 7, 1}), false, {true, false, false, false, false}},
      {"a negative id", idsOf({-1, 3}), false, {false, false, false, false, false}},
      {"no ids", idsOf({}), true, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shape per case, since a replacement would otherwise carry over into the next one.
    Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(d).generateJtNode();
    ASSERT_TRUE(shape);
    EXPECT_EQ(NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(shape.get(), c.ids, byBone), c.result);
    for (unsigned b = 0; b < 5; ++b) {
      const M4 want = c.replaced[b] ? shift(0, float(10 + b), 0) : shift(float(b), 0, 0);
      EXPECT_EQ(shape->boneMatrices()[b], want) << "bone " << b;
    }
  }
  {
    SCOPED_TRACE("a matrix missing from the list: bounds error, nothing installed");
    Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(d).generateJtNode();
    // Id 3 is a valid bone of the five but lies past these two matrices, so it is the list that
    // fails, not the id.
    Bones two;
    two.append(byBone[0]);
    two.append(byBone[1]);
    try {
      NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(shape.get(), idsOf({0, 3}), two);
      ADD_FAILURE() << "no bounds error";
    } catch (const RWBoundsErr& e) {
      EXPECT_EQ(e.index(), 3u);
      EXPECT_EQ(e.entries(), 2u);
    }
    // Id 0 came first and had its matrix at hand, yet bone 0 is unchanged. This differs from a bad
    // id, where replacements made before it remain.
    EXPECT_EQ(shape->boneMatrices()[0u], shift(0, 0, 0));
  }
  {
    SCOPED_TRACE("not a skinned shape");
    Jt::SharedPtr<JtTriStripSet> plain = pfs::SceneBuilder::triStripSet(pfs::SceneBuilder::ribbon(1));
    // Another kind of shape and a null pointer both give false rather than an exception.
    EXPECT_FALSE(NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(plain.get(), idsOf({0}), byBone));
    EXPECT_FALSE(NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(nullptr, idsOf({0}), byBone));
  }
}

// ---------------------------------------------------------------- deformation

TEST(CreateJtSkinNodeTest, TwoBonesBendACylinder) {
  // The pivot is the middle ring's centre, the ring shared half and half by the two bones.
  const M4 quarter = bendAboutX(M_PI / 2, 2.0f);
  const ApiApproxSkinData d = cylinderRecord(quarter);
  Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(d).generateJtNode();
  ASSERT_TRUE(shape);
  const JtTopoMesh* deformed = NuVoUtilsTopology::getShapeConstTopoMesh(shape.get());
  ASSERT_NE(deformed, nullptr);
  // Deformation keeps the number and order of the vertices, so vertex v can be checked against
  // point v of the record.
  ASSERT_EQ(deformed->numVertices(), kSegments * kRings);
  for (int v = 0; v < deformed->numVertices(); ++v) {
    SCOPED_TRACE("vertex " + std::to_string(v));
    const float* p = d.points()(std::size_t(v)).data();
    // For the middle ring's point (0, 0.5, 2), moved is (0, 0, 2.5), so the blend expected below
    // is (0, 0.25, 2.25).
    const std::array<float, 3> moved = mapPoint(quarter, p), got = recordOf(deformed, v);
    if (p[2] < 1.75f) {
      expectNear(got, {p[0], p[1], p[2]});
    } else if (p[2] > 2.25f) {
      expectNear(got, moved);
    } else {
      // Halfway between where each bone takes it.
      expectNear(got, {0.5f * (p[0] + moved[0]), 0.5f * (p[1] + moved[1]), 0.5f * (p[2] + moved[2])});
    }
  }
  // The far end now points along -y: its ring lies in y = -2 about (0, -2, 2).
  const JtBox3<float> box = deformed->bbox();
  // The ring at z = 4 is 2 beyond the pivot, hence y = -2. The highest z is the pivot's 2 plus the
  // radius of 0.5.
  EXPECT_NEAR(box.min[1], -2.0f, 1e-5);
  EXPECT_NEAR(box.max[2], 2.5f, 1e-5);
}

TEST(CreateJtSkinNodeTest, NewBonesMoveTheDeformedMeshThatApproximationAndCollisionSee) {
  ApiApproxSkinData d = cylinderRecord(M4());  // straight
  Jt::SharedPtr<Jt::SkinnedShape> shape = NuVoUtilsCreateJtSkinNode(d).generateJtNode();
  ASSERT_TRUE(shape);
  // A plate across y = -1.75 that only the arm bent towards -y reaches.
  pfs::MeshSpec plate;
  plate.xyz = {-1, -1.75f, 1, 1, -1.75f, 1, -1, -1.75f, 3, 1, -1.75f, 3};
  plate.prims = {{0, 1, 2, 3}};
  Jt::SharedPtr<JtTriStripSet> obstacle = pfs::SceneBuilder::triStripSet(plate);
  // Both hierarchies are built once, while the arm is straight, and are not rebuilt after the
  // bones change.
  NuVoUtilsShapesBBHier* arm = NuVoUtilsInterface::CreateBBHier({{shape.get(), 0}});
  NuVoUtilsShapesBBHier* wall = NuVoUtilsInterface::CreateBBHier({{obstacle.get(), 0}});
  const JtTopoMesh* deformed = NuVoUtilsTopology::getShapeConstTopoMesh(shape.get());
  // 12 * 8 = 96.
  const int farEnd = kSegments * (kRings - 1);  // the last ring's first point: (0.5, 0, 4)

  struct Step {
    const char* name;
    double angle;
    bool touches;
    std::array<float, 3> farEnd;
  };
  // Straight, the arm reaches no lower than y = -0.5. Bent towards -y it passes -1.75 with x
  // within 0.5 of 0 and z from 1.5 to 2.5, well inside the plate. The last step also shows that
  // matrices replace each other: adding its turn to the one before would give the straight arm
  // again.
  const Step steps[] = {
      {"straight", 0.0, false, {0.5f, 0, 4}},
      {"bent towards -y", M_PI / 2, true, {0.5f, -2, 2}},
      {"bent towards +y", -M_PI / 2, false, {0.5f, 2, 2}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Ints ids;
    ids.append(1);
    Bones byBone;
    // A filler for bone 0: the list is read by bone number, so bone 1's matrix must be at entry 1
    // although it is the only id.
    byBone.append(carried(M4()));
    byBone.append(carried(bendAboutX(s.angle, 2.0f)));
    ASSERT_TRUE(NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(shape.get(), ids, byBone));
    // The same mesh, moved: a borrowed pointer stays valid.
    EXPECT_EQ(NuVoUtilsTopology::getShapeConstTopoMesh(shape.get()), deformed);
    expectNear(recordOf(deformed, farEnd), s.farEnd);
    int n = 0;
    std::vector<int> starts, indices;
    std::vector<LmVec3F> vertices;
    NuVoUtilsInterface::GetShapeApx(shape.get(), n, starts, indices, vertices);
    ASSERT_EQ(vertices.size(), std::size_t(kSegments * kRings));
    // The approximation lists its vertices in mesh order, so the same number finds the far end
    // here.
    expectNear({vertices[std::size_t(farEnd)][0], vertices[std::size_t(farEnd)][1], vertices[std::size_t(farEnd)][2]},
               s.farEnd);
    // A hit in the second step is possible only if the check follows the moved mesh, because the
    // arm was clear of the plate when its hierarchy was built.
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(arm, wall), s.touches);
  }
  // The hierarchies go while both shapes are still held by their shared pointers.
  NuVoUtilsInterface::DeleteBBHier(wall);
  NuVoUtilsInterface::DeleteBBHier(arm);
}

}  // namespace
