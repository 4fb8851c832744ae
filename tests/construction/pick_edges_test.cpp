// Picked edge extraction: the growth of an edge along polylines (turns, segment
// lengths, curvature, closed chains and their seam), and the border of a face group.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <pfs/SceneBuilder.h>

#include "support/pick_fixtures.h"

namespace {

using Vec = JtFixedVec<float, 3>;
constexpr double kPi = 3.14159265358979323846;

// A planar polyline from (0, 0, 0) along +x: segment i has length lengths[i] and the
// direction turns by turns[i] degrees (counter-clockwise) before segment i + 1.
std::vector<Vec> polyline(const std::vector<double>& lengths, const std::vector<double>& turns) {
  std::vector<Vec> p{Vec(0, 0, 0)};
  double a = 0.0, x = 0.0, y = 0.0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    x += lengths[i] * std::cos(a);
    y += lengths[i] * std::sin(a);
    p.emplace_back(float(x), float(y), 0.0f);
    if (i < turns.size()) a += turns[i] * kPi / 180.0;
  }
  return p;
}

// The polyline as a polyline set. pieces > 1 stores it as that many polylines, in
// reverse order and every other one reversed, for the chainer to join.
Jt::SharedPtr<JtPolylineSet> lineShape(const std::vector<Vec>& points, int pieces = 1) {
  pfs::MeshSpec m;
  for (const Vec& p : points) m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
  const int n = static_cast<int>(points.size());
  std::vector<std::vector<int>> prims;
  const int per = (n - 1 + pieces - 1) / pieces;
  for (int s = 0; s < n - 1; s += per) {
    std::vector<int> prim;
    for (int i = s; i <= std::min(s + per, n - 1); ++i) prim.push_back(i);
    if (prims.size() % 2 == 1) std::reverse(prim.begin(), prim.end());
    prims.push_back(prim);
  }
  std::reverse(prims.begin(), prims.end());
  m.prims = prims;
  return pfs::SceneBuilder::polylineSet(m);
}

std::vector<Vec> pointsOf(const JtShape* shape) {
  std::vector<Vec> out;
  const Jt::SharedPtr<const JtTopoMesh> mesh = shape->getConstTopoMesh();
  if (!mesh || mesh->numPrimitives() != 1) return out;
  const int* idx = mesh->primitiveIndices(0);
  for (int k = 0; k < mesh->primitiveLength(0); ++k) {
    float p[3];
    mesh->getVertexRecord(JtVtxHdl(idx[k]), p);
    out.emplace_back(p[0], p[1], p[2]);
  }
  return out;
}

bool near(const Vec& a, const Vec& b, float tol = 1e-4f) {
  return std::fabs(a[0] - b[0]) <= tol && std::fabs(a[1] - b[1]) <= tol && std::fabs(a[2] - b[2]) <= tol;
}

Vec mid(const Vec& a, const Vec& b) { return Vec((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2); }

class PickEdgesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  pfs::ScriptedKelmetMgr xt_;

  // The edge picked at point p (shape coordinates) of the shape.
  std::vector<Vec> pickEdge(JtShape* shape, const Vec& p, int atom = 0) {
    scene_ = nuvo_test::pickScene(shape);
    pick_ = nuvo_test::pickAt(shape, atom, p);
    NuVoUtilsCreateJtNodeByPickResults builder(pick_.get(), ApiGraShapeInfo::EDGE);
    node_ = builder.generateJtNode();
    JtShape* edge = nuvo_test::shapeOfNode(node_.get());
    if (edge == nullptr) return {};
    EXPECT_TRUE(edge->isA(JtPolylineSet::classTypeID()));
    return pointsOf(edge);
  }
  nuvo_test::PickScene scene_;
  Jt::SharedPtr<JtPickResult> pick_;
  Jt::SharedPtr<JtNode> node_;
};

TEST_F(PickEdgesTest, GrowthFollowsTheCurveWhileItGoesOnSmoothly) {
  struct Case {
    const char* name;
    std::vector<Vec> line;
    int pickSegment;
    int firstPoint, lastPoint;  // of the input polyline; -1: its last point
    int points;                 // in the result
  };
  const std::vector<Vec> straight = polyline({1, 1, 1, 1, 1}, {0, 0, 0, 0});
  const std::vector<Vec> corner = polyline({1, 1, 1, 1, 1, 1}, {0, 0, 45, 0, 0});
  const std::vector<Vec> arc = polyline(std::vector<double>(9, 1.0), std::vector<double>(8, 10.0));
  const std::vector<Vec> longer2 = polyline({1, 1, 1, 2, 2, 2}, {10, 10, 10, 10, 10});
  const std::vector<Vec> longer6 = polyline({1, 1, 1, 6, 6, 6}, {10, 10, 10, 10, 10});
  const std::vector<Vec> bend = polyline(std::vector<double>(8, 1.0), {4, 4, 4, 24, 24, 24, 24});
  const Case cases[] = {
      {"straight: the whole line as its two ends", straight, 2, 0, -1, 2},
      {"45 degree turn, picked before it", corner, 1, 0, 3, 2},
      {"45 degree turn, picked after it", corner, 4, 3, -1, 2},
      {"constant arc", arc, 4, 0, -1, 10},
      {"segments twice as long continue", longer2, 0, 0, -1, 7},
      {"segments six times as long stop", longer6, 0, 0, 3, 4},
      {"curvature six times as high stops", bend, 1, 0, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int pieces : {1, 3}) {
      SCOPED_TRACE(pieces);
      const auto shape = lineShape(c.line, pieces);
      const Vec p = mid(c.line[static_cast<std::size_t>(c.pickSegment)], c.line[static_cast<std::size_t>(c.pickSegment) + 1]);
      const std::vector<Vec> got = pickEdge(shape.get(), p);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(c.points));
      const Vec first = c.line[static_cast<std::size_t>(c.firstPoint)];
      const Vec last = c.lastPoint < 0 ? c.line.back() : c.line[static_cast<std::size_t>(c.lastPoint)];
      // Either direction, as the chain came out.
      EXPECT_TRUE((near(got.front(), first) && near(got.back(), last)) ||
                  (near(got.front(), last) && near(got.back(), first)));
    }
  }
}

TEST_F(PickEdgesTest, OpenEndsDoNotStopTheEdge) {
  // An arc of equal segments picked on its last and second-to-last segments: the
  // chain's end, which has no circle through a successor, is treated like its start.
  const std::vector<Vec> arc = polyline(std::vector<double>(6, 1.0), std::vector<double>(5, 12.0));
  const auto shape = lineShape(arc);
  for (int segment : {5, 4, 0}) {
    SCOPED_TRACE(segment);
    const std::vector<Vec> got = pickEdge(shape.get(), mid(arc[static_cast<std::size_t>(segment)], arc[static_cast<std::size_t>(segment) + 1]));
    EXPECT_EQ(got.size(), arc.size());
  }
}

std::vector<Vec> circle(int sides, double radius = 5.0) {
  std::vector<Vec> p;
  for (int i = 0; i <= sides; ++i) {
    const double a = 2 * kPi * (i % sides) / sides;
    p.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)), 0.0f);
  }
  return p;
}

TEST_F(PickEdgesTest, ClosedCircleComesOutWhole) {
  const std::vector<Vec> c = circle(32);
  const auto shape = lineShape(c);
  const std::vector<Vec> got = pickEdge(shape.get(), mid(c[7], c[8]));
  ASSERT_EQ(got.size(), 33u);
  EXPECT_TRUE(near(got.front(), got.back())) << "starts and ends at the same point";
}

TEST_F(PickEdgesTest, ClosedChainWrapsPastItsSeam) {
  // A 32-gon whose vertices 10 and 22 are pushed out into spikes: the curve turns
  // sharply at the spikes' feet (vertices 9, 11, 21 and 23). Picked next to the seam
  // (vertex 0), the edge runs from 23 over the seam to 9, and the seam point stands
  // twice in a row.
  std::vector<Vec> c = circle(32);
  for (int k : {10, 22}) c[static_cast<std::size_t>(k)] = Vec(c[static_cast<std::size_t>(k)][0] * 1.6f, c[static_cast<std::size_t>(k)][1] * 1.6f, 0.0f);
  const auto shape = lineShape(c);
  const std::vector<Vec> got = pickEdge(shape.get(), mid(c[0], c[1]));
  ASSERT_EQ(got.size(), 10u + 10u);  // 23 .. 32, then 0 .. 9
  EXPECT_TRUE((near(got.front(), c[23]) && near(got.back(), c[9])) ||
              (near(got.front(), c[9]) && near(got.back(), c[23])));
  int doubles = 0;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) doubles += near(got[i], got[i + 1]);
  EXPECT_EQ(doubles, 1);
}

TEST_F(PickEdgesTest, SeamOnAStraightRunMovesToACorner) {
  // A closed rectangle 4 x 2 whose polyline starts in the middle of its bottom side:
  // the reduced chain starts and ends at a corner, so picking the bottom side gives
  // that side from corner to corner.
  const std::vector<Vec> rect = {Vec(2, 0, 0), Vec(4, 0, 0), Vec(4, 2, 0), Vec(0, 2, 0), Vec(0, 0, 0), Vec(2, 0, 0)};
  const auto shape = lineShape(rect);
  const std::vector<Vec> got = pickEdge(shape.get(), Vec(3, 0, 0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE((near(got.front(), Vec(0, 0, 0)) && near(got.back(), Vec(4, 0, 0))) ||
              (near(got.front(), Vec(4, 0, 0)) && near(got.back(), Vec(0, 0, 0))));
}

TEST_F(PickEdgesTest, ShapeWithoutSegmentsGivesNoNode) {
  // An empty polyline set: the extraction finds no segment, and a result without a
  // polyline is no element (no empty part node).
  const Jt::SharedPtr<JtPolylineSet> empty(new JtPolylineSet(JtVtxBindCoords));
  EXPECT_TRUE(pickEdge(empty.get(), Vec(0, 0, 0)).empty());
  EXPECT_EQ(node_.get(), nullptr);
}

TEST_F(PickEdgesTest, FaceGroupBorderNearestThePick) {
  // Two face groups of a plate 3 x 1: group 0 is x in [0, 1], group 1 the rest; the
  // mesh's open border is an edge too. A pick in group 0 next to x = 1 gives the
  // border between the groups: the segment (1, 0, 0)-(1, 1, 0).
  nuvo_test::TriMesh m;
  for (int i = 0; i <= 3; ++i) {
    m.vertex(float(i), 0, 0);
    m.vertex(float(i), 1, 0);
  }
  for (int i = 0; i < 3; ++i) {
    const int g = i == 0 ? 0 : 1;
    m.tri(2 * i, 2 * i + 2, 2 * i + 3, g);
    m.tri(2 * i, 2 * i + 3, 2 * i + 1, g);
  }
  const auto shape = nuvo_test::triShape(m, JtVtxBindCoords, true);
  const std::vector<Vec> got = pickEdge(shape.get(), Vec(0.9f, 0.5f, 0), 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE((near(got.front(), Vec(1, 0, 0)) && near(got.back(), Vec(1, 1, 0))) ||
              (near(got.front(), Vec(1, 1, 0)) && near(got.back(), Vec(1, 0, 0))));
  // Near the plate's outer side the mesh's border is the nearer edge.
  const std::vector<Vec> outer = pickEdge(shape.get(), Vec(0.5f, 0.05f, 0), 0);
  ASSERT_GE(outer.size(), 2u);
  for (const Vec& p : outer) EXPECT_NEAR(p[1], 0.0f, 1e-6f);
}

TEST_F(PickEdgesTest, FeatureLinesOfAFlatPickedFace) {
  // A face picked on a tessellation without face groups: the fill gives the cube's
  // side, whose feature lines are its square outline; the side nearest the pick
  // comes out, from corner to corner.
  nuvo_test::TriMesh m;
  for (int i = 0; i < 8; ++i) m.vertex(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) {
    m.tri(f[0], f[1], f[2]);
    m.tri(f[0], f[2], f[3]);
  }
  const auto shape = nuvo_test::triShape(m);
  const std::vector<Vec> got = pickEdge(shape.get(), Vec(-0.9f, 0.0f, -1.0f), 0);
  ASSERT_EQ(got.size(), 2u);
  for (const Vec& p : got) {
    EXPECT_NEAR(p[0], -1.0f, 1e-6f);
    EXPECT_NEAR(p[2], -1.0f, 1e-6f);
  }
  EXPECT_NEAR(std::fabs(got.front()[1] - got.back()[1]), 2.0f, 1e-6f);
}

}  // namespace
