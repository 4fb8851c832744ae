// The normal of a planar curve at a point: raised in the curve's plane when the
// second point lies on the curve, dropped to the first point otherwise, the
// segments that count, the plane from the first 100 vertices, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsAlgCurveNormalAtPoint.h>
#include <jtk/JtType.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::SceneBuilder;

// A polyline set of a kind of its own.
class TestPolylines : public JtPolylineSet {
  JT_DECLARE_TYPE(TestPolylines)
};
JT_DEFINE_TYPE(TestPolylines, JtPolylineSet)

pfs::MeshSpec polyline(const std::vector<LmVec3F>& pts, std::vector<std::vector<int>> prims = {}) {
  pfs::MeshSpec m;
  for (const LmVec3F& p : pts) m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
  if (prims.empty()) {
    std::vector<int> all;
    for (int i = 0; i < int(pts.size()); ++i) all.push_back(i);
    prims.push_back(all);
  }
  m.prims = prims;
  return m;
}

struct Result {
  bool ok = false;
  LmVec3F start, dir;
};

Result normalAt(JtNode* node, LmVec3F first, LmVec3F second) {
  NuVoUtilsAlgCurveNormalAtPoint alg(node, first, second);
  Result r;
  r.ok = alg.execute();
  r.start = alg.normalStartPoint();
  r.dir = alg.normalDirection();
  return r;
}

class CurveNormalTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  // An L in the xy plane: (0,0) -> (10,0) -> (10,10).
  Jt::SharedPtr<JtRangeLOD> l_ =
      SceneBuilder::rangeLod({SceneBuilder::polylineSet(polyline({LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), LmVec3F(10, 10, 0)})).get()});
};

TEST_F(CurveNormalTest, RaisedOrDropped) {
  struct Case {
    const char* name;
    LmVec3F first, second;
    bool ok;
    LmVec3F start, dir;
  } cases[] = {
      // On the curve: in the plane, perpendicular to the segment, (b - a) x n with
      // n = +z (the L runs counter-clockwise).
      {"on the first segment", LmVec3F(3, 0, 0), LmVec3F(4, 0, 0), true, LmVec3F(3, 0, 0), LmVec3F(0, -1, 0)},
      {"on the second segment", LmVec3F(10, 4, 0), LmVec3F(10, 6, 0), true, LmVec3F(10, 4, 0), LmVec3F(1, 0, 0)},
      // The first point off the curve but the second on it: still raised, from the
      // first point's foot.
      {"first point off", LmVec3F(3, 2, 0), LmVec3F(4, 0, 0), true, LmVec3F(3, 0, 0), LmVec3F(0, -1, 0)},
      // Second point 5 away: from the foot to the first point.
      {"dropped", LmVec3F(3, 2, 1), LmVec3F(4, -5, 0), true, LmVec3F(3, 0, 0), LmVec3F(0, 2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f))},
      // The first point's foot 0.05 beyond the first segment's end: the segment
      // counts (ranked by the second point's distance from its end, which ties
      // with the second segment and keeps the first), and the foot is outside it;
      // 0.2 beyond, it is skipped and the second segment gives the normal.
      {"foot 0.05 beyond the end", LmVec3F(10.05f, 0.5f, 0), LmVec3F(9.8f, -0.5f, 0), false, {}, {}},
      {"foot 0.2 beyond the end", LmVec3F(10.2f, 0.5f, 0), LmVec3F(9.8f, -0.5f, 0), true, LmVec3F(10, 0.5f, 0), LmVec3F(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = normalAt(l_.get(), c.first, c.second);
    ASSERT_EQ(r.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_TRUE(r.start.equal(c.start, 1e-5f));
    EXPECT_TRUE(r.dir.equal(c.dir, 1e-5f));
  }
}

TEST_F(CurveNormalTest, PlaneFromTheFirstHundredVertices) {
  // Polyline 0: 100 vertices on a circle in the xy plane; polyline 1: a circle in
  // the xz plane. All 200 would tilt the plane; the first 100 keep it flat.
  std::vector<LmVec3F> pts;
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * M_PI * i / 100;
    pts.emplace_back(float(10 * std::cos(a)), float(10 * std::sin(a)), 0.0f);
  }
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * M_PI * i / 100;
    pts.emplace_back(float(30 + 10 * std::cos(a)), 0.0f, float(10 * std::sin(a)));
  }
  std::vector<int> p0, p1;
  for (int i = 0; i < 100; ++i) p0.push_back(i);
  for (int i = 100; i < 200; ++i) p1.push_back(i);
  auto node = SceneBuilder::rangeLod({SceneBuilder::polylineSet(polyline(pts, {p0, p1})).get()});
  const LmVec3F on = (pts[10] + pts[11]) * 0.5f;
  const Result r = normalAt(node.get(), on, on);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.dir[2], 0.0f, 1e-6f);
  EXPECT_NEAR(r.dir.dot(pts[11] - pts[10]), 0.0f, 1e-5f);
}

TEST_F(CurveNormalTest, Failures) {
  // A straight curve has no plane; a type of another name, no level of detail, a
  // tri-strip shape, no polyline of two vertices: false.
  auto straight = SceneBuilder::rangeLod({SceneBuilder::polylineSet(polyline({LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), LmVec3F(20, 0, 0)})).get()});
  EXPECT_FALSE(normalAt(straight.get(), LmVec3F(3, 0, 0), LmVec3F(4, 0, 0)).ok);
  EXPECT_TRUE(normalAt(straight.get(), LmVec3F(3, 1, 0), LmVec3F(4, 5, 0)).ok) << "dropping needs no plane";

  Jt::SharedPtr<TestPolylines> other(new TestPolylines);
  Jt::SharedPtr<JtTopoMesh> mesh(new JtLineStripTopoMesh());
  ASSERT_TRUE(SceneBuilder::fill(mesh.get(), polyline({LmVec3F(0, 0, 0), LmVec3F(10, 0, 0), LmVec3F(10, 10, 0)})));
  other->setTopoMesh(mesh.get());
  auto otherNode = SceneBuilder::rangeLod({other.get()});
  auto group = SceneBuilder::group();
  auto strips = SceneBuilder::rangeLod({SceneBuilder::triStripSet(SceneBuilder::ribbon(2)).get()});
  auto single = SceneBuilder::rangeLod({SceneBuilder::polylineSet(polyline({LmVec3F(0, 0, 0), LmVec3F(1, 1, 1)}, {{0}, {1}})).get()});
  for (JtNode* n : {static_cast<JtNode*>(otherNode.get()), static_cast<JtNode*>(group.get()),
                    static_cast<JtNode*>(strips.get()), static_cast<JtNode*>(single.get()), static_cast<JtNode*>(nullptr)}) {
    const Result r = normalAt(n, LmVec3F(3, 0, 0), LmVec3F(4, 0, 0));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.dir.equal(LmVec3F()));
  }
}

}  // namespace
