// JtPolygon3: storage (inline and own arrays, copies, moves, relocation inside a
// JtVec), the lazy cache (box widening, dominant axis, failed fits) and the plane clip.
#include <jt/JtPolygon3.h>
#include <jt/JtVec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include <pfs/PlatformSeams.h>

namespace {

using V3 = JtFixedVec<float, 3>;
using Poly = JtPolygon3<float>;
using Plane = JtPlane3<float>;

Poly make(std::vector<V3> pts) {
  Poly p;
  p.setVertices(pts.data(), unsigned(pts.size()));
  return p;
}

std::vector<V3> verts(const Poly& p) { return std::vector<V3>(p.vertices(), p.vertices() + p.numVertices()); }

TEST(JtPolygon3Test, NewPolygon) {
  const Poly p;
  EXPECT_EQ(p.numVertices(), 0u);
  EXPECT_TRUE(p.usesInlineStorage());
  EXPECT_EQ(p.flags(), 15);
  EXPECT_TRUE(p.bbox().isEmpty());
  EXPECT_EQ(p.plane().normal, V3());
  EXPECT_EQ(p.plane().d, 0.0f);
}

TEST(JtPolygon3Test, StorageSwitchesBetweenInlineAndOwnArray) {
  Poly p = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_FALSE(p.usesInlineStorage());
  EXPECT_EQ(p.flags(), 63);
  const V3 tri[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(p.setVertices(tri, 3));
  EXPECT_TRUE(p.usesInlineStorage());
  EXPECT_EQ(verts(p), std::vector<V3>(tri, tri + 3));
  // Shrinking an own array keeps it; growing past it reallocates.
  Poly q = make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  q.setVertices(q.vertices() + 1, 4);  // from the polygon's own storage
  EXPECT_EQ(verts(q), (std::vector<V3>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}));
  q.setVertices(q.vertices(), 2);
  EXPECT_TRUE(q.usesInlineStorage());
  EXPECT_EQ(verts(q), (std::vector<V3>{{1, 0, 0}, {2, 0, 0}}));
}

TEST(JtPolygon3Test, CopiesAndMovesOwnTheirVertices) {
  for (unsigned n : {3u, 5u}) {
    SCOPED_TRACE(n);
    std::vector<V3> pts;
    for (unsigned i = 0; i < n; ++i) pts.push_back(V3(float(i), float(i * i), 1));
    Poly src = make(pts);
    Poly copy(src);
    Poly assigned;
    assigned = src;
    src.setVertices(pts.data(), 1);
    EXPECT_EQ(verts(copy), pts);
    EXPECT_EQ(verts(assigned), pts);
    EXPECT_EQ(copy.usesInlineStorage(), n <= 3);
    Poly moved(std::move(copy));
    EXPECT_EQ(verts(moved), pts);
    EXPECT_EQ(moved.usesInlineStorage(), n <= 3);
    EXPECT_EQ(copy.numVertices(), 0u);
    EXPECT_TRUE(copy.usesInlineStorage());
    Poly target = make({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
    target = std::move(moved);
    EXPECT_EQ(verts(target), pts);
  }
}

// A copy of a polygon whose caches were never computed has its own plane and box up
// to date (before, the copy's plane was zero until someone called update on it).
TEST(JtPolygon3Test, CopiesHaveTheirPlaneAndBoxUpToDate) {
  for (unsigned n : {3u, 5u}) {
    SCOPED_TRACE(n);
    std::vector<V3> pts;
    for (unsigned i = 0; i < n; ++i) pts.push_back(V3(float(i), float(i * i), 2.0f + float(i)));
    Poly reference = make(pts);
    ASSERT_TRUE(reference.update());
    const Poly stale = make(pts);
    ASSERT_TRUE(stale.isOutOfDate());
    Poly copy(stale);
    Poly assigned = make({{7, 7, 7}, {8, 7, 7}, {7, 8, 7}});
    ASSERT_TRUE(assigned.update());
    assigned = stale;
    for (const Poly* p : {&copy, &assigned}) {
      EXPECT_FALSE(p->isOutOfDate());
      EXPECT_EQ(p->plane().normal, reference.plane().normal);
      EXPECT_EQ(p->plane().d, reference.plane().d);
      EXPECT_EQ(p->bbox().min, reference.bbox().min);
      EXPECT_EQ(p->bbox().max, reference.bbox().max);
      EXPECT_EQ(p->dominantAxisCode(), reference.dominantAxisCode());
    }
    EXPECT_TRUE(stale.isOutOfDate());
  }
}

TEST(JtPolygon3Test, PolygonsSurviveRelocationInsideAJtVec) {
  pfs::ToolkitScope toolkit;
  JtVec<Poly> v;
  std::vector<std::vector<V3>> expected;
  for (unsigned k = 0; k < 40; ++k) {
    std::vector<V3> pts;
    for (unsigned i = 0; i < 3 + k % 3; ++i) pts.push_back(V3(float(k), float(i), float(i * i)));
    expected.push_back(pts);
    v.append(make(pts));  // grows past its capacity many times
  }
  for (unsigned k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(verts(v[k]), expected[k]);
    ASSERT_TRUE(v[k].update());
  }
  JtVec<Poly> w(v);
  EXPECT_EQ(verts(w[39]), expected[39]);
}

TEST(JtPolygon3Test, UpdateWidensFlatAxesAndFindsTheDominantAxis) {
  Poly p = make({{0, 0, 5}, {3, 0, 5}, {0, 4, 5}});
  ASSERT_TRUE(p.update());
  const float L = 5.0f;  // the box diagonal (3, 4, 0)
  EXPECT_EQ(p.bbox().min[2], 5.0f - L * 1e-6f);
  EXPECT_EQ(p.bbox().max[2], 5.0f + L * 1e-6f);
  EXPECT_EQ(p.bbox().min[0], 0.0f);
  EXPECT_EQ(p.bbox().max[1], 4.0f);
  EXPECT_EQ(p.dominantAxisCode(), 4);
  EXPECT_FALSE(p.isOutOfDate());
  int a0 = -1, a1 = -1;
  EXPECT_TRUE(p.projectionAxes(a0, a1));
  EXPECT_EQ(a0, 0);
  EXPECT_EQ(a1, 1);
  EXPECT_NEAR(p.plane().normal[2], 1.0f, 1e-7);
  EXPECT_NEAR(p.plane().d, -5.0f, 1e-6);
  // A second update changes nothing (not out of date).
  const JtBox3<float> b = p.bbox();
  p.update();
  EXPECT_EQ(p.bbox().min, b.min);

  Poly point = make({{1, 2, 3}});
  ASSERT_TRUE(point.update());
  EXPECT_EQ(point.bbox().min, V3(1, 2, 3));
  EXPECT_EQ(point.bbox().max, V3(1, 2, 3));
  EXPECT_EQ(point.plane().normal, V3());
}

TEST(JtPolygon3Test, DominantAxisTable) {
  struct Case {
    V3 a, b, c;  // a triangle whose normal is (b - a) x (c - a)
    int code;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 9},     // (1, 0, 0)
      {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 8},     // (0, 1, 0)
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 4},     // (0, 0, 1)
      {{0, 0, 0}, {0, 0, 1}, {-1, 1, 0}, 8},    // (-1, -1, 0) / |...|: a = b goes to y
      {{0, 0, 0}, {0, 1, 0}, {1, 0, -1}, 4},    // (-1, 0, -1): a = c goes to z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Poly p = make({c.a, c.b, c.c});
    ASSERT_TRUE(p.update());
    EXPECT_EQ(p.dominantAxisCode(), c.code);
  }
}

TEST(JtPolygon3Test, FailedFitStaysOutOfDateWithZeroPlane) {
  Poly p = make({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  ASSERT_TRUE(p.update());
  p.setVertices(std::vector<V3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}.data(), 3);
  EXPECT_FALSE(p.update());
  EXPECT_TRUE(p.isOutOfDate());
  EXPECT_EQ(p.plane().normal, V3());
  p.setVertices(std::vector<V3>{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}.data(), 3);
  EXPECT_TRUE(p.update());
  EXPECT_NEAR(p.plane().d, -2.0f, 1e-6);
}

TEST(JtPolygon3Test, TransformMovesVerticesAndInvalidatesTheCache) {
  Poly p = make({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_TRUE(p.update());
  JtSquareMatrix<double, 4> m;
  m.fromAxes(JtFixedVec3d(0, 1, 0), JtFixedVec3d(-1, 0, 0), JtFixedVec3d(0, 0, 1), JtFixedVec3d(10, 0, 0));
  p.transform(m);
  EXPECT_TRUE(p.isOutOfDate());
  EXPECT_EQ(verts(p), (std::vector<V3>{{10, 1, 0}, {9, 0, 0}, {10, 0, 1}}));
  ASSERT_TRUE(p.update());
  EXPECT_EQ(p.bbox().min[0], 9.0f);
}

TEST(JtPolygon3Test, ClipTable) {
  const float c5 = 0.5f;
  struct Case {
    const char* name;
    std::vector<V3> in;
    Plane plane;
    bool keepPositive;
    std::vector<V3> out;
  };
  const Plane xHalf(V3(1, 0, 0), -c5);  // x = 0.5
  const Case cases[] = {
      {"square keep x < 0.5",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       xHalf,
       false,
       {{0, 1, 0}, {0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}}},
      {"square keep x > 0.5",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       xHalf,
       true,
       {{0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}}},
      {"quad gives five vertices",
       {{0, 0, 0}, {0.2f, 0.5f, 0}, {1, 1, 0}, {0, 1, 0}},
       xHalf,
       false,
       // the crossing on (0.2, 0.5) -> (1, 1) is at 3/8 of the edge
       {{0, 1, 0}, {0, 0, 0}, {0.2f, 0.5f, 0}, {0.5f, 0.5f + 0.5f * 0.375f, 0}, {0.5f, 1, 0}}},
      {"hexagon with vertices on the plane",
       {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}, {0, 1, 0}},
       xHalf,
       false,
       {{0, 1, 0}, {0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}}},
      {"concave U cut through both arms",
       {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2, 2, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
       Plane(V3(0, 1, 0), -1.5f),
       true,
       {{0, 2, 0}, {0, 1.5f, 0}, {3, 1.5f, 0}, {3, 2, 0}, {2, 2, 0}, {2, 1.5f, 0}, {1, 1.5f, 0}, {1, 2, 0}}},
      {"non-unit normal", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, Plane(V3(4, 0, 0), -2), false,
       {{0, 1, 0}, {0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}}},
      {"wholly removed", {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, xHalf, false, {}},
      {"one vertex on the plane, the rest removed", {{0.5f, 0, 0}, {2, 0, 0}, {2, 1, 0}}, xHalf, false,
       {{0.5f, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poly p = make(c.in);
    ASSERT_TRUE(p.update());
    EXPECT_TRUE(p.clip(c.plane, c.keepPositive));
    const std::vector<V3> got = verts(p);
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[i][a], c.out[i][a], 1e-6) << "vertex " << i;
    }
    EXPECT_EQ(p.flags(), c.out.empty() ? 63 : 127);
    if (!c.out.empty()) {
      EXPECT_TRUE(p.update());
    }
  }
}

TEST(JtPolygon3Test, ClipKeepingEverythingChangesNothing) {
  for (const Plane& pl : {Plane(V3(1, 0, 0), 1), Plane(V3(1, 0, 0), 0), Plane(V3(0, 0, 0), 5)}) {
    SCOPED_TRACE(pl.d);
    Poly p = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_TRUE(p.update());
    const uint8_t flags = p.flags();
    EXPECT_TRUE(p.clip(pl, true));
    EXPECT_EQ(p.numVertices(), 4u);
    EXPECT_EQ(p.flags(), flags);
  }
  Poly empty;
  EXPECT_TRUE(empty.clip(Plane(V3(1, 0, 0), 0), true));
  EXPECT_EQ(empty.flags(), 15);
}

}  // namespace
