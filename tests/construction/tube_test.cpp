// Tubes along polylines: ring and strip counts, the merging of close points,
// refusals, and the rings' geometry along a helix (radius, plane, normals,
// winding, no twist).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <NuVoUtilsAlgTube.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

#include "support/tri_strip_check.h"

namespace {

using P3 = std::array<double, 3>;
constexpr int SIDES = 16;

// A polyline set with one polyline per list of points (coordsPerVertex floats each).
Jt::SharedPtr<JtPolylineSet> polyline(const std::vector<std::vector<float>>& lines, int cpv = 3) {
  Jt::SharedPtr<JtPolylineSet> s(new JtPolylineSet(JtVtxBindCoords));
  if (cpv != 3) s->setTopoMesh(new JtLineStripTopoMesh(JtVtxBindCoords, cpv));
  for (const auto& l : lines) EXPECT_TRUE(s->getTopoMesh()->addPrimitive(0, int(l.size()) / cpv, l.data()));
  return s;
}

std::unique_ptr<JtTriStripSet> tube(const JtPolylineSet* p, float radius) {
  return std::unique_ptr<JtTriStripSet>(NuVoUtilsAlgTube::createTubeFromPolyline(p, radius));
}

P3 vertex(const JtTopoMesh& m, int rec, P3* normal = nullptr) {
  float p[3], n[3];
  m.getVertexRecord(JtVtxHdl(rec), p, nullptr, n);
  if (normal != nullptr) *normal = {n[0], n[1], n[2]};
  return {p[0], p[1], p[2]};
}

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const P3& a) { return std::sqrt(dot(a, a)); }
P3 unit(const P3& a) {
  const double l = norm(a);
  return {a[0] / l, a[1] / l, a[2] / l};
}
P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The mean of ring k's vertices (rings are stored one after the other).
P3 ringCentre(const JtTopoMesh& m, int k) {
  P3 c{0, 0, 0};
  for (int i = 0; i < SIDES; ++i) {
    const P3 v = vertex(m, k * SIDES + i);
    for (int a = 0; a < 3; ++a) c[a] += v[a] / SIDES;
  }
  return c;
}

class TubeTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(TubeTest, RingsAndStrips) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> lines;
    int rings;
  } cases[] = {
      {"straight open polyline of 3", {{0, 0, 0, 1, 0, 0, 2, 0, 0}}, 3},
      {"closed square", {{0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0}}, 5},
      {"two polylines swept as one path", {{0, 0, 0, 1, 0, 0, 2, 1, 0}, {3, 1, 0, 4, 2, 0}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = polyline(c.lines);
    auto t = tube(line.get(), 0.5f);
    ASSERT_TRUE(t);
    const JtTopoMesh& m = *t->getTopoMesh();
    EXPECT_EQ(m.numVertices(), c.rings * SIDES);
    ASSERT_EQ(m.numPrimitives(), c.rings - 1);
    for (int p = 0; p < m.numPrimitives(); ++p) {
      ASSERT_EQ(m.primitiveLength(p), 2 * SIDES + 2);
      const int* idx = m.primitiveIndices(p);
      for (int i = 0; i < SIDES; ++i) {
        EXPECT_EQ(idx[2 * i], p * SIDES + i);
        EXPECT_EQ(idx[2 * i + 1], (p + 1) * SIDES + i);
      }
      EXPECT_EQ(idx[2 * SIDES], p * SIDES);  // closes the ring
      EXPECT_EQ(idx[2 * SIDES + 1], (p + 1) * SIDES);
    }
    EXPECT_EQ(t->vertexBindings(), uint64_t(JtVtxBindCoords | JtVtxBindNormals));
    EXPECT_EQ(t->refCount(), 0);
  }

  // The closed square's first and last rings lie on one circle.
  auto square = polyline({{0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0}});
  auto t = tube(square.get(), 0.5f);
  const JtTopoMesh& m = *t->getTopoMesh();
  const P3 first = ringCentre(m, 0), last = ringCentre(m, 4);
  EXPECT_LT(norm(sub(first, last)), 1e-5);
  const P3 axis = unit(cross(sub(vertex(m, 0), first), sub(vertex(m, 4), first)));
  for (int i = 0; i < SIDES; ++i) {
    const P3 v = sub(vertex(m, 4 * SIDES + i), first);
    EXPECT_NEAR(norm(v), 0.5, 1e-5);
    EXPECT_NEAR(dot(v, axis), 0.0, 1e-5);
  }
  // A closed loop is a closed surface, wound outward, a little less than pi r^2 L
  // (the mitred corners pinch it).
  double volume, area;
  nuvo_test::volumeAndArea(m, volume, area);
  EXPECT_GT(volume, 0.6 * M_PI * 0.25 * 40);
  EXPECT_LT(volume, M_PI * 0.25 * 40);
}

TEST_F(TubeTest, ClosePointsAreMerged) {
  struct Case {
    const char* name;
    std::vector<float> points;
    std::vector<double> centresX;  // the rings' centres, on the x axis
  } cases[] = {
      {"a point 0.05 after its predecessor is dropped", {0, 0, 0, 0.05f, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}},
      {"a close last point moves the last ring to the end", {0, 0, 0, 1, 0, 0, 2, 0, 0, 2.05f, 0, 0}, {0, 1, 2.05}},
      {"a point just over 0.1 on stays", {0, 0, 0, 0.1001f, 0, 0, 1, 0, 0}, {0, 0.1001, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = polyline({c.points});
    auto t = tube(line.get(), 0.25f);
    ASSERT_TRUE(t);
    const JtTopoMesh& m = *t->getTopoMesh();
    ASSERT_EQ(m.numVertices(), int(c.centresX.size()) * SIDES);
    for (std::size_t k = 0; k < c.centresX.size(); ++k) {
      const P3 centre = ringCentre(m, int(k));
      EXPECT_NEAR(centre[0], c.centresX[k], 1e-5);
      EXPECT_NEAR(centre[1], 0.0, 1e-6);
      EXPECT_NEAR(centre[2], 0.0, 1e-6);
    }
  }
}

TEST_F(TubeTest, RefusalsGiveNull) {
  auto good = polyline({{0, 0, 0, 1, 0, 0, 2, 0, 0}});
  EXPECT_FALSE(tube(nullptr, 1));
  for (float r : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(tube(good.get(), r)) << r;
  }
  auto meshless = polyline({});
  meshless->setTopoMesh(nullptr);
  EXPECT_FALSE(tube(meshless.get(), 1));
  EXPECT_FALSE(tube(polyline({}).get(), 1)) << "no indices";
  EXPECT_FALSE(tube(polyline({{1, 2, 3}}).get(), 1)) << "one index";
  EXPECT_FALSE(tube(polyline({{0, 0, 0, 0.05f, 0, 0, 0.08f, 0, 0}}).get(), 1)) << "collapses to one point";
  // A path that turns straight back has no direction anywhere.
  EXPECT_FALSE(tube(polyline({{0, 0, 0, 1, 0, 0, 0, 0, 0}}).get(), 1));

  // An index outside the vertex list (as a damaged file could hold).
  auto bad = polyline({{0, 0, 0, 1, 0, 0, 2, 0, 0}});
  {
    JtTopoMeshInternals rec;
    JtTopoMeshInternalsHolder holder(&rec);
    ASSERT_TRUE(holder.acquire(bad->getTopoMesh().get()));
    rec.indices[1] = 3;
  }
  EXPECT_FALSE(tube(bad.get(), 1));
}

// A helix whose Frenet frame would turn three times as fast as its direction: the
// rings stay at the radius in the plane normal to the path, with outward unit
// normals, outward winding, and frames that turn only as the direction does.
TEST_F(TubeTest, HelixRings) {
  const int n = 1000;
  std::vector<float> pts;
  std::vector<P3> path;
  for (int i = 0; i < n; ++i) {
    const double a = 0.02 * i;
    path.push_back({2 * std::cos(a), 2 * std::sin(a), 6 * a});
    for (int k = 0; k < 3; ++k) pts.push_back(float(path.back()[k]));
  }
  auto line = polyline({pts});
  const float radius = 0.4f;
  auto t = tube(line.get(), radius);
  ASSERT_TRUE(t);
  const JtTopoMesh& m = *t->getTopoMesh();
  ASSERT_EQ(m.numVertices(), n * SIDES);
  P3 prevDir{0, 0, 0}, prevNormal{0, 0, 0};
  double worstTwist = 0.0;
  for (int k = 0; k < n; ++k) {
    // The direction the ring is built around.
    const P3 d = k == 0       ? unit(sub(path[1], path[0]))
                 : k == n - 1 ? unit(sub(path[n - 1], path[n - 2]))
                              : unit([&] {
                                  const P3 u = unit(sub(path[k], path[k - 1])), w = unit(sub(path[k + 1], path[k]));
                                  return P3{u[0] + w[0], u[1] + w[1], u[2] + w[2]};
                                }());
    const P3 c = {double(float(path[k][0])), double(float(path[k][1])), double(float(path[k][2]))};
    // Vertices are floats: allow a few units in the last place of the coordinates.
    const double tol = 4e-7 * (norm(c) + radius);
    for (int i = 0; i < SIDES; ++i) {
      P3 nrm;
      const P3 r = sub(vertex(m, k * SIDES + i, &nrm), c);
      ASSERT_NEAR(norm(r), radius, tol) << "ring " << k;
      ASSERT_NEAR(dot(r, d), 0.0, tol) << "ring " << k;
      ASSERT_NEAR(norm(nrm), 1.0, 1e-6);
      for (int a = 0; a < 3; ++a) ASSERT_NEAR(nrm[a], r[a] / radius, 1e-6 + tol / radius);
    }
    P3 n0;
    vertex(m, k * SIDES, &n0);
    if (k > 0) {
      // The frame turns no more than the direction does (a turn about the path
      // would add to the change of the first vertex's normal).
      const double twist = norm(sub(n0, prevNormal)) - norm(sub(d, prevDir));
      worstTwist = std::max(worstTwist, twist);
    }
    prevDir = d;
    prevNormal = n0;
  }
  EXPECT_LT(worstTwist, 1e-4);
  // Outward: every wall triangle's facet normal agrees with its corners' normals.
  for (const auto& tri : nuvo_test::facetRecords(m)) {
    P3 n0, n1, n2;
    const P3 a = vertex(m, tri[0], &n0), b = vertex(m, tri[1], &n1), c = vertex(m, tri[2], &n2);
    const P3 f = cross(sub(b, a), sub(c, a));
    ASSERT_GT(dot(f, P3{n0[0] + n1[0] + n2[0], n0[1] + n1[1] + n2[1], n0[2] + n1[2] + n2[2]}), 0.0);
  }
}

TEST_F(TubeTest, PlanarPolylineOfTwoCoordinates) {
  auto line = polyline({{0, 0, 3, 0, 3, 4}}, 2);
  auto t = tube(line.get(), 1);
  ASSERT_TRUE(t);
  const JtTopoMesh& m = *t->getTopoMesh();
  ASSERT_EQ(m.numVertices(), 3 * SIDES);
  const P3 centre = ringCentre(m, 2);
  EXPECT_NEAR(centre[0], 3, 1e-5);
  EXPECT_NEAR(centre[1], 4, 1e-5);
  EXPECT_NEAR(centre[2], 0, 1e-5);
}

}  // namespace
