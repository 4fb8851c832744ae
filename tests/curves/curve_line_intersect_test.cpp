// Line-curve intersection on a curve node of three polylines under a level of
// detail: the polyline chosen, the hit rule, the order and duplicates of the hits,
// the direction's length, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsAlgCurveLineIntersect.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using Hits = RWClassicTValOrderedVector<LmVec3D>;
using pfs::SceneBuilder;

// Polyline 0: a V (0,2) -> (2,0) -> (4,2); polyline 1 from the V's end (4,2) ->
// (6,0) -> (8,2); polyline 2 far away along y = 20.
pfs::MeshSpec threePolylines() {
  pfs::MeshSpec m;
  const float v[][2] = {{0, 2}, {2, 0}, {4, 2}, {4, 2}, {6, 0}, {8, 2}, {0, 20}, {8, 20}};
  for (const auto& p : v) m.xyz.insert(m.xyz.end(), {p[0], p[1], 0.0f});
  m.prims = {{0, 1, 2}, {3, 4, 5}, {6, 7}};
  return m;
}

class CurveLineIntersectTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  Jt::SharedPtr<JtPolylineSet> curve_ = SceneBuilder::polylineSet(threePolylines());
  Jt::SharedPtr<JtRangeLOD> lod_ = SceneBuilder::rangeLod({curve_.get()});

  Hits intersect(LmVec3F pick, LmVec3F point, LmVec3F dir, bool* result = nullptr) {
    Hits hits;
    const bool r = NuVoUtilsAlgCurveLineIntersect(lod_.get(), pick, point, dir, hits).execute();
    if (result) *result = r;
    return hits;
  }
};

TEST_F(CurveLineIntersectTest, HitsNearestToThePickFirst) {
  bool result = false;
  const Hits hits = intersect(LmVec3F(3.5f, 1.5f, 0), LmVec3F(-10, 1, 0), LmVec3F(1, 0, 0), &result);
  EXPECT_TRUE(result);
  ASSERT_EQ(hits.entries(), 2u);
  EXPECT_TRUE(hits(0).equal(LmVec3D(3, 1, 0), 1e-6));
  EXPECT_TRUE(hits(1).equal(LmVec3D(1, 1, 0), 1e-6));
  // A direction of any length gives the same hits.
  for (float len : {5e-5f, 1e-4f, 1e3f}) {
    SCOPED_TRACE(len);
    const Hits scaled = intersect(LmVec3F(3.5f, 1.5f, 0), LmVec3F(-10, 1, 0), LmVec3F(len, 0, 0));
    ASSERT_EQ(scaled.entries(), 2u);
    EXPECT_TRUE(scaled(0).equal(hits(0), 1e-5));
    EXPECT_TRUE(scaled(1).equal(hits(1), 1e-5));
  }
}

TEST_F(CurveLineIntersectTest, HitRule) {
  const float r = 1.0f / std::sqrt(2.0f);
  const LmVec3F up(0, 0, 1), pick(1, 1, 0);
  struct Case {
    const char* name;
    LmVec3F point, dir;
    std::vector<LmVec3D> hits;
  } cases[] = {
      // Lines along z at a distance from polyline 0's first segment (0,2)-(2,0).
      {"0.2 from the inside", LmVec3F(1 + 0.2f * r, 1 + 0.2f * r, 5), up, {LmVec3D(1 + 0.1 * r, 1 + 0.1 * r, 0)}},
      {"0.2 beyond the end vertex", LmVec3F(-0.2f * r, 2 + 0.2f * r, 5), up, {}},
      {"0.02 beyond the end vertex", LmVec3F(-0.02f * r, 2 + 0.02f * r, 5), up, {LmVec3D(-0.01 * r, 2 + 0.01 * r, 0)}},
      // Through the shared vertex: both segments report it, once it stays.
      {"through the shared vertex", LmVec3F(2, 0, 5), up, {LmVec3D(2, 0, 0)}},
      // Along the first segment itself: no hit on it; the second segment meets
      // the line at their shared vertex.
      {"along a segment", LmVec3F(0, 2, 0), LmVec3F(1, -1, 0), {LmVec3D(2, 0, 0)}},
      {"missing", LmVec3F(1, 1, 20), LmVec3F(1, 0, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool result = false;
    const Hits hits = intersect(pick, c.point, c.dir, &result);
    EXPECT_TRUE(result);
    ASSERT_EQ(hits.entries(), c.hits.size());
    for (std::size_t i = 0; i < hits.entries(); ++i) EXPECT_TRUE(hits(i).equal(c.hits[i], 1e-5));
  }
}

TEST_F(CurveLineIntersectTest, ChoiceOfThePolyline) {
  // The pick on the vertex (4,2) that polylines 0 and 1 share chooses polyline 0:
  // a line through polyline 1 alone then finds nothing.
  bool result = false;
  EXPECT_EQ(intersect(LmVec3F(4, 2, 0), LmVec3F(5, 1, 5), LmVec3F(0, 0, 1), &result).entries(), 0u);
  EXPECT_TRUE(result);
  // Picked nearer polyline 1, the same line hits it.
  EXPECT_EQ(intersect(LmVec3F(6, 0.5f, 0), LmVec3F(5, 1, 5), LmVec3F(0, 0, 1)).entries(), 1u);
  EXPECT_EQ(intersect(LmVec3F(4, 19, 0), LmVec3F(5, 20, 5), LmVec3F(0, 0, 1)).entries(), 1u);
}

TEST_F(CurveLineIntersectTest, Failures) {
  auto group = SceneBuilder::group({curve_.get()});
  auto strips = SceneBuilder::rangeLod({SceneBuilder::triStripSet(SceneBuilder::ribbon(2)).get()});
  pfs::MeshSpec points;
  points.xyz = {0, 0, 0, 1, 1, 1};
  points.prims = {{0}, {1}};
  auto single = SceneBuilder::rangeLod({SceneBuilder::polylineSet(points).get()});
  for (JtNode* n : {static_cast<JtNode*>(nullptr), static_cast<JtNode*>(group.get()),
                    static_cast<JtNode*>(strips.get()), static_cast<JtNode*>(single.get())}) {
    Hits hits;
    hits.append(LmVec3D(7, 7, 7));
    EXPECT_FALSE(NuVoUtilsAlgCurveLineIntersect(n, LmVec3F(1, 1, 0), LmVec3F(0, 1, 0), LmVec3F(1, 0, 0), hits).execute());
    ASSERT_EQ(hits.entries(), 1u);
    EXPECT_TRUE(hits(0).equal(LmVec3D(7, 7, 7)));
  }
}

}  // namespace
